// The dialogs and sheets of the real screens as layers of the program's
// window: a task view opened from a card stays with its board (hidden under
// a pushed route or another tab of the home shell, closed when the board
// goes), the top layer keeps the focus
// and Escape closes it alone, and toasts and banners stand above them all.

#include "boards_fixture.h"

#include "app/page/board/task_table.h"
#include "app/page/home/home_shell.h"
#include "app/page/task/comments/comment_thread.h"
#include "app/page/task/comments/mention_field.h"
#include "app/page/task/task_view.h"
#include "app/router/navigation.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/layers.h"
#include "app/widgets/toast_host.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace orvane::app::test {
namespace {

struct Layers : BoardsFixture {
    QString abc;
    void SetUp() override
    {
        BoardsFixture::SetUp();
        abc = data->project(QStringLiteral("ABC"));
        task(abc, 1, QStringLiteral("Первая"));
    }
    // The window in front, so that it has the keyboard.
    void activate()
    {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The board's card clicked with the mouse: its task view.
    OrvaneAlertDialog *openTaskView(BoardPage *page)
    {
        TaskThumbnail *shown = card(page->upperTable(), QStringLiteral("Первая"));
        if (!shown)
            return nullptr;
        QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(20, 12));
        waitUntil([&] { return lastDialog() && lastDialog()->findChild<ViewTaskWidget *>(); });
        return lastDialog();
    }
    static bool inside(const QWidget *layer)
    {
        const QWidget *focus = QApplication::focusWidget();
        return focus && (focus == layer || layer->isAncestorOf(focus));
    }
    static void deleteDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// "orvane:///personal" with a task view open: the settings page is pushed
// over the board and the task view goes under with the board; back on the
// board it shows again; a move that drops the board closes it.
TEST_F(Layers, ATaskViewStaysWithItsBoardUnderAnotherRoute)
{
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_TRUE(page);
    activate();
    QPointer<OrvaneAlertDialog> view = openTaskView(page);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->page(), page);
    EXPECT_TRUE(waitUntil([&] { return inside(view); })) << "a task view opened with the mouse takes the focus";

    // As the program opens a deep link: from its window.
    navigate(window.get(), QStringLiteral("/personal"));
    ASSERT_EQ(app->navigator()->topLocation(), QStringLiteral("/personal"));
    EXPECT_FALSE(view->isVisible()) << "the task view is not left over the settings page";
    EXPECT_EQ(LayerGuard::topLayer(window.get()), nullptr);

    app->navigator()->pop();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible()) << "back on the board, its task view is there again";
    EXPECT_EQ(LayerGuard::topLayer(window.get()), view.data());

    app->navigator()->go(QStringLiteral("/logs"));
    deleteDeferred();
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(window.get()).isEmpty()) << "the board went, and its task view";
}

// In a wide window the board is the home shell's pane: a task view opened
// from its card, and the comment sheet over it, belong to that board.  A
// press of the rail's "Settings" (as a screen reader presses it) hides both
// and Settings shows alone; back on "Tasks" they are there again in their
// order, the sheet on top with the keyboard.  A dialog opened for the board
// while Settings is shown waits for it.  A mouse click on the rail reaches
// the dialog's barrier: the task view closes.
TEST_F(Layers, ATaskViewInTheShellsPaneGoesWithItsTab)
{
    app = showRoot(screens, {1200, 800});
    activate();
    auto *shell = top<HomeShell>();
    ASSERT_TRUE(shell);
    shell->openBoard(QStringLiteral("ABC"), abc);
    QPointer<BoardPage> board;
    ASSERT_TRUE(waitUntil([&] {
        board = qobject_cast<BoardPage *>(shell->paneScreen());
        return board && board->shows() == BoardPage::Shows::projectBoard;
    }));
    settle();
    QPointer<OrvaneAlertDialog> view = openTaskView(board);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->page(), board.data()) << "the task view belongs to the board, not to the whole shell";
    auto *task = view->findChild<ViewTaskWidget *>();
    task->commentsButton()->click();
    QPointer<BottomSheet> sheet = task->commentSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return inside(sheet); }));

    const QList<QPushButton *> entries = shell->findChildren<QPushButton *>();
    const auto railEntry = [&](const QString &name) -> QPushButton * {
        for (QPushButton *entry : entries)
            if (entry->accessibleName() == name && entry->isVisible())
                return entry;
        return nullptr;
    };
    const auto pressThroughAccessibility = [](QPushButton *entry) {
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(entry);
        ASSERT_TRUE(node && node->actionInterface());
        node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    QPushButton *settings = railEntry(QStringLiteral("Settings"));
    QPushButton *tasks = railEntry(QStringLiteral("Tasks"));
    ASSERT_TRUE(settings && tasks);
    pressThroughAccessibility(settings);
    ASSERT_TRUE(waitUntil([&] { return shell->tab() == HomeTab::settings; }));
    EXPECT_FALSE(view->isVisible()) << "the task view is not left over Settings";
    EXPECT_FALSE(sheet->isVisible()) << "nor is its comment sheet";
    EXPECT_EQ(LayerGuard::topLayer(window.get()), nullptr);
    EXPECT_TRUE(shell->tabPage(HomeTab::settings)->isVisible());

    // Work of the board that ends now (a failed move's alert) waits too.
    QPointer<OrvaneAlertDialog> later = new OrvaneAlertDialog(board, QStringLiteral("Later"), nullptr);
    later->open();
    EXPECT_FALSE(later->isVisible()) << "an alert for the covered board waits for it";
    later->close();
    EXPECT_FALSE(later && later->isVisible());

    // The window grows meanwhile.
    resizeWindow({1300, 860});
    pressThroughAccessibility(tasks);
    ASSERT_TRUE(waitUntil([&] { return shell->tab() == HomeTab::tasks; }));
    ASSERT_TRUE(view && sheet);
    EXPECT_TRUE(view->isVisible()) << "back on Tasks, the task view is there again";
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(view->geometry(), window->rect()) << "over the whole window as it is now";
    EXPECT_EQ(sheet->geometry(), window->rect());
    EXPECT_EQ(LayerGuard::topLayer(window.get()), sheet.data()) << "the sheet is still above the task view";
    EXPECT_TRUE(waitUntil([&] { return inside(sheet); })) << "and has the keyboard";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    deleteDeferred();
    ASSERT_FALSE(sheet);
    const QPoint onRail = settings->mapTo(window.get(), settings->rect().center());
    QWidget *hit = window->childAt(onRail);
    ASSERT_TRUE(hit);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(window.get(), onRail));
    deleteDeferred();
    EXPECT_FALSE(view) << "a click beside the task view closes it";
    EXPECT_EQ(LayerGuard::topLayer(window.get()), nullptr);
}

