#include "agent/runner/process_tree.h"

#include "agent/runner/agent_process.h"

#include <QCoroProcess>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace orvane::agent {

namespace {

// A handle on one process that stays with it even if its identifier is reused.
class PinnedProcess {
public:
    explicit PinnedProcess(qint64 pid) : m_pid(pid)
    {
#ifdef __linux__
        m_fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
    }
    ~PinnedProcess()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PinnedProcess(const PinnedProcess &) = delete;
    PinnedProcess &operator=(const PinnedProcess &) = delete;
    PinnedProcess(PinnedProcess &&other) noexcept : m_pid(other.m_pid), m_fd(std::exchange(other.m_fd, -1)) {}

    bool valid() const
    {
#ifdef __linux__
        return m_fd >= 0;
#else
        return m_pid > 0;
#endif
    }

    bool signal(int sig) const
    {
#ifdef __linux__
        return m_fd >= 0 && ::syscall(SYS_pidfd_send_signal, m_fd, sig, nullptr, 0) == 0;
#else
        return ::kill(pid_t(m_pid), sig) == 0;
#endif
    }

private:
    qint64 m_pid;
    int m_fd = -1;
};

} // namespace

std::shared_ptr<ProcessTable> ProcessTable::platformDefault()
{
#ifdef __linux__
    static const std::shared_ptr<ProcessTable> table = std::make_shared<ProcfsProcessTable>();
#else
    static const std::shared_ptr<ProcessTable> table = std::make_shared<PsProcessTable>();
#endif
    return table;
}

std::vector<ProcessInfo> PsProcessTable::parse(const QString &output)
{
    static const QRegularExpression line(QStringLiteral("^\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(.+?)\\s*$"));
    std::vector<ProcessInfo> processes;
    for (const QStringView text : QStringView(output).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text.toString());
        if (!match.hasMatch())
            continue;
        processes.push_back(ProcessInfo{match.capturedView(1).toLongLong(), match.capturedView(2).toLongLong(),
                                        match.capturedView(3).toLongLong(), match.captured(4)});
    }
    return processes;
}

QCoro::Task<std::optional<std::vector<ProcessInfo>>> PsProcessTable::list()
{
    QProcess ps;
    ps.setProcessChannelMode(QProcess::SeparateChannels);
    auto coro = qCoro(ps);
    const QStringList arguments{QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("pid=,ppid=,pgid=,lstart=")};
    const bool started = co_await coro.start(m_program, arguments);
    if (!started)
        co_return std::nullopt;
    QByteArray output;
    QObject::connect(&ps, &QProcess::readyReadStandardOutput, &ps, [&] { output += ps.readAllStandardOutput(); });
    co_await coro.waitForFinished(-1);
    output += ps.readAllStandardOutput();
    if (ps.exitStatus() != QProcess::NormalExit || ps.exitCode() != 0)
        co_return std::nullopt;
    co_return parse(QString::fromLocal8Bit(output));
}

std::vector<ProcessInfo> ProcfsProcessTable::listNow() const
{
    std::vector<ProcessInfo> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid pgrp session ... starttime": comm may hold
        // spaces and parentheses, so the fields start after the last ")".
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 20)
            continue;
        processes.push_back(ProcessInfo{pid, fields[1].toLongLong(), fields[2].toLongLong(), QString::fromLatin1(fields[19])});
    }
    return processes;
}

QCoro::Task<std::optional<std::vector<ProcessInfo>>> ProcfsProcessTable::list()
{
    if (!QFile::exists(QStringLiteral("/proc/self/stat")))
        co_return std::nullopt;
    co_return listNow();
}

ProcessTree treeStarts(const std::vector<ProcessInfo> &listing, qint64 root)
{
    std::unordered_map<qint64, QString> starts;
    std::unordered_map<qint64, std::vector<qint64>> children;
    for (const ProcessInfo &process : listing) {
        starts.emplace(process.pid, process.start);
        children[process.ppid].push_back(process.pid);
    }
    ProcessTree tree;
    std::unordered_set<qint64> seen;
    std::vector<qint64> stack{root};
    while (!stack.empty()) {
        const qint64 pid = stack.back();
        stack.pop_back();
        if (!seen.insert(pid).second)
            continue;
        const auto start = starts.find(pid);
        if (start == starts.end())
            continue;
        tree.emplace_back(pid, start->second);
        const auto kids = children.find(pid);
        if (kids != children.end())
            stack.insert(stack.end(), kids->second.begin(), kids->second.end());
    }
    return tree;
}

