/*
 * Checks the way from a live event to what the user sees or what gets stored: a banner, a tap that
 * opens a comment, a notification action that sets a status. The fixture shows the app at "/" over
 * its own replica. Tests then emit events on the latest stream and read the banner from the
 * scope's toasts, or run a handler coroutine directly. The banner listener and the set of open
 * threads outlive a single test, so the fixture resets them. An older event is often emitted
 * first, because it fixes the epoch that later events are measured against.
 */
#include "app/app_root.h"
#include "app/live/live_events.h"
#include "app/page/board/board_cubit.h"
#include "app/page/board/board_page.h"
#include "app/page/projects/projects_page.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/widgets/toast_host.h"
#include "app/utils/uncaught.h"
#include "app_fixture.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

// `data` is a member, so its replica and client still exist while TearDown() takes the window
// down.
struct Live : AppFixture {
    ReplicaData data;
    ScreenFactory screens;
    AppRoot *app = nullptr; // in the fixture's window

    // setupNotificationTap() hands back a listener that already exists, so without the reset a
    // test could get one bound to an earlier test's scope. The replica and client pointers are set
    // before showRoot(), so the first screen is built with them in place.
    void SetUp() override
    {
        AppFixture::SetUp();
        resetNotificationTapForTests();
        openThreads().clear();
        localMode.replicaPtr = data.replica.get();
        localMode.clientPtr = data.client.get();
        app = showRoot(screens, {700, 900}, QStringLiteral("/"));
    }
    void TearDown() override
    {
        resetNotificationTapForTests();
        // `app` lives in the window and dangles once the window is reset, so it is cleared right
        // after.
        window.reset();
        app = nullptr;
        AppFixture::TearDown();
    }
    // Builds a comment event for task t1 that passes the banner filter when `hlcMs` lies past the
    // epoch; tests then spoil one field at a time. An author equal to data.owner makes it the
    // user's own comment, and std::nullopt stands for an event without an operation time.
    LiveEvent comment(const QString &body, std::optional<qint64> hlcMs, const QString &author = QStringLiteral("m2"))
    {
        LiveEvent event;
        event.title = QStringLiteral("ABC-1");
        event.body = body;
        event.hlcMs = hlcMs;
        event.data.type = QStringLiteral("new_comment");
        event.data.link = QStringLiteral("/ABC-1?comment_id=c1");
        event.data.taskId = QStringLiteral("t1");
        event.data.performerId = author;
        return event;
    }
};

