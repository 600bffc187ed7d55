#pragma once

// The application over the stand-in server ("--demo") with the real local
// mode, sync service, live socket, token storage and sign-in: what the
// end-to-end screen tests share.  A test sets it up with this computer's
// device id and the session hooks it watches, then makes the window with
// `startApp()`.

#include "_shared/live_socket.h"
#include "_shared/orvane.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/app_root.h"
#include "app/auth/auth_provider.h"
#include "app/binding/sign_in_binding.h"
#include "app/binding/service_adapters.h"
#include "app/local/local_mode.h"
#include "app/local/mode_platform_io.h"
#include "app/local/preferences.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "app/router/screen_factory.h"
#include "app_fixture.h"

#include <QCoroTimer>
#include <QTemporaryDir>

namespace orvane::app::test {

struct LiveServerFixture : AppFixture {
    QTemporaryDir data;
    std::unique_ptr<orvane::test::TrackerServerProcess> server;
    std::shared_ptr<orvane::MemoryPreferences> servicePrefs = std::make_shared<orvane::MemoryPreferences>();
    ServiceLocalMode realLocalMode;
    ServiceSync realSync;
    LocalAccountActions realAccount;
    MemorySecretStore secrets;
    std::unique_ptr<SecureTokenStorage> tokens;
    std::unique_ptr<LocalSessionServices> session;
    std::unique_ptr<AuthProvider> auth;
    ScreenFactory screens;
    AppRoot *app = nullptr; // in the fixture's window

    // The server, the services and the sign-in; `hooks.agents` is the
    // fixture's agent double.
    void setUpLive(const QString &deviceId, LocalSessionServices::Hooks hooks = {})
    {
        ASSERT_TRUE(data.isValid());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        orvane::installPreferences(servicePrefs);
        mode_io::setPlatformDeviceIdSource([deviceId] { return std::optional<QString>(deviceId); });
        server = std::make_unique<orvane::test::TrackerServerProcess>(QStringList{"--demo"});
        qputenv("ORVANE_API_URL", server->baseUrl().toUtf8());
        SyncEngineOptions options;
        options.log = [](const QString &) {};
        options.delay = [](std::chrono::milliseconds) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        };
        orvane::SyncService::instance().setEngineOptions(options);
        orvane::SyncService::instance().setConnectLiveSocket([] { orvane::connectLiveSocket(); });
        orvane::Orvane::setConsoleSink([](const QString &) {});

        AppFixture::SetUp();
        tokens = std::make_unique<SecureTokenStorage>(&secrets, &preferences, [](const QString &) {});
        orvane::installAuthTokenSource(std::make_shared<StoredTokenProvider>(tokens.get()));
        hooks.agents = &agents;
        session = std::make_unique<LocalSessionServices>(hooks);
        AuthProvider::Options authOptions;
        authOptions.diagnostic = [](const QString &) {};
        auth = std::make_unique<AuthProvider>(tokens.get(), session.get(), authOptions);
        scope->services().localMode = &realLocalMode;
        scope->services().sync = &realSync;
        scope->services().account = &realAccount;
        scope->services().signIn = auth.get();
    }

    // The window, signed-out pages redirected to the sign-in screen.
    void startApp()
    {
        screens.redirectSignedOut = true;
        app = showRoot(screens, {1200, 800}, std::nullopt);
    }

    void TearDown() override
    {
        window.reset();
        app = nullptr;
        orvane::SyncService::instance().stop();
        orvane::LiveSocket::instance().disconnect();
        orvane::installAuthTokenSource(nullptr);
        orvane::LocalMode::close();
        mode_io::setPlatformDeviceIdSource({});
        orvane::installPreferences(nullptr);
        orvane::Orvane::setConsoleSink({});
        qunsetenv("ORVANE_API_URL");
        AppFixture::TearDown();
    }
};

} // namespace orvane::app::test