// "New project": Tab goes round the dialog's own fields, a focus given to the
// page below comes back, and typed keys never reach the page's search.
TEST_F(Layers, AModalDialogKeepsTheFocus)
{
    startApp();
    activate();
    ProjectsPage *projects = visibleProjectsPage();
    ASSERT_TRUE(projects);
    auto *add = projects->findChild<QPushButton *>(QStringLiteral("newProjectButton"));
    ASSERT_TRUE(add);
    add->click();
    QPointer<OrvaneAlertDialog> dialog = lastDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return inside(dialog); }));
    const QColor corner = window->grab().toImage().pixelColor(4, 4);
    EXPECT_LT(corner.lightness(), 160) << "the page under the dialog is dimmed: " << corner.name().toStdString();
    // The form shows its fields once it has read what it needs.
    ASSERT_TRUE(waitUntil([&] {
        for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
            if (field->isVisible())
                return true;
        return false;
    }));
    QSet<QWidget *> visited;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(inside(dialog)) << "Tab number " << i + 1 << " left the dialog";
        visited << QApplication::focusWidget();
    }
    EXPECT_GT(visited.size(), 1) << "Tab moves between the dialog's fields";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(inside(dialog));

    projects->searchField()->setFocus();
    EXPECT_TRUE(inside(dialog)) << "the page below cannot take the focus";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz"));
    EXPECT_TRUE(projects->searchField()->text().isEmpty());
}

// Escape closes one layer: the comment sheet (also with the focus in its
// composer), then the task view.
TEST_F(Layers, EscapeClosesTheTopLayerOnly)
{
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_TRUE(page);
    activate();
    QPointer<OrvaneAlertDialog> view = openTaskView(page);
    ASSERT_TRUE(view);
    auto *task = view->findChild<ViewTaskWidget *>();
    for (bool inComposer : {false, true}) {
        SCOPED_TRACE(inComposer ? "focus in the composer" : "focus on the sheet");
        task->commentsButton()->click();
        QPointer<BottomSheet> sheet = task->commentSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(waitUntil([&] { return inside(sheet); })) << "the sheet on top takes the focus";
        if (inComposer) {
            auto *thread = sheet->findChild<CommentListWidget *>();
            ASSERT_TRUE(thread && thread->mentionField());
            thread->mentionField()->input()->setFocus();
            ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == thread->mentionField()->input(); }));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        deleteDeferred();
        ASSERT_FALSE(sheet) << "Escape closes the sheet";
        ASSERT_TRUE(view && view->isVisible()) << "and leaves the task view";
        EXPECT_TRUE(waitUntil([&] { return inside(view); })) << "the focus goes back to the task view";
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(window.get()).isEmpty());
}

// A toast and a banner shown while a task view and its comment sheet are
// open are drawn above both, and a click on the banner reaches the banner,
// not the dimmed barrier of the dialog.
TEST_F(Layers, ToastsAndBannersStandAboveDialogsAndSheets)
{
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_TRUE(page);
    QPointer<OrvaneAlertDialog> view = openTaskView(page);
    ASSERT_TRUE(view);
    view->findChild<ViewTaskWidget *>()->commentsButton()->click();
    ASSERT_TRUE(view->findChild<ViewTaskWidget *>()->commentSheet());

    showToastFrom(view->findChild<ViewTaskWidget *>(), QStringLiteral("Copied to clipboard"));
    QWidget *toast = scope->toasts()->currentToast();
    ASSERT_TRUE(toast);
    const QPoint toastCentre = toast->mapTo(window.get(), toast->rect().center());
    EXPECT_EQ(window->childAt(toastCentre), toast) << "the toast is not under the sheet";

    bool tapped = false;
    TopBanner *banner = scope->toasts()->showBanner(QStringLiteral("ABC-1"), QStringLiteral("Новый комментарий"),
                                                    [&] { tapped = true; });
    ASSERT_TRUE(banner);
    const QPoint bannerCentre = banner->mapTo(window.get(), QPoint(60, banner->height() / 2));
    QWidget *hit = window->childAt(bannerCentre);
    EXPECT_TRUE(hit == banner || banner->isAncestorOf(hit)) << "the banner is not under the dialog";
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(window.get(), bannerCentre));
    EXPECT_TRUE(tapped);
    EXPECT_TRUE(view && view->isVisible()) << "the click did not reach the dialog's barrier";
}

} // namespace
} // namespace orvane::app::test
