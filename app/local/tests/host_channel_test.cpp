// The host channel bridge and the dock badge over the in-process host double.

#include "_shared/replica/replica_writer.h"
#include "_shared/tests/step_counter.h"
#include "_shared/unread_queries.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/local/app_badge.h"
#include "app/local/app_log.h"
#include "app/local/host_channel.h"
#include "app/local/mac_life.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "local_fixture.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::TrackerServerProcess;
using orvane::test::waitUntil;

namespace {

class FixedRuns : public AgentRunCount {
public:
    int runs = 0;
    int runningRuns() const override { return runs; }
};

class RecordingNavigator : public LinkNavigator {
public:
    bool context = true;
    std::function<bool(const QString &)> ready = [](const QString &) { return true; };
    QStringList navigated;
    std::vector<std::function<void()>> frameSteps;

    bool hasContext() const override { return context; }
    bool targetReady(const QString &link) const override { return ready(link); }
    void navigate(const QString &link) override { navigated << link; }
    void afterNextFrame(std::function<void()> step) override { frameSteps.push_back(std::move(step)); }

    // The first frame has been drawn.
    void drawFrame()
    {
        context = true;
        auto steps = std::move(frameSteps);
        for (auto &step : steps)
            step();
    }
};

class HostBridgeTest : public orvane::test::LocalFixture {
protected:
    HostChannelDouble host;
    SyncService sync;
    MacLife life;
    std::shared_ptr<FixedRuns> runs = std::make_shared<FixedRuns>();
    std::shared_ptr<RecordingNavigator> navigator = std::make_shared<RecordingNavigator>();
    QStringList debug;

    void SetUp() override
    {
        orvane::test::LocalFixture::SetUp();
        life.setChannel(&host);
        life.setSyncService(&sync);
        life.setRunCount(runs);
        life.setDebugOutput([this](const QString &line) { debug << line; });
    }

    void TearDown() override
    {
        sync.stop();
        installAuthTokenSource(nullptr);
        qunsetenv("ORVANE_API_URL");
        orvane::test::LocalFixture::TearDown();
    }

    QVariant call(const QString &method, QVariant argument = {})
    {
        return runTask(host.callFromHost(method, std::move(argument)));
    }
};

} // namespace

TEST_F(HostBridgeTest, AnswersTheHostsQuestions)
{
    host.answer("readyForLinks", QVariant());
    life.registerBridge();
    ASSERT_TRUE(host.hasHandler());
    EXPECT_EQ(call("activeRunCount"), QVariant(qint64(0)));
    runs->runs = 1;
    EXPECT_EQ(call("activeRunCount"), QVariant(qint64(1)));
    EXPECT_EQ(call("syncBusy"), QVariant(false));
    EXPECT_FALSE(call("somethingNew", 42).isValid()) << "unknown methods answer nothing, no error";
    EXPECT_FALSE(call("woke").isValid());
}

TEST_F(HostBridgeTest, SyncBusyFollowsTheSyncServiceNotItsSweeps)
{
    TrackerServerProcess server;
    qputenv("ORVANE_API_URL", server.baseUrl().toUtf8());
    const Json account = server.createAccount("me@example.test");
    installAuthTokenSource(std::make_shared<FixedTokenProvider>(toQString(account["token"].get<std::string>())));
    sync.setConnectLiveSocket([] {});
    SyncEngineOptions options;
    options.log = [](const QString &) {};
    sync.setEngineOptions(options);
    life.registerBridge();
    ASSERT_TRUE(runTask(sync.bootstrapNewDevice("me@example.test")));
    runTask(sync.engine()->idle());
    EXPECT_EQ(call("syncBusy"), QVariant(true)) << "signed in, no sweep running";
    sync.stop();
    EXPECT_EQ(call("syncBusy"), QVariant(false));
}

TEST_F(HostBridgeTest, OpenLinkWaitsForTheNavigatorAndItsTarget)
{
    life.registerBridge();
    call("openLink", QString());
    call("openLink", QVariant());
    EXPECT_TRUE(debug.isEmpty()) << "an empty link does nothing";

    // Before any navigator exists the link waits for one.
    call("openLink", QStringLiteral("/ABC-7"));
    EXPECT_EQ(debug, QStringList{"mac deep link: /ABC-7"});
    life.setNavigator(navigator);
    ASSERT_TRUE(waitUntil([&] { return !navigator->navigated.isEmpty(); }, 2000));
    EXPECT_EQ(navigator->navigated, QStringList{"/ABC-7"});

    // A link arriving while the interface is not built opens after the next frame.
    navigator->navigated.clear();
    navigator->context = false;
    call("openLink", QStringLiteral("/ABC-8"));
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(navigator->navigated.isEmpty());
    navigator->drawFrame();
    ASSERT_TRUE(waitUntil([&] { return !navigator->navigated.isEmpty(); }, 2000));
    EXPECT_EQ(navigator->navigated, QStringList{"/ABC-8"});
}

