/*
 * Turns moments, device rows and members into display text. The time functions share one
 * conversion to local time, and the presence text builds on the last-activity label. Bot names
 * take their owner through a callback, which agentOwnerNames supplies from the local replica, so
 * displayName itself needs no widget or scope.
 */
#include "app/utils/formatting.h"

#include "_shared/local_orvane.h"
#include "_shared/local_time_zone.h"
#include "_shared/replica/replica.h"
#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/services/app_services.h"

#include <QCoreApplication>

namespace orvane::app {

namespace {
QDateTime local(const QDateTime &moment)
{
    // Must come before the conversion, since toLocalTime() uses the zone in force at that moment.
    followSystemTimeZone();
    return moment.toLocalTime();
}
} // namespace

QString formatTime(const QDateTime &moment)
{
    return local(moment).toString(QStringLiteral("HH:mm"));
}

QString formatDate(const QDateTime &moment)
{
    return local(moment).toString(QStringLiteral("dd.MM.yyyy"));
}

QString formatDateTime(const QDateTime &moment, bool skipTimeIfZero)
{
    if (skipTimeIfZero && isZeroTime(moment))
        return formatDate(moment);
    return local(moment).toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
}

bool isZeroTime(const QDateTime &moment)
{
    const QTime t = local(moment).time();
    return t.hour() == 0 && t.minute() == 0;
}

QDateTime getDate(const QDateTime &moment)
{
    const QDateTime l = local(moment);
    const QTime t = l.time();
    // 14:35:20.500 becomes 00:00:20.500, which isZeroTime still accepts because it ignores
    // seconds.
    return QDateTime(l.date(), QTime(0, 0, t.second(), t.msec()), Qt::LocalTime);
}

QString lastActivityLabel(qint64 momentMs, qint64 nowMs, const QString &yesterday, const QStringList &weekdays)
{
    followSystemTimeZone();
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(momentMs).toLocalTime();
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime().date();
    // Counts calendar dates, not spans of 24 hours: 23:50 seen at 00:10 is already one day back. A
    // moment later than now gives zero or less and shows as a time.
    const qint64 days = moment.date().daysTo(today);
    if (days < 1)
        return formatTime(moment);
    if (days == 1)
        return yesterday;
    // Stops at six because seven days back falls on today's weekday and its name would be
    // ambiguous.
    if (days <= 6) {
        // Qt numbers Monday 1 to Sunday 7, so the index runs from 0 to 6; a list that is too short
        // gives an empty label.
        const int index = moment.date().dayOfWeek() - 1;
        return index >= 0 && index < weekdays.size() ? weekdays.at(index) : QString();
    }
    // The calendar year decides, not the distance: 28 December seen on 5 January is eight days
    // back and still gets its year.
    if (moment.date().year() == today.year())
        return moment.toString(QStringLiteral("dd.MM"));
    return moment.toString(QStringLiteral("dd.MM.yy"));
}

bool isDeviceOnline(const std::optional<DeviceRow> &device, qint64 nowMs)
{
    // The limit is exclusive: 179,999 ms is online, 180,000 is not. A row stamped ahead of nowMs
    // gives a negative age and counts as online.
    return device && nowMs - device->hlcMs < kDeviceOnlineMs;
}

QString devicePresenceText(const QWidget *context, const std::optional<DeviceRow> &device, bool isThisDevice,
                           qint64 nowMs)
{
    const AppLocalizations &texts = app::tr(context);
    // This device counts as online even without a row, so the test comes before the one for a
    // missing row.
    if (isThisDevice || isDeviceOnline(device, nowMs))
        return texts.online;
    if (!device)
        return texts.neverConnected;
    return texts.lastSeenPrefix + lastActivityLabel(device->hlcMs, nowMs, texts.yesterday, texts.weekdaysShort);
}

QString displayName(const OrvaneUser &member, const QString &extra,
                    const std::function<std::optional<QString>(const QString &)> &ownerName)
{
    // Trimming only tests for blankness; the name is shown with the spaces it has.
    const QString base = member.name && !member.name->trimmed().isEmpty() ? *member.name : member.email;
    // Having an owner is what marks a bot here; for other members `extra` is ignored.
    if (!member.ownerId)
        return base;
    QStringList additions;
    if (ownerName) {
        const auto owner = ownerName(*member.ownerId);
        if (owner && !owner->isEmpty())
            additions << *owner;
    }
    if (!extra.isEmpty())
        additions << extra;
    QString text = QStringLiteral("🤖 ") + base;
    if (!additions.isEmpty())
        text += QStringLiteral(" (") + additions.join(QStringLiteral(", ")) + QStringLiteral(")");
    return text;
}

std::optional<QString> agentOwnerName(const LocalMode *localMode, const QString &memberId)
{
    if (!localMode || !localMode->client() || !localMode->replica())
        return std::nullopt;
    const auto row = localMode->replica()->member(memberId);
    if (!row)
        return std::nullopt;
    const QString name = row->name.trimmed();
    if (!name.isEmpty())
        return name;
    // A row with neither name nor e-mail gives an empty text rather than none, and displayName
    // leaves that out.
    return row->email.value_or(QString());
}

std::function<std::optional<QString>(const QString &)> agentOwnerNames(const QWidget *context)
{
    const AppScope *scope = AppScope::find(context);
    const LocalMode *local = scope ? scope->services().localMode : nullptr;
    // The local mode is looked up once and held as a bare pointer, so the callback must not
    // outlive it. The replica is read at each call, so one opened later is used.
    return [local](const QString &id) { return agentOwnerName(local, id); };
}

QString installedAppVersion(const QString &version, const QString &buildNumber)
{
    return buildNumber.isEmpty() ? version : version + QLatin1Char('+') + buildNumber;
}

QString installedAppVersion()
{
    return installedAppVersion(QCoreApplication::applicationVersion(),
                               QCoreApplication::instance()
                                   ? QCoreApplication::instance()->property("orvane.buildNumber").toString()
                                   : QString());
}

} // namespace orvane::app
