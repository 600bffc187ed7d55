#pragma once

// Keeps one open replica in step with the server: pushes this device's
// operations after the push watermark in batches of 200, pulls everyone's
// operations after the pull watermark in pages of 500, keeps both watermarks
// in the replica's meta table ("sync_push_seq", "sync_pull_seq") and
// publishes its SyncState on `states`.  Sweeps run one at a time through a
// SweepGate; a failed sweep backs off min(2^(n-1), 60) seconds; an HTTP 403
// ends syncing for good (authError).  Console lines start with "sync: ".

#include "_shared/replica/replica.h"
#include "_shared/replica/replica_writer.h"
#include "_shared/replica/turns.h"
#include "_shared/sync/completion.h"
#include "_shared/sync/sweep_gate.h"
#include "_shared/sync/sync_state.h"
#include "_shared/sync/sync_transport.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class Replica;
struct ReplicaChange;

// The compaction of the log after a good sweep: the counts of removed
// comment entries, read-mark entries and device entries and rows, each never
// touching this device's entries above the push watermark nor those in the
// kept ranges (the set-aside batches).  Each is called a slice at a time,
// with a turn of the event loop between slices, until a slice leaves the
// cursor's `more` clear (a function that never sets it is called once).  An
// empty function counts as nothing removed.  A step is given the replica to
// compact: the engine's own, or its writer's (on the writer's thread).
struct SyncVacuum {
    using Step =
        std::function<int(Replica &replica, qint64 pushSeq, const SeqRanges &kept, CompactionCursor &cursor)>;
    Step comments;
    Step taskReads;
    Step deviceRows;
};

struct SyncEngineOptions {
    using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;
    // The wait of a backoff and of the deep-link polling; the system timer by default.
    Delay delay;
    // Local time; the system clock by default.
    std::function<QDateTime()> now;
    // Receives each console line without its "sync: " prefix; stdout by default.
    std::function<void(const QString &)> log;
    // Pulled pages are applied at most this many operations per transaction,
    // with a turn of the event loop before each slice (0: a page in one
    // transaction, at once).
    int applySlice = 100;
    // Each slice takes as many operations as fit in about this long (with
    // the cost of an operation learnt from the slices before); zero: always
    // applySlice.
    std::chrono::microseconds applyBudget{3000};
    // Ask for the next page while the current one is applied.
    bool prefetchPages = true;
    // The pulled pages, their watermarks and the compaction are written on
    // the replica's writer thread (Replica::startWriter, started by the
    // engine), the UI thread only handing the slices over and publishing
    // what they applied.
    bool writeOnWriterThread = false;
    // The compactions after a good sweep; the replica's own by default.
    std::optional<SyncVacuum> vacuum;
};

class SyncEngine : public QObject {
    Q_OBJECT
public:
    using AfterSweep = std::function<QCoro::Task<void>()>;

    static constexpr int batchSize = 200;
    static constexpr int pageSize = 500;
    static constexpr std::chrono::seconds maxBackoff{60};
    static constexpr std::chrono::seconds deepLinkWait{15};
    static constexpr std::chrono::milliseconds deepLinkPoll{200};

    // Neither the replica nor the transport is owned.  Reads both watermarks.
    // The replica may close (and go) before the engine: a sweep waiting on
    // the transport then ends at its next step without touching it, and no
    // sweep starts any more.
    SyncEngine(AfterSweep afterSweep, Replica &replica, SyncTransport &transport, SyncEngineOptions options = {});
    ~SyncEngine() override;

    // Follows the replica's own changes and triggers the first sweep (which
    // pulls before it pushes).  Nothing when started, stopped or refused.
    void start();
    // Asks for a sweep now; cuts a running backoff wait short.
    void poke();
    // A hint that there is something to sync (a write of this device, a
    // server's "sync_dirty"): a sweep now, as poke, unless the engine waits
    // out a backoff: that wait runs to its end and the sweep after it takes
    // the change along.  (A full disk or a failing server would otherwise
    // get a failing sweep for every write and every message.)
    void nudge();
    // Ends the engine for good: no further sweeps, `states` closed.
    void stop();
    // start(), then waits until no sweep runs; the caller reads state().
    QCoro::Task<void> bootstrap();
    // Completes when no sweep runs.
    QCoro::Task<void> idle();
    // Pokes, then completes when the sweep that the poke asked for has ended
    // (after a running one, when the poke only queued another pass, or after
    // a backoff wait the poke cut short).  At once when the engine is stopped
    // or refused; a failed sweep ends the wait too.
    QCoro::Task<void> pokeAndAwaitSweep();
    // Sweeps begun and ended so far (a sweep that returns early counts).
    qint64 sweepsStarted() const { return m_sweepsStarted; }
    qint64 sweepsEnded() const { return m_sweepsEnded; }
    // Pokes, then waits at most 15 seconds until `ready()` holds, access is
    // refused, or a good sweep has ended since the call.  Never fails.
    QCoro::Task<void> awaitDeepLinkSync(std::function<bool()> ready);

    const SyncState &state() const { return m_state; }
    qint64 pushWatermark() const { return m_pushSeq; }
    qint64 pullWatermark() const { return m_pullSeq; }
    bool isStopped() const { return m_stopped; }

