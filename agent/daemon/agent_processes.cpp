/*
 * Finds and kills agent processes that outlived their host or their keeper. While a bot runs,
 * write() keeps the record in step with the live pids; at the next start stopLeftovers() reads it,
 * clears it, and kills what leftovers() and orphans() pick from one process listing. stopStrays()
 * does the like for the running host. The picking functions are static and work on a given
 * listing, and the signals go through signalVerified with the start times found there, because a
 * pid alone may meanwhile belong to another process.
 */
#include "agent/daemon/agent_processes.h"

#include "agent/private_file.h"
#include "agent/runner/agent_process.h"
#include "support/json.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <algorithm>
#include <map>
#include <unistd.h>

namespace orvane::agent {

AgentProcessRecord AgentProcessRecord::forConfig(const QString &configPath)
{
    return AgentProcessRecord(QFileInfo(configPath).absolutePath() + QStringLiteral("/agent-processes.json"));
}

// Reading is lenient: a missing file, broken JSON or a malformed entry costs that part of the
// record and not the start of the bot. Entries read before an exception are kept.
std::vector<RecordedAgent> AgentProcessRecord::load() const
{
    std::vector<RecordedAgent> out;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    try {
        const Json json = parseJson(file.read(1024 * 1024));
        if (!json.is_array())
            return out;
        for (const Json &entry : json) {
            if (!entry.is_object() || !entry.contains("pid") || !entry["pid"].is_number_integer() ||
                !entry.contains("start") || !entry["start"].is_string())
                continue;
            RecordedAgent agent{entry["pid"].get<qint64>(), QString::fromStdString(entry["start"].get<std::string>())};
            // 0, 1 and negative numbers cannot be an agent's group; they have special meanings to
            // the kill call or name the init process.
            if (agent.pid > 1)
                out.push_back(agent);
        }
    } catch (const std::exception &) {
    }
    return out;
}

// Pids absent from the listing are left out, as they have already ended and have no start time to
// record.
void AgentProcessRecord::write(const std::vector<qint64> &pids, const std::vector<ProcessInfo> &listing)
{
    std::map<qint64, const ProcessInfo *> byPid;
    for (const ProcessInfo &p : listing)
        byPid[p.pid] = &p;
    std::vector<RecordedAgent> now;
    for (const qint64 pid : pids) {
        const auto it = byPid.find(pid);
        if (it != byPid.end())
            now.push_back({pid, it->second->start});
    }
    // Nothing is written when the set is unchanged, unless the file has disappeared while agents
    // run; then it is made again.
    if (now == m_last && (QFileInfo::exists(m_path) || now.empty()))
        return;
    m_last = now;
    if (now.empty()) {
        QFile::remove(m_path);
        return;
    }
    Json array = Json::array();
    for (const RecordedAgent &agent : now)
        array.push_back(Json{{"pid", agent.pid}, {"start", agent.start.toStdString()}});
    try {
        writePrivateFile(m_path, QByteArray::fromStdString(array.dump()));
    } catch (const std::exception &) {
        // A record that cannot be written only loses the clean-up after a crash.
    }
}

void AgentProcessRecord::clear()
{
    m_last.clear();
    QFile::remove(m_path);
}

// The leader's start time tells whether a recorded number still means the same process. When the
// leader is gone but others still carry its group number, those are taken as the rest of the
// group.
ProcessTree AgentProcessRecord::leftovers(const std::vector<RecordedAgent> &record,
                                          const std::vector<ProcessInfo> &listing)
{
    ProcessTree out;
    for (const RecordedAgent &agent : record) {
        const ProcessInfo *leader = nullptr;
        for (const ProcessInfo &p : listing)
            if (p.pid == agent.pid)
                leader = &p;
        if (leader && leader->start != agent.start)
            continue; // the number now belongs to another process, so the old group is gone
        // Ages can be compared only when start times are numbers. With a leader started at 9000, a
        // member from 9100 is taken and one from 8900 is skipped; with a non-numeric start this
        // filter is off.
        const bool numericStarts = !agent.start.isEmpty() && agent.start.toLongLong() > 0;
        for (const ProcessInfo &p : listing) {
            if (p.pgid != agent.pid)
                continue;
            if (p.pid != agent.pid && numericStarts && p.start.toLongLong() < agent.start.toLongLong())
                continue;
            out.emplace_back(p.pid, p.start);
        }
    }
    return out;
}

// Entries of environ are separated by NUL bytes, and at most 1 MiB is read. A process whose file
// cannot be opened gives none, so the callers pass it over.
std::optional<QString> AgentProcessRecord::environHost(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = QByteArray(AgentProcess::kHostVariable) + '=';
    const QByteArray all = file.read(1 << 20);
    for (const QByteArray &entry : all.split('\0'))
        if (entry.startsWith(prefix))
            return QString::fromLatin1(entry.mid(prefix.size()));
    return std::nullopt;
}

// A process counts as orphaned when the host named in its variable is absent from the listing, or
// its pid is there with another start time.
ProcessTree AgentProcessRecord::orphans(const QString &ownHost, const QString &scope,
                                        const std::vector<ProcessInfo> &listing,
                                        const std::function<std::optional<QString>(qint64 pid)> &hostOf)
{
    std::map<qint64, QString> starts;
    for (const ProcessInfo &p : listing)
        starts[p.pid] = p.start;
    ProcessTree out;
    for (const ProcessInfo &p : listing) {
        const std::optional<QString> value = hostOf(p.pid);
        if (!value)
            continue;
        // "<pid>:<start>:<scope>"
        const qsizetype first = value->indexOf(QLatin1Char(':'));
        // In "812:5500:abc" the colons are at 3 and 8, so the host is "812:5500" and the scope
        // "abc". The scope is all that follows the second colon and may hold colons itself.
        const qsizetype second = first < 0 ? -1 : value->indexOf(QLatin1Char(':'), first + 1);
        if (first <= 0 || second < 0 || value->mid(second + 1) != scope)
            continue;
        const QString host = value->left(second);
        if (host == ownHost)
            continue;
        const qint64 hostPid = host.left(first).toLongLong();
        const QString hostStart = host.mid(first + 1);
        const auto alive = starts.find(hostPid);
        if (alive != starts.end() && alive->second == hostStart)
            continue; // its host still runs: not ours to stop
        out.emplace_back(p.pid, p.start);
    }
    return out;
}

ProcessTree AgentProcessRecord::strays(const QString &hostValue, qint64 hostPid,
                                       const std::vector<ProcessInfo> &listing,
                                       const std::function<std::optional<QString>(qint64 pid)> &hostOf)
{
    // Values are gathered for the whole listing first, since the test below also needs the
    // parent's value, and the parent may come later in the list.
    std::map<qint64, std::optional<QString>> values;
    for (const ProcessInfo &p : listing)
        values[p.pid] = hostOf(p.pid);
    ProcessTree out;
    for (const ProcessInfo &p : listing) {
        if (values[p.pid] != hostValue || p.ppid == hostPid || p.pid == hostPid)
            continue;
        const auto parent = values.find(p.ppid);
        if (parent != values.end() && parent->second == hostValue)
            continue; // below a keeper, or below an agent of a live run
        out.emplace_back(p.pid, p.start);
    }
    return out;
}

QCoro::Task<int> AgentProcessRecord::stopStrays(ProcessTable &table)
{
    if (!AgentProcess::keepsTrees())
        co_return 0;
    const QString hostValue = AgentProcess::hostVariableValue();
    // In waves: the children of a stray that goes are strays of the next.
    int signalled = 0;
    // Example: A is a stray with child B. The first wave kills A alone, since B's parent still
    // carries the value; B then gets a new parent and is found by the second wave. Eight waves
    // bound the work, and a wave that signals nothing ends it.
    for (int wave = 0; wave < 8; ++wave) {
        const std::optional<std::vector<ProcessInfo>> listing = co_await table.list();
        if (!listing)
            break;
        const ProcessTree targets = strays(hostValue, ::getpid(), *listing, &AgentProcessRecord::environHost);
        if (targets.empty())
            break;
        const int now = co_await signalVerified(table, targets, SIGKILL);
        if (now == 0)
            break;
        signalled += now;
    }
    co_return signalled;
}

QCoro::Task<int> AgentProcessRecord::stopLeftovers(ProcessTable &table)
{
    const std::vector<RecordedAgent> record = load();
    // Cleared before the first wait, so a record written while the listing is fetched is not
    // deleted afterwards.
    clear();
    const std::optional<std::vector<ProcessInfo>> listing = co_await table.list();
    if (!listing)
        co_return 0;
    ProcessTree targets = leftovers(record, *listing);
    // A process can be both in a recorded group and orphaned by its variable; the search keeps it
    // from being signalled and counted twice.
    for (const auto &orphan : orphans(AgentProcess::hostIdentity(), AgentProcess::hostScope(), *listing,
                                       &AgentProcessRecord::environHost))
        if (std::find(targets.begin(), targets.end(), orphan) == targets.end())
            targets.push_back(orphan);
    if (targets.empty())
        co_return 0;
    const int signalled = co_await signalVerified(table, targets, SIGKILL);
    co_return signalled;
}

} // namespace orvane::agent
