// The board as a screen reader, a keyboard and a mouse meet it, and what it
// costs: the events its build sends to the accessibility bus, how much of a
// long column it measures, the cards' focus, role, actions and menu of
// moves, the mouse drag and the touch long press, and where the archive
// zone sits after a re-query.

#include "boards_fixture.h"

#include "app/page/task/task_view.h"
#include "app/widgets/accessible_events.h"

#include <QTimer>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>

namespace orvane::app::test {
namespace {

struct BoardCards : BoardsFixture {
    QString abc;
    void SetUp() override
    {
        BoardsFixture::SetUp();
        abc = data->project(QStringLiteral("ABC"));
    }
};

bool passes(QWidget *widget, QAccessible::Event type)
{
    QAccessibleEvent event(widget, type);
    return accessibleEventPasses(&event);
}

// (The offscreen platform has no accessibility bus, so the toolkit makes no
// events here: the rules are asked directly, of the board's own widgets.
// The journeys hear the real events.)
TEST_F(BoardCards, NoEventForWhatDoesNotShowNorForCardsBeforeTheirColumnShows)
{
    for (int i = 1; i <= 40; ++i)
        task(abc, i, QStringLiteral("Card %1").arg(i));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);

    // A widget that does not show tells nothing; the hiding of a branch is
    // told once, from its top.
    QWidget box(page);
    auto *inner = new QLabel(QStringLiteral("x"), &box);
    box.show();
    EXPECT_TRUE(passes(inner, QAccessible::NameChanged));
    box.hide();
    EXPECT_FALSE(passes(inner, QAccessible::NameChanged));
    EXPECT_FALSE(passes(inner, QAccessible::ObjectShow));
    EXPECT_TRUE(passes(&box, QAccessible::ObjectHide));
    EXPECT_FALSE(passes(inner, QAccessible::ObjectHide)) << "inside a hidden branch";
    EXPECT_FALSE(passes(inner, QAccessible::ObjectDestroyed));

    // A quiet part: what it holds tells nothing, the part itself does.
    box.show();
    {
        QuietAccessibility quiet(&box);
        EXPECT_FALSE(passes(inner, QAccessible::ObjectShow));
        EXPECT_TRUE(passes(&box, QAccessible::ObjectShow));
    }
    EXPECT_TRUE(passes(inner, QAccessible::ObjectShow));

    // A table made for the board and shown: its cards show with their
    // column, and the event the toolkit sends for each of them then does
    // not pass; the column's own does.
    struct Probe : QObject {
        int cardsShown = 0, cardsPassed = 0;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<TaskThumbnail *>(watched)) {
                ++cardsShown;
                cardsPassed += passes(static_cast<QWidget *>(watched), QAccessible::ObjectShow);
            }
            return false;
        }
    } probe;
    std::shared_ptr<BoardState> board = page->cubit()->state().board;
    auto *table = new TaskTable(page->cubit(), board, {task_status::open}, false, false, page);
    table->setGeometry(0, 0, 600, 400);
    qApp->installEventFilter(&probe);
    table->show();
    table->buildVisible();
    qApp->removeEventFilter(&probe);
    TaskColumn *column = table->columns().front();
    ASSERT_GT(column->builtCards(), 5);
    EXPECT_EQ(probe.cardsShown, column->builtCards());
    EXPECT_EQ(probe.cardsPassed, 0) << "a card tells nothing as it shows with its column";
    EXPECT_TRUE(column->isVisible());
    EXPECT_TRUE(passes(column, QAccessible::ObjectShow));
    TaskThumbnail *first = column->cards().front();
    EXPECT_TRUE(passes(first, QAccessible::ObjectShow)) << "quiet no more once the column shows";
    delete table;
}

TEST_F(BoardCards, ALongColumnMeasuresOnlyTheCardsItShows)
{
    for (int i = 1; i <= 600; ++i)
        task(abc, i, i % 7 ? QStringLiteral("Task %1").arg(i)
                           : QStringLiteral("A longer title of task %1 that wraps onto a second line").arg(i));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    TaskColumn *open = columnsOf(page->upperTable(), task_status::open).back();
    ASSERT_EQ(open->count(), 600);
    EXPECT_LT(open->measuredCards(), 100) << "a column measures as far as it shows";
    EXPECT_GT(open->builtCards(), 0);

    // Scrolled to its end, the column holds the last card, and every card
    // made on the way lies below the one before it.
    TaskTable *upper = page->upperTable();
    QScrollBar *bar = upper->verticalScrollBar();
    for (int step = 0; step < 200 && !open->cards().isEmpty() &&
                       open->cards().back()->task()->title != open->taskAt(599)->title;
         ++step) {
        bar->setValue(std::min(bar->maximum(), bar->value() + upper->viewport()->height()));
        upper->buildVisible();
    }
    ASSERT_FALSE(open->cards().isEmpty());
    EXPECT_EQ(open->cards().back()->task()->title, open->taskAt(599)->title);
    const QList<TaskThumbnail *> cards = open->cards();
    for (qsizetype i = 1; i < cards.size(); ++i)
        EXPECT_GE(cards[i]->geometry().top(), cards[i - 1]->geometry().bottom()) << "card " << i;
    EXPECT_LE(cards.back()->geometry().bottom(), open->height());
}

