// A new device's first sync: it pulls 100,000 operations of other devices from
// the stand-in server (a child process) in pages of 500, applies them to a
// new replica file and compacts the log.  Reports operations per second end
// to end and how long the event loop was held, from the start of the sync to
// its end, the compaction after the pull included.
//
// The window's input comes on a socket and its repaints are posted events, so
// the probe is made of both: another thread makes a descriptor readable every
// millisecond, as the display server's socket would be, and each time the
// loop reads it a repaint is posted.  The longest stretch (`longest_stall_ms`)
// is the longest time input waited to be read (from the first write the loop
// had not read yet to its read) or a repaint asked for waited to be
// delivered, whichever is longer; `stalls_over_16ms` counts the stretches
// above 16 ms, and `longest_stall_cpu_ms` is the most processor time the
// thread itself used while input waited (what the work held it for, without
// the waits for the processor of a busy machine).  Input that came late, its
// writer held up on a busy machine, does not count as a stretch of the loop.
//
// A 1 ms QTimer is measured too (`longest_timer_gap_ms`).  Qt runs timers that
// have just fired below posted events until the next pass that delivers
// posted events, so a timer can wait for two pieces of work where input and
// repaints wait for one.
//
// The server stands in for a machine of its own: it runs on the processors
// the benchmark was not pinned to (taskset), when there are any, so that its
// work is not counted as the client's.  So does the thread that writes the
// input, which stands in for the display server.
//
// The search index takes the pulled rows in after the sync (the probe runs
// on until it has; `search_catch_up_ms`), so `search_waiting`, the rows it
// has still to take in at the very end, is 0.  ORVANE_BENCH_SYNC_OPS changes
// the number of operations, ORVANE_BENCH_SYNC_SLICE the most operations
// applied per transaction (0: a whole page at once); ORVANE_BENCH_SYNC_TRACE
// prints the stretches over 12 ms (with the part of each the thread waited
// for a processor; the rest beyond its processor time it did not ask for
// one: idle in the event loop, or waiting on the disk or a lock), when each
// sync starts and ends, and each sync's own figures (the counters are the
// worst of the runs).

#include "_shared/replica/replica.h"
#include "_shared/replica/rows.h"
#include "_shared/replica/turns.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "support/testing/run_task.h"
#include "_shared/tests/tracker_server_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

using namespace orvane;

namespace {

int opCount()
{
    return qEnvironmentVariableIsSet("ORVANE_BENCH_SYNC_OPS") ? qEnvironmentVariableIntValue("ORVANE_BENCH_SYNC_OPS")
                                                               : 100000;
}

// The processor time this thread has used, in microseconds: between two
// ticks, the work that held the event loop, without the time the thread
// waited for the processor (on a busy machine, most of a long stretch).
qint64 cpuUs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

qint64 threadCpuUs() { return cpuUs(CLOCK_THREAD_CPUTIME_ID); }

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The time a thread of this process has waited for a processor while it
// could run, in microseconds (the scheduler's own count; read only for the
// trace).
qint64 runQueueUs(pid_t thread)
{
    FILE *stats = fopen(QStringLiteral("/proc/self/task/%1/schedstat").arg(thread).toUtf8().constData(), "r");
    unsigned long long running = 0;
    unsigned long long queued = 0;
    if (stats) {
        if (fscanf(stats, "%llu %llu", &running, &queued) != 2)
            queued = 0;
        fclose(stats);
    }
    return qint64(queued / 1000);
}

// The time the hypervisor has run something else on the virtual processor
// `cpu` (its steal time), in milliseconds at the resolution of /proc/stat
// (read only for the trace).  A thread of a virtual machine can wait for a
// processor that the machine itself is waiting for.
qint64 stealMs(int cpu)
{
    FILE *stat = fopen("/proc/stat", "r");
    if (!stat)
        return 0;
    const QByteArray name = QByteArray("cpu") + QByteArray::number(cpu);
    char line[512];
    qint64 steal = 0;
    while (fgets(line, sizeof line, stat)) {
        const QList<QByteArray> fields = QByteArray(line).simplified().split(' ');
        if (fields.size() > 8 && fields[0] == name) {
            steal = fields[8].toLongLong() * 1000 / sysconf(_SC_CLK_TCK);
            break;
        }
    }
    fclose(stat);
    return steal;
}

bool tracing()
{
    static const bool trace = qEnvironmentVariableIsSet("ORVANE_BENCH_SYNC_TRACE");
    return trace;
}

// The processors this thread may not use; none when it may use them all.
std::optional<cpu_set_t> processorsApart()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0)
        return std::nullopt;
    cpu_set_t others;
    CPU_ZERO(&others);
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < count && cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &mine))
            CPU_SET(cpu, &others);
    }
    if (CPU_COUNT(&others) == 0)
        return std::nullopt;
    return others;
}

