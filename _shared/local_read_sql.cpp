#include "_shared/local_read_sql.h"

#include "_shared/local_time_zone.h"
#include "_shared/orvane_api.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace orvane::reads {

const char *const kTaskColumns = "t.id, t.project_id, t.project_order, t.status, t.author_id, t.performer_id, "
                                 "t.deadline, t.title, t.description, t.attachments, t.created_at, t.deleted, "
                                 "t.hlc_ms, t.hlc_counter, t.device_id";
const char *const kCommentColumns = "c.id, c.task_id, c.author_id, c.message, c.created_at, c.edited_at, c.deleted, "
                                    "c.created_hlc_ms, c.created_hlc_counter, c.created_device_id, "
                                    "c.hlc_ms, c.hlc_counter, c.device_id";
const char *const kMemberColumns = "m.id, m.kind, m.name, m.email, m.owner, m.host, m.rules, m.is_owner, m.deleted, "
                                   "m.hlc_ms, m.hlc_counter, m.device_id";
const char *const kProjectColumns = "p.id, p.key, p.name, p.created_at, p.deleted, p.hlc_ms, p.hlc_counter, p.device_id";
const char *const kAttachmentColumns = "a.id, a.task_id, a.comment_id, a.name, a.mime, a.size, a.sha256, a.deleted, "
                                       "a.hlc_ms, a.hlc_counter, a.device_id";

namespace {

void readVersionAt(const Statement &s, int at, VersionedRow &row)
{
    row.hlcMs = s.int64(at);
    row.hlcCounter = s.int64(at + 1);
    row.deviceId = s.text(at + 2);
}

std::string sql(std::initializer_list<const char *> parts)
{
    std::string text;
    for (const char *p : parts) {
        text += p;
    }
    return text;
}

} // namespace

namespace {

// The few texts a column repeats from row to row (a project's id, the
// statuses, the authors), each converted once and then shared.
class RepeatedTexts {
public:
    QString text(const Statement &s, int column)
    {
        sqlite3_stmt *stmt = s.handle();
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        if (!data) {
            return QString();
        }
        const QByteArrayView utf8(data, sqlite3_column_bytes(stmt, column));
        for (const Seen &seen : m_seen) {
            if (seen.utf8 == utf8) {
                return seen.text;
            }
        }
        QString text = utf8Text(utf8.data(), utf8.size());
        if (m_seen.size() < kKept) {
            m_seen.push_back(Seen{utf8.toByteArray(), text});
        }
        return text;
    }
    std::optional<QString> optText(const Statement &s, int column)
    {
        if (sqlite3_column_type(s.handle(), column) == SQLITE_NULL) {
            return std::nullopt;
        }
        return text(s, column);
    }

private:
    static constexpr std::size_t kKept = 8;
    struct Seen {
        QByteArray utf8;
        QString text;
    };
    std::vector<Seen> m_seen;
};

} // namespace

// The repeated texts of the task rows of one statement.
struct TaskTexts {
    RepeatedTexts projectId, status, authorId, performerId, attachments, deviceId;
};

TaskRow readTask(const Statement &s, int i, TaskTexts *repeated)
{
    TaskRow t;
    t.id = s.text(i);
    t.projectId = repeated ? repeated->projectId.text(s, i + 1) : s.text(i + 1);
    t.projectOrder = s.optInt64(i + 2);
    t.status = repeated ? repeated->status.text(s, i + 3) : s.text(i + 3);
    t.authorId = repeated ? repeated->authorId.text(s, i + 4) : s.text(i + 4);
    t.performerId = repeated ? repeated->performerId.optText(s, i + 5) : s.optText(i + 5);
    t.deadline = s.optInt64(i + 6);
    t.title = s.text(i + 7);
    t.description = s.text(i + 8);
    t.attachments = repeated ? repeated->attachments.text(s, i + 9) : s.text(i + 9);
    t.createdAt = s.int64(i + 10);
    t.deleted = s.int64(i + 11) != 0;
    t.hlcMs = s.int64(i + 12);
    t.hlcCounter = s.int64(i + 13);
    t.deviceId = repeated ? repeated->deviceId.text(s, i + 14) : s.text(i + 14);
    return t;
}

CommentRow readComment(const Statement &s, int i)
{
    CommentRow c;
    c.id = s.text(i);
    c.taskId = s.text(i + 1);
    c.authorId = s.text(i + 2);
    c.message = s.text(i + 3);
    c.createdAt = s.int64(i + 4);
    c.editedAt = s.optInt64(i + 5);
    c.deleted = s.int64(i + 6) != 0;
    c.createdHlcMs = s.int64(i + 7);
    c.createdHlcCounter = s.int64(i + 8);
    c.createdDeviceId = s.text(i + 9);
    readVersionAt(s, i + 10, c);
    return c;
}

