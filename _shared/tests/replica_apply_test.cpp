#include "replica_fixture.h"

#include "_shared/unread_queries.h"

#include <QFile>
#include <QRandomGenerator>

#include <sqlite3.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <limits>

using namespace orvane;
using namespace orvane::test;

namespace {

const QString kLocal = QStringLiteral("dev-local");
const QString kRemote = QStringLiteral("dev-remote");

// A parameterised case's name: its label.
template <typename Case>
std::string labelOf(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.label;
}

struct Sample {
    const char *opType;
    const char *table;
    const char *keyWhere; // selects the row
    std::function<std::unique_ptr<VersionedRow>(HlcVersion)> make;
};

template <typename Row, typename Fill>
std::function<std::unique_ptr<VersionedRow>(HlcVersion)> maker(Fill fill)
{
    return [fill](HlcVersion v) {
        auto row = std::make_unique<Row>();
        fill(*row);
        row->setVersion(v);
        return std::unique_ptr<VersionedRow>(std::move(row));
    };
}

std::vector<Sample> samples()
{
    return {
        {"upsert_project", "project", "id = 'p1'", maker<ProjectRow>([](ProjectRow &r) {
             r.id = "p1";
             r.key = "ORV";
             r.name = "Орвейн";
             r.createdAt = 10;
         })},
        {"set_member", "member", "id = 'm1'", maker<MemberRow>([](MemberRow &r) {
             r.id = "m1";
             r.kind = "agent";
             r.name = "Бот";
             r.owner = QStringLiteral("m0");
             r.host = QStringLiteral("dev-local");
             r.rules = QStringLiteral("be brief");
             r.isOwner = false;
         })},
        {"set_project_member", "project_member", "project_id = 'p1' AND member_id = 'm1'",
         maker<ProjectMemberRow>([](ProjectMemberRow &r) {
             r.projectId = "p1";
             r.memberId = "m1";
             r.role = "lead";
         })},
        {"upsert_task", "task", "id = 't1'", maker<TaskRow>([](TaskRow &r) {
             r = sampleTask("t1", {});
             r.performerId = QStringLiteral("m2");
             r.deadline = 99;
             r.attachments = "[\"a1\"]";
         })},
        {"upsert_comment", "comment", "id = 'c1'", maker<CommentRow>([](CommentRow &r) {
             r.id = "c1";
             r.taskId = "t1";
             r.authorId = "m1";
             r.message = "привет @m2";
             r.createdAt = 20;
         })},
        {"delete_comment", "comment", "id = 'c2'", maker<CommentRow>([](CommentRow &r) {
             r.id = "c2";
             r.taskId = "t1";
             r.authorId = "m1";
             r.message = "";
             r.createdAt = 20;
             r.editedAt = 30;
             r.deleted = true;
             r.createdHlcMs = 5;
             r.createdHlcCounter = 1;
             r.createdDeviceId = QStringLiteral("dev-old");
         })},
        {"set_device", "device", "id = 'd1'", maker<DeviceRow>([](DeviceRow &r) {
             r.id = "d1";
             r.platform = "mac";
             r.name = QStringLiteral("MacBook");
             r.caffeine = true;
             r.battery = 77;
         })},
        {"device_cmd", "device_cmd", "id = 'k1'", maker<DeviceCmdRow>([](DeviceCmdRow &r) {
             r.id = "k1";
             r.targetDeviceId = "d1";
             r.kind = "run_stop";
             r.payload = "ORV-1";
         })},
        {"set_like", "task_like", "task_id = 't1' AND member_id = 'm1'", maker<TaskLikeRow>([](TaskLikeRow &r) {
             r.taskId = "t1";
             r.memberId = "m1";
             r.liked = true;
         })},
        {"upsert_attachment", "attachment", "id = 'a1'", maker<AttachmentRow>([](AttachmentRow &r) {
             r.id = "a1";
             r.taskId = "t1";
             r.name = "shot.png";
             r.mime = QStringLiteral("image/png");
             r.size = 1234;
             r.sha256 = QStringLiteral("ab");
         })},
        {"delete_attachment", "attachment", "id = 'a2'", maker<AttachmentRow>([](AttachmentRow &r) {
             r.id = "a2";
             r.taskId = "t1";
             r.commentId = QStringLiteral("c1");
             r.name = "x.txt";
             r.size = 1;
             r.deleted = true;
         })},
        {"mark_task_read", "task_read", "task_id = 't1#c'", maker<TaskReadRow>([](TaskReadRow &r) {
             r.taskId = commentsReadId("t1");
         })},
    };
}

struct ReplicaApplyTest : ReplicaFixture {
    // The stored row as the writer's JSON, read back through the matching record.
    Json storedRow(const Sample &s)
    {
        const std::vector<Json> rows =
            replica->selectJson(std::string("SELECT * FROM ") + s.table + " WHERE " + s.keyWhere);
        if (rows.size() != 1) {
            return nullptr;
        }
        const Json &j = rows.front();
        const QString type = QString::fromLatin1(s.opType);
        if (type.contains("project_member")) return ProjectMemberRow::fromJson(j).toJson();
        if (type.contains("project")) return ProjectRow::fromJson(j).toJson();
        if (type.contains("member")) return MemberRow::fromJson(j).toJson();
        if (type.contains("task_read")) return TaskReadRow::fromJson(j).toJson();
        if (type.contains("task")) return TaskRow::fromJson(j).toJson();
        if (type.contains("comment")) return CommentRow::fromJson(j).toJson();
        if (type == "set_device") return DeviceRow::fromJson(j).toJson();
        if (type == "device_cmd") return DeviceCmdRow::fromJson(j).toJson();
        if (type.contains("like")) return TaskLikeRow::fromJson(j).toJson();
        return AttachmentRow::fromJson(j).toJson();
    }
};

} // namespace

TEST_F(ReplicaApplyTest, EveryTypeAppliesOnceAndOnlyForward)
{
    for (const Sample &s : samples()) {
        SCOPED_TRACE(s.opType);
        received.clear();
        const auto first = s.make({2000, 0, kRemote});
        const Op op = opOf(*first, s.opType, QStringLiteral("first-") + s.opType);

        EXPECT_EQ(replica->applyRemote({op}).size(), 1u);
        EXPECT_EQ(storedRow(s), first->toJson());
        // The log keeps the whole operation.
        const std::vector<Json> logged = replica->selectJson(
            "SELECT payload FROM op_log WHERE op_id = ?", {QStringLiteral("first-") + s.opType});
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(Op::fromLogJson(parseJson(QString::fromStdString(logged[0]["payload"].get<std::string>()))), op);

        // Re-applied, locally or pulled: nothing changes, nothing is published.
        EXPECT_FALSE(replica->appendOp(op));
        EXPECT_TRUE(replica->applyRemote({op}).empty());

        // An equal version under another op id and an older one: logged, not applied.
        auto older = s.make({1999, 5, QStringLiteral("zzz")});
        EXPECT_FALSE(replica->appendOp(opOf(*s.make({2000, 0, kRemote}), s.opType, QStringLiteral("eq-") + s.opType)));
        EXPECT_TRUE(replica->applyRemote({opOf(*older, s.opType, QStringLiteral("old-") + s.opType)}).empty());
        EXPECT_EQ(storedRow(s), first->toJson());

        // A newer version replaces the row.
        const auto newer = s.make({2000, 1, kLocal});
        EXPECT_TRUE(replica->appendOp(opOf(*newer, s.opType, QStringLiteral("new-") + s.opType)));
        EXPECT_EQ(storedRow(s), newer->toJson());

        drain();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].op, op);
        EXPECT_EQ(received[1].op.opId, QStringLiteral("new-") + s.opType);
    }
    EXPECT_EQ(count("SELECT count(*) FROM op_log"), 12 * 4);
}

TEST_F(ReplicaApplyTest, EveryTypeWrittenFromItsRowIsStoredAndLoggedAsFromItsPayload)
{
    for (const Sample &s : samples()) {
        SCOPED_TRACE(s.opType);
        const auto row = s.make({3000, 0, kLocal});
        const QString opId = QStringLiteral("row-") + s.opType;
        EXPECT_TRUE(replica->appendRow(*row, QString::fromLatin1(s.opType), QStringLiteral("m1"), opId));
        EXPECT_EQ(storedRow(s), row->toJson());
        const std::vector<Json> logged =
            replica->selectJson("SELECT payload FROM op_log WHERE op_id = ?", {opId});
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(Op::fromLogJson(parseJson(QString::fromStdString(logged[0]["payload"].get<std::string>()))),
                  row->toOp(QString::fromLatin1(s.opType), QStringLiteral("m1"), opId));
        // The same operation again is ignored, as its payload would be.
        EXPECT_FALSE(replica->appendRow(*row, QString::fromLatin1(s.opType), QStringLiteral("m1"), opId));
    }
}

