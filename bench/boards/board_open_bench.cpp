// Opening a big board: 4,000 cards in 8 status columns of one project, read
// from a replica (the local client's board query) and shown as a task table
// in a window of 1,200 × 800 on the offscreen platform, built and laid out.
// A second figure scrolls that table from top to bottom; its counters say how
// many cards exist at the top and after the scroll (only the visible ones and
// a margin are built).  A third opens the project board screen (two panes,
// six columns) over the same replica.
//
// The same three figures for a board of 100,000 tasks (its own replica):
// the query alone, the two tables of the project board from a queried board,
// and the whole project board screen with its query.  The tables do work per
// task only for the cards they build (and a constant per task), so the
// screen costs the query and little more.
//
// Run with QT_QPA_PLATFORM=offscreen (set here when unset).

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/rows.h"
#include "_shared/replica/ulid.h"
#include "app/app_scope.h"
#include "app/page/board/board_page.h"
#include "app/page/board/task_table.h"
#include "support/testing/run_task.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QScrollBar>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <time.h>

using namespace orvane;
using namespace orvane::app;

namespace {

constexpr int kCards = 4000;
const QStringList kStatuses{QStringLiteral("open"),    QStringLiteral("in_progress"), QStringLiteral("solved"),
                            QStringLiteral("backlog"), QStringLiteral("idea"),        QStringLiteral("need_info"),
                            QStringLiteral("closed"),  QStringLiteral("declined")};

struct World {
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    FixedLocalMode local;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    QString owner;
};

Op opOf(const VersionedRow &row, const char *type, const QString &actor)
{
    return row.toOp(QString::fromLatin1(type), actor, newUlid());
}

// A world's replica in a file of its folder, its owner and its client.
void openWorld(World &w, const QString &file)
{
    w.replica = Replica::open(w.dir.filePath(file), QStringLiteral("dev-A"));
    w.owner = LocalOrvane::ensureOwner(*w.replica, QStringLiteral("owner@example.com"));
    w.client = std::make_unique<LocalOrvane>(*w.replica, w.owner);
}

// The project and its lead, the world's owner, as another device wrote them.
void addProjectWithLead(World &w, ProjectRow project, const std::function<HlcVersion()> &next, std::vector<Op> &ops)
{
    project.setVersion(next());
    ops.push_back(opOf(project, op_type::kUpsertProject, w.owner));
    ProjectMemberRow lead;
    lead.projectId = project.id;
    lead.memberId = w.owner;
    lead.role = QStringLiteral("lead");
    lead.setVersion(next());
    ops.push_back(opOf(lead, op_type::kSetProjectMember, w.owner));
}

// The world's window at that size, its screens served by the world's
// replica and client.
void showWorld(World &w, QSize size)
{
    w.local.replica_ = w.replica.get();
    w.local.client_ = w.client.get();
    AppServices services;
    services.localMode = &w.local;
    w.scope = std::make_unique<AppScope>(services);
    w.scope->setLanguage(QStringLiteral("en"));
    w.window = std::make_unique<QWidget>();
    w.scope->attach(w.window.get());
    w.window->resize(size);
    w.window->show();
}

// The world of all benchmarks, made at the first.  It holds widgets, so main
// drops it while the application object still lives.
std::unique_ptr<World> &worldSlot()
{
    static std::unique_ptr<World> w;
    return w;
}

std::unique_ptr<World> &bigWorldSlot()
{
    static std::unique_ptr<World> w;
    return w;
}

// A world of one project named BIG with that many tasks.
void fill(World &world, int cards);

World &world()
{
    std::unique_ptr<World> &w = worldSlot();
    if (!w) {
        w = std::make_unique<World>();
        fill(*w, kCards);
    }
    return *w;
}

constexpr int kBigCards = 100'000;

World &bigWorld()
{
    std::unique_ptr<World> &w = bigWorldSlot();
    if (!w) {
        w = std::make_unique<World>();
        fill(*w, kBigCards);
    }
    return *w;
}

void fill(World &world, int cards)
{
    World *w = &world;
    openWorld(*w, QStringLiteral("board.sqlite3"));
    qint64 ms = 1'700'000'000'000;
    const auto next = [&] { return HlcVersion{++ms, 0, QStringLiteral("dev-server")}; };
    std::vector<Op> ops;
    ProjectRow project;
    project.id = QStringLiteral("project-big");
    project.key = QStringLiteral("BIG");
    project.name = QStringLiteral("Big board");
    project.createdAt = ms;
    addProjectWithLead(*w, project, next, ops);
    for (int t = 1; t <= cards; ++t) {
        TaskRow task;
        task.id = QStringLiteral("task-%1").arg(t);
        task.projectId = project.id;
        task.projectOrder = t;
        task.status = kStatuses[t % kStatuses.size()];
        task.authorId = w->owner;
        task.title = t % 5 == 0 ? QStringLiteral("A longer title of task %1 that wraps onto a second line of its card")
                                      .arg(t)
                                : QStringLiteral("Task %1").arg(t);
        task.setVersion(next());
        task.createdAt = ms;
        ops.push_back(opOf(task, op_type::kUpsertTask, w->owner));
    }
    w->replica->applyRemote(ops);
    showWorld(*w, QSize(1200, 800));
}

std::shared_ptr<BoardState> queryBoard(World &w)
{
    return std::make_shared<BoardState>(
        orvane::test::runTask(w.client->getBoardByKey(QStringLiteral("BIG"), std::nullopt, false)));
}

void BM_OpenBoardOf4000Cards(benchmark::State &state)
{
    World &w = world();
    int built = 0;
    for (auto _ : state) {
        std::shared_ptr<BoardState> board = queryBoard(w);
        auto *table = new TaskTable(nullptr, board, kStatuses, false, false, w.window.get());
        table->setGeometry(0, 0, 1200, 800);
        table->show();
        table->buildVisible();
        built = table->builtCards();
        state.PauseTiming();
        delete table;
        state.ResumeTiming();
    }
    state.counters["cards"] = kCards;
    state.counters["built"] = built;
}
BENCHMARK(BM_OpenBoardOf4000Cards)->Unit(benchmark::kMillisecond);

void BM_QueryBoardOf4000Cards(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(queryBoard(w));
}
BENCHMARK(BM_QueryBoardOf4000Cards)->Unit(benchmark::kMillisecond);

void BM_ScrollBoardOf4000Cards(benchmark::State &state)
{
    World &w = world();
    std::shared_ptr<BoardState> board = queryBoard(w);
    int atTop = 0, atEnd = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *table = new TaskTable(nullptr, board, kStatuses, false, false, w.window.get());
        table->setGeometry(0, 0, 1200, 800);
        table->show();
        table->buildVisible();
        atTop = table->builtCards();
        state.ResumeTiming();
        QScrollBar *bar = table->verticalScrollBar();
        steps = 0;
        for (int y = 0; y <= bar->maximum(); y += 400, ++steps)
            bar->setValue(y);
        state.PauseTiming();
        atEnd = table->builtCards();
        delete table;
        state.ResumeTiming();
    }
    state.counters["built_at_top"] = atTop;
    state.counters["built_after_scroll"] = atEnd;
    state.counters["steps"] = steps;
}
BENCHMARK(BM_ScrollBoardOf4000Cards)->Unit(benchmark::kMillisecond);

