// The server bot set-up against the stand-in server: the bot member made in
// the local replica reaches the server before its token is asked for, the
// configuration is shown with the token masked and copied with it (a token
// the server accepts for that bot), a sync that cannot push ends with a
// message and no token request, and a blank name creates nothing.

#include "bots_fixture.h"

#include "_shared/orvane.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "_shared/tests/tracker_server_process.h"
#include "_shared/token_provider.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/loading_button.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QToolButton>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::test;

namespace {

// The sync service over one engine.
class EngineSync final : public app::SyncService {
public:
    // The engine is only referenced. The fixture declares engineSync after engine, so this object
    // is destroyed first.
    explicit EngineSync(SyncEngine &engine) : m_engine(engine) {}
    // Starting and stopping do nothing here: the fixture runs bootstrap in SetUp and stops the
    // engine in TearDown.
    QCoro::Task<void> start() override { co_return; }
    void stop() override {}
    void poke() override { m_engine.poke(); }
    QCoro::Task<void> awaitDeepLinkSync(std::function<bool()> test) override
    {
        co_await m_engine.awaitDeepLinkSync(std::move(test));
    }

private:
    SyncEngine &m_engine;
};

struct VmBot : BotsFixture {
    std::unique_ptr<orvane::test::TrackerServerProcess> server;
    QString token, ownerId;
    QTemporaryDir dir;
    // The order of these members matters: the client and the engine are built on the replica, and
    // the engine also on the transport. Destruction runs backwards, so each goes before what it
    // refers to.
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> local;
    std::unique_ptr<HttpSyncTransport> transport;
    std::unique_ptr<SyncEngine> engine;
    std::unique_ptr<EngineSync> engineSync;
    std::unique_ptr<Orvane> cloud;

    void SetUp() override
    {
        BotsFixture::SetUp();
        server = std::make_unique<orvane::test::TrackerServerProcess>();
        // The account comes first because its token and user id feed everything below: the
        // replica's owner, the transport and the cloud client.
        const Json account = server->createAccount("owner@example.test", "Owner");
        token = QString::fromStdString(account["token"].get<std::string>());
        ownerId = QString::fromStdString(account["user"]["id"].get<std::string>());
        replica = Replica::open(dir.filePath(QStringLiteral("r.sqlite3")), QStringLiteral("dev-A"));
        // The owner's id goes into the replica as well as to the client below, so both name the
        // same member.
        replica->setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), ownerId);
        local = std::make_unique<LocalOrvane>(*replica, ownerId);
        transport = std::make_unique<HttpSyncTransport>(nullptr, server->baseUrl(),
                                                        std::make_shared<FixedTokenProvider>(token));
        engine = std::make_unique<SyncEngine>([]() -> QCoro::Task<void> { co_return; }, *replica, *transport);
        // Runs to its end before the services are bound, so no page works with the engine before
        // that.
        runTask(engine->bootstrap());
        engineSync = std::make_unique<EngineSync>(*engine);
        cloud = std::make_unique<Orvane>(server->baseUrl(), std::make_shared<FixedTokenProvider>(token));
        localMode.replicaPtr = replica.get();
        localMode.clientPtr = local.get();
        bindWith(true);
    }
    void TearDown() override
    {
        // The window goes first, since its pages may still use the replica, the client and the
        // engine through the services. Only then is the engine stopped and the base fixture taken
        // down.
        window.reset();
        app = nullptr;
        engine->stop();
        BotsFixture::TearDown();
    }
    void bindWith(bool pushing)
    {
        Orvane *api = cloud.get();
        EngineSync *sync = engineSync.get();
        bind([api, sync, pushing](AppServices &s) {
            s.cloudClient = [api]() -> OrvaneApi * { return api; };
            // With pushing false this call leaves the sync service unassigned and supplies just
            // the cloud client.
            if (pushing)
                s.sync = sync;
        });
    }
    // Starts the set-up from the bots page with `name` typed.
    void run(const QString &name)
    {
        AgentsPage *page = openBotsTab();
        ASSERT_TRUE(page);
        page->startVmBotSetup();
        ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->objectName() == QLatin1String("vmBotAsk"); }));
        child<DecoratedField>(lastDialog(), "vmBotName")->edit()->setText(name);
        // Returns right after the click without waiting for the outcome, so each test waits for
        // the dialog it expects.
        child<LoadingButton>(lastDialog(), "vmBotNext")->button()->click();
    }
};

