/*
 * Runs the commands addressed to one device and finds out who issued them. deviceCmdsFor reads the
 * rows after a watermark, and drainDeviceCmds hands them to handlers by kind and returns the
 * watermark for the next read. deviceCmdFromOwner compares a command's logged actor with the
 * account owner's id.
 */
#include "_shared/device_cmd.h"

#include "_shared/local_read_sql.h"
#include "_shared/replica/replica.h"

#include <QDebug>

namespace orvane {

QCoro::Task<QString> drainDeviceCmds(DeviceCmdFetch fetch, DeviceCmdHandlers handlers, QDateTime now,
                                     QString watermark, DeviceCmdSenderCheck accept)
{
    const std::vector<DeviceCmdRow> commands = co_await fetch();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const DeviceCmdRow &command : commands) {
        const auto handler = handlers.find(command.kind);
        // Commands that are too old or have no usable handler are passed over without a warning.
        if (nowMs - command.hlcMs <= kDeviceCmdMaxAgeMs && handler != handlers.end() && handler->second) {
            if (accept && !accept(command)) {
                qWarning().noquote() << QStringLiteral("device_cmd: команда %1 (%2) не от владельца аккаунта, пропущена")
                                            .arg(command.id, command.kind);
            } else {
                co_await handler->second(command);
            }
        }
        // Moves past skipped and refused commands too, so they are not fetched again. If a handler
        // throws, no watermark is returned and the caller still has its old one.
        watermark = command.id;
    }
    co_return watermark;
}

std::vector<DeviceCmdRow> deviceCmdsFor(Replica &replica, const QString &targetDeviceId, const QString &afterId)
{
    // The order by id makes the last row's id the greatest, which lets it serve as the next
    // afterId.
    static const std::string q = std::string("SELECT ") + reads::kDeviceCmdColumns
                                 + " FROM device_cmd k WHERE k.target_device_id = ? AND k.id > ? ORDER BY k.id";
    Statement &s = replica.db().cached(q);
    s.bindAll(targetDeviceId, afterId);
    std::vector<DeviceCmdRow> rows;
    while (s.step()) {
        rows.push_back(reads::readDeviceCmd(s));
    }
    return rows;
}

std::optional<QString> deviceCmdActor(Replica &replica, const DeviceCmdRow &command)
{
    // Every logged operation that carries exactly the row's version; when
    // they name different actors (a copy sent under another member's name),
    // none of them counts.
    Statement &s = replica.db().cached(
        "SELECT DISTINCT actor_id FROM op_log WHERE entity_id = ? AND op_type = 'device_cmd' "
        "AND hlc_ms = ? AND hlc_counter = ? AND device_id = ? LIMIT 2");
    s.bindAll(command.id, command.hlcMs, command.hlcCounter, command.deviceId);
    std::optional<QString> actor;
    if (s.step()) {
        actor = s.text(0);
        // A second row means a second actor, which is why the query stops at two.
        if (s.step()) {
            return std::nullopt;
        }
    }
    return actor;
}

bool deviceCmdFromOwner(Replica &replica, const DeviceCmdRow &command)
{
    const std::optional<QString> owner = replica.getMeta(QStringLiteral("owner_member_id"));
    // While the owner is unknown, no command counts as the owner's.
    if (!owner || owner->isEmpty()) {
        return false;
    }
    const std::optional<QString> actor = deviceCmdActor(replica, command);
    return actor && *actor == *owner;
}

} // namespace orvane
