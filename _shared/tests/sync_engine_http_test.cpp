// The sync engine over real HTTP: two devices and the stand-in server.

#include "_shared/sync/sync_engine.h"
#include "support/testing/run_task.h"
#include "sync_test_support.h"
#include "tracker_server_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;

namespace {

struct HttpDevice {
    std::unique_ptr<Replica> replica;
    std::unique_ptr<HttpSyncTransport> transport;
    std::unique_ptr<SyncEngine> engine;
    test::FakeTime time;

    HttpDevice(const QString &path, const QString &deviceId, const QString &baseUrl, bool onWriterThread = false)
    {
        replica = Replica::open(path, deviceId);
        transport = std::make_unique<HttpSyncTransport>(nullptr, baseUrl,
                                                        std::make_shared<FixedTokenProvider>(QStringLiteral("tok")),
                                                        HttpSyncTransport::ConnectionIdGetter{}, 2s);
        SyncEngineOptions options;
        options.delay = time.delay();
        options.log = [](const QString &) {};
        options.writeOnWriterThread = onWriterThread;
        engine = std::make_unique<SyncEngine>([]() -> QCoro::Task<void> { co_return; }, *replica, *transport, options);
    }

    void sync()
    {
        replica->deliverPendingChanges();
        engine->poke();
        runTask(engine->idle());
    }

    qint64 count(const char *sql) { return replica->selectJson(sql)[0]["n"].get<qint64>(); }
};

// The stand-in server and a folder for the devices' files.
struct SyncEngineHttpTest : ::testing::Test {
    test::TrackerServerProcess server{{"--token", "tok"}};
    QTemporaryDir dir;

    // The device `deviceId` with the replica file `file` of the folder.
    std::unique_ptr<HttpDevice> device(const char *file, const char *deviceId)
    {
        return std::make_unique<HttpDevice>(dir.filePath(file), deviceId, server.baseUrl());
    }
    // A device that has started and shares task `taskId` of project p1.
    std::unique_ptr<HttpDevice> sharingTask(const char *file, const char *deviceId, const char *taskId)
    {
        std::unique_ptr<HttpDevice> d = device(file, deviceId);
        runTask(d->engine->bootstrap());
        test::writeTask(*d->replica, taskId, "p1", "Shared task");
        d->sync();
        return d;
    }
};

} // namespace

TEST_F(SyncEngineHttpTest, DevicesExchangeThroughTheServerAndARefusedBatchStaysWithItsDevice)
{
    HttpDevice a(dir.filePath("a.sqlite3"), "dev-a", server.baseUrl());
    HttpDevice b(dir.filePath("b.sqlite3"), "dev-b", server.baseUrl());
    runTask(a.engine->bootstrap());
    runTask(b.engine->bootstrap());

    test::writeTask(*a.replica, "task-1", "p1", "Shared task");
    test::writeComment(*a.replica, "c1", "hello", "task-1");
    a.sync();
    EXPECT_EQ(a.count("SELECT project_order AS n FROM task WHERE id = 'task-1'"), 1); // numbered by the server
    b.sync();
    EXPECT_EQ(b.count("SELECT COUNT(*) AS n FROM comment"), 1);
    EXPECT_EQ(b.count("SELECT project_order AS n FROM task WHERE id = 'task-1'"), 1);

    // The server refuses A's next batch: it stays in A's log, is reported and not sent again.
    server.queueFaults(Json{{"push", {"refuse"}}});
    test::writeComment(*a.replica, "c2", "refused", "task-1");
    a.sync();
    ASSERT_EQ(a.engine->state().setAside.size(), 1u);
    EXPECT_TRUE(a.engine->state().error->endsWith("отклонён сервером: fault: batch refused"));
    EXPECT_EQ(a.engine->state().pending, 0);
    test::writeComment(*a.replica, "c3", "accepted", "task-1");
    a.sync();
    EXPECT_FALSE(a.engine->state().error);
    EXPECT_EQ(a.engine->state().setAside.size(), 1u);
    EXPECT_EQ(a.count("SELECT COUNT(*) AS n FROM op_log WHERE entity_id = 'c2'"), 1);
    b.sync();
    EXPECT_EQ(b.count("SELECT COUNT(*) AS n FROM comment WHERE id IN ('c1', 'c3')"), 2);
    EXPECT_EQ(b.count("SELECT COUNT(*) AS n FROM comment WHERE id = 'c2'"), 0);

    // A refusal of access stops B for good.
    server.queueFaults(Json{{"pull", {"forbidden"}}});
    b.sync();
    EXPECT_EQ(b.engine->state().phase, SyncPhase::authError);
    EXPECT_EQ(b.engine->state().error, "fault: access denied");
}

