#pragma once

// Stopping an agent tool together with every process it started.
//
// A tree is the root and its descendants by parent (depth first, the root
// first), plus every process still in the root's process group (each agent
// runs in a session of its own), each with its start time.  A process that
// was re-parented after its parent ended is still found by its unchanged
// start time.  No signal ever goes to a bare identifier: each target is
// pinned (a pidfd on Linux) before its start time is checked against a fresh
// listing, and only a pinned process whose start time still matches is
// signalled, so an identifier that was reaped and reused by another process
// is left alone.  The root is signalled through the handle of its own child
// process, and its process group only while the root has not been reaped.
//
// On Linux the root is the agent's keeper (process_keeper.h), a subreaper:
// whatever the agent's children do to leave its group or session, they stay
// in the tree listed from the root, so the stops below reach all of them.

#include "support/wake.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::agent {

class AgentProcess;

struct ProcessInfo {
    qint64 pid = 0;
    qint64 ppid = 0;
    qint64 pgid = 0;
    QString start; // compared as text
};

// pid -> start time, in visiting order.
using ProcessTree = std::vector<std::pair<qint64, QString>>;

// The system's process listing.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process, or nothing when the system cannot be asked.
    virtual QCoro::Task<std::optional<std::vector<ProcessInfo>>> list() = 0;

    // /proc on Linux (start times in clock ticks since boot, exact).
    static std::shared_ptr<ProcessTable> platformDefault();
};

// `ps -A -o pid=,ppid=,pgid=,lstart=` (start times as ps prints them).
class PsProcessTable : public ProcessTable {
public:
    explicit PsProcessTable(QString program = QStringLiteral("ps")) : m_program(std::move(program)) {}
    QCoro::Task<std::optional<std::vector<ProcessInfo>>> list() override;
    static std::vector<ProcessInfo> parse(const QString &output);

private:
    QString m_program;
};

class ProcfsProcessTable : public ProcessTable {
public:
    QCoro::Task<std::optional<std::vector<ProcessInfo>>> list() override;
    std::vector<ProcessInfo> listNow() const;
};

// The root (when listed) and its descendants, depth first.
ProcessTree treeStarts(const std::vector<ProcessInfo> &listing, qint64 root);
// treeStarts of `root` (0 once it has been reaped), then the members of
// process group `group` not yet in it, unless another process now holds the
// group's number.
ProcessTree treeAndGroup(const std::vector<ProcessInfo> &listing, qint64 root, qint64 group);

// Sends `signal` to each process of `targets` whose start time is unchanged
// (see above); gives how many were signalled.
QCoro::Task<int> signalVerified(ProcessTable &table, const ProcessTree &targets, int signal);

class ProcessTreeControl {
public:
    explicit ProcessTreeControl(std::shared_ptr<ProcessTable> table = ProcessTable::platformDefault());

    std::chrono::milliseconds softGrace{10000};
    std::chrono::milliseconds hardWait{3000};

    // SIGTERM to the tree, the grace period, then SIGKILL to what is left
    // (the tree listed again, and every first-listed process whose start
    // time is unchanged).
    QCoro::Task<void> softStop(QPointer<AgentProcess> process);
    // SIGKILL to the tree, then up to hardWait for the root's exit.  Never fails.
    QCoro::Task<void> hardStop(QPointer<AgentProcess> process);

    ProcessTable &table() const { return *m_table; }

private:
    struct Graces;
    std::shared_ptr<ProcessTable> m_table;
    std::shared_ptr<Graces> m_graces; // shared by the copies
};

} // namespace orvane::agent