// The project board screen of BIG, shown and loaded.
BoardPage *shownBoardPage(World &w)
{
    BoardPageConfig config;
    config.taskKey = QStringLiteral("BIG");
    auto *page = new BoardPage(*w.scope, config, w.window.get());
    page->setGeometry(0, 0, 1200, 800);
    page->show();
    orvane::test::runTask(page->cubit()->fetchTasks());
    page->layout()->activate();
    return page;
}

// Opens the screen over and over: its query, both tables and their first
// cards.
void openBoardScreen(benchmark::State &state, World &w)
{
    for (auto _ : state) {
        BoardPage *page = shownBoardPage(w);
        page->upperTable()->buildVisible();
        page->lowerTable()->buildVisible();
        state.PauseTiming();
        delete page;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_OpenProjectBoardScreen(benchmark::State &state)
{
    World &w = world();
    openBoardScreen(state, w);
}
BENCHMARK(BM_OpenProjectBoardScreen)->Unit(benchmark::kMillisecond);

void BM_QueryBoardOf100000Tasks(benchmark::State &state)
{
    World &w = bigWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(queryBoard(w));
}
BENCHMARK(BM_QueryBoardOf100000Tasks)->Unit(benchmark::kMillisecond);

// The two tables of a project board over a queried board of 100,000 tasks.
void BM_TablesOf100000Tasks(benchmark::State &state)
{
    World &w = bigWorld();
    std::shared_ptr<BoardState> board = queryBoard(w);
    int built = 0;
    for (auto _ : state) {
        auto *upper = new TaskTable(nullptr, board, {QStringLiteral("open"), QStringLiteral("in_progress"),
                                                      QStringLiteral("solved")},
                                    true, false, w.window.get());
        auto *lower = new TaskTable(nullptr, board, {QStringLiteral("need_info"), QStringLiteral("backlog"),
                                                      QStringLiteral("idea")},
                                    false, false, w.window.get());
        upper->setGeometry(0, 0, 1200, 500);
        lower->setGeometry(0, 500, 1200, 300);
        upper->show();
        lower->show();
        upper->buildVisible();
        lower->buildVisible();
        built = upper->builtCards() + lower->builtCards();
        state.PauseTiming();
        delete upper;
        delete lower;
        state.ResumeTiming();
    }
    state.counters["tasks"] = kBigCards;
    state.counters["built"] = built;
}
BENCHMARK(BM_TablesOf100000Tasks)->Unit(benchmark::kMillisecond);

// The project board screen of 100,000 tasks: its query, both tables and
// their first cards.
void BM_OpenProjectBoardScreenOf100000Tasks(benchmark::State &state)
{
    World &w = bigWorld();
    openBoardScreen(state, w);
}
BENCHMARK(BM_OpenProjectBoardScreenOf100000Tasks)->Unit(benchmark::kMillisecond);

// The same screen after a change of the replica: the board queried again
// and shown in the tables that stay.
void BM_ReloadProjectBoardScreenOf100000Tasks(benchmark::State &state)
{
    World &w = bigWorld();
    BoardPage *page = shownBoardPage(w);
    TaskTable *upper = page->upperTable();
    for (auto _ : state) {
        orvane::test::runTask(page->cubit()->fetchTasks());
        page->upperTable()->buildVisible();
        page->lowerTable()->buildVisible();
    }
    state.counters["sameTable"] = page->upperTable() == upper;
    delete page;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_ReloadProjectBoardScreenOf100000Tasks)->Unit(benchmark::kMillisecond);

// A team's board as the home shell opens it after sign-in: the first of 100
// projects of 500 tasks with one comment each (open, in progress, solved and
// backlog in turn; a third of them the viewer's), written by another device,
// shown in the pane of a wide window.  Each iteration opens the screen and
// runs the event loop until its first cards are shown and painted; the
// counter `longest_turn_ms` is the longest turn of the loop in the thread's
// processor time (the window thread's stretch), as a mean over the openings
// (`longest_turn_max_ms` the longest of all); `turns` how many there were.
constexpr int kTeamProjects = 100;
constexpr int kTeamTasks = 500;

std::unique_ptr<World> &teamWorldSlot()
{
    static std::unique_ptr<World> w;
    return w;
}

World &teamWorld()
{
    std::unique_ptr<World> &w = teamWorldSlot();
    if (w)
        return *w;
    w = std::make_unique<World>();
    openWorld(*w, QStringLiteral("team.sqlite3"));
    qint64 ms = 1'700'000'000'000;
    const auto next = [&] { return HlcVersion{++ms, 0, QStringLiteral("dev-server")}; };
    const QStringList statuses{QStringLiteral("open"), QStringLiteral("in_progress"), QStringLiteral("solved"),
                               QStringLiteral("backlog")};
    for (int p = 0; p < kTeamProjects; ++p) {
        std::vector<Op> ops;
        ProjectRow project;
        project.id = QStringLiteral("team-project-%1").arg(p);
        project.key = QStringLiteral("T%1").arg(QChar(u'A' + p / 26)) + QChar(u'A' + p % 26);
        project.name = QStringLiteral("Team project %1").arg(p);
        project.createdAt = ms + p;
        addProjectWithLead(*w, project, next, ops);
        for (int t = 0; t < kTeamTasks; ++t) {
            TaskRow task;
            task.id = QStringLiteral("team-task-%1-%2").arg(p).arg(t);
            task.projectId = project.id;
            task.projectOrder = t + 1;
            task.status = statuses[t % statuses.size()];
            task.authorId = w->owner;
            if (t % 3 == 0)
                task.performerId = w->owner;
            task.title = QStringLiteral("Task %1 of project %2: check the build and the release notes").arg(t).arg(p);
            task.description = QStringLiteral("A description of ordinary length with a few words: deploy, review.");
            task.createdAt = ms;
            task.setVersion(next());
            ops.push_back(opOf(task, op_type::kUpsertTask, w->owner));
            CommentRow comment;
            comment.id = QStringLiteral("team-comment-%1-%2").arg(p).arg(t);
            comment.taskId = task.id;
            comment.authorId = w->owner;
            comment.message = QStringLiteral("A comment of ordinary length on task %1, with the words review.").arg(t);
            comment.createdAt = ms;
            comment.setVersion(next());
            ops.push_back(opOf(comment, op_type::kUpsertComment, w->owner));
        }
        w->replica->applyRemote(ops);
    }
    // The search index takes the rows in turns of the event loop: all of
    // them before the boards open, so that no turn of the figures is the
    // index's.
    while (w->replica->catchUpSearchIndex(10'000) > 0) {
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    showWorld(*w, QSize(1280, 800));
    return *w;
}

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void BM_OpenTeamBoardInPane(benchmark::State &state)
{
    World &w = teamWorld();
    double longestSum = 0, longestMax = 0, turns = 0, runs = 0;
    int built = 0;
    for (auto _ : state) {
        qint64 longest = 0;
        int turnCount = 0;
        BoardPageConfig config;
        config.taskKey = QStringLiteral("TAA");
        config.projectId = QStringLiteral("team-project-0");
        config.embedded = true;
        auto *page = new BoardPage(*w.scope, config, w.window.get());
        page->setGeometry(380, 0, 900, 800);
        // The screen is made and shown in a turn of its own (as the home
        // shell does, from a timer).
        qint64 start = threadCpuNs();
        page->show();
        longest = threadCpuNs() - start;
        // Until the first cards are painted: a few turns after they are made.
        int after = 0;
        while (after < 3) {
            start = threadCpuNs();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longest = std::max(longest, threadCpuNs() - start);
            ++turnCount;
            const bool shown = page->shows() == BoardPage::Shows::projectBoard && page->upperTable() &&
                               page->upperTable()->builtCards() > 0;
            if (shown)
                ++after;
        }
        state.PauseTiming();
        longestSum += longest / 1e6;
        longestMax = std::max(longestMax, longest / 1e6);
        ++runs;
        turns = turnCount;
        built = page->upperTable()->builtCards() + page->lowerTable()->builtCards();
        delete page;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["longest_turn_ms"] = runs > 0 ? longestSum / runs : 0;
    state.counters["longest_turn_max_ms"] = longestMax;
    state.counters["turns"] = turns;
    state.counters["built"] = built;
}
BENCHMARK(BM_OpenTeamBoardInPane)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    worldSlot().reset();
    bigWorldSlot().reset();
    teamWorldSlot().reset();
    return 0;
}
