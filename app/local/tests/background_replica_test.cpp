// The background jobs on a second connection to the replica file, against
// the stand-in server, also while the application's own engine syncs the
// same file.

#include "app/local/background_replica.h"
#include "app/local/launch.h"
#include "server_fixture.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

class BackgroundReplicaTest : public orvane::test::ServerFixture {
protected:
    QStringList console;

    void SetUp() override
    {
        orvane::test::ServerFixture::SetUp();
        setBackgroundConsole([this](const QString &line) { console << line; });
    }

    void TearDown() override
    {
        setBackgroundConsole({});
        setBackgroundTokenSource({});
        orvane::test::ServerFixture::TearDown();
    }

    qint64 serverStat(const char *name) { return server->stats()[name].get<qint64>(); }

    qint64 storedPullSeq()
    {
        return LocalMode::replica()->getMeta(QString::fromLatin1(SyncEngine::pullSeqKey)).value_or("0").toLongLong();
    }

    QString createProject(OrvaneApi &client, const QString &key)
    {
        ProjectData project;
        project.data = {key, key.toLower()};
        return runTask(client.createProject(project));
    }

    QString newTask(OrvaneApi &client, const QString &projectId, const QString &title)
    {
        TaskData task;
        task.title = title;
        return runTask(client.newTask(projectId, title, task));
    }

    // A replica of its own for the account, brought up to date by an engine.
    struct Device {
        std::unique_ptr<Replica> replica;
        std::unique_ptr<HttpSyncTransport> transport;
        std::unique_ptr<SyncEngine> engine;
        std::unique_ptr<LocalOrvane> client;
    };
    Device device(const QString &name)
    {
        Device d;
        d.replica = Replica::open(dir.path() + "/" + name + ".sqlite3", name);
        d.transport = std::make_unique<HttpSyncTransport>(nullptr, server->baseUrl(),
                                                          std::make_shared<FixedTokenProvider>(token));
        SyncEngineOptions options;
        options.log = [](const QString &) {};
        d.engine = std::make_unique<SyncEngine>([]() -> QCoro::Task<void> { co_return; }, *d.replica, *d.transport,
                                                options);
        runTask(d.engine->bootstrap());
        d.client = std::make_unique<LocalOrvane>(*d.replica, LocalOrvane::ensureOwnerFromJournal(*d.replica));
        return d;
    }
};

} // namespace

TEST_F(BackgroundReplicaTest, NoWorkWhileSignedOutOrBeforeTheFileHasAnOwner)
{
    startServer();
    EXPECT_FALSE(runTask(updateStatusInBackground("t", "solved", std::nullopt)));
    EXPECT_FALSE(QFileInfo::exists(LocalMode::replicaPath())) << "no file is opened";
    const qint64 pulls = serverStat("pull_requests");
    runTask(backgroundSyncPull(server->baseUrl()));
    EXPECT_EQ(serverStat("pull_requests"), pulls);

    // A first sync under way: the file exists, its owner does not yet.
    prefs->setBool(LocalMode::kLocalModeKey, true);
    QDir().mkpath(QFileInfo(LocalMode::replicaPath()).absolutePath());
    Replica::open(LocalMode::replicaPath(), "dev-test")->close();
    EXPECT_FALSE(runTask(updateStatusInBackground("t", "solved", std::nullopt)));
    runTask(backgroundSyncPull(server->baseUrl()));
    EXPECT_EQ(serverStat("pull_requests"), pulls);
    EXPECT_TRUE(console.isEmpty());
}

