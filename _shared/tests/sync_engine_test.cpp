// The sync engine over a real replica file and a scripted transport.

#include "_shared/sync/sync_engine.h"
#include "support/testing/run_task.h"
#include "support/testing/run_task.h"
#include "sync_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::FakeTime;
using orvane::test::runTask;
using orvane::test::ScriptedTransport;
using orvane::test::waitUntil;
using orvane::test::writeComment;

namespace {

// Shared setting for the tests below: an engine made by makeEngine works on a real replica file,
// while the scripted transport answers its pushes and pulls and the fake time holds its waits
// until a test lets them go. What the engine does shows in its state, in the transport's records
// and in the collected log lines. Engines are locals of the test bodies, so they go before the
// replica, transport and time they work with.
class SyncEngineTest : public ::testing::Test {
protected:
    // Declared before the replica, and so destroyed after it: the file is closed before its folder
    // is removed.
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica = Replica::open(dir.filePath("replica.sqlite3"), "dev-a");
    ScriptedTransport transport;
    FakeTime time;
    QStringList lines;
    int afterSweeps = 0;
    // The compaction bound and the kept ranges of each call to the comment vacuum, in call order.
    std::vector<qint64> vacuumBounds;
    std::vector<SeqRanges> vacuumKept;

    // Builds an engine whose clock, waits, log, vacuum and after-sweep action all lead back to
    // this fixture. Options that are not set here keep their defaults.
    std::unique_ptr<SyncEngine> makeEngine(std::optional<std::chrono::microseconds> applyBudget = std::nullopt)
    {
        replica->deliverPendingChanges(); // writes made before the engine are not its pokes
        SyncEngineOptions options;
        // Tests whether a budget was given, not its value: a budget of zero microseconds is passed
        // on, while nullopt leaves the default.
        if (applyBudget)
            options.applyBudget = *applyBudget;
        options.delay = time.delay();
        options.now = time.clock();
        options.log = [this](const QString &line) { lines << line; };
        // Records the arguments and then runs the real comment compaction, so tests can check both
        // what the engine asked for and what is left in the log. The other two compactions are
        // given as empty.
        options.vacuum = SyncVacuum{[this](Replica &, qint64 bound, const SeqRanges &kept, CompactionCursor &) {
                                        vacuumBounds.push_back(bound);
                                        vacuumKept.push_back(kept);
                                        return replica->vacuumComments(bound, kept);
                                    },
                                    {}, {}};
        return std::make_unique<SyncEngine>(
            [this]() -> QCoro::Task<void> {
                ++afterSweeps;
                co_return;
            },
            *replica, transport, options);
    }

    // Writes comments c0 to c(n-1), one log entry each. On a fresh replica comment cN therefore
    // has sequence number N + 1, which the batch tests count on.
    void writeComments(int n)
    {
        for (int i = 0; i < n; ++i)
            writeComment(*replica, QStringLiteral("c%1").arg(i), "text");
    }

    static bool settled(SyncEngine &engine)
    {
        // Also true when a requested sweep has not begun yet, so a caller must first see a sign of
        // that sweep, such as its pull.
        return waitUntil([&] { return engine.state().phase != SyncPhase::syncing; });
    }
};

} // namespace

TEST_F(SyncEngineTest, AnEmptyLogAndAQuietServerGiveOnePullAndIdle)
{
    auto engine = makeEngine();
    // Collects each published state in order; the test expects exactly two for a sweep, one when
    // it starts and one when it ends.
    std::vector<SyncState> published;
    QObject::connect(engine.get(), &SyncEngine::states, [&](const SyncState &s) { published.push_back(s); });
    runTask(engine->bootstrap());
    EXPECT_TRUE(transport.pushes.empty());
    EXPECT_EQ(transport.pulls, std::vector<qint64>{0});
    EXPECT_EQ(lines.last(), "sweep done: push=0 pull=0 quarantined=0");
    EXPECT_EQ(lines.first(), "sweep: push=0 pull=0");
    EXPECT_EQ(engine->state().phase, SyncPhase::idle);
    EXPECT_EQ(engine->state().pending, 0);
    EXPECT_EQ(engine->state().lastSyncAt, time.now);
    EXPECT_FALSE(engine->state().error);
    // The second state and the after-sweep action may arrive after bootstrap has returned, so the
    // event loop is turned until both are there.
    ASSERT_TRUE(waitUntil([&] { return published.size() == 2 && afterSweeps == 1; }));
    EXPECT_EQ(published[0].phase, SyncPhase::syncing);
    EXPECT_EQ(published[1].phase, SyncPhase::idle);
}

