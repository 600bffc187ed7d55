// Opens (creating when needed) a replica file and prints its state: schema
// version, device identifier, the size of the operation log, the rows of every
// table and the sync watermarks.
//
//   orvane [replica file]
//
// Without an argument the file is "replica.sqlite3" in the application's data
// folder.  The device identifier is kept in "device_id" beside the file.

#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

using namespace orvane;

namespace {

QString deviceIdBeside(const QString &replicaPath)
{
    const QString path = QFileInfo(replicaPath).absoluteDir().filePath(QStringLiteral("device_id"));
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromUtf8(file.readAll()).trimmed();
        if (!id.isEmpty()) {
            return id;
        }
        file.close();
    }
    const QString id = newUlid();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(id.toUtf8() + '\n');
    }
    return id;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QString path;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) {
        path = args.at(1);
    } else {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (folder.isEmpty()) {
            folder = QDir::temp().filePath(QStringLiteral("orvane"));
        }
        path = QDir(folder).filePath(QStringLiteral("replica.sqlite3"));
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        err << "cannot create the folder of " << path << "\n";
        return 1;
    }

    try {
        auto replica = Replica::open(path, deviceIdBeside(path));
        out << "replica:        " << QFileInfo(path).absoluteFilePath() << "\n";
        out << "schema version: " << replica->getMeta(QStringLiteral("schema_version")).value_or(QStringLiteral("-"))
            << "\n";
        out << "device id:      " << replica->deviceId() << "\n";
        out << "owner member:   " << replica->getMeta(QStringLiteral("owner_member_id")).value_or(QStringLiteral("-"))
            << "\n";
        const auto pushSeq = replica->getMeta(QStringLiteral("sync_push_seq"));
        out << "sync_push_seq:  " << pushSeq.value_or(QStringLiteral("-")) << "\n";
        out << "sync_pull_seq:  " << replica->getMeta(QStringLiteral("sync_pull_seq")).value_or(QStringLiteral("-"))
            << "\n";
        out << "pending ops:    " << replica->ownOpsAfter(pushSeq.value_or(QStringLiteral("0")).toLongLong()) << "\n";
        out << "rows:\n";
        for (const char *table : Replica::tableNames()) {
            // Table names come from the fixed list of the schema, never from input.
            Statement count = replica->db().prepare(std::string("SELECT count(*) FROM ") + table);
            count.step();
            out << "  " << QString::fromLatin1(table).leftJustified(18) << count.int64(0) << "\n";
        }
        out.flush();
        replica->close();
    } catch (const Error &e) {
        out.flush();
        err << "orvane: " << e.message() << "\n";
        return 1;
    }
    return 0;
}
