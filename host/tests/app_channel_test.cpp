// The application's services and the host's delegate over one "orvane.app"
// channel, as the program wires them: MacLife answers the host, the host's
// delegate answers MacLife and the dock badge, and the badge reaches the
// launcher entry on the bus.

#include "app/local/app_badge.h"
#include "app/local/mac_life.h"
#include "app/local/sync_service.h"
#include "app/local/tests/local_fixture.h"
#include "host/app_channel.h"
#include "host/app_delegate.h"
#include "host/linux/desktop_services.h"
#include "host_doubles.h"
#include "launcher_listener.h"
#include "support/testing/private_bus.h"

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

struct FixedRuns final : orvane::AgentRunCount {
    int runs = 0;
    int runningRuns() const override { return runs; }
};

// Always ready and with no frame to wait for: a link the application accepts is recorded at once,
// so the tests see the channel's behaviour and not the screen's timing.
struct RecordingNavigator final : orvane::LinkNavigator {
    QStringList navigated;
    bool hasContext() const override { return true; }
    bool targetReady(const QString &) const override { return true; }
    void navigate(const QString &link) override { navigated << link; }
    void afterNextFrame(std::function<void()> step) override { step(); }
};

// Runs the task to its end and returns the channel error's code, or an empty string when it
// succeeded. Exceptions of another type pass through and fail the test.
QString errorCodeOf(QCoro::Task<void> task)
{
    try {
        runTask(std::move(task));
    } catch (const orvane::HostChannelError &failure) {
        return failure.code();
    }
    return {};
}

// Both ends share one channel: the delegate is the host's end, while life speaks through appEnd.
// The delegate is built on raw pointers to the badge, the activities, the windows and the
// autostart entry, so a test that replaces one of them must build a new delegate too.
struct Wired : orvane::test::LocalFixture {
    MethodChannel channel{QStringLiteral("orvane.app")};
    ApplicationChannel appEnd{&channel};
    FakeBadge badge;
    FakeActivities activities;
    FakeWindows windows;
    QTemporaryDir config;
    std::unique_ptr<XdgAutostart> autostart;
    std::unique_ptr<AppDelegate> delegate;
    orvane::SyncService sync;
    orvane::MacLife life;
    std::shared_ptr<FixedRuns> runs = std::make_shared<FixedRuns>();
    std::shared_ptr<RecordingNavigator> navigator = std::make_shared<RecordingNavigator>();

    void SetUp() override
    {
        orvane::test::LocalFixture::SetUp();
        // The autostart folder lies in the temporary directory, so switching the login item on
        // leaves the real user's session alone.
        autostart = std::make_unique<XdgAutostart>(config.filePath("autostart"), "/usr/bin/orvane");
        delegate = std::make_unique<AppDelegate>(platform(&badge));
        life.setChannel(&appEnd);
        life.setSyncService(&sync);
        life.setRunCount(runs);
        life.setNavigator(navigator);
        life.setDebugOutput([](const QString &) {});
    }
    // Takes the badge as a parameter so that one test can put the real launcher entry in place of
    // the fake. It reads autostart at the time of the call, so call it after replacing that
    // object.
    AppDelegate::Platform platform(LauncherBadge *launcher)
    {
        AppDelegate::Platform platform;
        platform.badge = launcher;
        platform.loginItem = autostart.get();
        platform.activities = &activities;
        platform.windows = &windows;
        platform.log = [](const QString &) {};
        platform.pollInterval = std::chrono::hours(1);
        return platform;
    }
    // The program's order: the host's end first, then the application's
    // registration at start-up.
    void wire()
    {
        delegate->wireApp(&channel);
        life.registerBridge();
    }
};

TEST_F(Wired, AnEarlyLinkOpensOnceTheApplicationRegistersThenLinksGoStraightThrough)
{
    // Sent before either end is registered, so the delegate must keep it until registerBridge
    // announces the application.
    delegate->openUrls({QUrl("orvane:///DEMO-1?comment=2")});
    wire();
    ASSERT_TRUE(waitUntil([&] { return !navigator->navigated.isEmpty(); }, 2000));
    EXPECT_EQ(navigator->navigated, QStringList{"/DEMO-1?comment=2"});
    EXPECT_TRUE(delegate->appReady());
    // The early link is used up once delivered, so a later registration would not open it again.
    EXPECT_FALSE(delegate->pendingLink());
    // The file URL must be dropped: one more entry, not two, brings the list to 2.
    delegate->openUrls({QUrl("orvane:///DEMO-3"), QUrl("file:///etc/passwd")});
    ASSERT_TRUE(waitUntil([&] { return navigator->navigated.size() == 2; }, 2000));
    EXPECT_EQ(navigator->navigated.last(), "/DEMO-3");
}

