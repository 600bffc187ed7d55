#pragma once

// The freedesktop side of the host's platform interfaces:
//  - the launcher-entry count (com.canonical.Unity.LauncherEntry "Update"),
//  - the log-in start as an XDG autostart file,
//  - the hold of bot runs as a logind inhibitor of idle sleep only ("idle",
//    mode "block", held as the file descriptor logind hands out; the lid and
//    the user's own suspend are the keep-awake service's), and the wake-up
//    from logind's PrepareForSleep(false); the shut-down is delayed by an
//    inhibitor ("shutdown", mode "delay") handed to the program when it
//    begins, so the program can ask and stop its bots before it goes on,
//  - notifications with actions over org.freedesktop.Notifications.
// Each takes its bus connection, so tests point them at a private bus.

#include "app/services/app_services.h"
#include "host/platform.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

namespace orvane::host {

class UnityLauncherBadge final : public QObject, public LauncherBadge {
    Q_OBJECT
public:
    // `desktopId`: the program's desktop file ("orvane.desktop").
    explicit UnityLauncherBadge(QDBusConnection bus, QString desktopId = QStringLiteral("orvane.desktop"),
                                QObject *parent = nullptr);
    void setCount(qint64 count) override;
    bool isShown() const override { return m_shown; }

private:
    QDBusConnection m_bus;
    QString m_appUri;
    bool m_shown = false;
};

class XdgAutostart final : public LoginItem {
public:
    // The file "<config>/autostart/orvane.desktop" starting `program`.
    XdgAutostart(QString autostartFolder, QString program);
    // The user's autostart folder ($XDG_CONFIG_HOME/autostart).
    static QString userFolder();
    std::optional<bool> status() override;
    void set(bool enabled) override;
    QString filePath() const;
    // `program` quoted for an Exec line of a desktop file.
    static QString execQuoted(const QString &program);

private:
    QString m_folder;
    QString m_program;
};

class LogindActivities final : public QObject, public Activities {
    Q_OBJECT
public:
    explicit LogindActivities(QDBusConnection bus, QObject *parent = nullptr);
    QCoro::Task<std::unique_ptr<ActivityHold>> begin(Kind kind, QString reason) override;

    // Calls `woke` after each resume (PrepareForSleep(false)).
    void watchWake(std::function<void()> woke);
    // Takes a delay inhibitor of the shut-down at once, and calls
    // `shuttingDown` with it when the computer begins to shut down or
    // restart (PrepareForShutdown(true)): the system goes on when that hold
    // ends (or logind's delay limit is reached).  A shut-down called off
    // (PrepareForShutdown(false)) takes a new one.  The hold is null when
    // logind refused it.
    using ShuttingDown = std::function<void(std::unique_ptr<ActivityHold> delay)>;
    void watchShutdown(ShuttingDown shuttingDown);
    bool delayingShutdown() const { return m_shutdownDelay != nullptr; }

private slots:
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);

private:
    QCoro::Task<std::unique_ptr<ActivityHold>> inhibit(QString what, QString why, QString mode);
    QCoro::Task<void> armShutdownDelay();

    QDBusConnection m_bus;
    std::function<void()> m_woke;
    ShuttingDown m_shuttingDown;
    std::unique_ptr<ActivityHold> m_shutdownDelay;
    bool m_arming = false;
};

class DBusNotifications final : public QObject, public DeliveredNotifications {
    Q_OBJECT
public:
    explicit DBusNotifications(QDBusConnection bus, std::function<QDateTime()> now = {}, QObject *parent = nullptr);

    // Shows a notification with action buttons (key → label, in order) and
    // answers its identifier, or 0 when no notification server answered.
    QCoro::Task<quint32> show(QString title, QString body, QList<QPair<QString, QString>> actions,
                              QString payload = {});

    QCoro::Task<QList<Delivered>> delivered() override;
    void remove(const QStringList &ids) override;
    void removeAll() override;

signals:
    // An action button ("default" for the notification itself) was pressed.
    void actionInvoked(const QString &actionKey, const QString &payload);

private slots:
    void onActionInvoked(quint32 id, const QString &actionKey);
    void onClosed(quint32 id, quint32 reason);

private:
    struct Shown {
        QDateTime at;
        QString payload;
    };
    QDBusConnection m_bus;
    std::function<QDateTime()> m_now;
    QMap<quint32, Shown> m_shown;
};

// The application's local notifications over the desktop's: an action
// button reaches the handler with its key ("" for the notification itself)
// and the notification's payload.  A start from a notification does not
// happen here, so there is never a launch response.
class DesktopLocalNotifications final : public app::LocalNotifications {
public:
    explicit DesktopLocalNotifications(DBusNotifications *notifications) : m_notifications(notifications) {}
    QCoro::Task<std::optional<app::NotificationResponse>> launchResponse() override;
    QCoro::Task<void> initialize(std::function<void(const app::NotificationResponse &)> handler) override;

private:
    DBusNotifications *m_notifications;
    QMetaObject::Connection m_connection;
};

} // namespace orvane::host
