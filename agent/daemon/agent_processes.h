#pragma once

// The agent processes of a bot as they run: "agent-processes.json" beside
// the bot's "config.json" and "sessions.json", rewritten whenever the set of
// running agent processes changes.  Each agent leads a process group of its
// own, so a host that died without stopping its agents (killed, crashed)
// leaves a record from which the next start of the bot's daemon stops every
// group that is still there, each checked by the start time of its leader.

#include "agent/runner/process_tree.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

#include <vector>

namespace orvane::agent {

struct RecordedAgent {
    qint64 pid = 0; // also the process group
    QString start;  // the leader's start time in the process listing

    bool operator==(const RecordedAgent &) const = default;
};

class AgentProcessRecord {
public:
    explicit AgentProcessRecord(QString path) : m_path(std::move(path)) {}
    static AgentProcessRecord forConfig(const QString &configPath);

    const QString &path() const { return m_path; }
    std::vector<RecordedAgent> load() const;
    // Rewrites the record with the running processes among `pids` (their
    // start times from `listing`); the file is removed when none runs.
    void write(const std::vector<qint64> &pids, const std::vector<ProcessInfo> &listing);
    void clear();

    // SIGKILL to every recorded group still present and to every orphan of a
    // dead host (see orphans): the leader when its
    // start time is unchanged, and the members of its group that started no
    // earlier than it (a group outlives its leader; its number is not reused
    // while it has members).  Clears the record; gives how many processes
    // were signalled.
    QCoro::Task<int> stopLeftovers(ProcessTable &table);

    // The members of the recorded groups still present.
    static ProcessTree leftovers(const std::vector<RecordedAgent> &record, const std::vector<ProcessInfo> &listing);
    // The processes of this user whose host variable names `scope` and a
    // host other than `ownHost` ("<pid>:<start>") that is no longer running
    // (a host killed between starting an agent and recording it).  `hostOf`
    // gives the variable a process carries, or nothing.
    static ProcessTree orphans(const QString &ownHost, const QString &scope, const std::vector<ProcessInfo> &listing,
                               const std::function<std::optional<QString>(qint64 pid)> &hostOf);
    // The processes that carry `hostValue` (this host's variable, scope
    // included) but whose parent neither carries it nor is the host
    // `hostPid`: under keepers (every agent's descendant stays below its
    // keeper, which carries the variable too) these escaped when an agent
    // killed its own keeper, and nothing else would end them before the
    // bot's next start.
    static ProcessTree strays(const QString &hostValue, qint64 hostPid, const std::vector<ProcessInfo> &listing,
                              const std::function<std::optional<QString>(qint64 pid)> &hostOf);
    // SIGKILL to the strays of this host (only where agents run under
    // keepers); gives how many were signalled.
    static QCoro::Task<int> stopStrays(ProcessTable &table);
    // The host variable in /proc/<pid>/environ.
    static std::optional<QString> environHost(qint64 pid);

private:
    QString m_path;
    std::vector<RecordedAgent> m_last;
};

} // namespace orvane::agent