MemberRow readMember(const Statement &s, int i)
{
    MemberRow m;
    m.id = s.text(i);
    m.kind = s.text(i + 1);
    m.name = s.text(i + 2);
    m.email = s.optText(i + 3);
    m.owner = s.optText(i + 4);
    m.host = s.optText(i + 5);
    m.rules = s.optText(i + 6);
    m.isOwner = s.int64(i + 7) != 0;
    m.deleted = s.int64(i + 8) != 0;
    readVersionAt(s, i + 9, m);
    return m;
}

ProjectRow readProject(const Statement &s, int i)
{
    ProjectRow p;
    p.id = s.text(i);
    p.key = s.text(i + 1);
    p.name = s.text(i + 2);
    p.createdAt = s.int64(i + 3);
    p.deleted = s.int64(i + 4) != 0;
    readVersionAt(s, i + 5, p);
    return p;
}

AttachmentRow readAttachment(const Statement &s, int i)
{
    AttachmentRow a;
    a.id = s.text(i);
    a.taskId = s.text(i + 1);
    a.commentId = s.optText(i + 2);
    a.name = s.text(i + 3);
    a.mime = s.optText(i + 4);
    a.size = s.int64(i + 5);
    a.sha256 = s.optText(i + 6);
    a.deleted = s.int64(i + 7) != 0;
    readVersionAt(s, i + 8, a);
    return a;
}

DeviceRow readDevice(const Statement &s, int i)
{
    DeviceRow d;
    d.id = s.text(i);
    d.platform = s.text(i + 1);
    d.name = s.optText(i + 2);
    d.caffeine = s.int64(i + 3) != 0;
    d.battery = s.optInt64(i + 4);
    readVersionAt(s, i + 5, d);
    return d;
}

std::optional<MemberRow> member(Replica &r, const QString &id)
{
    static const std::string q = sql({"SELECT ", kMemberColumns, " FROM member m WHERE m.id = ?"});
    StatementScope s(r.db().cached(q));
    s->bind(1, id);
    if (s->step()) {
        return readMember(*s);
    }
    return std::nullopt;
}

std::optional<ProjectRow> project(Replica &r, const QString &id)
{
    static const std::string q = sql({"SELECT ", kProjectColumns, " FROM project p WHERE p.id = ?"});
    StatementScope s(r.db().cached(q));
    s->bind(1, id);
    if (s->step()) {
        return readProject(*s);
    }
    return std::nullopt;
}

std::optional<TaskRow> task(Replica &r, const QString &id)
{
    static const std::string q = sql({"SELECT ", kTaskColumns, " FROM task t WHERE t.id = ?"});
    StatementScope s(r.db().cached(q));
    s->bind(1, id);
    if (s->step()) {
        return readTask(*s);
    }
    return std::nullopt;
}

std::vector<MemberRow> members(Replica &r)
{
    static const std::string q = sql({"SELECT ", kMemberColumns, " FROM member m ORDER BY m.rowid"});
    StatementScope s(r.db().cached(q));
    std::vector<MemberRow> rows;
    while (s->step()) {
        rows.push_back(readMember(*s));
    }
    return rows;
}

std::vector<ProjectRow> projectsByKey(Replica &r, const QString &key)
{
    static const std::string q = sql({"SELECT ", kProjectColumns,
                                      " FROM project p WHERE p.key = ? AND p.deleted = 0 ORDER BY p.created_at, p.id"});
    StatementScope s(r.db().cached(q));
    s->bind(1, key);
    std::vector<ProjectRow> rows;
    while (s->step()) {
        rows.push_back(readProject(*s));
    }
    return rows;
}

std::vector<ProjectRow> projectsOfMembers(Replica &r, const QStringList &memberIds)
{
    if (memberIds.isEmpty()) {
        return {};
    }
    std::string q = sql({"SELECT ", kProjectColumns,
                         " FROM project p WHERE p.deleted = 0 AND EXISTS (SELECT 1 FROM project_member pm "
                         "WHERE pm.project_id = p.id AND pm.deleted = 0 AND pm.member_id IN ("});
    for (qsizetype i = 0; i < memberIds.size(); ++i) {
        q += i == 0 ? "?" : ", ?";
    }
    q += ")) ORDER BY p.key, p.created_at, p.id";
    Statement s = r.db().prepare(q);
    for (qsizetype i = 0; i < memberIds.size(); ++i) {
        s.bind(int(i + 1), memberIds[i]);
    }
    std::vector<ProjectRow> rows;
    while (s.step()) {
        rows.push_back(readProject(s));
    }
    return rows;
}

