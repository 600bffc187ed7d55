// The adapters of the real services pass calls through: local mode on a
// replica file in a temporary product folder, the preferences, the log and
// the remote configuration.

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "app/binding/service_adapters.h"
#include "_shared/orvane.h"
#include "app/local/app_badge.h"
#include "app/local/attachment_service.h"
#include "app/local/app_log.h"
#include "app/local/host_channel.h"
#include "app/local/local_mode.h"
#include "app/local/mode_platform_io.h"
#include "app/local/preferences.h"
#include "app/local/remote_config.h"
#include "support/testing/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

using orvane::test::runTask;
using orvane::test::waitUntil;

// Local mode, the preferences, the device id source, the attachment service and the host channel
// are process-wide, so a test that changes one leaves it changed for the next. SetUp installs the
// first of these afresh around an empty temporary folder, and TearDown takes them out again. The
// folder itself goes only with the fixture object, after TearDown has closed the replica file
// inside it.
struct ServiceAdapters : ::testing::Test {
    QTemporaryDir dir;
    // Shared with the installed preferences: a test can look at what an adapter wrote, or change a
    // value behind the adapter's back.
    std::shared_ptr<orvane::MemoryPreferences> store = std::make_shared<orvane::MemoryPreferences>();

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        orvane::installPreferences(store);
        // The same id is passed to Replica::open() in the tests, so a file prepared by hand and
        // local mode agree on the device.
        orvane::mode_io::setPlatformDeviceIdSource([] { return std::optional<QString>(QStringLiteral("dev-test")); });
    }
    void TearDown() override
    {
        // Closes first, while the preferences and the device id source are still installed.
        orvane::LocalMode::close();
        orvane::mode_io::setPlatformDeviceIdSource({});
        orvane::installPreferences(nullptr);
    }
};

TEST_F(ServiceAdapters, LocalModeOpensTheReplicaOfTheProductFolder)
{
    const QString path = orvane::LocalMode::replicaPath();
    // The temporary folder starts empty, so the folder of the replica file has to be made before
    // the file can be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // Prepares a file that already has an owner. It is closed again before init(), so local
        // mode opens the file itself and nothing else holds it.
        auto replica = Replica::open(path, QStringLiteral("dev-test"));
        LocalOrvane::ensureOwner(*replica, QStringLiteral("me@example.test"));
        replica->close();
    }
    ServicePreferences preferences;
    preferences.setValue(QString::fromLatin1(orvane::LocalMode::kLocalModeKey), true);
    EXPECT_EQ(store->getBool(QString::fromLatin1(orvane::LocalMode::kLocalModeKey)), true);

    ServiceLocalMode mode;
    int ready = 0;
    QObject::connect(&mode, &LocalMode::ownerReady, [&] { ++ready; });
    // The preference is already on here, yet nothing is open: only init() opens the replica.
    EXPECT_FALSE(mode.isOn());
    EXPECT_EQ(mode.replica(), nullptr);
    runTask(mode.init());
    EXPECT_TRUE(mode.isOn());
    EXPECT_FALSE(mode.isBootstrapping());
    ASSERT_NE(mode.replica(), nullptr);
    // The adapter hands out the very objects of the static service; it does not open a second
    // replica on the same file.
    EXPECT_EQ(mode.replica(), orvane::LocalMode::replica());
    ASSERT_NE(mode.client(), nullptr);
    EXPECT_EQ(mode.client(), orvane::LocalMode::client());
    // The signal may arrive after init() has returned, so the count is waited for and not read at
    // once.
    EXPECT_TRUE(waitUntil([&] { return ready == 1; }, 1000));

    // Closed past the adapter, on the static service. The adapter must then answer null, so it may
    // not keep pointers from an earlier call.
    orvane::LocalMode::close();
    EXPECT_EQ(mode.replica(), nullptr);
    EXPECT_EQ(mode.client(), nullptr);
}

TEST_F(ServiceAdapters, LocalModeStaysClosedWithThePreferenceOff)
{
    // The store is new for each test and holds no local mode key, so init() ends normally and
    // leaves everything closed.
    ServiceLocalMode mode;
    runTask(mode.init());
    EXPECT_FALSE(mode.isOn());
    EXPECT_EQ(mode.client(), nullptr);
}

TEST_F(ServiceAdapters, PreferencesLogAndRemoteConfiguration)
{
    ServicePreferences preferences;
    store->setString(QStringLiteral("shell.projectsPaneWidth"), QStringLiteral("300"));
    // The value is stored as the text "300"; getDouble() turns it into 300.0.
    EXPECT_EQ(preferences.getDouble(QStringLiteral("shell.projectsPaneWidth")), 300.0);
    preferences.remove(QStringLiteral("shell.projectsPaneWidth"));
    EXPECT_FALSE(store->value(QStringLiteral("shell.projectsPaneWidth")));

    ServiceAppLog log;
    log.append(QStringLiteral("adapter line"));
    // The log belongs to the whole process and may hold other lines, hence contains() and not a
    // comparison.
    EXPECT_TRUE(orvane::AppLog::instance().memoryText().contains(QStringLiteral("adapter line")));

    ServiceRemoteConfig config;
    runTask(config.load());
    EXPECT_FALSE(config.minSupportedVersion());
    const Json fetched = parseJson(
        QByteArrayLiteral(R"({"min_supported_version":"2.0","force_push":{"id":"m1","title":"T","body":"B"}})"));
    // The captured JSON lives in the closure and not in the coroutine's frame. Keeping the closure
    // in a named variable makes it outlive the refresh that awaits it.
    std::function<QCoro::Task<Json>()> fetch = [fetched]() -> QCoro::Task<Json> { co_return fetched; };
    runTask(config.refresh(fetch));
    EXPECT_FALSE(config.minSupportedVersion()) << "the copy in memory changes at the next load";
    // refresh() stores the fetched configuration and load() brings it into memory, so "2.0" shows
    // only after this second load.
    runTask(config.load());
    EXPECT_EQ(config.minSupportedVersion(), QStringLiteral("2.0"));
    const auto push = config.forcePush();
    ASSERT_TRUE(push);
    EXPECT_EQ(push->id, QStringLiteral("m1"));
    EXPECT_EQ(push->title, QStringLiteral("T"));
    EXPECT_EQ(push->body, QStringLiteral("B"));
    // The JSON has no "url", which comes out as an empty optional and not as an empty string.
    EXPECT_FALSE(push->url);
}

