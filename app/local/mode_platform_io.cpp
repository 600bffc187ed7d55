#include "app/local/mode_platform_io.h"

#include "_shared/private_paths.h"
#include "app/local/product_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

#include <algorithm>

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
    backupReplica(path);
    return Replica::open(path, deviceId);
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