    // The wait after the n-th consecutive failure: min(2^(n-1), 60) seconds.
    static std::chrono::seconds backoffFor(int failures);

    static constexpr const char *pushSeqKey = "sync_push_seq";
    static constexpr const char *pullSeqKey = "sync_pull_seq";
    static constexpr const char *setAsideKey = "sync_set_aside";
    static constexpr const char *refusedKey = "sync_refused_ops";

Q_SIGNALS:
    // The `states` stream: every new state, delivered from the event loop.
    void states(const orvane::SyncState &state);
    // The end of `states` (after stop()).
    void statesClosed();

private:
    QCoro::Task<void> _sweep();
    QCoro::Task<int> _pushBatches();
    QCoro::Task<void> _pullPages();
    // Moves the operations out of `ops` as it applies them.
    QCoro::Task<void> _applyPage(std::vector<Op> &ops);
    QCoro::Task<void> _afterSweep(int setAside);
    QCoro::Task<int> _vacuumInSlices(const SyncVacuum::Step &step, const SeqRanges &kept,
                                     std::optional<CompactionCursor::Since> since = std::nullopt);
    // Waits while the replica's WAL wants quiet for its checkpoint.
    QCoro::Task<void> _letTheLogBeCopied();
    // The writer the engine's writes go to; none when they are done here.
    ReplicaWriter *_writer() const;
    // One slice of a pulled page, applied by the writer.
    QCoro::Task<void> _applyOnWriter(std::vector<Op> slice);
    // Stores the pull watermark through the writer.
    QCoro::Task<void> _savePullSeqOnWriter(qint64 value);
    // Has the writer write out the log its pulled pages left in memory.
    QCoro::Task<void> _flushLogOnWriter();
    // One slice of a compaction step, here or on the writer.
    QCoro::Task<int> _vacuumSlice(const SyncVacuum::Step &step, const SeqRanges &kept, CompactionCursor &cursor);
    void _sweepEnded();
    void _scheduleBackoff(const QString &message);
    QCoro::Task<void> _backoffWait(std::chrono::milliseconds wait, std::shared_ptr<Completion> wake,
                                   std::shared_ptr<bool> alive);
    QCoro::Task<void> _runAfterSweepAction(std::shared_ptr<bool> alive);
    void _setState(SyncPhase phase);
    void _log(const QString &line) const;
    qint64 _readSeq(const char *key);
    void _saveSeq(const char *key, qint64 value);
    void _recordSetAside(const SetAsideBatch &batch);
    void _saveSetAside();
    void _forgetVanishedSetAside();
    void _recordRefused(const std::vector<RefusedOp> &refused);
    void _onChange(const ReplicaChange &change);
    SweepGate &_gate();
    // The sweep must end here: the engine went (`alive` false) or the
    // replica closed or went while the sweep awaited.  Static, so that no
    // member is called on an engine that has gone: `engine` is read only
    // while `alive` says it lives.
    static bool _cutOff(const SyncEngine *engine, const std::shared_ptr<bool> &alive);

    AfterSweep m_afterSweep;
    Replica &m_replica;
    QPointer<Replica> m_replicaLives;
    SyncTransport &m_transport;
    SyncEngineOptions m_options;

    qint64 m_pushSeq = 0;
    qint64 m_pullSeq = 0;
    bool m_started = false;
    bool m_stopped = false;
    bool m_accessRefused = false;
    bool m_firstSweep = true;
    bool m_backingOff = false;
    std::shared_ptr<Completion> m_wake;
    int m_failures = 0;
    std::optional<QDateTime> m_lastSyncAt;
    std::optional<QString> m_error;
    // m_error came from refused pulled operations alone.
    bool m_errorReportsRefused = false;
    std::vector<SetAsideBatch> m_setAside;
    RefusedOps m_refused;
    int m_refusedThisSweep = 0;
    SyncState m_state;
    bool m_statesClosed = false;
    QMetaObject::Connection m_changes;
    std::unique_ptr<SweepGate> m_gate;
    qint64 m_sweepsStarted = 0;
    qint64 m_sweepsEnded = 0;
    // Completed (and replaced) at the end of every sweep and when the engine goes.
    std::shared_ptr<Completion> m_sweepEnd = std::make_shared<Completion>();
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The default delay's timers, cut short when the engine goes.
    std::shared_ptr<Sleeps> m_sleeps = std::make_shared<Sleeps>();
    // What the log held when comments and read marks were last compacted
    // whole: the log's last seq, the push watermark and the kept ranges.
    struct Compacted {
        qint64 lastSeq = 0;
        qint64 pushSeq = 0;
        SeqRanges kept;
        friend bool operator==(const Compacted &, const Compacted &) = default;
    };
    std::optional<Compacted> m_compacted;
    // The progress of the running sweep's pull, published with its states.
    std::optional<PullProgress> m_pullProgress;
    // The operations of the next slice of a pulled page.
    turns::SliceSize m_applySize{1, 1, {}};
    // The writer applied pulled pages since the log was last written out.
    bool m_logUnflushed = false;
};

} // namespace orvane
