#include "app/local/app_badge.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "app/local/launch.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"

#include <QPointer>
#include <QTimer>

namespace orvane {

AppBadgeService &AppBadgeService::instance()
{
    static AppBadgeService *service = new AppBadgeService();
    return *service;
}

AppBadgeService::AppBadgeService(QObject *parent) : QObject(parent) {}

AppBadgeService::~AppBadgeService()
{
    dropSubscriptions();
    QObject::disconnect(m_ownerReady);
}

void AppBadgeService::dropSubscriptions()
{
    QObject::disconnect(m_replicaChanges);
    QObject::disconnect(m_syncStates);
    m_replicaChanges = {};
    m_syncStates = {};
}

void AppBadgeService::start()
{
    ++m_starts;
    dropSubscriptions();
    m_running = true;
    if (Replica *replica = LocalMode::replica())
        m_replicaChanges = connect(replica, &Replica::changes, this, [this] { scheduleRefresh(); });
    SyncService *sync = m_sync ? m_sync : &SyncService::instance();
    m_syncStates = connect(sync, &SyncService::states, this, [this] { scheduleRefresh(); });
    // Made once and kept, so the replica subscription follows a replica
    // opened after the service started.
    if (!m_ownerReady)
        m_ownerReady = connect(&LocalMode::notifier(), &LocalModeNotifier::ownerReady, this, [this] { start(); });
    refresh();
}

void AppBadgeService::stop()
{
    // A count under way publishes nothing now.
    ++m_starts;
    m_countAgain = false;
    dropSubscriptions();
    QObject::disconnect(m_ownerReady);
    m_ownerReady = {};
    m_running = false;
    publish(0);
}

void AppBadgeService::scheduleRefresh()
{
    // A pulled page publishes one change per operation; one count serves them all.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        if (m_running)
            refresh();
    });
}

void AppBadgeService::refresh()
{
    // One count at a time: what changes meanwhile is counted after it.
    if (m_counting) {
        m_countAgain = true;
        return;
    }
    m_counting = true;
    launch(count(m_starts));
}

QCoro::Task<void> AppBadgeService::count(quint64 started)
{
    QPointer<AppBadgeService> self(this);
    std::optional<qint64> total;
    bool aside = false;
    if (LocalOrvane *client = LocalMode::client()) {
        // Counted on the replica's writer thread where it has one: over a
        // big replica the count takes milliseconds, and it is made after
        // every change.
        try {
            QCoro::Task<std::optional<qint64>> counting = client->unreadTotalOnTheWritersThread();
            total = co_await std::move(counting);
            aside = total.has_value();
        } catch (...) {
            reportUncaught(std::current_exception());
        }
        if (!self)
            co_return;
        if (!total) {
            try {
                if (LocalOrvane *here = LocalMode::client())
                    total = here->unreadTotal();
            } catch (...) {
                reportUncaught(std::current_exception());
            }
        }
    } else {
        total = 0;
    }
    const bool again = std::exchange(m_countAgain, false);
    // A stop, or a start over another replica, meanwhile supersedes it.
    if (total && started == m_starts)
        publish(*total);
    if (!again || !aside) {
        m_counting = false;
        if (again)
            refresh();
        co_return;
    }
    // The writer's counts take turns with the pages it applies: while a
    // long pull changes the count all along, it is counted now and then.
    QTimer::singleShot(kCountPause, this, [this] {
        // The count after the pause takes in what changed during it.
        m_countAgain = false;
        m_counting = false;
        if (m_running)
            refresh();
    });
}

void AppBadgeService::publish(qint64 number)
{
    if (number == m_confirmed || (m_sending && *m_sending == number))
        return;
    m_sending = number;
    launch(send(number));
}

QCoro::Task<void> AppBadgeService::send(qint64 number)
{
    QPointer<AppBadgeService> self(this);
    bool confirmed = false;
    try {
        QCoro::Task<QVariant> sending = channel().invokeMethod(QStringLiteral("setBadge"), QVariant(number));
        co_await std::move(sending);
        confirmed = true;
    } catch (...) {
        // The next publish sends again.
    }
    if (!self)
        co_return;
    if (confirmed)
        m_confirmed = number;
    if (m_sending && *m_sending == number)
        m_sending.reset();
}

QCoro::Task<void> AppBadgeService::clearNotifications()
{
    try {
        QCoro::Task<QVariant> clearing = channel().invokeMethod(QStringLiteral("clearNotifications"));
        co_await std::move(clearing);
    } catch (...) {
    }
}

} // namespace orvane
