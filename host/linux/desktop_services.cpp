/*
 * Connects the program to the Linux desktop through D-Bus and an autostart file. Calls that need
 * an answer are coroutines with a five-second limit, and a failed one yields a null hold or the id
 * 0, while autostart changes throw Error. A hold owns the descriptor logind gave out, so its
 * lifetime is the inhibitor's. Notifications are kept by server id until they are closed or
 * removed, and that table turns a button press into the payload DesktopLocalNotifications passes
 * on.
 */
#include "host/linux/desktop_services.h"

#include "app/utils/uncaught.h"
#include "support/error.h"

#include <QCoroDBus>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace orvane::host {

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// ---- launcher entry ----

UnityLauncherBadge::UnityLauncherBadge(QDBusConnection bus, QString desktopId, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_appUri(QStringLiteral("application://") + desktopId)
{
}

// Counts below 1 hide the badge: -3 is sent as count 0 with count-visible false, 5 as count 5 with
// true. A signal gets no answer, so m_shown tells what was last announced, not whether a launcher
// drew it.
void UnityLauncherBadge::setCount(qint64 count)
{
    const bool show = count >= 1;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/app/orvane/launcher"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    // The explicit qint64 fixes the type inside the variant, so the count travels as a 64-bit
    // D-Bus integer.
    QVariantMap properties{{QStringLiteral("count"), qint64(show ? count : 0)},
                           {QStringLiteral("count-visible"), show}};
    signal << m_appUri << properties;
    m_bus.send(signal);
    m_shown = show;
}

// ---- autostart ----

XdgAutostart::XdgAutostart(QString autostartFolder, QString program)
    : m_folder(std::move(autostartFolder)), m_program(std::move(program))
{
}

QString XdgAutostart::userFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("autostart"));
}

QString XdgAutostart::filePath() const { return QDir(m_folder).filePath(QStringLiteral("orvane.desktop")); }

QString XdgAutostart::execQuoted(const QString &program)
{
    // Desktop-entry quoting: double quotes, with ", `, $ and \ escaped; the
    // key's own escape rules double each backslash once more.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A file that is missing or cannot be opened counts as off; this implementation has an answer in
// every case and does not return nullopt.
std::optional<bool> XdgAutostart::status()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    // The leading line break ties each key to the start of a line, so a commented "#Hidden=true"
    // does not switch the entry off.
    const bool hidden = text.contains(QStringLiteral("\nHidden=true")) ||
                        text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=false"));
    return !hidden;
}

// Off means that the file is gone, on means that it is written anew from m_program. Both may be
// repeated: removing a file that is not there succeeds, and a second write replaces the first.
void XdgAutostart::set(bool enabled)
{
    if (!enabled) {
        QFile file(filePath());
        if (file.exists() && !file.remove())
            throw Error(QStringLiteral("could not remove %1: %2").arg(filePath(), file.errorString()));
        return;
    }
    if (!QDir().mkpath(m_folder))
        throw Error(QStringLiteral("could not create %1").arg(m_folder));
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves an earlier autostart file whole.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("could not write %1: %2").arg(filePath(), file.errorString()));
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Orvane\n"
        << "Exec=" << execQuoted(m_program) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // The stream buffers its text; it has to reach the file before commit, or the committed entry
    // would lack it.
    out.flush();
    if (!file.commit())
        throw Error(QStringLiteral("could not write %1: %2").arg(filePath(), file.errorString()));
}

// ---- logind ----

namespace {

class InhibitorHold final : public ActivityHold {
public:
    explicit InhibitorHold(QDBusUnixFileDescriptor fd) : m_fd(std::move(fd)) {}
    // The descriptor closes with the hold, which ends the inhibitor.

private:
    // Copies share one descriptor, which closes with the last of them. Once inhibit has finished
    // and its reply is gone, this copy keeps the inhibitor alive.
    QDBusUnixFileDescriptor m_fd;
};

// Background sync only keeps the program itself going; nothing to hold.
class NoHold final : public ActivityHold {};

} // namespace

LogindActivities::LogindActivities(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}