TEST_F(Live, BannerFilter)
{
    BannerListener listener(*scope, app);
    // The first event with an operation time fixes the epoch and, being
    // older, shows nothing.
    EXPECT_FALSE(listener.shouldShowBanner(comment(QStringLiteral("old"), nowMs - 5000)));
    // The epoch is nowMs, not the event's own time of nowMs - 5000. That is why nowMs + 1 counts
    // as new below and nowMs - 1 as old.
    EXPECT_EQ(listener.bannerEpochMs(), nowMs);
    struct Case {
        const char *name;
        LiveEvent event;
        bool shown;
    };
    // A time of nowMs + 1 gets past the epoch check, so the type is what refuses this event.
    LiveEvent edit = comment(QStringLiteral("x"), nowMs + 1);
    edit.data.type = QStringLiteral("edit_comment");
    LiveEvent task = comment(QStringLiteral("x"), nowMs + 1);
    task.data.type = QStringLiteral("edit_task");
    LiveEvent noTime = comment(QStringLiteral("from the server"), std::nullopt);
    const Case cases[] = {
        {"new comment of another member", comment(QStringLiteral("Hello"), nowMs + 1), true},
        {"before the epoch", comment(QStringLiteral("Hello"), nowMs - 1), false},
        {"edit_comment", edit, false},
        {"blank body", comment(QStringLiteral("  "), nowMs + 1), false},
        {"progress placeholder", comment(QStringLiteral("⏳ Готовлю ответ…"), nowMs + 1), false},
        {"context card", comment(QStringLiteral("📌 Контекст\nтекст"), nowMs + 1), false},
        {"own comment", comment(QStringLiteral("mine"), nowMs + 1, data.owner), false},
        {"not a comment", task, false},
        {"no operation time", noTime, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(listener.shouldShowBanner(c.event), c.shown) << c.name;
    // t1 is the task id that comment() puts into its events. Each condition from here on is undone
    // before the next one is set, so a refusal has a single cause.
    openThreads().insert(QStringLiteral("t1"));
    EXPECT_FALSE(listener.shouldShowBanner(comment(QStringLiteral("Hello"), nowMs + 1))) << "thread open";
    openThreads().clear();
    localMode.bootstrapping = true;
    EXPECT_FALSE(listener.shouldShowBanner(comment(QStringLiteral("Hello"), nowMs + 1))) << "bootstrapping";
    localMode.bootstrapping = false;
    localMode.clientPtr = nullptr;
    EXPECT_FALSE(listener.shouldShowBanner(comment(QStringLiteral("Hello"), nowMs + 1))) << "no local client";
}

TEST_F(Live, ListenerFollowsTheReplicaOpenNow)
{
    BannerListener *listener = setupNotificationTap(*scope, app);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(setupNotificationTap(*scope, app), listener); // once per process
    LiveEventStream *first = liveEvents.latest();
    emit first->event(comment(QStringLiteral("epoch"), nowMs - 1));
    // Sign-out, then a sign-in: local mode announces the new owner.
    ReplicaData second;
    // Both pointers must be swapped before ownerReady is emitted, because the listener opens its
    // new stream in answer to that signal.
    localMode.replicaPtr = second.replica.get();
    localMode.clientPtr = second.client.get();
    emit localMode.ownerReady();
    LiveEventStream *current = liveEvents.latest();
    ASSERT_NE(current, first);
    EXPECT_EQ(first == nullptr || liveEvents.streams.front().isNull(), true); // the old stream is left
    emit current->event(comment(QStringLiteral("Привет"), nowMs + 10));
    ASSERT_NE(scope->toasts()->currentBanner(), nullptr);
    EXPECT_EQ(scope->toasts()->currentBanner()->bodyText(), QStringLiteral("Привет"));
}

TEST_F(Live, TapOnTheBannerOpensTheComment)
{
    const QString abc = data.project(QStringLiteral("ABC"));
    // Task number 1 of project ABC is what the link "/ABC-1?comment_id=c1" in comment() resolves
    // to.
    data.task(abc, 1);
    setupNotificationTap(*scope, app);
    // Starting from another page shows that the tap drops it: the expected stack below holds "/"
    // and the comment, and "/logs" is gone.
    app->navigator()->push(QStringLiteral("/logs"));
    emit liveEvents.latest()->event(comment(QStringLiteral("epoch"), nowMs - 1));
    emit liveEvents.latest()->event(comment(QStringLiteral("Look"), nowMs + 1));
    TopBanner *banner = scope->toasts()->currentBanner();
    ASSERT_NE(banner, nullptr);
    emit banner->tapped();
    // The tap starts asynchronous work, so the new location has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topLocation() == QStringLiteral("/ABC-1?comment_id=c1"); }));
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/", "/ABC-1?comment_id=c1"}));
    EXPECT_TRUE(sync.lastTest && sync.lastTest());
}

// A run that passes through the intro or the sign-in (or a sign-out) replaces
// the projects screen that set the banners up; the banners keep showing and
// open their comment from the projects screen made since.
TEST_F(Live, BannersOutliveTheFirstProjectsScreenOfTheRun)
{
    const QString abc = data.project(QStringLiteral("ABC"));
    data.task(abc, 1);
    QPointer<ProjectsPage> first;
    // The QPointer turns null when the page is destroyed, which is how the check further down sees
    // that this very page is gone.
    ASSERT_TRUE(waitUntil([&] { return (first = app->findChild<ProjectsPage *>()) != nullptr; }));
    app->navigator()->go(QStringLiteral("/intro"));
    // deleteLater() takes effect when deferred deletes are processed. Sending them here destroys
    // the replaced page now, not at some later turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(first) << "the first projects screen is gone";
    app->navigator()->go(QStringLiteral("/"));
    ASSERT_TRUE(waitUntil([&] { return app->findChild<ProjectsPage *>() != nullptr; }));
    app->navigator()->push(QStringLiteral("/logs"));

    emit liveEvents.latest()->event(comment(QStringLiteral("epoch"), nowMs - 1));
    emit liveEvents.latest()->event(comment(QStringLiteral("Look"), nowMs + 1));
    TopBanner *banner = scope->toasts()->currentBanner();
    ASSERT_NE(banner, nullptr) << "a banner after the first projects screen went";
    emit banner->tapped();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topLocation() == QStringLiteral("/ABC-1?comment_id=c1"); }));
}

TEST_F(Live, TapWithAnEmptyLinkShowsTheProjects)
{
    app->navigator()->push(QStringLiteral("/logs"));
    NotificationMessageData data;
    data.type = QStringLiteral("new_comment");
    // The link is blank but not empty, so the handler has to treat whitespace like a missing link.
    data.link = QStringLiteral("  ");
    runTask(onNotificationTap(*scope, QPointer<QWidget>(app->navigator()->topPage()), data));
    EXPECT_EQ(app->navigator()->locations(), (QStringList{"/"}));
    // With no task to open there is nothing to wait for, so the sync is not asked.
    EXPECT_FALSE(calls.calls.contains(QStringLiteral("sync.awaitDeepLinkSync")));
}