TEST_F(SyncEngineTest, TheFirstSweepPullsFirstAndAFailedOneIsFollowedByPushFirstSweeps)
{
    writeComments(1);
    // Cleared by the first pull, so exactly one pull fails and the retry succeeds.
    bool failPull = true;
    transport.onPull = [&](qint64 since) {
        if (failPull) {
            failPull = false;
            throw SyncTransportException("down");
        }
        return SyncPullResult{{}, since, false, {}};
    };
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    // The failed pull ended the first sweep before its push, which is why the comment is still
    // pending below.
    EXPECT_EQ(transport.calls, (std::vector<QString>{"pull"}));
    EXPECT_EQ(engine->state().phase, SyncPhase::backingOff);
    EXPECT_EQ(engine->state().error, "down");
    EXPECT_EQ(engine->state().pending, 1);
    time.releaseOldest(); // the backoff ends
    ASSERT_TRUE(waitUntil([&] { return engine->state().phase == SyncPhase::idle; }));
    // The list goes on from the first sweep: its lone pull, then the push and pull of the retry.
    // The order has changed because the pull-first sweep is already used up.
    EXPECT_EQ(transport.calls, (std::vector<QString>{"pull", "push", "pull"}));
    EXPECT_EQ(engine->state().pending, 0);
}

TEST_F(SyncEngineTest, PushesInBatchesOf200SavingTheWatermarkAfterEach)
{
    writeComments(450);
    std::vector<QString> savedAtPush;
    transport.onPush = [&](const std::vector<Op> &ops) {
        // Reads the stored watermark while a push is under way, so it shows what the batches
        // before it left in the database: nothing, then 200, then 400. A crash between batches
        // would thus resend at most one batch.
        savedAtPush.push_back(replica->getMeta("sync_push_seq").value_or("none"));
        return SyncPushResult{qint64(ops.size()), {}};
    };
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    ASSERT_EQ(transport.pushes.size(), 3u);
    EXPECT_EQ(transport.pushes[0].size(), 200u);
    EXPECT_EQ(transport.pushes[1].size(), 200u);
    EXPECT_EQ(transport.pushes[2].size(), 50u);
    EXPECT_EQ(savedAtPush, (std::vector<QString>{"none", "200", "400"}));
    EXPECT_EQ(replica->getMeta("sync_push_seq"), "450");
    EXPECT_EQ(engine->state().pending, 0);
}

TEST_F(SyncEngineTest, ARefusedBatchIsSetAsideKeptVisibleAndNeverSentAgain)
{
    writeComments(450);
    int pushNo = 0;
    // Refuses the second batch only. With 450 entries in batches of 200, that is sequence numbers
    // 201 to 400.
    transport.onPush = [&](const std::vector<Op> &ops) -> SyncPushResult {
        if (++pushNo == 2)
            throw SyncBadRequestException("bad payload");
        return {qint64(ops.size()), {}};
    };
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    // The refusal does not end the pushing: the third batch, entries 401 to 450, still goes out.
    // The transport records a batch even when its handler throws, so pushes[1] is the refused one.
    ASSERT_EQ(transport.pushes.size(), 3u);
    const QString first = transport.pushes[1].front().opId;
    const QString last = transport.pushes[1].back().opId;
    const QString report = "Батч " + first + "–" + last + " отклонён сервером: bad payload";
    EXPECT_EQ(engine->state().phase, SyncPhase::idle);
    // A set-aside batch leaves the phase idle rather than backing off; the error text is what
    // tells the user about it.
    EXPECT_EQ(engine->state().error, report);
    ASSERT_EQ(engine->state().setAside.size(), 1u);
    EXPECT_EQ(engine->state().setAside[0].report, report);
    EXPECT_EQ(engine->state().setAside[0].firstSeq, 201);
    // The watermark passes the refused entries as well. If it stopped at 200, the next sweep would
    // send the same batch again.
    EXPECT_EQ(engine->pushWatermark(), 450);
    EXPECT_TRUE(lines.contains("sweep done: push=450 pull=0 quarantined=1"));
    EXPECT_TRUE(lines.filter("batch set aside: seq 201-400").size() == 1);
    // The set-aside operations stay in the log and the compaction keeps them.
    EXPECT_EQ(replica->ownOpsAfter(200), 250);
    EXPECT_EQ(vacuumBounds.back(), 450) << "the push watermark bounds the compaction";
    EXPECT_EQ(vacuumKept.back(), (SeqRanges{{201, 400}})) << "and the set-aside entries are kept by their range";

    // The next good sweep sends only what is new; the record stays, and the
    // compaction keeps the set-aside entry of a comment another device edited since.
    transport.onPull = [](qint64 since) {
        // Hands over the remote edit once: the first pull asks from 0 and moves the watermark to
        // 1, and later pulls get an empty page.
        return since > 0 ? SyncPullResult{{}, since, false, {}}
                         : SyncPullResult{{test::remoteComment("c250", "edited", 4000000000000)}, 1, false, {}};
    };
    // No poke is needed: the write's own change notice wakes the engine while waitUntil turns the
    // event loop.
    writeComment(*replica, "c-new", "later");
    ASSERT_TRUE(waitUntil([&] { return transport.pushes.size() == 4 && engine->state().phase == SyncPhase::idle; }));
    EXPECT_EQ(transport.pushes[3].size(), 1u);
    EXPECT_FALSE(engine->state().error);
    // Comment c250 has sequence number 251, inside the set-aside range 201 to 400. Its own entry
    // therefore survives next to the remote edit, which makes two; an ordinary superseded entry
    // would be compacted away.
    EXPECT_EQ(replica->selectJson("SELECT COUNT(*) AS n FROM op_log WHERE entity_id = 'c250'")[0]["n"], 2);
    EXPECT_EQ(engine->state().setAside.size(), 1u);

    // And so does a new engine on the same replica.
    engine.reset();
    auto again = makeEngine();
    // Checked before bootstrap: the record is read from the replica when the engine is made, not
    // rebuilt by a sweep.
    EXPECT_EQ(again->state().setAside.size(), 1u);
    runTask(again->bootstrap());
    EXPECT_EQ(transport.pushes.size(), 4u);
    EXPECT_EQ(again->state().setAside[0].report, report);
}