TEST_F(BoardCards, TheKeyboardOpensACardAndItsMenuOffersTheMovesADropWouldMake)
{
    const QString bot = member(QStringLiteral("Robo"));
    join(abc, bot);
    task(abc, 1, QStringLiteral("the bot's"), QStringLiteral("solved"), bot);
    const QString id = task(abc, 2, QStringLiteral("keyed"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    TaskThumbnail *keyed = card(page->upperTable(), QStringLiteral("keyed"));
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(keyed->focusPolicy(), Qt::TabFocus);

    // Enter opens the task view.
    keyed->setFocus();
    QTest::keyClick(keyed, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    auto *view = lastDialog()->findChild<ViewTaskWidget *>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->titleLabel()->text().contains(QStringLiteral("keyed"))) << view->titleLabel()->text().toStdString();
    lastDialog()->close();
    ASSERT_TRUE(waitUntil([&] { return lastDialog() == nullptr; }));

    // The context-menu key: every column of this project the card is not
    // in, and the archive.
    keyed = card(page->upperTable(), QStringLiteral("keyed"));
    ASSERT_NE(keyed, nullptr);
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), keyed->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(keyed, &key);
    auto *menu = page->window()->findChild<QMenu *>(QStringLiteral("cardMoves"));
    ASSERT_NE(menu, nullptr);
    QStringList labels;
    for (QAction *action : menu->actions())
        labels << action->text();
    // In reading order: top to bottom, left to right.
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Open — 🤖 Robo (Я)"), QStringLiteral("In progress — 🤖 Robo (Я)"),
                                   QStringLiteral("Solved — 🤖 Robo (Я)"),
                                   QStringLiteral("In progress — No executor"),
                                   QStringLiteral("Solved — No executor"), QStringLiteral("Archive"),
                                   QStringLiteral("Need info"), QStringLiteral("Backlog"), QStringLiteral("Ideas")}));
    const qint64 before = data->replica->ownOpsAfter(0);
    menu->actions()[labels.indexOf(QStringLiteral("In progress — 🤖 Robo (Я)"))]->trigger();
    ASSERT_TRUE(waitUntil([&] { return row(id).status == task_status::inProgress; }));
    EXPECT_EQ(row(id).performerId, std::optional<QString>(bot)) << "the move is the drop's: status and performer";
    EXPECT_EQ(data->replica->ownOpsAfter(0), before + 1);
    menu->close();

    // A screen reader meets a button whose actions open it and offer the
    // moves.
    ASSERT_TRUE(waitForRequery(page));
    keyed = card(page->upperTable(), QStringLiteral("keyed"));
    ASSERT_NE(keyed, nullptr);
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(keyed);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->role(), QAccessible::Button);
    EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("keyed"));
    QAccessibleActionInterface *actions = reader->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    lastDialog()->close();
}

