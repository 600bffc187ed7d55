// The sign-in screen and its state container with a scripted sign-in service.

#include "app/app_root.h"
#include "app/page/signin/login_page.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

// Checks the sign-in screen in layers: the state value, the cubit that holds it, the logo's
// bounce, then the full page in an app window. The scripted service notes code requests and code
// checks as text and answers from fields, so a page test sets the answer, types, clicks submit and
// reads the cubit, the widgets or the open alert. Most ticks are given by hand, which keeps the
// sixty-second countdown out of the test time.
class ScriptedSignIn final : public SignInService {
public:
    QCoro::Task<OtpRequest> requestOtp(QString email) override
    {
        calls << "request:" + email;
        if (requestThrows)
            throw Error("Нет доступа: бан");
        OtpRequest answer = nextRequest;
        co_return answer;
    }
    QCoro::Task<std::optional<OtpLoginError>> verifyOtp(QString trackId, QString code) override
    {
        calls << "verify:" + trackId + ":" + code;
        std::optional<OtpLoginError> answer = nextVerify;
        co_return answer;
    }
    QCoro::Task<bool> isLoggedIn() override { co_return false; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<void> deleteAccount() override { co_return; }

    QStringList calls;
    OtpRequest nextRequest{QStringLiteral("track-1"), std::nullopt};
    // Empty means the code is accepted; a test sets an error kind to have it refused, and the
    // value stays until it is changed.
    std::optional<OtpLoginError> nextVerify;
    bool requestThrows = false;
};

TEST(LoginStateTest, CanSubmit)
{
    LoginState s;
    EXPECT_FALSE(s.setEmail("   ").canSubmit()) << "blanks only";
    EXPECT_TRUE(s.setEmail(" a@b ").canSubmit());
    // canSubmit judges the field of the current step, so the step changes before codes are tried:
    // five digits are too few, six are enough.
    s.step = LoginStep::code;
    EXPECT_FALSE(s.setCode("12345").canSubmit());
    EXPECT_TRUE(s.setCode("123456").canSubmit());
}

TEST(LoginCubitTest, CountdownFromSixtyToTheResendButton)
{
    LoginCubit cubit;
    QList<int> seen;
    QObject::connect(&cubit, &LoginCubit::stateChanged, [&](const LoginState &s) { seen << s.resendIn; });
    cubit.updateEmail("me@example.test");
    cubit.codeSent("t1");
    EXPECT_EQ(cubit.state().step, LoginStep::code);
    EXPECT_EQ(cubit.state().trackId, "t1");
    EXPECT_TRUE(cubit.countdownRunning());
    // No event loop runs in this test, so the cubit's own timer cannot add ticks: 59 calls take 60
    // down to exactly 1.
    for (int i = 0; i < 59; ++i)
        cubit.tick();
    EXPECT_EQ(cubit.state().resendIn, 1) << "never earlier than 60 s";
    cubit.tick();
    EXPECT_EQ(cubit.state().resendIn, 0);
    EXPECT_FALSE(cubit.countdownRunning());
    EXPECT_EQ(seen.first(), 0); // the e-mail update
    EXPECT_EQ(seen[1], 60);
    EXPECT_EQ(seen.last(), 0);
    // Back to the e-mail step keeps the address and stops a countdown.
    cubit.codeSent("t2");
    cubit.tick();
    cubit.backToEmail();
    EXPECT_FALSE(cubit.countdownRunning());
    EXPECT_EQ(cubit.state(), (LoginState{LoginStep::email, "me@example.test", "", "", 0}));
    cubit.codeSent("t3");
    EXPECT_EQ(cubit.state().resendIn, 60);
    cubit.close();
    EXPECT_FALSE(cubit.countdownRunning());
    cubit.updateCode("1");
    EXPECT_EQ(cubit.state().code, "") << "a closed container emits nothing";
}

TEST(LoginCubitTest, TheTimerTicksEverySecond)
{
    LoginCubit cubit;
    cubit.codeSent("t1");
    // The real timer runs here. The wait leaves 2.5 s for the first one-second tick and must see
    // 59 before the next tick makes it 58.
    ASSERT_TRUE(waitUntil([&] { return cubit.state().resendIn == 59; }, 2500));
}

TEST(BouncingLogoTest, ThreeHopsOfFallingHeight)
{
    EXPECT_DOUBLE_EQ(BouncingLogo::liftAt(0), 0);
    // The argument is the share of the whole animation. Each hop takes a third, so the logo is
    // down at 1/3 and at its top at 1/6, 1/2 and 5/6; the first top is 30 * 5/6 = 25.
    EXPECT_NEAR(BouncingLogo::liftAt(1.0 / 3), 0, 1e-9);
    EXPECT_NEAR(BouncingLogo::liftAt(1), 0, 1e-9);
    EXPECT_NEAR(BouncingLogo::liftAt(1.0 / 6), 30 * (5.0 / 6), 1e-9);
    EXPECT_GT(BouncingLogo::liftAt(1.0 / 6), BouncingLogo::liftAt(0.5));
    EXPECT_GT(BouncingLogo::liftAt(0.5), BouncingLogo::liftAt(5.0 / 6));
    BouncingLogo logo;
    logo.setBounce(true);
    EXPECT_TRUE(logo.isHopping());
    logo.setBounce(true);
    EXPECT_TRUE(logo.isHopping());
    logo.setBounce(false);
    logo.setBounce(true); // a new hop each time the code step shows
    EXPECT_TRUE(logo.isHopping());
}

struct LoginPageTest : AppFixture {
    ScriptedSignIn signIn;
    ScreenFactory screens;
    AppRoot *app = nullptr; // in the fixture's window

