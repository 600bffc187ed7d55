/*
 * Builds the home shell at chosen window sizes and checks its layout, its divider and the screen
 * in its pane; one test runs it inside the full app root instead. The fixture passes a recording
 * screen factory, so a test can read the arguments the shell gave the projects list and call the
 * callbacks in them. Stored widths go into the fixture's preferences before a shell is made. Pane
 * changes are followed through the pane's key, a string ending in a number that rises as new
 * content is opened.
 */
#include "app/app_root.h"
#include "app/page/home/home_shell.h"
#include "app/router/navigator.h"
#include "app/router/navigation.h"
#include "app/router/screen_factory.h"
#include "app_fixture.h"

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

// The projects list placeholder records what the shell handed it.
class RecordingScreens : public ScreenFactory {
public:
    // Keeps a copy of the arguments so that a test can call their callbacks later; the base class
    // still builds the page.
    QWidget *projectsPage(const ProjectsPageArgs &args, QWidget *parent) override
    {
        lastArgs = args;
        ++projectsBuilt;
        return ScreenFactory::projectsPage(args, parent);
    }
    ProjectsPageArgs lastArgs;
    int projectsBuilt = 0;
};

struct Shell : AppFixture {
    RecordingScreens screens;
    std::unique_ptr<HomeShell> shell;

    // The old shell goes first: assigning to the pointer alone would construct the new shell while
    // the old one still lives, and both deal with the one opener behind shellPaneOpener(). The
    // returned reference is valid until the next call.
    HomeShell &make(QSize size, HomeTab tab = HomeTab::tasks, std::optional<QString> location = std::nullopt)
    {
        shell.reset();
        resizeWindow(size);
        shell = std::make_unique<HomeShell>(screens, tab, location, root.data());
        shell->resize(size);
        return *shell;
    }
    int columnWidth() const { return shell->projectsColumn()->width(); }
    void TearDown() override
    {
        // The shell is a child of root as well as held by the pointer. Deleting it here detaches
        // it from root; if root were deleted first, Qt would delete the shell and the pointer
        // would then delete it again.
        shell.reset();
        AppFixture::TearDown();
    }
};

TEST_F(Shell, Layouts)
{
    struct Case {
        const char *name;
        QSize size;
        bool rail, split;
        int column; // 0: no split
    };
    // Height counts as well as width: 900 x 700 is split, while 900 x 1000 keeps the rail but has
    // no split.
    const Case cases[] = {
        {"1200 wide", {1200, 800}, true, true, 320},
        {"900 x 700", {900, 700}, true, true, 260},
        {"900 x 1000", {900, 1000}, true, false, 0},
        {"700 wide", {700, 500}, false, false, 0},
    };
    for (const Case &c : cases) {
        HomeShell &s = make(c.size);
        EXPECT_EQ(s.railShown(), c.rail) << c.name;
        EXPECT_EQ(s.bottomBarShown(), !c.rail) << c.name;
        EXPECT_EQ(s.splitShown(), c.split) << c.name;
        EXPECT_EQ(bool(shellPaneOpener()), c.split) << c.name;
        if (c.split) {
            EXPECT_EQ(columnWidth(), c.column) << c.name;
        }
    }
    shell.reset();
    // A destroyed shell must withdraw its opener, or later links would call into a dead object.
    EXPECT_FALSE(bool(shellPaneOpener()));
}

TEST_F(Shell, StoredDividerWidth)
{
    struct Case {
        const char *name;
        double stored;
        QSize size;
        int column;
    };
    // With 380 kept for the pane, a window 1100 wide has a split of 1011 and room for 631, so 560
    // is still the limit. At 900 the room would be 431, yet the column stops at 320: the window's
    // width lowers the bound.
    const Case cases[] = {
        {"900 is clamped to 560", 900, {1400, 900}, 560},
        {"and then to the space", 900, {1100, 800}, 560},
        {"narrow window caps at 320", 900, {900, 700}, 320},
        {"100 becomes 240", 100, {1200, 800}, 240},
        {"a width within the bounds", 400, {1200, 800}, 400},
    };
    for (const Case &c : cases) {
        preferences.values[QString::fromLatin1(kProjectsPaneWidthKey)] = c.stored;
        make(c.size);
        EXPECT_EQ(columnWidth(), c.column) << c.name;
    }
    preferences.values[QString::fromLatin1(kProjectsPaneWidthKey)] = 900;
    make({1200, 800});
    // The chosen width is reported after clamping, not as the stored 900.
    EXPECT_EQ(shell->chosenProjectsWidth(), 560.0);
    // A split 1200 - 89 = 1111 wide: the upper bound is 560.
    preferences.values[QString::fromLatin1(kProjectsPaneWidthKey)] = QStringLiteral("not a number");
    make({1200, 800});
    // A stored value that is no number counts as none, which gives the default for this window.
    EXPECT_EQ(columnWidth(), 320);
}

