/*
 * Checks how links become routes, how a route change alters the page stack, and which screen ends
 * up on top. The Routes tests call free functions on plain strings and sizes. The Navigation tests
 * start an app root on "/" over a small replica holding one project and three tasks, then go
 * through navigate() or directly through the navigator and read back locations, dialogs and pages.
 * The shared localMode points at the replica, so a task's status there decides between board and
 * archive, and a missing project ends in a dialog.
 */
#include "app/app_root.h"
#include "app/page/home/home_shell.h"
#include "app/page/intro/intro_page.h"
#include "app/router/navigation.h"
#include "app/router/navigator.h"
#include "app/router/routes.h"
#include "app/router/screen_factory.h"
#include "app/widgets/dialogs.h"
#include "app_fixture.h"
#include "runemark/view/selection_area.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

TEST(Routes, Matching)
{
    struct Case {
        const char *location;
        RouteId id;
        const char *taskKey;
        const char *comment; // "" for none
    };
    // Fixed words such as /login win over the one-segment task form, which also takes a bare key
    // like /ABC. The segment is percent-decoded, so /%20 gives a task key of one space, while
    // three segments match nothing.
    const Case cases[] = {
        {"/login", RouteId::login, "", ""},
        {"/intro?replay=1", RouteId::intro, "", ""},
        {"/", RouteId::home, "", ""},
        {"/personal", RouteId::personal, "", ""},
        {"/inbox", RouteId::inbox, "", ""},
        {"/bots", RouteId::bots, "", ""},
        {"/logs", RouteId::logs, "", ""},
        {"/ABC-12/archive", RouteId::archive, "ABC-12", ""},
        {"/ABC-12?comment_id=77", RouteId::task, "ABC-12", "77"},
        {"/ABC", RouteId::task, "ABC", ""},
        {"/%20", RouteId::task, " ", ""},
        {"/a/b/c", RouteId::unknown, "", ""},
    };
    for (const Case &c : cases) {
        const RouteMatch m = matchRoute(QString::fromLatin1(c.location));
        EXPECT_EQ(m.id, c.id) << c.location;
        EXPECT_EQ(m.taskKey, QString::fromLatin1(c.taskKey)) << c.location;
        // value_or folds an absent comment id into an empty string, so this table does not tell
        // the two apart.
        EXPECT_EQ(m.commentId.value_or(QString()), QString::fromLatin1(c.comment)) << c.location;
    }
    // The presence of the parameter is not enough: replay=0 leaves the flag off.
    EXPECT_TRUE(matchRoute(QStringLiteral("/intro?replay=1")).replay);
    EXPECT_FALSE(matchRoute(QStringLiteral("/intro?replay=0")).replay);
}

TEST(Routes, WideRule)
{
    // Height matters only in the middle widths: 800 is wide at height 600 but not at 900, while
    // 1000 is wide even at height 3000 and 719 is not wide even at height 100.
    EXPECT_TRUE(isWideSize({800, 600}));
    EXPECT_FALSE(isWideSize({800, 900}));
    EXPECT_TRUE(isWideSize({1000, 3000}));
    EXPECT_FALSE(isWideSize({719, 100}));
}

