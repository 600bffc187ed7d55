#pragma once

// Domain records of the tracker: users, roles, projects, tasks, comments,
// attachments, boards, bots and the entries of a bot's inbox.
//
// Every record is a value with a JSON writer `toJson()`; most also have a
// reader `fromJson()`.  Readers throw orvane::JsonError naming the field (and
// the path of nested fields) when a required key is missing or has another
// type.  Three conventions hold for every record:
//
//  * identifiers are text; readers accept a JSON string or number and keep the
//    text, writers write a text that is the decimal form of a 64-bit integer
//    as a JSON number and every other text as a JSON string (`wireId`);
//  * times are ISO-8601 text in UTC with milliseconds and "Z" on writing; any
//    ISO-8601 text is accepted on reading;
//  * a task key is the project key, a hyphen and the task's number; it is
//    split at its last hyphen (`parseTaskKey`).

#include "support/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

// Raised for text that should hold a number and does not (a task key whose
// part after the last hyphen is not a decimal integer).
class FormatError : public Error {
public:
    using Error::Error;
};

// ---------------------------------------------------------------------------
// Identifiers, times, task keys

// A required identifier: a JSON string unchanged, a JSON integer as its
// decimal text.  Other JSON types are refused.
QString parseId(const Json &object, const char *key);
// The same; a missing key or JSON null gives nullopt.
std::optional<QString> parseIdOrNull(const Json &object, const char *key);
// One identifier value (not a field of an object); `what` names it in errors.
QString parseIdValue(const Json &value, const QString &what);

// True when `text` is the canonical decimal form of a signed 64-bit integer
// ("42", "-7", "0"; not "007", "+1" or " 1").
bool isDecimalId(const QString &text);
// The identifier for the wire: a canonical decimal text as a JSON number,
// every other text as a JSON string, nullopt as null.
Json wireId(const QString &id);
Json wireId(const std::optional<QString> &id);

// UTC ISO-8601 with milliseconds and "Z": "2024-05-06T07:08:09.010Z".
QString formatDateTime(const QDateTime &time);
Json serializeDateTime(const std::optional<QDateTime> &time);
Json serializeDateTime(const QDateTime &time);
// Parses ISO-8601 text.  A text with "Z" or an offset gives a UTC time, one
// without zone a local time.  Anything else fails, naming `field`.
QDateTime parseDateTimeText(const QString &text, const QString &field);
QDateTime deserializeDateTime(const Json &value, const QString &field);

struct TaskKey {
    QString projectKey;
    std::optional<qint64> number;

    bool operator==(const TaskKey &) const = default;
};

// "SHOP-42" -> (SHOP, 42); "A-B-7" -> (A-B, 7); "SHOP" -> (SHOP, none).
// Throws FormatError when the part after the last hyphen is not a decimal
// integer.
TaskKey parseTaskKey(const QString &key);

// The tracker's web base URL: the hosted service's address, used for task
// links and member mention links.  A setting; the environment variable
// ORVANE_API_URL does not change it.
QString trackerWebBaseUrl();
void setTrackerWebBaseUrl(const QString &url);
// The built-in hosted service address.
QString defaultTrackerWebBaseUrl();

// ---------------------------------------------------------------------------
// Task statuses

namespace task_status {
inline const QString open = QStringLiteral("open");
inline const QString inProgress = QStringLiteral("in_progress");
inline const QString solved = QStringLiteral("solved");
inline const QString backlog = QStringLiteral("backlog");
inline const QString closed = QStringLiteral("closed");
inline const QString declined = QStringLiteral("declined");
inline const QString idea = QStringLiteral("idea");
inline const QString needInfo = QStringLiteral("need_info");
} // namespace task_status

// "solved", "closed" and "declined".
bool isTerminalStatus(const QString &status);

// ---------------------------------------------------------------------------
// Roles

enum class ProjectRoleType { lead, employee };

QString roleName(ProjectRoleType role);
// Throws JsonError naming `field` when the text names no role.
ProjectRoleType parseRole(const QString &text, const QString &field = QStringLiteral("role_type"));

// ---------------------------------------------------------------------------
// Records

struct OrvaneUser {
    QString id;
    QString email;
    std::optional<QString> name;
    std::optional<QString> ownerId; // the owning human of a bot
    bool registered = false;
    bool isAdmin = false;
    bool isDeleted = false;

