// A new device's first sync: it pulls 100,000 operations of other devices from
// the stand-in server (a child process) in pages of 500, applies them to a
// new replica file and compacts the log.  Reports operations per second end
// to end and the longest stretch during which the event loop did not run
// (what the UI thread would feel), from the start of the sync to its end,
// the compaction after the pull included, with the processor time the
// thread used in the longest such stretch (what the work itself held it for,
// without the waits for the processor of a busy machine) and the number of
// stretches above 16 ms, and how many rows the search index has still to
// take in at the end.
//
// ORVANE_BENCH_SYNC_OPS changes the number of operations, ORVANE_BENCH_SYNC_SLICE
// the most operations applied per transaction (0: a whole page at once).

#include "_shared/replica/replica.h"
#include "_shared/replica/rows.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "support/testing/run_task.h"
#include "_shared/tests/tracker_server_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

#include <time.h>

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
qint64 threadCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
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
    qint64 longestVacuum = 0;
    qint64 longestVacuumSlice = 0;
    qint64 applied = 0;
    qint64 searchWaiting = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto replica = Replica::open(dir.filePath("replica.sqlite3"), "dev-new");
        HttpSyncTransport transport(nullptr, server.baseUrl(),
                                    std::make_shared<FixedTokenProvider>(QStringLiteral("tok")));
        // A 1 ms timer stands in for the UI: the gap between its ticks is how
        // long the event loop was held, over the whole sync.  The compaction
        // is also timed from its first slice to its last, and by its longest
        // slice.
        QElapsedTimer sinceTick;
        qint64 stall = 0;
        qint64 stallCpu = 0;
        qint64 cpuAtTick = 0;
        qint64 overBudget = 0;
        QElapsedTimer vacuumTimer;
        SyncEngineOptions options;
        options.log = [](const QString &) {};
        if (qEnvironmentVariableIsSet("ORVANE_BENCH_SYNC_SLICE"))
            options.applySlice = qEnvironmentVariableIntValue("ORVANE_BENCH_SYNC_SLICE");
        Replica *r = replica.get();
        auto timed = [&](auto slice) {
            return [&, slice](qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                QElapsedTimer took;
                took.start();
                const int n = slice(seq, kept, cursor);
                longestVacuumSlice = std::max(longestVacuumSlice, took.elapsed());
                return n;
            };
        };
        options.vacuum = SyncVacuum{timed([&, r](qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                        if (!cursor.after)
                                            vacuumTimer.start();
                                        return r->vacuumComments(seq, kept, cursor);
                                    }),
                                    timed([r](qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                        return r->vacuumTaskReads(seq, kept, cursor);
                                    }),
                                    timed([&, r](qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                        const int n = r->vacuumDeviceRows(seq, kept, cursor);
                                        if (!cursor.more)
                                            longestVacuum = std::max(longestVacuum, vacuumTimer.elapsed());
                                        return n;
                                    })};
        SyncEngine engine([]() -> QCoro::Task<void> { co_return; }, *replica, transport, options);
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            stall = std::max(stall, gap);
            const qint64 cpu = threadCpuUs();
            stallCpu = std::max(stallCpu, cpu - cpuAtTick);
            cpuAtTick = cpu;
            overBudget += gap > 16 ? 1 : 0;
        });
        state.ResumeTiming();

        sinceTick.start();
        cpuAtTick = threadCpuUs();
        ticker.start();
        test::runTask(engine.bootstrap());
        stall = std::max(stall, sinceTick.elapsed());
        stallCpu = std::max(stallCpu, threadCpuUs() - cpuAtTick);
        ticker.stop();

        state.PauseTiming();
        if (engine.state().error)
            state.SkipWithError(engine.state().error->toUtf8().constData());
        applied = replica->selectJson("SELECT COUNT(*) AS n FROM op_log")[0]["n"].get<qint64>();
        searchWaiting = replica->catchUpSearchIndex(0);
        longestStall = std::max(longestStall, stall);
        longestStallCpu = std::max(longestStallCpu, stallCpu);
        longStretches = std::max(longStretches, overBudget);
        replica->close();
        state.ResumeTiming();
    }
    state.counters["ops"] = double(applied);
    state.counters["ops_per_s"] = benchmark::Counter(double(applied) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["longest_stall_ms"] = double(longestStall);
    // The most processor time the thread spent between two ticks, and the
    // most stretches above 16 ms in one sync.
    state.counters["longest_stall_cpu_ms"] = double(longestStallCpu) / 1000.0;
    state.counters["stalls_over_16ms"] = double(longStretches);
    state.counters["vacuum_ms"] = double(longestVacuum);
    state.counters["longest_vacuum_slice_ms"] = double(longestVacuumSlice);
    // Rows the search index has still to take in when the sync ends (the
    // catch-up shares the event loop with the sync).
    state.counters["search_waiting"] = double(searchWaiting);
}

BENCHMARK(BM_NewDevicePullsEverything)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.reset(); // the child process ends before the application
    serverDir.reset();
    return 0;
}
