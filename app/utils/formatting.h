#pragma once

// Times, dates, relative "last seen" labels, device presence, member names
// and this installation's version, shown one way everywhere.  All times are
// shown in the computer's local time zone.

#include "_shared/model.h"
#include "_shared/replica/rows.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace orvane::app {

class LocalMode;

QString formatTime(const QDateTime &moment);     // "HH:mm"
QString formatDate(const QDateTime &moment);     // "dd.MM.yyyy"
// "dd.MM.yyyy, HH:mm"; with `skipTimeIfZero` a local 00:00 (seconds not
// looked at) gives the date alone.
QString formatDateTime(const QDateTime &moment, bool skipTimeIfZero = false);
bool isZeroTime(const QDateTime &moment);
// The same local moment with hour and minute 0 (seconds and below stay).
QDateTime getDate(const QDateTime &moment);

// The time today, the yesterday word, a weekday name (Monday first) for two
// to six days back, else "dd.MM" this year or "dd.MM.yy".
QString lastActivityLabel(qint64 momentMs, qint64 nowMs, const QString &yesterday, const QStringList &weekdays);

inline constexpr qint64 kDeviceOnlineMs = 180'000;
bool isDeviceOnline(const std::optional<DeviceRow> &device, qint64 nowMs);
QString devicePresenceText(const QWidget *context, const std::optional<DeviceRow> &device, bool isThisDevice,
                           qint64 nowMs);

// The member's name (not blank) or e-mail; a bot: "🤖 " + that, followed by
// " (" + owner's name and `extra`, joined with ", ", + ")" when either is
// there.  `ownerName` answers the owner's display name (agentOwnerName).
QString displayName(const OrvaneUser &member, const QString &extra = {},
                    const std::function<std::optional<QString>(const QString &)> &ownerName = {});
// The trimmed name (or e-mail when the name is blank) of the member row in
// the open replica, while a local client exists; none otherwise.
std::optional<QString> agentOwnerName(const LocalMode *localMode, const QString &memberId);
// agentOwnerName in the local mode of the scope `context` is in: the
// `ownerName` of displayName for a widget.
std::function<std::optional<QString>(const QString &)> agentOwnerNames(const QWidget *context);

// The version followed by "+" and the build number when it is not empty.
QString installedAppVersion(const QString &version, const QString &buildNumber);
// This program's version text (application version and the build number
// setting ORVANE_BUILD_NUMBER of the build).
QString installedAppVersion();

} // namespace orvane::app
