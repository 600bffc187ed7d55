/*
 * Checks what the replica's read queries return, and in which order, for tasks, projects, members,
 * comments, attachments, device commands and the outbox. Helpers build a row, and put() stamps it,
 * applies it as a pulled operation and returns it with its version. Tests edit such a returned
 * row, give it a newer version with next() and put it again, passing the former version as base
 * where a query needs to know what the edit started from. Expected results depend on the order of
 * the puts, since each stamp is one millisecond after the last.
 */
#include "replica_fixture.h"

using namespace orvane;
using namespace orvane::test;

namespace {

struct ReplicaQueriesTest : ReplicaFixture {
    qint64 ms = 10'000;
    int opCounter = 0;

    HlcVersion next(const char *device = "srv") { return {ms++, 0, QString::fromLatin1(device)}; }

    // Applies a row as a pulled operation.
    template <typename Row>
    Row put(Row row, const char *type, const char *actor = "m1", const std::optional<HlcVersion> &base = std::nullopt)
    {
        // Time 0 marks a row that has no version yet. A row that was put before keeps its old
        // stamp here, so an edit must call setVersion(next()) first.
        if (row.hlcMs == 0) {
            row.setVersion(next());
        }
        Op op = row.toOp(QString::fromLatin1(type), QString::fromLatin1(actor), QStringLiteral("op%1").arg(++opCounter),
                         base);
        EXPECT_EQ(replica->applyRemote({op}).size(), 1u) << type;
        // The row was taken by value, so the stamp is found only in the returned copy, not in the
        // caller's variable.
        return row;
    }

    ProjectRow project(const char *id, const char *key, qint64 createdAt)
    {
        ProjectRow p;
        p.id = id;
        p.key = key;
        p.name = id;
        p.createdAt = createdAt;
        return put(p, "upsert_project");
    }

    TaskRow task(const char *id, const char *projectId, std::optional<qint64> order, const char *status = "open",
                 std::optional<qint64> deadline = std::nullopt)
    {
        TaskRow t = sampleTask(id, {});
        t.projectId = projectId;
        t.projectOrder = order;
        t.status = status;
        t.deadline = deadline;
        return put(t, "upsert_task");
    }

    CommentRow comment(const char *id, const char *taskId, const char *author, const char *message)
    {
        CommentRow c;
        c.id = id;
        c.taskId = taskId;
        c.authorId = author;
        c.message = QString::fromUtf8(message);
        // Read before put() advances ms, so the creation time equals the time of the version.
        c.createdAt = ms;
        return put(c, "upsert_comment");
    }

    void participant(const char *projectId, const char *memberId)
    {
        ProjectMemberRow pm;
        pm.projectId = projectId;
        pm.memberId = memberId;
        pm.role = "employee";
        put(pm, "set_project_member");
    }

    template <typename Row>
    static QStringList ids(const std::vector<Row> &rows)
    {
        QStringList out;
        for (const Row &r : rows) {
            out << r.rowId();
        }
        return out;
    }
};

} // namespace

TEST_F(ReplicaQueriesTest, TaskListsAndLookupByKey)
{
    // Several tasks share order 3 on purpose: n3 and "closed" in p1, and other3 in p2, which has
    // the same key at first. The lookup by key and order has to choose between them.
    project("p1", "ORV", 100);
    project("p2", "ORV", 50); // older project with the same key
    task("dl9", "p1", 2, "open", 9);
    task("dl5", "p1", 4, "in_progress", 5);
    task("n1", "p1", 1);
    task("n3", "p1", 3);
    task("none", "p1", std::nullopt);
    task("closed", "p1", 3, "closed");
    task("declined", "p1", 6, "declined");
    TaskRow gone = task("gone", "p1", 7);
    gone.deleted = true;
    gone.setVersion(next());
    put(gone, "upsert_task");
    task("other3", "p2", 3, "closed");

    // Tasks with a deadline come first, the nearest leading, whatever their order number: dl5 has
    // order 4 and dl9 has 2. The rest follow by order, and the task without one is last.
    EXPECT_EQ(ids(replica->tasks("p1")), QStringList({"dl5", "dl9", "n1", "n3", "none"}));
    EXPECT_EQ(ids(replica->tasks("p1", false, true)), QStringList({"declined", "closed"})); // newest first
    // Open and finished tasks together, without the deleted one.
    EXPECT_EQ(replica->tasks("p1", true).size(), 7u);

    // The older project wins, also with a closed task; within one project the open task comes first.
    EXPECT_EQ(replica->taskByKeyOrder("ORV", 3)->id, QStringLiteral("other3"));
    project("p2", "XXX", 50); // p2 changes key
    EXPECT_EQ(replica->taskByKeyOrder("ORV", 3)->id, QStringLiteral("n3"));
    EXPECT_FALSE(replica->taskByKeyOrder("ORV", 7)); // deleted
    EXPECT_EQ(ids(replica->projectsByKey("ORV")), QStringList({"p1"}));
    EXPECT_EQ(ids(replica->projects()), QStringList({"p1", "p2"}));

    // Edits that keep, then change, the indexed project and deletion mark.
    TaskRow moved = *replica->task("n1");
    // The title edit leaves project and deletion mark as they were, and the next edit moves the
    // task. Both matter, because an index has to follow the second and stay right after the first.
    moved.title = "переименована";
    moved.setVersion(next());
    put(moved, "upsert_task");
    moved.projectId = "p2";
    moved.setVersion(next());
    put(moved, "upsert_task");
    EXPECT_EQ(ids(replica->tasks("p2", true)), QStringList({"n1", "other3"}));
    EXPECT_EQ(ids(replica->tasks("p1")), QStringList({"dl5", "dl9", "n3", "none"}));
    gone.deleted = false;
    gone.setVersion(next());
    put(gone, "upsert_task");
    // Seven again: n1 has left for p2 and "gone" is back.
    EXPECT_EQ(replica->tasks("p1", true).size(), 7u);
    EXPECT_EQ(replica->task("n1")->title, QStringLiteral("переименована"));
    // SQLite's check also compares indexes with their tables, so an entry left behind by the move
    // or the restored task would show up here.
    EXPECT_EQ(replica->selectJson("PRAGMA integrity_check").at(0)["integrity_check"], "ok");
}

