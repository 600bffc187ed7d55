// The board's state container: refreshes, overlapping loads, optimistic
// status changes and saves with their roll-backs, against a real replica and
// the stand-in server.

#include "boards_fixture.h"

#include <QPlainTextEdit>

#include "_shared/orvane.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "_shared/tests/tracker_server_process.h"

#include <QLineEdit>

namespace orvane::app::test {
namespace {

using orvane::test::TrackerServerProcess;

// Suspends only the calling coroutine while the event loop goes on, so a slow load or write can
// overlap with other work on the same thread.
QCoro::Task<void> sleepMs(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// Common start of the board tests: one project, then the application. The base SetUp has to run
// first because it provides data, and abc holds the project's identifier, not its key "ABC".
struct Cubit : BoardsFixture {
    QString abc;
    void SetUp() override
    {
        BoardsFixture::SetUp();
        abc = data->project(QStringLiteral("ABC"));
        startApp();
    }
    // Builds a board container without a page. A null key stands for the personal board, and with
    // an empty source the container loads its board by itself. A test passes its own source to
    // count, delay or fail loads.
    std::unique_ptr<BoardCubit> cubit(std::optional<QString> key, BoardCubit::Source source = {})
    {
        return std::make_unique<BoardCubit>(*scope, false, std::nullopt, key, std::nullopt, source);
    }
};

// The ten changes are 100 ms apart and so last about a second, twice the quiet time. A timer that
// ran from the first change would fire within the burst and fail the check after the loop; only
// one that restarts with each change passes.
TEST_F(Cubit, ABurstOfReplicaChangesLoadsOnceHalfASecondAfterTheLast)
{
    int loads = 0;
    ReplicaData *d = data.get();
    // The source keeps a reference to loads, which is declared before the container and therefore
    // outlives it.
    auto c = cubit(QStringLiteral("ABC"), [&loads, d]() -> QCoro::Task<BoardState> {
        ++loads;
        co_return co_await d->client->getBoardByKey(QStringLiteral("ABC"), std::nullopt, false);
    });
    runTask(c->fetchTasks());
    ASSERT_EQ(loads, 1);
    QElapsedTimer clock;
    clock.start();
    qint64 lastChange = 0;
    for (int i = 0; i < 10; ++i) {
        task(abc, i + 1, QStringLiteral("t%1").arg(i));
        lastChange = clock.elapsed();
        settle(100);
    }
    EXPECT_EQ(loads, 1) << "no load during the burst";
    ASSERT_TRUE(waitUntil([&] { return loads == 2; }, 2000));
    // The bound is 450 ms and not 500, which leaves some slack for timer precision and for the
    // time between the write and reading the clock.
    EXPECT_GE(clock.elapsed() - lastChange, 450);
    // Waits longer than the quiet time once more, so that a further load still pending would show
    // up in the count.
    settle(700);
    EXPECT_EQ(loads, 2);
}

// Each container loads once through fetchTasks. A matching edit_task event raises the count to 2,
// and the new_comment event must leave it there. For the key "ABC-12" the project part decides,
// and the personal board refreshes for ABC too.
TEST_F(Cubit, LiveEventsRefreshTheBoardsOfTheirProject)
{
    struct Case {
        const char *name;
        std::optional<QString> key;
        bool refreshes;
    };
    const Case cases[] = {
        {"project key", QStringLiteral("ABC"), true},
        {"task key", QStringLiteral("ABC-12"), true},
        {"other project", QStringLiteral("XYZ"), false},
        {"personal board", std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int loads = 0;
        auto board = cubit(c.key, [&loads]() -> QCoro::Task<BoardState> {
            ++loads;
            co_return BoardState{};
        });
        runTask(board->fetchTasks());
        LiveEvent event;
        event.data.type = QStringLiteral("edit_task");
        event.data.projectKey = QStringLiteral("ABC");
        emit liveEvents.latest()->event(event);
        // Only the type changes and the project key stays ABC, so it is the type alone that makes
        // the board ignore this event.
        event.data.type = QStringLiteral("new_comment"); // not a board event
        emit liveEvents.latest()->event(event);
        // 20 ms is far below the half second that replica changes wait, so this also checks that a
        // live event reloads without that delay.
        settle(20);
        EXPECT_EQ(loads, c.refreshes ? 2 : 1);
    }
}

// The first load takes 300 ms and the second 20 ms, so they end in the reverse order of their
// start. The late answer "old" has to be dropped, or the board would go back to outdated data.
TEST_F(Cubit, TheLoadStartedLastWinsOverOneThatEndsLater)
{
    int calls = 0;
    auto c = cubit(QStringLiteral("ABC"), [&calls]() -> QCoro::Task<BoardState> {
        // The number is kept in the coroutine's own frame. By the time the first load resumes,
        // calls is already 2, and reading it again would make both loads answer "new".
        const int call = ++calls;
        co_await sleepMs(call == 1 ? 300 : 20);
        BoardState board;
        board.viewerId = call == 1 ? QStringLiteral("old") : QStringLiteral("new");
        co_return board;
    });
    c->refetch(); // slow
    c->refetch(); // fast, started last
    ASSERT_TRUE(waitUntil([&] { return c->state().board != nullptr; }));
    // The wait above ends after about 20 ms with the fast answer. This one lasts beyond the 300 ms
    // of the slow load, so that its result has had the chance to overwrite the state.
    settle(400);
    EXPECT_EQ(c->state().board->viewerId, QStringLiteral("new"));
}

// The local client whose status writes answer late, and may fail.
class SlowClient : public LocalOrvane {
public:
    using LocalOrvane::LocalOrvane;
    int delayMs = 300;
    bool fail = false;
    int failNewTask = 0;        // failures before newTask succeeds
    // Takes effect only while failNewTask is above zero: the task is stored and the call fails all
    // the same, as when an answer is lost on its way back.
    bool failAfterStoring = false;
    // The arguments are taken by value because they are used after the sleep, when the caller's
    // own strings may be gone. A refusal is thrown before the base call, so it leaves the replica
    // as it was.
    QCoro::Task<QString> updateStatus(QString taskId, QString status, std::optional<QString> performerId) override
    {
        co_await sleepMs(delayMs);
        if (fail)
            throw ForbiddenException(QStringLiteral("refused"));
        co_return co_await LocalOrvane::updateStatus(taskId, status, performerId);
    }
    // Counts the call and notes its key before deciding the outcome, so failed attempts are
    // recorded too. With failNewTask at 2 the first two calls throw and a third would be stored.
    QCoro::Task<QString> newTask(QString projectId, QString key, TaskData data) override
    {
        ++newTaskCalls;
        keys << key;
        if (failNewTask > 0) {
            --failNewTask;
            if (failAfterStoring)
                co_await LocalOrvane::newTask(projectId, key, data);
            throw InternalServerError(QStringLiteral("timeout"));
        }
        co_return co_await LocalOrvane::newTask(projectId, key, data);
    }
    int newTaskCalls = 0;
    QStringList keys;
};

// Follows one status change through three loads: the first before the change, the second while its
// write is still waiting, the third after it is stored. The status must not flicker back to open
// at any of these points.
TEST_F(Cubit, AnOptimisticStatusStaysUntilItsOwnWriteAnswers)
{
    const QString id = task(abc, 1, QStringLiteral("slow"));
    // Works on the same replica as data->client, so what it stores is seen by loads that read
    // through the other client.
    SlowClient slow(*data->replica, data->owner);
    localMode.clientPtr = &slow;
    ReplicaData *d = data.get();
    auto c = cubit(QStringLiteral("ABC"), [d]() -> QCoro::Task<BoardState> {
        co_return co_await d->client->getBoardByKey(QStringLiteral("ABC"), std::nullopt, false);
    });
    runTask(c->fetchTasks());
    const TaskView view = *c->state().board->getTask(id)->view();
    // Started without waiting for its end. The write sleeps for 300 ms, so the next check sees the
    // status that was set before any answer.
    launch(c->onStatusChange(app, view, task_status::inProgress, std::nullopt));
    EXPECT_EQ((*c->state().board->getTask(id))->status, task_status::inProgress);
    // A load that ends before the write answers still shows the new status.
    runTask(c->fetchTasks());
    // The replica row is still open at this moment, so the load itself brought the old status. The
    // new one shows only because the pending change is laid over the loaded board.
    EXPECT_EQ((*c->state().board->getTask(id))->status, task_status::inProgress);
    ASSERT_TRUE(waitUntil([&] { return row(id).status == task_status::inProgress; }));
    runTask(c->fetchTasks());
    EXPECT_EQ((*c->state().board->getTask(id))->status, task_status::inProgress);
    // slow lives on this test's stack, so the pointer to it is replaced before it goes out of
    // scope.
    localMode.clientPtr = data->client.get();
}

TEST_F(Cubit, ARefusedStatusChangeRollsBackWithTheMessage)
{
    const QString id = task(abc, 1, QStringLiteral("Refused task"));
    SlowClient slow(*data->replica, data->owner);
    // Long enough to look at the card in its new column before the refusal arrives.
    slow.delayMs = 200;
    slow.fail = true;
    localMode.clientPtr = &slow;
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    drag(card(page->upperTable(), QStringLiteral("Refused task")),
         columnsOf(page->upperTable(), task_status::solved).back());
    EXPECT_EQ((*page->cubit()->state().board->getTask(id))->status, task_status::solved) << "shown at once";
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    EXPECT_EQ(lastDialog()->titleText(), QStringLiteral("Failed to change status"));
    EXPECT_NE(lastDialog()->findChild<QLabel *>(QStringLiteral("dialogText"))->text().indexOf("Refused task"), -1);
    EXPECT_EQ((*page->cubit()->state().board->getTask(id))->status, task_status::open);
    // Checks the widgets as well as the state: the card itself has to be back in the open column.
    EXPECT_EQ(titles(columnsOf(page->upperTable(), task_status::open).back()), QStringList{QStringLiteral("Refused task")});
    EXPECT_EQ(row(id).status, task_status::open);
    localMode.clientPtr = data->client.get();
}

// Both attempts fail without storing anything. The provisional task has to leave the board, and
// the editor comes back with the entered title so that the user's text is not lost.
TEST_F(Cubit, ANewTaskShowsAtOnceAndAfterTwoFailuresGoesAndTheEditorReturns)
{
    SlowClient slow(*data->replica, data->owner);
    slow.failNewTask = 2;
    localMode.clientPtr = &slow;
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    TaskData entered;
    entered.title = QStringLiteral("Brand new");
    bool shownBeforeAnswer = false;
    // Looks at every state sent out while no newTask call has been made. The entry counts only if
    // it is not a view, which sets the provisional task apart from one loaded from the replica.
    QObject::connect(page->cubit(), &BoardCubit::stateChanged, page, [&](const BoardViewState &s) {
        if (s.board && slow.newTaskCalls == 0)
            for (const BoardTask &t : s.board->tasks)
                shownBeforeAnswer |= t->title == entered.title && !t.isView();
    });
    // Runs the whole save to its end, including the retry. The missing task identifier makes it a
    // new task.
    runTask(page->cubit()->onSave(page, abc, std::nullopt, entered, {}));
    EXPECT_TRUE(shownBeforeAnswer);
    EXPECT_EQ(slow.newTaskCalls, 2);
    EXPECT_EQ(slow.keys[0], slow.keys[1]) << "one idempotency key for both attempts";
    for (const BoardTask &t : page->cubit()->state().board->tasks)
        EXPECT_NE(t->title, entered.title);
    // The order matters for the checks below: the editor is first and the error message, opened on
    // top of it, is second.
    const QList<OrvaneAlertDialog *> open = OrvaneAlertDialog::openDialogs(app);
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0]->findChild<QPlainTextEdit *>(QStringLiteral("taskTitleField"))->toPlainText(), entered.title);
    EXPECT_EQ(open[1]->titleText(), QStringLiteral("Failed to save, please try again"));
    localMode.clientPtr = data->client.get();
}

// The first attempt stores the task and then throws, so the save sends it again. As both attempts
// carry the same key, the second one finds the stored task instead of adding another, and the user
// sees no error.
TEST_F(Cubit, ARetryAfterAStoredFirstAttemptMakesNoSecondTask)
{
    SlowClient slow(*data->replica, data->owner);
    slow.failNewTask = 1;
    slow.failAfterStoring = true;
    localMode.clientPtr = &slow;
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    TaskData entered;
    entered.title = QStringLiteral("Only once");
    runTask(page->cubit()->onSave(page, abc, std::nullopt, entered, {}));
    EXPECT_EQ(slow.newTaskCalls, 2);
    // Read from the replica and not from the page, so a second stored copy would be counted even
    // if the board did not show it.
    const BoardState board = runTask(data->client->getBoardByKey(QStringLiteral("ABC"), std::nullopt, false));
    int copies = 0;
    for (const BoardTask &t : board.tasks)
        copies += t->title == entered.title;
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(lastDialog(), nullptr);
    localMode.clientPtr = data->client.get();
}

// A backlog or idea task moves to open once it has a performer, while need_info stays as it is.
// The edit itself sets no status, so the change comes from the save.
TEST_F(Cubit, GivingAPerformerToAParkedTaskReopensIt)
{
    const QString bot = member(QStringLiteral("Robo"));
    // The performer is made a participant of the project before any task is given to them.
    join(abc, bot);
    struct Case {
        const char *status;
        const char *after;
    };
    // Supplies a different task number for each case, since all three tasks are in the same
    // project.
    int n = 1;
    for (const Case c : {Case{"backlog", "open"}, Case{"idea", "open"}, Case{"need_info", "need_info"}}) {
        SCOPED_TRACE(c.status);
        const QString id = task(abc, n++, QStringLiteral("parked"), QString::fromUtf8(c.status));
        auto board = cubit(QStringLiteral("ABC"));
        runTask(board->fetchTasks());
        TaskData edit;
        edit.title = QStringLiteral("parked");
        edit.performerId = bot;
        runTask(board->onSave(app, abc, id, edit, {}));
        EXPECT_EQ(row(id).status, QString::fromUtf8(c.after));
        EXPECT_EQ(row(id).performerId, std::optional<QString>(bot));
    }
}

TEST_F(Cubit, AFailedFirstLoadKeepsTheErrorALaterFailureKeepsTheBoard)
{
    bool fail = true;
    // Reads fail by reference, so the test can switch the same container between failing and
    // answering loads.
    auto c = cubit(QStringLiteral("ABC"), [&fail]() -> QCoro::Task<BoardState> {
        if (fail)
            throw Error("down");
        co_return BoardState{};
    });
    EXPECT_THROW(runTask(c->fetchTasks()), Error);
    EXPECT_EQ(c->state().error, std::optional<QString>(QStringLiteral("down")));
    EXPECT_EQ(c->state().board, nullptr);
    fail = false;
    runTask(c->fetchTasks());
    ASSERT_NE(c->state().board, nullptr);
    fail = true;
    // The caller still gets the exception, but the state keeps the board it had and records no
    // error. One failed refresh therefore does not take a usable board away from the user.
    EXPECT_THROW(runTask(c->fetchTasks()), Error);
    EXPECT_NE(c->state().board, nullptr);
    EXPECT_FALSE(c->state().error.has_value());
}

TEST_F(Cubit, OpeningATaskWorksWhenTheViewerAndPerformerAreNotParticipants)
{
    // A personal board lists only the members of its projects; a performer
    // who left is among none of them.
    const QString bot = member(QStringLiteral("Robo"));
    join(abc, bot);
    const QString id = task(abc, 1, QStringLiteral("orphan"), task_status::open, bot);
    ProjectData edit;
    edit.data = {QStringLiteral("ABC"), QStringLiteral("ABC")};
    // Takes the performer out of the project while the task still names them, which gives the
    // orphaned performer this test needs.
    edit.deletedParticipants = {bot};
    runTask(data->client->editProject(abc, edit));
    auto c = cubit(QStringLiteral("ABC"));
    runTask(c->fetchTasks());
    BoardState board = *c->state().board;
    // Changes only the local copy of the board, leaving the container's state alone. Now neither
    // the viewer nor the performer can be found in the list.
    board.participants.clear();
    const TaskView view = *board.getTask(id)->view();
    // Launched and not run to its end, because the dialog has to be examined while it is open; it
    // is closed on the last line.
    launch(c->showTask(app, board, view, std::nullopt));
    ASSERT_NE(lastDialog(), nullptr);
    EXPECT_EQ(c->userOf(board, bot).name, std::optional<QString>(QStringLiteral("Robo")));
    EXPECT_EQ(c->userOf(board, data->owner).email, QStringLiteral("owner@example.com"));
    // An identifier that nobody knows still gives a user carrying that identifier, so the view has
    // something to show.
    EXPECT_EQ(c->userOf(board, QStringLiteral("gone")).id, QStringLiteral("gone"));
    lastDialog()->close();
}

// ---------------------------------------------------------------------------
// Against the stand-in server

TEST(BoardServer, ADragPushesOneOperationAndARefusalRollsBack)
{
    // Declared first and so destroyed last, after the clients, the replica and the engine that
    // talk to it.
    TrackerServerProcess server;
    const Json owner = server.createAccount("owner@example.test", "Owner");
    const Json guest = server.createAccount("guest@example.test", "Guest");
    const auto tokenOf = [](const Json &a) { return toQString(a["token"].get<std::string>()); };
    Orvane ownerApi(server.baseUrl(), std::make_shared<FixedTokenProvider>(tokenOf(owner)));
    Orvane guestApi(server.baseUrl(), std::make_shared<FixedTokenProvider>(tokenOf(guest)));
    ProjectData project;
    project.data = {QStringLiteral("SRV"), QStringLiteral("Server project")};
    project.editedParticipants = {ParticipantEdit{QStringLiteral("guest@example.test"), ProjectRoleType::employee}};
    const QString projectId = runTask(ownerApi.createProject(project));
    TaskData d;
    d.title = QStringLiteral("Served task");
    const QString taskId = runTask(ownerApi.newTask(projectId, QStringLiteral("k1"), d));

    // The owner's replica, synchronised with the server.
    QTemporaryDir dir;
    // The replica is declared after the directory, so it is destroyed before the directory is
    // removed.
    auto replica = Replica::open(dir.filePath(QStringLiteral("r.sqlite3")), QStringLiteral("dev-A"));
    const QString ownerId = toQString(owner["user"]["id"].get<std::string>());
    // The replica and the local client both get the identifier the server gave the account, so
    // that the two sides mean the same member.
    replica->setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), ownerId);
    LocalOrvane local(*replica, ownerId);
    HttpSyncTransport transport(nullptr, server.baseUrl(), std::make_shared<FixedTokenProvider>(tokenOf(owner)));
    SyncEngine engine([]() -> QCoro::Task<void> { co_return; }, *replica, transport);
    // The project and the task were created directly on the server, so this is what brings them
    // into the local replica.
    runTask(engine.bootstrap());