TEST_F(Live, SubscriptionsFilterByType)
{
    QStringList seen;
    auto subscription = subscribeToMessages(liveEvents, {QStringLiteral("new_comment"), QStringLiteral("edit_comment")},
                                            [&seen](const NotificationMessageData &d) { seen << d.type; });
    LiveEventStream *stream = liveEvents.latest();
    // An operation time of 1 is far in the past, yet the comment gets through: subscriptions look
    // at the type and do not apply the banner epoch.
    LiveEvent task = comment(QStringLiteral("x"), 1);
    task.data.type = QStringLiteral("edit_task");
    emit stream->event(comment(QStringLiteral("x"), 1));
    emit stream->event(task);
    EXPECT_EQ(seen, (QStringList{"new_comment"}));
    // Dropping the handle ends the subscription and its stream, so `stream` must not be used after
    // this line.
    subscription.reset();
    EXPECT_TRUE(liveEvents.streams.back().isNull()); // cancelled
}

TEST_F(Live, ActionsOfTheTaskCategory)
{
    // Without a replica open in the program, the background replica takes
    // the status.
    localMode.clientPtr = nullptr;
    // The size is asserted first because at(2) below needs three entries.
    ASSERT_EQ(taskNotificationActions().size(), 3);
    EXPECT_STREQ(taskNotificationActions().at(2).title, "Архивировать");
    EXPECT_TRUE(taskNotificationActions().at(2).destructive);
    for (const auto &[action, status] : {std::pair{"solve_action", "solved"}, std::pair{"backlog_action", "backlog"}}) {
        background.updates.clear();
        EXPECT_TRUE(runTask(handleNotificationAction(
            *scope, NotificationResponse{QString::fromLatin1(action), QStringLiteral(R"({"type":"x","task_id":"t5"})")})));
        // The recorded update reads task, status and a last field, for example "t5|solved|none"
        // for solve_action.
        EXPECT_EQ(background.updates, (QStringList{QStringLiteral("t5|") + QString::fromLatin1(status) + "|none"}));
    }
    background.updates.clear();
    // An unknown action returns false and writes nothing, but it still leaves a diagnostic line
    // with the action and its raw payload.
    EXPECT_FALSE(runTask(handleNotificationAction(*scope, NotificationResponse{QStringLiteral("other"), QStringLiteral("{}")})));
    EXPECT_TRUE(background.updates.isEmpty());
    EXPECT_TRUE(diagnostics.contains(QStringLiteral("handled action other with notification {}")));
}

// "Задача решена" while the program runs: the status is written through its
// replica, so the open board shows it at once, and the sync is poked to push
// it now.
TEST_F(Live, ASolvedActionWhileTheProgramRunsShowsOnTheOpenBoardAndPokesTheSync)
{
    const QString abc = data.project(QStringLiteral("ABC"));
    const QString taskId = data.task(abc, 1);
    app->navigator()->push(QStringLiteral("/ABC"));
    auto *page = qobject_cast<BoardPage *>(app->navigator()->topPage());
    ASSERT_TRUE(page);
    // Gives an empty string while the board is not loaded or lacks the task, so the waits below
    // can poll it from the start.
    const auto shownStatus = [&]() -> QString {
        const auto &board = page->cubit()->state().board;
        const std::optional<BoardTask> task = board ? board->getTask(taskId) : std::nullopt;
        return task ? (*task)->status : QString();
    };
    // Waiting for "open" first makes the later "solved" a real change on a board that was already
    // showing the task.
    ASSERT_TRUE(waitUntil([&] { return shownStatus() == QStringLiteral("open"); }));
    // Pokes are compared with this earlier count, since opening the app or the board may have
    // poked the sync already.
    const int pokes = sync.pokes;
    const QString payload = QStringLiteral(R"({"type":"x","task_id":"%1"})").arg(taskId);
    EXPECT_TRUE(runTask(handleNotificationAction(*scope, NotificationResponse{QStringLiteral("solve_action"), payload})));
    EXPECT_TRUE(background.updates.isEmpty()) << "not through a second connection to the file";
    EXPECT_EQ(sync.pokes, pokes + 1);
    EXPECT_TRUE(waitUntil([&] { return shownStatus() == QStringLiteral("solved"); }, 3000)) << shownStatus().toStdString();
}

TEST_F(Live, UncaughtAsyncErrorIsLoggedOnce)
{
    QStringList lines;
    setUncaughtErrorSink([&lines](const QString &line) { lines << line; });
    // The sleep makes the throw happen after launch() has returned, when no caller is left to
    // catch it. The lambda captures nothing, which matters because the lambda object is gone by
    // the time the coroutine resumes.
    launch([]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        throw Error("boom");
    }());
    ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); }));
    EXPECT_EQ(lines, (QStringList{"💥 вне фреймворка: boom"}));
    // The sink holds a reference to the local `lines`, so it has to be removed before the test
    // returns.
    setUncaughtErrorSink({});
}

} // namespace
} // namespace orvane::app::test