std::vector<MemberRow> ownedBots(Replica &r, const QString &memberId)
{
    static const std::string q =
        sql({"SELECT ", kMemberColumns, " FROM member m WHERE m.owner = ? AND m.deleted = 0 ORDER BY m.rowid"});
    StatementScope s(r.db().cached(q));
    s->bind(1, memberId);
    std::vector<MemberRow> rows;
    while (s->step()) {
        rows.push_back(readMember(*s));
    }
    return rows;
}

std::vector<ProjectRow> accountProjects(Replica &r, const QString &memberId)
{
    QStringList ids{memberId};
    for (const MemberRow &bot : ownedBots(r, memberId)) {
        ids.push_back(bot.id);
    }
    return projectsOfMembers(r, ids);
}

std::vector<ProjectMemberRow> projectMembers(Replica &r, const QString &projectId)
{
    StatementScope s(r.db().cached("SELECT project_id, member_id, role, deleted, hlc_ms, hlc_counter, device_id "
                                   "FROM project_member WHERE project_id = ? AND deleted = 0 ORDER BY rowid"));
    s->bind(1, projectId);
    std::vector<ProjectMemberRow> rows;
    while (s->step()) {
        ProjectMemberRow pm;
        pm.projectId = s->text(0);
        pm.memberId = s->text(1);
        pm.role = s->text(2);
        pm.deleted = s->int64(3) != 0;
        readVersionAt(*s, 4, pm);
        rows.push_back(std::move(pm));
    }
    return rows;
}

std::vector<TaskRow> tasks(Replica &r, const QString &projectId, TaskList list)
{
    static const std::string byDeadline =
        " ORDER BY t.deadline IS NULL, t.deadline, t.project_order IS NULL, t.project_order, t.created_at, t.id";
    static const std::string full =
        sql({"SELECT ", kTaskColumns, " FROM task t WHERE t.project_id = ? AND t.deleted = 0"}) + byDeadline;
    static const std::string active = sql({"SELECT ", kTaskColumns,
                                           " FROM task t WHERE t.project_id = ? AND t.deleted = 0 "
                                           "AND t.status NOT IN ('closed', 'declined')"})
        + byDeadline;
    static const std::string archive = sql({"SELECT ", kTaskColumns,
                                            " FROM task t WHERE t.project_id = ? AND t.deleted = 0 "
                                            "AND t.status IN ('closed', 'declined') "
                                            "ORDER BY t.hlc_ms DESC, t.hlc_counter DESC, t.device_id ASC"});
    const std::string &q = list == TaskList::Full ? full : list == TaskList::Active ? active : archive;
    std::vector<TaskRow> rows;
    {
        // At most the project's live tasks, one row each in the unread state.
        StatementScope count(r.db().cached("SELECT count(*) FROM unread_state WHERE project_id = ?"));
        count->bind(1, projectId);
        if (count->step()) {
            rows.reserve(std::size_t(count->int64(0)));
        }
    }
    StatementScope s(r.db().cached(q));
    s->bind(1, projectId);
    TaskTexts repeated;
    while (s->step()) {
        rows.push_back(readTask(*s, 0, &repeated));
    }
    return rows;
}

StatusCounters statusCountersOf(const std::vector<TaskRow> &rows)
{
    StatusCounters counters;
    for (const TaskRow &t : rows) {
        const auto it = std::find_if(counters.begin(), counters.end(),
                                     [&](const auto &counter) { return counter.first == t.status; });
        if (it == counters.end()) {
            counters.emplace_back(t.status, 1);
        } else {
            ++it->second;
        }
    }
    // In SQLite's order of texts: by their UTF-8 bytes.
    std::sort(counters.begin(), counters.end(),
              [](const auto &a, const auto &b) { return a.first.toUtf8() < b.first.toUtf8(); });
    return counters;
}

StatusCounters statusCounters(Replica &r, const QString &projectId)
{
    StatementScope s(r.db().cached("SELECT status, COUNT(*) FROM task WHERE project_id = ? AND deleted = 0 "
                                   "GROUP BY status ORDER BY status"));
    s->bind(1, projectId);
    StatusCounters counters;
    while (s->step()) {
        counters.emplace_back(s->text(0), s->int64(1));
    }
    return counters;
}

