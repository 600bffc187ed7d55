// The replica's writer thread: jobs on a connection of their own, their
// results and errors back on the caller's thread, the replica's close ending
// every wait, and the window's own writes going in between the jobs.

#include "_shared/replica/replica_writer.h"
#include "replica_fixture.h"
#include "support/testing/run_task.h"

#include <QTimer>

#include <atomic>
#include <thread>

using namespace orvane;
using orvane::test::runTask;

namespace {

using ReplicaWriterTest = test::ReplicaFixture;

QString meta(Replica &replica, const char *key)
{
    return replica.getMeta(QString::fromLatin1(key)).value_or(QString());
}

} // namespace

TEST_F(ReplicaWriterTest, JobsRunInTurnOnTheirOwnThreadAndConnectionAndTheirWritesAreSeenHere)
{
    replica->startWriter();
    ReplicaWriter *writer = replica->writer();
    ASSERT_NE(writer, nullptr);
    replica->startWriter();
    EXPECT_EQ(replica->writer(), writer) << "a second start keeps the writer";

    const std::thread::id here = std::this_thread::get_id();
    sqlite3 *ours = replica->db().handle();
    std::vector<int> order;
    auto job = [&](int n) -> QCoro::Task<std::optional<bool>> {
        std::function<bool(Replica &)> work = [&, n](Replica &r) {
            order.push_back(n);
            r.setMeta(QStringLiteral("k%1").arg(n), QStringLiteral("v%1").arg(n));
            return std::this_thread::get_id() != here && r.db().handle() != ours;
        };
        return writer->run(std::move(work));
    };
    auto first = job(1);
    auto second = job(2);
    EXPECT_EQ(runTask(std::move(first)), std::optional<bool>(true));
    EXPECT_EQ(runTask(std::move(second)), std::optional<bool>(true));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(meta(*replica, "k1"), "v1");
    EXPECT_EQ(meta(*replica, "k2"), "v2");
}

TEST_F(ReplicaWriterTest, AJobsErrorReachesItsCallerAndTheNextJobRuns)
{
    replica->startWriter();
    std::function<int(Replica &)> failing = [](Replica &r) {
        r.db().exec("INSERT INTO no_such_table VALUES (1)");
        return 1;
    };
    EXPECT_THROW(runTask(replica->writer()->run(std::move(failing))), SqliteError);
    std::function<int(Replica &)> fine = [](Replica &) { return 7; };
    EXPECT_EQ(runTask(replica->writer()->run(std::move(fine))), std::optional<int>(7));
}

// The replica closes while one job runs and others wait: the close waits for
// the running one, drops the others, and every caller's wait ends, with the
// result of the job that ran and none for those that never did.
TEST_F(ReplicaWriterTest, ClosingTheReplicaEndsEveryWaitAndNoResultLies)
{
    replica->startWriter();
    ReplicaWriter *writer = replica->writer();
    std::atomic<bool> running{false};
    std::atomic<int> ran{0};
    std::vector<std::optional<int>> results(4);
    int ended = 0;
    for (int i = 0; i < 4; ++i) {
        [](ReplicaWriter *w, int n, std::atomic<bool> &running, std::atomic<int> &ran, std::optional<int> &result,
           int &ended) -> QCoro::Task<void> {
            std::function<int(Replica &)> work = [&, w, n](Replica &) {
                if (n == 0) {
                    // Runs until the close has begun.
                    running = true;
                    while (!w->isStopping())
                        std::this_thread::yield();
                }
                ran |= 1 << n;
                return n;
            };
            QCoro::Task<std::optional<int>> waiting = w->run(std::move(work));
            result = co_await std::move(waiting);
            ++ended;
        }(writer, i, running, ran, results[i], ended);
    }
    while (!running)
        std::this_thread::yield();
    replica->close();
    EXPECT_EQ(replica->writer(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return ended == 4; }));
    EXPECT_EQ(ran, 1) << "only the running job ran";
    EXPECT_EQ(results, (std::vector<std::optional<int>>{0, std::nullopt, std::nullopt, std::nullopt}));
}

// While the writer commits one transaction after another, the window's own
// writes wait at most for the job that runs: none fails on the busy lock.
TEST_F(ReplicaWriterTest, TheWindowsWritesGoInBetweenTheWritersJobs)
{
    replica->startWriter();
    ReplicaWriter *writer = replica->writer();
    constexpr int kJobs = 60;
    int windowWrites = 0;
    int failures = 0;
    QTimer writing;
    writing.setInterval(0);
    QObject::connect(&writing, &QTimer::timeout, [&] {
        try {
            replica->setMeta(QStringLiteral("window-%1").arg(windowWrites), QStringLiteral("x"));
            ++windowWrites;
        } catch (const std::exception &) {
            ++failures;
        }
    });
    writing.start();
    auto jobs = [](ReplicaWriter *w) -> QCoro::Task<void> {
        for (int job = 0; job < kJobs; ++job) {
            std::function<int(Replica &)> work = [job](Replica &r) {
                r.inTx([&] {
                    for (int row = 0; row < 200; ++row)
                        r.setMeta(QStringLiteral("writer-%1-%2").arg(job).arg(row), QStringLiteral("y"));
                });
                return job;
            };
            QCoro::Task<std::optional<int>> running = w->run(std::move(work));
            co_await std::move(running);
        }
    };
    runTask(jobs(writer));
    writing.stop();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(windowWrites, 0);
    EXPECT_EQ(replica->selectJson("SELECT COUNT(*) AS n FROM meta WHERE key LIKE 'writer-%'")[0]["n"].get<qint64>(),
              kJobs * 200);
    EXPECT_EQ(replica->selectJson("SELECT COUNT(*) AS n FROM meta WHERE key LIKE 'window-%'")[0]["n"].get<qint64>(),
              windowWrites);
}
