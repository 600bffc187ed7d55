// The fixed read queries of the replica and the attachment outbox table.

#include "_shared/replica/replica.h"
#include "_shared/replica/row_sql.h"

namespace orvane {

namespace {

// Oldest version first: time, then counter, then device id to settle ties. The columns are
// unqualified, so this suits queries on a single table; joins use byVersionOf.
constexpr const char *kByVersion = " ORDER BY hlc_ms, hlc_counter, device_id";
// Spliced into the SQL as the right side of IN or NOT IN. Tasks in these statuses form the archive
// in tasks().
constexpr const char *kClosed = "('closed', 'declined')";

// One "?" per element, joined by ", ".
std::string marks(qsizetype n)
{
    // marks(3) gives "?, ?, ?" and marks(0) an empty text. The caller must bind exactly n values
    // at this place in the parameter order.
    std::string out;
    for (qsizetype i = 0; i < n; ++i) {
        out += i == 0 ? "?" : ", ?";
    }
    return out;
}

// Appends a condition that starts with AND, so the SQL must already have a WHERE and no ORDER BY
// yet. The parameters are positional: those of the earlier conditions must be in the list before
// this call.
void addWatermark(std::string &sql, std::vector<SqlValue> &params, const char *alias,
                  const std::optional<HlcVersion> &watermark)
{
    // Without a watermark no condition is added, and the query reads from the very first version.
    if (!watermark) {
        return;
    }
    const std::string a(alias);
    // SQLite compares the row values from left to right, and strictly. After a watermark of (100,
    // 2, 'b'), the versions (100, 2, 'c'), (100, 3, 'a') and (101, 0, 'a') pass, while (100, 2,
    // 'b') itself does not.
    sql += " AND (" + a + ".hlc_ms, " + a + ".hlc_counter, " + a + ".device_id) > (?, ?, ?)";
    params.emplace_back(watermark->ms);
    params.emplace_back(watermark->counter);
    params.emplace_back(watermark->deviceId);
}

// The alias is needed in joins, where both tables have these columns and a bare name would be
// ambiguous. The order is the one addWatermark compares by, so the last row returned has the
// highest version and can serve as the next watermark.
std::string byVersionOf(const char *alias)
{
    const std::string a(alias);
    return " ORDER BY " + a + ".hlc_ms, " + a + ".hlc_counter, " + a + ".device_id";
}

} // namespace

// ------------------------------------------------- members, owner, devices

std::vector<MemberRow> Replica::members()
{
    // Deleted members are included and the order is unspecified; the caller filters and sorts as
    // it needs.
    return selectRows<MemberRow>("SELECT * FROM member");
}

std::optional<MemberRow> Replica::member(const QString &memberId)
{
    // A deleted member is found too, so the caller must look at the row's deleted flag where it
    // matters.
    return selectOne<MemberRow>("SELECT * FROM member WHERE id = ?", {memberId});
}

std::optional<QString> Replica::ownerMemberFromJournal()
{
    // More than one live member can carry the owner flag; the one with the newest version wins,
    // and the device id settles equal times and counters, so the same rows give the same owner.
    const std::vector<Json> rows =
        selectJson("SELECT id FROM member WHERE is_owner = 1 AND deleted = 0 "
                   "ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC LIMIT 1");
    if (rows.empty()) {
        return std::nullopt;
    }
    return requireString(rows.front(), "id");
}

std::vector<DeviceRow> Replica::deviceRows()
{
    return selectRows<DeviceRow>("SELECT * FROM device ORDER BY id");
}

std::vector<DeviceCmdRow> Replica::deviceCmdsFor(const QString &targetDeviceId, const QString &afterId)
{
    // The id serves as the cursor: the comparison is strict and the order ascending, so passing
    // the last id received as afterId continues right after it. A command whose id sorts below
    // afterId is not returned.
    return selectRows<DeviceCmdRow>("SELECT * FROM device_cmd WHERE target_device_id = ? AND id > ? ORDER BY id",
                                    {targetDeviceId, afterId});
}

// ------------------------------------------------- projects and participants

std::vector<ProjectRow> Replica::projects()
{
    return selectRows<ProjectRow>("SELECT * FROM project WHERE deleted = 0 ORDER BY key");
}

std::optional<ProjectRow> Replica::project(const QString &projectId)
{
    return selectOne<ProjectRow>("SELECT * FROM project WHERE id = ?", {projectId});
}

std::vector<ProjectRow> Replica::projectsByKey(const QString &key)
{
    // Several live projects can share a key. The oldest comes first and the id settles equal
    // creation times, which keeps the choice made by projectByKey stable.
    return selectRows<ProjectRow>("SELECT * FROM project WHERE key = ? AND deleted = 0 ORDER BY created_at, id",
                                  {key});
}

std::optional<ProjectRow> Replica::projectByKey(const QString &key)
{
    std::vector<ProjectRow> rows = projectsByKey(key);
    if (rows.empty()) {
        return std::nullopt;
    }
    // The list is known not to be empty here, and it is local, so its first row, the oldest
    // project, can be moved out.
    return std::move(rows.front());
}

std::vector<ProjectRow> Replica::projectsOfMembers(const QStringList &memberIds)
{
    // No members means no projects, so no statement is built around an empty list.
    if (memberIds.isEmpty()) {
        return {};
    }
    std::vector<SqlValue> params;
    for (const QString &id : memberIds) {
        params.emplace_back(id);
    }
    // The join gives one row for each matching participant; DISTINCT folds them, so a project with
    // two of the given members is listed once. Participants marked deleted do not count.
    return selectRows<ProjectRow>(
        "SELECT DISTINCT p.* FROM project p JOIN project_member pm ON pm.project_id = p.id "
        "WHERE p.deleted = 0 AND pm.deleted = 0 AND pm.member_id IN (" + marks(memberIds.size()) + ") ORDER BY p.key",
        params);
}

std::vector<ProjectMemberRow> Replica::projectMembers(const QString &projectId)
{
    return selectRows<ProjectMemberRow>("SELECT * FROM project_member WHERE project_id = ? AND deleted = 0",
                                        {projectId});
}

std::optional<ProjectMemberRow> Replica::projectMember(const QString &projectId, const QString &memberId)
{
    // Unlike projectMembers, this also returns a row marked deleted, which lets a caller tell a
    // removed participant from one that was never there.
    return selectOne<ProjectMemberRow>("SELECT * FROM project_member WHERE project_id = ? AND member_id = ?",
                                       {projectId, memberId});
}

std::map<QString, qint64> Replica::projectLastActivity()
{
    ensureOpen();
    // SQLite's max of several arguments is NULL when one of them is, so a project without live
    // tasks or comments falls back on its creation time. Created at 100 with its newest task at
    // 250 and no comments, it gives max(100, 250, 100) = 250. Comments of deleted tasks are left
    // out, while deleted projects still get an entry.
    Statement s = m_db.prepare(
        "SELECT p.id, max(p.created_at, "
        "coalesce((SELECT max(t.hlc_ms) FROM task t WHERE t.project_id = p.id AND t.deleted = 0), p.created_at), "
        "coalesce((SELECT max(c.hlc_ms) FROM comment c JOIN task t ON c.task_id = t.id "
        "WHERE t.project_id = p.id AND t.deleted = 0 AND c.deleted = 0), p.created_at)) "
        "FROM project p");
    std::map<QString, qint64> result;
    while (s.step()) {
        result[s.text(0)] = s.int64(1);
    }
    return result;
}

// ------------------------------------------------------------------ tasks

std::optional<TaskRow> Replica::task(const QString &taskId)
{
    return selectOne<TaskRow>("SELECT * FROM task WHERE id = ?", {taskId});
}

std::vector<TaskRow> Replica::tasks(const QString &projectId, bool all, bool archive)
{
    std::string sql = "SELECT * FROM task WHERE project_id = ? AND deleted = 0";
    // `all` lifts only the status filter; `archive` still chooses the order below. With both set,
    // open and closed tasks come together, newest version first.
    if (!all) {
        sql += archive ? std::string(" AND status IN ") + kClosed : std::string(" AND status NOT IN ") + kClosed;
    }
    if (archive) {
        sql += " ORDER BY hlc_ms DESC, hlc_counter DESC, device_id ASC";
    } else {
        // SQLite sorts NULL first in ascending order; the IS NULL terms (0 or 1) push such rows to
        // the end instead. Deadlines 20, none, 10 come out as 10, 20, none, and project_order is
        // treated likewise among equal deadlines.
        sql += " ORDER BY deadline IS NULL, deadline, project_order IS NULL, project_order";
    }
    return selectRows<TaskRow>(sql, {projectId});
}

std::optional<TaskRow> Replica::taskByKeyOrder(const QString &projectKey, qint64 number)
{
    // A key and number can match several tasks. The oldest project goes first, and within it the
    // IN test yields 0 for an open task and 1 for a closed one, so an open task wins over a closed
    // one with the same number.
    return selectOne<TaskRow>(std::string("SELECT t.* FROM task t JOIN project p ON t.project_id = p.id "
                                          "WHERE p.key = ? AND t.project_order = ? AND t.deleted = 0 "
                                          "ORDER BY p.created_at, p.id, t.status IN ")
                                  + kClosed + " LIMIT 1",
                              {projectKey, number});
}

std::vector<TaskRow> Replica::agentDraftTasks(const QString &memberId)
{
    // EXISTS yields a task once however many of its comments match. The pattern's only wildcard is
    // its final %, so the message must begin with the given text; the text must stay in step with
    // whatever writes those comments.
    return selectRows<TaskRow>(std::string("SELECT t.* FROM task t WHERE t.deleted = 0 AND t.status NOT IN ") + kClosed
                                   + " AND EXISTS (SELECT 1 FROM comment c WHERE c.task_id = t.id AND c.deleted = 0 "
                                     "AND c.author_id = ? AND c.message LIKE ?) ORDER BY t.project_order",
                               {memberId, QStringLiteral("⏳ Готовлю ответ…%")});
}

// ------------------------------------------------------ comments and likes

std::vector<CommentRow> Replica::comments(const QString &taskId)
{
    // Ordered by creation and not by version, so a later edit does not move a comment; the id
    // settles equal times.
    return selectRows<CommentRow>(
        "SELECT * FROM comment WHERE task_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC", {taskId});
}

std::optional<CommentRow> Replica::comment(const QString &commentId)
{
    return selectOne<CommentRow>("SELECT * FROM comment WHERE id = ?", {commentId});
}

qint64 Replica::totalComments(const QString &taskId)
{
    ensureOpen();
    // A cached statement outlives this call, so it must be reset after reading; left on its row it
    // would keep a read open on the database.
    Statement &s = m_db.cached("SELECT count(*) FROM comment WHERE task_id = ? AND deleted = 0");
    s.bind(1, taskId);
    // An aggregate without GROUP BY gives exactly one row, 0 included, so the result of the step
    // needs no test.
    s.step();
    const qint64 n = s.int64(0);
    s.reset();
    return n;
}

std::vector<CommentRow> Replica::agentInboxComments(const QString &performerId, const QString &authorId,
                                                    const std::optional<HlcVersion> &watermark)
{
    std::string sql = "SELECT c.* FROM comment c JOIN task t ON c.task_id = t.id "
                      "WHERE t.performer_id = ? AND c.author_id = ? AND c.deleted = 0";
    // Bound in the order of the placeholders: performer, author, then the three values of
    // addWatermark.
    std::vector<SqlValue> params{performerId, authorId};
    addWatermark(sql, params, "c", watermark);
    sql += byVersionOf("c");
    return selectRows<CommentRow>(sql, params);
}

std::vector<CommentRow> Replica::agentMentionComments(const QString &memberId, const QString &authorId,
                                                      const std::optional<HlcVersion> &watermark)
{
    // The message test is coarse: an "@" anywhere passes, even one in a mail address. The rows are
    // candidates, and the caller has to find out who is really mentioned.
    std::string sql = "SELECT c.* FROM comment c JOIN task t ON c.task_id = t.id "
                      "WHERE c.author_id = ? AND c.deleted = 0 AND t.deleted = 0 "
                      "AND t.project_id IN (SELECT project_id FROM project_member WHERE member_id = ? AND deleted = 0) "
                      "AND (instr(c.message, '@') > 0 OR instr(c.message, '/user/') > 0)";
    // The author comes first because its placeholder does, the reverse of the order of the
    // method's arguments.
    std::vector<SqlValue> params{authorId, memberId};
    addWatermark(sql, params, "c", watermark);
    sql += byVersionOf("c");
    return selectRows<CommentRow>(sql, params);
}

qint64 Replica::totalLikes(const QString &taskId)
{
    ensureOpen();
    // A row with liked = 0 can remain for a member, so the rows alone are not the count.
    Statement &s = m_db.cached("SELECT count(*) FROM task_like WHERE task_id = ? AND liked = 1");
    s.bind(1, taskId);
    s.step();
    const qint64 n = s.int64(0);
    s.reset();
    return n;
}

bool Replica::liked(const QString &taskId, const QString &memberId)
{
    ensureOpen();
    Statement &s = m_db.cached("SELECT liked FROM task_like WHERE task_id = ? AND member_id = ?");
    s.bindAll(taskId, memberId);
    // The column is read only when there is a row; no row means not liked.
    const bool result = s.step() && s.int64(0) == 1;
    s.reset();
    return result;
}

// ------------------------------------------------------------ attachments

std::vector<AttachmentRow> Replica::taskAttachments(const QString &taskId)
{
    // Only files attached to the task itself; those of its comments have a comment_id and come
    // from commentAttachments.
    return selectRows<AttachmentRow>(
        std::string("SELECT * FROM attachment WHERE task_id = ? AND comment_id IS NULL AND deleted = 0") + kByVersion,
        {taskId});
}

std::vector<AttachmentRow> Replica::commentAttachments(const QString &commentId)
{
    return selectRows<AttachmentRow>(
        std::string("SELECT * FROM attachment WHERE comment_id = ? AND deleted = 0") + kByVersion, {commentId});
}

std::optional<AttachmentRow> Replica::attachment(const QString &attachmentId)
{
    return selectOne<AttachmentRow>("SELECT * FROM attachment WHERE id = ?", {attachmentId});
}

std::vector<AttachmentRow> Replica::agentInboxAttachments(const QString &performerId,
                                                          const std::optional<HlcVersion> &watermark)
{
    // Covers files of the task and of its comments alike, whoever added them: neither comment_id
    // nor an author is tested.
    std::string sql = "SELECT a.* FROM attachment a JOIN task t ON a.task_id = t.id "
                      "WHERE t.performer_id = ? AND a.deleted = 0";
    std::vector<SqlValue> params{performerId};
    addWatermark(sql, params, "a", watermark);
    sql += byVersionOf("a");
    return selectRows<AttachmentRow>(sql, params);
}

// -------------------------------------------------------- attachment outbox

void Replica::outboxInsert(const AttachmentOutboxRow &row)
{
    ensureOpen();
    // Built once, on the first call. The column list, the marks and bindRow all derive from the
    // same row type, so their number and order must agree.
    static const std::string sql = [] {
        std::string marks;
        for (int i = 0; i < rowsql::columnCount<AttachmentOutboxRow>(); ++i) {
            marks += i == 0 ? "?" : ", ?";
        }
        // A row that clashes on a unique key is replaced whole: every column takes the value given
        // in `row`, with nothing kept from the stored one.
        return std::string("INSERT OR REPLACE INTO attachment_outbox (") + rowsql::columnList<AttachmentOutboxRow>()
               + ") VALUES (" + marks + ")";
    }();
    Statement &insert = m_db.cached(sql);
    rowsql::bindRow(insert, row);
    insert.run();
}

void Replica::outboxBind(const QStringList &outboxIds, const std::optional<QString> &commentId,
                         const std::optional<QString> &taskId)
{
    // With neither id the SET clause would be empty and the SQL invalid.
    if (outboxIds.isEmpty() || (!commentId && !taskId)) {
        return;
    }
    ensureOpen();
    std::string sql = "UPDATE attachment_outbox SET ";
    std::vector<SqlValue> params;
    // Parameters are pushed in the order their marks appear. With both ids and two outbox rows the
    // text is "SET task_id = ?, comment_id = ? WHERE id IN (?, ?)". An id not given leaves its
    // column as it was, so this method cannot clear one.
    if (taskId) {
        sql += "task_id = ?";
        params.emplace_back(*taskId);
    }
    if (commentId) {
        sql += taskId ? ", comment_id = ?" : "comment_id = ?";
        params.emplace_back(*commentId);
    }
    sql += " WHERE id IN (" + marks(outboxIds.size()) + ")";
    for (const QString &id : outboxIds) {
        params.emplace_back(id);
    }
    // The text changes with the length of the list, so the statement is prepared for this call and
    // not cached.
    Statement s = m_db.prepare(sql);
    s.bindList(params);
    s.run();
}

std::vector<AttachmentOutboxRow> Replica::outboxByTask(const QString &taskId)
{
    // Once outboxBind gives a row a comment, it leaves this list and appears in outboxByComment.
    return selectRows<AttachmentOutboxRow>(
        "SELECT * FROM attachment_outbox WHERE task_id = ? AND comment_id IS NULL ORDER BY created_at", {taskId});
}

std::vector<AttachmentOutboxRow> Replica::outboxByComment(const QString &commentId)
{
    return selectRows<AttachmentOutboxRow>("SELECT * FROM attachment_outbox WHERE comment_id = ? ORDER BY created_at",
                                           {commentId});
}

std::optional<AttachmentOutboxRow> Replica::outboxById(const QString &outboxId)
{
    return selectOne<AttachmentOutboxRow>("SELECT * FROM attachment_outbox WHERE id = ?", {outboxId});
}

void Replica::outboxMarkUploaded(const QString &outboxId)
{
    ensureOpen();
    // The row stays in the table, and outboxAll still returns it, until outboxDelete removes it.
    // An unknown id changes nothing.
    m_db.cached("UPDATE attachment_outbox SET uploaded = 1 WHERE id = ?").bind(1, outboxId).run();
}

std::vector<AttachmentOutboxRow> Replica::outboxAll()
{
    // Uploaded and unbound rows are included; a caller that wants only the waiting ones must check
    // the flag.
    return selectRows<AttachmentOutboxRow>("SELECT * FROM attachment_outbox ORDER BY created_at");
}

void Replica::outboxDelete(const QString &outboxId)
{
    ensureOpen();
    m_db.cached("DELETE FROM attachment_outbox WHERE id = ?").bind(1, outboxId).run();
}

} // namespace orvane