TEST_F(ReplicaQueriesTest, MembersProjectsLikesAndActivity)
{
    EXPECT_TRUE(replica->projectsOfMembers({}).empty());
    project("pa", "B", 100);
    project("pb", "A", 200);
    project("empty", "C", 300);
    participant("pa", "m1");
    participant("pb", "m1");
    participant("pb", "m2");
    // Both members take part in pb, yet it is listed once.
    EXPECT_EQ(ids(replica->projectsOfMembers({"m1", "m2"})), QStringList({"pb", "pa"}));
    EXPECT_EQ(ids(replica->projectsOfMembers({"m2"})), QStringList({"pb"}));
    EXPECT_EQ(replica->projectMembers("pb").size(), 2u);

    MemberRow owner;
    owner.id = "m1";
    owner.kind = "human";
    owner.name = "Я";
    owner.isOwner = true;
    put(owner, "set_member");
    EXPECT_EQ(replica->ownerMemberFromJournal(), QStringLiteral("m1"));

    TaskLikeRow like;
    // No task t1 exists yet; a like is stored and counted without it.
    like.taskId = "t1";
    like.memberId = "m2";
    like.liked = true;
    put(like, "set_like");
    EXPECT_TRUE(replica->liked("t1", "m2"));
    EXPECT_FALSE(replica->liked("t1", "m1"));
    EXPECT_EQ(replica->totalLikes("t1"), 1);

    task("t1", "pa", 1);
    // put() advanced ms after stamping, so the task's version has the time just before it.
    const qint64 taskMs = ms - 1;
    TaskRow dead = task("t2", "pb", 2);
    comment("c1", "t2", "m1", "x");
    dead.deleted = true;
    dead.setVersion(next());
    put(dead, "upsert_task");
    const auto activity = replica->projectLastActivity();
    EXPECT_EQ(activity.at("pa"), taskMs);
    // Neither the deleted task nor the comment on it counts, which leaves the project's creation
    // time.
    EXPECT_EQ(activity.at("pb"), 200); // its only task is deleted
    EXPECT_EQ(activity.at("empty"), 300);
}

