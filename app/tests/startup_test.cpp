/*
 * Runs the application's start sequence inside the test process, with doubles for most services
 * but the real remote configuration store and a loopback HTTP server behind it. Startup::start()
 * makes a new scope and AppStartup each time, and its hooks put the main window or the
 * forced-update screen into the fixture's window. The preferences and the doubles outlive a single
 * start, so a test can call start() twice and see the second act on what the first one saved. The
 * shared call log is cleared at each start and shows how far that start went.
 */
#include "_shared/orvane.h"
#include "app/app_root.h"
#include "app/page/force_update/force_update.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/binding/service_adapters.h"
#include "app/local/preferences.h"
#include "app/startup/startup.h"
#include "app/widgets/dialogs.h"
#include "app_fixture.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

// A loopback stand-in of the server's "/api/config".
struct ConfigServer {
    QHttpServer server;
    // The text of the inner object, put into the answer as it stands, so it has to be valid JSON.
    // It is read at each request, which lets a test change it before a start.
    QByteArray config = "{}";
    int requests = 0;
    quint16 port = 0;

    ConfigServer()
    {
        // The handler holds a pointer to this object, which therefore must stay where it was
        // constructed.
        server.route(QStringLiteral("/api/config"), [this] {
            ++requests;
            return QHttpServerResponse(QByteArrayLiteral("application/json"),
                                       QByteArrayLiteral("{\"config\":") + config + QByteArrayLiteral("}"));
        });
        // Port 0 lets the system pick a free one, so parallel test runs do not collide; the number
        // returned is what baseUrl() uses.
        port = server.listen(QHostAddress::LocalHost, 0);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

// GET <base>/api/config and its "config" object, through the client the
// application fetches it with; a fetch still in flight ends with it.
class ConfigFetcher {
public:
    // Takes a function rather than a finished address, which is asked for only at the first fetch.
    explicit ConfigFetcher(std::function<QString()> baseUrl) : m_baseUrl(std::move(baseUrl)) {}
    QCoro::Task<Json> getConfig()
    {
        // The client is a member and not a local because getConfig() returns as soon as the
        // request is under way; a local client would be destroyed before the answer. Later fetches
        // use the same one.
        if (!m_client)
            m_client = std::make_unique<Orvane>(m_baseUrl(), nullptr);
        return m_client->getConfig();
    }

private:
    std::function<QString()> m_baseUrl;
    std::unique_ptr<Orvane> m_client;
};

// The services' preferences over the fixture's store, so the real remote
// configuration store saves where the test looks.
class FixturePreferences final : public orvane::Preferences {
public:
    // Borrows the store, so this object must not be used once the fixture is gone.
    explicit FixturePreferences(orvane::Preferences *store) : m_store(store) {}
    std::optional<QVariant> value(const QString &key) const override { return m_store->value(key); }
    void setValue(const QString &key, const QVariant &value) override { m_store->setValue(key, value); }
    void remove(const QString &key) override { m_store->remove(key); }

private:
    orvane::Preferences *m_store;
};

struct Startup : AppFixture {
    ConfigServer configServer;
    ServiceRemoteConfig remoteConfig;
    ConfigFetcher fetcher{[this] { return configServer.baseUrl(); }};

    void SetUp() override
    {
        // Installed before the base is set up, so that the process-wide preferences already lead
        // to the fixture's store when the services are made.
        orvane::installPreferences(std::make_shared<FixturePreferences>(&preferences));
        AppFixture::SetUp();
    }
    ScreenFactory screens;
    QString forceUpdateVersion;

    // The fixture's services with two replaced: the store is the real one and the fetch goes to
    // the loopback server. Both refer to members of the fixture.
    AppServices withConfig()
    {
        AppServices s = services();
        s.remoteConfig = &remoteConfig;
        ConfigFetcher *f = &fetcher;
        s.fetchConfig = [f] { return f->getConfig(); };
        return s;
    }

    // One start of the application in this process, as far as it goes.
    StartupOutcome start()
    {
        // The old window goes before the scope it was built on is replaced. Clearing the log and
        // the version makes what a test reads afterwards belong to this start alone.
        window.reset();
        calls.calls.clear();
        forceUpdateVersion.clear();
        scope = std::make_unique<AppScope>(withConfig());
        AppStartup::Hooks hooks;
        // The entry is written after the window is shown, so its place in the log marks the end of
        // that step.
        hooks.showRoot = [this]() -> QWidget * {
            showRoot(screens, {900, 700});
            calls.calls << QStringLiteral("showRoot");
            return window.get();
        };
        // The version is kept for the test, and the screen is shown in the window that the main
        // interface would have used.
        hooks.showForceUpdate = [this](const QString &version) {
            forceUpdateVersion = version;
            makeWindow({900, 700});
            window->setContent(new ForceUpdateApp(*scope, version));
            showWindow();
            calls.calls << QStringLiteral("showForceUpdate");
        };
        // Kept in a member, because its lifecycle part is still needed after run() has returned.
        startup = std::make_unique<AppStartup>(*scope, hooks);
        return runTask(startup->run());
    }
    std::unique_ptr<AppStartup> startup;

    void TearDown() override
    {
        // The window and the start-up object use the scope and the services, so they go before the
        // base. The installed preferences borrow the fixture's store and are taken out last.
        window.reset();
        startup.reset();
        AppFixture::TearDown();
        orvane::installPreferences(nullptr);
    }
};

TEST_F(Startup, OrderOfANormalStart)
{
    EXPECT_EQ(start(), StartupOutcome::ui);
    ASSERT_TRUE(waitUntil([&] { return calls.calls.contains(QStringLiteral("agents.startAll")); }));
    // The whole log is compared, so an additional call fails the test just as a changed order
    // does. The saved theme is loaded before the window appears, and the interface comes last.
    const QStringList expected = {"log.init",           "localMode.init", "themeStore.load", "sync.start",
                                  "badge.start",        "badge.clearNotifications", "netWatcher.start",
                                  "hostChannel.register", "caffeine.load", "deviceHub.start", "agents.startAll",
                                  "showRoot"};
    EXPECT_EQ(calls.calls, expected);
    EXPECT_TRUE(notifications.initialized);
    // The configuration is fetched without holding up the start, so the request may arrive after
    // run() has returned.
    ASSERT_TRUE(waitUntil([&] { return configServer.requests == 1; }));
    // The start line may follow later lines.
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains(QStringLiteral("Старт: Orvane 1.4.2+15 (linux)")); }));
}

