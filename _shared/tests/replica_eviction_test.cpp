/*
 * Exercises how a Replica sheds data: evicting whole projects, dropping participant entries whose
 * project is missing, and compacting the log of comments, read marks and devices. Tests build the
 * log through put(), which turns rows into operations with rising versions, applied as pulled or
 * appended as this device's own. The push watermark passed to the removal calls then decides which
 * own entries are still pending: those with a higher seq. Tests that look at published changes
 * drain and clear `received` after their setup, or the setup's changes would be counted too. The
 * longest tests compact a copy of the database file in one call and compare what is left.
 */
#include "replica_fixture.h"

#include "step_counter.h"

#include <QFile>

using namespace orvane;
using namespace orvane::test;

namespace {

struct ReplicaEvictionTest : ReplicaFixture {
    qint64 ms = 10'000;
    int opCounter = 0;

    // Pulled from the server (another device), or made here (pending until pushed).
    template <typename Row>
    Op put(Row row, const char *type, bool local = false)
    {
        // ms++ makes each put newer than the one before, whatever its kind: the first two are
        // stamped 10000 and 10001. The device id decides whose entry it is, and "dev-local" is the
        // id SetUp() opens the replica with.
        row.setVersion({ms++, 0, local ? QStringLiteral("dev-local") : QStringLiteral("srv")});
        const Op op = row.toOp(QString::fromLatin1(type), "m1", QStringLiteral("op%1").arg(++opCounter));
        if (local) {
            EXPECT_TRUE(replica->appendOp(op));
        } else {
            // A non-fatal EXPECT is needed here, because gtest's ASSERT macros cannot be used in a
            // function that returns a value.
            EXPECT_EQ(replica->applyRemote({op}).size(), 1u);
        }
        return op;
    }

    // Needs no project row, so tests can also use it to leave entries of a project that does not
    // exist. The operation's entity id joins both ids, as in "gone/m1".
    Op participant(const char *project, const char *member, bool local = false)
    {
        ProjectMemberRow pm;
        pm.projectId = project;
        pm.memberId = member;
        pm.role = "employee";
        return put(pm, "set_project_member", local);
    }

    // A project with tasks and everything that hangs off them.
    void fillProject(const char *projectId, int taskCount)
    {
        // Writes two log entries for the project and six for each task; the outbox row goes in
        // directly and adds none. Counted as rows that is 2 + 7 per task, so a project with one
        // task has 9.
        ProjectRow p;
        p.id = projectId;
        p.key = "K";
        p.name = "n";
        put(p, "upsert_project");
        participant(projectId, "m1");
        for (int i = 0; i < taskCount; ++i) {
            const QString taskId = QStringLiteral("%1-t%2").arg(projectId).arg(i);
            TaskRow t = sampleTask(taskId, {});
            t.projectId = projectId;
            put(t, "upsert_task");
            CommentRow c;
            c.id = taskId + "-c";
            c.taskId = taskId;
            c.authorId = "m1";
            c.message = "m";
            put(c, "upsert_comment");
            TaskLikeRow l;
            l.taskId = taskId;
            l.memberId = "m1";
            l.liked = true;
            put(l, "set_like");
            AttachmentRow a;
            a.id = taskId + "-a";
            a.taskId = taskId;
            a.name = "f";
            a.size = 1;
            put(a, "upsert_attachment");
            TaskReadRow r;
            r.taskId = taskId;
            put(r, "mark_task_read");
            // The row is reused for a second mark, under the id derived for the task's comments.
            // That id still has to begin with the task id, or rowsOf() would not count it.
            r.taskId = commentsReadId(taskId);
            put(r, "mark_task_read");
            AttachmentOutboxRow o;
            o.id = taskId + "-o";
            o.taskId = taskId;
            o.name = "f";
            replica->outboxInsert(o);
        }
    }

