// The sync service against the stand-in server over loopback, and the road
// of a comment between two devices of one account.

#include "_shared/live_socket.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/local/app_log.h"
#include "app/local/live_events.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "local_fixture.h"
#include "support/testing/run_task.h"
#include "support/wake.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QScopeGuard>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::TrackerServerProcess;
using orvane::test::waitUntil;

namespace {

// A token source that answers after a pause, so two starts overlap; a
// pause still under way when it goes ends without a token.
class SlowTokens : public TokenProvider {
public:
    explicit SlowTokens(QString token) : m_token(std::move(token)) {}
    // sleep() gives false when the pause is cut short, and the answer is then no token. After a
    // full 30 ms the token is returned.
    QCoro::Task<std::optional<QString>> getToken() override
    {
        if (!co_await m_pauses.sleep(30ms))
            co_return std::nullopt;
        std::optional<QString> token = m_token;
        co_return token;
    }

private:
    QString m_token;
    Sleeps m_pauses;
};

class SyncServiceTest : public orvane::test::LocalFixture {
protected:
    // Members are destroyed in reverse order, so the service goes before the server process it
    // talks to.
    std::unique_ptr<TrackerServerProcess> server;
    SyncService service;
    QString token;
    QString memberId;

    // The server has to run first, since its address goes into the environment and its new account
    // supplies the token. The arguments are handed to the server process, which lets a test ask
    // for demo data or a single accepted token.
    void startServer(QStringList args = {})
    {
        server = std::make_unique<TrackerServerProcess>(std::move(args));
        qputenv("ORVANE_API_URL", server->baseUrl().toUtf8());
        const Json account = server->createAccount("me@example.test", "Я сам");
        token = toQString(account["token"].get<std::string>());
        memberId = toQString(account["user"]["id"].get<std::string>());
        installAuthTokenSource(std::make_shared<FixedTokenProvider>(token));
        SyncEngineOptions options;
        options.log = [](const QString &) {};
        // Whatever pause the engine asks for, it gets 20 ms, so tests that go through retries
        // finish quickly.
        options.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_await QCoro::sleepFor(20ms); };
        service.setEngineOptions(options);
    }

    // The users go before what they use: first the engine and the shared socket are stopped, then
    // the token source and the address are taken away, and last the base fixture cleans up.
    void TearDown() override
    {
        service.stop();
        LiveSocket::instance().disconnect();
        installAuthTokenSource(nullptr);
        qunsetenv("ORVANE_API_URL");
        orvane::test::LocalFixture::TearDown();
    }

    // Counts the lines that end with the text after a space, so a prefix on the line doesn't
    // matter. The log is shared by the whole process and may hold lines of earlier tests, which is
    // why callers mostly compare with a count taken beforehand.
    int logged(const QString &text) const
    {
        int n = 0;
        for (const QString &line : AppLog::instance().memoryLines())
            n += line.endsWith(QLatin1Char(' ') + text) ? 1 : 0;
        return n;
    }
};

TEST_F(SyncServiceTest, BootstrapOfANewDeviceFindsTheAccountOwner)
{
    startServer({"--demo"});
    const Json demo = server->createAccount("demo@orvane.test");
    // startServer() installed the token of another account, so it is replaced before the bootstrap
    // reads it.
    installAuthTokenSource(std::make_shared<FixedTokenProvider>(toQString(demo["token"].get<std::string>())));
    int hubStarts = 0;
    service.setDeviceHubStart([&] { ++hubStarts; });
    ASSERT_TRUE(runTask(service.bootstrapNewDevice("demo@orvane.test")));
    ASSERT_TRUE(LocalMode::client());
    EXPECT_FALSE(LocalMode::bootstrapping());
    // A fresh device has no stored owner, so the acting member has to come out as the user of the
    // account that signed in.
    EXPECT_EQ(LocalMode::client()->actingMemberId(), toQString(demo["user"]["id"].get<std::string>()));
    const QList<ProjectView> projects = runTask(LocalMode::client()->getProjects());
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].data.key, "DEMO");
    const BoardState board = runTask(LocalMode::client()->getBoardByKey("DEMO", std::nullopt, std::nullopt));
    EXPECT_GE(board.tasks.size(), 8);
    EXPECT_EQ(prefs->getBool(LocalMode::kLocalModeKey), true);
}