// A notification action while the application runs: the status lands in the
// shared file at once, and the application's engine pushes it at its next
// sweep (the job does not poke it).
TEST_F(BackgroundReplicaTest, ANotificationActionIsPushedByTheRunningEngine)
{
    startServer();
    ASSERT_TRUE(runTask(sync.bootstrapNewDevice("me@example.test")));
    const QString projectId = createProject(*LocalMode::client(), "NOTE");
    const QString taskId = newTask(*LocalMode::client(), projectId, "Из уведомления");
    ASSERT_TRUE(waitUntil([&] { return sync.pendingOps() == 0; }, 5000));

    // Let every sweep the writes started end first.
    for (int i = 0; i < 3; ++i) {
        runTask(sync.engine()->idle());
        waitUntil([] { return false; }, 50);
    }
    ASSERT_TRUE(runTask(updateStatusInBackground(taskId, "solved", std::nullopt)));
    EXPECT_EQ(LocalMode::replica()->task(taskId)->status, "solved");
    EXPECT_EQ(sync.pendingOps(), 1);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(sync.pendingOps(), 1) << "nobody poked the engine";

    sync.poke();
    ASSERT_TRUE(waitUntil([&] { return sync.pendingOps() == 0; }, 5000));
    Device other = device("other");
    EXPECT_EQ(other.replica->task(taskId)->status, "solved");
    other.engine->stop();

    EXPECT_THROW(runTask(updateStatusInBackground("no-such-task", "solved", std::nullopt)), NotFoundException);
}

TEST_F(BackgroundReplicaTest, APullOfThreePagesStoresEachWatermarkAndEvictsOnceAtTheEnd)
{
    startServer({"--max-limit", "4"});
    ASSERT_TRUE(runTask(sync.bootstrapNewDevice("me@example.test")));
    ASSERT_TRUE(waitUntil([&] { return sync.engine()->state().phase == SyncPhase::idle; }, 5000));
    sync.stop();
    const qint64 start = storedPullSeq();
    ASSERT_EQ(start, serverStat("last_seq"));

    // Another account's project (which this account cannot see) and tasks of
    // this account's own, made on the server.
    const QString otherToken =
        toQString(server->createAccount("other@example.test", "Другой")["token"].get<std::string>());
    Orvane otherRest(server->baseUrl(), std::make_shared<FixedTokenProvider>(otherToken));
    createProject(otherRest, "ALIEN");
    Orvane rest(server->baseUrl(), std::make_shared<FixedTokenProvider>(token));
    const QString projectId = createProject(rest, "MINE");
    QStringList tasks;
    while (serverStat("last_seq") - start < 9)
        tasks << newTask(rest, projectId, QStringLiteral("задача %1").arg(tasks.size()));
    const qint64 last = serverStat("last_seq");
    ASSERT_LE(last - start, 12) << "three pages of four";

    std::vector<qint64> stored;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (stored.empty() || stored.back() != storedPullSeq())
            stored.push_back(storedPullSeq());
    });
    const qint64 pulls = serverStat("pull_requests");
    const qint64 pushes = serverStat("push_requests");
    runTask(backgroundSyncPull(server->baseUrl()));
    EXPECT_EQ(serverStat("pull_requests") - pulls, 3);
    EXPECT_EQ(serverStat("push_requests"), pushes) << "nothing is pushed";
    EXPECT_EQ(storedPullSeq(), last);
    for (const QString &taskId : tasks)
        EXPECT_TRUE(LocalMode::replica()->task(taskId)) << taskId.toStdString();
    EXPECT_TRUE(LocalMode::replica()->projectByKey("MINE"));
    EXPECT_FALSE(LocalMode::replica()->projectByKey("ALIEN")) << "evicted: the account is no member";
    EXPECT_TRUE(console.isEmpty()) << console.join("\n").toStdString();
}

