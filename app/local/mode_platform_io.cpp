#include "app/local/mode_platform_io.h"

#include "_shared/private_paths.h"
#include "_shared/replica/sqlite.h"
#include "_shared/sync/sync_engine.h"
#include "app/local/product_paths.h"
#include "support/json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

#include <QtEndian>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

namespace orvane::mode_io {

namespace {

std::function<std::optional<QString>()> &deviceIdSource()
{
    static std::function<std::optional<QString>()> source;
    return source;
}

std::function<QDateTime()> &clock()
{
    static std::function<QDateTime()> c;
    return c;
}

// The key of this application's identifiers derived from the machine id.
constexpr char kAppKey[] = "orvane.device-id.v1";

} // namespace

void setPlatformDeviceIdSource(std::function<std::optional<QString>()> source)
{
    deviceIdSource() = std::move(source);
}

void setClock(std::function<QDateTime()> c) { clock() = std::move(c); }

std::optional<QString> machineIdDeviceId(const QString &machineIdPath)
{
    QFile file(machineIdPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray id = file.read(256).trimmed();
    if (id.isEmpty())
        return std::nullopt;
    // As machine-id(5) asks: the id is the key of a hash over an
    // application-specific text, so the raw id never leaves the computer.
    const QByteArray digest = QMessageAuthenticationCode::hash(kAppKey, id, QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(16).toHex());
}

std::optional<QString> platformDeviceId()
{
    if (deviceIdSource())
        return deviceIdSource()();
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (auto id = machineIdDeviceId(QString::fromLatin1(path)))
            return id;
    const QString host = QSysInfo::machineHostName();
    if (!host.isEmpty())
        return host;
    return std::nullopt;
}

QString replicaStoragePath(const QString &accountKey)
{
    Q_UNUSED(accountKey) // one computer user has one replica
    return productFolder() + QStringLiteral("/replica.sqlite3");
}

namespace {
void narrowFolder(const QString &folder);
}

namespace {

std::mutex &backupLock()
{
    static std::mutex lock;
    return lock;
}

std::optional<QString> &lastBackupPath()
{
    static std::optional<QString> path;
    return path;
}

// The copy under way in the background, if any.
std::thread &backupThread()
{
    static std::thread thread;
    return thread;
}

struct Identity {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    QByteArray counter; // SQLite's change counter and page count (header bytes 24..31)
    bool operator==(const Identity &other) const = default;
};

// What tells two copies of the replica apart in O(1): the length, the time
// of the last change (a copy takes its original's) and SQLite's own change
// counter from the header.
Identity identityOf(const QString &path)
{
    Identity id;
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0)
        return id;
    id.size = st.st_size;
    id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.seek(24))
        id.counter = file.read(8);
    return id;
}

// Copies `from` to `to`, made 0600: a reflink where the file system shares
// blocks, else an in-kernel copy; not synced (a backup lost to a power cut
// is made again at the next start).  The copy takes the original's time of
// last change.
bool copyFile(const QString &from, const QString &to, qint64 length = -1)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return false;
    }
    const QByteArray target = QFile::encodeName(to);
    ::unlink(target.constData()); // a copy of the same minute replaces the earlier one
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const qint64 total = length >= 0 ? std::min<qint64>(length, st.st_size) : st.st_size;
    bool ok = length < 0 && ::ioctl(out, FICLONE, in) == 0;
    if (!ok) {
        qint64 done = 0;
        ok = true;
        while (done < total) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(total - done), 0);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) && done == 0) {
                // No in-kernel copy between these files: read and write.
                QByteArray buffer(1 << 20, Qt::Uninitialized);
                while (done < total) {
                    const ssize_t r = ::pread(in, buffer.data(), size_t(std::min<qint64>(buffer.size(), total - done)), done);
                    if (r <= 0 || ::pwrite(out, buffer.constData(), size_t(r), done) != r) {
                        ok = false;
                        break;
                    }
                    done += r;
                }
                break;
            }
            ok = n == 0 && done == total;
            break;
        }
    }
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    ::close(out);
    ::close(in);
    if (!ok)
        ::unlink(target.constData());
    return ok;
}

