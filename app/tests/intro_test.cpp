/*
 * Runs the introduction through the app's navigator, on a first start and as a replay from the
 * settings, and checks which locations remain afterwards. The fixture shows the root without a
 * location, so most tests set up the preferences and then call start() themselves.
 */
#include "app/app_root.h"
#include "app/page/intro/intro_page.h"
#include "app/router/navigation.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app_fixture.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

struct Intro : AppFixture {
    ScreenFactory screens;
    AppRoot *app = nullptr; // in the fixture's window
    void SetUp() override
    {
        AppFixture::SetUp();
        app = showRoot(screens, {900, 700}, std::nullopt);
    }
    void TearDown() override
    {
        // The app root lives in the window, so the pointer to it is dead from here on and is
        // cleared at once.
        window.reset();
        app = nullptr;
        AppFixture::TearDown();
    }
    // Null when another page is on top; tests that have just opened the introduction assert on it
    // first.
    IntroPage *intro() const { return qobject_cast<IntroPage *>(app->navigator()->topPage()); }
};

TEST_F(Intro, ShownFlagAndAFailingStore)
{
    EXPECT_FALSE(introShown(&preferences));
    preferences.failing = true;
    // A store that cannot be read counts as "shown".
    EXPECT_TRUE(introShown(&preferences));
    app->start(QStringLiteral("/intro"));
    ASSERT_NE(intro(), nullptr); // marking it shown fails silently
    preferences.failing = false;
    // The flag is still unset once the store works again, so neither the failed write nor the
    // earlier answer was kept.
    EXPECT_FALSE(introShown(&preferences));
}

TEST_F(Intro, FirstStartSkipOpensSignInWithNothingBehind)
{
    app->start(QStringLiteral("/intro"));
    ASSERT_NE(intro(), nullptr);
    EXPECT_TRUE(introShown(&preferences)); // marked when first shown
    EXPECT_TRUE(intro()->skipButton()->isVisible());
    EXPECT_TRUE(intro()->nextButton()->isVisible());
    EXPECT_FALSE(intro()->startButton()->isVisible());
    EXPECT_FALSE(intro()->back()); // no back navigation on a first start
    intro()->skipButton()->click();
    // Comparing the whole stack shows that the introduction was replaced, not covered.
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/login"}));
}

TEST_F(Intro, StepsToTheLastPageAndGetsStarted)
{
    app->start(QStringLiteral("/intro"));
    // Page 0 is already showing, so kPageCount - 1 clicks reach the last page.
    for (int i = 1; i < IntroPage::kPageCount; ++i) {
        intro()->nextButton()->click();
        EXPECT_EQ(intro()->currentIndex(), i);
    }
    EXPECT_FALSE(intro()->skipButton()->isVisible());
    EXPECT_FALSE(intro()->nextButton()->isVisible());
    EXPECT_TRUE(intro()->startButton()->isVisible());
    intro()->startButton()->click();
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/login"}));
}

TEST_F(Intro, ReplayReturnsToSettings)
{
    preferences.values[QString::fromLatin1(kIntroShownKey)] = true;
    // Each round starts afresh with the introduction pushed over the settings, and each way out
    // must uncover them again.
    for (const char *way : {"skip", "start", "back"}) {
        app->start(QStringLiteral("/personal"));
        app->navigator()->push(QStringLiteral("/intro?replay=1"));
        ASSERT_NE(intro(), nullptr);
        EXPECT_TRUE(intro()->isReplay());
        if (QLatin1String(way) == QLatin1String("skip")) {
            intro()->skipButton()->click();
        } else if (QLatin1String(way) == QLatin1String("start")) {
            intro()->pager()->jumpTo(3);
            intro()->startButton()->click();
        } else {
            // True means the step back was handled, unlike on a first start.
            EXPECT_TRUE(intro()->back());
        }
        EXPECT_EQ(app->navigator()->locations(), (QStringList{"/personal"})) << way;
    }
}

TEST_F(Intro, RussianTexts)
{
    makeScope(QStringLiteral("ru"));
    app = showRoot(screens, {1200, 800}, QStringLiteral("/intro"));
    EXPECT_EQ(intro()->skipButton()->text(), QStringLiteral("Пропустить"));
    EXPECT_EQ(intro()->nextButton()->text(), QStringLiteral("Далее"));
    // The start button is hidden on the first page but has its text already.
    EXPECT_EQ(intro()->startButton()->text(), QStringLiteral("Начать"));
}

} // namespace
} // namespace orvane::app::test