TEST_F(Startup, MinimumVersionTakesEffectAtTheSecondStart)
{
    // The installed version is 1.4.2+15. It is above the general minimum of 1.0 but below 2.0.0+7,
    // so the gate can close only if the macOS entry is the one that counts.
    configServer.config = R"({"min_supported_version":"1.0","min_supported_version_macos":"2.0.0+7"})";
    EXPECT_EQ(start(), StartupOutcome::ui); // first start: saved only
    // The second start reads what the first has saved; without this wait it could run before there
    // is anything to read.
    ASSERT_TRUE(waitUntil([&] { return preferences.values.count(QStringLiteral("orvane.remoteConfig")) == 1; }));
    const int requests = configServer.requests;
    EXPECT_EQ(start(), StartupOutcome::forceUpdate);
    EXPECT_EQ(forceUpdateVersion, QStringLiteral("1.4.2+15"));
    // Nothing of the background starts while the gate is closed.
    EXPECT_EQ(calls.calls, (QStringList{"log.init", "localMode.init", "themeStore.load", "showForceUpdate"}));
    // Gives a fetch started by mistake the chance to reach the server before the count is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(configServer.requests, requests);
    auto *text = window->findChild<QLabel *>(QStringLiteral("forceUpdateText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Version 1.4.2+15 is no longer supported. Update the app to continue."));
    window->findChild<QPushButton *>(QStringLiteral("forceUpdateButton"))->click();
    ASSERT_EQ(opener.opened.size(), 1); // no in-app updater: the download page
    EXPECT_EQ(opener.opened.first().fragment(), QStringLiteral("download"));
}

TEST(ForceUpdateGate, VersionComparison)
{
    struct Case {
        const char *installed, *minimum;
        bool below;
    };
    // Missing parts count as zero, so 1.4 equals 1.4.0 and 1.0 is below 1.0+3; a part that is not
    // a number also counts as zero, as in 1.x.3. The build after the plus decides only between
    // equal versions: 2.0.0+7 is below 2.0.1. Equal versions are not below.
    const Case cases[] = {
        {"2.0.0+7", "2.0.0+7", false}, {"2.0.0+7", "2.0.1", true}, {"1.0", "1.0+3", true},
        {"1.4.2+15", "1.4.2+16", true}, {"1.4.2+15", "1.5", true}, {"1.4", "1.4.0", false},
        {"1.x.3", "1.0.3", false},     {"3.0", "2.9.9", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(versionBelowMinimum(QString::fromLatin1(c.installed), QString::fromLatin1(c.minimum)), c.below)
            << c.installed << " vs " << c.minimum;
}

TEST_F(Startup, OneTimeMessageShowsOnce)
{
    // Written straight into the store, as if an earlier start had saved it, because a start acts
    // on the saved configuration and not on the one it fetches.
    preferences.values[QStringLiteral("orvane.remoteConfig")] =
        QStringLiteral(R"({"force_push":{"id":"m1","title":"News","body":"Hello","url":"https://example.com/x"}})");
    start();
    ASSERT_TRUE(waitUntil([&] { return !OrvaneAlertDialog::openDialogs(window.get()).isEmpty(); }));
    OrvaneAlertDialog *dialog = OrvaneAlertDialog::openDialogs(window.get()).first();
    EXPECT_EQ(dialog->titleText(), QStringLiteral("News"));
    ASSERT_EQ(dialog->actions().size(), 2);
    dialog->actions().at(0)->click(); // "Open" keeps the dialog
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))}));
    EXPECT_FALSE(OrvaneAlertDialog::openDialogs(window.get()).isEmpty());
    // The message counts as seen while its dialog is still open, so quitting without closing it
    // does not bring it back.
    EXPECT_EQ(preferences.values.at(QString::fromLatin1(kForcePushSeenKey)).toString(), QStringLiteral("m1"));
    start();
    QCoreApplication::processEvents();
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(window.get()).isEmpty());
}