TEST_F(Wired, TheRunCountHoldsTheRunActivityAndAStoppedSyncHoldsNone)
{
    runs->runs = 2;
    wire();
    // The poll interval is an hour, so each change of the count needs its own tick to be noticed.
    delegate->tick();
    ASSERT_TRUE(waitUntil([&] { return delegate->holdsRunActivity(); }, 2000));
    // The sync service is set but never started, so it has to report itself as not busy.
    EXPECT_FALSE(delegate->holdsSyncActivity()) << "no sync engine runs";
    runs->runs = 0;
    delegate->tick();
    ASSERT_TRUE(waitUntil([&] { return !delegate->holdsRunActivity(); }, 2000));
    EXPECT_EQ(delegate->missedTicks(), 0) << "the application answers";
}

TEST_F(Wired, UnknownCallsFromTheHostAreAnsweredWithNull)
{
    wire();
    const ChannelReply reply = runTask(channel.callApp("somethingNew"));
    EXPECT_TRUE(reply.isValue());
    EXPECT_TRUE(reply.value.isNull());
    EXPECT_TRUE(runTask(channel.callApp("openLink", QString())).isValue()) << "an empty link does nothing";
    // A known method gives a real integer, here 0 from FixedRuns, where the unknown one above
    // gives null.
    EXPECT_EQ(runTask(channel.callApp("activeRunCount")).integer(), 0);
    EXPECT_TRUE(navigator->navigated.isEmpty());
}

TEST_F(Wired, TheLoginItemIsTheAutostartFile)
{
    wire();
    // The status is optional: false means the host answered "off", which differs from the nullopt
    // of a missing host.
    EXPECT_EQ(runTask(life.loginItemStatus()), false);
    runTask(life.loginItemSet(true));
    EXPECT_TRUE(QFile::exists(autostart->filePath()));
    EXPECT_EQ(runTask(life.loginItemStatus()), true);
    runTask(life.loginItemSet(false));
    EXPECT_FALSE(QFile::exists(autostart->filePath()));
    EXPECT_EQ(runTask(life.loginItemStatus()), false);

    // A folder that cannot be made: the host's "loginItem" error reaches the caller.
    QFile blocker(config.filePath("blocked"));
    // A plain file now stands where the parent folder should be, so "blocked/autostart" cannot be
    // created, whatever rights the test runs with.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // This frees the entry the old delegate points to, so the delegate is rebuilt and wired again
    // before the next call.
    autostart = std::make_unique<XdgAutostart>(config.filePath("blocked/autostart"), "/usr/bin/orvane");
    delegate = std::make_unique<AppDelegate>(platform(&badge));
    delegate->wireApp(&channel);
    EXPECT_EQ(errorCodeOf(life.loginItemSet(true)), "loginItem");
}

// wire is not called, so no host handler is on the channel. Setting the login item reports this as
// an error, while asking for its status turns it into nullopt.
TEST_F(Wired, WithoutTheHostsEndEveryCallFailsWithMissingHost)
{
    EXPECT_EQ(errorCodeOf(life.loginItemSet(true)), orvane::HostChannel::kMissingHost);
    EXPECT_EQ(runTask(life.loginItemStatus()), std::nullopt);
    life.registerBridge(); // no host, no early link: nothing reported
    // The channel is destroyed while ApplicationChannel still refers to it; the call must end in
    // the same missing-host error instead of touching the dead object.
    auto gone = std::make_unique<MethodChannel>(QStringLiteral("orvane.app"));
    ApplicationChannel dangling(gone.get());
    gone.reset();
    // The lambda is named because a coroutine lambda reaches its captures through the closure
    // object, which must live until the task has finished.
    const auto asking = [&]() -> QCoro::Task<void> { co_await dangling.invokeMethod("setBadge", qint64(1)); };
    EXPECT_EQ(errorCodeOf(asking()), orvane::HostChannel::kMissingHost);
}

TEST_F(Wired, AMethodTheHostDoesNotKnowIsNotImplemented)
{
    wire();
    const auto asking = [&]() -> QCoro::Task<void> { co_await appEnd.invokeMethod("somethingNew"); };
    // With the host wired, an unknown method has a code of its own, distinct from the missing
    // host. In the other direction an unknown call is answered with null.
    EXPECT_EQ(errorCodeOf(asking()), ApplicationChannel::kNotImplemented);
}

// The unread count of the replica reaches the launcher entry: the badge
// service sends "setBadge", the delegate maps it to the launcher entry's
// Update signal on the bus.
struct BadgeToLauncher : Wired {
    QString projectId;
    std::unique_ptr<orvane::LocalOrvane> colleague;

