#pragma once

// The dock (launcher) badge: keeps the number the host shows equal to the
// signed-in account's unread tasks, sent as "setBadge" over "orvane.app";
// the host hides it below 1 (on Linux it maps it to the launcher entry's
// count).  Recounts after replica changes, sync states and each time local
// mode gets its owner; changes that arrive together are counted once.  A
// number the host already confirmed (or is being sent) is not sent again.
// Reached as AppBadgeService::instance().

#include "app/local/host_channel.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <optional>

namespace orvane {

class SyncService;

class AppBadgeService : public QObject {
    Q_OBJECT
public:
    static AppBadgeService &instance();
    explicit AppBadgeService(QObject *parent = nullptr);
    ~AppBadgeService() override;

    // (Re)subscribes and publishes the current number.
    void start();
    // Counts and publishes; the count is made on the replica's writer
    // thread where it has one, so the number may be sent after the return
    // (and a refresh while a count is under way counts once more after it).
    void refresh();
    // Cancels the subscriptions and publishes 0.
    void stop();
    // Sends "clearNotifications"; failures are ignored.
    QCoro::Task<void> clearNotifications();

    // The number the host confirmed last; -1 before any.
    qint64 lastConfirmed() const { return m_confirmed; }
    bool isRunning() const { return m_running; }

    void setChannel(HostChannel *channel) { m_channel = channel; }
    void setSyncService(SyncService *service) { m_sync = service; }

private:
    HostChannel &channel() const { return m_channel ? *m_channel : hostChannel(); }
    void scheduleRefresh();
    void dropSubscriptions();
    QCoro::Task<void> count(quint64 started);
    void publish(qint64 number);
    QCoro::Task<void> send(qint64 number);

    HostChannel *m_channel = nullptr;
    SyncService *m_sync = nullptr;
    QMetaObject::Connection m_replicaChanges;
    QMetaObject::Connection m_syncStates;
    QMetaObject::Connection m_ownerReady;
    qint64 m_confirmed = -1;
    std::optional<qint64> m_sending;
    // The least time between two counts on the writer's thread.
    static constexpr int kCountPause = 250; // ms
    // Numbers the starts and stops: a count publishes only within its own.
    quint64 m_starts = 0;
    bool m_counting = false;
    bool m_countAgain = false;
    bool m_refreshQueued = false;
    bool m_running = false;
};

} // namespace orvane