TEST_F(HostBridgeTest, AnEarlyLinkOpensAfterTheFirstFrame)
{
    navigator->context = false;
    life.setNavigator(navigator);
    host.answer("readyForLinks", QStringLiteral("/DEMO-3?comment=5"));
    life.registerBridge();
    ASSERT_TRUE(waitUntil([&] { return !navigator->frameSteps.empty(); }, 2000));
    EXPECT_TRUE(navigator->navigated.isEmpty());
    navigator->drawFrame();
    ASSERT_TRUE(waitUntil([&] { return !navigator->navigated.isEmpty(); }, 2000));
    EXPECT_EQ(navigator->navigated, QStringList{"/DEMO-3?comment=5"});
    EXPECT_EQ(host.calls().front().method, "readyForLinks");
}

TEST_F(HostBridgeTest, AFailedEarlyLinkCallIsReported)
{
    host.fail("readyForLinks", "broken");
    life.registerBridge();
    ASSERT_TRUE(waitUntil([] {
        return AppLog::instance().memoryText().contains(QStringLiteral("💥 вне фреймворка: host refused readyForLinks"));
    }, 1000));
}

TEST_F(HostBridgeTest, LoginItemStatusSwallowsFailuresAndSetLetsThemThrough)
{
    host.answer("loginItemStatus", true);
    EXPECT_EQ(runTask(life.loginItemStatus()), true);
    host.fail("loginItemStatus");
    EXPECT_EQ(runTask(life.loginItemStatus()), std::nullopt);
    host.answer("loginItemStatus", QStringLiteral("yes"));
    EXPECT_EQ(runTask(life.loginItemStatus()), std::nullopt) << "not a flag";

    runTask(life.loginItemSet(true));
    EXPECT_EQ(host.argumentsOf("loginItemSet"), std::vector<QVariant>{QVariant(true)});
    host.fail("loginItemSet", "loginItem");
    try {
        runTask(life.loginItemSet(false));
        FAIL() << "no error";
    } catch (const HostChannelError &error) {
        EXPECT_EQ(error.code(), "loginItem");
    }
}

TEST(HostChannelProcessWide, WithoutAHostCallsFailAndTheHandlerMovesToTheHost)
{
    installHostChannel(nullptr);
    EXPECT_THROW(runTask(hostChannel().invokeMethod("setBadge", qint64(3))), HostChannelError);
    MacLife &life = MacLife::instance();
    const qsizetype logged = AppLog::instance().memoryLines().size();
    life.registerBridge(); // no host, no early link: nothing to report
    waitUntil([] { return false; }, 30);
    EXPECT_EQ(AppLog::instance().memoryLines().size(), logged);
    auto host = std::make_shared<HostChannelDouble>();
    installHostChannel(host);
    ASSERT_TRUE(host->hasHandler()) << "the handler installed before the host came";
    EXPECT_EQ(runTask(host->callFromHost("activeRunCount")), QVariant(qint64(0)));
    installHostChannel(nullptr);
}

// ------------------------------------------------------------------ badge

namespace {

class BadgeTest : public orvane::test::LocalFixture {
protected:
    HostChannelDouble host;
    SyncService sync;
    AppBadgeService badge;
    QString projectId;

    void SetUp() override
    {
        orvane::test::LocalFixture::SetUp();
        badge.setChannel(&host);
        badge.setSyncService(&sync);
    }

    void TearDown() override
    {
        badge.stop();
        colleague.reset();
        orvane::test::LocalFixture::TearDown();
    }

    std::vector<QVariant> sent() const { return host.argumentsOf("setBadge"); }
    void settle() { waitUntil([] { return false; }, 30); }

    // Local mode on with a project of the owner; tasks written by someone
    // else are unread for the owner.
    LocalOrvane &signIn()
    {
        runTask(LocalMode::openForBootstrap("me@example.test"));
        runTask(LocalMode::completeBootstrap());
        ProjectData project;
        project.data = {QStringLiteral("BADGE"), QStringLiteral("Значок")};
        projectId = runTask(LocalMode::client()->createProject(project));
        return *LocalMode::client();
    }

