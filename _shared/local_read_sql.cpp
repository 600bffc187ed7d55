#include "_shared/local_read_sql.h"

#include "_shared/local_time_zone.h"
#include "_shared/orvane_api.h"
#include "_shared/replica/row_sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string>

namespace orvane::reads {

namespace {

// The record's column list after the alias, made once.
template <typename Row>
const char *aliasedColumns(const char *alias)
{
    static const std::string list = rowsql::columnList<Row>(alias);
    return list.c_str();
}

} // namespace

const char *const kTaskColumns = aliasedColumns<TaskRow>("t.");
const char *const kCommentColumns = aliasedColumns<CommentRow>("c.");
const char *const kMemberColumns = aliasedColumns<MemberRow>("m.");
const char *const kProjectColumns = aliasedColumns<ProjectRow>("p.");
const char *const kAttachmentColumns = aliasedColumns<AttachmentRow>("a.");
const char *const kDeviceColumns = aliasedColumns<DeviceRow>("d.");
const char *const kDeviceCmdColumns = aliasedColumns<DeviceCmdRow>("k.");

namespace {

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

namespace {

// Reads the row from column `from` on, in the order of its column list; with
// `repeated` (one per column), the texts of the fields that repeat are shared.
template <typename Row>
Row readRow(const Statement &s, int from, RepeatedTexts *repeated)
{
    Row row;
    int column = from;
    rowsql::forEachField<Row>([&](const auto &f) {
        using T = typename std::decay_t<decltype(f)>::Type;
        T &v = row.*f.member;
        RepeatedTexts *shared = repeated && f.has(field::Repeats) ? &repeated[column - from] : nullptr;
        if constexpr (std::is_same_v<T, QString>) {
            v = shared ? shared->text(s, column) : s.text(column);
        } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
            v = shared ? shared->optText(s, column) : s.optText(column);
        } else if constexpr (std::is_same_v<T, qint64>) {
            v = s.int64(column);
        } else if constexpr (std::is_same_v<T, std::optional<qint64>>) {
            v = s.optInt64(column);
        } else {
            static_assert(std::is_same_v<T, bool>);
            v = s.int64(column) != 0;
        }
        ++column;
    });
    if constexpr (rowsql::kVersioned<Row>) {
        row.hlcMs = s.int64(column);
        row.hlcCounter = s.int64(column + 1);
        row.deviceId = repeated ? repeated[column + 2 - from].text(s, column + 2) : s.text(column + 2);
    }
    return row;
}

} // namespace

// The repeated texts of the task rows of one statement, by column.
struct TaskTexts {
    std::array<RepeatedTexts, rowsql::columnCount<TaskRow>()> columns;
};

TaskRow readTask(const Statement &s, int i, TaskTexts *repeated)
{
    return readRow<TaskRow>(s, i, repeated ? repeated->columns.data() : nullptr);
}

CommentRow readComment(const Statement &s, int i)
{
    return readRow<CommentRow>(s, i, nullptr);
}

MemberRow readMember(const Statement &s, int i)
{
    return readRow<MemberRow>(s, i, nullptr);
}

ProjectRow readProject(const Statement &s, int i)
{
    return readRow<ProjectRow>(s, i, nullptr);
}

AttachmentRow readAttachment(const Statement &s, int i)
{
    return readRow<AttachmentRow>(s, i, nullptr);
}

DeviceRow readDevice(const Statement &s, int i)
{
    return readRow<DeviceRow>(s, i, nullptr);
}

DeviceCmdRow readDeviceCmd(const Statement &s, int i)
{
    return readRow<DeviceCmdRow>(s, i, nullptr);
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
    static const std::string q = sql({"SELECT ", aliasedColumns<ProjectMemberRow>("pm."),
                                      " FROM project_member pm WHERE pm.project_id = ? AND pm.deleted = 0 "
                                      "ORDER BY pm.rowid"});
    StatementScope s(r.db().cached(q));
    s->bind(1, projectId);
    std::vector<ProjectMemberRow> rows;
    while (s->step()) {
        rows.push_back(readRow<ProjectMemberRow>(*s, 0, nullptr));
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

std::vector<CommentRow> commentsAfter(Replica &r, const QString &taskId, qint64 createdAt, const QString &id)
{
    static const std::string q = sql({"SELECT ", kCommentColumns,
                                      " FROM comment c WHERE c.task_id = ? AND c.deleted = 0 "
                                      "AND (c.created_at > ? OR (c.created_at = ? AND c.id > ?)) "
                                      "ORDER BY c.created_at DESC, c.id DESC"});
    StatementScope s(r.db().cached(q));
    s->bind(1, taskId);
    s->bind(2, createdAt);
    s->bind(3, createdAt);
    s->bind(4, id);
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
    // An empty e-mail or owner is no e-mail or owner.
    if (m.email && !m.email->isEmpty()) {
        u.email = *m.email;
    } else if (m.isOwner) {
        u.email = m_ownerEmail;
    }
    if (!m.name.trimmed().isEmpty()) {
        u.name = m.name;
    }
    if (m.kind == QLatin1String("agent")) {
        if (m.owner && !m.owner->isEmpty()) {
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
