#pragma once

// The freedesktop side of the host's platform interfaces:
//  - the launcher-entry count (com.canonical.Unity.LauncherEntry "Update"),
//  - the log-in start as an XDG autostart file,
//  - sleep holds as logind inhibitors ("sleep:idle:handle-lid-switch",
//    mode "block", held as the file descriptor logind hands out) and the
//    wake-up from logind's PrepareForSleep(false),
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
    // Calls `shuttingDown` when the computer begins to shut down or restart
    // (PrepareForShutdown(true)).
    void watchShutdown(std::function<void()> shuttingDown);

private slots:
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);

private:
    QDBusConnection m_bus;
    std::function<void()> m_woke;
    std::function<void()> m_shuttingDown;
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