// The bot ends up as performer of all four tasks, each time by another route: assigned by the
// owner, taken by itself, or taken and then retitled by the owner. The base version passed with an
// edit tells who performed the task before it.
TEST_F(ReplicaQueriesTest, BotInboxQueries)
{
    project("p1", "ORV", 1);
    participant("p1", "bot");
    TaskRow assigned = task("assigned", "p1", 1);
    TaskRow assignedEdit = assigned;
    assignedEdit.performerId = QStringLiteral("bot");
    assignedEdit.setVersion(next());
    put(assignedEdit, "upsert_task", "owner", assigned.version());

    TaskRow already = task("already", "p1", 2);
    already.performerId = QStringLiteral("bot");
    already.setVersion(next());
    put(already, "upsert_task", "bot");
    TaskRow retitled = already;
    retitled.title = "другое";
    retitled.setVersion(next());
    put(retitled, "upsert_task", "owner", already.version()); // the bot was the performer before this edit

    TaskRow own = task("own", "p1", 3);
    own.performerId = QStringLiteral("bot");
    own.setVersion(next());
    put(own, "upsert_task", "bot"); // the bot gave it to itself

    TaskRow answered = task("answered", "p1", 4);
    answered.performerId = QStringLiteral("bot");
    answered.setVersion(next());
    put(answered, "upsert_task", "owner");
    // The other three tasks have no such comment from the bot, which is why the draft query finds
    // only this one.
    comment("ans", "answered", "bot", "⏳ Готовлю ответ… (12:00)");

    // (The assignments are read by the local client's inbox, inbox_test.cpp.)
    EXPECT_EQ(ids(replica->agentDraftTasks("bot")), QStringList({"answered"}));

    const CommentRow first = comment("c1", "assigned", "owner", "сделай");
    comment("c2", "assigned", "owner", "и ещё @bot");
    comment("c3", "assigned", "stranger", "@bot");
    comment("c4", "already", "owner", "без упоминания");
    // c3 is left out although it mentions the bot, as a stranger wrote it; c1 and c4 are in
    // without a mention. Given a version, the query returns only what is newer, so c1 itself drops
    // out.
    EXPECT_EQ(ids(replica->agentInboxComments("bot", "owner")), QStringList({"c1", "c2", "c4"}));
    EXPECT_EQ(ids(replica->agentInboxComments("bot", "owner", first.version())), QStringList({"c2", "c4"}));
    // Both conditions have to hold, a mention and the owner as author, which only c2 meets.
    EXPECT_EQ(ids(replica->agentMentionComments("bot", "owner")), QStringList({"c2"}));
    EXPECT_EQ(replica->totalComments("assigned"), 3);
    EXPECT_EQ(ids(replica->comments("assigned")), QStringList({"c3", "c2", "c1"}));

    AttachmentRow a;
    a.id = "a1";
    a.taskId = "assigned";
    a.name = "f";
    a.size = 1;
    const AttachmentRow stored = put(a, "upsert_attachment");
    a.id = "a2";
    // The task id stays set as well, yet with a comment id the attachment is listed under the
    // comment and no longer under the task.
    a.commentId = QStringLiteral("c1");
    a.hlcMs = 0;
    put(a, "upsert_attachment");
    EXPECT_EQ(ids(replica->agentInboxAttachments("bot")), QStringList({"a1", "a2"}));
    EXPECT_EQ(ids(replica->agentInboxAttachments("bot", stored.version())), QStringList({"a2"}));
    EXPECT_EQ(ids(replica->taskAttachments("assigned")), QStringList({"a1"}));
    EXPECT_EQ(ids(replica->commentAttachments("c1")), QStringList({"a2"}));
}

TEST_F(ReplicaQueriesTest, DeviceCommandsAndOutbox)
{
    for (const char *id : {"k1", "k2", "k3"}) {
        DeviceCmdRow c;
        c.id = id;
        c.targetDeviceId = QString::fromLatin1(id) == "k2" ? "other" : "d1";
        c.kind = "run_stop";
        put(c, "device_cmd");
    }
    QStringList got;
    for (const auto &c : replica->deviceCmdsFor("d1", "")) {
        got << c.id;
    }
    EXPECT_EQ(got, QStringList({"k1", "k3"}));
    // The second argument is the last command already seen: after k1 only k3 is left, as k2 is
    // meant for another device.
    EXPECT_EQ(replica->deviceCmdsFor("d1", "k1").size(), 1u);

    AttachmentOutboxRow row;
    row.id = "o1";
    row.taskId = QStringLiteral("t1");
    row.name = "a.png";
    row.size = 5;
    row.createdAt = 2;
    replica->outboxInsert(row);
    row.id = "o2";
    row.createdAt = 1;
    replica->outboxInsert(row);
    // o2 was inserted last but has the earlier creation time, and that decides the order.
    EXPECT_EQ(replica->outboxAll().front().id, QStringLiteral("o2"));
    EXPECT_EQ(replica->outboxByTask("t1").size(), 2u);

    replica->outboxBind({}, QStringLiteral("c9"), std::nullopt); // nothing
    replica->outboxBind({"o1"}, QStringLiteral("c1"), std::nullopt);
    const auto bound = replica->outboxById("o1");
    EXPECT_EQ(bound->taskId, QStringLiteral("t1")); // kept
    EXPECT_EQ(bound->commentId, QStringLiteral("c1"));
    // The bound row still names its task, but the list by task holds only rows without a comment,
    // so just o2 is left.
    EXPECT_EQ(replica->outboxByTask("t1").size(), 1u);
    EXPECT_EQ(replica->outboxByComment("c1").size(), 1u);
    EXPECT_FALSE(bound->uploaded);
    replica->outboxMarkUploaded("o1");
    EXPECT_TRUE(replica->outboxById("o1")->uploaded);
    replica->outboxDelete("o1");
    EXPECT_FALSE(replica->outboxById("o1"));
    // Inserting, binding, marking and deleting outbox rows must not write to the operation log;
    // the three commands are its only entries.
    EXPECT_EQ(count("SELECT count(*) FROM op_log WHERE op_type NOT IN ('device_cmd')"), 0);
}