    void TearDown() override
    {
        // The colleague's client works on the replica of the local mode, so it goes before the
        // base fixture tears down.
        colleague.reset();
        Wired::TearDown();
    }
    // Opens the local store, completes the bootstrap and creates the project that foreignTask
    // writes into. It must run before foreignTask, which uses both the replica and projectId.
    orvane::LocalOrvane &signIn()
    {
        runTask(orvane::LocalMode::openForBootstrap("me@example.test"));
        runTask(orvane::LocalMode::completeBootstrap());
        orvane::ProjectData project;
        project.data = {QStringLiteral("BADGE"), QStringLiteral("Значок")};
        projectId = runTask(orvane::LocalMode::client()->createProject(project));
        return *orvane::LocalMode::client();
    }
    // A task written by another member: unread for the owner.
    QString foreignTask(const QString &title)
    {
        orvane::Replica &replica = *orvane::LocalMode::replica();
        // The colleague is made at the first call and kept, so a second task comes from the same
        // member and the member row is applied once.
        if (!colleague) {
            orvane::MemberRow row;
            row.id = QStringLiteral("m-colleague");
            row.kind = QStringLiteral("human");
            row.name = QStringLiteral("Коллега");
            // Dated 10'000 ms back, so the member row is older than the writes that follow it.
            row.setVersion(orvane::HlcVersion{QDateTime::currentMSecsSinceEpoch() - 10'000, 0, QStringLiteral("dev-B")});
            replica.applyRemote(
                {row.toOp(QString::fromLatin1(orvane::op_type::kSetMember), row.id, QStringLiteral("op-m"))});
            // The membership is written by the owner's client, before the colleague creates a task
            // in that project.
            runTask(orvane::LocalMode::client()->setProjectMember(projectId, row.id, orvane::ProjectRoleType::employee));
            colleague = std::make_unique<orvane::LocalOrvane>(replica, row.id);
        }
        orvane::TaskData task;
        task.title = title;
        return runTask(colleague->newTask(projectId, title, task));
    }
};

TEST_F(BadgeToLauncher, TheUnreadCountBecomesTheLauncherEntrysCount)
{
    // sessionBus() connects at its first use and keeps that connection, so the private bus has to
    // be up before it.
    orvane::test::PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection connection = QDBusConnection::sessionBus();
    ASSERT_TRUE(connection.isConnected());
    LauncherListener listener;
    // Empty service and path match any sender and object, so the listener needs only the interface
    // and the signal name.
    ASSERT_TRUE(connection.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &listener,
                                   SLOT(update(QString, QVariantMap))));
    UnityLauncherBadge launcher(connection);
    // Replaces the delegate from SetUp before wire, so the channel is wired to the one that drives
    // the real launcher entry.
    delegate = std::make_unique<AppDelegate>(platform(&launcher));
    wire();
    orvane::AppBadgeService service;
    service.setChannel(&appEnd);
    service.setSyncService(&sync);
    // Gives an empty map until a first signal arrives; its count then reads as 0 and its
    // visibility as false, so the waits below can poll from the start.
    const auto lastUpdate = [&] { return listener.updates.isEmpty() ? QVariantMap() : listener.updates.last(); };

    orvane::LocalOrvane &me = signIn();
    service.start();
    const QString first = foreignTask("Первая");
    foreignTask("Вторая");
    // Two tasks by another member make 2 unread. The count may pass through 0 or 1 on the way, so
    // the test waits for the final value instead of checking the first update.
    ASSERT_TRUE(waitUntil([&] { return lastUpdate().value("count").toLongLong() == 2; }, 3000));
    EXPECT_TRUE(lastUpdate().value("count-visible").toBool());
    EXPECT_TRUE(launcher.isShown());
    EXPECT_EQ(listener.uris.last(), "application://orvane.desktop");
    // The service's confirmed count is checked besides the bus signal: it shows that the host's
    // answer came back as well.
    EXPECT_EQ(service.lastConfirmed(), 2);

    // Reading one of the two tasks must bring the count from 2 to 1, which shows that the badge
    // follows the replica in both directions.
    me.markTaskRead(projectId, first);
    ASSERT_TRUE(waitUntil([&] { return lastUpdate().value("count").toLongLong() == 1; }, 3000));

    // Sign-out stops the badge: the entry's count is hidden.
    service.stop();
    // The wait looks at visibility and not at the count, because hiding is what stop has to bring
    // about on the bus.
    ASSERT_TRUE(waitUntil([&] { return !lastUpdate().value("count-visible").toBool(); }, 3000));
    EXPECT_FALSE(launcher.isShown());
    EXPECT_EQ(service.lastConfirmed(), 0);
}

} // namespace
} // namespace orvane::host::test