QStringList backupCopies(const QString &folder)
{
    QStringList copies;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files))
        if (entry.fileName().endsWith(QLatin1String(".sqlite3")))
            copies << entry.filePath();
    std::sort(copies.begin(), copies.end());
    return copies;
}

void pruneBackups(const QString &folder)
{
    QStringList copies = backupCopies(folder);
    while (copies.size() > 5) {
        const QString oldest = copies.takeFirst();
        QFile::remove(oldest);
        QFile::remove(oldest + QStringLiteral("-wal"));
    }
}

struct BackupPlan {
    QString folder;
    QString name;       // the copy to make
    bool needed = false; // false: the newest backup is this very file
};

BackupPlan planBackup(const QString &path)
{
    BackupPlan plan;
    plan.folder = productFolder() + QStringLiteral("/backups");
    if (!makePrivateFolders(plan.folder))
        return plan;
    // A folder made 0755 by an earlier version is narrowed.
    narrowFolder(plan.folder);
    const QDateTime now = clock() ? clock()() : QDateTime::currentDateTime();
    const QString stamp = now.toLocalTime().toString(Qt::ISODate).left(16).remove(QLatin1Char(':'));
    plan.name = plan.folder + QStringLiteral("/replica-") + stamp + QStringLiteral(".sqlite3");
    const QStringList copies = backupCopies(plan.folder);
    const QFileInfo wal(path + QStringLiteral("-wal"));
    const bool noWal = !wal.exists() || wal.size() == 0;
    if (!copies.isEmpty() && noWal && !QFileInfo::exists(copies.last() + QStringLiteral("-wal"))) {
        const Identity mine = identityOf(path);
        if (mine.size >= 0 && mine == identityOf(copies.last())) {
            std::lock_guard<std::mutex> hold(backupLock());
            lastBackupPath() = copies.last();
            return plan;
        }
    }
    plan.needed = true;
    return plan;
}

void makeBackup(const QString &path, const BackupPlan &plan, qint64 walLength)
{
    bool made = copyFile(path, plan.name);
    const QString wal = path + QStringLiteral("-wal");
    QFile::remove(plan.name + QStringLiteral("-wal"));
    if (made && walLength > 0)
        made = copyFile(wal, plan.name + QStringLiteral("-wal"), walLength);
    pruneBackups(plan.folder);
    std::lock_guard<std::mutex> hold(backupLock());
    if (made)
        lastBackupPath() = plan.name;
}

// The backup the file at `path` is due, once any copy still running has
// ended; none when there is no file or its newest backup equals it.
std::optional<BackupPlan> dueBackup(const QString &path)
{
    awaitBackup();
    if (!QFileInfo::exists(path))
        return std::nullopt;
    BackupPlan plan = planBackup(path);
    if (!plan.needed)
        return std::nullopt;
    return plan;
}

} // namespace

void backupReplica(const QString &path)
{
    try {
        const std::optional<BackupPlan> due = dueBackup(path);
        if (!due)
            return;
        const BackupPlan &plan = *due;
        makeBackup(path, plan, QFileInfo(path + QStringLiteral("-wal")).size());
    } catch (...) {
        // A backup never stops the opening.
    }
}