    // A fixture used as a plain object, because two windows and a server share one test. The empty
    // TestBody makes the type concrete, and as the framework does not drive this object, SetUp and
    // TearDown are called by hand.
    struct Shell : AppFixture {
        void TestBody() override {}
    } shell;
    shell.SetUp();
    shell.localMode.replicaPtr = replica.get();
    shell.localMode.clientPtr = &local;
    ScreenFactory screens;
    AppRoot *root = shell.showRoot(screens, {700, 900});
    root->navigator()->push(QStringLiteral("/SRV"));
    auto *page = qobject_cast<BoardPage *>(root->navigator()->topPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->shows() == BoardPage::Shows::projectBoard; }));
    // Everything written so far is on the server.
    engine.poke();
    // No own operation lies beyond the last pushed one. The counts taken below need this settled
    // state, or earlier operations would be mixed with the one from the drag.
    ASSERT_TRUE(waitUntil([&] { return replica->ownOpsAfter(engine.pushWatermark()) == 0; }, 5000));
    // The sweep's changes are on the board before the drag.
    ASSERT_TRUE(waitUntil([&] { return engine.state().phase == SyncPhase::idle; }, 5000));
    ASSERT_TRUE(BoardsFixture::waitForRequery(page));
    // Three starting values: own operations in the whole log, the position up to which they are
    // pushed, and the operations the server holds. After the drag the first and the third must
    // have grown by exactly one.
    const qint64 ownBefore = replica->ownOpsAfter(0);
    const qint64 pushedBefore = engine.pushWatermark();
    const qint64 serverBefore = server.stats()["ops"].get<qint64>();
    BoardsFixture::drag(BoardsFixture::card(page->upperTable(), QStringLiteral("Served task")),
                        BoardsFixture::columnsOf(page->upperTable(), task_status::inProgress).back());
    // The local row changes first. Waiting for it makes sure that the poke below finds an
    // operation to push.
    ASSERT_TRUE(waitUntil([&] { return local.taskRow(taskId).status == task_status::inProgress; }));
    engine.poke();
    ASSERT_TRUE(waitUntil([&] { return replica->ownOpsAfter(engine.pushWatermark()) == 0; }, 5000));
    // Leaves time for a surplus operation to be written or pushed, which would then break the
    // counts below.
    BoardsFixture::settle(300);
    // The operation types serve only as the failure message, to show what was written besides the
    // expected change.
    QStringList written;
    for (const LoggedOp &op : replica->opsSince(0))
        written << op.op.opType;
    EXPECT_EQ(replica->ownOpsAfter(0), ownBefore + 1) << written.join(' ').toStdString();
    EXPECT_EQ(replica->ownOpsAfter(pushedBefore), 1) << "one operation was pushed";
    EXPECT_EQ(server.stats()["ops"].get<qint64>(), serverBefore + 1);
    const BoardState served = runTask(ownerApi.getBoardByKey(QStringLiteral("SRV"), std::nullopt, false));
    EXPECT_EQ(served.getTask(taskId).value()->status, task_status::inProgress);
    // The engine stops and the window goes while the replica and the local client still exist;
    // only then are the pointers to them cleared for the guest.
    engine.stop();
    shell.window.reset();

    // The guest reads the board through the server and is removed from the
    // project before dragging: the server refuses, the card goes back.
    shell.localMode.replicaPtr = nullptr;
    shell.localMode.clientPtr = nullptr;
    // With no local client set, the board works through this one, so the guest's drag goes
    // straight to the server.
    shell.scope->services().cloudClient = [&guestApi]() -> OrvaneApi * { return &guestApi; };
    AppRoot *guestRoot = shell.showRoot(screens, {700, 900});
    guestRoot->navigator()->push(QStringLiteral("/SRV"));
    page = qobject_cast<BoardPage *>(guestRoot->navigator()->topPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->shows() == BoardPage::Shows::projectBoard; }));
    ProjectData removal;
    removal.data = project.data;
    removal.deletedParticipants = {toQString(guest["user"]["id"].get<std::string>())};
    // Happens after the guest's board has loaded, so the card is still there to be dragged
    // although the right to change it is gone.
    runTask(ownerApi.editProject(projectId, removal));
    BoardsFixture::drag(BoardsFixture::card(page->upperTable(), QStringLiteral("Served task")),
                        BoardsFixture::columnsOf(page->upperTable(), task_status::solved).back());
    ASSERT_TRUE(waitUntil([&] { return !OrvaneAlertDialog::openDialogs(guestRoot).isEmpty(); }, 5000));
    EXPECT_EQ(OrvaneAlertDialog::openDialogs(guestRoot).back()->titleText(),
              QStringLiteral("Failed to change status"));
    // Rolled back to inProgress, the status the owner's drag left behind, and not to the open
    // status the task began with.
    EXPECT_EQ(page->cubit()->state().board->getTask(taskId).value()->status, task_status::inProgress);
    shell.window.reset();
    shell.TearDown();
}

} // namespace
} // namespace orvane::app::test