// One hostile operation in a pulled page (nested deeper than any reader may
// go, or of a type this client does not know) is refused alone: the good
// operations around it apply, the refusal is counted in the state and kept,
// and the device goes on syncing, also after a restart.
TEST_F(SyncEngineHttpTest, AHostileOperationInAPulledPageIsRefusedAloneAndSyncingGoesOn)
{
    const std::unique_ptr<HttpDevice> a = sharingTask("a.sqlite3", "dev-a", "t1");
    auto b = device("b.sqlite3", "dev-b");
    runTask(b->engine->bootstrap());
    const qint64 watermark = b->engine->pullWatermark();
    ASSERT_GT(watermark, 0);

    Op deep = test::remoteComment("deep", "глубоко", 4000000000000);
    std::string nested = "1";
    for (int i = 0; i < 80000; ++i) nested = "[" + nested + "]"; // 160 KB of brackets
    Op unknown = test::remoteComment("alien", "чужое", 4000000000001);
    unknown.opType = "rename_universe";
    std::string deepText = dumpCompact(deep.toLogJson()).toStdString();
    const std::string mark = "\"глубоко\"";
    deepText.replace(deepText.find(mark), mark.size(), nested);
    const std::string page = R"({"ops":[)" + dumpCompact(test::remoteComment("c1", "до", 4000000000000).toLogJson()).toStdString()
                             + "," + deepText + "," + dumpCompact(unknown.toLogJson()).toStdString() + ","
                             + dumpCompact(test::remoteComment("c2", "после", 4000000000002).toLogJson()).toStdString()
                             + R"(],"watermark":)" + std::to_string(watermark) + R"(,"has_more":false})";
    server.queueFaults(Json{{"pull", {Json{{"status", 200}, {"body", page}}}}});
    b->sync();
    EXPECT_EQ(b->engine->state().phase, SyncPhase::idle);
    EXPECT_EQ(b->count("SELECT COUNT(*) AS n FROM comment WHERE id IN ('c1', 'c2')"), 2);
    EXPECT_EQ(b->count("SELECT COUNT(*) AS n FROM op_log WHERE entity_id IN ('deep', 'alien')"), 0);
    ASSERT_EQ(b->engine->state().refused.count, 2);
    ASSERT_EQ(b->engine->state().refused.recent.size(), 2u);
    EXPECT_EQ(b->engine->state().refused.recent[0].opId, "op-deep-4000000000000");
    EXPECT_EQ(b->engine->state().refused.recent[1].opId, "op-alien-4000000000001");
    EXPECT_TRUE(b->engine->state().error->startsWith("Операция с сервера отклонена: op-deep-4000000000000"));

    // After a restart the device syncs on, and still knows what it refused.
    b.reset();
    b = device("b.sqlite3", "dev-b");
    EXPECT_EQ(b->engine->state().refused.count, 2);
    runTask(b->engine->bootstrap());
    EXPECT_FALSE(b->engine->state().error);
    test::writeComment(*a->replica, "c3", "новое", "t1");
    a->sync();
    b->sync();
    EXPECT_EQ(b->engine->state().phase, SyncPhase::idle);
    EXPECT_FALSE(b->engine->state().error);
    EXPECT_EQ(b->count("SELECT COUNT(*) AS n FROM comment WHERE id = 'c3'"), 1);
    EXPECT_EQ(b->engine->state().refused.count, 2);
    // Eviction and the vacuum still read the whole log.
    EXPECT_NO_THROW(b->replica->evictProjectData({QStringLiteral("p1")}, 0));
}

