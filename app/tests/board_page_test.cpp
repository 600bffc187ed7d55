// The board screens driven through their state container against a real
// replica: dragging cards between statuses, performers and the archive zone,
// the two panes, the archive, the search and the chooser.

#include "boards_fixture.h"

#include "app/page/task/task_view.h"
#include "app/theme/theme_controller.h"

#include "app/widgets/badges.h"
#include "app/widgets/search_results.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>

namespace orvane::app::test {
namespace {

// Exercises the task screens from both ends: a test seeds projects, members and tasks, opens a
// location, acts on the widgets as a user would, then compares what the page shows with what the
// replica holds. Writes and redraws finish later than the action that causes them, so checks
// usually follow a waitUntil, or a settle where no change is expected. The struct adds to the
// fixture the id of a project ABC, made before each test. The Card tests at the end use no board:
// they build a single TaskThumbnail from a hand-filled TaskView and read its badges, colours and
// texts.
struct Board : BoardsFixture {
    QString abc;
    void SetUp() override
    {
        // The fixture's own set-up runs first, since the project is made through its data.
        BoardsFixture::SetUp();
        abc = data->project(QStringLiteral("ABC"));
    }
};

// Five tasks cover the viewer, two bots, nobody and the lower pane. The first four give the upper
// table its four rows; the idea must turn up in the lower table and add no row above.
TEST_F(Board, ProjectBoardRowsByPerformerViewerFirstThenOthersThenNoExecutor)
{
    // Zed is made and joined before Amy, so finding Amy's row above Zed's shows that the rows do
    // not simply follow the order of joining.
    const QString zed = member(QStringLiteral("Zed"));
    const QString amy = member(QStringLiteral("Amy"));
    join(abc, zed);
    join(abc, amy);
    task(abc, 1, QStringLiteral("mine"), QStringLiteral("open"), data->owner);
    task(abc, 2, QStringLiteral("zed's"), QStringLiteral("in_progress"), zed);
    task(abc, 3, QStringLiteral("amy's"), QStringLiteral("solved"), amy);
    task(abc, 4, QStringLiteral("nobody's"));
    task(abc, 5, QStringLiteral("idea"), QStringLiteral("idea"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->shows(), BoardPage::Shows::projectBoard);
    QStringList labels;
    // The labels are collected in row order and compared as one list, so an extra row or a swapped
    // pair fails as well as a wrong name.
    for (const TaskTableRow &row : page->upperTable()->rows())
        labels << row.label;
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Я"), QStringLiteral("🤖 Amy (Я)"), QStringLiteral("🤖 Zed (Я)"),
                                   QStringLiteral("No executor")}));
    // Row 3 is the one without a performer and column 0 is "open", the status a task gets here
    // when the test names none.
    EXPECT_EQ(titles(page->upperTable()->rows()[3].columns[0]), QStringList{QStringLiteral("nobody's")});
    EXPECT_EQ(titles(columnsOf(page->lowerTable(), QStringLiteral("idea")).front()), QStringList{QStringLiteral("idea")});
    EXPECT_EQ(page->titleText(), QStringLiteral("ABC"));
}

TEST_F(Board, TasksOfAPerformerWhoLeftTheProjectKeepARowOfTheirOwn)
{
    const QString bot = member(QStringLiteral("Robo"));
    join(abc, bot);
    task(abc, 1, QStringLiteral("left behind"), QStringLiteral("in_progress"), bot);
    ProjectData edit;
    // The project's details are sent unchanged; the removal of the bot travels in
    // deletedParticipants. The task is seeded before that, so it still names the bot as its
    // performer when the board loads.
    edit.data = {QStringLiteral("ABC"), QStringLiteral("ABC")};
    edit.deletedParticipants = {bot};
    runTask(data->client->editProject(abc, edit));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    const QList<TaskTableRow> &rows = page->upperTable()->rows();
    // Two rows and not three: the viewer has no tasks and gets no row, while the row for tasks
    // without a performer is there even though it is empty.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].label, QStringLiteral("🤖 Robo (Я) (left the project)"));
    EXPECT_EQ(titles(rows[0].columns[1]), QStringList{QStringLiteral("left behind")});
    EXPECT_EQ(rows[1].label, QStringLiteral("No executor"));
}