TEST_F(SyncEngineTest, ASetAsideBatchStopsNoCompactionAndGoesWhenItsEntriesDo)
{
    // The task and the comment become entries 1 and 2. Both fit into the first batch, so the
    // refusal sets aside the range 1 to 2.
    test::writeTask(*replica, "t1", "p1", "Write docs");
    writeComment(*replica, "c1", "refused version");
    int pushNo = 0;
    transport.onPush = [&](const std::vector<Op> &ops) -> SyncPushResult {
        if (++pushNo == 1)
            throw SyncBadRequestException("bad payload");
        return {qint64(ops.size()), {}};
    };
    // Built by hand rather than by makeEngine because this test must leave the vacuum option
    // unset.
    SyncEngineOptions options;
    options.delay = time.delay();
    options.now = time.clock();
    options.log = [this](const QString &line) { lines << line; };
    replica->deliverPendingChanges();
    SyncEngine engine([]() -> QCoro::Task<void> { co_return; }, *replica, transport, options); // the replica's own vacuum
    runTask(engine.bootstrap());
    ASSERT_EQ(engine.state().setAside.size(), 1u);

    // 300 more edits of that comment, pushed sweep after sweep.
    const auto entriesOf = [&](const char *id) {
        const std::string sql = std::string("SELECT COUNT(*) AS n FROM op_log WHERE entity_id = '") + id + "'";
        return replica->selectJson(sql)[0]["n"].get<qint64>();
    };
    // Sweeps run after edits 60, 120, 180, 240 and 300, so compaction has to work several times
    // while the set-aside record exists. If the record held the compaction bound back at 2, the
    // edits would pile up in the log.
    for (int edit = 1; edit <= 300; ++edit) {
        writeComment(*replica, "c1", QStringLiteral("edit %1").arg(edit));
        if (edit % 60 == 0)
            runTask(engine.pokeAndAwaitSweep());
    }
    // Edit 300 was already swept inside the loop; this sweep finds no new edit and leaves the log
    // in its final compacted form.
    runTask(engine.pokeAndAwaitSweep());
    EXPECT_EQ(entriesOf("c1"), 2) << "the set-aside version and the newest edit";
    EXPECT_EQ(replica->ownOpsIn({1, 2}), 2) << "the set-aside batch is whole";
    EXPECT_EQ(engine.state().setAside.size(), 1u);

    // Its project goes (evicted with its entries): so does the record.
    replica->evictProjectData({"p1"}, engine.pushWatermark());
    EXPECT_EQ(entriesOf("c1"), 0);
    // The record is dropped by a sweep that finds its entries gone, not by the eviction itself, so
    // one more sweep has to run before the check.
    runTask(engine.pokeAndAwaitSweep());
    EXPECT_TRUE(engine.state().setAside.empty());
    // The key stays and holds an empty list, so a later engine reads no set-aside batches from it.
    EXPECT_EQ(replica->getMeta(SyncEngine::setAsideKey), "[]");
}

TEST_F(SyncEngineTest, AccessRefusedEndsSyncingForGood)
{
    writeComments(1);
    transport.onPull = [](qint64) -> SyncPullResult { throw SyncForbiddenException("no access"); };
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    EXPECT_EQ(engine->state().phase, SyncPhase::authError);
    EXPECT_EQ(engine->state().error, "no access");
    EXPECT_TRUE(time.waits.empty()); // no backoff
    // From here everything that normally wakes the engine is tried: a poke, a start and a local
    // write. The call count must not move, since a refusal of access is final for this engine.
    const size_t calls = transport.calls.size();
    engine->poke();
    engine->start();
    writeComment(*replica, "c9", "x");
    runTask(engine->idle());
    // Delivers the change notice of the write above; without this turn the check could pass merely
    // because the engine had not heard of it yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(transport.calls.size(), calls);
}

