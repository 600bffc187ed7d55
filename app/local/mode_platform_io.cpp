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

void backupReplica(const QString &path)
{
    try {
        if (!QFileInfo::exists(path))
            return;
        const QString folder = productFolder() + QStringLiteral("/backups");
        if (!makePrivateFolders(folder))
            return;
        const QDateTime now = clock() ? clock()() : QDateTime::currentDateTime();
        const QString stamp = now.toLocalTime().toString(Qt::ISODate).left(16).remove(QLatin1Char(':'));
        const QString name = folder + QStringLiteral("/replica-") + stamp + QStringLiteral(".sqlite3");
        for (const auto &[from, to] : {std::pair{path, name}, std::pair{path + "-wal", name + "-wal"}}) {
            if (!QFileInfo::exists(from))
                continue;
            QFile::remove(to); // a copy of the same minute replaces the earlier one
            QFile::copy(from, to);
        }
        QStringList copies;
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files))
            if (entry.fileName().endsWith(QLatin1String(".sqlite3")))
                copies << entry.filePath();
        std::sort(copies.begin(), copies.end());
        while (copies.size() > 5) {
            const QString oldest = copies.takeFirst();
            QFile::remove(oldest);
            QFile::remove(oldest + QStringLiteral("-wal"));
        }
    } catch (...) {
        // A backup never stops the opening.
    }
}

std::unique_ptr<Replica> openPlatformReplica(const QString &path, const QString &deviceId)
{
    makePrivateFolders(QFileInfo(path).absolutePath());
    // A file shorter than its header says is damaged, unless the write-ahead
    // log still holds what a checkpoint cut off by a crash was writing: only
    // then does SQLite's whole check decide (O(file), on this rare path).
    if (looksDamaged(path)) {
        const QFileInfo wal(path + QStringLiteral("-wal"));
        if (!wal.exists() || wal.size() == 0 || !checkedSound(path))
            throw ReplicaDamaged("the replica file is cut short or is no SQLite file");
    }
    backupReplica(path);
    try {
        return Replica::open(path, deviceId);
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