// Asks logind for an inhibitor and wraps the descriptor it answers with. An error, a timeout or an
// invalid descriptor gives a null hold, so callers have to be ready to go on without one.
QCoro::Task<std::unique_ptr<ActivityHold>> LogindActivities::inhibit(QString what, QString why, QString mode)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
    call << what << QStringLiteral("Orvane") << why << mode;
    QDBusPendingCall pending = m_bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    const QDBusReply<QDBusUnixFileDescriptor> reply(answer);
    if (!reply.isValid() || !reply.value().isValid())
        co_return std::unique_ptr<ActivityHold>();
    co_return std::make_unique<InhibitorHold>(reply.value());
}

// A sync gets a NoHold rather than null, which keeps "nothing to hold" apart from "logind
// refused", the case where the result is null.
QCoro::Task<std::unique_ptr<ActivityHold>> LogindActivities::begin(Kind kind, QString reason)
{
    if (kind == Kind::sync)
        co_return std::make_unique<NoHold>();
    // Runs keep only idle sleep away.  Sleeping with the lid closed, or when
    // the user asks for it, is stopped only by the keep-awake service (its
    // own inhibitor), which the user switches on and whose thermal gate
    // guards the closed computer.
    const QString what = QStringLiteral("idle");
    // A "block" inhibitor lasts until its hold ends, unlike "delay", which logind lets run only up
    // to its own limit.
    const QString mode = QStringLiteral("block");
    std::unique_ptr<ActivityHold> hold = co_await inhibit(what, reason, mode);
    co_return hold;
}

void LogindActivities::watchWake(std::function<void()> woke)
{
    // Stored before the signal is connected, so a resume always finds the callback. A later call
    // replaces it.
    m_woke = std::move(woke);
    m_bus.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
}

// The inhibitor is requested right away, because logind waits only for delays that are already
// held when the shut-down begins.
void LogindActivities::watchShutdown(ShuttingDown shuttingDown)
{
    m_shuttingDown = std::move(shuttingDown);
    m_bus.connect(kLogind, kLogindPath, kLogindManager, QStringLiteral("PrepareForShutdown"), this,
                  SLOT(prepareForShutdown(bool)));
    orvane::launch(armShutdownDelay());
}

// Keeps at most one shut-down delay. It does nothing while one is held or being requested, so it
// can be launched again after each cancelled shut-down. If logind refuses, m_shutdownDelay stays
// null and the next cancellation tries again.
QCoro::Task<void> LogindActivities::armShutdownDelay()
{
    // m_arming covers the time of the wait, when m_shutdownDelay is still null; without it a
    // second launch would request a second inhibitor.
    if (m_shutdownDelay || m_arming)
        co_return;
    m_arming = true;
    // The object may be destroyed during the wait, so self is tested before a member is touched.
    // In that case the local hold ends with the coroutine and releases the inhibitor.
    QPointer<LogindActivities> self(this);
    const QString what = QStringLiteral("shutdown");
    const QString why = QStringLiteral("orvane: прогоны агентов останавливаются перед выключением");
    const QString mode = QStringLiteral("delay");
    std::unique_ptr<ActivityHold> hold = co_await inhibit(what, why, mode);
    if (!self)
        co_return;
    m_arming = false;
    m_shutdownDelay = std::move(hold);
}

void LogindActivities::prepareForShutdown(bool start)
{
    if (!start) {
        // Called off: the next shut-down is delayed again.
        orvane::launch(armShutdownDelay());
        return;
    }
    // The callback becomes the owner of the hold and decides when the shut-down goes on. The move
    // leaves m_shutdownDelay null, which lets armShutdownDelay take a new one after a
    // cancellation. With no callback the hold ends here, so the system need not wait for the delay
    // limit.
    if (m_shuttingDown)
        m_shuttingDown(std::move(m_shutdownDelay));
    else
        m_shutdownDelay.reset();
}

void LogindActivities::prepareForSleep(bool start)
{
    // logind sends true before the sleep and false after it; only the second is a wake-up.
    if (!start && m_woke)
        m_woke();
}

// ---- notifications ----