TEST_F(Shell, ColumnBoundsRule)
{
    // The arguments are the window's width, the split's width and the chosen width, if there is
    // one.
    EXPECT_EQ(projectsColumnBounds(1200, 1111, std::nullopt).width, 320);
    EXPECT_EQ(projectsColumnBounds(1200, 1111, std::nullopt).upper, 560);
    EXPECT_EQ(projectsColumnBounds(900, 811, std::nullopt).upper, 320);
    EXPECT_EQ(projectsColumnBounds(1000, 700, 600.0).width, 320); // 700 - 380
}

TEST_F(Shell, DraggingTheDividerStopsAtTheBoundsAndStoresAtTheEnd)
{
    make({1200, 800});
    PaneDivider *divider = shell->divider();
    ASSERT_NE(divider, nullptr);
    divider->dragStart(500);
    // Widths count from the column's width at dragStart, not from the last clamped one: 320 + 1000
    // stops at 560, 320 - 1000 stops at 240, and 320 + 30 gives 350.
    divider->dragUpdate(500 + 1000);
    EXPECT_EQ(columnWidth(), 560);
    // Nothing is stored while the drag goes on; dragEnd writes the final width once.
    EXPECT_TRUE(preferences.values.find(QString::fromLatin1(kProjectsPaneWidthKey)) == preferences.values.end());
    divider->dragUpdate(500 - 1000);
    EXPECT_EQ(columnWidth(), 240);
    divider->dragUpdate(500 + 30);
    EXPECT_EQ(columnWidth(), 350);
    divider->dragEnd();
    EXPECT_EQ(preferences.values.at(QString::fromLatin1(kProjectsPaneWidthKey)).toDouble(), 350.0);
    // The 11 pixel handle is centred on the column's edge, five pixels to each side of its middle
    // one.
    EXPECT_EQ(divider->x(), 350 - 5);
    EXPECT_EQ(divider->width(), 11);
    EXPECT_EQ(divider->objectName(), QStringLiteral("pane-divider"));
}

TEST_F(Shell, PaneKeysAndChanges)
{
    make({1200, 800});
    EXPECT_FALSE(shell->paneOpen());
    EXPECT_EQ(shell->paneScreen()->objectName(), QStringLiteral("orvaneProgress"));
    shell->autoSelectFirst({ProjectView{QStringLiteral("p1"), {QStringLiteral("ABC"), QStringLiteral("A")}, {}, {}}});
    // The choice takes effect only after events have run, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return shell->paneOpen(); }));
    // The key holds the kind of screen, the task or project key, the project id, the comment id
    // and the running number.
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:ABC:p1:null:1"));
    // Once the pane is open, the first project is not chosen again.
    shell->autoSelectFirst({ProjectView{QStringLiteral("p2"), {QStringLiteral("XYZ"), QStringLiteral("X")}, {}, {}}});
    // Lets a wrongly queued second choice happen before the key is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:ABC:p1:null:1"));
    shell->openInPane(QStringLiteral("/ABC-12/archive?comment_id=9"));
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane-archive:ABC-12:null:9:2"));
    shell->openInPane(QStringLiteral("/ABC-12"));
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:ABC-12:null:null:3"));
    shell->openBoard(QStringLiteral("ABC-12"), QStringLiteral("p1"));
    // openBoard cuts the task key ABC-12 down to its project ABC, whereas openInPane above kept
    // the whole key.
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:ABC:p1:null:4"));
    shell->openBotsBoard();
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane-bots:5"));
    EXPECT_EQ(shell->paneScreen()->objectName(), QStringLiteral("botsBoardPage"));
    shell->openBoard(std::nullopt);
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:null:null:null:6"));
    EXPECT_EQ(shell->paneScreen()->property("taskKey").toString(), QString()); // My Tasks
    shell->openInPane(QStringLiteral("/"));
    // My Tasks is already shown, so "/" leaves the key and its number alone.
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:null:null:null:6"));
}