TEST_F(ReplicaApplyTest, TiesBreakByCounterThenDeviceWhateverTheOrder)
{
    const auto taskAt = [](qint64 counter, const char *device) {
        return opOf(sampleTask("t1", {5000, counter, QString::fromLatin1(device)}, QString::fromLatin1(device)),
                    "upsert_task", QStringLiteral("%1-%2").arg(device).arg(counter));
    };
    struct Case {
        std::vector<Op> ops;
        const char *winner;
    };
    const std::vector<Case> cases = {
        {{taskAt(1, "devA"), taskAt(1, "devB")}, "devB"},
        {{taskAt(1, "devB"), taskAt(1, "devA")}, "devB"},
        {{taskAt(2, "devA"), taskAt(1, "devB")}, "devA"},
        {{taskAt(1, "devB"), taskAt(2, "devA")}, "devA"},
    };
    for (const Case &c : cases) {
        QFile::remove(path());
        reopen();
        replica->applyRemote({c.ops[0]});
        replica->applyRemote({c.ops[1]});
        const auto task = replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 't1'");
        ASSERT_TRUE(task);
        EXPECT_EQ(task->title, QString::fromLatin1(c.winner));
        EXPECT_EQ(task->deviceId, QString::fromLatin1(c.winner));
    }
}

TEST_F(ReplicaApplyTest, ChangesArriveAfterTheCallReturnsAndSeeTheCommittedRow)
{
    std::optional<QString> seenTitle;
    QObject::connect(replica.get(), &Replica::changes, [&](const ReplicaChange &) {
        EXPECT_FALSE(replica->db().inTransaction());
        seenTitle = replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 't1'")->title;
    });
    EXPECT_TRUE(replica->appendOp(opOf(sampleTask("t1", {1000, 0, kLocal}, "один"), "upsert_task", "o1")));
    EXPECT_TRUE(received.empty()); // not during the call
    drain();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(seenTitle, QStringLiteral("один"));

    // Held inside an outer transaction until it commits.
    replica->inTx([&] {
        replica->appendOp(opOf(sampleTask("t1", {1000, 1, kLocal}, "два"), "upsert_task", "o2"));
        replica->appendOp(opOf(sampleTask("t2", {1000, 2, kLocal}), "upsert_task", "o3"));
    });
    drain();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].op.opId, QStringLiteral("o2"));
    EXPECT_EQ(received[2].op.opId, QStringLiteral("o3"));
}

// Pulled operations that cannot be stored are refused one by one: the
// server sends the same page again until its watermark is stored, so one of
// them must not hold back the rest of its page.
TEST_F(ReplicaApplyTest, OperationsThatCannotBeStoredAreRefusedAlone)
{
    replica->applyRemote({opOf(sampleTask("t0", {900, 0, kRemote}, "до"), "upsert_task", "before")});
    drain();
    received.clear();

    Op unknown = opOf(sampleTask("t3", {1000, 2, kRemote}), "upsert_task", "u3");
    unknown.opType = "rename_universe";
    Op missingKey = opOf(sampleTask("t3", {1000, 2, kRemote}), "upsert_task", "m3");
    missingKey.payload.erase("title");
    Op wrongType = opOf(sampleTask("t3", {1000, 2, kRemote}), "upsert_task", "w3");
    wrongType.payload["created_at"] = "yesterday";
    Op notAnObjectRow = opOf(sampleTask("t3", {1000, 2, kRemote}), "upsert_task", "n3");
    notAnObjectRow.payload = Json::object();
    // Deeper than SQLite's JSON functions read: stored, it would break every
    // later query of the log that reaches into payloads.
    Op deep = opOf(sampleTask("t3", {1000, 2, kRemote}), "upsert_task", "d3");
    {
        Json value = 1;
        for (int i = 0; i < 1999; ++i) value = Json::array({std::move(value)});
        deep.payload["extra"] = std::move(value);
    }
    Op hugeNumber = opOf(sampleTask("t3", {1000, 2, kRemote}), "upsert_task", "h3");
    hugeNumber.payload["project_order"] = std::numeric_limits<std::uint64_t>::max();

    struct Case {
        Op bad;
        QString message;
    };
    const std::vector<Case> cases = {
        {unknown, QStringLiteral("Неизвестный тип операции: rename_universe")},
        {missingKey, QStringLiteral("title")},
        {wrongType, QStringLiteral("created_at")},
        {notAnObjectRow, QStringLiteral("id")},
        {deep, QStringLiteral("глубже")},
        {hugeNumber, QStringLiteral("project_order")},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        ++round;
        const QString tag = QString::number(round);
        const std::vector<Op> batch = {
            opOf(sampleTask("t1-" + tag, {1000, 0, kRemote}), "upsert_task", "b1-" + tag),
            c.bad,
            opOf(sampleTask("t0", {1000, round, kRemote}, "после " + tag), "upsert_task", "b2-" + tag),
        };
        std::vector<RefusedOp> refused;
        const std::vector<Op> applied = replica->applyRemote(batch, &refused);
        ASSERT_EQ(applied.size(), 2u);
        EXPECT_EQ(applied[0].opId, "b1-" + tag);
        EXPECT_EQ(applied[1].opId, "b2-" + tag);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].opId, c.bad.opId);
        EXPECT_TRUE(refused[0].reason.contains(c.message)) << refused[0].reason.toStdString();
        EXPECT_EQ(count("SELECT count(*) FROM op_log WHERE op_id IN ('u3', 'm3', 'w3', 'n3', 'd3', 'h3')"), 0);
        EXPECT_EQ(replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 't0'")->title, "после " + tag);
        EXPECT_FALSE(replica->db().inTransaction());
        drain();
        EXPECT_EQ(received.size(), 2u);
        received.clear();
        // What reads payloads in the log keeps working.
        EXPECT_EQ(replica->applyAssignedOrders({{"t1-" + tag, 5}}), 1);
        drain();
        received.clear();
    }
    EXPECT_EQ(count("SELECT count(*) FROM task WHERE id = 't3'"), 0);

    // A failure of SQLite itself is no fault of the operation: the page
    // rolls back as a whole and the error reaches the caller.
    replica->db().exec("CREATE TEMP TRIGGER refuse_boom BEFORE INSERT ON task WHEN NEW.id = 'boom' "
                       "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    const qint64 logged = count("SELECT count(*) FROM op_log");
    try {
        replica->applyRemote({opOf(sampleTask("t7", {3000, 0, kRemote}), "upsert_task", "g7"),
                              opOf(sampleTask("boom", {3000, 1, kRemote}), "upsert_task", "g8")});
        ADD_FAILURE() << "page accepted";
    } catch (const SqliteError &e) {
        EXPECT_TRUE(e.message().contains("disk trouble")) << e.what();
    }
    EXPECT_EQ(count("SELECT count(*) FROM op_log"), logged);
    EXPECT_EQ(count("SELECT count(*) FROM task WHERE id = 't7'"), 0);
    replica->db().exec("DROP TRIGGER refuse_boom");
    drain();
    received.clear();
    // Made on this device, such an operation fails and leaves nothing.
    EXPECT_THROW(replica->appendOp(unknown), ReplicaStateError);
    EXPECT_THROW(replica->appendOp(missingKey), JsonError);
    EXPECT_THROW(replica->appendOp(deep), ReplicaStateError);
    EXPECT_EQ(count("SELECT count(*) FROM op_log"), logged);
    drain();
    EXPECT_TRUE(received.empty());
    const qint64 before = logged;

    // Under the id of an operation already in the log, each of them (and one
    // whose row disagrees with it, or whose version no peer can hold) is
    // ignored without its payload being read: the rest of the batch applies.
    Op otherRow = opOf(sampleTask("t0", {9000, 0, kRemote}, "подмена"), "upsert_task", "x");
    otherRow.hlcMs = 9001;
    Op insane = opOf(sampleTask("t0", {-1, 0, kRemote}, "подмена"), "upsert_task", "x");
    std::vector<Op> again = {unknown, missingKey, wrongType, notAnObjectRow, deep, otherRow, insane};
    for (std::size_t i = 0; i < again.size(); ++i) {
        SCOPED_TRACE(i);
        again[i].opId = "before";
        EXPECT_FALSE(replica->appendOp(again[i]));
        const std::vector<Op> applied = replica->applyRemote(
            {again[i], opOf(sampleTask("t0", {2000, int(i), kRemote}, "после"), "upsert_task", QStringLiteral("ok%1").arg(i))});
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].opId, QStringLiteral("ok%1").arg(i));
    }
    EXPECT_EQ(count("SELECT count(*) FROM op_log"), before + qint64(again.size()));
    EXPECT_EQ(replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 't0'")->title, QStringLiteral("после"));
    // Nothing refused reached the log, so eviction reads it as always.
    EXPECT_EQ(replica->evictProjectData({QStringLiteral("p1")}, 0).size(), 1);
    EXPECT_EQ(count("SELECT count(*) FROM task"), 0);
}