// The stand-in for the window's input and painting (see above).
class InputProbe {
public:
    InputProbe()
        : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_notifier(m_fd, QSocketNotifier::Read), m_loopTid(gettid()),
          m_loopCpu(sched_getcpu())
    {
        pthread_getcpuclockid(pthread_self(), &m_loopCpuClock);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { onInput(); });
        m_feeder = std::thread([this] {
            // The display server is a process of its own: like the tracker
            // server, the thread that stands in for it runs on the
            // processors the benchmark was not pinned to, when there are
            // any.
            if (const std::optional<cpu_set_t> others = processorsApart())
                sched_setaffinity(0, sizeof *others, &*others);
            const quint64 one = 1;
            timespec wait{0, 1000000};
            while (!m_stop.load()) {
                // The first input the loop has not read yet: from its write
                // on it waits for the loop.  Where this thread was held up
                // between the stamps and the write (on a busy machine), the
                // hold-up is not the loop's: that input is not timed.
                if (!m_waiting.load()) {
                    const qint64 since = monotonicNs();
                    const qint64 cpu = cpuUs(m_loopCpuClock);
                    const qint64 queued = tracing() ? runQueueUs(m_loopTid) : 0;
                    const qint64 steal = tracing() ? stealMs(m_loopCpu) : 0;
                    (void)!write(m_fd, &one, sizeof one);
                    if (monotonicNs() - since <= kStampSlackNs) {
                        m_waitingSinceNs.store(since);
                        m_cpuAtWaiting.store(cpu);
                        m_queuedAtWaiting.store(queued);
                        m_stealAtWaiting.store(steal);
                        m_waiting.store(true);
                    }
                } else {
                    (void)!write(m_fd, &one, sizeof one);
                }
                nanosleep(&wait, nullptr);
            }
        });
    }
    ~InputProbe()
    {
        m_stop.store(true);
        m_feeder.join();
        m_notifier.setEnabled(false);
        close(m_fd);
    }

    void start()
    {
        m_waiting.store(false);
        m_running = true;
    }
    void stop()
    {
        if (!m_running)
            return;
        noteInputWait();
        m_running = false;
    }

    qint64 longest = 0;
    qint64 longestCpuUs = 0;
    qint64 overBudget = 0;
    qint64 longestRepaintWait = 0;