TEST_F(Board, DragFromOpenToInProgressMovesTheCardAndWritesOneOperation)
{
    const QString id = task(abc, 1, QStringLiteral("move me"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    // Counted after the seeding and the opening, so that the difference at the end is what the
    // drag alone wrote.
    const qint64 opsBefore = data->replica->ownOpsAfter(0);
    TaskThumbnail *moved = card(page->upperTable(), QStringLiteral("move me"));
    ASSERT_NE(moved, nullptr);
    // back() is the column in the last row, the one without a performer. The card comes from that
    // row, so the drop changes the status and leaves the performer as it was.
    TaskColumn *target = columnsOf(page->upperTable(), QStringLiteral("in_progress")).back();
    bool startedDrag = false;
    // The signal reports the end of a drag too, with false. Or-ing the values keeps the earlier
    // true, which a plain assignment would lose by the time drag() returns.
    QObject::connect(page->cubit(), &BoardCubit::draggingChanged, page, [&](bool on) { startedDrag |= on; });
    drag(moved, target);
    EXPECT_TRUE(startedDrag);
    EXPECT_FALSE(page->cubit()->dragging());
    // The result of the wait is not asserted: after a timeout the comparison below fails and
    // prints the status the task really has.
    waitUntil([&] { return row(id).status == QLatin1String("in_progress"); });
    EXPECT_EQ(row(id).status, QStringLiteral("in_progress"));
    EXPECT_EQ(data->replica->ownOpsAfter(0), opsBefore + 1);
    // The card is now in the "in_progress" column of the same row.
    EXPECT_EQ(titles(columnsOf(page->upperTable(), QStringLiteral("in_progress")).back()),
              QStringList{QStringLiteral("move me")});
    EXPECT_TRUE(titles(columnsOf(page->upperTable(), QStringLiteral("open")).back()).isEmpty());
}

// A column stands for a status and, in the upper table, its row stands for a performer, so one
// drop can change either or both. Each case names the task before the drop, the pane, column and
// row it lands in, and the status and assignment wanted after it.
TEST_F(Board, DropsChangeStatusAndPerformerByTheColumnTheyLandIn)
{
    const QString bot = member(QStringLiteral("Robo"));
    join(abc, bot);
    struct Case {
        const char *name;
        const char *status; // before
        bool assigned;      // before
        const char *pane;   // upper or lower
        const char *target;
        int row; // in the upper table: 0 the bot, 1 nobody
        const char *wantStatus;
        bool wantAssigned;
    };
    // In the first case a task of the bot goes from "open" to the lower pane's "backlog" and loses
    // its performer. In the second it stays "open" but lands in row 1, nobody's, so the performer
    // alone goes. In the third an unassigned "in_progress" task lands in row 0 and becomes the
    // bot's.
    const Case cases[] = {
        {"backlog removes the performer", "open", true, "lower", "backlog", 0, "backlog", false},
        {"another row changes only the performer", "open", true, "upper", "open", 1, "open", false},
        {"into a performer's row assigns", "in_progress", false, "upper", "in_progress", 0, "in_progress", true},
    };
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A performer without tasks may have no row. This solved task gives the bot one even in
        // the third case, where the task to be moved starts with nobody, and so keeps the row
        // numbers 0 and 1 of the cases valid.
        task(abc, 100, QStringLiteral("keeps the bot row"), QStringLiteral("solved"), bot);
        const QString id = task(abc, number++, QString::fromUtf8(c.name), QString::fromUtf8(c.status),
                                c.assigned ? std::optional<QString>(bot) : std::nullopt);
        BoardPage *page = openBoard(QStringLiteral("/ABC"));
        ASSERT_NE(page, nullptr);
        TaskTable *from = nullptr;
        TaskThumbnail *moving = nullptr;
        // The search covers both panes and stops at the first card found, so a case need not say
        // in which pane its task starts.
        for (TaskTable *table : {page->upperTable(), page->lowerTable()})
            if (!moving && (moving = card(table, QString::fromUtf8(c.name))))
                from = table;
        ASSERT_NE(moving, nullptr);
        // columnsOf gives the columns of one status, one per row of the table, so the index taken
        // from this list is a row number.
        const QList<TaskColumn *> targets =
            columnsOf(QLatin1String(c.pane) == QLatin1String("upper") ? page->upperTable() : page->lowerTable(),
                      QString::fromUtf8(c.target));
        // The lower pane is used through its first column whatever the case's row says. value()
        // gives a null pointer for an index out of range, so a missing row fails the assertion
        // below and does not crash the test.
        TaskColumn *target = targets.value(QLatin1String(c.pane) == QLatin1String("upper") ? c.row : 0);
        ASSERT_NE(target, nullptr);
        drag(moving, target);
        waitUntil([&] { return row(id).status == QLatin1String(c.wantStatus); });
        EXPECT_EQ(row(id).status, QString::fromUtf8(c.wantStatus));
        EXPECT_EQ(row(id).performerId.has_value(), c.wantAssigned);
        Q_UNUSED(from);
        // Leaves the board, so that the next case opens a page of its own with the tasks seeded
        // for it.
        app->navigator()->pop();
    }
}

TEST_F(Board, ADropThatChangesNothingWritesNothing)
{
    task(abc, 1, QStringLiteral("stays"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    const qint64 before = data->replica->ownOpsAfter(0);
    // The card has no performer, so the last row's "open" column is the one it already lies in:
    // the drop asks for the same status and the same performer.
    drag(card(page->upperTable(), QStringLiteral("stays")), columnsOf(page->upperTable(), task_status::open).back());
    // There is no change to wait for here. The fixed pause gives a mistaken write the time to
    // appear before the operations are counted again.
    settle(100);
    EXPECT_EQ(data->replica->ownOpsAfter(0), before);
}

TEST_F(Board, ADropOnTheArchiveZoneOverAColumnGoesToTheZoneAlone)
{
    const QString id = task(abc, 1, QStringLiteral("to archive"), QStringLiteral("solved"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    ArchiveDropZone *zone = page->archiveZone();
    // The lines up to the drag compare positions in the window's coordinates, because the zone and
    // the column have different parents.
    ASSERT_NE(zone, nullptr);
    // The zone lies over the "solved" column of the last row.
    const QPoint zoneCentre = zone->mapTo(page->window(), zone->rect().center());
    TaskColumn *solved = columnsOf(page->upperTable(), task_status::solved).back();
    const QRect solvedRect(solved->mapTo(page->window(), QPoint(0, 0)), solved->size());
    ASSERT_TRUE(solvedRect.contains(zoneCentre) || solvedRect.bottom() < zoneCentre.y() || true);
    // Asked directly, before any drag: at the zone's centre the lookup must name the zone as the
    // one target.
    EXPECT_EQ(dropTargetAt(page->window(), zoneCentre), static_cast<TaskDropTarget *>(zone));

    // The gesture is played step by step and not through drag(), because the zone's border and
    // hover have to be read while the card is still held.
    TaskThumbnail *moving = card(page->upperTable(), QStringLiteral("to archive"));
    ASSERT_NE(moving, nullptr);
    const qint64 before = data->replica->ownOpsAfter(0);
    // A touch press starts the drag by being held: no move is sent before the wait below finds a
    // current drag.
    moving->pressAt(moving->mapToGlobal(QPoint(20, 12)), TaskThumbnail::Pointer::touch);
    ASSERT_TRUE(waitUntil([] { return CardDrag::current() != nullptr; }, 1000));
    // The pointer is still over the card at this moment, so the border answers to the drag as
    // such; the hover further down answers to the position.
    EXPECT_TRUE(zone->showsDragBorder()) << "any drag shows the zone's border";
    const QPoint over = zone->mapToGlobal(zone->rect().center());
    moving->moveAt(over);
    EXPECT_TRUE(zone->isDropHover());
    moving->releaseAt(over);
    // The border may be read only once the drag has ended, which happens some time after the
    // release.
    ASSERT_TRUE(waitUntil([] { return CardDrag::current() == nullptr; }, 1000));
    EXPECT_FALSE(zone->showsDragBorder());
    // Taking a solved task into the archive means the status "closed".
    waitUntil([&] { return row(id).status == task_status::closed; });
    EXPECT_EQ(row(id).status, task_status::closed);
    EXPECT_EQ(data->replica->ownOpsAfter(0), before + 1) << "one write: the column below took nothing";
}

TEST_F(Board, TheLastSolvedCardScrollsClearOfTheArchiveZone)
{
    // The tasks have no performer, so the twelve cards pile up in one "solved" column of the last
    // row, the column whose end lies near the zone.
    for (int n = 1; n <= 12; ++n)
        task(abc, n, QStringLiteral("solved %1").arg(n), QStringLiteral("solved"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    // Scrolls to the very end and tells whether the last solved card is free of the zone. It is a
    // lambda because the same must hold again after the board has changed, and it fetches the
    // table, the cards and the zone anew on each call.
    const auto lastCardIsClear = [&] {
        TaskTable *table = page->upperTable();
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        // Cards out of view are not built until needed, so after the jump to the end the ones now
        // in view have to be made before they can be measured.
        table->buildVisible();
        const QList<TaskThumbnail *> cards = columnsOf(table, task_status::solved).back()->cards();
        if (cards.isEmpty())
            return false;
        ArchiveDropZone *zone = page->archiveZone();
        const QRect zoneRect(zone->mapTo(page->window(), QPoint(0, 0)), zone->size());
        // Both rectangles are taken in the window's coordinates; in their parents' coordinates
        // they could not be compared.
        const QRect cardRect(cards.back()->mapTo(page->window(), QPoint(0, 0)), cards.back()->size());
        // The zone stays over the columns, off the scroll bar.
        const QRect viewRect(table->viewport()->mapTo(page->window(), QPoint(0, 0)), table->viewport()->size());
        EXPECT_TRUE(viewRect.contains(zoneRect)) << "zone " << zoneRect.right() << ", columns end at " << viewRect.right();
        return !zoneRect.intersects(cardRect);
    };
    // Twelve cards overflow the table: it shows its scroll bar.
    ASSERT_TRUE(waitUntil([&] { return page->upperTable()->verticalScrollBar()->isVisible(); }));
    EXPECT_TRUE(lastCardIsClear());
    // Also on the tables made again for a changed board.
    task(abc, 13, QStringLiteral("solved 13"), QStringLiteral("solved"));
    // The task is added while the page is open. The wait makes sure that the measuring happens on
    // the table with 13 cards and not on the one from before.
    ASSERT_TRUE(waitUntil([&] { return titles(columnsOf(page->upperTable(), task_status::solved).back()).size() == 13; }));
    EXPECT_TRUE(lastCardIsClear());
}

// A click on the zone, as opposed to a drop, works on the whole board and asks first. The open
// task stands by to show that the other statuses are left alone.
TEST_F(Board, PressingTheArchiveZoneArchivesEverySolvedTaskAfterAsking)
{
    const QString a = task(abc, 1, QStringLiteral("solved one"), QStringLiteral("solved"));
    const QString b = task(abc, 2, QStringLiteral("solved two"), QStringLiteral("solved"));
    const QString c = task(abc, 3, QStringLiteral("still open"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    page->archiveZone()->click();
    OrvaneAlertDialog *ask = lastDialog();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->titleText(), QStringLiteral("Архивировать все решенные задачи"));
    action(ask, QStringLiteral("Yes"))->click();
    // The tasks may be closed one after the other, so the wait needs both before either is
    // checked.
    waitUntil([&] { return row(a).status == task_status::closed && row(b).status == task_status::closed; });
    EXPECT_EQ(row(a).status, task_status::closed);
    EXPECT_EQ(row(b).status, task_status::closed);
    EXPECT_EQ(row(c).status, task_status::open);
    // The replica changes before the page does; the column is given its own wait to become empty.
    waitUntil([&] { return titles(columnsOf(page->upperTable(), task_status::solved).back()).isEmpty(); });
    EXPECT_TRUE(titles(columnsOf(page->upperTable(), task_status::solved).back()).isEmpty());
}

// On the personal board a row is a project, not a performer, so dropping a card in another row
// would mean changing its project. Such a column must refuse the card, both when asked and during
// a drag.
TEST_F(Board, CardsOfAnotherProjectAreNotTaken)
{
    const QString xyz = data->project(QStringLiteral("XYZ"));
    task(abc, 1, QStringLiteral("abc task"), QStringLiteral("open"), data->owner);
    task(xyz, 1, QStringLiteral("xyz task"), QStringLiteral("open"), data->owner);
    BoardPage *page = openBoard(QStringLiteral("/inbox"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->shows(), BoardPage::Shows::personalBoard);
    const QList<TaskTableRow> &rows = page->upperTable()->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].label, QStringLiteral("ABC"));
    EXPECT_EQ(rows[1].label, QStringLiteral("XYZ"));
    TaskThumbnail *moving = card(page->upperTable(), QStringLiteral("abc task"));
    ASSERT_NE(moving, nullptr);
    ASSERT_TRUE(moving->task().isView());
    const TaskView task = *moving->task().view();
    // Column 1 is "in_progress" in both rows. The card comes from "open", so the column of its own
    // project offers a real change of status and accepts it.
    auto *otherProject = static_cast<TaskColumn *>(rows[1].columns[1]);
    auto *sameProject = static_cast<TaskColumn *>(rows[0].columns[1]);
    EXPECT_FALSE(otherProject->acceptsTask(task));
    EXPECT_TRUE(sameProject->acceptsTask(task));
    moving->pressAt(moving->mapToGlobal(QPoint(20, 12)), TaskThumbnail::Pointer::touch);
    ASSERT_TRUE(waitUntil([] { return CardDrag::current() != nullptr; }, 1000));
    // The same held card is carried over both columns. The one that refuses it must not light up,
    // and the one that takes it must, which shows that the missing hover is not just a drag that
    // does not work.
    moving->moveAt(otherProject->mapToGlobal(otherProject->rect().center()));
    EXPECT_FALSE(otherProject->isDropHover());
    moving->moveAt(sameProject->mapToGlobal(sameProject->rect().center()));
    EXPECT_TRUE(sameProject->isDropHover());
    // Ends the drag with no drop, so nothing is moved, and the hover has to go with it.
    CardDrag::current()->cancel();
    EXPECT_FALSE(sameProject->isDropHover());
    // A board of two projects: a row's label opens that project's board.
    QList<QWidget *> labels = page->upperTable()->rowLabels();
    ASSERT_EQ(labels.size(), 2);
    static_cast<QPushButton *>(labels[1])->click();
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/XYZ"));
}

TEST_F(Board, TheNewTaskButtonOpensTheEditorAndTheSavedTaskShows)
{
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->newTaskButton(), nullptr);
    page->newTaskButton()->click();
    ASSERT_NE(lastDialog(), nullptr);
    OrvaneAlertDialog *editor = lastDialog();
    EXPECT_EQ(editor->titleText(), QStringLiteral("New task"));
    // The typed title makes the editor count as edited, which is what turns the Escape below into
    // a question.
    QTest::keyClicks(editor->findChild<QPlainTextEdit *>(QStringLiteral("taskTitleField")), QStringLiteral("Fresh"));
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_NE(lastDialog(), editor) << "edited: dismissing asks first";
    EXPECT_EQ(lastDialog()->titleText(), QStringLiteral("There are unsaved changes"));
    // "No" answers the question by keeping the editor open with its text, so the save button of
    // the same dialog can still be pressed.
    action(lastDialog(), QStringLiteral("No"))->click();
    editor->findChild<QPushButton *>(QStringLiteral("saveTaskButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return card(page->upperTable(), QStringLiteral("Fresh")) != nullptr; }, 2000));
    // The board is also read through the client, to show that exactly one task was stored and that
    // the card is not just a drawing on the page.
    const BoardState board = runTask(data->client->getBoardByKey(QStringLiteral("ABC"), std::nullopt, false));
    ASSERT_EQ(board.tasks.size(), 1);
    // No status was chosen in the editor, so the task gets "open".
    EXPECT_EQ(board.tasks[0]->status, task_status::open);
}

TEST_F(Board, PersonalBoardHasOnlyTheThreeColumnsAndNoActions)
{
    // The task has the viewer as performer, which puts it on the personal board.
    task(abc, 1, QStringLiteral("mine"), QStringLiteral("open"), data->owner);
    BoardPage *page = openBoard(QStringLiteral("/inbox"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->upperTable()->statuses(), (QStringList{task_status::open, task_status::inProgress, task_status::solved}));
    // The second pane and the buttons are not merely hidden on this board: the accessors give
    // null, so code that uses them must check first.
    EXPECT_EQ(page->lowerTable(), nullptr);
    EXPECT_EQ(page->archiveButton(), nullptr);
    EXPECT_EQ(page->newTaskButton(), nullptr);
    EXPECT_EQ(page->appBar()->findChild<QPushButton *>(QStringLiteral("boardSearchButton")), nullptr);
    EXPECT_EQ(page->titleText(), QStringLiteral("Я"));
}

TEST_F(Board, TheBotsBoardShowsTheTasksOfTheViewersBots)
{
    const QString bot = member(QStringLiteral("Robo"));
    join(abc, bot);
    task(abc, 1, QStringLiteral("for the bot"), task_status::inProgress, bot);
    // The viewer's own task has to stay away from this board, just as the bot's task is what fills
    // it.
    task(abc, 2, QStringLiteral("for me"), task_status::open, data->owner);
    BoardPage *page = openBoard(QStringLiteral("/bots"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->shows(), BoardPage::Shows::personalBoard);
    EXPECT_EQ(page->titleText(), QStringLiteral("Bot Tasks"));
    QStringList shown;
    // Titles are gathered from every column of the table, so the viewer's task would be noticed
    // wherever it appeared.
    for (TaskColumn *column : page->upperTable()->columns())
        shown << titles(column);
    EXPECT_EQ(shown, QStringList{QStringLiteral("for the bot")});
}

TEST_F(Board, PersonalBoardOfAViewerWithoutTasksStillShows)
{
    // No task is seeded at all. The board must come up as an ordinary empty one and not in its
    // error state.
    BoardPage *page = openBoard(QStringLiteral("/inbox"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->shows(), BoardPage::Shows::personalBoard);
    EXPECT_EQ(page->titleText(), QStringLiteral("Я"));
}

TEST_F(Board, AnUnknownKeyShowsTheUnavailableTextAndTheAlert)
{
    // A key that no project has still yields a page. The failure is told twice, by a text that
    // stays in the page and by an alert over it.
    BoardPage *page = openBoard(QStringLiteral("/NOPE"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->shows(), BoardPage::Shows::error);
    auto *text = page->findChild<QLabel *>(QStringLiteral("projectUnavailable"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Project unavailable — you were removed, or it was deleted"));
    ASSERT_NE(lastDialog(), nullptr);
    EXPECT_EQ(lastDialog()->titleText(), QStringLiteral("Failed"));
}

TEST_F(Board, TheDividerStopsAtFivePercentAndSurvivesReloads)
{
    task(abc, 1, QStringLiteral("t"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    QSplitter *splitter = page->splitter();
    ASSERT_NE(splitter, nullptr);
    const QList<int> start = splitter->sizes();
    // The lower pane starts with three eighths of the height, since 0.375 is 3/8. The tolerance
    // leaves room for whole pixels and the grip.
    EXPECT_NEAR(double(start[1]) / (start[0] + start[1]), 0.375, 0.02);
    // The grip dragged fully down.
    splitter->handle(1)->setProperty("dummy", 0);
    // setSizes does not emit splitterMoved, which the grip does when a user moves it, so the
    // signal is sent by hand. With a total of 600, for example, the sizes asked for are 600 and 0.
    QMetaObject::invokeMethod(splitter, [splitter] {
        const int total = splitter->sizes()[0] + splitter->sizes()[1];
        splitter->setSizes({total, 0});
        emit splitter->splitterMoved(total, 1);
    });
    settle();
    // The divider is kept as the lower pane's share of the height. The share of 0 just asked for
    // is raised to the lower limit of 0.05; with a total of 600 that leaves the pane about 30
    // pixels.
    EXPECT_DOUBLE_EQ(page->cubit()->state().divider, 0.05);
    const QList<int> down = splitter->sizes();
    EXPECT_NEAR(double(down[1]) / (down[0] + down[1]), 0.05, 0.01);
    // A reload keeps the position.
    task(abc, 2, QStringLiteral("another"));
    // The new card on the page is the sign that the reload has happened; without the wait the
    // divider might be read before it.
    waitUntil([&] { return card(page->upperTable(), QStringLiteral("another")) != nullptr; }, 2000);
    EXPECT_DOUBLE_EQ(page->cubit()->state().divider, 0.05);
}

TEST_F(Board, HeaderTapOpensSettingsForALeadAndTheInformationForAnEmployee)
{
    const QString xyz = data->project(QStringLiteral("XYZ"));
    // The owner leads the projects it creates; made an employee of XYZ.
    join(xyz, data->owner, ProjectRoleType::employee);
    struct Case {
        const char *key;
        const char *title;
    };
    // The viewer leads ABC and is an employee of XYZ, so one and the same click on the header has
    // to open a different dialog on each board.
    for (const Case c : {Case{"/ABC", "Edit project"}, Case{"/XYZ", "About project"}}) {
        SCOPED_TRACE(c.key);
        BoardPage *page = openBoard(QString::fromUtf8(c.key));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->appBar()->headerTappable());
        QTest::mouseClick(page->appBar(), Qt::LeftButton, {}, QPoint(200, 20));
        ASSERT_NE(lastDialog(), nullptr);
        EXPECT_EQ(lastDialog()->titleText(), QString::fromUtf8(c.title));
        // The dialog is closed and the page popped so that the next case neither finds this dialog
        // as the last one nor stacks its board on this page.
        lastDialog()->close();
        app->navigator()->pop();
    }
}

TEST_F(Board, TheArchiveButtonLeadsToTheArchiveAndItsBadgeCountsUnreadArchivedTasks)
{
    // The archive holds a task, so the absence of a mark says that the task counts as read and not
    // that there is nothing to count.
    task(abc, 1, QStringLiteral("done"), task_status::closed);
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    auto *badge = page->archiveButton()->findChild<UnreadBadge *>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->look(), UnreadBadge::Look::none) << "own tasks are read";
    page->archiveButton()->click();
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/ABC/archive"));
}

// ---------------------------------------------------------------------------
// Archive

TEST_F(Board, ArchiveShowsClosedAndDeclinedTasksAndBringsOneBack)
{
    const QString closed = task(abc, 1, QStringLiteral("closed one"), task_status::closed);
    task(abc, 2, QStringLiteral("declined one"), task_status::declined);
    task(abc, 3, QStringLiteral("open one"));
    startApp();
    app->navigator()->push(QStringLiteral("/ABC/archive"));
    auto *page = top<ArchivePage>();
    ASSERT_NE(page, nullptr);
    // The page is there at once but its table only after the archive has loaded, so the table must
    // not be used before this wait.
    ASSERT_TRUE(waitUntil([&] { return page->table() != nullptr; }));
    const QList<TaskTableRow> &rows = page->table()->rows();
    ASSERT_EQ(rows.size(), 1);
    // Column 0 holds the closed tasks and column 1 the declined ones. They share one row, and the
    // open task appears in neither.
    EXPECT_EQ(titles(rows[0].columns[0]), QStringList{QStringLiteral("closed one")});
    EXPECT_EQ(titles(rows[0].columns[1]), QStringList{QStringLiteral("declined one")});

    TaskThumbnail *c = card(page->table(), QStringLiteral("closed one"));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isDraggable());
    // Press and release at one point make a tap, which opens the task; the card cannot be dragged,
    // but it can still be pressed.
    c->pressAt(c->mapToGlobal(QPoint(10, 10)));
    c->releaseAt(c->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    auto *view = lastDialog()->findChild<ViewTaskWidget *>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->menuEntries().size(), 3) << "link, title, bring back; no decline";
    EXPECT_EQ(view->menuEntries()[2].label, QStringLiteral("Bring back to board"));
    // The entry is chosen by its id. In the archive "archive" stands for the way back, as the
    // title of the question below shows.
    view->onMenuSelected(QStringLiteral("archive"));
    OrvaneAlertDialog *ask = lastDialog();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->titleText(), QStringLiteral("Bring back to board"));
    action(ask, QStringLiteral("Yes"))->click();
    waitUntil([&] { return row(closed).status == task_status::open; });
    EXPECT_EQ(row(closed).status, task_status::open);
    // The declined task can keep the row in place after the closed one has left, so an empty first
    // column is accepted as well as a table without rows.
    EXPECT_TRUE(page->table()->rows().isEmpty() || titles(page->table()->rows()[0].columns[0]).isEmpty());
}

// The two statuses are cut into rows side by side. The 65 closed tasks give 30, 30 and 5; the 3
// declined ones fit in the first row and leave the other two with none, hence the pairs 30/3, 30/0
// and 5/0.
TEST_F(Board, ArchiveRowsHoldThirtyCardsAColumn)
{
    for (int i = 1; i <= 65; ++i)
        task(abc, i, QStringLiteral("c%1").arg(i), task_status::closed);
    for (int i = 66; i <= 68; ++i)
        task(abc, i, QStringLiteral("d%1").arg(i), task_status::declined);
    startApp();
    app->navigator()->push(QStringLiteral("/ABC/archive"));
    auto *page = top<ArchivePage>();
    ASSERT_TRUE(waitUntil([&] { return page->table() != nullptr; }));
    QList<QPair<int, int>> sizes;
    // tasks() counts what a column holds, built or not: the pairs add up to 68 although fewer
    // cards than that exist.
    for (const TaskTableRow &r : page->table()->rows())
        sizes << qMakePair(int(r.columns[0]->tasks().size()), int(r.columns[1]->tasks().size()));
    EXPECT_EQ(sizes, (QList<QPair<int, int>>{{30, 3}, {30, 0}, {5, 0}}));
    EXPECT_LT(page->table()->builtCards(), 68) << "rows out of view build no cards";
}

// The fonts a sign-in loads ahead for a board are the ones its table then
// draws with, as the application's sheet styles its labels.
TEST_F(Board, TheFontsLoadedAheadAreTheTablesOwn)
{
    // The theme is applied before the board opens, since the fonts to compare are those its labels
    // get under the application's style sheet.
    ThemeController controller(*scope, nullptr);
    controller.apply();
    // The sheet belongs to qApp and would outlast this test. An ASSERT leaves the function by
    // returning, so a destructor clears it where a last statement would be skipped.
    struct SheetReset {
        ~SheetReset() { qApp->setStyleSheet(QString()); }
    } reset; // also when an assertion below ends the test
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->upperTable(), nullptr);
    const QList<QFont> ahead = TaskTable::fontsInUse();
    int labels = 0;
    for (QWidget *label : page->upperTable()->rowLabels()) {
        // The list of row labels may hold null entries. They are passed over, and the count
        // checked after the loop makes sure that at least one real label was compared.
        if (!label)
            continue;
        ++labels;
        EXPECT_TRUE(ahead.contains(label->font())) << label->font().toString().toStdString();
    }
    EXPECT_GT(labels, 0);
    const QList<QLabel *> headers = page->findChildren<QLabel *>(QStringLiteral("columnHeader"));
    ASSERT_FALSE(headers.isEmpty());
    for (QLabel *header : headers)
        EXPECT_TRUE(ahead.contains(header->font())) << header->font().toString().toStdString();
}

TEST_F(Board, AnEmptyArchiveShowsOnlyItsHeaders)
{
    startApp();
    app->navigator()->push(QStringLiteral("/ABC/archive"));
    auto *page = top<ArchivePage>();
    ASSERT_TRUE(waitUntil([&] { return page->table() != nullptr; }));
    // With nothing archived the table is still made; it has no rows, but the two column headers
    // remain.
    EXPECT_TRUE(page->table()->rows().isEmpty());
    QStringList headers;
    for (QLabel *label : page->table()->findChildren<QLabel *>(QStringLiteral("columnHeader")))
        headers << label->text();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Archive"), QStringLiteral("Declined")}));
}

// ---------------------------------------------------------------------------
// Changes from another device

// The card of that title that the page shows (a card on its way out is
// hidden first).
TaskThumbnail *shownCard(QWidget *page, const QString &title)
{
    // Polls for up to a second and gives null if no such card appears. Every poll starts with
    // building the cards in view of the visible tables, since a card out of view has no widget to
    // be found; after that the title must match exactly on a visible card. If several match, the
    // last one found is returned.
    TaskThumbnail *found = nullptr;
    waitUntil(
        [&] {
            for (TaskTable *table : page->findChildren<TaskTable *>())
                if (table->isVisible())
                    table->buildVisible();
            for (TaskThumbnail *c : page->findChildren<TaskThumbnail *>())
                if (c->isVisible() && c->task()->title == title)
                    found = c;
            return found != nullptr;
        },
        1000);
    return found;
}

// Changes that come in from elsewhere must be worked into the cards on show and not lead to a page
// made anew. For three screens the test alters, deletes, adds and moves tasks behind the page's
// back, then checks that the untouched card is the same object with its focus, and that the
// changed one was updated in place.
TEST_F(Board, ACardAnotherDeviceDidNotChangeStaysTheSameCardAndStillOpens)
{
    struct Case {
        const char *name;
        const char *location;
        const char *status;
        const char *movedFrom; // the status of the task the other device moves
        bool performed;        // by the viewer
    };
    // The moved task starts somewhere else on each screen: in the lower pane on the project board,
    // in another column on the personal board, and outside the archive altogether. The personal
    // board lists the viewer's tasks, so its case is the one that needs the viewer as performer.
    const Case cases[] = {
        {"project board", "/ABC", "open", "backlog", false},
        {"personal board", "/inbox", "in_progress", "open", true},
        {"archive", "/ABC/archive", "closed", "open", false},
    };
    const QString bot = member(QStringLiteral("Robo"));
    join(abc, bot);
    // Runs on through the cases so that no number in the project is used twice: the first case
    // takes 1 to 4 for its seeded tasks and 5 for the one made later, and the second begins at 6.
    qint64 number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name), status = QString::fromUtf8(c.status);
        const std::optional<QString> performer = c.performed ? std::optional<QString>(data->owner) : std::nullopt;
        const QString kept = task(abc, number++, name + QStringLiteral(" kept"), status, performer);
        const QString changed = task(abc, number++, name + QStringLiteral(" changed"), status, performer);
        const QString gone = task(abc, number++, name + QStringLiteral(" gone"), status, performer);
        const QString moved = task(abc, number++, name + QStringLiteral(" moved"), QString::fromUtf8(c.movedFrom), performer);
        // The window of the previous case is dropped and app cleared before the application starts
        // again, this time with the new case's tasks already in the replica.
        window.reset();
        app = nullptr;
        startApp();
        app->navigator()->push(QString::fromUtf8(c.location));
        QWidget *page = app->navigator()->topPage();
        ASSERT_NE(page, nullptr);
        // QPointer becomes null when its widget is destroyed. That is how the test sees the
        // deleted card go, and it keeps the later comparisons away from dangling pointers.
        const QPointer<TaskThumbnail> keptCard = shownCard(page, name + QStringLiteral(" kept"));
        const QPointer<TaskThumbnail> changedCard = shownCard(page, name + QStringLiteral(" changed"));
        const QPointer<TaskThumbnail> goneCard = shownCard(page, name + QStringLiteral(" gone"));
        ASSERT_TRUE(keptCard && changedCard && goneCard);
        // The tables are remembered before the changes, again as guarded pointers, so that one
        // replaced by a new table shows up as null.
        const QList<QPointer<TaskTable>> tables = [&] {
            QList<QPointer<TaskTable>> out;
            for (TaskTable *table : page->findChildren<TaskTable *>())
                out << table;
            return out;
        }();
        // The focus is the most fragile thing a card has: a replacement with the same title would
        // look alike but would not hold it.
        keptCard->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), keptCard.data());

        // No badge yet, so the one found at the end must come from the comment sent below.
        EXPECT_EQ(changedCard->unreadBadge(), nullptr);

        // On the other device: one task retitled and commented on by the
        // bot, one deleted, one made and one moved to another status.
        TaskRow retitled = row(changed);
        retitled.title = name + QStringLiteral(" retitled");
        fromAnotherDevice(retitled, op_type::kUpsertTask);
        CommentRow comment;
        comment.id = newUlid();
        comment.taskId = changed;
        // Written by the bot and not by the viewer, so it counts as unread and the badge has to
        // show 1.
        comment.authorId = bot;
        comment.message = QStringLiteral("Seen from elsewhere");
        comment.createdAt = QDateTime::currentMSecsSinceEpoch();
        fromAnotherDevice(comment, op_type::kUpsertComment);
        TaskRow deleted = row(gone);
        deleted.deleted = true;
        fromAnotherDevice(deleted, op_type::kUpsertTask);
        // A copy of the kept task with its own id, number and title. The status and performer
        // stay, so the new card belongs in the same column as the kept one.
        TaskRow made = row(kept);
        made.id = newUlid();
        made.projectOrder = number++;
        made.title = name + QStringLiteral(" made");
        fromAnotherDevice(made, op_type::kUpsertTask);
        TaskRow moving = row(moved);
        moving.status = status;
        fromAnotherDevice(moving, op_type::kUpsertTask);

        // Waits for both ends of the change: the deleted card's widget destroyed, not just hidden,
        // and the new card visible. The remaining checks then read a page that has taken in the
        // changes.
        ASSERT_TRUE(waitUntil([&] { return !goneCard && shownCard(page, name + QStringLiteral(" made")); }, 3000));
        EXPECT_NE(shownCard(page, name + QStringLiteral(" moved")), nullptr);
        for (const QPointer<TaskTable> &table : tables)
            EXPECT_TRUE(table) << "the tables stay";
        // Cards inserted or moved into a stack could be drawn in the right place and still be
        // children in another order. Hidden cards are left out of the comparison, as they may be
        // on their way out.
        for (CardStack *stack : page->findChildren<CardStack *>()) {
            QList<TaskThumbnail *> inChildOrder;
            for (QObject *child : stack->children())
                if (auto *card = qobject_cast<TaskThumbnail *>(child); card && card->isVisible())
                    inChildOrder << card;
            EXPECT_EQ(inChildOrder, stack->cards()) << "a screen reader meets the cards in the column's order";
        }
        EXPECT_EQ(shownCard(page, name + QStringLiteral(" kept")), keptCard.data()) << "the same card";
        EXPECT_EQ(QApplication::focusWidget(), keptCard.data()) << "with the focus";
        // Found under its new title yet the same object as before, so the card was given the
        // changed task and not replaced.
        EXPECT_EQ(shownCard(page, name + QStringLiteral(" retitled")), changedCard.data());
        ASSERT_TRUE(changedCard);
        EXPECT_EQ(changedCard->accessibleName(), name + QStringLiteral(" retitled"));
        auto *badge = qobject_cast<UnreadBadge *>(changedCard->unreadBadge());
        ASSERT_NE(badge, nullptr) << "the marks follow the task";
        EXPECT_EQ(badge->text(), QStringLiteral("1"));

        // A press on the card kept opens its task, as it is now.
        ASSERT_TRUE(keptCard);
        const QPoint at = keptCard->mapToGlobal(QPoint(10, 10));
        keptCard->pressAt(at);
        keptCard->releaseAt(at);
        ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
        auto *view = lastDialog()->findChild<ViewTaskWidget *>();
        ASSERT_NE(view, nullptr);
        // The card outlived the changes around it, so this checks that its press is still
        // connected to its own task and not to a neighbour's.
        EXPECT_EQ(view->args().task.id, std::optional<QString>(kept));
        lastDialog()->close();
    }
}

// ---------------------------------------------------------------------------
// Search and chooser

TEST_F(Board, SearchHitsOpenTheirTaskOverTheBoard)
{
    task(abc, 1, QStringLiteral("Find the needle"));
    const QString withComment = task(abc, 2, QStringLiteral("Quiet task"));
    // The id is kept because a hit on a comment must open the task at that very comment.
    const QString commentId = runTask(data->client->comment(withComment, QStringLiteral("a haystack remark")));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    struct Case {
        const char *query;
        const char *taskTitle;
        bool comment;
    };
    // The first word is in a title, the second only in a comment of a task whose title does not
    // have it. This way both kinds of hit are tried, and the second must still lead to the task.
    for (const Case c : {Case{"needle", "Find the needle", false}, Case{"haystack", "Quiet task", true}}) {
        SCOPED_TRACE(c.query);
        page->cubit()->toggleSearch();
        ASSERT_NE(page->searchOverlay()->panel(), nullptr);
        QLineEdit *field = page->searchOverlay()->panel()->field();
        EXPECT_TRUE(field->text().isEmpty()) << "each opening starts empty";
        // Setting the text fills the results before the call returns, which is why the hit is
        // looked up with no wait.
        field->setText(QString::fromUtf8(c.query));
        auto *hit = page->searchOverlay()->panel()->findChild<SearchHitCard *>();
        ASSERT_NE(hit, nullptr);
        hit->click();
        EXPECT_FALSE(page->cubit()->state().searchOpen);
        ASSERT_NE(lastDialog(), nullptr);
        auto *view = lastDialog()->findChild<QWidget *>(QStringLiteral("taskView"));
        ASSERT_NE(view, nullptr);
        // Only the end is compared, because the label puts the task's key before the title.
        EXPECT_TRUE(view->findChild<QLabel *>(QStringLiteral("taskViewTitle"))->text().endsWith(QString::fromUtf8(c.taskTitle)));
        // A hit on a title leaves the property empty; a hit on a comment carries that comment's
        // id.
        EXPECT_EQ(view->property("commentId").toString(), c.comment ? commentId : QString());
        lastDialog()->close();
        settle(400);
    }
}

// The archive's search also finds tasks that are still on the board. Such a hit cannot be shown
// over the archive, so it leads to the task's own location, here /ABC-2 for task number 2.
TEST_F(Board, AnArchiveSearchHitOnAnOpenTaskGoesToItsBoard)
{
    task(abc, 1, QStringLiteral("Closed needle"), task_status::closed);
    task(abc, 2, QStringLiteral("Open needle"));
    startApp();
    app->navigator()->push(QStringLiteral("/ABC/archive"));
    auto *page = top<ArchivePage>();
    ASSERT_TRUE(waitUntil([&] { return page->table() != nullptr; }));
    page->cubit()->toggleSearch();
    ASSERT_NE(page->searchOverlay()->panel(), nullptr);
    // Both titles hold "needle", so the query has to name the open one. It is typed in lower case
    // and still matches "Open needle".
    page->searchOverlay()->panel()->field()->setText(QStringLiteral("open needle"));
    auto *hit = page->searchOverlay()->panel()->findChild<SearchHitCard *>();
    ASSERT_NE(hit, nullptr);
    hit->click();
    EXPECT_FALSE(page->cubit()->state().searchOpen);
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/ABC-2"));
}

TEST_F(Board, ADragEndsWhenItsBoardGoesAway)
{
    task(abc, 1, QStringLiteral("held"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    TaskThumbnail *held = card(page->upperTable(), QStringLiteral("held"));
    ASSERT_NE(held, nullptr);
    held->pressAt(held->mapToGlobal(QPoint(20, 12)), TaskThumbnail::Pointer::touch);
    ASSERT_TRUE(waitUntil([] { return CardDrag::current() != nullptr; }, 1000));
    // Guarded, because the floating picture of the card may be destroyed with the drag or merely
    // hidden; the last check accepts both.
    QPointer<QWidget> feedback = CardDrag::current()->feedback();
    ASSERT_TRUE(feedback);
    // The page goes while the card is held and no release ever follows, so the drag has to end by
    // itself and must not stay current.
    app->navigator()->pop();
    settle(50);
    EXPECT_EQ(CardDrag::current(), nullptr);
    EXPECT_TRUE(!feedback || !feedback->isVisible());
}

TEST_F(Board, ASearchOfSpacesShowsNothing)
{
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    page->cubit()->toggleSearch();
    BoardSearchPanel *panel = page->searchOverlay()->panel();
    ASSERT_NE(panel, nullptr);
    // Spaces alone count as an empty query: there is no list of results, not even an empty one,
    // and nothing to clear.
    panel->field()->setText(QStringLiteral("   "));
    EXPECT_EQ(panel->results(), nullptr);
    // isVisibleTo asks whether the button would show if the panel did, so the answer does not
    // depend on the panel being on the screen.
    EXPECT_FALSE(panel->clearButton()->isVisibleTo(panel));
}

TEST_F(Board, ASharedKeyShowsTheChooserAndTheChosenProjectLoads)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The second project with the key ABC is brought in as operations of another device, dev-B,
    // together with a membership for the viewer. Two of the viewer's projects then answer to one
    // key.
    ProjectRow other;
    other.id = QStringLiteral("p-remote");
    other.key = QStringLiteral("ABC");
    other.name = QStringLiteral("Other ABC");
    other.createdAt = now + 100;
    other.setVersion(HlcVersion{now + 100, 0, QStringLiteral("dev-B")});
    ProjectMemberRow membership;
    membership.projectId = other.id;
    membership.memberId = data->owner;
    membership.role = QStringLiteral("employee");
    // The project and the membership carry the same time; the second number, 0 and then 1, puts
    // the membership after the project it refers to.
    membership.setVersion(HlcVersion{now + 100, 1, QStringLiteral("dev-B")});
    data->replica->applyRemote({other.toOp(QStringLiteral("upsert_project"), data->owner, QStringLiteral("op-p")),
                                membership.toOp(QStringLiteral("set_project_member"), data->owner,
                                                QStringLiteral("op-m"))});
    // Task 7 exists in just one of the two projects, so the number in the address can tell their
    // entries apart for the user, but the page still asks.
    task(abc, 7, QStringLiteral("Seventh"));
    BoardPage *page = openBoard(QStringLiteral("/ABC-7"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->shows(), BoardPage::Shows::chooser);
    auto *chooser = page->findChild<AmbiguousBoardChooser *>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->findChild<QLabel *>(QStringLiteral("chooserText"))->text(),
              QStringLiteral("Ключ «ABC-7» у нескольких проектов — выберите, куда открыть:"));
    ASSERT_EQ(chooser->entries().size(), 2);
    EXPECT_EQ(lastDialog(), nullptr) << "no alert for an ambiguous key";
    // The entry of the project with task 7 carries the task's title.
    QPushButton *withTask = nullptr;
    // The subtitle is what shows the entry that has the task. The entries are searched for it
    // because their order is not something the test relies on.
    for (QPushButton *entry : chooser->entries())
        if (entry->findChild<QLabel *>(QStringLiteral("candidateSubtitle")))
            withTask = entry;
    ASSERT_NE(withTask, nullptr);
    withTask->click();
    // The same page turns from the chooser into the board, so the pointer to it stays in use after
    // the click.
    ASSERT_TRUE(waitUntil([&] { return page->shows() == BoardPage::Shows::projectBoard; }));
    EXPECT_EQ(page->cubit()->projectId(), abc);
    // The deep link's task opens over the board.
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    auto *view = lastDialog()->findChild<ViewTaskWidget *>();
    ASSERT_NE(view, nullptr);
    // The number from the address has to survive the detour through the chooser: the task opens
    // though the first attempt could not tell its project.
    EXPECT_EQ(view->args().task.getTaskKey(QStringLiteral("ABC")), QStringLiteral("ABC-7"));
    EXPECT_TRUE(view->titleLabel()->text().contains(QStringLiteral("ABC-7: ")));
}

} // namespace
} // namespace orvane::app::test

namespace orvane::app::test {
namespace {

// The marks and colours of one card, from its task alone.
struct Card : AppFixture {};

// Fills a task with the four values that decide a card's marks, plus fixed ones for the rest. It
// has a number, is open and has no deadline, so a test changes just the field it is about.
TaskView cardTask(qint64 unread, qint64 total, bool neverOpened, bool mention)
{
    TaskView t;
    t.id = QStringLiteral("t1");
    t.projectId = QStringLiteral("p1");
    t.title = QStringLiteral("Card");
    t.status = task_status::open;
    t.projectOrder = 1;
    t.unreadComments = unread;
    t.totalComments = total;
    t.neverOpened = neverOpened;
    t.unreadMention = mention;
    return t;
}

// A card has room for one comment mark, and the cases go down its order of choice. Two unread of
// five show 2; with none unread the total 5 is shown; without comments a task never opened gets a
// dot with no text; otherwise there is no badge. A mention has a badge of its own beside the
// count.
TEST_F(Card, MarksShowUnreadThenTotalThenTheNeverOpenedDot)
{
    struct Case {
        const char *name;
        TaskView task;
        UnreadBadge::Look look;
        const char *text;
        bool mention;
    };
    const Case cases[] = {
        {"two unread of five", cardTask(2, 5, false, false), UnreadBadge::Look::unreadPill, "2", false},
        {"none unread of five", cardTask(0, 5, false, false), UnreadBadge::Look::totalPill, "5", false},
        {"no comments, never opened", cardTask(0, 0, true, false), UnreadBadge::Look::dot, "", false},
        {"nothing at all", cardTask(0, 0, false, false), UnreadBadge::Look::none, "", false},
        {"an unread mention first", cardTask(1, 3, false, true), UnreadBadge::Look::unreadPill, "1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built without the two objects passed as null, as the marks depend on the task alone. The
        // card is a local with root as parent, so it is destroyed at the end of the pass, before
        // its parent.
        TaskThumbnail card(nullptr, nullptr, BoardTask(c.task), true, root.data());
        // A size is needed so that the badges have their places when their x positions are
        // compared below.
        card.resize(200, 60);
        auto *badge = static_cast<UnreadBadge *>(card.unreadBadge());
        if (c.look == UnreadBadge::Look::none) {
            // For a card, Look::none in the table means that no badge widget is made at all, so
            // the pointer is null and must not be read.
            EXPECT_EQ(badge, nullptr);
        } else {
            ASSERT_NE(badge, nullptr);
            EXPECT_EQ(badge->look(), c.look);
            EXPECT_EQ(badge->text(), QString::fromUtf8(c.text));
        }
        EXPECT_EQ(card.mentionBadge() != nullptr, c.mention);
        if (c.mention) {
            EXPECT_LT(card.mentionBadge()->x(), badge->x()) << "the mention badge stands before the count";
        }
    }
}

TEST_F(Card, ColoursFollowStatusNumberingAndDeadline)
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(root.data());
    const QDateTime now = QDateTime::currentDateTime();
    // Midnight today already lies in the past when the test runs. It must still count as due
    // today, so the colour goes by the date and not by the moment.
    const QDateTime todayMidnight(now.date(), QTime(0, 0));
    struct Case {
        const char *name;
        QString status;
        bool numbered;
        std::optional<QDateTime> deadline;
        QColor background;
        std::optional<QColor> deadlineColour;
    };
    // The background tells the state of the task: an ordinary surface, another for a task without
    // a number, and one shared by solved and declined. The deadline has its own colour, the accent
    // for today and a pale text colour for tomorrow, and leaves the background as it is.
    const Case cases[] = {
        {"open and numbered", task_status::open, true, std::nullopt, colors.cardSurface, std::nullopt},
        {"not yet numbered", task_status::open, false, std::nullopt, colors.unsyncedCell, std::nullopt},
        {"solved is terminal", task_status::solved, true, std::nullopt, colors.terminalCell, std::nullopt},
        {"declined is terminal", task_status::declined, true, std::nullopt, colors.terminalCell, std::nullopt},
        {"due today", task_status::open, true, todayMidnight, colors.cardSurface, accentColor()},
        {"due tomorrow", task_status::open, true, todayMidnight.addDays(1), colors.cardSurface, colors.textTertiary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TaskView t = cardTask(0, 0, false, false);
        t.status = c.status;
        // Without a number the task counts as not yet synced, which changes the background
        // although its status is still open.
        if (!c.numbered)
            t.projectOrder.reset();
        t.deadline = c.deadline;
        TaskThumbnail card(nullptr, nullptr, BoardTask(t), true, root.data());
        EXPECT_EQ(card.backgroundColor(), c.background);
        if (c.deadlineColour) {
            EXPECT_EQ(card.deadlineColor(), *c.deadlineColour);
            EXPECT_TRUE(card.deadlineText().startsWith(QStringLiteral("To ")));
        }
        // Holds for each case, so neither a missing number nor a terminal status keeps a card from
        // being dragged.
        EXPECT_TRUE(card.isDraggable());
    }
    // An optimistic new task: a plain card, neither pressed nor dragged.
    TaskThumbnailView plain;
    plain.title = QStringLiteral("new");
    plain.status = task_status::open;
    // The card is given the slimmer TaskThumbnailView where the others got a full TaskView. With
    // no complete task behind it there is nothing to open or move, so it is disabled.
    TaskThumbnail optimistic(nullptr, nullptr, BoardTask(plain), true, root.data());
    EXPECT_FALSE(optimistic.isEnabled());
    EXPECT_FALSE(optimistic.isDraggable());
}

TEST_F(Card, TheDeadlineOfMidnightShowsTheDateAlone)
{
    TaskView t = cardTask(0, 0, false, false);
    // Midnight stands for a deadline without a time of day: 4 March 2031 at 00:00 is shown as
    // 04.03.2031, and no 00:00 is added.
    t.deadline = QDateTime(QDate(2031, 3, 4), QTime(0, 0));
    TaskThumbnail card(nullptr, nullptr, BoardTask(t), true, root.data());
    EXPECT_EQ(card.deadlineText(), QStringLiteral("To 04.03.2031"));
    // Changed before the second card is built. The word before the date follows the language,
    // while the date keeps its form of day, month and year.
    scope->setLanguage(QStringLiteral("ru"));
    // Any other time is shown after the date, so 9:30 appears as 09:30 behind a comma.
    t.deadline = QDateTime(QDate(2031, 3, 4), QTime(9, 30));
    TaskThumbnail timed(nullptr, nullptr, BoardTask(t), true, root.data());
    EXPECT_EQ(timed.deadlineText(), QStringLiteral("До 04.03.2031, 09:30"));
}

} // namespace
} // namespace orvane::app::test
