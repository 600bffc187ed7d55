// The whole road through the sign-in screen against the stand-in server with
// the real local mode, sync service and live socket: ask for a code, type a
// wrong one, ask again after the countdown, type the right one, land on the
// projects route, and sign out again.

#include "_shared/live_socket.h"
#include "_shared/orvane.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/app_root.h"
#include "app/auth/auth_provider.h"
#include "app/binding/service_adapters.h"
#include "app/local/local_mode.h"
#include "app/local/mode_platform_io.h"
#include "app/local/preferences.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "app/page/signin/login_page.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "live_server_fixture.h"

#include <QCoroTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

using namespace std::chrono_literals;

// Plays a user's keys and clicks through the real page, then checks what they leave outside it:
// the replica file, the preferences, the secret store, the list of recorded calls and the server's
// own answer to the token. SetUp passes hooks that merely add a name to that list, and starts the
// app after them; a test then chooses its first route with start. Sign-out is checked against the
// token and the replica path read while signed in, so those two must be taken beforehand.
struct SignInFlow : LiveServerFixture {
    void SetUp() override
    {
        LocalSessionServices::Hooks hooks;
        hooks.startBadge = [this] { calls.calls << "badge.start"; };
        hooks.stopBadge = [this] { calls.calls << "badge.stop"; };
        hooks.startDeviceHub = [this] { calls.calls << "deviceHub.start"; };
        setUpLive(QStringLiteral("dev-flow"), hooks);
        startApp();
    }

    LoginPage *page() const { return qobject_cast<LoginPage *>(app->navigator()->topPage()); }
    // A failed ASSERT in here leaves just this helper, and the test goes on. page() is asked at
    // each poll, since a submit can replace the page; the 20 s leave room for a real server.
    void press(LoadingButton *button)
    {
        ASSERT_TRUE(button->button()->isEnabled());
        button->button()->click();
        ASSERT_TRUE(waitUntil([&] { return !page() || !page()->submitButton() || !page()->submitButton()->isBusy(); },
                              20000));
        QCoreApplication::processEvents();
    }
    QString alertText() const
    {
        const auto dialogs = OrvaneAlertDialog::openDialogs(app);
        if (dialogs.isEmpty())
            return {};
        auto *text = dialogs.last()->findChild<QLabel *>("dialogText");
        return text ? text->text() : QString();
    }
};

TEST_F(SignInFlow, SignInThroughTheScreenThenSignOut)
{
    app->start("/login");
    ASSERT_TRUE(page());
    QTest::keyClicks(page()->emailField(), "demo@orvane.test");
    press(page()->submitButton());
    ASSERT_EQ(page()->cubit()->state().step, LoginStep::code) << alertText().toStdString();
    // Kept to tell the second request's answer from the first: the server picks the ids, so the
    // test can wait just for a different one.
    const QString firstTrack = page()->cubit()->state().trackId;

    // A wrong code: the alert, the step and the code stay.
    QTest::keyClicks(page()->codeField(), "000000");
    press(page()->submitButton());
    EXPECT_EQ(alertText(), "Wrong code");
    OrvaneAlertDialog::openDialogs(app).last()->close();
    EXPECT_EQ(page()->cubit()->state().step, LoginStep::code);
    EXPECT_FALSE(orvane::LocalMode::enabled());

    // A new code once the 60 seconds have passed (the countdown's ticks
    // stand in for the seconds).
    for (int i = 0; i < 59; ++i)
        page()->cubit()->tick();
    EXPECT_FALSE(page()->resendButton()->isEnabled());
    page()->cubit()->tick();
    ASSERT_TRUE(page()->resendButton()->isEnabled());
    page()->resendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page()->cubit()->state().trackId != firstTrack; }, 10000));
    EXPECT_EQ(page()->cubit()->state().resendIn, 60);

    // The right code.
    page()->codeField()->clear();
    // The clear above is needed because the refused code still fills the six places.
    QTest::keyClicks(page()->codeField(), "123456");
    // press() would stop waiting once the button is free; what counts here is that the route has
    // changed.
    page()->submitButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() != RouteId::login; }, 30000)) << alertText().toStdString();
    EXPECT_EQ(app->navigator()->locations(), QStringList{"/"});
    EXPECT_EQ(app->navigator()->topRoute(), RouteId::home);
    // The condition cannot hold, so this runs the event loop for the full 300 ms and gives a late
    // redirect time to happen.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(app->navigator()->topRoute(), RouteId::home) << "a signed-in user is not sent back to sign-in";
    EXPECT_TRUE(orvane::LocalMode::enabled());
    ASSERT_TRUE(orvane::LocalMode::client());
    EXPECT_TRUE(runTask(auth->isLoggedIn()));
    const QString token = secrets.items.at(QString::fromLatin1(SecureTokenStorage::kTokenKey));
    const QList<ProjectView> projects = runTask(orvane::LocalMode::client()->getProjects());
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].data.key, "DEMO");
    EXPECT_TRUE(calls.calls.contains("agents.startAll"));
    EXPECT_TRUE(calls.calls.contains("badge.start"));
    EXPECT_TRUE(calls.calls.contains("deviceHub.start"));
    const QString replicaPath = orvane::LocalMode::replicaPath();
    EXPECT_TRUE(QFile::exists(replicaPath));

    // Sign-out: bots stopped first, replica closed and deleted, token gone
    // here and on the server.
    calls.calls.clear();
    runTask(auth->signOut());
    // The list was cleared just before sign-out, so entry 0 is its first call. value(0) gives an
    // empty string for an empty list instead of failing hard.
    EXPECT_EQ(calls.calls.value(0), "agents.stopAll:выход из аккаунта");
    EXPECT_TRUE(calls.calls.contains("badge.stop"));
    EXPECT_FALSE(orvane::LocalMode::enabled());
    EXPECT_FALSE(orvane::LocalMode::replica());
    EXPECT_FALSE(QFile::exists(replicaPath));
    // A missing key counts as off, so removing the setting and storing false both pass.
    EXPECT_FALSE(servicePrefs->getBool(orvane::LocalMode::kLocalModeKey).value_or(false));
    EXPECT_FALSE(servicePrefs->getString(orvane::LocalMode::kReplicaAccountKey));
    EXPECT_FALSE(orvane::SyncService::instance().engine());
    EXPECT_TRUE(secrets.items.empty());
    EXPECT_EQ(runTask(auth->getAuthToken()), std::nullopt);
    EXPECT_FALSE(runTask(auth->isLoggedIn()));
    // A separate client sends the old token again: the checks above cover this side alone, and a
    // refusal here proves that the server has dropped it too.
    orvane::Orvane client(server->baseUrl(), std::make_shared<FixedTokenProvider>(token));
    EXPECT_THROW(runTask(client.whoami()), ApiException) << "the server forgot the token";
}

TEST_F(SignInFlow, ASignedOutStartIsSentToTheIntroThenToSignIn)
{
    app->start("/");
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() == RouteId::intro; }, 5000))
        << app->navigator()->topLocation().toStdString();
    // The intro has taken the place of the home route; with the home route still below it the
    // depth would be 2.
    EXPECT_EQ(app->navigator()->depth(), 1);
    app->navigator()->go("/");
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() == RouteId::login; }, 5000))
        << "the intro was shown once: straight to sign-in";
    EXPECT_EQ(app->navigator()->locations(), QStringList{"/login"});
}

} // namespace
} // namespace orvane::app::test