TEST_F(SyncServiceTest, AnOperationRefusedDuringTheFirstSyncIsSkippedNotAFailure)
{
    startServer({"--demo"});
    const Json demo = server->createAccount("demo@orvane.test");
    const QString demoToken = toQString(demo["token"].get<std::string>());
    // Another device's operation that this client cannot store: the server
    // keeps it, the replica refuses it and applies the rest of the page.
    Op unknown;
    unknown.opId = QStringLiteral("op-without-its-row");
    unknown.opType = QStringLiteral("upsert_task");
    unknown.entityId = QStringLiteral("x1");
    unknown.deviceId = QStringLiteral("dev-elsewhere");
    unknown.actorId = QStringLiteral("m-elsewhere");
    unknown.hlcMs = 1700000000000;
    unknown.payload = Json{{"project_id", "p-elsewhere"}}; // no task row
    // This transport pushes straight to the server without a local replica, so the operation looks
    // like one from elsewhere. It uses the demo account's token, so that the bootstrap below meets
    // the operation among that account's own.
    HttpSyncTransport wire(nullptr, server->baseUrl(), std::make_shared<FixedTokenProvider>(demoToken));
    std::vector<Op> pushed{unknown};
    runTask(wire.push(std::move(pushed)));

    installAuthTokenSource(std::make_shared<FixedTokenProvider>(demoToken));
    // No live socket: its greeting would poke a second sweep, which clears
    // the report before the bootstrap looks at it.
    service.setConnectLiveSocket([] {});
    // True is the point here: one refused operation must not turn the first sync into a failed
    // bootstrap. The refusal is then read from the engine's state, where it is both reported as an
    // error and kept with its identifier.
    ASSERT_TRUE(runTask(service.bootstrapNewDevice("demo@orvane.test")));
    ASSERT_TRUE(LocalMode::client());
    EXPECT_FALSE(LocalMode::bootstrapping());
    ASSERT_TRUE(service.engine());
    const SyncState state = service.engine()->state();
    ASSERT_TRUE(state.error) << "the refusal is reported";
    EXPECT_TRUE(state.errorReportsRefused);
    ASSERT_EQ(state.refused.count, 1) << "and kept";
    EXPECT_EQ(state.refused.recent[0].opId, "op-without-its-row");
    const QList<ProjectView> projects = runTask(LocalMode::client()->getProjects());
    EXPECT_EQ(projects.size(), 1) << "the rest of the page applied";
}

TEST_F(SyncServiceTest, StartTwiceMakesOneEngine)
{
    startServer();
    // Opens the replica by hand, since start() is called directly here and not through
    // bootstrapNewDevice().
    runTask(LocalMode::openForBootstrap("me@example.test"));
    installAuthTokenSource(std::make_shared<SlowTokens>(token));
    const int before = logged("синк: старт");
    // A QCoro task runs at once up to its first real suspension. The first start is therefore
    // waiting in the 30 ms token pause when the second one enters, before an engine exists.
    // Awaiting them one after the other would lose this overlap.
    auto first = service.start();
    auto second = service.start();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(logged("синк: старт"), before + 1);
    ASSERT_TRUE(service.engine());
    SyncEngine *engine = service.engine();
    // A start with an engine already running is the other case: it has to leave that engine in
    // place, which the equal pointer shows.
    runTask(service.start());
    EXPECT_EQ(service.engine(), engine);
    // The first good state completes the bootstrap (once).
    ASSERT_TRUE(waitUntil([] { return LocalMode::client() != nullptr; }, 5000));
    service.stop();
    EXPECT_FALSE(service.engine());
    EXPECT_EQ(logged("синк: стоп") >= 1, true);
}

TEST_F(SyncServiceTest, ARefusedFirstSyncUndoesTheBootstrap)
{
    startServer({"--token", "only-this-one"});
    // The server accepts only the token named in its arguments, so the first sync is refused. The
    // bootstrap then has to take back all it set up: no engine, local mode off and no account
    // noted for the replica.
    installAuthTokenSource(std::make_shared<FixedTokenProvider>(QStringLiteral("not-known")));
    EXPECT_FALSE(runTask(service.bootstrapNewDevice("me@example.test")));
    EXPECT_FALSE(service.engine());
    EXPECT_FALSE(LocalMode::enabled());
    EXPECT_FALSE(prefs->getString(LocalMode::kReplicaAccountKey));
}

TEST_F(SyncServiceTest, NoTokenNoEngine)
{
    startServer();
    // The server is up and reachable, so the missing token alone makes the bootstrap fail.
    installAuthTokenSource(nullptr);
    EXPECT_FALSE(runTask(service.bootstrapNewDevice("me@example.test")));
    EXPECT_FALSE(LocalMode::enabled());
}