TEST_F(ServiceAdapters, AttachmentsGoIntoTheOutboxOfTheOpenReplica)
{
    const QString path = orvane::LocalMode::replicaPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        auto replica = Replica::open(path, QStringLiteral("dev-test"));
        LocalOrvane::ensureOwner(*replica, QStringLiteral("me@example.test"));
        replica->close();
    }
    store->setBool(QString::fromLatin1(orvane::LocalMode::kLocalModeKey), true);
    runTask(orvane::LocalMode::init());
    // Uploads go to a loopback port nobody listens on.
    orvane::Orvane nowhere(QStringLiteral("http://127.0.0.1:1"), std::make_shared<FixedTokenProvider>(QStringLiteral("t")));
    // The callback returns a reference to a local object, so it is taken out again at the end of
    // the test, before that object dies.
    orvane::AttachmentService::instance().setRestClient([&]() -> orvane::Orvane & { return nowhere; });
    ServiceAttachments attachments;
    const auto row = attachments.add(QStringLiteral("photo.png"), "png");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mime, QStringLiteral("image/png"));
    // Compares whole rows: what add() returned must equal what the outbox of the open replica
    // holds under that id.
    EXPECT_EQ(orvane::LocalMode::replica()->outboxById(row->id), row);
    // The bytes lie next to the replica file, under the row's id and not under "photo.png".
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(path).absolutePath() + QStringLiteral("/attachments/") + row->id));
    // A flush may be under way after add(); the replica is closed only once it has ended.
    ASSERT_TRUE(waitUntil([] { return !orvane::AttachmentService::instance().store()->isFlushing(); }, 5000));
    orvane::LocalMode::close();
    // Without an open replica there is no outbox, and add() returns nothing.
    EXPECT_FALSE(attachments.add(QStringLiteral("b.txt"), "b"));
    orvane::AttachmentService::instance().setRestClient({});
}

// The badge, the host channel bridge, the theme store and the notification
// actions reach the services of app/local.
TEST_F(ServiceAdapters, HostServicesThemeAndBackgroundTasks)
{
    auto channel = std::make_shared<orvane::HostChannelDouble>();
    orvane::installHostChannel(channel);
    ServiceHost host;
    host.startBadge();
    // The first badge value is sent some time after startBadge() returns.
    ASSERT_TRUE(waitUntil([&] { return !channel->argumentsOf("setBadge").empty(); }, 1000));
    EXPECT_EQ(channel->argumentsOf("setBadge").front(), QVariant(qint64(0))) << "no account, no unread tasks";
    runTask(host.clearNotifications());
    EXPECT_EQ(channel->argumentsOf("clearNotifications").size(), 1u);
    host.registerHostChannel();
    ASSERT_TRUE(channel->hasHandler());
    // Plays the host's side of the channel: the call goes into the handler that
    // registerHostChannel() installed.
    EXPECT_EQ(runTask(channel->callFromHost("activeRunCount")), QVariant(qint64(0)));
    EXPECT_EQ(channel->argumentsOf("readyForLinks").size(), 1u);
    // The badge service writes to the channel, so it stops before the channel is taken away.
    orvane::AppBadgeService::instance().stop();
    orvane::installHostChannel(nullptr);

    ServiceThemeStore theme;
    std::vector<ThemeMode> heard;
    QObject::connect(&theme, &ThemeStore::modeChanged, [&](ThemeMode mode) { heard.push_back(mode); });
    theme.set(ThemeMode::dark);
    EXPECT_EQ(store->getString(QStringLiteral("app.themeMode")), QStringLiteral("dark"));
    EXPECT_EQ(theme.mode(), ThemeMode::dark);
    // Changes the stored text without telling the theme store; load() must pick it up and announce
    // it through modeChanged.
    store->setString(QStringLiteral("app.themeMode"), QStringLiteral("light"));
    runTask(theme.load());
    EXPECT_EQ(theme.mode(), ThemeMode::light);
    EXPECT_EQ(heard.back(), ThemeMode::light);
    theme.set(ThemeMode::system);

    ServiceBackgroundTasks background;
    EXPECT_FALSE(runTask(background.updateStatusInBackground("t", "solved", std::nullopt))) << "signed out";
    ServiceAttachments attachments;
    EXPECT_FALSE(attachments.add(QStringLiteral("a.txt"), "abc")) << "signed out";
}

} // namespace
} // namespace orvane::app::test