TEST_F(BoardCards, AMouseDragStartsPastTheDragDistanceATouchAfterTheLongPress)
{
    const QString id = task(abc, 1, QStringLiteral("dragged"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    const int distance = QApplication::startDragDistance();
    struct Case {
        const char *name;
        TaskThumbnail::Pointer pointer;
        int move;             // before any wait
        bool longPressPending; // after the press
        bool dragsAtOnce;     // after the move
    };
    const Case cases[] = {
        {"a mouse held still waits for no timer", TaskThumbnail::Pointer::mouse, 0, false, false},
        {"a mouse short of the distance does not drag", TaskThumbnail::Pointer::mouse, distance - 1, false, false},
        {"a mouse past the distance drags at once", TaskThumbnail::Pointer::mouse, distance, false, true},
        {"a touch waits for the long press", TaskThumbnail::Pointer::touch, 0, true, false},
        {"a touch that moves first scrolls instead", TaskThumbnail::Pointer::touch, 20, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitForRequery(page));
        TaskThumbnail *held = card(page->upperTable(), QStringLiteral("dragged"));
        ASSERT_NE(held, nullptr);
        const QPoint start = held->mapToGlobal(QPoint(20, 12));
        held->pressAt(start, c.pointer);
        EXPECT_EQ(held->longPressPending(), c.longPressPending);
        held->moveAt(start + QPoint(c.move, 0));
        EXPECT_EQ(CardDrag::current() != nullptr, c.dragsAtOnce);
        if (c.pointer == TaskThumbnail::Pointer::touch && c.move == 0) {
            // Held still, the touch lifts the card when the long press ends.
            EXPECT_TRUE(waitUntil([] { return CardDrag::current() != nullptr; }, 1000));
        }
        if (c.pointer == TaskThumbnail::Pointer::touch && c.move > 0)
            EXPECT_FALSE(held->longPressPending()) << "the move ended the long press";
        if (CardDrag *drag = CardDrag::current()) {
            drag->cancel();
            held->releaseAt(start);
            ASSERT_TRUE(waitUntil([] { return CardDrag::current() == nullptr; }, 1000));
        } else {
            held->releaseAt(start + QPoint(c.move, 0));
            if (c.move == 0 || c.move < distance) {
                // A press and release in place is a click: the task opens;
                // one that moved too far is nothing.
                const bool opens = c.pointer == TaskThumbnail::Pointer::mouse;
                EXPECT_EQ(waitUntil([&] { return lastDialog() != nullptr; }, opens ? 5000 : 100), opens);
                if (lastDialog())
                    lastDialog()->close();
                waitUntil([&] { return lastDialog() == nullptr; });
            }
        }
    }
    EXPECT_EQ(row(id).status, task_status::open) << "no case dropped the card anywhere";

    // A whole mouse drag to "In progress", with no wait anywhere.
    ASSERT_TRUE(waitForRequery(page));
    drag(card(page->upperTable(), QStringLiteral("dragged")), columnsOf(page->upperTable(), task_status::inProgress).back());
    ASSERT_TRUE(waitUntil([&] { return row(id).status == task_status::inProgress; }));
}

TEST_F(BoardCards, TheArchiveZoneStaysInsideAnEmptyBoardAfterItsBoardIsLoadedAgain)
{
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->shows(), BoardPage::Shows::projectBoard);
    // A start's first sync brings changes: the board queries again and its
    // tables show the new board.
    const std::shared_ptr<BoardState> first = page->upperTable()->board();
    page->cubit()->refetch();
    ASSERT_TRUE(waitUntil([&] { return page->upperTable()->board() != first; }));
    ArchiveDropZone *zone = page->archiveZone();
    ASSERT_NE(zone, nullptr);
    QWidget *pane = zone->parentWidget();

    ASSERT_TRUE(waitUntil([&] {
        const QRect r = zone->geometry();
        return r.left() >= 0 && r.right() < pane->width() && r.bottom() < pane->height();
    })) << "the zone lies at " << zone->geometry().x() << "," << zone->geometry().y() << " in a pane of "
        << pane->width() << "×" << pane->height();
    // Its right edge meets the table's columns (no scroll bar on an empty
    // board), 4 points in.
    const QWidget *view = page->upperTable()->viewport();
    EXPECT_EQ(zone->geometry().right() + 1 + 4, view->mapTo(pane, QPoint(view->width(), 0)).x());

    // A board built before its window shows (the first screen of a start).
    BoardPageConfig config;
    config.taskKey = QStringLiteral("ABC");
    auto early = std::make_unique<BoardPage>(*scope, config, nullptr);
    runTask(early->cubit()->fetchTasks());
    ASSERT_TRUE(waitUntil([&] { return early->shows() == BoardPage::Shows::projectBoard; }));
    early->resize(900, 700);
    early->show();
    ArchiveDropZone *earlyZone = early->archiveZone();
    ASSERT_NE(earlyZone, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        const QRect r = earlyZone->geometry();
        return r.left() >= 0 && r.right() < earlyZone->parentWidget()->width();
    }));
}