namespace orvane::app::test {
namespace {

// Puts a recorder in front of the function that builds task views. It keeps a copy of the
// arguments and passes them on to the real maker, so the view opens as usual and a test can read
// its arguments or call its callbacks.
struct TaskLinks : BoardsFixture {
    QString abc, xyz;
    std::optional<TaskViewArgs> lastView;
    TaskViewMaker saved;
    void SetUp() override
    {
        BoardsFixture::SetUp();
        abc = data->project(QStringLiteral("ABC"));
        xyz = data->project(QStringLiteral("XYZ"));
        saved = taskViewMaker();
        // Records what the board gives the task view.
        taskViewMaker() = [this](QWidget *parent, const TaskViewArgs &args) -> QWidget * {
            lastView = args;
            return saved(parent, args);
        };
    }
    void TearDown() override
    {
        // The recorder holds this fixture's address and the maker is shared beyond it, so it must
        // be put back before the fixture is destroyed.
        taskViewMaker() = saved;
        BoardsFixture::TearDown();
    }
};

// The path "/ABC-7" is split into the project key ABC, which picks the board, and the number 7,
// which picks the task. The comment identifier is handed on as the text "42".
TEST_F(TaskLinks, ADeepLinkOpensItsTaskWithTheComment)
{
    task(abc, 7, QStringLiteral("Seventh"));
    BoardPage *page = openBoard(QStringLiteral("/ABC-7?comment_id=42"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return lastView.has_value(); }));
    EXPECT_EQ(lastView->task.title, QStringLiteral("Seventh"));
    EXPECT_EQ(lastView->commentId, std::optional<QString>(QStringLiteral("42")));
    EXPECT_EQ(lastView->projectKey, QStringLiteral("ABC"));
}

TEST_F(TaskLinks, LinksInATaskOpenBoardTasksInPlaceAndNavigateOtherwise)
{
    task(abc, 1, QStringLiteral("First"));
    task(abc, 2, QStringLiteral("Second"));
    task(xyz, 1, QStringLiteral("Elsewhere"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    TaskThumbnail *first = card(page->upperTable(), QStringLiteral("First"));
    // Press and release at the same point make a click, which opens the task, where a movement
    // between them would be a drag.
    first->pressAt(first->mapToGlobal(QPoint(10, 10)));
    first->releaseAt(first->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitUntil([&] { return lastView.has_value(); }));
    EXPECT_EQ(lastView->task.title, QStringLiteral("First"));

    // A task of this board: its view replaces this one, with the comment.
    // (A copy: opening the next view replaces the recorded arguments.)
    std::function<void(const QString &)> onLink = lastView->callbacks.onLink;
    onLink(QStringLiteral("/ABC-2?comment_id=5"));
    ASSERT_TRUE(waitUntil([&] { return lastView->task.title == QLatin1String("Second"); }));
    EXPECT_EQ(lastView->commentId, std::optional<QString>(QStringLiteral("5")));
    // Still one dialog, so the second view took the place of the first and was not stacked on it.
    EXPECT_EQ(OrvaneAlertDialog::openDialogs(app).size(), 1);
    // An unreadable comment identifier is left out.
    onLink = lastView->callbacks.onLink;
    onLink(QStringLiteral("/ABC-1?comment_id=x'1"));
    ASSERT_TRUE(waitUntil([&] { return lastView->task.title == QLatin1String("First"); }));
    EXPECT_FALSE(lastView->commentId.has_value());

    // Another project's task: the screen is replaced by its board.
    const int depth = app->navigator()->depth();
    onLink = lastView->callbacks.onLink;
    onLink(QStringLiteral("/XYZ-1"));
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(app).isEmpty());
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/XYZ-1"));
    EXPECT_EQ(app->navigator()->depth(), depth);
}

} // namespace
} // namespace orvane::app::test