private:
    void onInput()
    {
        quint64 count = 0;
        (void)!read(m_fd, &count, sizeof count);
        if (!m_running)
            return;
        noteInputWait();
        if (!m_repaintAsked) {
            m_repaintAsked = true;
            m_sinceRepaintAsked.start();
            QMetaObject::invokeMethod(
                &m_notifier,
                [this] {
                    m_repaintAsked = false;
                    if (m_running)
                        note(m_sinceRepaintAsked.elapsed(), 0, 0, &longestRepaintWait);
                },
                Qt::QueuedConnection);
        }
    }
    // How long the input read now waited, and the processor time the loop
    // used meanwhile.
    void noteInputWait()
    {
        if (!m_waiting.load())
            return;
        const qint64 waitedMs = (monotonicNs() - m_waitingSinceNs.load()) / 1000000;
        const qint64 cpu = threadCpuUs() - m_cpuAtWaiting.load();
        const qint64 queued = tracing() ? runQueueUs(m_loopTid) - m_queuedAtWaiting.load() : 0;
        const qint64 steal = tracing() && waitedMs > 12 ? stealMs(m_loopCpu) - m_stealAtWaiting.load() : 0;
        m_waiting.store(false);
        note(waitedMs, cpu, queued, nullptr, steal);
    }
    void note(qint64 gap, qint64 cpuUs, qint64 queuedUs, qint64 *also = nullptr, qint64 stealMs = 0)
    {
        longest = std::max(longest, gap);
        longestCpuUs = std::max(longestCpuUs, cpuUs);
        overBudget += gap > 16 ? 1 : 0;
        // Each long stretch on stderr, with when it ended (CLOCK_MONOTONIC),
        // to be lined up with a trace of the scheduler, and how long of it
        // the thread waited for a processor and how long the hypervisor
        // kept the machine from the thread's processor meanwhile (input
        // stretches; the bench pinned to that one processor).
        if (tracing() && gap > 12) {
            timespec mono{};
            clock_gettime(CLOCK_MONOTONIC, &mono);
            fprintf(stderr, "STALL end=%.6f gap=%lld cpu=%lld queued=%lld steal=%lld %s\n",
                    mono.tv_sec + mono.tv_nsec / 1e9, (long long)gap, (long long)cpuUs, (long long)queuedUs,
                    (long long)stealMs, also ? "repaint" : "input");
        }
        if (also)
            *also = std::max(*also, gap);
    }

    // How far apart the stamps of a timed input and its write may lie.
    static constexpr qint64 kStampSlackNs = 1000000;
    const int m_fd;
    QSocketNotifier m_notifier;
    const pid_t m_loopTid;
    clockid_t m_loopCpuClock{};
    std::atomic<bool> m_stop{false};
    // Set by the writer at the first input the loop has not read yet, with
    // when that was and the loop's processor time then; cleared by the
    // loop as it reads.
    std::atomic<bool> m_waiting{false};
    std::atomic<qint64> m_waitingSinceNs{0};
    std::atomic<qint64> m_cpuAtWaiting{0};
    std::atomic<qint64> m_queuedAtWaiting{0};
    const int m_loopCpu;
    std::atomic<qint64> m_stealAtWaiting{0};
    std::thread m_feeder;
    bool m_running = false;
    bool m_repaintAsked = false;
    QElapsedTimer m_sinceRepaintAsked;
};

// Moves the process to the processors this one may not use, if there are any.
void keepApart(qint64 pid)
{
    const std::optional<cpu_set_t> others = processorsApart();
    if (pid <= 0 || !others)
        return;
    // Every thread of it: those it started before this call keep the
    // processors they were started on.
    const QStringList threads = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads)
        sched_setaffinity(pid_t(thread.toLongLong()), sizeof *others, &*others);
    sched_setaffinity(pid_t(pid), sizeof *others, &*others);
}

// The server, filled once for all runs: comments and tasks of two other devices.
std::unique_ptr<QTemporaryDir> serverDir;
std::unique_ptr<test::TrackerServerProcess> server;