// A new device's first sync of several pages: each page's state tells how far
// the pull has got (the server says how many follow); the search index takes
// the rows in only once the sync has ended; and a sweep that finds the log as
// the last compaction left it does not compact comments and read marks again.
// The same whether the pages are written on the window's thread or on the
// replica's writer thread (as the program does): there the window's own
// connection commits nothing, neither the pages nor the index's turns after
// them, and its listeners still hear of every operation applied.
namespace {

struct WhereThePagesGo {
    const char *name;
    bool onWriterThread;
};

void PrintTo(const WhereThePagesGo &where, std::ostream *out) { *out << where.name; }

struct FirstSyncTest : SyncEngineHttpTest, ::testing::WithParamInterface<WhereThePagesGo> {};

// Counts the commits of one connection.
struct Commits {
    sqlite3 *db;
    std::atomic<int> count{0};
    explicit Commits(sqlite3 *connection) : db(connection)
    {
        sqlite3_commit_hook(
            db,
            [](void *self) {
                ++static_cast<Commits *>(self)->count;
                return 0;
            },
            this);
    }
    ~Commits() { sqlite3_commit_hook(db, nullptr, nullptr); }
    Commits(const Commits &) = delete;
    Commits &operator=(const Commits &) = delete;
};

} // namespace

TEST_P(FirstSyncTest, ShowsItsProgressAndLeavesDerivedWorkForAfter)
{
    HttpDevice writer(dir.filePath("w.sqlite3"), "dev-w", server.baseUrl());
    runTask(writer.engine->bootstrap());
    test::writeTask(*writer.replica, "task-1", "p1", "Shared task");
    for (int i = 0; i < 1199; ++i)
        test::writeComment(*writer.replica, QStringLiteral("c%1").arg(i), QStringLiteral("comment %1").arg(i),
                           "task-1");
    writer.sync();

    auto replica = Replica::open(dir.filePath("new.sqlite3"), "dev-new");
    HttpSyncTransport transport(nullptr, server.baseUrl(), std::make_shared<FixedTokenProvider>(QStringLiteral("tok")));
    int commentCompactions = 0;
    std::vector<bool> givenWhereTheLastBegan;
    SyncEngineOptions options;
    options.log = [](const QString &) {};
    options.writeOnWriterThread = GetParam().onWriterThread;
    options.vacuum = SyncVacuum{[&](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                    if (!cursor.after) {
                                        ++commentCompactions;
                                        givenWhereTheLastBegan.push_back(cursor.since.has_value());
                                    }
                                    return r.vacuumComments(seq, kept, cursor);
                                },
                                [](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                    return r.vacuumTaskReads(seq, kept, cursor);
                                },
                                [](Replica &r, qint64 seq, const SeqRanges &kept, CompactionCursor &cursor) {
                                    return r.vacuumDeviceRows(seq, kept, cursor);
                                }};
    SyncEngine engine([]() -> QCoro::Task<void> { co_return; }, *replica, transport, options);
    int heard = 0;
    QObject::connect(replica.get(), &Replica::changes, [&](const ReplicaChange &) { ++heard; });
    const Commits windowCommits(replica->db().handle());
    std::vector<std::optional<PullProgress>> progress;
    bool indexedDuringTheSync = false;
    QObject::connect(&engine, &SyncEngine::states, [&](const SyncState &state) {
        if (state.pull)
            progress.push_back(state.pull);
        if (state.phase == SyncPhase::syncing &&
            replica->selectJson("SELECT count(*) AS n FROM search_comment_fts")[0]["n"].get<qint64>() > 0)
            indexedDuringTheSync = true;
    });
    runTask(engine.bootstrap());
    ASSERT_TRUE(engine.state().syncedWell());
    test::waitUntil([&] { return engine.state().phase == SyncPhase::idle && progress.size() >= 2; }, 2000);
    // 1,200 operations of the writer (and what the writer's own sweeps
    // added) in pages of 500: two pages are followed by more.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0]->received, 500);
    EXPECT_EQ(progress[1]->received, 1000);
    ASSERT_TRUE(progress[0]->total);
    EXPECT_EQ(*progress[0]->total, *progress[1]->total);
    EXPECT_GE(*progress[0]->total, 1200);
    EXPECT_FALSE(indexedDuringTheSync) << "no row indexed while the pages went in";
    EXPECT_GT(replica->catchUpSearchIndex(0), 0) << "the rows wait for the index when the sync ends";
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return replica->selectJson("SELECT EXISTS (SELECT 1 FROM search_pending) AS n")[0]["n"].get<qint64>() ==
                   0;
        },
        20000))
        << "and are taken in afterwards, from the event loop";
    EXPECT_EQ(heard, replica->selectJson("SELECT COUNT(*) AS n FROM op_log")[0]["n"].get<qint64>())
        << "every operation pulled was published here";
    if (GetParam().onWriterThread) {
        EXPECT_EQ(windowCommits.count, 0) << "the window's connection wrote nothing";
    }

    // A sweep that finds nothing new compacts no comments again; one after a
    // new entry does, from where the last one began (what came since).
    EXPECT_EQ(commentCompactions, 1);
    runTask(engine.pokeAndAwaitSweep());
    EXPECT_EQ(commentCompactions, 1);
    test::writeComment(*writer.replica, "c-late", "one more", "task-1");
    writer.sync();
    runTask(engine.pokeAndAwaitSweep());
    EXPECT_EQ(commentCompactions, 2);
    EXPECT_EQ(givenWhereTheLastBegan, (std::vector<bool>{false, true}));
}