TEST_F(SyncServiceTest, SyncDirtyPokesAndErrorsAreLoggedOnceEach)
{
    startServer();
    ASSERT_TRUE(runTask(service.bootstrapNewDevice("me@example.test")));
    // The socket's greeting pokes the engine too: let that sweep end first.
    ASSERT_TRUE(waitUntil([] { return LiveSocket::instance().connectionId().has_value(); }, 5000));
    // The condition never holds, so this simply lets events run for 100 ms, enough for a late poke
    // to begin; idle() then waits for its sweep. Without both, that sweep could raise the pull
    // count after it is read and spoil the comparisons below.
    waitUntil([] { return false; }, 100);
    runTask(service.engine()->idle());
    const qint64 pulls = server->stats()["pull_requests"].get<qint64>();

    LiveEvent other;
    other.title = "x";
    other.data.type = "new_comment";
    // The signal is emitted directly, as if the event had come over the socket. The 200 ms that
    // follow give a wrong poke time to show up as a pull.
    emit LiveSocket::instance().messages(other);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(server->stats()["pull_requests"].get<qint64>(), pulls) << "another type does not poke";

    LiveEvent dirty;
    dirty.title = "sync";
    dirty.data.type = "sync_dirty";
    emit LiveSocket::instance().messages(dirty);
    ASSERT_TRUE(waitUntil([&] { return server->stats()["pull_requests"].get<qint64>() > pulls; }, 3000));

    // Two pulls fail in the same way and the next one works. The engine retries after 20 ms each
    // time, so a single poke runs through the whole series: one line for the two equal errors,
    // then one for the recovery.
    server->queueFaults(Json{{"pull", Json::array({"error", "error"})}});
    const int errors = logged("синк: fault: internal error");
    const int recovered = logged("синк: восстановился после ошибки");
    service.poke();
    // The recovery is awaited first because it ends the series; counting the error lines earlier
    // could miss a second one.
    ASSERT_TRUE(waitUntil([&] { return logged("синк: восстановился после ошибки") == recovered + 1; }, 5000));
    EXPECT_EQ(logged("синк: fault: internal error"), errors + 1) << "one line for a repeated error";
}

TEST_F(SyncServiceTest, AResumeReopensALiveConnectionTooOldToTrust)
{
    startServer();
    qint64 now = 1'000'000'000;
    // Set before the bootstrap opens the connection, so that its age is measured on this clock
    // from the start.
    LiveSocket::instance().setClock([&now] { return now; });
    // The clock refers to a local variable and the socket outlives the test. The guard puts the
    // default back even when an ASSERT returns early.
    const auto restoreClock = qScopeGuard([] { LiveSocket::instance().setClock({}); });
    ASSERT_TRUE(runTask(service.bootstrapNewDevice("me@example.test")));
    ASSERT_TRUE(waitUntil([] { return LiveSocket::instance().connectionId().has_value(); }, 5000));
    const QString first = *LiveSocket::instance().connectionId();
    const qint64 accepted = server->socketStats()["accepted"].get<qint64>();

    // The clock counts milliseconds: the connection is 2,999,000 ms old here and is kept. The
    // later step of 2,000 brings it to 3,001,000 ms, so the limit lies between 2999 and 3001
    // seconds.
    now += 2999 * 1000;
    service.onResume();
    EXPECT_EQ(LiveSocket::instance().connectionId(), first) << "a younger connection is kept";

    // Pings are never answered, so a connection that died silently (a
    // sleep, a changed network) looks alive until it is this old.
    now += 2 * 1000;
    service.onResume();
    // Checked without letting events run, so the old connection has to be closed inside onResume()
    // itself. The new one comes later through the event loop.
    EXPECT_FALSE(LiveSocket::instance().connectionId().has_value()) << "closed at once";
    ASSERT_TRUE(waitUntil([&] { return LiveSocket::instance().connectionId().has_value(); }, 5000));
    EXPECT_NE(*LiveSocket::instance().connectionId(), first);
    // Exactly one more accepted socket: the resume must not open two connections.
    EXPECT_EQ(server->socketStats()["accepted"].get<qint64>(), accepted + 1);
}

TEST_F(SyncServiceTest, PendingOpsCountsAfterTheStoredWatermark)
{
    startServer();
    EXPECT_EQ(service.pendingOps(), 0) << "no replica";
    runTask(LocalMode::openForBootstrap("me@example.test"));
    // Gives a local client without starting an engine, so nothing is pushed and the stored
    // watermark moves only when the test writes it.
    runTask(LocalMode::completeBootstrap());
    LocalOrvane *client = LocalMode::client();
    ProjectData data;
    data.data = {QStringLiteral("PEND"), QStringLiteral("P")};
    runTask(client->createProject(data));
    const qint64 all = LocalMode::replica()->ownOpsAfter(0);
    // The watermark is kept as text. With "2" only operations after number 2 count, which must be
    // fewer than all of them; "junk" is read as 0, so everything counts as pending and nothing is
    // passed over.
    LocalMode::replica()->setMeta("sync_push_seq", "2");
    EXPECT_EQ(service.pendingOps(), LocalMode::replica()->ownOpsAfter(2));
    EXPECT_LT(service.pendingOps(), all);
    LocalMode::replica()->setMeta("sync_push_seq", "junk");
    EXPECT_EQ(service.pendingOps(), all);
}