test::TrackerServerProcess &filledServer()
{
    if (!serverDir)
        serverDir = std::make_unique<QTemporaryDir>();
    QTemporaryDir &dir = *serverDir;
    if (server)
        return *server;
    server = std::make_unique<test::TrackerServerProcess>(QStringList{"--token", "tok"},
                                                          dir.filePath("server.sqlite3"));
    keepApart(server->processId());
    HttpSyncTransport wire(nullptr, server->baseUrl(), std::make_shared<FixedTokenProvider>(QStringLiteral("tok")));
    const int total = opCount();
    std::vector<Op> batch;
    for (int i = 0; i < total; ++i) {
        const QString device = i % 2 ? QStringLiteral("dev-b") : QStringLiteral("dev-c");
        if (i % 20 == 0) {
            TaskRow task;
            task.id = QStringLiteral("task-%1").arg(i / 20);
            task.projectId = QStringLiteral("project-%1").arg(i % 7);
            task.status = "open";
            task.authorId = "m1";
            task.title = QStringLiteral("Task number %1").arg(i / 20);
            task.description = QStringLiteral("Some description text of a task, long enough to look real.");
            task.createdAt = 1700000000000 + i;
            task.setVersion({1700000000000 + i, 0, device});
            batch.push_back(task.toOp(op_type::kUpsertTask, "m1", QStringLiteral("op-%1").arg(i)));
        } else {
            CommentRow comment;
            comment.id = QStringLiteral("comment-%1").arg(i);
            comment.taskId = QStringLiteral("task-%1").arg(i / 20);
            comment.authorId = "m2";
            comment.message = QStringLiteral("A comment of ordinary length, number %1, with some words in it.").arg(i);
            comment.createdAt = 1700000000000 + i;
            comment.setVersion({1700000000000 + i, 0, device});
            batch.push_back(comment.toOp(op_type::kUpsertComment, "m2", QStringLiteral("op-%1").arg(i)));
        }
        if (batch.size() == 1000 || i == total - 1) {
            test::runTask(wire.push(std::move(batch)));
            batch.clear();
        }
    }
    return *server;
}