    // Tables without a project column are matched by the start of task_id, since fillProject()
    // names tasks after their project. One project id must therefore not begin with another: rows
    // of "p2" would count for "p" as well.
    qint64 rowsOf(const char *projectId)
    {
        const QString p = QString::fromLatin1(projectId);
        qint64 n = 0;
        for (const char *sql :
             {"SELECT count(*) FROM project WHERE id = ?", "SELECT count(*) FROM project_member WHERE project_id = ?",
              "SELECT count(*) FROM task WHERE project_id = ?",
              "SELECT count(*) FROM comment WHERE substr(task_id, 1, length(?)) = ?1",
              "SELECT count(*) FROM task_like WHERE substr(task_id, 1, length(?)) = ?1",
              "SELECT count(*) FROM attachment WHERE substr(task_id, 1, length(?)) = ?1",
              "SELECT count(*) FROM attachment_outbox WHERE substr(task_id, 1, length(?)) = ?1",
              "SELECT count(*) FROM task_read WHERE substr(task_id, 1, length(?)) = ?1"}) {
            Statement s = replica->db().prepare(sql);
            // The bare ? is parameter 1 and ?1 names it again, so a single bind fills both places
            // in the substr queries.
            s.bind(1, p);
            s.step();
            n += s.int64(0);
        }
        return n;
    }
};

} // namespace

TEST_F(ReplicaEvictionTest, EvictingAProjectRemovesItsRowsAndLogEntries)
{
    fillProject("gone", 3);
    fillProject("kept", 1);
    const qint64 keptLog = count("SELECT count(*) FROM op_log WHERE entity_id LIKE 'kept%'");
    // Deliveries are queued, so they have to run before the clear; otherwise the setup's changes
    // would arrive at the next drain.
    drain();
    received.clear();

    EXPECT_EQ(replica->evictProjectData({"gone"}, 0), QStringList({"gone"}));
    EXPECT_EQ(rowsOf("gone"), 0);
    EXPECT_EQ(rowsOf("kept"), 9);
    // Only the plain read marks of the evicted tasks stay in the log.
    const std::vector<Json> left = replica->selectJson("SELECT entity_id FROM op_log WHERE entity_id LIKE 'gone%' "
                                                       "ORDER BY entity_id");
    EXPECT_EQ(left, (std::vector<Json>{{{"entity_id", "gone-t0"}}, {{"entity_id", "gone-t1"}}, {{"entity_id", "gone-t2"}}}));
    EXPECT_EQ(count("SELECT count(*) FROM op_log WHERE entity_id LIKE 'kept%'"), keptLog);
    // The project's participant operation is published once.
    drain();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].op.entityId, QStringLiteral("gone/m1"));

    received.clear();
    // An empty list selects no project, not all of them: "kept" is still there, and nothing is
    // evicted or published.
    EXPECT_TRUE(replica->evictProjectData({}, 0).isEmpty());
    drain();
    EXPECT_TRUE(received.empty());
}

// The setup makes op1 (the project), op2 (m1), op3 and op4 (m2, both pending) and op5 (m3).
// Eviction leaves only op4 in the log and publishes op5, although the entry of op5 itself is
// removed.
TEST_F(ReplicaEvictionTest, EvictionKeepsTheNewestPendingParticipantEntry)
{
    fillProject("p", 0);
    participant("p", "m2", true);                   // pending, older
    const Op newest = participant("p", "m2", true); // pending, newest of m2
    const Op latest = participant("p", "m3");       // pulled, newest of the project
    drain();
    received.clear();

    // With watermark 0 nothing of this device is pushed yet. Even so the older pending entry of m2
    // goes, unlike in the compaction of comments, where each pending entry stays.
    replica->evictProjectData({"p"}, 0);
    const std::vector<Json> left = replica->selectJson("SELECT op_id FROM op_log WHERE op_type = 'set_project_member'");
    EXPECT_EQ(left, (std::vector<Json>{{{"op_id", newest.opId.toStdString()}}}));
    drain();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].op.opId, latest.opId);

    // Once pushed, the leftover entry of a project that no longer exists goes.
    EXPECT_EQ(replica->evictProjectOpTails(0), 0);
    // This watermark lies above every seq in the log, so op4 now counts as pushed.
    EXPECT_EQ(replica->evictProjectOpTails(1'000'000), 1);
}