TEST_F(ReplicaApplyTest, OperationsWhoseRowDisagreesAreRefused)
{
    replica->applyRemote({opOf(sampleTask("victim", {5000, 0, kRemote}, "цел"), "upsert_task", "v")});
    drain();
    received.clear();

    // Names the victim's row under another entity id.
    Op otherKey = opOf(sampleTask("victim", {9000, 0, kRemote}, "подмена"), "upsert_task", "k");
    otherKey.entityId = "harmless";
    // Carries an older version in its row than the operation.
    Op lowered = opOf(sampleTask("victim", {1, 0, kRemote}, "откат"), "upsert_task", "l");
    lowered.hlcMs = 9000;
    // A participant row of another project.
    ProjectMemberRow pm;
    pm.projectId = "p1";
    pm.memberId = "m1";
    pm.role = "lead";
    pm.setVersion({9000, 0, kRemote});
    Op otherParticipant = opOf(pm, "set_project_member", "pm");
    otherParticipant.entityId = "p2/m1";
    const Op fine = opOf(sampleTask("t2", {9000, 1, kRemote}), "upsert_task", "fine");
    // Versions no peer can hold: they would overflow or poison the clock.
    const Op huge = opOf(sampleTask("victim", {9000, std::numeric_limits<qint64>::max(), kRemote}), "upsert_task", "h");
    const Op negative = opOf(sampleTask("victim", {-5, 0, kRemote}), "upsert_task", "n");

    const std::vector<Op> applied = replica->applyRemote({otherKey, lowered, otherParticipant, huge, negative, fine});
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].opId, QStringLiteral("fine"));
    const auto victim = replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 'victim'");
    EXPECT_EQ(victim->title, QStringLiteral("цел"));
    EXPECT_EQ(victim->hlcMs, 5000);
    EXPECT_EQ(count("SELECT count(*) FROM op_log WHERE op_id IN ('k', 'l', 'pm', 'h', 'n')"), 0);
    EXPECT_LT(replica->clock().counter(), 100);
    EXPECT_EQ(count("SELECT count(*) FROM project_member"), 0);
    drain();
    ASSERT_EQ(received.size(), 1u);

    // Made on this device, such an operation is a programming error.
    EXPECT_THROW(replica->appendOp(lowered), ReplicaStateError);
}

TEST_F(ReplicaApplyTest, CommentWithoutCreatedVersionTakesItsOwn)
{
    CommentRow c;
    c.id = "c1";
    c.taskId = "t1";
    c.authorId = "m1";
    c.message = "x";
    c.createdAt = 1;
    c.setVersion({7000, 3, kRemote});
    Op op = opOf(c, "upsert_comment", "c");
    op.payload.erase("created_hlc_ms");
    op.payload.erase("created_hlc_counter");
    op.payload.erase("created_device_id");
    ASSERT_EQ(replica->applyRemote({op}).size(), 1u);
    const std::vector<Json> row =
        replica->selectJson("SELECT created_hlc_ms, created_hlc_counter, created_device_id FROM comment");
    EXPECT_EQ(row.at(0), (Json{{"created_hlc_ms", 7000}, {"created_hlc_counter", 3}, {"created_device_id", "dev-remote"}}));
}