void BM_NewDevicePullsEverything(benchmark::State &state)
{
    test::TrackerServerProcess &server = filledServer();
    qint64 longestStall = 0;
    qint64 longestStallCpu = 0;
    qint64 longStretches = 0;
    qint64 longestRepaintWait = 0;
    qint64 longestTimerGap = 0;
    qint64 longestVacuum = 0;
    qint64 longestVacuumSlice = 0;
    qint64 applied = 0;
    qint64 searchWaiting = 0;
    qint64 longestCatchUp = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto replica = Replica::open(dir.filePath("replica.sqlite3"), "dev-new");
        HttpSyncTransport transport(nullptr, server.baseUrl(),
                                    std::make_shared<FixedTokenProvider>(QStringLiteral("tok")));
        // The probe covers the whole sync.  The compaction is also timed from
        // its first slice to its last, and by its longest slice.
        InputProbe probe;
        QElapsedTimer sinceTick;
        qint64 timerGap = 0;
        QElapsedTimer vacuumTimer;
        SyncEngineOptions options;
        options.log = [](const QString &) {};
        if (qEnvironmentVariableIsSet("ORVANE_BENCH_SYNC_SLICE"))
            options.applySlice = qEnvironmentVariableIntValue("ORVANE_BENCH_SYNC_SLICE");
        // As the program does, the pages and the compaction are written on
        // the replica's writer thread (ORVANE_BENCH_SYNC_ON_UI_THREAD=1: on
        // the probed thread itself, as before).  The compaction's steps are
        // timed where they run.
        options.writeOnWriterThread = !qEnvironmentVariableIsSet("ORVANE_BENCH_SYNC_ON_UI_THREAD");
        auto timed = [&](auto slice) {
            return [&, slice](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                QElapsedTimer took;
                took.start();
                const int n = slice(r, seq, kept, cursor);
                longestVacuumSlice = std::max(longestVacuumSlice, took.elapsed());
                return n;
            };
        };
        options.vacuum = SyncVacuum{timed([&](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                        if (!cursor.after)
                                            vacuumTimer.start();
                                        return r.vacuumComments(seq, kept, cursor);
                                    }),
                                    timed([](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                        return r.vacuumTaskReads(seq, kept, cursor);
                                    }),
                                    timed([&](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                        const int n = r.vacuumDeviceRows(seq, kept, cursor);
                                        if (!cursor.more)
                                            longestVacuum = std::max(longestVacuum, vacuumTimer.elapsed());
                                        return n;
                                    })};
        SyncEngine engine([]() -> QCoro::Task<void> { co_return; }, *replica, transport, options);
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] { timerGap = std::max(timerGap, sinceTick.restart()); });
        state.ResumeTiming();

        sinceTick.start();
        ticker.start();
        probe.start();
        if (tracing()) {
            timespec mono{};
            clock_gettime(CLOCK_MONOTONIC, &mono);
            fprintf(stderr, "SYNC_START at=%.6f\n", mono.tv_sec + mono.tv_nsec / 1e9);
        }
        test::runTask(engine.bootstrap());
        // (The rate is of the sync alone.)
        state.PauseTiming();
        if (tracing()) {
            timespec mono{};
            clock_gettime(CLOCK_MONOTONIC, &mono);
            fprintf(stderr, "SYNC_END at=%.6f\n", mono.tv_sec + mono.tv_nsec / 1e9);
        }
        // The search index takes the pulled rows in once the sync has
        // ended, in turns of its own: the probe runs on until it has.
        QElapsedTimer catchUp;
        catchUp.start();
        const auto searchCaughtUp = [&] {
            return replica->selectJson("SELECT EXISTS (SELECT 1 FROM search_pending) AS n")[0]["n"].get<qint64>() ==
                   0;
        };
        while (!searchCaughtUp())
            test::waitUntil([] { return false; }, 50);
        longestCatchUp = std::max(longestCatchUp, catchUp.elapsed());
        probe.stop();
        timerGap = std::max(timerGap, sinceTick.elapsed());
        ticker.stop();

        if (engine.state().error)
            state.SkipWithError(engine.state().error->toUtf8().constData());
        applied = replica->selectJson("SELECT COUNT(*) AS n FROM op_log")[0]["n"].get<qint64>();
        searchWaiting = replica->catchUpSearchIndex(0);
        if (tracing())
            fprintf(stderr, "SYNC_RUN longest_stall_ms=%lld longest_stall_cpu_ms=%.2f stalls_over_16ms=%lld\n",
                    (long long)probe.longest, double(probe.longestCpuUs) / 1000.0, (long long)probe.overBudget);
        longestStall = std::max(longestStall, probe.longest);
        longestStallCpu = std::max(longestStallCpu, probe.longestCpuUs);
        longStretches = std::max(longStretches, probe.overBudget);
        longestRepaintWait = std::max(longestRepaintWait, probe.longestRepaintWait);
        longestTimerGap = std::max(longestTimerGap, timerGap);
        replica->close();
        state.ResumeTiming();
    }
    state.counters["ops"] = double(applied);
    state.counters["ops_per_s"] = benchmark::Counter(double(applied) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["longest_stall_ms"] = double(longestStall);
    // The most processor time the thread spent in one stretch, and the
    // most stretches above 16 ms in one sync.
    state.counters["longest_stall_cpu_ms"] = double(longestStallCpu) / 1000.0;
    state.counters["stalls_over_16ms"] = double(longStretches);
    state.counters["longest_repaint_wait_ms"] = double(longestRepaintWait);
    state.counters["longest_timer_gap_ms"] = double(longestTimerGap);
    state.counters["vacuum_ms"] = double(longestVacuum);
    state.counters["longest_vacuum_slice_ms"] = double(longestVacuumSlice);
    // Rows the search index has still to take in when the sync ends (the
    // catch-up shares the event loop with the sync).
    state.counters["search_waiting"] = double(searchWaiting);
    // From the end of the sync to the index holding every pulled row.
    state.counters["search_catch_up_ms"] = double(longestCatchUp);
}

BENCHMARK(BM_NewDevicePullsEverything)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // As the program's window thread does.
    turns::askForShortTimeSlices();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.reset(); // the child process ends before the application
    serverDir.reset();
    return 0;
}