// The removal of the participant entries of missing projects runs after
// every sweep: its work must not grow with the rest of the log.
TEST_F(ReplicaEvictionTest, RemovingParticipantEntriesOfMissingProjectsLooksAtThoseEntriesOnly)
{
    // This project exists, so its m1 entry has to survive both removals; it is the one entry
    // counted at the end.
    fillProject("p", 0);
    const auto stepsOfRemoval = [&] {
        participant("gone", "m2");
        participant("gone", "m3");
        // Created after the two puts, so that only the removal is measured. Both runs remove two
        // entries, which leaves the length of the log as the difference between them.
        StepCounter counter(replica->db().handle());
        EXPECT_EQ(replica->evictProjectOpTails(1'000'000), 2);
        return counter.steps();
    };
    const qint64 shortLog = stepsOfRemoval();

    std::vector<Op> comments;
    for (int i = 0; i < 3000; ++i) {
        CommentRow c;
        c.id = QStringLiteral("c%1").arg(i);
        c.taskId = QStringLiteral("p-t%1").arg(i % 10);
        c.authorId = "m1";
        c.message = "m";
        c.setVersion({ms++, 0, QStringLiteral("srv")});
        comments.push_back(c.toOp(QStringLiteral("upsert_comment"), "m1", QStringLiteral("bulk%1").arg(i)));
    }
    ASSERT_EQ(replica->applyRemote(comments).size(), comments.size());
    const qint64 longLog = stepsOfRemoval();

    // The slack of 500 is far below the 3,000 added entries, so a pass that spent even one step on
    // each of them would fail.
    EXPECT_LT(longLog, shortLog + 500) << "a log of 3,000 more entries";
    EXPECT_EQ(replica->selectJson("SELECT op_id FROM op_log WHERE op_type = 'set_project_member'").size(), 1u);
}

// With watermark 0 only v1 goes: "mine" stays because it is pending, and v2 stays as the newest
// entry that is not, although "mine" is newer. Raising the watermark makes "mine" an ordinary
// entry, and then v2 is superseded.
TEST_F(ReplicaEvictionTest, CompactionKeepsTheNewestAndEveryPendingEntry)
{
    CommentRow c;
    c.id = "c1";
    c.taskId = "t1";
    c.authorId = "m2";
    c.message = "v1";
    const Op older = put(c, "upsert_comment");
    c.message = "v2";
    const Op newer = put(c, "upsert_comment");
    c.message = "mine";
    const Op pending = put(c, "upsert_comment", true);
    TaskReadRow r;
    r.taskId = "t1";
    put(r, "mark_task_read");
    put(r, "mark_task_read");

    EXPECT_EQ(replica->vacuumComments(0), 1);
    const std::vector<Json> left = replica->selectJson(
        "SELECT op_id FROM op_log WHERE op_type IN ('upsert_comment', 'delete_comment') ORDER BY seq");
    EXPECT_EQ(left, (std::vector<Json>{{{"op_id", newer.opId.toStdString()}}, {{"op_id", pending.opId.toStdString()}}}));
    EXPECT_EQ(replica->vacuumComments(0), 0);
    EXPECT_EQ(replica->vacuumTaskReads(0), 1);
    // Once pushed, the own entry is the newest and the pulled one goes.
    EXPECT_EQ(replica->vacuumComments(1'000'000), 1);
}

TEST_F(ReplicaEvictionTest, DeviceRowsOlderThanAnHourGo)
{
    // The clock reads `now` at each call, so setting it after the replica was opened still works.
    // One hour is 3,600,000 ms, which puts the limit at 96,400,000: "old" is stamped 96,340,000,
    // and "fresh" 96,460,000 and 96,460,001.
    now = 100'000'000;
    DeviceRow d;
    d.platform = "mac";
    d.id = "old";
    ms = now - 61 * 60'000;
    put(d, "set_device");
    d.id = "fresh";
    ms = now - 59 * 60'000;
    put(d, "set_device");
    put(d, "set_device");

    // One older entry of "fresh", the entry and the row of "old".
    EXPECT_EQ(replica->vacuumDeviceRows(0), 3);
    QStringList devices;
    for (const DeviceRow &row : replica->deviceRows()) {
        devices << row.id;
    }
    EXPECT_EQ(devices, QStringList({"fresh"}));
    EXPECT_EQ(count("SELECT count(*) FROM op_log WHERE op_type = 'set_device'"), 1);
}