std::optional<qint64> projectLastActivity(Replica &r, const QString &projectId)
{
    // The newest live comment of each task is found by walking the task's
    // comments backwards by version (idx_comment_task) to the first live one.
    StatementScope s(r.db().cached(
        "SELECT MAX(p.created_at, "
        "  COALESCE((SELECT MAX(t.hlc_ms) FROM task t WHERE t.project_id = p.id AND t.deleted = 0), 0), "
        "  COALESCE((SELECT MAX((SELECT c.hlc_ms FROM comment c WHERE c.task_id = t.id AND c.deleted = 0 "
        "                        ORDER BY c.hlc_ms DESC LIMIT 1)) "
        "            FROM task t WHERE t.project_id = p.id AND t.deleted = 0), 0)) "
        "FROM project p WHERE p.id = ?"));
    s->bind(1, projectId);
    if (s->step()) {
        return s->int64(0);
    }
    return std::nullopt;
}

std::vector<CommentRow> comments(Replica &r, const QString &taskId)
{
    static const std::string q = sql({"SELECT ", kCommentColumns,
                                      " FROM comment c WHERE c.task_id = ? AND c.deleted = 0 "
                                      "ORDER BY c.created_at DESC, c.id DESC"});
    StatementScope s(r.db().cached(q));
    s->bind(1, taskId);
    std::vector<CommentRow> rows;
    while (s->step()) {
        rows.push_back(readComment(*s));
    }
    return rows;
}

std::vector<CommentRow> commentsOldestFirst(Replica &r, const QString &taskId)
{
    static const std::string q = sql({"SELECT ", kCommentColumns,
                                      " FROM comment c WHERE c.task_id = ? AND c.deleted = 0 "
                                      "ORDER BY c.created_at, c.id"});
    StatementScope s(r.db().cached(q));
    s->bind(1, taskId);
    std::vector<CommentRow> rows;
    while (s->step()) {
        rows.push_back(readComment(*s));
    }
    return rows;
}

std::vector<AttachmentRow> commentAttachments(Replica &r, const QString &commentId)
{
    static const std::string q = sql({"SELECT ", kAttachmentColumns,
                                      " FROM attachment a WHERE a.comment_id = ? AND a.deleted = 0 "
                                      "ORDER BY a.hlc_ms, a.hlc_counter, a.device_id"});
    StatementScope s(r.db().cached(q));
    s->bind(1, commentId);
    std::vector<AttachmentRow> rows;
    while (s->step()) {
        rows.push_back(readAttachment(*s));
    }
    return rows;
}