TEST_F(SyncEngineTest, BackoffDoublesUpTo60SecondsAndAPokeCutsAWaitShortKeepingTheCount)
{
    transport.onPull = [](qint64) -> SyncPullResult { throw NetworkError(QNetworkReply::ConnectionRefusedError, "refused"); };
    auto engine = makeEngine();
    engine->start();
    // Each round waits until a backoff is held and then ends it, which brings on the next failure.
    // Eight releases give nine failures; the ninth wait is left held for the poke below.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(waitUntil([&] { return time.held.size() == 1; })) << i;
        time.releaseOldest();
    }
    ASSERT_TRUE(waitUntil([&] { return time.held.size() == 1; }));
    // The wait doubles with each failure in a row: 32 s would be followed by 64 s, which is cut to
    // 60 s and stays there.
    std::vector<std::chrono::milliseconds> expected{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
    EXPECT_EQ(time.waits, expected);
    EXPECT_EQ(engine->state().error, "refused");
    EXPECT_TRUE(lines.contains("backoff 60s after 9 failure(s): refused"));

    // A poke during the wait starts the next sweep at once; it fails again: 60 s.
    const size_t pulls = transport.pulls.size();
    engine->poke();
    // The tenth wait is again 60 s: cutting a wait short does not count as a success, so the
    // failure count goes on growing.
    ASSERT_TRUE(waitUntil([&] { return transport.pulls.size() == pulls + 1 && time.waits.size() == 10; }));
    EXPECT_EQ(time.waits.back(), 60s);

    // The first good sweep resets the count.
    transport.onPull = [](qint64 since) { return SyncPullResult{{}, since, false, {}}; };
    engine->poke();
    ASSERT_TRUE(waitUntil([&] { return engine->state().phase == SyncPhase::idle; }));
    transport.onPull = [](qint64) -> SyncPullResult { throw SyncTransportException("again"); };
    engine->poke();
    ASSERT_TRUE(waitUntil([&] { return time.waits.size() == 11; }));
    // The good sweep in between set the count back to zero, so this failure counts as the first
    // again and waits 1 s.
    EXPECT_EQ(time.waits.back(), 1s);
    // A large count must still give the cap; doubling a thousand times without a limit would
    // overflow.
    EXPECT_EQ(SyncEngine::backoffFor(1000), 60s);
}

// Writes of this device and the server's hints during a backoff do not cut
// it short (a full disk gave three failing sweeps a second); the sweep at
// the wait's end pushes them.
TEST_F(SyncEngineTest, WritesAndHintsDuringABackoffWaitForItsEnd)
{
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    // Keeps the transport's ordinary push handler so that it can be put back once the simulated
    // failure is over.
    const auto pushesWell = transport.onPush;
    transport.onPush = [](const std::vector<Op> &) -> SyncPushResult { throw SyncTransportException("disk full"); };
    writeComment(*replica, "c0", "first");
    ASSERT_TRUE(waitUntil([&] { return time.held.size() == 1; }));
    const size_t pushes = transport.pushes.size();
    // The text with its colon and space matches the line logged when a sweep starts and not the
    // "sweep done: " line, so this counts sweeps started.
    const auto sweeps = lines.filter("sweep: ").size();
    for (int i = 1; i <= 5; ++i) {
        writeComment(*replica, QStringLiteral("c%1").arg(i), "more");
        // Stands for the server's hint. Unlike poke, it must not cut a backoff short.
        engine->nudge();
    }
    // That nothing happens cannot be waited for, so the loop is turned twenty times to let queued
    // change notices and wake-ups take effect before the counts are compared.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(lines.filter("sweep: ").size(), sweeps) << "no sweep before the backoff ends";
    EXPECT_EQ(transport.pushes.size(), pushes);
    EXPECT_EQ(engine->state().phase, SyncPhase::backingOff);
    transport.onPush = pushesWell;
    time.releaseOldest();
    ASSERT_TRUE(waitUntil([&] { return engine->state().phase == SyncPhase::idle && engine->state().pending == 0; }));
    EXPECT_EQ(engine->pushWatermark() > 0, true);
}

TEST_F(SyncEngineTest, APushFailureStillPullsThenBacksOffWithThePushMessage)
{
    auto engine = makeEngine();
    runTask(engine->bootstrap()); // the first sweep
    // Leaves out the first sweep, which pulls first, so the list below shows the push-first order
    // alone.
    transport.calls.clear();
    transport.onPush = [](const std::vector<Op> &) -> SyncPushResult { throw SyncTransportException("HTTP 502"); };
    transport.onPull = [](qint64) {
        return SyncPullResult{{test::remoteComment("r1", "hello", 1700000000500)}, 7, false, {}};
    };
    writeComment(*replica, "c1", "mine");
    ASSERT_TRUE(waitUntil([&] { return engine->state().phase == SyncPhase::backingOff; }));
    // The pull runs although the push has failed, so a device that cannot send still receives.
    EXPECT_EQ(transport.calls, (std::vector<QString>{"push", "pull"}));
    EXPECT_EQ(engine->state().error, "HTTP 502");
    // The pulled page counts even though the sweep failed: its watermark 7 is stored while the
    // push watermark stays at 0. The error shown is the push's, since the pull went well.
    EXPECT_EQ(engine->pullWatermark(), 7);
    EXPECT_EQ(engine->pushWatermark(), 0);
    EXPECT_EQ(engine->state().pending, 1);
}

