#include "_shared/unread_queries.h"

#include "_shared/local_read_sql.h"
#include "_shared/replica/replica.h"
#include "_shared/utils.h"

#include <string>

namespace orvane {

using reads::StatementScope;

namespace {

// Parameters of the per-project statements:
//   ?1 project id, ?2 viewer, ?3..?5 the later of the epoch and the viewer's
//   membership version, ?6 the later of their milliseconds; status list
//   from ?7 on.
const char *const kFrom = " FROM task t LEFT JOIN task_read rc ON rc.task_id = t.id || '#c' "
                          "WHERE t.project_id = ?1 AND t.deleted = 0";

const char *const kFresh = "(t.author_id <> ?2 AND t.created_at > ?6 "
                           "AND NOT EXISTS (SELECT 1 FROM task_read ro WHERE ro.task_id = t.id))";

// A live comment of task t, not written by the viewer, created after the
// later of ?3..?5 and the comments-read mark of t.
//
// A comment's version is never before its creation version, so its hlc_ms is
// at least the threshold's milliseconds; that condition alone is answered by
// idx_comment_task (task id, hlc_ms) without reading the comment rows, which
// keeps the test cheap for tasks read since their last comment.
const char *const kUnreadComment =
    "c.task_id = t.id AND c.hlc_ms >= "
    " CASE WHEN rc.task_id IS NULL OR (?3, ?4, ?5) >= (rc.hlc_ms, rc.hlc_counter, rc.device_id) THEN ?3 ELSE rc.hlc_ms END "
    "AND c.deleted = 0 AND c.author_id <> ?2 "
    "AND (c.created_hlc_ms, c.created_hlc_counter, c.created_device_id) > ("
    " CASE WHEN rc.task_id IS NULL OR (?3, ?4, ?5) >= (rc.hlc_ms, rc.hlc_counter, rc.device_id) THEN ?3 ELSE rc.hlc_ms END,"
    " CASE WHEN rc.task_id IS NULL OR (?3, ?4, ?5) >= (rc.hlc_ms, rc.hlc_counter, rc.device_id) THEN ?4 ELSE rc.hlc_counter END,"
    " CASE WHEN rc.task_id IS NULL OR (?3, ?4, ?5) >= (rc.hlc_ms, rc.hlc_counter, rc.device_id) THEN ?5 ELSE rc.device_id END)";

// The same question answered from the replica's unread state (one row per
// live task, see replica_unread_state.cpp): the newest live comment not
// written by the viewer is the top when the viewer did not write it, else the
// other; it is unread when it is after ?3..?5 and after the comments-read mark.
#define STATE_UNREAD_COMMENT                                                                                          \
    "((s.top_author <> ?2 AND (s.top_ms, s.top_counter, s.top_device) > (?3, ?4, ?5) "                               \
    " AND (s.rc_ms IS NULL OR (s.top_ms, s.top_counter, s.top_device) > (s.rc_ms, s.rc_counter, s.rc_device))) "     \
    "OR (s.top_author = ?2 AND (s.other_ms, s.other_counter, s.other_device) > (?3, ?4, ?5) "                        \
    " AND (s.rc_ms IS NULL OR (s.other_ms, s.other_counter, s.other_device) > (s.rc_ms, s.rc_counter, s.rc_device))))"
const char *const kStateUnreadComment = STATE_UNREAD_COMMENT;

// The two kinds of unread task of the state, each from the index of its
// candidates (replica_unread_state.cpp; the conditions of a partial index
// are repeated as they stand there): the fresh tasks, and the tasks that are
// not fresh but hold an unread comment.  An unread comment is after the
// comments-read mark and after ?3..?5, and the newest comment is never older
// than it.
#define STATE_FRESH "(s.opened = 0 AND s.created_at > ?6 AND s.author_id <> ?2)"
#define STATE_UNSEEN                                                                                                  \
    "top_ms IS NOT NULL AND (rc_ms IS NULL OR (top_ms, top_counter, top_device) > (rc_ms, rc_counter, rc_device)) " \
    "AND s.top_ms >= ?3"
const char *const kStateFreshRows = " FROM unread_state s INDEXED BY unread_state_fresh "
                                    "WHERE s.project_id = ?1 AND " STATE_FRESH;
const char *const kStateCommentRows = " FROM unread_state s INDEXED BY unread_state_unseen WHERE s.project_id = ?1 "
                                      "AND " STATE_UNSEEN " AND NOT " STATE_FRESH " AND " STATE_UNREAD_COMMENT;

struct Threshold {
    HlcVersion version; // later of epoch and membership
    qint64 freshMs = 0;
};

Threshold thresholdOf(Replica &r, const QString &projectId, const QString &viewerId, const HlcVersion &epoch)
{
    Threshold t{epoch, epoch.ms};
    StatementScope s(r.db().cached("SELECT hlc_ms, hlc_counter, device_id FROM project_member "
                                   "WHERE project_id = ? AND member_id = ? AND deleted = 0"));
    s->bindAll(projectId, viewerId);
    if (s->step()) {
        const HlcVersion joined{s->int64(0), s->int64(1), s->text(2)};
        if (compareHlcVersion(joined, t.version) > 0) {
            t.version = joined;
        }
        t.freshMs = std::max(t.freshMs, joined.ms);
    }
    return t;
}

void bindCommon(Statement &s, const QString &projectId, const QString &viewerId, const Threshold &t)
{
    s.bindAll(projectId, viewerId, t.version.ms, t.version.counter, t.version.deviceId);
    if (s.parameterCount() >= 6) {
        s.bind(6, t.freshMs);
    }
}

QStringList taskProjects(Replica &r)
{
    StatementScope s(r.db().cached("SELECT DISTINCT project_id FROM task WHERE deleted = 0 ORDER BY project_id"));
    QStringList ids;
    while (s->step()) {
        ids.push_back(s->text(0));
    }
    return ids;
}

qint64 countInProject(Replica &r, const QString &viewerId, const HlcVersion &epoch, const QString &projectId,
                      const QStringList &statuses, bool useState)
{
    std::string statusIn;
    if (!statuses.isEmpty()) {
        statusIn = useState ? " AND s.status IN (" : " AND t.status IN (";
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            statusIn += (i ? ", ?" : "?") + std::to_string(7 + i);
        }
        statusIn += ")";
    }
    std::string q;
    if (useState) {
        q = std::string("SELECT (SELECT COUNT(*)") + kStateFreshRows + statusIn + ") + (SELECT COUNT(*)"
            + kStateCommentRows + statusIn + ")";
    } else {
        q = std::string("SELECT COUNT(*)") + kFrom + statusIn + " AND (" + kFresh
            + " OR EXISTS (SELECT 1 FROM comment c WHERE " + kUnreadComment + "))";
    }
    StatementScope s(r.db().cached(q));
    bindCommon(*s, projectId, viewerId, thresholdOf(r, projectId, viewerId, epoch));
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        s->bind(int(7 + i), statuses[i]);
    }
    return s->step() ? s->int64(0) : 0;
}

} // namespace

