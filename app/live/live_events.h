#pragma once

// Live events on screen: subscriptions of screens to chosen event types, the
// banner that announces other members' new comments, and the opening of a
// banner's or notification's target.

#include "app/local/live_events.h"
#include "app/services/app_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace orvane::app {

class AppScope;

// "⏳ Готовлю ответ…" and "📌 Контекст" at the start of a comment.
bool isDraftPulseMessage(const QString &text);
bool isContextCardMessage(const QString &text);

// The task identifiers whose comment thread is on screen (one set with the
// services' live events).
using orvane::openThreads;

// Calls `onData` with the data of every live event of the listed types, in
// order, until the returned subscription is destroyed.
std::unique_ptr<QObject> subscribeToMessages(LiveEvents &events, const QStringList &types,
                                             std::function<void(const NotificationMessageData &)> onData);

// The banner listener.  It follows the replica that is open now: whenever
// local mode announces a new owner (a start with a replica, a sign-in, a
// sign-in after a sign-out) it leaves the old replica's events and listens to
// the new one's.
class BannerListener : public QObject {
    Q_OBJECT
public:
    BannerListener(AppScope &scope, QWidget *context);

    // Whether the event shows a banner (fixes the epoch on the first event
    // that carries an operation time).
    bool shouldShowBanner(const LiveEvent &event);
    std::optional<qint64> bannerEpochMs() const { return m_epochMs; }

    // Listens to the events of the replica open now.
    void attach();
    // The screen the banners open their links from; while it is gone, the
    // router's page on top.
    void setContext(QWidget *context);
    QWidget *context() const;

private:
    void onEvent(const LiveEvent &event);
    AppScope &m_scope;
    QPointer<QWidget> m_context;
    std::unique_ptr<LiveEventStream> m_stream;
    std::optional<qint64> m_epochMs;
};

// Once per process: starts the banner listener with this context; later
// calls hand the listener their newer context.
BannerListener *setupNotificationTap(AppScope &scope, QWidget *context);
// For tests: forget the once-per-process flag.
void resetNotificationTapForTests();

// Closes pop-ups, goes to "/", then waits for the sync to bring the link's
// target and navigates there while the context still exists.
QCoro::Task<void> onNotificationTap(AppScope &scope, QPointer<QWidget> context, NotificationMessageData data);

// The notification category "task" and its actions.
struct NotificationAction {
    const char *id;
    const char *title;
    bool destructive;
    const char *status;
};
const QList<NotificationAction> &taskNotificationActions();

// Handles one response; true when it was an action button that set a status.
QCoro::Task<bool> handleNotificationAction(AppScope &scope, NotificationResponse response);
// The launch check: true when the process was launched by an action button.
QCoro::Task<bool> catchNotificationSetup(AppScope &scope);
// Initialises local notifications with their handler.
QCoro::Task<void> setupActionsHandler(AppScope &scope);

// The push, crash-report and analytics client: not configured on this
// platform; logs why.  `pushAvailable` stays false.
QCoro::Task<void> initPushClient(AppScope &scope);
bool pushAvailable();

} // namespace orvane::app
