/*
 * Gives each test its own database file, opened in SetUp() and removed with the temporary folder.
 * Changes the replica signals are collected in `received`, but queued ones arrive only when the
 * test calls drain(). Members are destroyed in reverse order, so the replica goes before the
 * folder that holds its file.
 */
#pragma once

// A replica in a temporary folder with a clock the test sets, and samples of
// every row record.

#include "_shared/replica/replica.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvane::test {

struct ReplicaFixture : ::testing::Test {
    QTemporaryDir dir;
    qint64 now = 1000;
    std::vector<ReplicaChange> received; // outlives the replica
    std::unique_ptr<Replica> replica;

    QString path() const { return dir.filePath(QStringLiteral("replica.sqlite3")); }
    TimeSource clock()
    {
        return [this] { return now; };
    }

    void SetUp() override { reopen(); }

    void reopen(const QString &deviceId = QStringLiteral("dev-local"))
    {
        // Tests that copy the file have already closed the replica, so close() has to bear a
        // second call.
        if (replica) {
            replica->close();
            replica.reset();
        }
        replica = Replica::open(path(), deviceId, clock());
        QObject::connect(replica.get(), &Replica::changes, [this](const ReplicaChange &c) { received.push_back(c); });
    }

    // Lets queued change deliveries run.
    void drain()
    {
        // The second pass picks up events posted while the first one ran.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Returns the first column of the first row without checking step(), so the query has to yield
    // a row, as an aggregate does.
    qint64 count(const char *sql)
    {
        Statement s = replica->db().prepare(sql);
        s.step();
        return s.int64(0);
    }
};

inline TaskRow sampleTask(const QString &id, HlcVersion v, const QString &title = QStringLiteral("Заголовок"))
{
    TaskRow t;
    t.id = id;
    t.projectId = QStringLiteral("p1");
    t.status = QStringLiteral("open");
    t.authorId = QStringLiteral("m1");
    t.title = title;
    t.description = QStringLiteral("описание");
    t.createdAt = 500;
    t.setVersion(v);
    return t;
}

inline Op opOf(const VersionedRow &row, const char *type, const QString &opId,
               const std::optional<HlcVersion> &base = std::nullopt)
{
    return row.toOp(QString::fromLatin1(type), QStringLiteral("m1"), opId, base);
}

} // namespace orvane::test