namespace orvane::app::test {
namespace {

// Writes the calls made by a save into one list, as text such as "bind T:a1,a2", so that a test
// can compare their order and arguments at once. The other operations do nothing and leave no
// entry.
class RecordingAttachments final : public AttachmentsService {
public:
    std::optional<AttachmentOutboxRow> add(QString, QByteArray) override { return std::nullopt; }
    void bindTask(QStringList ids, QString taskId) override { calls << "bind " + taskId + ":" + ids.join(','); }
    void bindComment(QStringList, QString, QString) override {}
    void unlistFromTask(QString taskId, QStringList kept) override
    {
        calls << "unlist " + taskId + ":" + kept.join(',');
    }
    QCoro::Task<void> open(AttachmentView) override { co_return; }
    QStringList calls;
};

struct SaveAttachments : BoardsFixture {
    RecordingAttachments files;
    void SetUp() override
    {
        BoardsFixture::SetUp();
        // The services get a pointer to this fixture's member, so the recorder lives as long as
        // the fixture does.
        rebindServices([this](AppServices &s) { s.attachments = &files; });
    }
};

// Saving an existing task binds the editor's files first and then unlists, passing the identifiers
// that stay and not those to remove. A new task has no earlier files, so it gets the bind call
// alone.
TEST_F(SaveAttachments, ASaveBindsTheEditorsFilesAndUnlistsTheOnesTakenAway)
{
    const QString abc = data->project(QStringLiteral("ABC"));
    const QString existing = task(abc, 1, QStringLiteral("with files"));
    BoardCubit board(*scope, false, std::nullopt, QStringLiteral("ABC"));
    runTask(board.fetchTasks());
    AttachmentView kept;
    kept.id = QStringLiteral("a1");
    AttachmentView added;
    added.id = QStringLiteral("a2");
    TaskData edit;
    edit.title = QStringLiteral("with files");
    // No window is passed as parent here; these saves succeed and the test looks only at the
    // recorded calls.
    runTask(board.onSave(nullptr, abc, existing, edit, {kept, added}));
    EXPECT_EQ(files.calls, (QStringList{"bind " + existing + ":a1,a2", "unlist " + existing + ":a1,a2"}));

    files.calls.clear();
    TaskData fresh;
    fresh.title = QStringLiteral("new with a file");
    runTask(board.onSave(nullptr, abc, std::nullopt, fresh, {added}));
    ASSERT_EQ(files.calls.size(), 1);
    const BoardState after = runTask(data->client->getBoardByKey(QStringLiteral("ABC"), std::nullopt, false));
    // The identifier of the new task is found by its title in a fresh load. The comparison then
    // shows that the file was bound to the stored task and not to a provisional one.
    QString createdId;
    for (const BoardTask &t : after.tasks)
        if (t->title == fresh.title)
            createdId = t->id.value_or(QString());
    EXPECT_EQ(files.calls.front(), "bind " + createdId + ":a2");
}

} // namespace
} // namespace orvane::app::test