std::optional<HlcVersion> taskReadVersion(Replica &replica)
{
    StatementScope s(replica.db().cached("SELECT hlc_ms, hlc_counter, device_id FROM task_read WHERE task_id = ''"));
    if (s->step()) {
        return HlcVersion{s->int64(0), s->int64(1), s->text(2)};
    }
    return std::nullopt;
}

qint64 unreadTaskCount(Replica &replica, const QString &viewerId, const HlcVersion &epoch,
                       const std::optional<QString> &projectId, const QStringList &statuses)
{
    return unreadTaskCountWith(replica, viewerId, epoch, projectId, statuses, true);
}

qint64 unreadTaskCountWith(Replica &replica, const QString &viewerId, const HlcVersion &epoch,
                           const std::optional<QString> &projectId, const QStringList &statuses, bool useState)
{
    if (projectId) {
        return countInProject(replica, viewerId, epoch, *projectId, statuses, useState);
    }
    qint64 total = 0;
    for (const QString &id : taskProjects(replica)) {
        total += countInProject(replica, viewerId, epoch, id, statuses, useState);
    }
    return total;
}

// kUnreadComment with the task's row of the unread state in place of the
// task and its comments-read mark.
std::string unreadCommentOfState()
{
    std::string q = kUnreadComment;
    const std::pair<std::string, std::string> swaps[] = {
        {"c.task_id = t.id", "c.task_id = s.task_id"}, {"rc.task_id IS NULL", "s.rc_ms IS NULL"},
        {"rc.hlc_ms", "s.rc_ms"}, {"rc.hlc_counter", "s.rc_counter"}, {"rc.device_id", "s.rc_device"}};
    for (const auto &[from, to] : swaps) {
        for (std::size_t at = q.find(from); at != std::string::npos; at = q.find(from, at + to.size())) {
            q.replace(at, from.size(), to);
        }
    }
    return q;
}

QHash<QString, UnreadPair> unreadByTask(Replica &replica, const QString &projectId, const QString &viewerId,
                                        const HlcVersion &epoch)
{
    return unreadByTaskWith(replica, projectId, viewerId, epoch, true);
}

QHash<QString, UnreadPair> unreadByTaskWith(Replica &replica, const QString &projectId, const QString &viewerId,
                                            const HlcVersion &epoch, bool useState)
{
    // With the state, the comments are counted only for the tasks it says
    // hold an unread one.
    static const std::string plain = std::string("SELECT t.id, ") + kFresh
        + ", (SELECT COUNT(*) FROM comment c WHERE " + kUnreadComment + ")" + kFrom;
    static const std::string withState =
        std::string("SELECT s.task_id, s.author_id <> ?2 AND s.created_at > ?6 AND s.opened = 0, CASE WHEN ")
        + kStateUnreadComment + " THEN (SELECT COUNT(*) FROM comment c WHERE " + unreadCommentOfState()
        + ") ELSE 0 END FROM unread_state s WHERE s.project_id = ?1";
    StatementScope s(replica.db().cached(useState ? withState : plain));
    bindCommon(*s, projectId, viewerId, thresholdOf(replica, projectId, viewerId, epoch));
    QHash<QString, UnreadPair> pairs;
    while (s->step()) {
        pairs.insert(s->text(0), UnreadPair{s->int64(1) != 0, s->int64(2)});
    }
    return pairs;
}