DBusNotifications::DBusNotifications(QDBusConnection bus, std::function<QDateTime()> now, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    // The server sends both signals for the notifications of all programs, so the slots go by the
    // ids in m_shown.
    m_bus.connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(quint32, QString)));
    m_bus.connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(quint32, quint32)));
}

QCoro::Task<quint32> DBusNotifications::show(QString title, QString body, QList<QPair<QString, QString>> actions,
                                             QString payload)
{
    QPointer<DBusNotifications> self(this);
    // The server expects keys and labels alternating in one list: the pairs (a, A) and (b, B)
    // become a, A, b, B.
    QStringList flat;
    for (const auto &[key, label] : actions)
        flat << key << label;
    // In the arguments, the 0 asks for a new notification instead of replacing one, and the final
    // -1 leaves the display time to the server.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("Notify"));
    // Servers show the notification whether or not the window is in front.
    call << QStringLiteral("Orvane") << quint32(0) << QStringLiteral("orvane") << title << body << flat
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("orvane")}} << qint32(-1);
    QDBusPendingCall pending = m_bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    const QDBusReply<quint32> reply(answer);
    // self has to be tested before m_shown is used, since the object may have gone during the
    // wait. The caller then gets 0 even if the server did show the notification.
    if (!reply.isValid() || !self)
        co_return quint32(0);
    m_shown.insert(reply.value(), Shown{m_now(), payload});
    co_return reply.value();
}

// Lists what this object showed and has not seen closed, in ascending id order, with the ids as
// decimal text, the form remove takes back.
QCoro::Task<QList<DeliveredNotifications::Delivered>> DBusNotifications::delivered()
{
    QList<Delivered> list;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
        list << Delivered{QString::number(it.key()), it.value().at};
    co_return list;
}

void DBusNotifications::remove(const QStringList &ids)
{
    for (const QString &text : ids) {
        bool ok = false;
        const quint32 id = text.toUInt(&ok);
        // Text that is not a number and ids not in m_shown are skipped, so another program's
        // notification is never closed from here.
        if (!ok || !m_shown.contains(id))
            continue;
        // The entry goes before the server is asked, so the later NotificationClosed finds nothing
        // and changes nothing. The call's answer is not waited for.
        m_shown.remove(id);
        QDBusMessage call = QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                                           QStringLiteral("CloseNotification"));
        call << id;
        m_bus.asyncCall(call);
    }
}

void DBusNotifications::removeAll()
{
    // The ids are copied out first, because remove takes entries out of m_shown and would upset a
    // running iteration.
    QStringList ids;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
        ids << QString::number(it.key());
    remove(ids);
}

// The press does not end the entry; it stays in m_shown until the server reports the notification
// closed or remove is called.
void DBusNotifications::onActionInvoked(quint32 id, const QString &actionKey)
{
    const auto found = m_shown.constFind(id);
    if (found == m_shown.cend())
        return; // another program's notification
    emit actionInvoked(actionKey, found.value().payload);
}

void DBusNotifications::onClosed(quint32 id, quint32) { m_shown.remove(id); }

// ---- the application's notifications ----

QCoro::Task<std::optional<app::NotificationResponse>> DesktopLocalNotifications::launchResponse()
{
    co_return std::nullopt;
}

QCoro::Task<void> DesktopLocalNotifications::initialize(std::function<void(const app::NotificationResponse &)> handler)
{
    // A repeated initialize replaces the handler; without this line one press would reach both the
    // old and the new one. On the first call the connection is empty and this does nothing.
    QObject::disconnect(m_connection);
    m_connection = QObject::connect(m_notifications, &DBusNotifications::actionInvoked, m_notifications,
                                    [handler](const QString &key, const QString &payload) {
                                        app::NotificationResponse response;
                                        // "default" is the desktop's key for a click on the
                                        // notification itself, which the application knows as an
                                        // empty action id. Other keys pass unchanged.
                                        response.actionId = key == QLatin1String("default") ? QString() : key;
                                        if (!payload.isEmpty())
                                            response.payload = payload;
                                        if (handler)
                                            handler(response);
                                    });
    co_return;
}

} // namespace orvane::host