TEST_F(SyncEngineTest, WritesDuringASweepCostOneMoreSweepAndPulledChangesDoNotPoke)
{
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    transport.pushes.clear();
    // While a hold is set, calls to the transport wait for it, which lets the test write in the
    // middle of a sweep.
    transport.hold = std::make_shared<Completion>();
    writeComment(*replica, "c0", "first");
    ASSERT_TRUE(waitUntil([&] { return transport.waiting == 1; })); // the push of c0 is on the wire
    // Already includes the sweep now held. That is 2 here, bootstrap's and this one, so one
    // follow-up makes 3.
    const int sweepsBefore = int(lines.filter("sweep: ").size());
    writeComment(*replica, "c1", "a");
    writeComment(*replica, "c2", "b");
    writeComment(*replica, "c3", "c");
    // The three notices reach the engine while its sweep is running. They must merge into one
    // further sweep instead of asking for three.
    QCoreApplication::processEvents();
    auto hold = transport.hold;
    // The hold is taken off before it is completed, so later calls do not wait on it; the local
    // copy keeps it alive until then.
    transport.hold.reset();
    hold->complete();
    ASSERT_TRUE(waitUntil([&] { return lines.filter("sweep done").size() == sweepsBefore + 1; }));
    runTask(engine->idle());
    EXPECT_EQ(lines.filter("sweep: ").size(), sweepsBefore + 1);
    size_t pushed = 0;
    for (const auto &batch : transport.pushes)
        pushed += batch.size();
    // The held c0 and the three later comments, each pushed once. The sum is checked because the
    // split into batches does not matter here.
    EXPECT_EQ(pushed, 4u);
    EXPECT_EQ(engine->state().pending, 0);

    // A pulled operation is applied and published, but does not poke.
    transport.onPull = [](qint64 since) {
        return since >= 3 ? SyncPullResult{{}, since, false, {}}
                          : SyncPullResult{{test::remoteComment("r1", "x", 1800000000000)}, 3, false, {}};
    };
    engine->poke();
    runTask(engine->idle());
    const auto sweeps = lines.filter("sweep: ").size();
    // Lets the notice of the pulled change reach the engine. Were it taken for a local write, each
    // pull that brought something would start another sweep.
    QCoreApplication::processEvents();
    runTask(engine->idle());
    EXPECT_EQ(lines.filter("sweep: ").size(), sweeps);
    EXPECT_EQ(engine->pullWatermark(), 3);
}

TEST_F(SyncEngineTest, WatermarksAreReadLeniently_AndALowerPageWatermarkIsIgnored)
{
    replica->setMeta("sync_push_seq", "abc");
    replica->setMeta("sync_pull_seq", "40");
    // The page reports 12, below the stored 40. Taking it over would make the device pull the same
    // operations again.
    transport.onPull = [](qint64) { return SyncPullResult{{}, 12, false, {}}; };
    auto engine = makeEngine();
    EXPECT_EQ(engine->pushWatermark(), 0);
    EXPECT_EQ(engine->pullWatermark(), 40);
    runTask(engine->bootstrap());
    EXPECT_EQ(engine->pullWatermark(), 40);
    EXPECT_EQ(replica->getMeta("sync_pull_seq"), "40");

    // Pages are followed while more remain; a page that does not move the
    // watermark ends this sweep's pulling.
    std::vector<SyncPullResult> pages = {{{}, 41, true, {}}, {{}, 42, true, {}}, {{}, 42, true, {}}, {{}, 99, false, {}}};
    size_t next = 0;
    // Repeats the last page if the engine asks more often than expected, so a fault shows as a
    // wrong list of pulls and not as a read past the end.
    transport.onPull = [&](qint64) { return pages[std::min(next++, pages.size() - 1)]; };
    transport.pulls.clear();
    engine->poke();
    runTask(engine->idle());
    // From 40 the page gives 41, from 41 it gives 42, and from 42 it gives 42 again. That last
    // page says more remain but makes no progress, so pulling ends and the page with 99 is not
    // asked for; otherwise such a server would keep the sweep looping.
    EXPECT_EQ(transport.pulls, (std::vector<qint64>{40, 41, 42}));
    EXPECT_EQ(engine->pullWatermark(), 42);
}

TEST_F(SyncEngineTest, TheDeepLinkWaitEndsOnReadinessRefusalAFreshSyncOrAfter15Seconds)
{
    auto engine = makeEngine();
    engine->start();
    runTask(engine->idle());
    // Lets the 200 ms polls pass at once while the backoff waits of a second or more stay held, so
    // the server can remain unreachable during the whole wait.
    time.passAtOnceUpTo = 200ms;

    // Ready at once: one check, but the poke still starts a sweep.
    const auto sweeps = lines.filter("sweep: ").size();
    runTask(engine->awaitDeepLinkSync([] { return true; }));
    EXPECT_TRUE(time.waits.empty());
    runTask(engine->idle());
    EXPECT_EQ(lines.filter("sweep: ").size(), sweeps + 1);

    // Not ready: a fresh good sweep ends the wait.
    time.now = time.now.addSecs(1);
    runTask(engine->awaitDeepLinkSync([] { return false; }));
    EXPECT_LT(time.waits.size(), 5u);

    // An unreachable server: 15 seconds of 200 ms polls.
    transport.onPull = [](qint64) -> SyncPullResult { throw SyncTransportException("down"); };
        engine->poke();
    ASSERT_TRUE(waitUntil([&] { return time.held.size() == 1; })); // backing off
    // Drops the waits recorded so far, so that the count below covers this call alone.
    time.waits.clear();
    const QDateTime started = time.now;
    runTask(engine->awaitDeepLinkSync([] { return false; }));
    EXPECT_EQ(started.msecsTo(time.now), 15000);
    // 15,000 ms in steps of 200 ms is 75 polls. Counting by value leaves out the longer backoff
    // wait.
    EXPECT_EQ(std::count(time.waits.begin(), time.waits.end(), 200ms), 75); // plus the next backoff's wait
}