QHash<QString, UnreadPair> unreadPairs(Replica &replica, const QString &projectId, const QString &viewerId,
                                       const HlcVersion &epoch)
{
    static const std::string count = "(SELECT COUNT(*) FROM comment c WHERE " + unreadCommentOfState() + ")";
    static const std::string q = std::string("SELECT s.task_id, 1, CASE WHEN ") + kStateUnreadComment + " THEN "
        + count + " ELSE 0 END" + kStateFreshRows + " UNION ALL SELECT s.task_id, 0, " + count + kStateCommentRows;
    StatementScope s(replica.db().cached(q));
    bindCommon(*s, projectId, viewerId, thresholdOf(replica, projectId, viewerId, epoch));
    QHash<QString, UnreadPair> pairs;
    while (s->step()) {
        pairs.insert(s->text(0), UnreadPair{s->int64(1) != 0, s->int64(2)});
    }
    return pairs;
}

std::optional<UnreadPair> unreadOfTask(Replica &replica, const QString &projectId, const QString &taskId,
                                       const QString &viewerId, const HlcVersion &epoch)
{
    // The task's row of the state; its comments are counted only when it
    // holds an unread one.
    static const std::string q = std::string("SELECT ") + STATE_FRESH + ", CASE WHEN " + kStateUnreadComment
        + " THEN (SELECT COUNT(*) FROM comment c WHERE " + unreadCommentOfState()
        + ") ELSE 0 END FROM unread_state s WHERE s.project_id = ?1 AND s.task_id = ?7";
    StatementScope s(replica.db().cached(q));
    bindCommon(*s, projectId, viewerId, thresholdOf(replica, projectId, viewerId, epoch));
    s->bind(7, taskId);
    if (!s->step()) {
        return std::nullopt;
    }
    return UnreadPair{s->int64(0) != 0, s->int64(1)};
}

std::optional<UnreadFlags> unreadFlagsOfTask(Replica &replica, const QString &projectId, const QString &taskId,
                                            const QString &viewerId, const HlcVersion &epoch)
{
    static const std::string q = std::string("SELECT ") + STATE_FRESH + ", " + kStateUnreadComment
        + " FROM unread_state s WHERE s.project_id = ?1 AND s.task_id = ?7";
    StatementScope s(replica.db().cached(q));
    bindCommon(*s, projectId, viewerId, thresholdOf(replica, projectId, viewerId, epoch));
    s->bind(7, taskId);
    if (!s->step()) {
        return std::nullopt;
    }
    return UnreadFlags{s->int64(0) != 0, s->int64(1) != 0};
}

QHash<QString, QString> unreadMentionTasks(Replica &replica, const QString &viewerId, const HlcVersion &epoch,
                                           const std::optional<QString> &projectId, const QString &name)
{
    return unreadMentionTasksWith(replica, viewerId, epoch, projectId, name, true);
}

QHash<QString, QString> unreadMentionTasksWith(Replica &replica, const QString &viewerId, const HlcVersion &epoch,
                                               const std::optional<QString> &projectId, const QString &name,
                                               bool useState)
{
    // With the state, only the tasks it says hold an unread comment are read.
    static const std::string withState =
        std::string("SELECT s.task_id, s.project_id, c.message FROM unread_state s INDEXED BY unread_state_unseen "
                    "JOIN comment c ON ")
        + unreadCommentOfState()
        + " WHERE s.project_id = ?1 AND " STATE_UNSEEN " AND " + kStateUnreadComment + " AND (instr(c.message, '@') > 0 OR instr(c.message, '/user/') > 0)";
    static const std::string plain =
        std::string("SELECT t.id, t.project_id, c.message FROM task t "
                    "LEFT JOIN task_read rc ON rc.task_id = t.id || '#c' "
                    "JOIN comment c ON ")
        + kUnreadComment
        + " WHERE t.project_id = ?1 AND t.deleted = 0 "
          "AND (instr(c.message, '@') > 0 OR instr(c.message, '/user/') > 0)";
    QHash<QString, QString> result;
    const QStringList projects = projectId ? QStringList{*projectId} : taskProjects(replica);
    for (const QString &p : projects) {
        StatementScope s(replica.db().cached(useState ? withState : plain));
        bindCommon(*s, p, viewerId, thresholdOf(replica, p, viewerId, epoch));
        while (s->step()) {
            const QString taskId = s->text(0);
            if (result.contains(taskId)) {
                continue;
            }
            const QString text = s->text(2);
            if (mentionsMemberLink(text, viewerId) || (!name.trimmed().isEmpty() && mentionsMember(text, name))) {
                result.insert(taskId, s->text(1));
            }
        }
    }
    return result;
}

} // namespace orvane
