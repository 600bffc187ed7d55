#pragma once

// The file work of local mode that depends on the desktop platform: the
// device identifier, the replica's path, opening it behind a backup, and
// deleting it.

#include "_shared/replica/replica.h"
#include "_shared/replica/replica_writer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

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

// The replica file is damaged (cut short, not an SQLite file, or SQLite
// reports it malformed): it is neither backed up nor used.
class ReplicaDamaged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates the folder, checks the file at a glance (looksDamaged), backs it
// up, then opens it.  A file found damaged, by the glance or by SQLite while
// it opens, raises ReplicaDamaged before anything copies it.
// `madeNow`: the file was just made by makeReplicaAside (nothing to back up).
std::unique_ptr<Replica> openPlatformReplica(const QString &path, const QString &deviceId, bool madeNow = false);

// Makes a replica that does not exist yet (its folder, its tables, its
// search index) on a thread of its own, so that the window's open finds it
// made instead of making it.  The maker comes back still open: the caller
// lets it go once its own connection is open (the last connection to close
// would copy the log into the file on its way out).  None where the file
// already exists; a failure to make it is left to the open, which meets it
// again and reports it.
QCoro::Task<std::unique_ptr<ReplicaWriter>> makeReplicaAside(QString path, QString deviceId);

// The glance, O(1) whatever the file's size: its header (SQLite's magic
// text, a valid page size) and whether the file is as long as its header
// says.  False for a missing file.
bool looksDamaged(const QString &path);
// SQLite's own check of every page and index (PRAGMA quick_check) on a
// read-only connection of its own; O(file), for a worker thread.  Whether
// the file is sound.
bool checkedSound(const QString &path);
// Whether an error is SQLite reporting a damaged file (SQLITE_CORRUPT,
// SQLITE_NOTADB).
bool isDamage(const std::exception &error);

// Moves the damaged file and its companions out of the way (never deletes
// them): "<path>.damaged-<stamp>", with "-wal" and "-shm" appended for the
// companions.  The new path of the file.
QString setAsideDamaged(const QString &path);
// This device's operations that the file holds above its push watermark
// (not yet pushed), as far as SQLite can still read them: a read that fails
// midway keeps what came before.  None from a file SQLite cannot open.
std::vector<Op> unpushedOps(const QString &file, const QString &deviceId);
// The newest backup that passes the glance (looksDamaged), if any.
std::optional<QString> newestSoundBackup();
// Copies the replica (and its "-wal") into <product folder>/backups as
// "replica-<YYYY-MM-DDTHHMM>.sqlite3", keeping the 5 newest copies.  Never
// fails.  The copy is cheap: a reflink where the file system shares blocks,
// else an in-kernel copy (copy_file_range), not synced; and none at all
// when the newest backup already holds this very file (same size, change
// time and SQLite change counter, recorded beside it).  Files made 0600.
void backupReplica(const QString &path);
// The backup the last backupReplica made (or found equal), if any.
std::optional<QString> lastBackup();
// backupReplica as the open uses it: the copy runs on a thread of its own
// beside the open when the last session ended cleanly (see the source);
// else as backupReplica.
void startBackup(const QString &path);
// Waits for a copy startBackup left running (LocalMode::close, tests).
void awaitBackup();
// Deletes the replica, its "-wal" and "-shm" and the attachment folder,
// ignoring failures.
void deletePlatformReplica(const QString &path);

// The local time of backup stamps (tests inject one).
void setClock(std::function<QDateTime()> clock);

} // namespace orvane::mode_io
