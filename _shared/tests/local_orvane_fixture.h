#pragma once

// A replica file in a temporary folder with a test clock, the account owner
// and the screens' local client, and helpers to look at the operation log.

#include "_shared/local_orvane.h"
#include "support/testing/run_task.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace orvane::test {

struct LocalOrvaneFixture : ::testing::Test {
    QTemporaryDir dir;
    qint64 now = 1'700'000'000'000;
    std::unique_ptr<Replica> replica;
    QString owner;
    std::unique_ptr<LocalOrvane> client;
    std::vector<ReplicaChange> published;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        replica = Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-A"),
                                [this] { return now; });
        QObject::connect(replica.get(), &Replica::changes,
                         [this](const ReplicaChange &c) { published.push_back(c); });
        owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("owner@example.com"));
        client = std::make_unique<LocalOrvane>(*replica, owner);
        settle();
    }

    void TearDown() override
    {
        client.reset();
        if (replica)
            replica->close();
    }

    // Delivers the changes waiting for the event loop and forgets them.
    void settle()
    {
        replica->deliverPendingChanges();
        QCoreApplication::processEvents();
        published.clear();
    }

    std::vector<ReplicaChange> takePublished()
    {
        replica->deliverPendingChanges();
        QCoreApplication::processEvents();
        return std::exchange(published, {});
    }

    qint64 scalar(const char *sql, const std::vector<SqlValue> &params = {})
    {
        Statement s = replica->db().prepare(sql);
        s.bindList(params);
        EXPECT_TRUE(s.step());
        return s.int64(0);
    }

    qint64 opCount() { return scalar("SELECT COUNT(*) FROM op_log"); }

    // The logged operations after the given seq, in order.
    std::vector<Op> opsAfter(qint64 seq)
    {
        std::vector<Op> out;
        for (const Json &row : replica->selectJson("SELECT payload FROM op_log WHERE seq > ? ORDER BY seq",
                                                   {SqlValue(seq)}))
            out.push_back(Op::fromLogJson(parseJson(requireString(row, "payload"))));
        return out;
    }
    qint64 lastSeq() { return scalar("SELECT COALESCE(MAX(seq), 0) FROM op_log"); }

    // A member of the replica as another device wrote it.
    QString addMember(const QString &kind, const QString &name, const std::optional<QString> &email,
                      const std::optional<QString> &ownerId = std::nullopt)
    {
        MemberRow m;
        m.id = QStringLiteral("m-") + name;
        m.kind = kind;
        m.name = name;
        m.email = email;
        m.owner = ownerId;
        m.setVersion(HlcVersion{now - 10'000, 0, QStringLiteral("dev-B")});
        replica->applyRemote({m.toOp(QString::fromLatin1(op_type::kSetMember), m.id, QStringLiteral("op-") + m.id)});
        settle();
        return m.id;
    }

    template <typename T>
    T run(QCoro::Task<T> &&task)
    {
        return runTask(std::move(task));
    }
};

} // namespace orvane::test
