#pragma once

// Running the device commands that arrived for this device ("caffeine_on",
// "caffeine_off", "run_stop").  Commands come in id order (ULIDs, so in the
// order they were made); each one is consumed once: its id becomes the
// watermark whether it ran, was too old, was of a kind without handler or
// came from a sender this device does not obey.

#include "_shared/replica/rows.h"

#include <QCoroTask>

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace orvane {

class Replica;

namespace device_cmd_kind {
inline const QString caffeineOn = QStringLiteral("caffeine_on");
inline const QString caffeineOff = QStringLiteral("caffeine_off");
inline const QString runStop = QStringLiteral("run_stop");
} // namespace device_cmd_kind

// Meta key of the id of the last command this device has drained.
inline const QString kDeviceCmdWatermarkKey = QStringLiteral("device_cmd_watermark");
// A command whose version lies more than this before now is skipped.
inline constexpr qint64 kDeviceCmdMaxAgeMs = 600000;

using DeviceCmdFetch = std::function<QCoro::Task<std::vector<DeviceCmdRow>>()>;
using DeviceCmdHandler = std::function<QCoro::Task<void>(DeviceCmdRow)>;
using DeviceCmdHandlers = std::map<QString, DeviceCmdHandler>;
// Whether a command comes from a sender this device obeys.
using DeviceCmdSenderCheck = std::function<bool(const DeviceCmdRow &)>;

// Awaits `fetch`, runs each fresh command of a known kind whose sender passes
// `accept` (every sender when it is empty) and returns the id of the last
// command fetched (the given watermark when nothing was fetched).  A failing
// handler ends the drain with its error and no watermark.
QCoro::Task<QString> drainDeviceCmds(DeviceCmdFetch fetch, DeviceCmdHandlers handlers, QDateTime now,
                                     QString watermark, DeviceCmdSenderCheck accept = {});

// The device_cmd rows for the target whose id sorts after `afterId`, in id
// order.
std::vector<DeviceCmdRow> deviceCmdsFor(Replica &replica, const QString &targetDeviceId, const QString &afterId);

// The actor of the logged operation that wrote the command row as it stands
// (same id and version), or none when the log no longer holds it.
std::optional<QString> deviceCmdActor(Replica &replica, const DeviceCmdRow &command);

// True when the command row was written by the account owner (meta
// "owner_member_id"); false without an owner or without the operation.
bool deviceCmdFromOwner(Replica &replica, const DeviceCmdRow &command);

} // namespace orvane