void startBackup(const QString &path)
{
    try {
        const std::optional<BackupPlan> due = dueBackup(path);
        if (!due)
            return;
        const BackupPlan &plan = *due;
        // Without a write-ahead log of the last session (it ended cleanly),
        // the copy can run beside the open: a read transaction begun now, on
        // a connection of the copy's own, holds SQLite's checkpoints off the
        // file until the copy ends, and everything the open and the session
        // write goes to the log meanwhile.  The copy is the file as it was
        // before the open, as a copy made first would be.  Otherwise (a
        // session that ended without closing, a file of an older journal
        // mode) the copy is made here and now.
        const QFileInfo wal(path + QStringLiteral("-wal"));
        QFile file(path);
        QByteArray header;
        if (file.open(QIODevice::ReadOnly))
            header = file.read(20);
        file.close();
        const bool walMode = header.size() == 20 && header.at(18) == 2 && header.at(19) == 2;
        sqlite3 *reader = nullptr;
        bool holding = false;
        if (walMode && (!wal.exists() || wal.size() == 0) &&
            sqlite3_open_v2(QFile::encodeName(path).constData(), &reader, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK) {
            holding = sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) ==
                      SQLITE_OK;
        }
        if (!holding) {
            if (reader)
                sqlite3_close_v2(reader);
            makeBackup(path, plan, wal.size());
            return;
        }
        backupThread() = std::thread([path, plan, reader] {
            makeBackup(path, plan, 0);
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close_v2(reader);
        });
    } catch (...) {
        // A backup never stops the opening.
    }
}

void awaitBackup()
{
    if (backupThread().joinable())
        backupThread().join();
}

std::optional<QString> lastBackup()
{
    std::lock_guard<std::mutex> hold(backupLock());
    return lastBackupPath();
}

namespace {

// The replica, its companions and their folder are the owner's alone,
// whatever the umask and whatever an earlier version left (0644, 0755).
// SQLite creates "-wal" and "-shm" with the mode of the file itself.
void narrowToOwner(const QString &path)
{
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        struct stat st;
        const QByteArray name = QFile::encodeName(file);
        if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077))
            ::chmod(name.constData(), 0600);
    }
}

void narrowFolder(const QString &folder)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(folder);
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077))
        ::chmod(name.constData(), 0700);
}

} // namespace

QCoro::Task<std::unique_ptr<ReplicaWriter>> makeReplicaAside(QString path, QString deviceId)
{
    if (QFileInfo::exists(path) || !makePrivateFolders(QFileInfo(path).absolutePath()))
        co_return std::unique_ptr<ReplicaWriter>();
    narrowFolder(QFileInfo(path).absolutePath());
    // The writer's thread opens (here: makes) the file before its first job.
    auto maker = std::make_unique<ReplicaWriter>(path, deviceId);
    std::function<bool(Replica &)> made = [](Replica &replica) { return replica.isOpen(); };
    QCoro::Task<std::optional<bool>> making = maker->run(std::move(made));
    std::optional<bool> opened;
    try {
        opened = co_await std::move(making);
    } catch (...) {
    }
    if (!opened.value_or(false)) {
        // Not made (a full disk, say): what SQLite left of it goes, and the
        // open meets the failure again and reports it.
        maker.reset();
        if (QFileInfo(path).size() == 0)
            for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
                QFile::remove(file);
        co_return std::unique_ptr<ReplicaWriter>();
    }
    narrowToOwner(path);
    co_return maker;
}

std::unique_ptr<Replica> openPlatformReplica(const QString &path, const QString &deviceId, bool madeNow)
{
    makePrivateFolders(QFileInfo(path).absolutePath());
    narrowFolder(QFileInfo(path).absolutePath());
    narrowToOwner(path);
    // A file shorter than its header says is damaged, unless the write-ahead
    // log still holds what a checkpoint cut off by a crash was writing: only
    // then does SQLite's whole check decide (O(file), on this rare path).
    if (looksDamaged(path)) {
        const QFileInfo wal(path + QStringLiteral("-wal"));
        if (!wal.exists() || wal.size() == 0 || !checkedSound(path))
            throw ReplicaDamaged("the replica file is cut short or is no SQLite file");
    }
    if (!madeNow)
        startBackup(path);
    try {
        std::unique_ptr<Replica> replica = Replica::open(path, deviceId);
        narrowToOwner(path); // a file SQLite has just made
        return replica;
    } catch (const std::exception &error) {
        if (isDamage(error))
            throw ReplicaDamaged(error.what());
        throw;
    }
}