TEST_F(SyncEngineTest, TheDeepLinkWaitReturnsAtOnceInAuthError)
{
    transport.onPull = [](qint64) -> SyncPullResult { throw SyncForbiddenException("no"); };
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    // The condition is never met, so only the refused state can end this wait; a single poll would
    // show up in the waits.
    runTask(engine->awaitDeepLinkSync([] { return false; }));
    EXPECT_TRUE(time.waits.empty());
}

TEST_F(SyncEngineTest, StopDuringAPullAppliesThePageInFlightAndPublishesNothingMore)
{
    // Each page brings one operation, moves the watermark by one and says more remain, so without
    // the stop the pulling would not end.
    transport.onPull = [](qint64 since) {
        return SyncPullResult{{test::remoteComment(QStringLiteral("r%1").arg(since), "x", 1700000000000 + since)},
                              since + 1, true, {}};
    };
    auto engine = makeEngine();
    std::vector<SyncState> published;
    int closed = 0;
    QObject::connect(engine.get(), &SyncEngine::states, [&](const SyncState &s) { published.push_back(s); });
    QObject::connect(engine.get(), &SyncEngine::statesClosed, [&] { ++closed; });
    // Set before the start so that the very first pull is caught on its way.
    transport.hold = std::make_shared<Completion>();
    engine->start();
    ASSERT_TRUE(waitUntil([&] { return transport.waiting == 1; }));
    engine->stop();
    auto hold = transport.hold;
    transport.hold.reset();
    hold->complete();
    runTask(engine->idle());
    EXPECT_EQ(transport.pulls.size(), 1u);
    // The page that was in flight is stored whole, watermark included, so the next engine on this
    // replica goes on from 1.
    EXPECT_EQ(engine->pullWatermark(), 1);
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }));
    EXPECT_EQ(published.size(), 1u); // only the syncing state made before the stop
    // Neither a poke nor a start revives a stopped engine.
    engine->poke();
    engine->start();
    QCoreApplication::processEvents();
    EXPECT_EQ(transport.pulls.size(), 1u);
}

TEST_F(SyncEngineTest, AssignedNumbersReachTheTaskAndAFailingVacuumOrActionKeepsTheSweepGood)
{
    test::writeTask(*replica, "task-1", "p1", "Write docs");
    // The answer carries the number 7 for task-1, which the engine must write into the task's row.
    transport.onPush = [](const std::vector<Op> &ops) { return SyncPushResult{qint64(ops.size()), {{"task-1", 7}}}; };
    SyncEngineOptions options;
    options.delay = time.delay();
    options.now = time.clock();
    options.log = [this](const QString &line) { lines << line; };
    options.vacuum =
        SyncVacuum{[](Replica &, qint64, const SeqRanges &, CompactionCursor &) -> int { throw std::runtime_error("disk"); }, {}, {}};
    // The co_return is not reached but is what makes the lambda a coroutine: the exception then
    // travels inside the task, as it would from a real cleanup. Without it the throw would leave
    // the call itself.
    SyncEngine engine([]() -> QCoro::Task<void> { throw std::runtime_error("evict"); co_return; }, *replica, transport,
                      options);
    runTask(engine.bootstrap());
    EXPECT_EQ(replica->selectJson("SELECT project_order FROM task WHERE id = 'task-1'")[0]["project_order"], 7);
    EXPECT_TRUE(lines.contains("vacuum failed: disk"));
    // The cleanup may run after bootstrap has returned, so its log line is waited for.
    ASSERT_TRUE(waitUntil([&] { return lines.contains("after-sweep cleanup failed: evict"); }));
    EXPECT_EQ(engine.state().phase, SyncPhase::idle);
    EXPECT_FALSE(engine.state().error);
}