QDateTime localTimeOfMs(qint64 ms)
{
    followSystemTimeZone();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

AttachmentView attachmentView(const AttachmentRow &a)
{
    AttachmentView v;
    v.id = a.id;
    v.originalFileName = a.name;
    v.mime = a.mime;
    v.size = a.size;
    return v;
}

namespace {

AttachmentView outboxView(const Statement &s, int i)
{
    AttachmentView v;
    v.id = s.text(i);
    v.originalFileName = s.text(i + 1);
    v.mime = s.optText(i + 2);
    v.size = s.int64(i + 3);
    return v;
}

void appendUnique(QList<AttachmentView> &list, AttachmentView view)
{
    for (const AttachmentView &a : list) {
        if (a.id == view.id) {
            return;
        }
    }
    list.push_back(std::move(view));
}

} // namespace

QList<AttachmentView> commentAttachmentViews(Replica &r, const QString &commentId)
{
    QList<AttachmentView> views;
    for (const AttachmentRow &a : commentAttachments(r, commentId)) {
        views.push_back(attachmentView(a));
    }
    StatementScope s(r.db().cached(
        "SELECT id, name, mime, size FROM attachment_outbox WHERE comment_id = ? ORDER BY created_at"));
    s->bind(1, commentId);
    while (s->step()) {
        appendUnique(views, outboxView(*s, 0));
    }
    return views;
}

TaskExtras taskExtras(Replica &r, const std::vector<TaskRow> &rows, const QString &viewerId, ExtrasReads how)
{
    TaskExtras extras;
    // Small sets are read task by task; a board is read per project at once,
    // its tasks taken from the unread state (one row per live task, the
    // project's rows side by side) and its comment counts from there too.
    QHash<QString, int> perProject;
    for (const TaskRow &t : rows) {
        ++perProject[t.projectId];
    }
    static constexpr int kProjectWide = 8;
    auto projectWide = [&](const QString &projectId) {
        return how == ExtrasReads::Derived && perProject.value(projectId) > kProjectWide;
    };

    auto run = [&](bool byProject, const QString &key) {
        {
            StatementScope s(r.db().cached(
                byProject ? "SELECT task_id, live_comments FROM unread_state WHERE project_id = ?1 AND live_comments > 0"
                          : "SELECT task_id, COUNT(*) FROM comment WHERE deleted = 0 AND task_id = ?1 GROUP BY task_id"));
            s->bind(1, key);
            while (s->step()) {
                extras.comments.insert(s->text(0), s->int64(1));
            }
        }
        {
            StatementScope s(r.db().cached(
                byProject ? "SELECT l.task_id, SUM(l.liked = 1), MAX(l.liked = 1 AND l.member_id = ?2) "
                            "FROM unread_state s JOIN task_like l ON l.task_id = s.task_id WHERE s.project_id = ?1 "
                            "GROUP BY s.task_id"
                          : "SELECT task_id, SUM(liked = 1), MAX(liked = 1 AND member_id = ?2) FROM task_like "
                            "WHERE task_id = ?1 GROUP BY task_id"));
            s->bindAll(key, viewerId);
            while (s->step()) {
                extras.likes.insert(s->text(0), s->int64(1));
                if (s->int64(2) != 0) {
                    extras.viewerLiked.insert(s->text(0));
                }
            }
        }
        {
            static const std::string perTask =
                sql({"SELECT ", kAttachmentColumns,
                     " FROM attachment a WHERE a.comment_id IS NULL AND a.deleted = 0 AND a.task_id = ?1 "
                     "ORDER BY a.hlc_ms, a.hlc_counter, a.device_id"});
            static const std::string perProject =
                sql({"SELECT ", kAttachmentColumns,
                     " FROM unread_state s JOIN attachment a ON a.task_id = s.task_id WHERE s.project_id = ?1 "
                     "AND a.comment_id IS NULL AND a.deleted = 0 ORDER BY a.hlc_ms, a.hlc_counter, a.device_id"});
            StatementScope s(r.db().cached(byProject ? perProject : perTask));
            s->bind(1, key);
            while (s->step()) {
                const AttachmentRow a = readAttachment(*s);
                extras.attachments[a.taskId].push_back(attachmentView(a));
            }
        }
        {
            StatementScope s(r.db().cached(
                byProject ? "SELECT o.task_id, o.id, o.name, o.mime, o.size FROM attachment_outbox o "
                            "JOIN unread_state s ON s.task_id = o.task_id WHERE s.project_id = ?1 "
                            "AND o.comment_id IS NULL ORDER BY o.created_at"
                          : "SELECT task_id, id, name, mime, size FROM attachment_outbox "
                            "WHERE comment_id IS NULL AND task_id = ?1 ORDER BY created_at"));
            s->bind(1, key);
            while (s->step()) {
                appendUnique(extras.attachments[s->text(0)], outboxView(*s, 1));
            }
        }
    };

    for (auto it = perProject.cbegin(); it != perProject.cend(); ++it) {
        if (projectWide(it.key())) {
            run(true, it.key());
        }
    }
    for (const TaskRow &t : rows) {
        if (!projectWide(t.projectId)) {
            run(false, t.id);
        }
    }
    return extras;
}

UserBook::UserBook(Replica &r) : m_r(r)
{
    m_ownerId = r.getMeta(QStringLiteral("owner_member_id")).value_or(QString());
    m_ownerEmail = r.getMeta(QStringLiteral("owner_email")).value_or(QString());
}

OrvaneUser UserBook::userOf(const MemberRow &m) const
{
    OrvaneUser u;
    u.id = m.id;
    if (m.email) {
        u.email = *m.email;
    } else if (m.isOwner) {
        u.email = m_ownerEmail;
    }
    if (!m.name.trimmed().isEmpty()) {
        u.name = m.name;
    }
    if (m.kind == QLatin1String("agent")) {
        if (m.owner) {
            u.ownerId = *m.owner;
        } else if (!m_ownerId.isEmpty()) {
            u.ownerId = m_ownerId;
        }
    }
    u.registered = true;
    u.isAdmin = m.isOwner;
    u.isDeleted = false;
    return u;
}

OrvaneUser UserBook::user(const QString &memberId)
{
    const auto cached = m_cache.constFind(memberId);
    if (cached != m_cache.cend()) {
        return cached.value();
    }
    const std::optional<MemberRow> row = member(m_r, memberId);
    if (!row) {
        throw NotFoundException(QStringLiteral("Участник ") + memberId);
    }
    OrvaneUser u = userOf(*row);
    m_cache.insert(memberId, u);
    return u;
}

} // namespace orvane::reads