    void SetUp() override
    {
        AppFixture::SetUp();
        // Set before showRoot, since that call opens /login and the page must find the script in
        // place.
        scope->services().signIn = &signIn;
        app = showRoot(screens, {900, 700}, "/login");
    }
    void TearDown() override
    {
        // Members of a base class outlive those of the derived one, so a window left to the
        // destructor would still stand after signIn and screens were gone.
        window.reset();
        app = nullptr;
        AppFixture::TearDown();
    }
    // Null when the top page is of another type. Ask again after a step that navigates or
    // rebuilds, as the page may be a new one.
    LoginPage *page() const { return qobject_cast<LoginPage *>(app->navigator()->topPage()); }
    void clickSubmit()
    {
        ASSERT_TRUE(page()->submitButton()->button()->isEnabled());
        page()->submitButton()->button()->click();
        // A submit is over when the page has gone, its button has gone, or the button is no longer
        // busy. page() is asked at each poll because the page can change meanwhile.
        waitUntil([&] { return !page() || !page()->submitButton() || !page()->submitButton()->isBusy(); }, 2000);
        QCoreApplication::processEvents();
    }
    // Gives the last open alert as "title: text", or an empty string with none open, so a test can
    // also check that nothing was shown.
    QString alertText() const
    {
        const auto dialogs = OrvaneAlertDialog::openDialogs(app);
        if (dialogs.isEmpty())
            return {};
        auto *text = dialogs.last()->findChild<QLabel *>("dialogText");
        return dialogs.last()->titleText() + ": " + (text ? text->text() : QString());
    }
};

TEST_F(LoginPageTest, EmailStepTrimsAndMovesToTheCodeStep)
{
    ASSERT_NE(page(), nullptr);
    ASSERT_TRUE(page()->emailField());
    EXPECT_FALSE(page()->submitButton()->button()->isEnabled());
    QTest::keyClicks(page()->emailField(), "   ");
    EXPECT_FALSE(page()->submitButton()->button()->isEnabled()) << "blanks only";
    QTest::keyClicks(page()->emailField(), "me@example.test  ");
    clickSubmit();
    EXPECT_EQ(signIn.calls, QStringList{"request:me@example.test"});
    EXPECT_EQ(page()->cubit()->state().step, LoginStep::code);
    EXPECT_TRUE(page()->logo()->isHopping());
    auto *sent = page()->findChild<QLabel *>("codeSentLabel");
    ASSERT_TRUE(sent);
    // Four blanks after "to": one from the sentence and three typed. The label shows the field as
    // typed, while the request above carried the trimmed address.
    EXPECT_EQ(sent->text(), "The code has been sent to    me@example.test  ");
}

TEST_F(LoginPageTest, AnErrorKindShowsTheAlertAndKeepsTheStep)
{
    signIn.nextRequest = OtpRequest{std::nullopt, OtpLoginError::invalidEmail};
    QTest::keyClicks(page()->emailField(), "nope");
    clickSubmit();
    EXPECT_EQ(alertText(), "Error: Invalid email");
    EXPECT_EQ(page()->cubit()->state().step, LoginStep::email);
    EXPECT_EQ(page()->emailField()->text(), "nope");
}

TEST_F(LoginPageTest, NeitherTrackNorErrorDoesNothing)
{
    signIn.nextRequest = OtpRequest{};
    QTest::keyClicks(page()->emailField(), "me@example.test");
    clickSubmit();
    EXPECT_EQ(alertText(), "");
    EXPECT_EQ(page()->cubit()->state().step, LoginStep::email);
}

TEST_F(LoginPageTest, APassedOnFailureShowsTheButtonsFailureAlert)
{
    signIn.requestThrows = true;
    QTest::keyClicks(page()->emailField(), "me@example.test");
    clickSubmit();
    EXPECT_TRUE(alertText().contains("бан")) << alertText().toStdString();
}

TEST_F(LoginPageTest, CodeFieldTakesSixDigitsOnly)
{
    QTest::keyClicks(page()->emailField(), "me@example.test");
    clickSubmit();
    QLineEdit *code = page()->codeField();
    ASSERT_TRUE(code);
    // The letters are dropped as they are typed, which leaves five digits and a disabled button;
    // of "67" the 6 then fits and the 7 does not.
    QTest::keyClicks(code, "12a3b45");
    EXPECT_EQ(code->text(), "12345");
    EXPECT_FALSE(page()->submitButton()->button()->isEnabled());
    QTest::keyClicks(code, "67");
    EXPECT_EQ(code->text(), "123456") << "no seventh digit";
    EXPECT_TRUE(page()->submitButton()->button()->isEnabled());
}

TEST_F(LoginPageTest, ResendAfterTheCountdownAndChangeEmail)
{
    QTest::keyClicks(page()->emailField(), "me@example.test");
    clickSubmit();
    // This pointer is used through all sixty ticks, so a tick has to change the button in place; a
    // rebuilt one would leave it dangling.
    QPushButton *resend = page()->resendButton();
    ASSERT_TRUE(resend);
    EXPECT_FALSE(resend->isEnabled());
    EXPECT_EQ(resend->text(), "You can request a new code in 60 s");
    for (int i = 0; i < 59; ++i)
        page()->cubit()->tick();
    EXPECT_EQ(resend->text(), "You can request a new code in 1 s");
    EXPECT_FALSE(resend->isEnabled());
    page()->cubit()->tick();
    EXPECT_TRUE(resend->isEnabled());
    EXPECT_EQ(resend->text(), "Send the code again");
    signIn.nextRequest = OtpRequest{QStringLiteral("track-2"), std::nullopt};
    resend->click();
    ASSERT_TRUE(waitUntil([&] { return page()->cubit()->state().trackId == "track-2"; }, 2000));
    EXPECT_EQ(page()->cubit()->state().resendIn, 60);
    EXPECT_FALSE(page()->resendButton()->isEnabled());
    page()->changeEmailButton()->click();
    EXPECT_EQ(page()->cubit()->state().step, LoginStep::email);
    EXPECT_FALSE(page()->cubit()->countdownRunning());
    ASSERT_TRUE(page()->emailField());
    EXPECT_EQ(page()->emailField()->text(), "me@example.test");
}

TEST_F(LoginPageTest, ARightCodeReplacesTheStack)
{
    // Two entries on the stack, so that the single "/" expected at the end shows a replacement and
    // not a push.
    app->navigator()->go("/intro");
    app->navigator()->push("/login");
    QTest::keyClicks(page()->emailField(), "me@example.test");
    clickSubmit();
    signIn.nextVerify = OtpLoginError::wrongCode;
    QTest::keyClicks(page()->codeField(), "000000");
    clickSubmit();
    EXPECT_EQ(alertText(), "Error: Wrong code");
    OrvaneAlertDialog::openDialogs(app).last()->close();
    EXPECT_EQ(page()->codeField()->text(), "000000");
    signIn.nextVerify.reset();
    // The field still holds six digits and takes no seventh, so new ones would be refused without
    // this.
    page()->codeField()->clear();
    QTest::keyClicks(page()->codeField(), "123456");
    page()->submitButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() != RouteId::login; }, 2000));
    EXPECT_EQ(app->navigator()->locations(), QStringList{"/"}) << "nothing to go back to";
    EXPECT_EQ(signIn.calls.last(), "verify:track-1:123456");
}

TEST_F(LoginPageTest, RussianTexts)
{
    scope->setLanguage("ru");
    // The page was built with the earlier language; the rebuild makes it take its texts again.
    app->navigator()->rebuildAll();
    EXPECT_EQ(page()->submitButton()->button()->text(), "Войти");
    QTest::keyClicks(page()->emailField(), "me@example.test");
    clickSubmit();
    EXPECT_EQ(page()->resendButton()->text(), "Новый код можно запросить через 60 с");
    EXPECT_EQ(page()->changeEmailButton()->text(), "Изменить email");
    EXPECT_EQ(translate(scope->localizations(), OtpLoginError::network), "Нет соединения с сервером");
}

} // namespace
} // namespace orvane::app::test