    static OrvaneUser fromJson(const Json &json);
    Json toJson() const;

    // The name when it is not blank (untrimmed), else the e-mail address.
    QString getNameOrEmail() const;
    // The lower-cased e-mail or name contains the lower-cased query.
    bool matches(const QString &query) const;
    // "Name (e-mail)", or the one of the two that is there.
    QString toNameWithEmailString() const;
    // The compact JSON text.
    QString toString() const;

    bool operator==(const OrvaneUser &) const = default;
};

struct UserRole {
    QString projectId;
    OrvaneUser user;
    ProjectRoleType roleType = ProjectRoleType::employee;

    static UserRole fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const UserRole &) const = default;
};

struct ProjectViewData {
    QString key;
    QString name;

    static ProjectViewData fromJson(const Json &json);
    Json toJson() const;
    // The application route of the project's board: "/" + key.
    QString getLink() const;

    bool operator==(const ProjectViewData &) const = default;
};

// Task counts by status, in the order they were read or written.
using StatusCounters = std::vector<std::pair<QString, qint64>>;

// A project's marks in the viewer's list: its unread tasks, and whether one
// of them mentions the viewer.
struct ProjectMarks {
    qint64 unreadTasks = 0;
    bool mentioned = false;

    bool operator==(const ProjectMarks &) const = default;
};

struct ProjectView {
    QString id;
    ProjectViewData data;
    StatusCounters viewerCounters;
    // Only the local client sets them; not in JSON.  The marks only where the
    // list was read with them.
    std::optional<qint64> lastActivityMs;
    std::optional<ProjectMarks> marks;

    static ProjectView fromJson(const Json &json);
    Json toJson() const;

    // The count for one status, 0 when it is not listed.
    qint64 viewerCounter(const QString &status) const;

    bool operator==(const ProjectView &) const = default;
};

struct Project {
    ProjectView view;
    QList<UserRole> roles;

    static Project fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const Project &) const = default;
};

// A participant added or changed by a project edit.  Writer only.
struct ParticipantEdit {
    QString email;
    ProjectRoleType roleType = ProjectRoleType::employee;

    Json toJson() const;

    bool operator==(const ParticipantEdit &) const = default;
};

// The editable content of a project.  Writer only.
struct ProjectData {
    ProjectViewData data;
    QList<ParticipantEdit> editedParticipants;
    QStringList deletedParticipants; // member identifiers

    Json toJson() const;

    bool operator==(const ProjectData &) const = default;
};

struct AttachmentView {
    QString id;
    std::optional<QUrl> downloadUrl;
    QString originalFileName;
    // From the local client only; not in JSON.
    std::optional<QString> mime;
    std::optional<qint64> size;

    static AttachmentView fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const AttachmentView &) const = default;
};

// The editable content of a task.
struct TaskData {
    QString title;
    QString description;
    std::optional<QString> performerId;
    std::optional<QDateTime> deadline;
    QStringList attachmentFileIds;

    static TaskData fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const TaskData &) const = default;
};

// A task as a card on a board.  Its JSON form is TaskData's.
struct TaskThumbnailView : TaskData {
    // A card built on the screen before the task exists has none; a TaskView
    // always has one.
    std::optional<QString> id;
    QString projectId;
    std::optional<QString> idempotencyKey;
    QString status;
    qint64 unreadComments = 0;
    qint64 totalComments = 0;
    bool neverOpened = false;
    bool unreadMention = false;

    bool isTerminal() const;
    // False without a deadline; otherwise true when the deadline is not later
    // than `now` (an overdue deadline counts too).
    bool hasDeadlineToday(const QDateTime &now = QDateTime::currentDateTime()) const;

    bool operator==(const TaskThumbnailView &) const = default;
};

// A task as opened.
struct TaskView : TaskThumbnailView {
    std::optional<qint64> projectOrder;
    OrvaneUser author;
    bool viewerLiked = false;
    qint64 totalLikes = 0;
    QDateTime createdAt;
    QList<AttachmentView> attachments;

    // "attachment_file_ids" is not read: the identifiers follow "attachments".
    static TaskView fromJson(const Json &json);
    Json toJson() const;

    // The identifier (always present for a TaskView).
    QString taskId() const { return id.value_or(QString()); }
    // Sets `attachments` and keeps `attachmentFileIds` following them.
    void setAttachments(QList<AttachmentView> list);