TEST_F(ReplicaApplyTest, AssignedOrdersFillOnlyMissingNumbers)
{
    replica->appendOp(opOf(sampleTask("t1", {1000, 0, kLocal}), "upsert_task", "a"));
    replica->appendOp(opOf(sampleTask("t1", {1000, 1, kLocal}, "ред"), "upsert_task", "b"));
    TaskRow numbered = sampleTask("t2", {1000, 2, kLocal});
    numbered.projectOrder = 3;
    replica->appendOp(opOf(numbered, "upsert_task", "c"));
    drain();
    received.clear();

    EXPECT_EQ(replica->applyAssignedOrders({}), 0);
    EXPECT_EQ(replica->applyAssignedOrders({{"t1", 7}, {"t2", 9}}), 2);
    EXPECT_EQ(replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 't1'")->projectOrder, 7);
    EXPECT_EQ(replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 't2'")->projectOrder, 3);
    EXPECT_EQ(replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 't1'")->hlcCounter, 1); // version kept
    for (const LoggedOp &logged : replica->opsSince(0)) {
        EXPECT_EQ(logged.op.payload["project_order"], logged.op.entityId == "t1" ? Json(7) : Json(3));
    }
    drain();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].op.opId, QStringLiteral("a"));
    EXPECT_EQ(received[1].op.payload["project_order"], 7);
    EXPECT_EQ(replica->applyAssignedOrders({{"t1", 8}}), 0); // already numbered
}

TEST_F(ReplicaApplyTest, OwnOperationsArePagedInSeqOrder)
{
    std::vector<Op> remote;
    replica->inTx([&] {
        for (int i = 0; i < 450; ++i) {
            const HlcVersion v = replica->nextVersion();
            replica->appendOp(opOf(sampleTask(QStringLiteral("t%1").arg(i), v), "upsert_task", QStringLiteral("own%1").arg(i)));
        }
    });
    replica->applyRemote({opOf(sampleTask("r", {1, 0, kRemote}), "upsert_task", "remote")});
    const std::vector<LoggedOp> page = replica->opsSince(0);
    ASSERT_EQ(page.size(), 200u);
    for (std::size_t i = 0; i < page.size(); ++i) {
        EXPECT_EQ(page[i].op.opId, QStringLiteral("own%1").arg(i));
        if (i > 0) {
            EXPECT_GT(page[i].seq, page[i - 1].seq);
        }
    }
    EXPECT_EQ(replica->opsSince(page.back().seq).front().op.opId, QStringLiteral("own200"));
    EXPECT_EQ(replica->ownOpsAfter(0), 450);
    EXPECT_EQ(replica->ownOpsAfter(page.back().seq), 250);

    // A damaged entry fails the read without leaving it open: writes of
    // another connection are seen, and this one can still write.
    replica->db().exec("UPDATE op_log SET payload = 'не json' WHERE op_id = 'own449'");
    EXPECT_THROW(replica->opsSince(400), Error);
    auto other = Replica::open(path(), QStringLiteral("dev-local"), clock());
    other->applyRemote({opOf(sampleTask("seen", {2, 0, kRemote}), "upsert_task", "other")});
    other->close();
    EXPECT_TRUE(replica->task("seen"));
    EXPECT_TRUE(replica->appendOp(opOf(sampleTask("after", replica->nextVersion()), "upsert_task", "after")));
}

namespace {

// Ways this device's entries can come into the log after the replica has
// looked for them and found the entries of other devices only.
struct OwnEntriesLater {
    const char *label;
    std::function<void(ReplicaFixture &fixture, int n)> write;
};

void PrintTo(const OwnEntriesLater &c, std::ostream *os) { *os << c.label; }

Op ownTask(Replica &replica, int n)
{
    return opOf(sampleTask(QStringLiteral("own-t%1").arg(n), replica.nextVersion()), "upsert_task",
                QStringLiteral("own%1").arg(n));
}

std::vector<Op> othersPage(int n)
{
    std::vector<Op> page;
    for (int i = 0; i < 30; ++i) {
        page.push_back(opOf(sampleTask(QStringLiteral("r%1-%2").arg(n).arg(i), {100 + i, n, kRemote}), "upsert_task",
                            QStringLiteral("remote%1-%2").arg(n).arg(i)));
    }
    return page;
}

const std::vector<OwnEntriesLater> &ownEntriesLater()
{
    static const std::vector<OwnEntriesLater> cases = {
        {"appended_here", [](ReplicaFixture &f, int n) { ASSERT_TRUE(f.replica->appendOp(ownTask(*f.replica, n))); }},
        {"written_by_another_connection",
         [](ReplicaFixture &f, int n) {
             auto other = Replica::open(f.path(), kLocal, f.clock());
             ASSERT_TRUE(other->appendOp(ownTask(*other, n)));
             other->close();
         }},
        {"pulled_back_from_the_server",
         [](ReplicaFixture &f, int n) {
             std::vector<Op> page = othersPage(100 + n);
             page.insert(page.begin() + 10, ownTask(*f.replica, n));
             f.replica->applyRemote(std::move(page));
         }},
        {"given_the_seqs_of_a_page_rolled_back_with_its_transaction",
         [](ReplicaFixture &f, int n) {
             // Inside the transaction the page's entries, of other devices
             // only, are the newest; after it their seqs are given again.
             EXPECT_THROW(f.replica->inTx([&] {
                 f.replica->applyRemote(othersPage(200 + n));
                 EXPECT_EQ(f.replica->ownOpsAfter(0), n - 1);
                 EXPECT_EQ(f.replica->opsSince(0).size(), std::size_t(n - 1));
                 throw ReplicaStateError(QStringLiteral("undone"));
             }),
                          ReplicaStateError);
             ASSERT_TRUE(f.replica->appendOp(ownTask(*f.replica, n)));
         }},
        {"after_entries_of_others_were_compacted_away",
         [](ReplicaFixture &f, int n) {
             f.replica->db().exec("DELETE FROM op_log WHERE device_id = 'dev-remote' AND seq % 2 = 0");
             ASSERT_TRUE(f.replica->appendOp(ownTask(*f.replica, n)));
         }},
    };
    return cases;
}

struct OwnEntriesAfterOthers : ReplicaFixture, ::testing::WithParamInterface<OwnEntriesLater> {
    // This device's entries as the log holds them.
    std::vector<qint64> ownSeqs()
    {
        std::vector<qint64> seqs;
        for (const Json &row : replica->selectJson("SELECT seq FROM op_log WHERE device_id = ? ORDER BY seq",
                                                   {SqlValue(kLocal)})) {
            seqs.push_back(row["seq"].get<qint64>());
        }
        return seqs;
    }

    // Every way of asking for them, from every watermark, finds them all.
    void expectAllFound()
    {
        const std::vector<qint64> own = ownSeqs();
        const qint64 newest = replica->selectJson("SELECT max(seq) AS m FROM op_log")[0]["m"].get<qint64>();
        for (qint64 watermark = 0; watermark <= newest; ++watermark) {
            SCOPED_TRACE(watermark);
            std::vector<qint64> after;
            std::copy_if(own.begin(), own.end(), std::back_inserter(after), [&](qint64 s) { return s > watermark; });
            std::vector<qint64> paged;
            for (const LoggedOp &logged : replica->opsSince(watermark)) {
                paged.push_back(logged.seq);
            }
            EXPECT_EQ(paged, after);
            EXPECT_EQ(replica->ownOpsAfter(watermark), qint64(after.size()));
        }
    }
};

} // namespace

TEST_P(OwnEntriesAfterOthers, AreFoundFromEveryWatermark)
{
    // Pulled pages, looked through for this device's entries, then more.
    for (int round = 0; round < 3; ++round) {
        replica->applyRemote(othersPage(round));
        EXPECT_EQ(replica->ownOpsAfter(0), round);
        EXPECT_EQ(replica->opsSince(0).size(), std::size_t(round));
        GetParam().write(*this, round + 1);
        replica->applyRemote(othersPage(10 + round));
        expectAllFound();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, OwnEntriesAfterOthers, ::testing::ValuesIn(ownEntriesLater()),
                         labelOf<OwnEntriesLater>);

TEST_F(ReplicaApplyTest, EditsAfterARestartWinOverAFastDevice)
{
    // Another device whose clock runs far ahead wrote the row.
    now = 1000;
    replica->applyRemote({opOf(sampleTask("t1", {90'000, 4, kRemote}, "чужое"), "upsert_task", "ahead")});
    replica->close();
    replica.reset();

    // After a restart the clock starts from the stored versions: a plain tick
    // is already past them.
    reopen();
    const HlcVersion v = replica->nextVersion();
    EXPECT_GT(compareHlcVersion(v, {90'000, 4, kRemote}), 0);
    EXPECT_TRUE(replica->appendOp(opOf(sampleTask("t1", v, "моё"), "upsert_task", "mine")));
    EXPECT_EQ(replica->selectOne<TaskRow>("SELECT * FROM task WHERE id = 't1'")->title, QStringLiteral("моё"));

    // An edit based on a row newer than anything in the log (the log was
    // compacted) also wins once its base is observed.
    const HlcVersion base{500'000, 9, kRemote};
    replica->applyRemote({opOf(sampleTask("t9", base), "upsert_task", "far")});
    replica->db().exec("DELETE FROM op_log");
    replica->close();
    replica.reset();
    reopen();
    const HlcVersion edit = replica->nextVersion(base);
    EXPECT_GT(compareHlcVersion(edit, base), 0);
    EXPECT_TRUE(replica->appendOp(opOf(sampleTask("t9", edit, "моё"), "upsert_task", "mine9", base)));
}

namespace {

// An edit that changes one field of a stored task, comment or attachment.
struct OneFieldEdit {
    const char *label;
    const char *opType;
    std::function<void(TaskRow &)> task;
    std::function<void(CommentRow &)> comment;
    std::function<void(AttachmentRow &)> attachment;
};

[[maybe_unused]] void PrintTo(const OneFieldEdit &c, std::ostream *out)
{
    *out << c.label;
}

struct EditOfOneField : ReplicaApplyTest, ::testing::WithParamInterface<OneFieldEdit> {
    // The unread state as stored, one text line per row.
    std::vector<std::string> unreadRows()
    {
        std::vector<std::string> rows;
        for (const Json &row : replica->selectJson("SELECT * FROM unread_state ORDER BY task_id")) {
            rows.push_back(row.dump());
        }
        return rows;
    }
};

TaskRow editTask(HlcVersion v)
{
    TaskRow t = sampleTask("t1", v);
    t.performerId = QStringLiteral("m2");
    t.projectOrder = 3;
    return t;
}

CommentRow editComment(HlcVersion v)
{
    CommentRow c;
    c.id = "c1";
    c.taskId = "t1";
    c.authorId = "m2";
    c.message = "первый";
    c.createdAt = 20;
    c.createdHlcMs = 1000;
    c.createdHlcCounter = 0;
    c.createdDeviceId = kRemote;
    c.setVersion(v);
    return c;
}

AttachmentRow editAttachment(HlcVersion v)
{
    AttachmentRow a;
    a.id = "a1";
    a.taskId = "t1";
    a.name = "shot.png";
    a.size = 10;
    a.setVersion(v);
    return a;
}

} // namespace

// Only the columns that changed are written, so every column must reach
// the row whichever it is, and the derived unread state must stay what a
// rebuild from the tables makes.
TEST_P(EditOfOneField, StoresTheFieldAndKeepsTheDerivedStateTrue)
{
    const OneFieldEdit &edit = GetParam();
    const HlcVersion first{1000, 0, kRemote};
    const HlcVersion second{1000, 1, kRemote};
    TaskRow task = editTask(first);
    TaskRow otherTask = sampleTask("t2", first);
    otherTask.projectId = QStringLiteral("p2");
    CommentRow comment = editComment(first);
    AttachmentRow attachment = editAttachment(first);
    ASSERT_EQ(replica
                  ->applyRemote({opOf(task, "upsert_task", "o1"), opOf(otherTask, "upsert_task", "o2"),
                                 opOf(comment, "upsert_comment", "o3"), opOf(attachment, "upsert_attachment", "o4")})
                  .size(),
              4u);

    Op op;
    Sample stored;
    Json expected;
    const auto edited = [&](auto &row, const auto &change, const char *table, const char *keyWhere) {
        change(row);
        row.setVersion(second);
        op = opOf(row, edit.opType, "o5");
        stored = {edit.opType, table, keyWhere, {}};
        expected = row.toJson();
    };
    if (edit.task) {
        edited(task, edit.task, "task", "id = 't1'");
    } else if (edit.comment) {
        edited(comment, edit.comment, "comment", "id = 'c1'");
    } else {
        edited(attachment, edit.attachment, "attachment", "id = 'a1'");
    }
    ASSERT_EQ(replica->applyRemote({op}).size(), 1u);
    EXPECT_EQ(storedRow(stored), expected);

    const std::vector<std::string> kept = unreadRows();
    replica->db().exec("DELETE FROM derived_state WHERE key = 'unread'");
    reopen();
    EXPECT_EQ(unreadRows(), kept);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, EditOfOneField,
    ::testing::Values(
        OneFieldEdit{"nothing_but_the_version", "upsert_task", [](TaskRow &) {}, {}, {}},
        OneFieldEdit{"task_project", "upsert_task", [](TaskRow &t) { t.projectId = "p2"; }, {}, {}},
        OneFieldEdit{"task_deleted", "upsert_task", [](TaskRow &t) { t.deleted = true; }, {}, {}},
        OneFieldEdit{"task_title", "upsert_task", [](TaskRow &t) { t.title = "Новый заголовок"; }, {}, {}},
        OneFieldEdit{"task_description", "upsert_task", [](TaskRow &t) { t.description = "другое"; }, {}, {}},
        OneFieldEdit{"task_status", "upsert_task", [](TaskRow &t) { t.status = "done"; }, {}, {}},
        OneFieldEdit{"task_author", "upsert_task", [](TaskRow &t) { t.authorId = "m9"; }, {}, {}},
        OneFieldEdit{"task_created_at", "upsert_task", [](TaskRow &t) { t.createdAt = 7; }, {}, {}},
        OneFieldEdit{"task_number", "upsert_task", [](TaskRow &t) { t.projectOrder = std::nullopt; }, {}, {}},
        OneFieldEdit{"task_performer", "upsert_task", [](TaskRow &t) { t.performerId = std::nullopt; }, {}, {}},
        OneFieldEdit{"task_deadline", "upsert_task", [](TaskRow &t) { t.deadline = 5; }, {}, {}},
        OneFieldEdit{"task_attachments", "upsert_task", [](TaskRow &t) { t.attachments = "[\"a1\"]"; }, {}, {}},
        OneFieldEdit{"comment_message", "upsert_comment", {}, [](CommentRow &c) { c.message = "правка"; }, {}},
        OneFieldEdit{"comment_edited_at", "upsert_comment", {}, [](CommentRow &c) { c.editedAt = 40; }, {}},
        OneFieldEdit{"comment_deleted", "delete_comment", {}, [](CommentRow &c) { c.deleted = true; }, {}},
        OneFieldEdit{"comment_task", "upsert_comment", {}, [](CommentRow &c) { c.taskId = "t2"; }, {}},
        OneFieldEdit{"comment_author", "upsert_comment", {}, [](CommentRow &c) { c.authorId = "m1"; }, {}},
        // (An earlier creation: one after the row's own version is read as
        // that version.)
        OneFieldEdit{"comment_created_version", "upsert_comment", {},
                     [](CommentRow &c) { c.createdHlcMs = 900; }, {}},
        OneFieldEdit{"comment_created_device", "upsert_comment", {},
                     [](CommentRow &c) { c.createdDeviceId = QStringLiteral("dev-a"); }, {}},
        OneFieldEdit{"attachment_task", "upsert_attachment", {}, {}, [](AttachmentRow &a) { a.taskId = "t2"; }},
        OneFieldEdit{"attachment_deleted", "delete_attachment", {}, {}, [](AttachmentRow &a) { a.deleted = true; }},
        OneFieldEdit{"attachment_name", "upsert_attachment", {}, {}, [](AttachmentRow &a) { a.name = "b.png"; }}),
    labelOf<OneFieldEdit>);

namespace {

// A pulled page of random operations on few rows, so that rows are made,
// edited several times, moved, deleted, commented and marked read within the
// page, with operations sent twice and versions older than the stored ones.
struct PageShape {
    const char *label;
    int ops;
    int tasks;
    int comments;
    quint32 seed;
    // Operations of the page applied before it (the server sending a page
    // again after more operations joined it).
    int sentBefore = 0;
};

void PrintTo(const PageShape &shape, std::ostream *os)
{
    *os << shape.label;
}

std::vector<Op> randomPage(const PageShape &shape)
{
    QRandomGenerator random(shape.seed);
    const auto below = [&](int n) { return int(random.bounded(n)); };
    const auto pick = [&](std::initializer_list<const char *> texts) {
        return QString::fromUtf8(*(texts.begin() + below(int(texts.size()))));
    };
    std::vector<Op> page;
    for (int k = 0; k < shape.ops; ++k) {
        if (!page.empty() && below(12) == 0) {
            page.push_back(page[std::size_t(below(int(page.size())))]); // sent again
            continue;
        }
        // Now and then a version from before what may be stored.
        const HlcVersion v{2000 + k - (below(6) == 0 ? 40 : 0), below(2), below(2) ? QStringLiteral("dev-a")
                                                                                    : QStringLiteral("dev-b")};
        const QString task = QStringLiteral("t%1").arg(below(shape.tasks));
        // Some ids hold what a JSON text must escape.
        const QString opId = QStringLiteral("op-%1").arg(k) + (k % 5 == 0 ? QStringLiteral("\"\\\x01ё") : QString());
        const int kind = below(10);
        if (kind < 4) {
            TaskRow t = sampleTask(task, v, pick({"Первый", "Второй", "Third"}));
            t.projectId = pick({"p1", "p1", "p2"});
            t.status = pick({"open", "open", "closed", "in_progress"});
            t.authorId = pick({"m1", "m2"});
            t.deleted = below(8) == 0;
            t.projectOrder = below(3) ? std::optional<qint64>(below(50)) : std::nullopt;
            page.push_back(opOf(t, "upsert_task", opId));
        } else if (kind < 9) {
            CommentRow c;
            c.id = QStringLiteral("c%1").arg(below(shape.comments));
            c.taskId = task;
            c.authorId = pick({"m1", "m2", "m3"});
            c.message = pick({"ответ", "ещё ответ", "reply"});
            c.createdAt = 10 + k;
            c.deleted = below(7) == 0;
            if (below(3) == 0) {
                c.createdHlcMs = 1500 + below(600);
                c.createdHlcCounter = 0;
                c.createdDeviceId = QStringLiteral("dev-a");
            }
            c.setVersion(v);
            page.push_back(opOf(c, c.deleted ? "delete_comment" : "upsert_comment", opId));
        } else {
            TaskReadRow mark;
            mark.taskId = below(2) ? task : task + QStringLiteral("#c");
            mark.setVersion(v);
            page.push_back(opOf(mark, "mark_task_read", opId));
        }
    }
    return page;
}

struct OnePage : ::testing::TestWithParam<PageShape> {
    QTemporaryDir dir;

    // Every table the page writes, and the derived data, one text per row.
    static std::vector<std::string> contents(Replica &replica)
    {
        std::vector<std::string> rows;
        for (const char *sql :
             {"SELECT * FROM task ORDER BY rowid", "SELECT * FROM comment ORDER BY rowid",
              "SELECT * FROM task_read ORDER BY task_id", "SELECT * FROM task_like ORDER BY rowid",
              "SELECT * FROM attachment ORDER BY rowid", "SELECT * FROM op_log ORDER BY seq",
              "SELECT * FROM unread_state ORDER BY task_id", "SELECT * FROM search_pending ORDER BY kind, src"}) {
            rows.push_back(sql);
            for (const Json &row : replica.selectJson(sql)) {
                rows.push_back(row.dump());
            }
        }
        return rows;
    }
};

} // namespace

// A page is written several rows to a statement; it must end exactly as its
// operations applied one at a time: the same rows, log, refusals and derived
// data, and the same operations reported applied.
TEST_P(OnePage, EndsAsItsOperationsAppliedOneAtATime)
{
    const std::vector<Op> page = randomPage(GetParam());
    auto whole = Replica::open(dir.filePath(QStringLiteral("whole.sqlite3")), kLocal);
    auto single = Replica::open(dir.filePath(QStringLiteral("single.sqlite3")), kLocal);

    std::vector<RefusedOp> refusedWhole;
    std::vector<RefusedOp> refusedSingle;
    std::vector<QString> appliedWhole;
    std::vector<QString> appliedSingle;
    const auto applyBoth = [&](const std::vector<Op> &ops) {
        for (const Op &op : whole->applyRemote(ops, &refusedWhole)) {
            appliedWhole.push_back(op.opId);
        }
        for (const Op &op : ops) {
            for (const Op &applied : single->applyRemote({op}, &refusedSingle)) {
                appliedSingle.push_back(applied.opId);
            }
        }
    };
    applyBoth(std::vector<Op>(page.begin(), page.begin() + GetParam().sentBefore));
    applyBoth(page);
    EXPECT_EQ(appliedWhole, appliedSingle);
    ASSERT_EQ(refusedWhole.size(), refusedSingle.size());
    EXPECT_EQ(contents(*whole), contents(*single));

    // And the derived data is what a rebuild from the tables makes.
    const std::vector<std::string> stored = contents(*whole);
    whole->db().exec("DELETE FROM derived_state WHERE key = 'unread'");
    whole.reset();
    whole = Replica::open(dir.filePath(QStringLiteral("whole.sqlite3")), kLocal);
    EXPECT_EQ(contents(*whole), stored);
}

namespace {

// Pages of every shape the writes of a page must keep apart.
const std::vector<PageShape> &pageShapes()
{
    static const std::vector<PageShape> shapes = {
        PageShape{"one_operation", 1, 1, 1, 1},
        PageShape{"few_rows_edited_often", 60, 3, 4, 2},
        PageShape{"every_statement_size", 85, 85, 85, 3},
        PageShape{"a_full_page", 500, 120, 200, 4},
        PageShape{"a_full_page_of_few_rows", 500, 10, 15, 5},
        PageShape{"comments_before_their_tasks", 200, 40, 80, 6},
        PageShape{"sent_again_with_more", 300, 30, 60, 7, 150},
        PageShape{"sent_again_whole", 100, 20, 30, 8, 100},
    };
    return shapes;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Shapes, OnePage, ::testing::ValuesIn(pageShapes()), labelOf<PageShape>);

namespace {

// The page with rows written one statement each (likes, attachments) and
// operations refused (a row of another key, no row, an unknown type, a
// version out of range) among its operations, some of them under the id of
// an operation before them.
std::vector<Op> withOtherRowsAndRefusals(const std::vector<Op> &page, quint32 seed)
{
    QRandomGenerator random(seed);
    const auto below = [&](int n) { return int(random.bounded(n)); };
    std::vector<Op> mixed;
    for (std::size_t k = 0; k < page.size(); ++k) {
        const Op &op = page[k];
        const HlcVersion v{op.hlcMs, op.hlcCounter, op.deviceId};
        const QString task = QStringLiteral("t%1").arg(below(4));
        const QString opId = QStringLiteral("x-%1").arg(k);
        const int kind = below(8);
        if (kind == 0) {
            TaskLikeRow like;
            like.taskId = task;
            like.memberId = below(2) ? QStringLiteral("m1") : QStringLiteral("m2");
            like.liked = below(2) != 0;
            like.setVersion(v);
            mixed.push_back(opOf(like, "set_like", opId));
        } else if (kind == 1) {
            AttachmentRow a;
            a.id = QStringLiteral("a%1").arg(below(3));
            a.taskId = task;
            a.name = below(2) ? QStringLiteral("a.png") : QStringLiteral("b.png");
            a.size = 5;
            a.deleted = below(5) == 0;
            a.setVersion(v);
            mixed.push_back(opOf(a, a.deleted ? "delete_attachment" : "upsert_attachment", opId));
        } else if (kind == 2) {
            Op refused = opOf(sampleTask(task, v), "upsert_task", opId);
            switch (below(4)) {
            case 0: refused.entityId += QStringLiteral("x"); break;
            case 1: refused.payload = Json::object(); break;
            case 2: refused.opType = QStringLiteral("upsert_nothing"); break;
            default: refused.hlcMs = -1; break;
            }
            if (!mixed.empty() && below(2) == 0) {
                // One of the last few, still waiting to be written: ignored, not refused.
                refused.opId = mixed[mixed.size() - 1 - std::size_t(below(std::min(int(mixed.size()), 3)))].opId;
            }
            mixed.push_back(refused);
        }
        mixed.push_back(op);
    }
    return mixed;
}

struct OnePageOverStoredRows : OnePage {};

} // namespace

// The same over the rows an earlier page stored, with every kind of row and
// with refusals in the page: the refusals too are the same, word for word.
TEST_P(OnePageOverStoredRows, EndsAsItsOperationsAppliedOneAtATime)
{
    const std::vector<Op> ops = withOtherRowsAndRefusals(randomPage(GetParam()), GetParam().seed);
    const std::vector<Op> earlier(ops.begin(), ops.begin() + qsizetype(ops.size() / 2));
    const std::vector<Op> page(ops.begin() + qsizetype(ops.size() / 2), ops.end());
    auto whole = Replica::open(dir.filePath(QStringLiteral("whole.sqlite3")), kLocal);
    auto single = Replica::open(dir.filePath(QStringLiteral("single.sqlite3")), kLocal);
    whole->applyRemote(earlier);
    single->applyRemote(earlier);

    std::vector<RefusedOp> refusedWhole;
    std::vector<RefusedOp> refusedSingle;
    std::vector<QString> appliedWhole;
    std::vector<QString> appliedSingle;
    for (const Op &op : whole->applyRemote(page, &refusedWhole)) {
        appliedWhole.push_back(op.opId);
    }
    for (const Op &op : page) {
        for (const Op &applied : single->applyRemote({op}, &refusedSingle)) {
            appliedSingle.push_back(applied.opId);
        }
    }
    EXPECT_EQ(appliedWhole, appliedSingle);
    EXPECT_EQ(refusedWhole, refusedSingle);
    EXPECT_EQ(contents(*whole), contents(*single));
}

INSTANTIATE_TEST_SUITE_P(Shapes, OnePageOverStoredRows,
                         ::testing::Values(PageShape{"few_rows_edited_often", 120, 3, 4, 21},
                                           PageShape{"a_full_page", 1000, 120, 200, 22},
                                           PageShape{"a_full_page_of_few_rows", 1000, 10, 15, 23}),
                         labelOf<PageShape>);

namespace {

// What the unread state holds and what the unread counts read from it give,
// one text per row or count: the rows, the counts kept beside them, and
// for each viewer the unread tasks of each project and of all, and the
// pairs of each task.
std::vector<std::string> unreadView(Replica &replica)
{
    std::vector<std::string> view;
    for (const Json &row : replica.selectJson("SELECT * FROM unread_state ORDER BY task_id")) {
        view.push_back(row.dump());
    }
    for (const Json &row :
         replica.selectJson("SELECT key, value FROM derived_state WHERE key LIKE 'unread%' ORDER BY key")) {
        view.push_back(row.dump());
    }
    const HlcVersion epoch{100, 0, QStringLiteral("dev-a")};
    for (const char *viewer : {"m1", "m2", "m3"}) {
        for (const std::optional<QString> &project :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("p1")),
              std::optional<QString>(QStringLiteral("p2"))}) {
            view.push_back(std::string(viewer) + " " + project.value_or(QStringLiteral("*")).toStdString() + " "
                           + std::to_string(unreadTaskCount(replica, QString::fromLatin1(viewer), epoch, project)));
            if (project) {
                const QHash<QString, UnreadPair> pairs =
                    unreadByTask(replica, *project, QString::fromLatin1(viewer), epoch);
                std::vector<std::string> lines;
                for (auto it = pairs.begin(); it != pairs.end(); ++it) {
                    lines.push_back(it.key().toStdString() + (it->neverOpened ? " fresh " : " seen ")
                                    + std::to_string(it->unreadComments));
                }
                std::sort(lines.begin(), lines.end());
                view.insert(view.end(), lines.begin(), lines.end());
            }
        }
    }
    return view;
}

// Rows stored before the page: members of both projects, three tasks, a
// comment on one and the mark of another opened.
std::vector<Op> rowsBeforeTheMixedPage()
{
    std::vector<Op> ops;
    int n = 0;
    const auto v = [&n] { return HlcVersion{10 + n++, 0, QStringLiteral("dev-a")}; };
    for (const char *project : {"p1", "p2"}) {
        for (const char *member : {"m1", "m2", "m3"}) {
            ProjectMemberRow joined;
            joined.projectId = QString::fromLatin1(project);
            joined.memberId = QString::fromLatin1(member);
            joined.role = QStringLiteral("lead");
            joined.setVersion(v());
            ops.push_back(opOf(joined, "set_project_member", QStringLiteral("before-%1").arg(n)));
        }
    }
    for (const char *id : {"o1", "o2", "o3"}) {
        TaskRow old = sampleTask(QString::fromLatin1(id), v());
        old.createdAt = 200;
        ops.push_back(opOf(old, "upsert_task", QStringLiteral("before-%1").arg(n)));
    }
    CommentRow reply;
    reply.id = QStringLiteral("oc1");
    reply.taskId = QStringLiteral("o1");
    reply.authorId = QStringLiteral("m2");
    reply.message = QStringLiteral("раньше");
    reply.createdAt = 300;
    reply.setVersion({300, 0, QStringLiteral("dev-a")});
    ops.push_back(opOf(reply, "upsert_comment", QStringLiteral("before-c")));
    TaskReadRow opened;
    opened.taskId = QStringLiteral("o2");
    opened.setVersion(v());
    ops.push_back(opOf(opened, "mark_task_read", QStringLiteral("before-m")));
    return ops;
}

// A page of a dozen new tasks (one of them deleted) with comments of several
// authors in any order of creation (deleted ones, one on a task that is
// not there, one moved from an old task to a new one), read marks written
// before their tasks, and edits of the old tasks: moved, deleted, closed.
std::vector<Op> mixedPageOfNewTasks()
{
    std::vector<Op> page;
    int n = 0;
    const auto v = [&n] { return HlcVersion{1000 + n++, n % 2, n % 3 ? QStringLiteral("dev-b") : QStringLiteral("dev-c")}; };
    const auto id = [&n] { return QStringLiteral("page-%1").arg(n); };
    const auto mark = [&](const QString &key) {
        TaskReadRow read;
        read.taskId = key;
        read.setVersion(v());
        page.push_back(opOf(read, "mark_task_read", id()));
    };
    const auto comment = [&](const QString &commentId, const QString &task, const char *author, qint64 created,
                             bool deleted = false) {
        CommentRow c;
        c.id = commentId;
        c.taskId = task;
        c.authorId = QString::fromLatin1(author);
        c.message = QStringLiteral("ответ");
        c.createdAt = created;
        c.deleted = deleted;
        c.setVersion(v());
        if (created % 2 == 0) {
            // A creation other than the operation's own version.
            c.createdHlcMs = 500 + created;
            c.createdHlcCounter = 0;
            c.createdDeviceId = QStringLiteral("dev-a");
        }
        page.push_back(opOf(c, deleted ? "delete_comment" : "upsert_comment", id()));
    };
    mark(QStringLiteral("n3"));
    mark(QStringLiteral("n4#c"));
    comment(QStringLiteral("early"), QStringLiteral("n6"), "m3", 401);
    for (int t = 0; t < 12; ++t) {
        TaskRow task = sampleTask(QStringLiteral("n%1").arg(t), v());
        task.projectId = t % 3 == 0 ? QStringLiteral("p2") : QStringLiteral("p1");
        task.authorId = QString::fromLatin1(t % 2 ? "m1" : "m2");
        task.status = t % 4 == 0 ? QStringLiteral("closed") : QStringLiteral("open");
        task.createdAt = t == 7 ? 50 : 400 + t; // n7 before the epoch
        task.deleted = t == 11;
        page.push_back(opOf(task, "upsert_task", id()));
        comment(QStringLiteral("c%1a").arg(t), task.id, t % 3 == 0 ? "m1" : "m2", 410 + t);
        if (t % 2 == 0) {
            comment(QStringLiteral("c%1b").arg(t), task.id, "m3", 402 + t, t == 4);
        }
    }
    comment(QStringLiteral("c0c"), QStringLiteral("n0"), "m2", 390);
    comment(QStringLiteral("ghost"), QStringLiteral("nowhere"), "m2", 420);
    comment(QStringLiteral("o1new"), QStringLiteral("o1"), "m3", 430);
    CommentRow moved;
    moved.id = QStringLiteral("oc1");
    moved.taskId = QStringLiteral("n5");
    moved.authorId = QStringLiteral("m2");
    moved.message = QStringLiteral("перенесён");
    moved.createdAt = 300;
    moved.setVersion(v());
    page.push_back(opOf(moved, "upsert_comment", id()));
    mark(QStringLiteral("o1#c"));
    TaskRow elsewhere = sampleTask(QStringLiteral("o3"), v());
    elsewhere.projectId = QStringLiteral("p2");
    page.push_back(opOf(elsewhere, "upsert_task", id()));
    TaskRow gone = sampleTask(QStringLiteral("o2"), v());
    gone.deleted = true;
    page.push_back(opOf(gone, "upsert_task", id()));
    TaskRow closed = sampleTask(QStringLiteral("o1"), v());
    closed.status = QStringLiteral("closed");
    page.push_back(opOf(closed, "upsert_task", id()));
    return page;
}

} // namespace

// A page of many new tasks gets their unread state in one statement; the
// same operations applied one at a time get it from the triggers, row by
// row.  The rows, the counts kept beside them and every unread count read
// from them must be the same, and the same as a rebuild from the tables.
TEST(UnreadStateOfAPage, InBulkIsWhatTheTriggersMakeRowByRow)
{
    QTemporaryDir dir;
    auto bulk = Replica::open(dir.filePath(QStringLiteral("bulk.sqlite3")), kLocal);
    auto rowByRow = Replica::open(dir.filePath(QStringLiteral("rows.sqlite3")), kLocal);
    const std::vector<Op> before = rowsBeforeTheMixedPage();
    const std::vector<Op> page = mixedPageOfNewTasks();
    for (Replica *replica : {bulk.get(), rowByRow.get()}) {
        for (const Op &op : before) {
            ASSERT_EQ(replica->applyRemote({op}).size(), 1u) << op.toString().toStdString();
        }
    }
    const std::vector<Op> appliedAtOnce = bulk->applyRemote(page);
    std::size_t appliedOneByOne = 0;
    for (const Op &op : page) {
        appliedOneByOne += rowByRow->applyRemote({op}).size();
    }
    EXPECT_EQ(appliedAtOnce.size(), appliedOneByOne);
    EXPECT_EQ(appliedAtOnce.size(), page.size());

    const std::vector<std::string> view = unreadView(*bulk);
    EXPECT_EQ(view, unreadView(*rowByRow));
    // Something is unread for each viewer, in both projects.
    EXPECT_EQ(std::find(view.begin(), view.end(), "m3 p1 0"), view.end());
    EXPECT_EQ(std::find(view.begin(), view.end(), "m3 p2 0"), view.end());

    bulk->db().exec("DELETE FROM derived_state WHERE key = 'unread'");
    bulk.reset();
    bulk = Replica::open(dir.filePath(QStringLiteral("bulk.sqlite3")), kLocal);
    EXPECT_EQ(unreadView(*bulk), view);
}

namespace {

// A comment and a like of task t1, by m2.
CommentRow replyOnT1(const HlcVersion &v)
{
    CommentRow comment;
    comment.id = QStringLiteral("c1");
    comment.taskId = QStringLiteral("t1");
    comment.authorId = QStringLiteral("m2");
    comment.message = QStringLiteral("ответ");
    comment.createdAt = 1;
    comment.setVersion(v);
    return comment;
}

TaskLikeRow likeOfT1(const HlcVersion &v)
{
    TaskLikeRow like;
    like.taskId = QStringLiteral("t1");
    like.memberId = QStringLiteral("m2");
    like.liked = true;
    like.setVersion(v);
    return like;
}

// Operation ids of a page that is sent again (chosen by the devices that
// made the operations: any text).
struct SentAgainIds {
    const char *label;
    QString suffix;
};

void PrintTo(const SentAgainIds &ids, std::ostream *os)
{
    *os << ids.label;
}

struct PageSentAgain : ::testing::TestWithParam<SentAgainIds> {
    QTemporaryDir dir;
};

} // namespace

// A page the log holds already is ignored whatever its ids hold.
TEST_P(PageSentAgain, IsIgnored)
{
    auto replica = Replica::open(dir.filePath(QStringLiteral("r.sqlite3")), kLocal);
    const HlcVersion v{3000, 0, kRemote};
    const CommentRow comment = replyOnT1(v);
    const TaskLikeRow like = likeOfT1(v);
    const QString &suffix = GetParam().suffix;
    const std::vector<Op> page = {opOf(sampleTask("t1", v), "upsert_task", QStringLiteral("o1") + suffix),
                                  opOf(comment, "upsert_comment", QStringLiteral("o2") + suffix),
                                  opOf(like, "set_like", QStringLiteral("o3") + suffix)};
    ASSERT_EQ(replica->applyRemote(page).size(), 3u);
    std::vector<Op> again;
    EXPECT_NO_THROW(again = replica->applyRemote(page));
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(replica->selectJson("SELECT op_id FROM op_log").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Ids, PageSentAgain,
                         ::testing::Values(SentAgainIds{"plain", QString()},
                                           SentAgainIds{"quote_and_backslash", QStringLiteral("\"\\")},
                                           SentAgainIds{"control_character", QStringLiteral("\x01\x1f")},
                                           SentAgainIds{"nul", QString(QChar(u'\0')) + QStringLiteral("x")},
                                           SentAgainIds{"beyond_ascii", QStringLiteral("ёé😀")}),
                         labelOf<SentAgainIds>);

namespace {

// A page that fails at one of its writes, on its own or inside an outer
// transaction that goes on after the failure.
struct FailingPage {
    const char *label;
    const char *trigger; // fails one write of the page
    bool outer;
};

void PrintTo(const FailingPage &page, std::ostream *os)
{
    *os << page.label;
}

struct PageFailure : ::testing::TestWithParam<FailingPage> {
    QTemporaryDir dir;
};

} // namespace

// A page that fails stores nothing, and nothing of it reaches the next page.
TEST_P(PageFailure, LeavesNothingForTheNextPage)
{
    auto replica = Replica::open(dir.filePath(QStringLiteral("r.sqlite3")), kLocal);
    replica->db().exec(GetParam().trigger);
    const HlcVersion v{3000, 0, kRemote};
    const CommentRow comment = replyOnT1(v);
    const TaskLikeRow like = likeOfT1(v);
    const std::vector<Op> failing = {opOf(sampleTask("t1", v), "upsert_task", "o1"),
                                     opOf(comment, "upsert_comment", "o2"),
                                     opOf(sampleTask("t3", v, QStringLiteral("boom")), "upsert_task", "o3"),
                                     opOf(like, "set_like", "o4")};
    const std::vector<Op> next = {opOf(sampleTask("t2", {3001, 0, kRemote}), "upsert_task", "o5")};
    const auto pages = [&] {
        EXPECT_ANY_THROW(replica->applyRemote(failing));
        EXPECT_EQ(replica->applyRemote(next).size(), 1u);
    };
    if (GetParam().outer) {
        replica->inTx(pages);
    } else {
        pages();
    }
    EXPECT_EQ(replica->selectJson("SELECT op_id FROM op_log").size(), 1u);
    EXPECT_EQ(replica->selectJson("SELECT id FROM task").size(), 1u);
    EXPECT_EQ(replica->selectJson("SELECT id FROM comment").size(), 0u);
    EXPECT_EQ(replica->selectJson("SELECT task_id FROM unread_state").size(), 1u);
}

namespace {

// A write of each way a page writes, made to fail by a trigger.
const std::vector<FailingPage> &failingPages()
{
    static const std::vector<FailingPage> pages = {
        FailingPage{"a_gathered_row", "CREATE TRIGGER boom AFTER INSERT ON task WHEN new.title = 'boom' "
                                      "BEGIN SELECT RAISE(FAIL, 'boom'); END", false},
        FailingPage{"a_row_written_at_once", "CREATE TRIGGER boom AFTER INSERT ON task_like "
                                             "BEGIN SELECT RAISE(FAIL, 'boom'); END", false},
        FailingPage{"a_log_entry", "CREATE TRIGGER boom AFTER INSERT ON op_log WHEN new.op_id = 'o3' "
                                   "BEGIN SELECT RAISE(FAIL, 'boom'); END", false},
        FailingPage{"a_gathered_row_in_an_outer_transaction", "CREATE TRIGGER boom AFTER INSERT ON task WHEN "
                                                              "new.title = 'boom' BEGIN SELECT RAISE(FAIL, 'boom'); END",
                    true},
        FailingPage{"a_row_written_at_once_in_an_outer_transaction", "CREATE TRIGGER boom AFTER INSERT ON task_like "
                                                                     "BEGIN SELECT RAISE(FAIL, 'boom'); END",
                    true},
    };
    return pages;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Writes, PageFailure, ::testing::ValuesIn(failingPages()), labelOf<FailingPage>);

namespace {

// A page whose rows carry long texts, of one kind of row.
struct LongTextPage {
    const char *label;
    std::function<Op(int index, const QString &text)> op;
};

void PrintTo(const LongTextPage &page, std::ostream *os)
{
    *os << page.label;
}

struct PageMemory : ::testing::TestWithParam<LongTextPage> {
    QTemporaryDir dir;

    // The heap in use once SQLite has given back the cache it can.
    static qint64 heldBytes(Replica &replica)
    {
        sqlite3_db_release_memory(replica.db().handle());
#if defined(__GLIBC__)
        malloc_trim(0);
        return qint64(mallinfo2().uordblks);
#else
        return 0;
#endif
    }
};

} // namespace

// Once a page is stored, neither the replica nor its statements keep the
// page's texts: what a page of long texts leaves held stays small beside it.
TEST_P(PageMemory, NothingOfAPageIsHeldAfterIt)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the heap in use is read from glibc";
#endif
    auto replica = Replica::open(dir.filePath(QStringLiteral("r.sqlite3")), kLocal);
    const auto onePage = [&](int from, int count, int textSize) {
        std::vector<Op> page;
        for (int i = from; i < from + count; ++i) {
            page.push_back(GetParam().op(i, QString(textSize, QLatin1Char('x')) + QString::number(i)));
        }
        replica->applyRemote(std::move(page));
    };
    onePage(0, 100, 8); // every statement a page uses made once
    const qint64 before = heldBytes(*replica);
    constexpr int kTextSize = 256 * 1024;
    onePage(100, 200, kTextSize); // some 50 MiB of text, twice over in the log
    onePage(300, 1, 8);
    const qint64 held = heldBytes(*replica) - before;
    EXPECT_LT(held, qint64(8) << 20) << "held after the page: " << held / (1 << 20) << " MiB";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PageMemory,
    ::testing::Values(
        LongTextPage{"task_descriptions",
                     [](int i, const QString &text) {
                         TaskRow t = sampleTask(QStringLiteral("t%1").arg(i % 60), {1000 + i, 0, kRemote});
                         t.description = text;
                         return opOf(t, "upsert_task", QStringLiteral("o%1").arg(i));
                     }},
        LongTextPage{"comment_messages",
                     [](int i, const QString &text) {
                         CommentRow c;
                         c.id = QStringLiteral("c%1").arg(i % 60);
                         c.taskId = QStringLiteral("t1");
                         c.authorId = QStringLiteral("m2");
                         c.message = text;
                         c.createdAt = 1;
                         c.setVersion({1000 + i, 0, kRemote});
                         return opOf(c, "upsert_comment", QStringLiteral("o%1").arg(i));
                     }},
        LongTextPage{"log_entries_of_rows_written_at_once",
                     [](int i, const QString &text) {
                         TaskLikeRow like;
                         like.taskId = text.left(64) + QString::number(i % 60);
                         like.memberId = text;
                         like.liked = true;
                         like.setVersion({1000 + i, 0, kRemote});
                         return opOf(like, "set_like", QStringLiteral("o%1").arg(i));
                     }}),
    labelOf<LongTextPage>);

// Replicas on two threads write at the same time (the background jobs open
// their own): each log entry holds its own operation, whole.
TEST(ReplicasOnTwoThreads, LogEachOperationWhole)
{
    QTemporaryDir dir;
    constexpr int kWrites = 300;
    std::array<std::vector<std::string>, 2> mismatches;
    std::array<std::thread, 2> writers;
    for (int w = 0; w < 2; ++w) {
        writers[std::size_t(w)] = std::thread([&, w] {
            auto replica = Replica::open(dir.filePath(QStringLiteral("r%1.sqlite3").arg(w)), kLocal);
            std::vector<Op> written;
            for (int i = 0; i < kWrites; ++i) {
                TaskRow t = sampleTask(QStringLiteral("t%1-%2").arg(w).arg(i), {1000 + i, 0, kLocal},
                                       QString(200 + 37 * w, QChar(u'а' + w)));
                written.push_back(opOf(t, "upsert_task", QStringLiteral("o%1-%2").arg(w).arg(i)));
                replica->appendOp(written.back());
            }
            for (const Op &op : written) {
                const std::vector<Json> rows = replica->selectJson(
                    "SELECT payload FROM op_log WHERE op_id = ?", {SqlValue(op.opId)});
                if (rows.size() != 1 || QByteArray::fromStdString(rows[0]["payload"].get<std::string>()) != op.toLogText()) {
                    mismatches[std::size_t(w)].push_back(op.opId.toStdString());
                }
            }
        });
    }
    for (std::thread &writer : writers) {
        writer.join();
    }
    EXPECT_TRUE(mismatches[0].empty()) << mismatches[0].size() << " entries differ, first " << mismatches[0].front();
    EXPECT_TRUE(mismatches[1].empty()) << mismatches[1].size() << " entries differ, first " << mismatches[1].front();
}
