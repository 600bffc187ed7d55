#pragma once

// The file work of local mode that depends on the desktop platform: the
// device identifier, the replica's path, opening it behind a backup, and
// deleting it.

#include "_shared/replica/replica.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvane::mode_io {

// This computer's identifier, from its machine id when there is one (never
// the raw id: an application-specific keyed hash of it, 32 hexadecimal
// digits), else the host name, else none.
std::optional<QString> platformDeviceId();
// The keyed hash of the machine id in the file, or none when the file holds
// no id.
std::optional<QString> machineIdDeviceId(const QString &machineIdPath);
// Replaces the platform lookup (tests).
void setPlatformDeviceIdSource(std::function<std::optional<QString>()> source);

// <product folder>/replica.sqlite3; the account key does not change it.
QString replicaStoragePath(const QString &accountKey);
// Creates the folder, backs the file up, then opens it.
std::unique_ptr<Replica> openPlatformReplica(const QString &path, const QString &deviceId);
// Copies the replica (and its "-wal") into <product folder>/backups as
// "replica-<YYYY-MM-DDTHHMM>.sqlite3", keeping the 5 newest copies.  Never
// fails.
void backupReplica(const QString &path);
// Deletes the replica, its "-wal" and "-shm" and the attachment folder,
// ignoring failures.
void deletePlatformReplica(const QString &path);

// The local time of backup stamps (tests inject one).
void setClock(std::function<QDateTime()> clock);

} // namespace orvane::mode_io