bool looksDamaged(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false; // nothing to glance at: the open decides
    const qint64 size = file.size();
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return true;
    if (!header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return true;
    const auto *bytes = reinterpret_cast<const uchar *>(header.constData());
    const quint32 pageSize = qFromBigEndian<quint16>(bytes + 16) == 1 ? 65536 : qFromBigEndian<quint16>(bytes + 16);
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)))
        return true;
    // The page count in the header is valid when the change counter and its
    // "valid for" copy agree.  The replica is never vacuumed by SQLite, so
    // its file never shrinks below the pages its header counts.
    const quint32 changes = qFromBigEndian<quint32>(bytes + 24);
    const quint32 pages = qFromBigEndian<quint32>(bytes + 28);
    const quint32 validFor = qFromBigEndian<quint32>(bytes + 92);
    return pages > 0 && changes == validFor && size < qint64(pages) * pageSize;
}

bool checkedSound(const QString &path)
{
    sqlite3 *db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    bool sound = false;
    sqlite3_stmt *check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK) {
        // One row "ok", or one row per problem.
        if (sqlite3_step(check) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(check, 0));
            sound = text && qstrcmp(text, "ok") == 0 && sqlite3_step(check) == SQLITE_DONE;
        }
    }
    sqlite3_finalize(check);
    sqlite3_close_v2(db);
    return sound;
}

bool isDamage(const std::exception &error)
{
    const auto *sqlite = dynamic_cast<const SqliteError *>(&error);
    return sqlite && (sqlite->code() == SQLITE_CORRUPT || sqlite->code() == SQLITE_NOTADB);
}

QString setAsideDamaged(const QString &path)
{
    const QDateTime now = clock() ? clock()() : QDateTime::currentDateTime();
    const QString stamp = now.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, aside + suffix);
    }
    return aside;
}

std::vector<Op> unpushedOps(const QString &file, const QString &deviceId)
{
    std::vector<Op> ops;
    if (!QFileInfo::exists(file))
        return ops;
    sqlite3 *db = nullptr;
    const QByteArray name = QFile::encodeName(file);
    // Read-only, and never through a write-ahead log index of its own: the
    // damaged file must stay as it is.
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return ops;
    }
    qint64 pushed = 0;
    sqlite3_stmt *meta = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = ?", -1, &meta, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(meta, 1, SyncEngine::pushSeqKey, -1, SQLITE_STATIC);
        if (sqlite3_step(meta) == SQLITE_ROW)
            pushed = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(meta, 0))).toLongLong();
    }
    sqlite3_finalize(meta);
    sqlite3_stmt *select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT payload FROM op_log WHERE device_id = ? AND seq > ? ORDER BY seq", -1, &select,
                           nullptr) == SQLITE_OK) {
        const QByteArray device = deviceId.toUtf8();
        sqlite3_bind_text(select, 1, device.constData(), int(device.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(select, 2, pushed);
        // Row by row: a page that cannot be read ends the reading, what came
        // before it is kept.
        while (sqlite3_step(select) == SQLITE_ROW) {
            const QByteArray text(static_cast<const char *>(sqlite3_column_blob(select, 0)),
                                  sqlite3_column_bytes(select, 0));
            try {
                ops.push_back(Op::fromLogJson(parseJson(text)));
            } catch (...) {
                // An entry that no longer parses is left out.
            }
        }
    }
    sqlite3_finalize(select);
    sqlite3_close_v2(db);
    return ops;
}

std::optional<QString> newestSoundBackup()
{
    const QString folder = productFolder() + QStringLiteral("/backups");
    QStringList copies;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files))
        if (entry.fileName().endsWith(QLatin1String(".sqlite3")))
            copies << entry.filePath();
    std::sort(copies.begin(), copies.end());
    for (auto it = copies.crbegin(); it != copies.crend(); ++it)
        if (!looksDamaged(*it))
            return *it; // (read row by row: what a damaged page holds is left out)
    return std::nullopt;
}

void deletePlatformReplica(const QString &path)
{
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        QFile::remove(file);
    QDir attachments(productFolder() + QStringLiteral("/attachments"));
    if (attachments.exists())
        attachments.removeRecursively();
}

} // namespace orvane::mode_io
