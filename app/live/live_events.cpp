/*
 * Turns live events of the local replica into callbacks and banners, and carries taps and
 * notification actions back into the app. BannerListener receives events from the current stream,
 * filters them and shows a banner whose tap runs onNotificationTap, which waits for the link's
 * target and then navigates. Notification buttons take another path: handleNotificationAction maps
 * the button to a status and writes it through the open replica or, without one, through the
 * background service. The coroutines may resume after a screen or the scope has gone, so QPointer
 * guards are checked again after waits. One listener and its set-up flag are shared by the whole
 * process.
 */
#include "app/live/live_events.h"

#include "_shared/local_orvane.h"
#include "_shared/local_reads.h"
#include "app/app_scope.h"
#include "app/router/navigation.h"
#include "app/router/navigator.h"
#include "app/utils/uncaught.h"
#include "app/widgets/toast_host.h"

#include <QWidget>

namespace orvane::app {

// Matches only at the very start: the text isn't trimmed, so a leading space or a quoted
// placeholder further on doesn't count.
bool isDraftPulseMessage(const QString &text)
{
    return text.startsWith(kAgentProgressPlaceholder);
}

// The prefix is matched in Russian whatever the interface language, since it is part of the
// comment's own text.
bool isContextCardMessage(const QString &text)
{
    return text.startsWith(QStringLiteral("📌 Контекст"));
}

namespace {

// Ties the stream's life to a plain QObject, so that callers can hold and drop a subscription
// without knowing the stream's type.
class Subscription : public QObject {
public:
    explicit Subscription(std::unique_ptr<LiveEventStream> stream) : m_stream(std::move(stream)) {}
    LiveEventStream *stream() const { return m_stream.get(); }

private:
    std::unique_ptr<LiveEventStream> m_stream;
};

} // namespace

std::unique_ptr<QObject> subscribeToMessages(LiveEvents &events, const QStringList &types,
                                             std::function<void(const NotificationMessageData &)> onData)
{
    auto subscription = std::make_unique<Subscription>(events.liveEvents());
    if (LiveEventStream *stream = subscription->stream()) {
        // The subscription is the connection's context object, so destroying it also ends the
        // callbacks. The list of types is copied into the lambda, as the caller's list may be gone
        // by the time an event arrives.
        QObject::connect(stream, &LiveEventStream::event, subscription.get(),
                         [types, onData = std::move(onData)](const LiveEvent &event) {
                             if (types.contains(event.data.type) && onData)
                                 onData(event.data);
                         });
    }
    // Returned even when there was no stream: the caller then holds a valid object that never
    // calls back.
    return subscription;
}

// The scope is the Qt parent and so deletes the listener. attach runs once directly as well, for a
// replica that is already open and won't announce itself again.
BannerListener::BannerListener(AppScope &scope, QWidget *context) : QObject(&scope), m_scope(scope), m_context(context)
{
    if (LocalMode *local = scope.services().localMode)
        connect(local, &LocalMode::ownerReady, this, &BannerListener::attach);
    attach();
}

void BannerListener::attach()
{
    if (!m_scope.services().liveEvents) {
        m_stream.reset();
        return;
    }
    // The new stream is made before the old one goes.
    std::unique_ptr<LiveEventStream> next = m_scope.services().liveEvents->liveEvents();
    // The assignment destroys the previous stream together with its connection, so an event can't
    // reach onEvent twice after a change of owner.
    m_stream = std::move(next);
    if (m_stream)
        connect(m_stream.get(), &LiveEventStream::event, this, &BannerListener::onEvent);
}

// The checks run from general to specific, and the first that fails drops the event. The order
// matters for the epoch: events during bootstrapping leave before it is fixed, while an event of a
// type that shows no banner can still fix it.
bool BannerListener::shouldShowBanner(const LiveEvent &event)
{
    LocalMode *local = m_scope.services().localMode;
    if (local && local->isBootstrapping())
        return false;
    if (event.hlcMs) {
        // The epoch is taken once and then kept, also when attach switches streams. With an epoch
        // of 5000, an event timed 4999 is old history arriving through sync and is dropped, while
        // one timed 5000 goes on. Events without a time skip this test.
        if (!m_epochMs)
            m_epochMs = m_scope.services().nowMs ? m_scope.services().nowMs() : QDateTime::currentMSecsSinceEpoch();
        if (*event.hlcMs < *m_epochMs)
            return false;
    }
    if (event.data.type == QLatin1String("edit_comment"))
        return false;
    if (!event.body || event.body->trimmed().isEmpty())
        return false;
    if (isDraftPulseMessage(*event.body) || isContextCardMessage(*event.body))
        return false;
    // A comment in a thread that is already on screen needs no banner.
    if (event.data.taskId && openThreads().contains(*event.data.taskId))
        return false;
    if (event.data.type != QLatin1String("new_comment"))
        return false;
    // Without a client there is no acting member to compare with, so one's own comments couldn't
    // be told from others' and nothing is shown.
    LocalOrvane *client = local ? local->client() : nullptr;
    if (!client || event.data.performerId == client->actingMemberId())
        return false;
    return true;
}

void BannerListener::setContext(QWidget *context)
{
    m_context = context;
}

QWidget *BannerListener::context() const
{
    if (m_context)
        return m_context;
    // The projects screen that set the listener up is gone (a sign-out, the
    // intro or the sign-in took its place) and none has come since: the
    // router's page on top stands in, as it does for deep links.
    Navigator *navigator = m_scope.navigator();
    return navigator ? navigator->topPage() : nullptr;
}

void BannerListener::onEvent(const LiveEvent &event)
{
    // The filter runs first, so the epoch is fixed even while there is no screen to show a banner
    // for.
    if (!shouldShowBanner(event) || !context())
        return;
    ToastHost *toasts = m_scope.toasts();
    if (!toasts)
        return;
    // The tap may come long after this call, so the lambda holds guarded pointers and its own copy
    // of the data instead of references to the event. The screen is the one current when the
    // banner appears, not when it is tapped.
    QPointer<QWidget> context = this->context();
    AppScope *scope = &m_scope;
    QPointer<AppScope> scopeGuard(scope);
    const NotificationMessageData data = event.data;
    TopBanner *banner = toasts->showBanner(event.title, event.body.value_or(QString()), [scopeGuard, context, data] {
        if (scopeGuard)
            launch(onNotificationTap(*scopeGuard, context, data));
    });
    Q_UNUSED(banner);
}

namespace {
// Becomes null by itself when the scope deletes the listener, so callers of setupNotificationTap
// must allow for a null result.
QPointer<BannerListener> &bannerListener()
{
    static QPointer<BannerListener> listener;
    return listener;
}
bool &bannerSetUp()
{
    static bool done = false;
    return done;
}
} // namespace

BannerListener *setupNotificationTap(AppScope &scope, QWidget *context)
{
    if (bannerSetUp()) {
        // The first projects screen of a run rarely lives to its end (a
        // sign-in, a sign-out, a rebuild replace it): the banners take the
        // newest one.
        if (bannerListener() && context)
            bannerListener()->setContext(context);
        // The scope passed in is ignored from the second call on; the listener stays with the
        // first one.
        return bannerListener();
    }
    bannerSetUp() = true;
    bannerListener() = new BannerListener(scope, context);
    return bannerListener();
}

// Deleting the listener also drops its epoch and stream, so the next set-up starts afresh.
void resetNotificationTapForTests()
{
    bannerSetUp() = false;
    delete bannerListener().data();
    bannerListener() = nullptr;
}

// The context and data are taken by value because the coroutine outlives the caller's arguments.
// With an empty link it still returns to the projects screen and then stops.
QCoro::Task<void> onNotificationTap(AppScope &scope, QPointer<QWidget> context, NotificationMessageData data)
{
    QPointer<AppScope> guard(&scope);
    if (context)
        popUntilProjects(context);
    const QString link = data.link.trimmed();
    if (link.isEmpty())
        co_return;
    QCoro::Task<void> wait = awaitDeepLinkTarget(scope, link);
    co_await std::move(wait);
    // The wait may have outlasted the scope or the screen, so both are checked again before
    // navigating.
    if (guard && context)
        navigate(context, link);
}

// Each entry links a button's id to the status it sets: "archive_action" gives "closed". The
// titles are Cyrillic, so unlike the ids and statuses they can't be read as Latin-1.
const QList<NotificationAction> &taskNotificationActions()
{
    static const QList<NotificationAction> actions = {
        {"solve_action", "Задача решена", false, "solved"},
        {"backlog_action", "Вернуть в беклог", false, "backlog"},
        {"archive_action", "Архивировать", true, "closed"},
    };
    return actions;
}

// False means an unknown action or a missing payload. A recognised action with a payload gives
// true, also when it names no task or no background service exists to write the status.
QCoro::Task<bool> handleNotificationAction(AppScope &scope, NotificationResponse response)
{
    co_await initPushClient(scope);
    scope.diagnostic(QStringLiteral("handled action ") + response.actionId + QStringLiteral(" with notification ") +
                     response.payload.value_or(QStringLiteral("null")));
    const NotificationAction *action = nullptr;
    // A plain tap has an empty action id, matches no entry and leaves `action` null.
    for (const NotificationAction &candidate : taskNotificationActions()) {
        if (response.actionId == QLatin1String(candidate.id))
            action = &candidate;
    }
    if (!action || !response.payload)
        co_return false;
    const NotificationMessageData data = NotificationMessageData::fromJson(parseJson(response.payload->toUtf8()));
    if (!data.taskId)
        co_return true;
    // While the program runs with its replica open (here every action
    // arrives so), the status goes through that replica: the open board
    // hears of it at once, and the sync is poked to push it now.
    LocalMode *local = scope.services().localMode;
    if (LocalOrvane *live = local && local->isOn() ? local->client() : nullptr) {
        QPointer<AppScope> guard(&scope);
        const QString taskId = *data.taskId;
        const QString status = QString::fromLatin1(action->status);
        QCoro::Task<QString> updating = live->updateStatus(taskId, status, data.performerId);
        co_await std::move(updating);
        // The scope may have gone during the update; the status is already written by then, and
        // only the prompt push is skipped.
        if (guard)
            if (SyncService *sync = guard->services().sync)
                sync->poke();
        co_return true;
    }
    if (!scope.services().background)
        co_return true;
    QCoro::Task<bool> update = scope.services().background->updateStatusInBackground(
        *data.taskId, QString::fromLatin1(action->status), data.performerId);
    co_await std::move(update);
    co_return true;
}

// Waits until the action has been handled before answering. The result tells only whether a button
// launched the process, and a failure to read the launch details is logged and counts as an
// ordinary launch.
QCoro::Task<bool> catchNotificationSetup(AppScope &scope)
{
    LocalNotifications *notifications = scope.services().notifications;
    if (!notifications)
        co_return false;
    try {
        const auto response = co_await notifications->launchResponse();
        if (!response)
            co_return false;
        const bool actionButton = !response->actionId.isEmpty();
        QCoro::Task<bool> handled = handleNotificationAction(scope, *response);
        co_await std::move(handled);
        co_return actionButton;
    } catch (const std::exception &e) {
        scope.diagnostic(QStringLiteral("notification launch details unavailable: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

QCoro::Task<void> setupActionsHandler(AppScope &scope)
{
    LocalNotifications *notifications = scope.services().notifications;
    if (!notifications)
        co_return;
    QPointer<AppScope> guard(&scope);
    try {
        // The notification service may call this at any later time, so it holds a guard and not a
        // reference to the scope.
        std::function<void(const NotificationResponse &)> handler = [guard](const NotificationResponse &response) {
            if (!guard)
                return;
            QCoro::Task<bool> handled = handleNotificationAction(*guard, response);
            // The small coroutine turns a task with a result into one without, which launch can
            // run. The task is passed as a parameter, not captured, because parameters move into
            // the coroutine's frame while the lambda object itself is gone after this statement.
            launch([](QCoro::Task<bool> task) -> QCoro::Task<void> { co_await std::move(task); }(std::move(handled)));
        };
        QCoro::Task<void> init = notifications->initialize(handler);
        co_await std::move(init);
    } catch (const std::exception &e) {
        scope.diagnostic(QStringLiteral("local notifications unavailable: ") + QString::fromUtf8(e.what()));
    }
}

// Finishes without suspending and logs on every call, so each handled notification action adds a
// log line.
QCoro::Task<void> initPushClient(AppScope &scope)
{
    scope.log(QStringLiteral("Push-сервис недоступен на этой платформе: параметры клиента не настроены для linux"));
    co_return;
}

bool pushAvailable()
{
    return false;
}

} // namespace orvane::app