TEST(Routes, ScreenNames)
{
    // Task links collapse into one name, so the key does not reach the screen name. /AB1-12 has a
    // digit in its key and comes back unchanged, as does /ABC, which has no number.
    const std::pair<const char *, const char *> cases[] = {
        {"/bots", "/bots"}, {"/ABC-12", "/task"}, {"/ABC", "/ABC"}, {"/AB1-12", "/AB1-12"},
        {"/ABC-12/archive", "/task/archive"}, {"/", "/"},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(analyticsScreenName(QString::fromLatin1(path)), QString::fromLatin1(name)) << path;
}

TEST(Routes, BoardScreensAndLinks)
{
    // A bare project path counts as a board screen here, yet below it is not a board link: the
    // first rule judges the page being left, the second the link being opened.
    for (const char *yes : {"/inbox", "/bots", "/ABC", "/ABC-12", "/ABC-12/archive"})
        EXPECT_TRUE(isBoardScreenPath(QString::fromLatin1(yes))) << yes;
    for (const char *no : {"/", "/logs", "/personal/x", "/login/archive"})
        EXPECT_FALSE(isBoardScreenPath(QString::fromLatin1(no))) << no;
    EXPECT_TRUE(isBoardLink(QStringLiteral("/XYZ-3")));
    EXPECT_FALSE(isBoardLink(QStringLiteral("/XYZ")));
    EXPECT_EQ(linkProjectKey(QStringLiteral("/ABC-12/archive")), QStringLiteral("ABC"));
    // A fixed route such as /logs yields no key, although it has the same one-segment shape as
    // /ABC.
    EXPECT_EQ(linkProjectKey(QStringLiteral("/logs")), std::nullopt);
    EXPECT_EQ(linkProjectKey(QStringLiteral("/a/b/c")), std::nullopt);
}

// Holds the data and the screen factory that the app root works on. At 700 by 900 the window
// starts narrow, so task links open as pages of their own unless a test widens it.
struct Navigation : AppFixture {
    ReplicaData data;
    ScreenFactory screens;
    AppRoot *app = nullptr; // in the fixture's window
    QString abc;

    void SetUp() override
    {
        AppFixture::SetUp();
        abc = data.project(QStringLiteral("ABC"));
        // Tasks 12 and 7 have statuses that lead to the archive; task 13 keeps the default and
        // opens on the board. The expected links in the tests below rest on this.
        data.task(abc, 12, QStringLiteral("declined"));
        data.task(abc, 13);
        data.task(abc, 7, QStringLiteral("closed"));
        // Both pointers are set before showRoot, so the first page is already built with the
        // replica in place.
        localMode.replicaPtr = data.replica.get();
        localMode.clientPtr = data.client.get();
        app = showRoot(screens, {700, 900}, QStringLiteral("/"));
    }
    void TearDown() override
    {
        // The window goes first because it holds the app root, which uses screens and data.
        // Members of this struct are destroyed before those of the base fixture, so a window left
        // to the base would outlive them.
        window.reset();
        app = nullptr;
        AppFixture::TearDown();
    }
    // Read anew for each step, since a navigation may replace the top page and leave an earlier
    // pointer stale.
    QWidget *ctx() const { return app->navigator()->topPage(); }
    // Gives the last dialog in the open list, or null when none is open, so tests assert on it
    // before using it.
    OrvaneAlertDialog *dialog() const
    {
        const auto dialogs = OrvaneAlertDialog::openDialogs(app);
        return dialogs.isEmpty() ? nullptr : dialogs.last();
    }
};

TEST_F(Navigation, ArchiveRewrite)
{
    // The number is parsed rather than copied, so 007 becomes 7. On a rewrite comment_id is
    // carried over but x=1 is dropped; links that are not rewritten come back as they were.
    const std::pair<const char *, const char *> cases[] = {
        {"/ABC-12?comment_id=7", "/ABC-12/archive?comment_id=7"},
        {"/ABC-13?comment_id=7", "/ABC-13?comment_id=7"},
        {"/ABC-7?x=1", "/ABC-7/archive"},
        {"/ABC-007", "/ABC-7/archive"},
        {"/ABC", "/ABC"},
        {"/ABC-x", "/ABC-x"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(resolveTaskScreen(&localMode, QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    // With no replica there is no status to look up, and the link passes through unchanged.
    localMode.replicaPtr = nullptr;
    EXPECT_EQ(resolveTaskScreen(&localMode, QStringLiteral("/ABC-12")), QStringLiteral("/ABC-12"));
}

TEST_F(Navigation, DeepLinkReadiness)
{
    EXPECT_TRUE(deepLinkTargetReady(&localMode, QStringLiteral("/logs")));
    EXPECT_TRUE(deepLinkTargetReady(&localMode, QStringLiteral("/ABC-13")));
    // A well-formed link is not ready while its task or project is absent from the replica. A
    // malformed one like /ABC-x counts as ready, so it is not held back here; navigate() is what
    // refuses it.
    EXPECT_FALSE(deepLinkTargetReady(&localMode, QStringLiteral("/ABC-99")));
    EXPECT_FALSE(deepLinkTargetReady(&localMode, QStringLiteral("/NOPE")));
    EXPECT_TRUE(deepLinkTargetReady(&localMode, QStringLiteral("/ABC-x")));
    // Adding the task turns the same link ready, which shows that the answer is worked out from
    // the replica on each call.
    data.task(abc, 99);
    EXPECT_TRUE(deepLinkTargetReady(&localMode, QStringLiteral("/ABC-99")));
    localMode.replicaPtr = nullptr;
    EXPECT_TRUE(deepLinkTargetReady(&localMode, QStringLiteral("/NOPE-1")));
}

TEST_F(Navigation, PushReplaceAndClearStack)
{
    navigate(ctx(), QStringLiteral("/personal"));
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/", "/personal"}));
    navigate(ctx(), QStringLiteral("/ABC-13"));
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/", "/personal", "/ABC-13"}));
    // From a board screen a board link replaces the board.
    navigate(ctx(), QStringLiteral("/XYZ-3"));
    ASSERT_NE(dialog(), nullptr); // XYZ is not the account's project
    dialog()->close();
    navigate(ctx(), QStringLiteral("/ABC-13?comment_id=5"));
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/", "/personal", "/ABC-13?comment_id=5"}));
    // An archive link is not a board link: it is pushed.
    navigate(ctx(), QStringLiteral("/ABC-12"));
    // The rewrite comes before the choice between push and replace: /ABC-12 alone has the form of
    // a board link, but task 12 is declined, so the stack receives the archive link on top.
    EXPECT_EQ(app->navigator()->locations(),
              (QStringList{"/", "/personal", "/ABC-13?comment_id=5", "/ABC-12/archive"}));
    EXPECT_EQ(app->navigator()->topPage()->objectName(), QStringLiteral("archivePage"));
    // The archive is a board screen, so the next board link replaces it.
    navigate(ctx(), QStringLiteral("/ABC-13"));
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/", "/personal", "/ABC-13?comment_id=5", "/ABC-13"}));
    // The first option clears the stack: four entries shrink to /login alone.
    navigate(ctx(), QStringLiteral("/login"), NavigateOptions{true, false, {}});
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/login"}));
}

// Text is selected across the components of one page, never into the page
// underneath: each page has a selection area of its own.
TEST_F(Navigation, EveryPageHasASelectionAreaOfItsOwn)
{
    QWidget *first = ctx();
    navigate(ctx(), QStringLiteral("/personal"));
    QWidget *second = ctx();
    ASSERT_NE(first, second);
    const auto areaOf = [](QWidget *page) {
        // Only direct children are searched, so an area nested deeper in the page would not be
        // taken for the page's own.
        return page->findChild<runemark::SelectionArea *>(QString(), Qt::FindDirectChildrenOnly);
    };
    ASSERT_NE(areaOf(first), nullptr);
    ASSERT_NE(areaOf(second), nullptr);
    EXPECT_NE(areaOf(first), areaOf(second));
}

// Going to the projects keeps the page already there; after leaving a
// project it is built anew, so no pane keeps the project's board.
TEST_F(Navigation, LeavingAProjectBuildsTheProjectsAnew)
{
    navigate(ctx(), QStringLiteral("/ABC-13"));
    popUntilProjects(ctx());
    QWidget *projects = ctx();
    ASSERT_EQ(app->navigator()->topLocation(), QStringLiteral("/"));
    // Already on "/", this call must leave the page object itself alone, hence the comparison of
    // pointers and not of locations.
    popUntilProjects(ctx());
    EXPECT_EQ(ctx(), projects);
    leaveToProjects(ctx());
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/"));
    EXPECT_NE(ctx(), projects);
    // The new page takes the place of the old one instead of being pushed over it.
    EXPECT_EQ(app->navigator()->depth(), 1);
}

TEST_F(Navigation, MissingProjectIsRefused)
{
    navigate(ctx(), QStringLiteral("/NOPE-1"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->titleText(), QStringLiteral("Failed"));
    EXPECT_EQ(dialog()->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("Ничего не найдено: Проект NOPE"));
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/"}));
}

TEST_F(Navigation, LinksThatDoNotParseAreRefusedWithoutThrowing)
{
    // The three cases are a number that is no number, one of twenty digits that overflows 64 bits,
    // and a number with a trailing letter in an archive link.
    for (const char *link : {"/ABC-x", "/ABC-99999999999999999999", "/ABC-1x/archive"}) {
        EXPECT_NO_THROW(navigate(ctx(), QString::fromLatin1(link))) << link;
        ASSERT_NE(dialog(), nullptr) << link;
        EXPECT_TRUE(dialog()->findChild<QLabel *>(QStringLiteral("dialogText"))->text().endsWith(
            QString::fromLatin1(link)))
            << link;
        // Closed in each round so that the next link is judged by its own dialog.
        dialog()->close();
        EXPECT_EQ(app->navigator()->locations(), (QStringList{"/"})) << link;
    }
}

TEST_F(Navigation, NavigationNeverWrites)
{
    // Taken after the fixture has created its tasks, so only a change made by the links themselves
    // could alter the value. The links cover an archived task, an open one, a project, a missing
    // project, a malformed link and a fixed route.
    const qint64 before = data.replica->ownOpsAfter(0);
    for (const char *link : {"/ABC-12", "/ABC-13?comment_id=1", "/ABC", "/NOPE", "/ABC-x", "/bots"})
        navigate(ctx(), QString::fromLatin1(link));
    EXPECT_EQ(data.replica->ownOpsAfter(0), before);
}

TEST_F(Navigation, PaneOpenerTakesTaskAndArchiveLinks)
{
    QStringList opened;
    // The opener is a shared slot returned by reference, and the lambda refers to a local list, so
    // it must be emptied before this test returns.
    shellPaneOpener() = [&opened](const QString &link) { opened << link; };
    navigate(ctx(), QStringLiteral("/personal"));
    auto *popup = alert(ctx(), QStringLiteral("t"), QStringLiteral("m"));
    Q_UNUSED(popup);
    navigate(ctx(), QStringLiteral("/ABC-13"));
    // Pop-ups closed, the router back at "/", the link in the pane.
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(app).isEmpty());
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/"}));
    navigate(ctx(), QStringLiteral("/ABC-12"));
    // Set again so that an opener is surely present when /ABC is opened; the project link still
    // goes to the router and is not added to the list.
    shellPaneOpener() = [&opened](const QString &link) { opened << link; };
    navigate(ctx(), QStringLiteral("/ABC"));
    // The opener receives the link after the archive rewrite, not the one passed to navigate().
    EXPECT_EQ(opened, (QStringList{"/ABC-13", "/ABC-12/archive"}));
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/ABC"));
    // The checks above do not leave the test when they fail, so this reset is reached either way
    // and no later test calls into the dead list.
    shellPaneOpener() = nullptr;
}

TEST_F(Navigation, RouteScreensNarrowAndWide)
{
    navigate(ctx(), QStringLiteral("/ABC-13?comment_id=77"));
    QWidget *board = app->navigator()->topPage();
    EXPECT_EQ(board->objectName(), QStringLiteral("boardPage"));
    EXPECT_EQ(board->property("commentId").toString(), QStringLiteral("77"));
    // go() takes the location as it stands. The blank key still matches the task route, but the
    // projects page is shown for it.
    app->navigator()->go(QStringLiteral("/%20"));
    EXPECT_EQ(app->navigator()->topPage()->objectName(), QStringLiteral("projectsPage"));
    app->navigator()->go(QStringLiteral("/ABC-12/archive"));
    EXPECT_EQ(app->navigator()->topPage()->property("commentId").toString(), QString());
    // Wider than the rule: the same link shows the shell with the task in its pane.
    app->navigator()->go(QStringLiteral("/ABC-13?comment_id=77"));
    // Only the size changes; the location stays, and the top page must now be the shell.
    resizeWindow({1200, 800});
    auto *shell = qobject_cast<HomeShell *>(app->navigator()->topPage());
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(shell->splitShown());
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane:ABC-13:null:77:0"));
    // These routes keep a full page even in a wide window, so the cast to the shell gives null,
    // whereas /bots below opens in the pane.
    for (const char *full : {"/inbox", "/logs"}) {
        app->navigator()->go(QString::fromLatin1(full));
        EXPECT_EQ(qobject_cast<HomeShell *>(app->navigator()->topPage()), nullptr) << full;
    }
    app->navigator()->go(QStringLiteral("/bots"));
    shell = qobject_cast<HomeShell *>(app->navigator()->topPage());
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->paneScreenKey(), QStringLiteral("pane-bots:0"));
    app->navigator()->go(QStringLiteral("/ABC-12"));
    shell = qobject_cast<HomeShell *>(app->navigator()->topPage());
    ASSERT_NE(shell, nullptr);
    // The link was given without /archive and did not pass through navigate(), yet the pane shows
    // the archive for the declined task.
    EXPECT_TRUE(shell->paneScreenKey().startsWith(QStringLiteral("pane-archive:ABC-12:")));
}

TEST_F(Navigation, ProjectIdentifierFromTheExtra)
{
    // The third option carries the project's identifier along with the link, and the page must
    // expose that same value.
    navigate(ctx(), QStringLiteral("/ABC"), NavigateOptions{false, false, QVariant(abc)});
    EXPECT_EQ(app->navigator()->topPage()->property("projectId").toString(), abc);
}

} // namespace
} // namespace orvane::app::test