TEST_F(SyncEngineTest, APulledPageIsAppliedInSlicesWithTheEventLoopTurningBetween)
{
    std::vector<Op> page;
    for (int i = 0; i < 250; ++i)
        page.push_back(test::remoteComment(QStringLiteral("r%1").arg(i), "x", 1700000000000 + i));
    transport.onPull = [&](qint64 since) {
        return since == 0 ? SyncPullResult{page, 250, false, {}} : SyncPullResult{{}, since, false, {}};
    };
    // What the log holds when each change of the page reaches a listener
    // (one change per committed slice).
    std::vector<qint64> loggedAtChange;
    // Stays connected for both halves of the test. Each reading is the log size when a change is
    // delivered, so the differences between readings give the slice sizes.
    QObject::connect(replica.get(), &Replica::changes, [&](const ReplicaChange &) {
        loggedAtChange.push_back(replica->selectJson("SELECT COUNT(*) AS n FROM op_log")[0]["n"].get<qint64>());
    });

    // Without a budget every slice takes the most operations.
    {
        // The braces end this engine before the second one is made, so two engines do not serve
        // the same replica at once.
        auto engine = makeEngine(std::chrono::microseconds(0));
        runTask(engine->bootstrap());
        ASSERT_FALSE(loggedAtChange.empty());
        EXPECT_EQ(loggedAtChange.front(), 100); // the first slice, before the others were applied
        EXPECT_EQ(replica->selectJson("SELECT COUNT(*) AS n FROM comment")[0]["n"], 250);
        EXPECT_EQ(engine->pullWatermark(), 250);
    }

    // With one the first slice is small (the cost of an operation is not
    // known yet) and none takes more than the most.
    loggedAtChange.clear();
    std::vector<Op> second;
    for (int i = 0; i < 250; ++i)
        second.push_back(test::remoteComment(QStringLiteral("s%1").arg(i), "x", 1700000001000 + i));
    transport.onPull = [&](qint64 since) {
        return since == 250 ? SyncPullResult{second, 500, false, {}} : SyncPullResult{{}, since, false, {}};
    };
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    // 250 operations in slices of at most 100 need at least three.
    ASSERT_GE(loggedAtChange.size(), 3U);
    // The first half left 250 entries in the log, so the first slice here may add at most 10.
    EXPECT_LE(loggedAtChange.front(), 250 + 10);
    for (std::size_t i = 1; i < loggedAtChange.size(); ++i)
        EXPECT_LE(loggedAtChange[i] - loggedAtChange[i - 1], 100) << i;
    EXPECT_EQ(replica->selectJson("SELECT COUNT(*) AS n FROM op_log")[0]["n"], 500);
}

// A second connection to the same file (the background pull) stores a
// greater pull watermark while the engine is between two pages: the engine's
// next store never lowers it, and the engine goes on from there.
TEST_F(SyncEngineTest, APullWatermarkStoredByAnotherConnectionIsNeverLowered)
{
    // Opened on the same file with the same device id, as another connection of this device would
    // be.
    std::unique_ptr<Replica> other = Replica::open(dir.filePath("replica.sqlite3"), "dev-a");
    auto engine = makeEngine();
    transport.onPull = [&](qint64 since) {
        if (since == 0) {
            // The other connection stores 900 before the engine has its page, which then reports
            // 500. A plain store would set the watermark back to 500, and the next page to 700.
            other->raiseMetaCounter("sync_pull_seq", 900);
            return SyncPullResult{{}, 500, true, {}};
        }
        if (since == 500)
            return SyncPullResult{{}, 700, false, {}};
        return SyncPullResult{{}, since, false, {}};
    };
    runTask(engine->bootstrap());
    EXPECT_EQ(replica->getMeta("sync_pull_seq"), "900");
    EXPECT_EQ(engine->pullWatermark(), 900);

    // Stored before a sweep starts, the greater watermark is where it pulls from.
    other->raiseMetaCounter("sync_pull_seq", 1500);
    transport.pulls.clear();
    engine->poke();
    // Waits for the pull first, because settled would already be true before the poked sweep
    // begins.
    ASSERT_TRUE(waitUntil([&] { return !transport.pulls.empty(); }));
    ASSERT_TRUE(settled(*engine));
    EXPECT_EQ(transport.pulls.front(), 1500);
    EXPECT_EQ(replica->getMeta("sync_pull_seq"), "1500");
}

TEST(ReplicaMetaCounter, RaisesOnlyAndReadsGarbageAsNothingStored)
{
    QTemporaryDir dir;
    auto replica = Replica::open(dir.filePath("r.sqlite3"), "dev");
    // The call returns the value stored afterwards, so a lower argument gives back the old one:
    // raising 5 to 3 yields 5.
    EXPECT_EQ(replica->raiseMetaCounter("n", 5), 5);
    EXPECT_EQ(replica->raiseMetaCounter("n", 3), 5);
    EXPECT_EQ(replica->getMeta("n"), "5");
    EXPECT_EQ(replica->raiseMetaCounter("n", 12), 12);
    replica->setMeta("n", "12abc");
    // "12abc" counts as nothing stored rather than as 12, so even the smaller 2 is taken.
    EXPECT_EQ(replica->raiseMetaCounter("n", 2), 2);
    replica->setMeta("n", "x");
    EXPECT_EQ(replica->raiseMetaCounter("n", 7), 7);
}

