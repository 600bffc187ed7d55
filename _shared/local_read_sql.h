#pragma once

// The replica reads behind the local client's boards, lists, inbox and
// digest.  Rows are read column by column from cached statements (no JSON in
// between), every value is bound, and each statement is reset when its read
// is done so no read snapshot stays open.

#include "_shared/model.h"
#include "_shared/replica/replica.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace orvane::reads {

// Resets a cached statement when the scope ends.
class StatementScope {
public:
    explicit StatementScope(Statement &s) : m_s(s) {}
    ~StatementScope() { m_s.reset(); }
    StatementScope(const StatementScope &) = delete;
    StatementScope &operator=(const StatementScope &) = delete;
    Statement *operator->() { return &m_s; }
    Statement &operator*() { return m_s; }

private:
    Statement &m_s;
};

// Column lists and readers; a reader starts at the given column.
extern const char *const kTaskColumns;    // of alias t
extern const char *const kCommentColumns; // of alias c
extern const char *const kMemberColumns;  // of alias m
extern const char *const kProjectColumns; // of alias p
extern const char *const kAttachmentColumns; // of alias a
extern const char *const kDeviceColumns;     // of alias d
extern const char *const kDeviceCmdColumns;  // of alias k
struct TaskTexts;
// With `repeated`, the texts that repeat from row to row are shared.
TaskRow readTask(const Statement &s, int from = 0, TaskTexts *repeated = nullptr);
CommentRow readComment(const Statement &s, int from = 0);
MemberRow readMember(const Statement &s, int from = 0);
ProjectRow readProject(const Statement &s, int from = 0);
AttachmentRow readAttachment(const Statement &s, int from = 0);
DeviceRow readDevice(const Statement &s, int from = 0);
DeviceCmdRow readDeviceCmd(const Statement &s, int from = 0);

// Single rows, deleted ones included.
std::optional<MemberRow> member(Replica &r, const QString &id);
std::optional<ProjectRow> project(Replica &r, const QString &id);
std::optional<TaskRow> task(Replica &r, const QString &id);

// Every member row in table order, deleted ones included.
std::vector<MemberRow> members(Replica &r);
// Live projects with the key, oldest first, then by id.
std::vector<ProjectRow> projectsByKey(Replica &r, const QString &key);
// The live projects where one of the members has a live membership, by key.
std::vector<ProjectRow> projectsOfMembers(Replica &r, const QStringList &memberIds);
// The account projects of a member: its own and its live bots' projects.
std::vector<ProjectRow> accountProjects(Replica &r, const QString &memberId);
// Live member rows whose owner is the member, in table order.
std::vector<MemberRow> ownedBots(Replica &r, const QString &memberId);
// The live membership rows of a project, in table order.
std::vector<ProjectMemberRow> projectMembers(Replica &r, const QString &projectId);

enum class TaskList { Full, Active, Archive };
// The project's live tasks: the full list and the active list with deadline
// tasks first (earlier first), then numbered before unnumbered, then by
// number; the archive list (closed and declined) newest version first,
// then by id.
std::vector<TaskRow> tasks(Replica &r, const QString &projectId, TaskList list);
// A board's list and the per-status counts of every live task of the
// project, from one read of the project's tasks: the rows and their order
// are those of tasks(), the counts those of statusCounters().  The rows are
// ordered here rather than by SQLite, which would copy whole rows (titles
// and descriptions) into its sorter.
struct BoardRows {
    std::vector<TaskRow> rows;
    StatusCounters counters;
};
BoardRows boardRows(Replica &r, const QString &projectId, TaskList list);
// Per-status counts of the project's live tasks, statuses in text order.
StatusCounters statusCounters(Replica &r, const QString &projectId);
// The time of last activity of a project: the greatest of its created_at,
// the version milliseconds of its live tasks and of the live comments on
// them; none for a project without row.
std::optional<qint64> projectLastActivity(Replica &r, const QString &projectId);

// The task's live comments, newest first (created_at, then id, descending).
std::vector<CommentRow> comments(Replica &r, const QString &taskId);
// The task's live comments after (created_at, id), newest first: what came
// since the newest one a reader holds.
std::vector<CommentRow> commentsAfter(Replica &r, const QString &taskId, qint64 createdAt, const QString &id);
// The task's live comments in the order they were written.
std::vector<CommentRow> commentsOldestFirst(Replica &r, const QString &taskId);

// Live attachments of the comment, by version.
std::vector<AttachmentRow> commentAttachments(Replica &r, const QString &commentId);

// The acting member's conversion of member rows into users.
class UserBook {
public:
    explicit UserBook(Replica &r);
    OrvaneUser userOf(const MemberRow &m) const;
    // NotFoundException "Участник <id>" when the row is missing.
    OrvaneUser user(const QString &memberId);

private:
    Replica &m_r;
    QString m_ownerId;
    QString m_ownerEmail;
    QHash<QString, OrvaneUser> m_cache;
};

// The parts of a task view that come from other tables, read for a set of
// tasks at once.
struct TaskExtras {
    QHash<QString, qint64> comments;   // live comments per task
    QHash<QString, qint64> likes;      // liked rows per task
    QSet<QString> viewerLiked;         // tasks the viewer liked
    QHash<QString, QList<AttachmentView>> attachments; // own attachments, then pending uploads
};
// Derived: a project's many tasks at once, with the comment counts of the
// unread state; Plain: every task by its own queries over the tables.
enum class ExtrasReads { Derived, Plain };
TaskExtras taskExtras(Replica &r, const std::vector<TaskRow> &tasks, const QString &viewerId,
                      ExtrasReads how = ExtrasReads::Derived);

// Attachment views of a comment: its live rows, then its pending uploads.
QList<AttachmentView> commentAttachmentViews(Replica &r, const QString &commentId);
AttachmentView attachmentView(const AttachmentRow &a);

QDateTime localTimeOfMs(qint64 ms);

} // namespace orvane::reads