TEST_F(BackgroundReplicaTest, RefusedAccessIsSilentAndOtherFailuresArePrinted)
{
    startServer();
    ASSERT_TRUE(runTask(sync.bootstrapNewDevice("me@example.test")));
    sync.stop();
    server->queueFaults(Json{{"pull", Json::array({"forbidden"})}});
    runTask(backgroundSyncPull(server->baseUrl()));
    EXPECT_TRUE(console.isEmpty());

    server->queueFaults(Json{{"pull", Json::array({"error"})}});
    runTask(backgroundSyncPull(server->baseUrl()));
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].startsWith("bg sync pull failed: ")) << console[0].toStdString();
    EXPECT_FALSE(console[0].contains(token));

    // No token at all: the job's own provider gives none, the server refuses.
    setBackgroundTokenSource([] { return std::make_shared<FixedTokenProvider>(std::nullopt); });
    runTask(backgroundSyncPull(server->baseUrl()));
    // The connection was closed each time: the file can be opened exclusively.
    auto check = Replica::open(LocalMode::replicaPath(), "dev-test");
    EXPECT_NO_THROW(check->inTx([&] { check->setMeta("probe", "1"); }));
}

// The background pull, a notification action and local writes race the
// application's engine over one file: no operation is lost either way and
// the stored pull watermark never goes down.
TEST_F(BackgroundReplicaTest, ABackgroundPullRacingTheEngineLosesNothing)
{
    startServer({"--max-limit", "50"});
    ASSERT_TRUE(runTask(sync.bootstrapNewDevice("me@example.test")));
    LocalOrvane *client = LocalMode::client();
    const QString ownProject = createProject(*client, "RACE");
    const QString ownTask = newTask(*client, ownProject, "своя");
    ASSERT_TRUE(waitUntil([&] { return sync.pendingOps() == 0; }, 5000));

    // Another device of the account writes 300 tasks while this one is idle.
    Device writer = device("writer");
    const QString farProject = createProject(*writer.client, "FAR");
    QStringList farTasks;
    for (int i = 0; i < 300; ++i)
        farTasks << newTask(*writer.client, farProject, QStringLiteral("далёкая %1").arg(i));
    writer.engine->poke();
    ASSERT_TRUE(waitUntil([&] { return writer.replica->ownOpsAfter(writer.engine->pushWatermark()) == 0; }, 10000));
    writer.engine->stop();
    ASSERT_GT(serverStat("ops"), 300);

    std::vector<qint64> stored{storedPullSeq()};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = storedPullSeq();
        if (now != stored.back())
            stored.push_back(now);
    });
    watch.start(0);

    int written = 0;
    QTimer writes;
    QObject::connect(&writes, &QTimer::timeout, [&] {
        if (written < 20)
            runTask(client->comment(ownTask, QStringLiteral("комментарий %1").arg(written++)));
    });
    writes.start(3);

    bool pulled = false;
    bool statusSet = false;
    sync.poke();
    auto pull = [](bool &done, QString base) -> QCoro::Task<void> {
        QCoro::Task<void> pulling = backgroundSyncPull(base);
        co_await std::move(pulling);
        done = true;
    };
    launch(pull(pulled, server->baseUrl()));
    auto action = [](bool &done, QString taskId) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(15ms);
        QCoro::Task<bool> setting = updateStatusInBackground(taskId, "solved", std::nullopt);
        done = co_await std::move(setting);
    };
    launch(action(statusSet, ownTask));

    ASSERT_TRUE(waitUntil([&] { return pulled && statusSet && written == 20; }, 20000));
    writes.stop();
    runTask(sync.engine()->idle());
    sync.poke();
    ASSERT_TRUE(waitUntil([&] { return sync.pendingOps() == 0 && sync.engine()->state().phase == SyncPhase::idle; },
                          10000));
    watch.stop();
    stored.push_back(storedPullSeq());

    EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
    EXPECT_EQ(storedPullSeq(), serverStat("last_seq"));
    EXPECT_EQ(LocalMode::replica()->tasks(farProject, true).size(), 300u);
    for (const QString &taskId : farTasks)
        ASSERT_TRUE(LocalMode::replica()->task(taskId)) << taskId.toStdString();

    // Everything written here reached the server.
    Device reader = device("reader");
    EXPECT_EQ(reader.replica->task(ownTask)->status, "solved");
    EXPECT_EQ(reader.replica->comments(ownTask).size(), 20u);
    reader.engine->stop();
    EXPECT_TRUE(console.isEmpty()) << console.join("\n").toStdString();
}