    std::optional<QString> getTaskKey(const QString &projectKey) const;
    std::optional<QString> getTaskLink(const QString &projectKey) const;
    std::optional<QString> getTaskFullLink(const QString &projectKey) const;

    bool operator==(const TaskView &) const = default;
};

// One task of a board: a plain card, or an opened task.
class BoardTask {
public:
    BoardTask(TaskThumbnailView card) : value_(std::move(card)) {}
    BoardTask(TaskView view) : value_(std::move(view)) {}

    // The fields every board task has.
    const TaskThumbnailView &card() const;
    const TaskThumbnailView *operator->() const { return &card(); }
    // The opened task, or null for a plain card.
    const TaskView *view() const { return std::get_if<TaskView>(&value_); }
    bool isView() const { return view() != nullptr; }

    // A plain card in TaskData form, a TaskView in its own form.
    Json toJson() const;

    bool operator==(const BoardTask &) const = default;

private:
    std::variant<TaskThumbnailView, TaskView> value_;
};

struct CommentView {
    QString id;
    QString taskId;
    OrvaneUser author;
    QString message; // markdown
    QDateTime commentedAt;
    bool viewerCanEdit = false;
    // Never read from or written to JSON.
    QList<AttachmentView> attachments;

    static CommentView fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const CommentView &) const = default;
};

// One row of a board's performer filter; no user for unassigned tasks.
struct ProjectPerformer {
    QString projectId;
    std::optional<OrvaneUser> user;

    bool operator==(const ProjectPerformer &) const = default;
};

// A board as the screens hold it.  Its task list may be edited in place to
// show a change before the board is loaded again.
struct BoardState {
    QString viewerId;
    QList<ProjectView> projects;
    QList<BoardTask> tasks;
    QList<UserRole> participants;
    std::optional<QString> shownTaskId;

    static BoardState fromJson(const Json &json);
    Json toJson() const;

    // Queries; lists keep the board's order.
    std::optional<BoardTask> getTask(const QString &taskId) const;
    std::optional<TaskView> getShowTask() const;
    std::optional<ProjectView> findProjectByKey(const QString &key) const;
    // Throws FormatError for a key whose last part is not a number.
    std::optional<TaskView> findTaskByKey(const QString &taskKey) const;
    // Throws Error "there is no project <id>".
    ProjectView getProject(const QString &projectId) const;
    QList<UserRole> getParticipants(const QString &projectId) const;
    std::optional<ProjectRoleType> findViewerRole(const QString &projectId) const;
    // Throws Error "user <id> is not in participants".
    OrvaneUser getUser(const QString &userId) const;
    OrvaneUser getViewer() const;
    QList<ProjectPerformer> getPerformers() const;
    QList<BoardTask> getUserTasks(const QString &projectId, const std::optional<QString> &performerId,
                                  const QString &status) const;
    QList<BoardTask> getFilterTasks(const QString &status) const;

    // Edits in place; a task that is not found leaves the board unchanged.
    void updateStatus(const QString &taskId, const QString &status, const std::optional<QString> &performerId);
    void editTask(const QString &taskId, const TaskData &taskData);
    void removeTask(const QString &idempotencyKey);
    void moveSolvedToClosed();

    bool operator==(const BoardState &) const = default;

private:
    int indexOfTask(const QString &taskId) const;
};

// A bot member.
struct AgentView {
    OrvaneUser user;
    std::optional<QString> host; // the device that runs the bot
    std::optional<QString> rules;

    static AgentView fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const AgentView &) const = default;
};

// One new message for a bot.  Writer only.
struct AgentInboxItem {
    QString id; // "hlc:" + ms + ":" + counter + ":" + device
    QString taskId;
    QString projectKey;
    qint64 projectOrder = 0;
    QString taskTitle;
    QString message;
    QDateTime commentedAt;
    QList<AttachmentView> attachments; // not written
    QString device;                    // not written

    Json toJson() const;

    bool operator==(const AgentInboxItem &) const = default;
};

// A task assigned to a bot.  Writer only.
struct AgentAssignmentItem {
    QString taskId;
    QString projectKey;
    qint64 projectOrder = 0;
    QString taskTitle;

    Json toJson() const;

    bool operator==(const AgentAssignmentItem &) const = default;
};

} // namespace orvane