// pokeAndAwaitSweep ends only after the sweep its poke asked for, so what was
// written before the call has been pushed, whatever the engine was doing.
namespace {

// What the engine is doing when the wait is asked for. The telling case is a sweep past its push:
// the new comment has missed that push, so the end of the running sweep is not enough.
enum class EngineAt { quiet, sweepPastItsPush, backoffWait, stopped };

struct PokedSweepCase {
    const char *name;
    EngineAt at;
    bool pushes; // the comment written before the call is on the server when it ends
};

// GoogleTest calls this to show a case by its name in messages.
[[maybe_unused]] void PrintTo(const PokedSweepCase &c, std::ostream *out) { *out << c.name; }

class PokedSweepTest : public SyncEngineTest, public ::testing::WithParamInterface<PokedSweepCase> {};

} // namespace

TEST_P(PokedSweepTest, EndsAfterThePokedSweep)
{
    const PokedSweepCase &c = GetParam();
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    std::shared_ptr<Completion> hold;
    switch (c.at) {
    case EngineAt::quiet: break;
    case EngineAt::sweepPastItsPush:
        // A sweep that has pushed and now waits for its pull.
        writeComment(*replica, "c0", "earlier");
        hold = std::make_shared<Completion>();
        // Setting the hold inside the push handler lets the push through and stops the pull after
        // it. The next sweep's push puts the same hold back, but by then it is completed and
        // delays nothing.
        transport.onPush = [&](const std::vector<Op> &ops) {
            transport.hold = hold;
            return SyncPushResult{qint64(ops.size()), {}};
        };
        engine->poke();
        ASSERT_TRUE(waitUntil([&] { return transport.waiting == 1 && transport.calls.back() == "pull"; }));
        break;
    case EngineAt::backoffWait:
        transport.onPull = [](qint64) -> SyncPullResult { throw SyncTransportException("down"); };
        engine->poke();
        ASSERT_TRUE(waitUntil([&] { return time.held.size() == 1; }));
        // The server answers again before the wait is asked for, so the poked sweep can succeed
        // without the held backoff being released.
        transport.onPull = [](qint64 since) { return SyncPullResult{{}, since, false, {}}; };
        break;
    case EngineAt::stopped: engine->stop(); break;
    }
    writeComment(*replica, "c1", "now");
    // This is a count used as a sequence number. It holds because each comment here is written
    // once and nothing is compacted: with c0 and c1 there are two entries, and the last one has
    // number 2.
    const qint64 seq = replica->ownOpsAfter(0);
    bool done = false;
    // A coroutine lambda reads its captures from the lambda object, so it is kept in a named local
    // that outlives the running task.
    auto wait = [&]() -> QCoro::Task<void> {
        co_await engine->pokeAndAwaitSweep();
        done = true;
    };
    auto running = wait();
    // Gives a wait that ends too early the chance to do so before the check below.
    QCoreApplication::processEvents();
    if (hold) {
        EXPECT_FALSE(done) << "ended while the sweep before it was still running";
        transport.hold.reset();
        hold->complete();
    }
    ASSERT_TRUE(waitUntil([&] { return done; }));
    if (c.pushes) {
        EXPECT_EQ(replica->ownOpsAfter(engine->pushWatermark()), 0) << "unpushed when the wait ended";
        EXPECT_GE(engine->pushWatermark(), seq);
        EXPECT_EQ(engine->sweepsStarted(), engine->sweepsEnded());
    } else {
        // A stopped engine runs no sweep, so the wait must end with the comment unsent instead of
        // hanging.
        EXPECT_GT(replica->ownOpsAfter(engine->pushWatermark()), 0);
    }
    // Nothing of this engine may still be on its way when the test ends.
    replica->deliverPendingChanges();
    // Done twice because the events handled in between can start another sweep, which would
    // otherwise use the engine and transport while they are being destroyed.
    runTask(engine->idle());
    QCoreApplication::processEvents();
    runTask(engine->idle());
}

INSTANTIATE_TEST_SUITE_P(Engine, PokedSweepTest,
                         ::testing::Values(PokedSweepCase{"quiet", EngineAt::quiet, true},
                                           PokedSweepCase{"sweepPastItsPush", EngineAt::sweepPastItsPush, true},
                                           PokedSweepCase{"backoffWait", EngineAt::backoffWait, true},
                                           PokedSweepCase{"stopped", EngineAt::stopped, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SyncEngineTest, APokedSweepWaitEndsWhenTheEngineGoes)
{
    auto engine = makeEngine();
    runTask(engine->bootstrap());
    transport.hold = std::make_shared<Completion>();
    bool done = false;
    auto wait = [&]() -> QCoro::Task<void> {
        co_await engine->pokeAndAwaitSweep();
        done = true;
    };
    auto running = wait();
    ASSERT_TRUE(waitUntil([&] { return transport.waiting == 1; }));
    // Destroys the engine while its pull is on the wire. The waiting coroutine must be resumed all
    // the same, and it then touches only the done flag, not the engine.
    engine.reset();
    EXPECT_TRUE(waitUntil([&] { return done; }));
    // The pull the gone engine waits for answers before the transport goes.
    transport.hold->complete();
    EXPECT_TRUE(waitUntil([&] { return transport.waiting == 0; }));
    QCoreApplication::processEvents();
}
