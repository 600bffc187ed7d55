// The comment thread of a task with 500 comments (markdown with lists and
// check boxes, code, mentions, formulas every 25th), read from a replica
// through the local client, in a window of 700 × 900 on the offscreen
// platform:
//   OpenThreadOf500Comments   the thread made, its comments read and shown,
//                             laid out and painted once (the first frame);
//   TypeOneKeyInTheCommentField  one key typed into the composer of that
//                             thread, with everything it sets off (mention
//                             query, draft state, repaint) handled;
//   PulledCommentWithTheThreadOpen  one comment from another device stored
//                             and its "new_comment" event handled while the
//                             thread is shown (the thread adds it alone; the
//                             time stays flat as the thread grows).
//
// Run with QT_QPA_PLATFORM=offscreen (set here when unset).

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"
#include "app/app_scope.h"
#include "app/live/live_events.h"
#include "app/local/preferences.h"
#include "app/page/task/comments/comment_thread.h"
#include "app/page/task/comments/mention_field.h"
#include "support/testing/run_task.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLayout>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace orvane::app;

namespace {

constexpr int kComments = 500;

// The live socket's events, handed out as the thread subscribes.
class BenchLiveEvents final : public app::LiveEvents {
public:
    std::unique_ptr<app::LiveEventStream> liveEvents() override
    {
        auto stream = std::make_unique<app::LiveEventStream>();
        latest = stream.get();
        return stream;
    }
    QPointer<app::LiveEventStream> latest;
};

struct World {
    QTemporaryDir dir;
    BenchLiveEvents live;
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    FixedLocalMode local;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    QString owner, projectId, taskId, bot;
};

QString commentText(int i, const QString &bot)
{
    switch (i % 5) {
    case 0:
        return QStringLiteral("Comment %1: the build passed on **all** runners, see `ci/run` and the log.").arg(i);
    case 1:
        return QStringLiteral("[@Robo](%1/user/%2) please check:\n\n- [x] tests\n- [ ] docs\n- [ ] release notes")
            .arg(trackerWebBaseUrl(), bot);
    case 2:
        return QStringLiteral("A longer note %1 that wraps over several lines of the thread, with a link to "
                              "https://example.com/page and some *emphasis* in the middle of the sentence.")
            .arg(i);
    case 3:
        return QStringLiteral("Code:\n```cpp\nint main() { return %1; }\n```\nand after.").arg(i);
    default:
        return i % 25 == 4 ? QStringLiteral("The rate is \\(\\pdv{f}{x} = \\SI{3}{\\meter\\per\\second}\\).")
                           : QStringLiteral("> quoted %1\n\nreply").arg(i);
    }
}

// The world of all benchmarks, made at the first.  It holds widgets, so main
// drops it while the application object still lives.
std::unique_ptr<World> &worldSlot()
{
    static std::unique_ptr<World> w;
    return w;
}

World &world()
{
    std::unique_ptr<World> &w = worldSlot();
    if (w)
        return *w;
    w = std::make_unique<World>();
    installPreferences(std::make_shared<orvane::MemoryPreferences>());
    w->replica = Replica::open(w->dir.filePath(QStringLiteral("thread.sqlite3")), QStringLiteral("dev-A"));
    w->owner = LocalOrvane::ensureOwner(*w->replica, QStringLiteral("owner@example.com"));
    w->client = std::make_unique<LocalOrvane>(*w->replica, w->owner);
    ProjectData project;
    project.data.key = QStringLiteral("BIG");
    project.data.name = QStringLiteral("Big thread");
    w->projectId = orvane::test::runTask(w->client->createProject(project));
    w->bot = orvane::test::runTask(w->client->createAgent(QStringLiteral("Robo"))).agent.id;
    orvane::test::runTask(w->client->setProjectMember(w->projectId, w->bot, ProjectRoleType::employee));
    TaskData task;
    task.title = QStringLiteral("A long discussion");
    w->taskId = orvane::test::runTask(w->client->newTask(w->projectId, newUlid(), task));
    for (int i = 0; i < kComments; ++i)
        orvane::test::runTask(w->client->comment(w->taskId, commentText(i, w->bot)));
    w->local.replica_ = w->replica.get();
    w->local.client_ = w->client.get();
    AppServices services;
    services.localMode = &w->local;
    services.liveEvents = &w->live;
    w->scope = std::make_unique<AppScope>(services);
    w->scope->setLanguage(QStringLiteral("en"));
    w->window = std::make_unique<QWidget>();
    w->scope->attach(w->window.get());
    w->window->resize(700, 900);
    w->window->show();
    return *w;
}

CommentThreadArgs argsOf(World &w)
{
    CommentThreadArgs args;
    args.taskId = w.taskId;
    args.projectId = w.projectId;
    args.viewer.id = w.owner;
    args.viewer.email = QStringLiteral("owner@example.com");
    return args;
}

CommentListWidget *openThread(World &w)
{
    auto *thread = new CommentListWidget(argsOf(w), w.window.get());
    thread->setGeometry(0, 0, 700, 900);
    thread->show();
    // The read, the members and the queued showing of the built views.
    while (!thread->cubit()->state().comments || !thread->membersLoaded())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    thread->layout()->activate();
    QCoreApplication::processEvents();
    return thread;
}

void BM_OpenThreadOf500Comments(benchmark::State &state)
{
    World &w = world();
    int built = 0;
    for (auto _ : state) {
        CommentListWidget *thread = openThread(w);
        // The first frame.
        benchmark::DoNotOptimize(thread->grab());
        built = int(thread->commentViews().size());
        state.PauseTiming();
        delete thread;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["comments"] = kComments;
    state.counters["built"] = built;
}
BENCHMARK(BM_OpenThreadOf500Comments)->Unit(benchmark::kMillisecond);

void BM_TypeOneKeyInTheCommentField(benchmark::State &state)
{
    World &w = world();
    CommentListWidget *thread = openThread(w);
    QPlainTextEdit *input = thread->mentionField()->input();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("Hello @Ro"));
    const QString keys = QStringLiteral("abcdefghij klmnopqrstuvwxyz ");
    int i = 0;
    for (auto _ : state) {
        QTest::keyClick(input, keys[i++ % keys.size()].toLatin1());
        QCoreApplication::processEvents();
        if (i % 200 == 0) {
            state.PauseTiming();
            input->setPlainText(QStringLiteral("Hello @Ro"));
            input->moveCursor(QTextCursor::End);
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.counters["text_length"] = double(input->toPlainText().size());
    delete thread;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_TypeOneKeyInTheCommentField)->Unit(benchmark::kMillisecond);

void BM_PulledCommentWithTheThreadOpen(benchmark::State &state)
{
    World &w = world();
    CommentListWidget *thread = openThread(w);
    LocalOrvane other(*w.replica, w.bot);
    app::LiveEvent event;
    event.data.type = QStringLiteral("new_comment");
    event.data.taskId = w.taskId;
    int i = 0;
    for (auto _ : state) {
        const qsizetype before = thread->cubit()->state().comments->size();
        orvane::test::runTask(other.comment(w.taskId, QStringLiteral("pulled %1").arg(i++)));
        if (w.live.latest)
            emit w.live.latest->event(event);
        while (thread->cubit()->state().comments->size() == before)
            QCoreApplication::processEvents();
    }
    state.counters["comments_at_end"] = double(thread->cubit()->state().comments->size());
    state.counters["partial_reads"] = thread->cubit()->partialReads();
    delete thread;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_PulledCommentWithTheThreadOpen)->Unit(benchmark::kMillisecond)->Iterations(200);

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
    return 0;
}