TEST_F(Shell, TheOpenerOpensInThePaneAndSwitchesToTasks)
{
    make({1200, 800}, HomeTab::settings);
    EXPECT_TRUE(shell->isTabBuilt(HomeTab::settings));
    // In a split window the tasks tab is built even when the shell starts on another tab.
    EXPECT_TRUE(shell->isTabBuilt(HomeTab::tasks));
    EXPECT_FALSE(shell->isTabBuilt(HomeTab::bots));
    shellPaneOpener()(QStringLiteral("/ABC-3"));
    EXPECT_EQ(shell->tab(), HomeTab::tasks);
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:ABC-3:null:null:1"));
}

TEST_F(Shell, ArchivePaneClosesToTheProjectBoard)
{
    make({1200, 800}, HomeTab::tasks, QStringLiteral("/ABC-12/archive"));
    EXPECT_EQ(shell->paneScreen()->objectName(), QStringLiteral("archivePage"));
    shell->openBoard(QStringLiteral("ABC-12"), std::nullopt);
    EXPECT_EQ(shell->paneScreen()->property("taskKey").toString(), QStringLiteral("ABC"));
}

// A theme change builds the pages again in the program's window; the shell
// keeps its tab and the project in its pane.
TEST_F(Shell, ATabAndItsPaneSurviveAThemeChange)
{
    AppRoot *app = showRoot(screens, {1200, 800});
    // Looked up anew each time, because the theme change replaces the page and an old pointer
    // would dangle.
    auto top = [app] { return qobject_cast<HomeShell *>(app->navigator()->topPage()); };
    ASSERT_NE(top(), nullptr);
    top()->openBoard(QStringLiteral("ABC"), QStringLiteral("p1"));
    top()->onTab(int(HomeTab::settings));
    const QString pane = top()->paneScreenKey();
    HomeShell *before = top();
    scope->setBrightness(Brightness::dark);
    ASSERT_NE(top(), nullptr);
    EXPECT_NE(top(), before) << "the page is built again in the new theme";
    EXPECT_EQ(top()->tab(), HomeTab::settings);
    EXPECT_TRUE(top()->paneOpen());
    // Compares "pane:ABC:p1:null" only; the running number belongs to one shell and may differ in
    // the rebuilt one.
    EXPECT_EQ(top()->paneScreenKey().section(QLatin1Char(':'), 0, 3), pane.section(QLatin1Char(':'), 0, 3));
    EXPECT_EQ(app->navigator()->depth(), 1);
}

TEST_F(Shell, TabsAreBuiltOnFirstUseAndKept)
{
    make({700, 600});
    EXPECT_FALSE(shell->isTabBuilt(HomeTab::bots));
    shell->onTab(1);
    EXPECT_TRUE(shell->isTabBuilt(HomeTab::bots));
    QWidget *bots = shell->tabPage(HomeTab::bots);
    shell->onTab(0);
    shell->onTab(1);
    // The same widget comes back, so a tab keeps its state between visits.
    EXPECT_EQ(shell->tabPage(HomeTab::bots), bots);
    EXPECT_EQ(screens.lastArgs.inShell, false);
}

TEST_F(Shell, SplitHandsItsCallbacksToTheList)
{
    make({1200, 800});
    ASSERT_TRUE(screens.lastArgs.inShell);
    screens.lastArgs.onOpenBots();
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane-bots:1"));
    screens.lastArgs.onOpenBoard(QStringLiteral("XYZ"), QStringLiteral("p9"));
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:XYZ:p9:null:2"));
    // A board opened from the list is also marked there, by its project key.
    EXPECT_EQ(shell->projectsColumn()->property("selectedKey").toString(), QStringLiteral("XYZ"));
}

} // namespace
} // namespace orvane::app::test
