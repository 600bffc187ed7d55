// The sign-in module as the program binds it, against the stand-in server
// with the real local mode, sync service, dock badge and background jobs: a
// sign-in starts the badge (its number goes over "orvane.app") and lets the
// background pull read the token; a sign-out stops the badge (0) and empties
// the attachment store.

#include "_shared/live_socket.h"
#include "_shared/orvane.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/binding/sign_in_binding.h"
#include "app/local/app_badge.h"
#include "app/local/attachment_service.h"
#include "app/local/background_replica.h"
#include "app/local/host_channel.h"
#include "app/local/local_mode.h"
#include "app/local/mode_platform_io.h"
#include "app/local/preferences.h"
#include "app/local/product_paths.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "app/local/preferences.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

struct SignInBinding : ::testing::Test {
    QTemporaryDir data;
    std::unique_ptr<orvane::test::TrackerServerProcess> server;
    std::shared_ptr<orvane::MemoryPreferences> servicePrefs = std::make_shared<orvane::MemoryPreferences>();
    std::shared_ptr<orvane::HostChannelDouble> host = std::make_shared<orvane::HostChannelDouble>();
    MemoryPreferences preferences;
    MemorySecretStore secrets;
    std::unique_ptr<SignInBindings> bindings;
    QStringList printed;

    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        orvane::installPreferences(servicePrefs);
        mode_io::setPlatformDeviceIdSource([] { return std::optional<QString>(QStringLiteral("dev-binding")); });
        server = std::make_unique<orvane::test::TrackerServerProcess>(QStringList{"--demo"});
        qputenv("ORVANE_API_URL", server->baseUrl().toUtf8());
        SyncEngineOptions options;
        options.log = [](const QString &) {};
        options.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_await QCoro::sleepFor(20ms); };
        orvane::SyncService::instance().setEngineOptions(options);
        orvane::SyncService::instance().setConnectLiveSocket([] { orvane::connectLiveSocket(); });
        orvane::Orvane::setConsoleSink([](const QString &) {});
        orvane::setBackgroundConsole([this](const QString &line) { printed << line; });
        orvane::installHostChannel(host);
        bindings = std::make_unique<SignInBindings>(&preferences, LocalSessionServices::Hooks{}, &secrets);
    }

    void TearDown() override
    {
        bindings.reset();
        orvane::AppBadgeService::instance().stop();
        orvane::SyncService::instance().stop();
        orvane::LiveSocket::instance().disconnect();
        orvane::LocalMode::close();
        orvane::installHostChannel(nullptr);
        orvane::setBackgroundConsole({});
        mode_io::setPlatformDeviceIdSource({});
        orvane::installPreferences(nullptr);
        orvane::Orvane::setConsoleSink({});
        qunsetenv("ORVANE_API_URL");
    }

    std::vector<QVariant> badges() const { return host->argumentsOf("setBadge"); }
};

TEST_F(SignInBinding, SignInStartsTheBadgeAndSignOutStopsItAndEmptiesTheAttachments)
{
    orvane::AppBadgeService &badge = orvane::AppBadgeService::instance();
    AuthProvider &auth = bindings->auth;
    const OtpRequest request = runTask(auth.requestOtp("demo@orvane.test"));
    ASSERT_TRUE(request.trackId);
    ASSERT_EQ(runTask(auth.verifyOtp(*request.trackId, "123456")), std::nullopt);
    ASSERT_TRUE(orvane::LocalMode::client());

    // The badge runs and its number is the account's unread count.
    EXPECT_TRUE(badge.isRunning());
    ASSERT_TRUE(waitUntil([&] { return badge.lastConfirmed() == orvane::LocalMode::client()->unreadTotal(); }, 5000))
        << badge.lastConfirmed();
    ASSERT_FALSE(badges().empty());

    // The background pull reads the same token store: the server lets it in.
    runTask(orvane::backgroundSyncPull(server->baseUrl()));
    EXPECT_TRUE(printed.isEmpty()) << printed.join('\n').toStdString();

    // An attachment waiting in the store.
    const std::optional<AttachmentOutboxRow> queued =
        orvane::AttachmentService::instance().add({QStringLiteral("notes.txt"), QByteArray("seven bytes")});
    ASSERT_TRUE(queued);
    const QString attachments = orvane::productFolder() + QStringLiteral("/attachments");
    EXPECT_FALSE(QDir(attachments).isEmpty());

    host->clearCalls();
    runTask(auth.signOut());
    EXPECT_FALSE(badge.isRunning());
    ASSERT_TRUE(waitUntil([&] { return badge.lastConfirmed() == 0; }, 5000));
    if (!badges().empty()) {
        EXPECT_EQ(badges().back(), QVariant(qint64(0)));
    }
    EXPECT_FALSE(QDir(attachments).exists()) << "the attachment store is emptied";
    EXPECT_EQ(orvane::AttachmentService::instance().ensure(), nullptr);

    // Signed out: the background jobs find no token and no replica.
    EXPECT_FALSE(runTask(orvane::updateStatusInBackground(QStringLiteral("t"), QStringLiteral("done"), std::nullopt)));
}

} // namespace
} // namespace orvane::app::test