// A board opens in turns: the one that comes with the board builds its
// frame (the header and the columns, named as before), the next shows it,
// a later one (once the frame painted) measures and makes the cards in
// view, with no input needed.  (The first turn of a team's board held all
// of it, and kept a screen reader waiting for all of it.)
TEST_F(BoardCards, ABoardShowsItsFrameInOneTurnAndItsFirstCardsInALaterOne)
{
    for (int i = 1; i <= 60; ++i)
        task(abc, i, QStringLiteral("Task %1: check the build and the release notes before the next release").arg(i),
             i % 2 ? QStringLiteral("open") : QStringLiteral("backlog"));
    startApp();
    app->navigator()->push(QStringLiteral("/ABC"));
    BoardPage *page = top<BoardPage>();
    ASSERT_NE(page, nullptr);
    // What the page holds at the end of each of the two turns: the one
    // that comes with the board, then the next, which shows it.
    struct AtShow {
        bool seen = false;
        bool shownAtOnce = false;
        bool builtAtOnce = false;
        int built = -1;
        qsizetype measured = -1;
        int columns = 0;
        bool pending = false;
        bool newest = false;
        QStringList names;
    } atShow;
    const auto look = [&] {
        if (atShow.seen || page->shows() != BoardPage::Shows::projectBoard)
            return;
        atShow.seen = true;
        atShow.built = page->upperTable()->builtCards() + page->lowerTable()->builtCards();
        atShow.measured = 0;
        for (TaskTable *table : {page->upperTable(), page->lowerTable()})
            for (TaskColumn *column : table->columns()) {
                atShow.measured += column->measuredCards();
                atShow.names << column->accessibleName();
                ++atShow.columns;
            }
        atShow.pending = page->upperTable()->firstCardsPending() && page->lowerTable()->firstCardsPending();
        atShow.newest = page->upperTable()->board() == page->cubit()->state().board &&
                        page->lowerTable()->board() == page->cubit()->state().board;
    };
    bool looked = false;
    std::shared_ptr<BoardState> firstBoard;
    QObject::connect(page->cubit(), &BoardCubit::stateChanged, page, [&] {
        if (looked || !page->cubit()->state().board)
            return;
        looked = true;
        atShow.shownAtOnce = page->shows() == BoardPage::Shows::projectBoard;
        atShow.builtAtOnce = page->upperTable() && page->lowerTable();
        firstBoard = page->cubit()->state().board;
        QTimer::singleShot(0, page, look);
        // A newer board between the two turns (a start's first sync brings
        // changes): the one shown, still with no card made.
        page->cubit()->refetch();
    });
    ASSERT_TRUE(waitUntil([&] { return atShow.seen; }));
    EXPECT_TRUE(atShow.builtAtOnce) << "the tables are built in the turn the board comes in";
    EXPECT_FALSE(atShow.shownAtOnce) << "and shown in the next";
    EXPECT_NE(page->cubit()->state().board, firstBoard) << "a newer board came between the two";
    EXPECT_TRUE(atShow.newest) << "the newer board is the one shown";
    EXPECT_GE(atShow.columns, 6) << "the frame shows with every column";
    EXPECT_EQ(atShow.built, 0) << "no card is made in the turn that shows the board";
    EXPECT_EQ(atShow.measured, 0) << "nor measured";
    EXPECT_TRUE(atShow.pending) << "each table has its first cards coming";

    // The cards come by themselves, in both panes, and the columns keep
    // their names.
    TaskColumn *open = columnsOf(page->upperTable(), task_status::open).back();
    TaskColumn *backlog = columnsOf(page->lowerTable(), task_status::backlog).front();
    ASSERT_TRUE(waitUntil([&] { return open->builtCards() > 0 && backlog->builtCards() > 0; }));
    EXPECT_FALSE(page->upperTable()->firstCardsPending());
    QStringList names;
    for (TaskTable *table : {page->upperTable(), page->lowerTable()})
        for (TaskColumn *column : table->columns())
            names << column->accessibleName();
    EXPECT_EQ(names, atShow.names);
    EXPECT_EQ(open->cards().front()->task()->title, open->taskAt(0)->title);
    EXPECT_EQ(open->cards().front()->accessibleName(), open->taskAt(0)->title);
    EXPECT_LT(open->measuredCards(), 30) << "still only as far as it shows";

    // Once the first cards are made, a resize makes those now in view at
    // once.
    const int before = open->builtCards();
    TaskTable *upper = page->upperTable();
    upper->resize(upper->width(), upper->height() + 300);
    EXPECT_FALSE(upper->firstCardsPending());
    EXPECT_GT(open->builtCards(), before);
}

// A card lays out its title once for its width: painted again (a hover, the
// focus, a scroll) it draws what it laid out; at another width, or with
// another title, it lays it out again.
TEST_F(BoardCards, ACardLaysOutItsTitleOnceForItsWidthNotAtEveryPaint)
{
    task(abc, 1, QStringLiteral("short"));
    task(abc, 2, QStringLiteral("A longer title that wraps onto a second and maybe a third line of its card, and "
                                "goes on well past the three lines a card shows of it"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    for (const QString &title : {QStringLiteral("short"), QStringLiteral("A longer title")}) {
        SCOPED_TRACE(title.toStdString());
        TaskThumbnail *shown = nullptr;
        for (TaskThumbnail *c : page->upperTable()->findChildren<TaskThumbnail *>())
            if (c->task()->title.startsWith(title))
                shown = c;
        ASSERT_NE(shown, nullptr);
        shown->repaint();
        const int laidOut = TaskThumbnail::titleLayouts();
        for (int i = 0; i < 3; ++i)
            shown->repaint();
        EXPECT_EQ(TaskThumbnail::titleLayouts(), laidOut) << "painted again, laid out again";
        shown->resize(shown->width() - 30, shown->height());
        shown->repaint();
        EXPECT_EQ(TaskThumbnail::titleLayouts(), laidOut + 1) << "at a new width";
    }
}

} // namespace
} // namespace orvane::app::test
