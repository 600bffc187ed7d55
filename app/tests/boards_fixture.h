#pragma once

// A real replica with projects, tasks and members, the application root over
// it, and helpers to find the board screens' parts and to drag cards.

#include "_shared/replica/op.h"
#include "_shared/replica/rows.h"
#include "app/app_root.h"
#include "app/page/board/board_page.h"
#include "app/page/projects/projects_page.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/live/live_events.h"
#include "app/widgets/dialogs.h"
#include "app/utils/uncaught.h"
#include "app_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <QCoroTimer>
#include <QPushButton>

namespace orvane::app::test {

struct BoardsFixture : AppFixture {
    std::unique_ptr<ReplicaData> data = std::make_unique<ReplicaData>();
    ScreenFactory screens;
    AppRoot *app = nullptr; // in the fixture's window

    void SetUp() override
    {
        AppFixture::SetUp();
        resetNotificationTapForTests();
        useLocal(*data);
    }
    void TearDown() override
    {
        resetNotificationTapForTests();
        window.reset();
        app = nullptr;
        AppFixture::TearDown();
    }
    void useLocal(ReplicaData &d)
    {
        localMode.replicaPtr = d.replica.get();
        localMode.clientPtr = d.client.get();
    }
    // A new scope over the doubles, with some services changed.
    void rebindServices(const std::function<void(AppServices &)> &change)
    {
        AppServices s = AppFixture::services();
        change(s);
        scope = std::make_unique<AppScope>(s);
        scope->setLanguage(QStringLiteral("en"));
        makeWindow({1200, 800});
    }
    // The projects list on screen, once there is one.
    ProjectsPage *visibleProjectsPage()
    {
        ProjectsPage *found = nullptr;
        waitUntil([&] {
            for (ProjectsPage *candidate : app->findChildren<ProjectsPage *>())
                if (candidate->isVisible())
                    found = candidate;
            return found != nullptr;
        });
        return found;
    }
    // The root in a narrow window, so that boards are shown as screens.
    void startApp(const QString &location = QStringLiteral("/"))
    {
        app = showRoot(screens, {700, 900}, location);
    }
    template <typename Page>
    Page *top()
    {
        return qobject_cast<Page *>(app->navigator()->topPage());
    }
    // Pushes the location and waits until the board screen shows a board.
    BoardPage *openBoard(const QString &location)
    {
        if (!app)
            startApp();
        app->navigator()->push(location);
        BoardPage *page = top<BoardPage>();
        if (!page)
            return nullptr;
        waitUntil([&] {
            return page->shows() == BoardPage::Shows::projectBoard ||
                   page->shows() == BoardPage::Shows::personalBoard || page->shows() == BoardPage::Shows::error ||
                   page->shows() == BoardPage::Shows::chooser;
        });
        settle();
        return page;
    }
    static void settle(int ms = 30) { waitUntil([] { return false; }, ms); }

    // A bot of the owner, as a second member.
    QString member(const QString &name)
    {
        return runTask(data->client->createAgent(name)).agent.id;
    }
    void join(const QString &projectId, const QString &memberId,
              ProjectRoleType role = ProjectRoleType::employee)
    {
        runTask(data->client->setProjectMember(projectId, memberId, role));
    }
    QString task(const QString &projectId, qint64 number, const QString &title, const QString &status = QStringLiteral("open"),
                 std::optional<QString> performer = std::nullopt)
    {
        TaskData d;
        d.title = title;
        d.performerId = performer;
        const QString id = runTask(data->client->newTask(projectId, newUlid(), d));
        data->replica->applyAssignedOrders({{id, number}});
        if (status != QLatin1String("open"))
            runTask(data->client->updateStatus(id, status, performer));
        return id;
    }
    TaskRow row(const QString &taskId) { return data->client->taskRow(taskId); }

    // A change the user made on another device, pulled into the replica as
    // the sync engine pulls it: the row at a later version of "dev-B".
    void fromAnotherDevice(VersionedRow &changed, const char *opType)
    {
        changed.setVersion(HlcVersion{QDateTime::currentMSecsSinceEpoch() + 60000, ++remoteCounter,
                                      QStringLiteral("dev-B")});
        data->replica->applyRemote({changed.toOp(QString::fromLatin1(opType), data->owner, newUlid())});
    }
    qint64 remoteCounter = 0;

    // The columns of a table with that status, in row order.
    static QList<TaskColumn *> columnsOf(TaskTable *table, const QString &status)
    {
        QList<TaskColumn *> out;
        for (TaskColumn *column : table->columns())
            if (column->status() == status)
                out << column;
        return out;
    }
    static QStringList titles(const CardStack *stack)
    {
        QStringList out;
        for (const BoardTask &t : stack->tasks())
            out << t->title;
        return out;
    }
    // The card of that title, once the table is laid out.
    static TaskThumbnail *card(TaskTable *shown, const QString &title)
    {
        TaskThumbnail *found = nullptr;
        QPointer<TaskTable> table = shown;
        waitUntil(
            [&] {
                if (!table)
                    return true;
                table->buildVisible();
                for (TaskThumbnail *c : table->findChildren<TaskThumbnail *>())
                    if (c->task()->title == title)
                        found = c;
                return found != nullptr;
            },
            1000);
        return found;
    }
    // Waits until the board has no re-query pending: a replica change starts
    // one 500 ms after the last change, and it builds the cards again, so a
    // test that drags a card waits for it before it looks the card up.
    static bool waitForRequery(BoardPage *page)
    {
        const QPointer<BoardPage> shown = page;
        return waitUntil([shown] { return !shown || !shown->cubit()->refreshTimer().isActive(); }, 5000);
    }
    // A mouse drag of the card: a press, a move past the drag distance
    // (which lifts the card), a move to the point of `target` and a release
    // there.
    static void drag(TaskThumbnail *card, QWidget *target, QPoint at = {})
    {
        // A board that builds its cards again meanwhile (its re-query after
        // a change) takes both away: the drag fails then, instead of going
        // on with what was freed.
        const QPointer<TaskThumbnail> pressed = card;
        const QPointer<QWidget> over = target;
        ASSERT_TRUE(pressed && over) << "no card or no place to drop it on";
        const QPoint start = card->mapToGlobal(QPoint(20, 12));
        card->pressAt(start);
        card->moveAt(start + QPoint(QApplication::startDragDistance(), 0));
        ASSERT_NE(CardDrag::current(), nullptr) << "the drag did not start";
        ASSERT_TRUE(pressed && over) << "the board built its cards again during the drag";
        const QPoint end = target->mapToGlobal(at.isNull() ? QPoint(target->width() / 2, target->height() / 2) : at);
        card->moveAt(end);
        card->releaseAt(end);
        // The drop runs from the event loop.
        waitUntil([] { return CardDrag::current() == nullptr; }, 1000);
    }
    OrvaneAlertDialog *lastDialog() const
    {
        const QList<OrvaneAlertDialog *> open = OrvaneAlertDialog::openDialogs(app);
        return open.isEmpty() ? nullptr : open.back();
    }
    static QPushButton *action(OrvaneAlertDialog *dialog, const QString &label)
    {
        for (QPushButton *b : dialog->actions())
            if (b->text() == label)
                return b;
        return nullptr;
    }
};

} // namespace orvane::app::test