TEST_F(VmBot, TheTokenIsAskedForOnceTheBotIsOnTheServerAndShownMasked)
{
    // The blanks around the name check that it is trimmed on the way to both the configuration and
    // the server.
    run(QStringLiteral("  Сервер  "));
    // This wait covers the push of the new member and the request for its token, hence the longer
    // limit. If another dialog is up instead, its title goes into the failure message.
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->objectName() == QLatin1String("vmBotReady"); },
                          10000))
        << (lastDialog() ? lastDialog()->titleText().toStdString() : std::string());
    const QString shown = textOf(lastDialog(), "vmConfigText");
    EXPECT_TRUE(shown.contains(QStringLiteral("\"token\": \"••••••••\"")));
    EXPECT_TRUE(shown.contains(QStringLiteral("\"name\": \"Сервер\"")));
    EXPECT_TRUE(shown.contains(QStringLiteral("\"server\": \"") + server->baseUrl() + "\""));

    child<QToolButton>(lastDialog(), "vmConfigCopy")->click();
    EXPECT_EQ(lastToast(), QStringLiteral("Copied — the config holds the bot's token, keep it private"));
    // The clipboard text has to parse as JSON and is the only place where the test can get the
    // real token, as the dialog shows it masked.
    const QJsonObject config = QJsonDocument::fromJson(QGuiApplication::clipboard()->text().toUtf8()).object();
    const QString botToken = config["token"].toString();
    ASSERT_FALSE(botToken.isEmpty());
    EXPECT_FALSE(shown.contains(botToken));
    // The server knows the token as the new bot's.
    Orvane asBot(server->baseUrl(), std::make_shared<FixedTokenProvider>(botToken));
    const OrvaneUser me = runTask(asBot.whoami());
    // The member id was given out in the local replica, so finding the same id on the server shows
    // that the token belongs to that very bot and not to its owner.
    EXPECT_EQ(me.id, config["memberId"].toString());
    EXPECT_EQ(me.name, QStringLiteral("Сервер"));

    action(lastDialog(), QStringLiteral("OK"))->click();
    AgentsPage *page = qobject_cast<AgentsPage *>(top<HomeShell>()->tabPage(HomeTab::bots));
    ASSERT_TRUE(waitUntil([&] { return page->agentTiles().size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return page->hostHeaders().size() == 1; }));
    // A new bot has no host yet, so it appears in the group without one.
    EXPECT_EQ(textOf(page->hostHeaders().front(), "hostTitle"), QStringLiteral("No device"));
}

TEST_F(VmBot, ABotThatCannotReachTheServerGetsNoTokenRequest)
{
    engine->stop(); // nothing pushes
    bindWith(false);
    // Counted after the engine has stopped and before the set-up runs, so a difference later could
    // come only from the set-up itself.
    const qint64 before = server->stats()["ops"].get<qint64>();
    run(QStringLiteral("Сервер"));
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->titleText() == QStringLiteral("Failed"); }, 5000));
    EXPECT_TRUE(textOf(lastDialog(), "dialogText").startsWith(QStringLiteral("The new bot has not reached the server")));
    // The list is searched whole; a single path with sync-agent-token in it means that a token was
    // requested too early.
    for (const Json &request : server->requests())
        EXPECT_EQ(QString::fromStdString(request.value("path", std::string())).contains("sync-agent-token"), false);
    EXPECT_EQ(server->stats()["ops"].get<qint64>(), before);
    QStringList names;
    for (const MemberRow &row : local->ownedBots())
        names << row.name + "/" + row.kind + "/" + row.owner.value_or("-");
    // The failed set-up leaves the bot in the local replica: it is created before the sync and not
    // taken back. The joined names are there for the failure message.
    EXPECT_EQ(local->ownedBots().size(), 1u) << names.join(", ").toStdString();
}

TEST_F(VmBot, ABlankNameCreatesNothing)
{
    run(QStringLiteral("   "));
    // A refusal gives no signal, so the test waits a fixed time before it checks that neither a
    // bot nor a further dialog has appeared.
    settle(200);
    EXPECT_TRUE(local->ownedBots().empty());
    EXPECT_FALSE(lastDialog());
}

} // namespace