TEST_F(ReplicaEvictionTest, CompactionInSlicesRemovesWhatTheWholeCallRemoves)
{
    now = 100'000'000;
    // Several windows of entries: comments with older versions and pending
    // edits, read marks (the unread epoch's empty key first of all) and
    // devices old and fresh, between entries that are never compacted.
    for (int i = 0; i < 300; ++i) {
        // Two thirds of the comments get a second entry, which is a deletion for multiples of 5
        // and our own for multiples of 7. So c035 ends with a deletion of ours, while c003 keeps
        // its single version.
        CommentRow c;
        c.id = QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
        c.taskId = "t1";
        c.authorId = "m2";
        c.message = "v1";
        put(c, "upsert_comment");
        if (i % 3 != 0) {
            c.message = "v2";
            put(c, i % 5 == 0 ? "delete_comment" : "upsert_comment", i % 7 == 0);
        }
        TaskReadRow r;
        // Marks have to share keys for compaction to find older ones. Multiples of ten use the
        // empty key and the others give 36 task ids, so 300 marks fall on 37 keys.
        r.taskId = i % 10 == 0 ? QString() : QStringLiteral("t%1").arg(i % 40);
        put(r, "mark_task_read", i % 11 == 0);
        TaskLikeRow l;
        l.taskId = "t1";
        l.memberId = QStringLiteral("m%1").arg(i % 4);
        l.liked = i % 2 == 0;
        put(l, "set_like");
    }
    DeviceRow d;
    d.platform = "mac";
    for (const char *id : {"old", "fresh", "old2"}) {
        d.id = id;
        ms = now - (d.id == "fresh" ? 59 : 61) * 60'000;
        put(d, "set_device");
        put(d, "set_device");
    }
    // Closed first so that the copied file holds the whole database; SQLite may keep recent
    // changes of an open one in a separate file.
    replica->close();
    const QString whole = dir.filePath(QStringLiteral("whole.sqlite3"));
    ASSERT_TRUE(QFile::copy(path(), whole));
    std::unique_ptr<Replica> other = Replica::open(whole, QStringLiteral("dev-local"), clock());
    reopen();

    // Own entries up to 200 pushed, those of 60 to 90 set aside.
    const qint64 pushSeq = 200;
    const SeqRanges kept = {{60, 90}};
    const int removedWhole = other->vacuumComments(pushSeq, kept) + other->vacuumTaskReads(pushSeq, kept)
                             + other->vacuumDeviceRows(pushSeq, kept);
    int removed = 0;
    using Slice = int (Replica::*)(qint64, const SeqRanges &, CompactionCursor &);
    // The casts pick the overloads that take a cursor. Each kind of entry starts with a new
    // cursor, which then carries the position from slice to slice.
    for (const Slice slice :
         {Slice(&Replica::vacuumComments), Slice(&Replica::vacuumTaskReads), Slice(&Replica::vacuumDeviceRows)}) {
        CompactionCursor cursor;
        do {
            // Lowered before each call, so the loop ends at the first slice that does not raise it
            // again.
            cursor.more = false;
            removed += (replica.get()->*slice)(pushSeq, kept, cursor);
        } while (cursor.more);
    }
    // Keeps the comparison from passing on two runs that removed next to nothing.
    EXPECT_GT(removedWhole, 300);
    EXPECT_EQ(removed, removedWhole);
    // Equal totals could still hide different choices, so the surviving entries and devices are
    // compared as well.
    for (const char *sql : {"SELECT seq FROM op_log ORDER BY seq", "SELECT id FROM device ORDER BY id"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(replica->selectJson(sql), other->selectJson(sql));
    }
    other->close();
}

// After a whole compaction, one given where it began looks only at the
// entities of the entries since (and of this device's entries pending then),
// and removes from them what a whole one would: an older entry planted among
// the entries the first one had already looked at stays.
TEST_F(ReplicaEvictionTest, CompactionSinceAnEarlierOneLooksOnlyAtWhatCameSince)
{
    CommentRow c;
    c.taskId = "t1";
    c.authorId = "m2";
    const auto comment = [&](int i, const char *message, bool local = false) {
        // The padding yields "c001", the id spelled out in the SQL below.
        c.id = QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0'));
        c.message = QString::fromLatin1(message);
        return put(c, "upsert_comment", local);
    };
    for (int i = 0; i < 300; ++i) {
        comment(i, "v1");
        if (i % 3 == 0) {
            comment(i, "v2", i % 2 == 0); // some pending here
        }
    }
    // A watermark in the middle of the log leaves our entries of the second half pending during
    // the first compaction. The later one has to come back to them, as they count as pushed by
    // then.
    const qint64 firstPush = replica->lastSeq() / 2;
    const qint64 firstLast = replica->lastSeq();
    const auto compact = [&](qint64 pushSeq, std::optional<CompactionCursor::Since> since) {
        int removed = 0;
        CompactionCursor cursor;
        cursor.since = since;
        do {
            cursor.more = false;
            removed += replica->vacuumComments(pushSeq, {}, cursor);
        } while (cursor.more);
        return removed;
    };
    EXPECT_GT(compact(firstPush, std::nullopt), 0);
    // Finds the first gap behind a surviving entry. With seqs counted from 1, c001 has 3, c002 has
    // 4 and c003 has 5 and 6; the v1 of c003 was removed, so 4 has no successor and the result is
    // 5.
    const qint64 removedSeq =
        count("SELECT min(seq) + 1 FROM op_log WHERE seq + 1 NOT IN (SELECT seq FROM op_log) AND seq < 100");

    // Since: new versions of old comments and new comments (others' and
    // ours), and the push watermark moved past every entry pending before.
    for (int i = 0; i < 300; i += 7) {
        comment(i, "v3", i % 2 == 0);
    }
    comment(400, "v1");
    comment(400, "v2");
    // The last three entries are the v3 of c294 and the two of c400. Only the first is ours, so it
    // alone is still pending.
    const qint64 secondPush = replica->lastSeq() - 3;
    // An older entry of a comment that has no entry since, under a seq the
    // first compaction had emptied.
    replica->db().exec(QStringLiteral("INSERT INTO op_log (seq, op_id, device_id, actor_id, hlc_ms, hlc_counter, "
                                      "op_type, entity_id, payload) SELECT %1, 'planted', device_id, actor_id, 1, 0, "
                                      "op_type, entity_id, payload FROM op_log WHERE entity_id = 'c001'")
                           .arg(removedSeq)
                           .toStdString());
    // c001 was written once, so the INSERT copied exactly one row. The copy has a higher seq but
    // time 1: compaction goes by version, not by seq, and sees it as the older entry.
    ASSERT_EQ(count("SELECT count(*) FROM op_log WHERE entity_id = 'c001'"), 2);

    replica->close();
    const QString whole = dir.filePath(QStringLiteral("whole.sqlite3"));
    ASSERT_TRUE(QFile::copy(path(), whole));
    std::unique_ptr<Replica> other = Replica::open(whole, QStringLiteral("dev-local"), clock());
    reopen();

    const int removedSince = compact(secondPush, CompactionCursor::Since{firstLast, firstPush});
    const int removedWhole = other->vacuumComments(secondPush);
    EXPECT_GT(removedSince, 40);
    // The extra one is the planted entry: c001 has no entry since the first compaction, so only
    // the whole run looks at it.
    EXPECT_EQ(removedWhole, removedSince + 1);
    EXPECT_EQ(replica->selectJson("SELECT seq FROM op_log WHERE op_id <> 'planted' ORDER BY seq"),
              other->selectJson("SELECT seq FROM op_log ORDER BY seq"));
    EXPECT_EQ(count("SELECT count(*) FROM op_log WHERE op_id = 'planted'"), 1);
    other->close();
}