INSTANTIATE_TEST_SUITE_P(Where, FirstSyncTest,
                         ::testing::Values(WhereThePagesGo{"OnTheWindowsThread", false},
                                           WhereThePagesGo{"OnTheWritersThread", true}),
                         [](const ::testing::TestParamInfo<WhereThePagesGo> &info) {
                             return std::string(info.param.name);
                         });

namespace {

struct OwnOpsCase {
    const char *name;
    std::function<void(Replica &)> writeTwice;
    const char *entity;
};

std::vector<OwnOpsCase> ownOpsCases()
{
    return {
        {"device_row",
         [](Replica &replica) {
             for (int battery : {80, 79}) {
                 DeviceRow row;
                 row.id = replica.deviceId();
                 row.platform = QStringLiteral("mac");
                 row.name = QStringLiteral("laptop");
                 row.battery = battery;
                 row.setVersion(replica.nextVersion());
                 replica.appendRow(row, QString::fromLatin1(op_type::kSetDevice), "m1", newUlid());
             }
         },
         "dev-a"},
        {"comment",
         [](Replica &replica) {
             test::writeComment(replica, "c1", "first text", "task-1");
             test::writeComment(replica, "c1", "second text", "task-1");
         },
         "c1"},
    };
}

void PrintTo(const OwnOpsCase &c, std::ostream *out) { *out << c.name; }

// (Each case with the pages written on the window's thread and on the writer's.)
struct OwnOpsTest : SyncEngineHttpTest, ::testing::WithParamInterface<std::tuple<OwnOpsCase, bool>> {};

} // namespace

// A row this device writes twice before a sweep: the sweep pushes both
// operations and compacts the first away; the next sweep's pull brings both
// back from the server.  The one the log no longer holds lost to the row
// long ago: it is not logged again, so nothing stands above the push
// watermark and the engine reports nothing waiting ("Updating…" would stay
// until some later write woke the sweep).  Every start of the program that
// hosts a bot writes its device row twice before its first sweep.
TEST_P(OwnOpsTest, OwnOperationsComingBackFromTheServerAfterTheirCompactionLeaveNothingToSend)
{
    const auto &[c, onWriterThread] = GetParam();
    sharingTask("a.sqlite3", "dev-a", "task-1");
    // The program starts again: its first sweep pulls, then pushes.
    HttpDevice a(dir.filePath("a.sqlite3"), "dev-a", server.baseUrl(), onWriterThread);
    c.writeTwice(*a.replica);
    const QString sql = QStringLiteral("SELECT COUNT(*) AS n FROM op_log WHERE entity_id = '%1'").arg(c.entity);
    a.sync();
    ASSERT_EQ(a.engine->state().pending, 0);
    EXPECT_EQ(a.count(sql.toUtf8().constData()), 1) << "the superseded operation was compacted";
    // The next sweep pulls both back.
    runTask(a.engine->pokeAndAwaitSweep());
    EXPECT_EQ(a.engine->state().pending, 0);
    EXPECT_EQ(a.replica->ownOpsAfter(a.replica->getMeta(SyncEngine::pushSeqKey).value_or("0").toLongLong()), 0);
    EXPECT_EQ(a.count(sql.toUtf8().constData()), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnOpsTest, ::testing::Combine(::testing::ValuesIn(ownOpsCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<OwnOpsCase, bool>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_OnTheWritersThread" : "_OnTheWindowsThread");
                         });