TEST_F(Startup, OneTimeMessageWithoutBodyOrUrl)
{
    preferences.values[QStringLiteral("orvane.remoteConfig")] = QStringLiteral(R"({"force_push":{"id":"m2","body":""}})");
    start();
    QCoreApplication::processEvents();
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(window.get()).isEmpty());
    // A message with nothing to show is not marked as seen either, so its id is not used up.
    EXPECT_EQ(preferences.values.count(QString::fromLatin1(kForcePushSeenKey)), 0u);
    preferences.values[QStringLiteral("orvane.remoteConfig")] =
        QStringLiteral(R"({"force_push":{"id":"m3","body":"Text","url":"file:///etc/passwd"}})");
    start();
    ASSERT_TRUE(waitUntil([&] { return !OrvaneAlertDialog::openDialogs(window.get()).isEmpty(); }));
    OrvaneAlertDialog *dialog = OrvaneAlertDialog::openDialogs(window.get()).first();
    ASSERT_EQ(dialog->actions().size(), 2);
    dialog->actions().at(0)->click();
    EXPECT_TRUE(opener.opened.isEmpty()); // only http, https and mailto leave the application
}

TEST_F(Startup, LaunchFromAnActionButtonShowsNoInterface)
{
    // An action id marks a press on a button of the notification. The payload supplies the rest:
    // task t1 and performer m9 become the update "t1|closed|m9".
    notifications.launch = NotificationResponse{
        QStringLiteral("archive_action"),
        QStringLiteral(R"({"type":"new_comment","link":"/ABC-1","task_id":"t1","performer_id":"m9"})")};
    EXPECT_EQ(start(), StartupOutcome::notificationAction);
    EXPECT_EQ(background.updates, (QStringList{"t1|closed|m9"}));
    EXPECT_FALSE(calls.calls.contains(QStringLiteral("showRoot")));
    EXPECT_FALSE(calls.calls.contains(QStringLiteral("agents.startAll")));
    EXPECT_TRUE(calls.calls.contains(QStringLiteral("sync.start"))); // the services of step 9 run
    EXPECT_FALSE(notifications.initialized);
    QCoreApplication::processEvents();
    EXPECT_EQ(configServer.requests, 0);
}

TEST_F(Startup, LaunchFromATapOnTheNotificationShowsTheInterface)
{
    // An empty action id is a tap on the notification itself, which leads to a normal start and
    // changes no task.
    notifications.launch = NotificationResponse{QString(), QStringLiteral(R"({"type":"new_comment"})")};
    EXPECT_EQ(start(), StartupOutcome::ui);
    EXPECT_TRUE(background.updates.isEmpty());
    notifications.launch.reset();
    // Failing to learn how the application was launched must not stop it: the start goes on as
    // usual and leaves only a diagnostic line.
    notifications.launchFails = true;
    EXPECT_EQ(start(), StartupOutcome::ui);
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("notification launch details unavailable: no launch details")));
}

TEST_F(Startup, ExitHookStopsTheBotsFirst)
{
    start();
    ASSERT_NE(startup->lifecycle(), nullptr);
    auto *root = qobject_cast<AppRoot *>(window->content());
    // The same hook as at a real exit: closing the root asks the lifecycle object, which stops the
    // bots before it lets the window go.
    root->setExitHook([this] { return startup->lifecycle()->exitRequested(); });
    calls.calls.clear();
    root->close();
    EXPECT_TRUE(root->isVisible()); // the exit waits for the bots
    ASSERT_TRUE(waitUntil([&] { return !root->isVisible(); }));
    // (A return of the application to the foreground may clear notifications
    // in between.)
    EXPECT_TRUE(calls.calls.contains(QStringLiteral("agents.stopAll:выход из приложения")));
    calls.calls.clear();
    // The counter has been running since the start, so only its increase is checked.
    const int pokes = sync.pokes;
    startup->lifecycle()->resumed();
    EXPECT_EQ(calls.calls, (QStringList{"badge.clearNotifications"}));
    EXPECT_EQ(sync.pokes, pokes + 1) << "the sync service hears of the resume";
}

TEST_F(Startup, BotsThatFailToStartAreReported)
{
    // The text reaches the diagnostics with "agent: " in front, so the user can see which
    // configuration failed and why.
    agents.failures = {QStringLiteral("config.json: нет раннера")};
    start();
    ASSERT_TRUE(waitUntil([&] { return diagnostics.contains(QStringLiteral("agent: config.json: нет раннера")); }));
}

} // namespace
} // namespace orvane::app::test