ProcessTree treeAndGroup(const std::vector<ProcessInfo> &listing, qint64 root, qint64 group)
{
    ProcessTree tree = root > 0 ? treeStarts(listing, root) : ProcessTree{};
    if (group <= 1)
        return tree;
    // Once the leader is gone its number may have been given to a new
    // process, which may lead a group of its own under the same number: then
    // the group is not ours any more.
    for (const ProcessInfo &process : listing)
        if (process.pid == group && root != group)
            return tree;
    std::unordered_set<qint64> inTree;
    for (const auto &[pid, start] : tree)
        inTree.insert(pid);
    for (const ProcessInfo &process : listing) {
        if (process.pgid == group && !inTree.count(process.pid))
            tree.emplace_back(process.pid, process.start);
    }
    return tree;
}

QCoro::Task<int> signalVerified(ProcessTable &table, const ProcessTree &targets, int signal)
{
    if (targets.empty())
        co_return 0;
    // Pin first, then check: a pinned process whose start time matches a
    // listing taken afterwards is the process that was listed.
    std::vector<std::pair<PinnedProcess, const std::pair<qint64, QString> *>> pinned;
    pinned.reserve(targets.size());
    for (const auto &target : targets) {
        if (target.first <= 1 || target.first == qint64(::getpid()))
            continue;
        PinnedProcess pin(target.first);
        if (pin.valid())
            pinned.emplace_back(std::move(pin), &target);
    }
    const std::optional<std::vector<ProcessInfo>> listing = co_await table.list();
    if (!listing)
        co_return 0;
    std::unordered_map<qint64, const QString *> now;
    for (const ProcessInfo &process : *listing)
        now.emplace(process.pid, &process.start);
    int sent = 0;
    for (const auto &[pin, target] : pinned) {
        const auto current = now.find(target->first);
        if (current != now.end() && *current->second == target->second && pin.signal(signal))
            ++sent;
    }
    co_return sent;
}

// Once the last copy of a control goes, a soft stop still in its grace goes
// on to the kill at once: nothing of it is left waiting after its controls.
struct ProcessTreeControl::Graces {
    std::shared_ptr<Sleeps> sleeps = std::make_shared<Sleeps>();
    ~Graces() { sleeps->cancelAll(); }
};

ProcessTreeControl::ProcessTreeControl(std::shared_ptr<ProcessTable> table)
    : m_table(std::move(table)), m_graces(std::make_shared<Graces>())
{
}

namespace {

QCoro::Task<ProcessTree> listTree(std::shared_ptr<ProcessTable> table, QPointer<AgentProcess> process)
{
    if (!process)
        co_return ProcessTree{};
    const qint64 group = process->groupId();
    const std::optional<std::vector<ProcessInfo>> listing = co_await table->list();
    if (!listing || !process)
        co_return ProcessTree{};
    // The agent was started as the leader of a new session, so its group has
    // the root's original identifier.
    co_return treeAndGroup(*listing, process->pid(), group);
}

} // namespace

QCoro::Task<void> ProcessTreeControl::softStop(QPointer<AgentProcess> process)
{
    // Callers need not wait, nor keep this object: nothing of it is used
    // after the first suspension.
    const std::shared_ptr<ProcessTable> table = m_table;
    const std::shared_ptr<Sleeps> graces = m_graces->sleeps;
    const std::chrono::milliseconds grace = softGrace;
    if (!process)
        co_return;
    const qint64 root = process->pid();
    const ProcessTree first = co_await listTree(table, process);
    ProcessTree others;
    for (const auto &entry : first)
        if (entry.first != root)
            others.push_back(entry);
    co_await signalVerified(*table, others, SIGTERM);
    if (process)
        process->signalRoot(SIGTERM);

    co_await graces->sleep(grace); // cut short by the control's end

    // What is left: the tree as it is now, and every process of the first
    // listing that still runs with the same start time (re-parented ones too).
    ProcessTree left;
    if (process)
        left = co_await listTree(table, process);
    std::unordered_set<qint64> inLeft;
    for (const auto &entry : left)
        inLeft.insert(entry.first);
    for (const auto &entry : first)
        if (!inLeft.count(entry.first))
            left.push_back(entry);
    std::erase_if(left, [&](const auto &entry) { return entry.first == root; });
    co_await signalVerified(*table, left, SIGKILL);
    if (process)
        process->signalRoot(SIGKILL);
}

QCoro::Task<void> ProcessTreeControl::hardStop(QPointer<AgentProcess> process)
{
    const std::shared_ptr<ProcessTable> table = m_table;
    const std::chrono::milliseconds wait = hardWait;
    try {
        if (!process)
            co_return;
        const qint64 root = process->pid();
        ProcessTree tree = co_await listTree(table, process);
        std::erase_if(tree, [&](const auto &entry) { return entry.first == root; });
        co_await signalVerified(*table, tree, SIGKILL);
        if (!process)
            co_return;
        process->signalRoot(SIGKILL);
        co_await process->waitForExit(wait);
    } catch (...) {
        // A hard stop never fails.
    }
}

} // namespace orvane::agent
