#pragma once

// The host's end of the application channel "orvane.app": answers the
// application's requests (an early link, the login item, the badge, the
// delivered notifications), asks every 15 seconds how many bot runs are
// active and whether sync runs and holds a sleep hold for each, notices an
// application that stopped answering and removes the badge it left behind,
// removes delivered notifications older than 60 seconds, receives links of
// the "orvane" scheme (keeping the last one until the application asks for
// it), and forwards the computer's wake-up.

#include "host/method_channel.h"
#include "host/platform.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::host {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Platform {
        LauncherBadge *badge = nullptr;
        LoginItem *loginItem = nullptr;
        DeliveredNotifications *notifications = nullptr;
        Activities *activities = nullptr;
        WindowControl *windows = nullptr;
        SystemLog log;
        std::function<QDateTime()> now;
        std::chrono::milliseconds pollInterval{15000};
    };

    static constexpr char kRunsReason[] = "orvane: идут прогоны агентов";
    static constexpr char kSyncReason[] = "orvane: фоновая синхронизация реплики";

    explicit AppDelegate(Platform platform, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Once, when the main window is set up: installs the handler of the
    // application's calls, starts the poll and polls once.
    void wireApp(MethodChannel *channel);
    MethodChannel *channel() const { return m_channel; }

    // The in-app link of an "orvane" URL (its path, "/" when empty, and
    // "?" + query when the query is not empty); none for another scheme.
    static std::optional<QString> linkOf(const QUrl &url);
    // Links handed to the program (its command line, a second start).
    void openUrls(const QList<QUrl> &urls);
    // The program was started again while running.
    void reopen();
    // The computer woke up.
    void woke();

    // One tick of the poll (the timer calls it).
    void tick();

    // Observed state, for tests.
    bool holdsRunActivity() const { return bool(m_runs.held); }
    bool holdsSyncActivity() const { return bool(m_sync.held); }
    qint64 missedTicks() const { return m_missedTicks; }
    std::optional<QString> pendingLink() const { return m_pendingLink; }
    bool appReady() const { return m_appReady; }
    bool polling() const { return m_pollTimer && m_pollTimer->isActive(); }

    // The answer to one of the application's calls.
    QCoro::Task<ChannelReply> handle(QString method, QVariant argument);

signals:
    // The answers of a poll were handled (for tests).
    void pollAnswered();

private:
    // One sleep hold that follows the application's answers.
    struct Hold {
        Activities::Kind kind;
        std::unique_ptr<ActivityHold> held;
        bool wanted = false;
        bool beginning = false;
    };
    void poll();
    QCoro::Task<void> follow(Hold &hold, bool wanted);
    QCoro::Task<void> askRuns();
    QCoro::Task<void> askSync();
    void healthCheck();
    QCoro::Task<void> sweepNotifications();
    void log(const QString &line) const;
    QDateTime now() const;

    Platform m_platform;
    QPointer<MethodChannel> m_channel;
    Hold m_runs{Activities::Kind::runs, {}};
    Hold m_sync{Activities::Kind::sync, {}};
    QTimer *m_pollTimer = nullptr;
    bool m_engineAnswered = false;
    qint64 m_missedTicks = 0;
    std::optional<QString> m_pendingLink;
    bool m_appReady = false;
};

} // namespace orvane::host