TEST_F(SyncServiceTest, AwaitDeepLinkWithoutEngineReturnsAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    // The condition never comes true, so a quick return can only come from the missing engine.
    runTask(service.awaitDeepLinkSync([] { return false; }));
    EXPECT_LT(timer.elapsed(), 1000); // far below the 15 s wait it skips
}

// Two devices of one account: a comment written through the local client of
// one reaches the other through push, "sync_dirty" on its socket, and pull.
TEST_F(SyncServiceTest, ACommentReachesTheOtherDeviceWithinOneSecond)
{
    startServer();
    ASSERT_TRUE(runTask(service.bootstrapNewDevice("me@example.test")));
    ASSERT_TRUE(waitUntil([] { return LiveSocket::instance().connectionId().has_value(); }, 5000));
    LocalOrvane *clientA = LocalMode::client();
    ProjectData data;
    data.data = {QStringLiteral("TWO"), QStringLiteral("Два устройства")};
    const QString projectId = runTask(clientA->createProject(data));
    TaskData task;
    task.title = QStringLiteral("Общая задача");
    const QString taskId = runTask(clientA->newTask(projectId, "two-1", task));
    // Device B bootstraps from the server, so the project and the task have to be pushed before it
    // starts.
    ASSERT_TRUE(waitUntil([&] { return service.pendingOps() == 0; }, 5000));

    // Device B: its own replica, transport, engine and socket, same account.
    const Json second = server->createAccount("me@example.test");
    const QString tokenB = toQString(second["token"].get<std::string>());
    // The second replica has its own file and device name, because LocalMode holds the replica of
    // device A and both live in this one process.
    auto replicaB = Replica::open(dir.path() + "/device-b.sqlite3", "device-b");
    auto tokensB = std::make_shared<FixedTokenProvider>(tokenB);
    LiveSocket socketB;
    socketB.setTokenProvider(tokensB);
    HttpSyncTransport transportB(nullptr, server->baseUrl(), tokensB, [&] { return socketB.connectionId(); });
    SyncEngineOptions options;
    options.log = [](const QString &) {};
    SyncEngine engineB([]() -> QCoro::Task<void> { co_return; }, *replicaB, transportB, options);
    // This does for device B what the service does for device A: only "sync_dirty" pokes. With the
    // engine as context object, the connection ends when the engine is destroyed.
    QObject::connect(&socketB, &LiveSocket::messages, &engineB, [&](const LiveEvent &event) {
        if (event.data.type == QLatin1String("sync_dirty"))
            engineB.poke();
    });
    runTask(engineB.bootstrap());
    EXPECT_EQ(LocalOrvane::ensureOwnerFromJournal(*replicaB), clientA->actingMemberId()) << "one account, one owner";
    runTask(socketB.connect(server->baseUrl()));
    ASSERT_TRUE(waitUntil([&] { return socketB.connectionId().has_value(); }, 5000));
    // The task must be there before the clock starts, so that the time below covers the comment
    // alone.
    ASSERT_TRUE(replicaB->task(taskId));

    QElapsedTimer timer;
    timer.start();
    const QString commentId = runTask(clientA->comment(taskId, QStringLiteral("Привет с устройства A: $e^{i\\pi}+1=0$")));
    // The wait allows 3 seconds although the limit is 1, so a slow delivery fails on the time and
    // a lost one on the wait.
    ASSERT_TRUE(waitUntil([&] { return replicaB->comment(commentId).has_value(); }, 3000));
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(replicaB->comment(commentId)->message, QStringLiteral("Привет с устройства A: $e^{i\\pi}+1=0$"));

    // On device B the pulled comment is a local live event for its thread.
    LiveEventStream stream(replicaB.get());
    std::vector<LiveEvent> seen;
    QObject::connect(&stream, &LiveEventStream::events, [&](const LiveEvent &e) { seen.push_back(e); });
    runTask(clientA->comment(taskId, QStringLiteral("Второй")));
    // Searches anew at each call, because a new event may move the vector's storage and make an
    // older iterator invalid. Matching by body skips other events the stream may give.
    auto secondEvent = [&] {
        return std::find_if(seen.begin(), seen.end(), [](const LiveEvent &e) { return e.body == QStringLiteral("Второй"); });
    };
    ASSERT_TRUE(waitUntil([&] { return secondEvent() != seen.end(); }, 3000));
    EXPECT_EQ(secondEvent()->data.type, "new_comment");
    // The link is made from the project key and the number of its first task.
    EXPECT_EQ(secondEvent()->data.link, "/TWO-1");
    // The socket is closed first, so that no further event can poke an engine that has been
    // stopped.
    socketB.disconnect();
    engineB.stop();
}

} // namespace