    QString foreignTask(const QString &title)
    {
        Replica &replica = *LocalMode::replica();
        if (!colleague) {
            MemberRow row;
            row.id = QStringLiteral("m-colleague");
            row.kind = QStringLiteral("human");
            row.name = QStringLiteral("Коллега");
            row.setVersion(HlcVersion{QDateTime::currentMSecsSinceEpoch() - 10'000, 0, QStringLiteral("dev-B")});
            replica.applyRemote({row.toOp(QString::fromLatin1(op_type::kSetMember), row.id, QStringLiteral("op-m"))});
            runTask(LocalMode::client()->setProjectMember(projectId, row.id, ProjectRoleType::employee));
            colleague = std::make_unique<LocalOrvane>(replica, row.id);
        }
        TaskData task;
        task.title = title;
        return runTask(colleague->newTask(projectId, title, task));
    }

    std::unique_ptr<LocalOrvane> colleague;
};

} // namespace

TEST_F(BadgeTest, WithoutAClientTheBadgeIsZero)
{
    badge.start();
    settle();
    EXPECT_EQ(sent(), std::vector<QVariant>{QVariant(qint64(0))});
    EXPECT_EQ(badge.lastConfirmed(), 0);
    badge.stop();
    settle();
    EXPECT_EQ(sent().size(), 1u) << "0 was already confirmed";
}

TEST_F(BadgeTest, StopSendsZeroEvenWithoutAStart)
{
    badge.stop();
    settle();
    EXPECT_EQ(sent(), std::vector<QVariant>{QVariant(qint64(0))});
}

TEST_F(BadgeTest, TheCountFollowsUnreadChanges)
{
    LocalOrvane &me = signIn();
    badge.start();
    settle();
    const QString first = foreignTask("Первая");
    settle();
    const QString second = foreignTask("Вторая");
    settle();
    ASSERT_EQ(me.unreadTotal(), 2);
    EXPECT_EQ(sent().back(), QVariant(qint64(2)));

    me.markTaskRead(projectId, first);
    settle();
    EXPECT_EQ(sent().back(), QVariant(qint64(1)));
    me.markTaskRead(projectId, second);
    settle();
    EXPECT_EQ(sent().back(), QVariant(qint64(0))) << "the only unread one was read";

    // Changes that leave the count where it is send nothing.
    const size_t before = sent().size();
    runTask(me.comment(first, QStringLiteral("мой комментарий")));
    runTask(me.comment(second, QStringLiteral("ещё один")));
    settle();
    EXPECT_EQ(sent().size(), before);
}

// Over a big replica the count takes milliseconds: with the replica's writer
// running it is made there, one at a time, and a stop while it is made sends
// nothing after.
TEST_F(BadgeTest, WithAWriterTheCountIsMadeOnItsThreadAndAStopOutrunsIt)
{
    LocalOrvane &me = signIn();
    ASSERT_EQ(me.unreadTotal(), 0); // sets the viewer's read epoch
    settle();
    foreignTask("Первая");
    ASSERT_EQ(me.unreadTotal(), 1);
    Replica &replica = *LocalMode::replica();
    replica.startWriter();
    qint64 lookup = 0; // of the viewer's read epoch, the one read left here
    {
        orvane::test::StepCounter window(replica.db().handle());
        ASSERT_TRUE(taskReadVersion(replica));
        lookup = window.steps();
    }
    {
        orvane::test::StepCounter window(replica.db().handle());
        badge.start();
        ASSERT_TRUE(waitUntil([&] { return !sent().empty() && sent().back() == QVariant(qint64(1)); }, 5000));
        EXPECT_EQ(window.steps(), lookup) << "nothing is counted on the window's thread";
    }

    // Changes while a count is made there are counted after it, the last
    // one always.
    foreignTask("Вторая");
    foreignTask("Третья");
    ASSERT_TRUE(waitUntil([&] { return sent().back() == QVariant(qint64(3)); }, 5000)) << sent().back().toLongLong();

    foreignTask("Четвёртая");
    badge.refresh();
    badge.stop();
    // The writer runs its jobs in turn: once this one is done, so is the count.
    std::function<bool(Replica &)> after = [](Replica &) { return true; };
    ASSERT_TRUE(runTask(replica.writer()->run(std::move(after))));
    settle();
    const std::vector<QVariant> numbers = sent();
    EXPECT_EQ(numbers.back(), QVariant(qint64(0)));
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), QVariant(qint64(4))), 0) << "the stopped count sent nothing";
}

TEST_F(BadgeTest, TheSubscriptionFollowsAReplicaOpenedAfterTheStart)
{
    badge.start();
    settle();
    signIn(); // ownerReady restarts the badge over the new replica
    settle();
    foreignTask("Поздняя");
    settle();
    EXPECT_EQ(sent().back(), QVariant(qint64(1)));
}

TEST_F(BadgeTest, AFailedSendIsRepeatedByTheNextPublish)
{
    host.answerOnce("setBadge", {QVariant(), QStringLiteral("down")});
    badge.start();
    settle();
    EXPECT_EQ(badge.lastConfirmed(), -1);
    badge.refresh();
    settle();
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(badge.lastConfirmed(), 0);
    runTask(badge.clearNotifications());
    host.fail("clearNotifications");
    runTask(badge.clearNotifications()); // ignored
    EXPECT_EQ(host.argumentsOf("clearNotifications").size(), 2u);
}
