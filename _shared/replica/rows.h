#pragma once

// Row records of the synchronised tables of the replica.  Each is one row of
// its table and the payload of its operation types: `toJson` writes the
// payload keys in a fixed order followed by the version ("hlc_ms",
// "hlc_counter", "device_id"), `fromJson` reads a payload or a table row.
// Readers throw orvane::JsonError naming the field.
//
// Each record's columns are listed once, in its field list below (type,
// member, column, flags, initial value): the members of the struct, its JSON
// keys and their order, its table (row_sql.h makes the CREATE statement, the
// writes and the reads from the same list).  The list's order is the order
// of the JSON keys and of the columns written and read; the flags say where
// a column added to an existing table is stored.

#include "_shared/replica/hlc.h"
#include "support/json.h"

#include <QString>

#include <optional>
#include <tuple>
#include <type_traits>

namespace orvane {

class Statement;
struct Op;
struct VersionedRow;

namespace field {
enum Flag : unsigned {
    Key = 1U << 0,          // part of the row's key (its primary key)
    NumberId = 1U << 1,     // an identifier that may arrive as a number (read as its decimal text)
    Required = 1U << 2,     // a flag that must be present (stored without a default)
    Defaulted = 1U << 3,    // text that may be missing: then the initial value, also the stored default
    Truncated = 1U << 4,    // a number that may arrive with a fraction (cut towards zero)
    ExactlyOne = 1U << 5,   // a flag that is true exactly when it is 1 (or true)
    OrHlcMs = 1U << 6,      // when missing, the row's own version stands in: written and stored always
    OrHlcCounter = 1U << 7, //
    OrDeviceId = 1U << 8,   //
    Later = 1U << 9,        // stored after the other columns (added to the table later), before the version
    AfterVersion = 1U << 10, // stored after the version columns (added to the table later)
    Repeats = 1U << 11,     // text that repeats from row to row of a list (read once, then shared)
    // Kept groups: columns that an edit seldom changes, each read by an index
    // or by triggers of the derived data; a group whose stored values equal
    // the new ones is left out of an update (see replica.cpp).
    Kept1 = 1U << 16,
    Kept2 = 1U << 17,
    Kept3 = 1U << 18,
};
constexpr unsigned kKeptShift = 16;
constexpr unsigned kKeptGroups = 3;
} // namespace field

// One column of a record: its name, the member it is kept in and its flags.
template <typename Row, typename T>
struct Field {
    using Type = T;
    const char *column;
    T Row::*member;
    unsigned flags;
    constexpr bool has(unsigned flag) const { return (flags & flag) != 0; }
};

// The field list of a record, as a tuple of Field.
template <typename Row>
struct RowFields;

template <typename Row, typename T>
constexpr Field<Row, T> rowField(const char *column, T Row::*member, unsigned flags)
{
    return {column, member, flags};
}

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The value a field is written and stored with: its member, or for a member
// the row's version stands in for, the member or that part of the version.
template <typename Row, typename T>
auto storedValue(const Row &r, const Field<Row, T> &f) -> std::conditional_t<kIsOptional<T>, T, const T &>
{
    if constexpr (std::is_base_of_v<VersionedRow, Row> && std::is_same_v<T, std::optional<qint64>>) {
        if (f.has(field::OrHlcMs)) {
            return (r.*f.member).value_or(r.hlcMs);
        }
        if (f.has(field::OrHlcCounter)) {
            return (r.*f.member).value_or(r.hlcCounter);
        }
    } else if constexpr (std::is_base_of_v<VersionedRow, Row> && std::is_same_v<T, std::optional<QString>>) {
        if (f.has(field::OrDeviceId)) {
            return (r.*f.member).value_or(r.deviceId);
        }
    }
    return r.*f.member;
}

// The members of a record, from its field list.
#define ORVANE_ROW_MEMBER(Type, member, column, flags, init) Type member = Type(init);
#define ORVANE_ROW_FIELD(Type, member, column, flags, init) ::orvane::rowField(column, &Row::member, flags),
// The field table of a record, from its field list.
#define ORVANE_ROW_FIELDS(RowType, LIST)                                                                          \
    template <>                                                                                                   \
    struct RowFields<RowType> {                                                                                   \
        using Row = RowType;                                                                                      \
        static constexpr auto list = std::tuple{LIST(ORVANE_ROW_FIELD)};                                          \
    };

struct VersionedRow {
    qint64 hlcMs = 0;
    qint64 hlcCounter = 0;
    QString deviceId; // the device of the row's version

    virtual ~VersionedRow() = default;

    // The entity key of the row: its entity_id in an operation.
    virtual QString rowId() const = 0;
    virtual Json toJson() const = 0;

    const QString &rowDeviceId() const { return deviceId; }
    HlcVersion version() const { return {hlcMs, hlcCounter, deviceId}; }
    void setVersion(const HlcVersion &v)
    {
        hlcMs = v.ms;
        hlcCounter = v.counter;
        deviceId = v.deviceId;
    }
    Json versionJson() const;

    // An operation carrying this row: entity_id = rowId(), the row's version,
    // payload = toJson(), and the base version when given.
    Op toOp(const QString &opType, const QString &actorId, const QString &opId,
            const std::optional<HlcVersion> &base = std::nullopt) const;

protected:
    VersionedRow() = default;
    VersionedRow(const VersionedRow &) = default;
    VersionedRow(VersionedRow &&) = default;
    VersionedRow &operator=(const VersionedRow &) = default;
    VersionedRow &operator=(VersionedRow &&) = default;
    void readVersion(const Json &j);
    void appendVersion(Json &j) const;
};

// ------------------------------------------------------------ field lists

#define ORVANE_PROJECT_FIELDS(F)                                                                                  \
    F(QString, id, "id", field::Key, )                                                                            \
    F(QString, key, "key", 0, )                                                                                   \
    F(QString, name, "name", 0, )                                                                                 \
    F(qint64, createdAt, "created_at", 0, )                                                                       \
    F(bool, deleted, "deleted", 0, )

#define ORVANE_MEMBER_FIELDS(F)                                                                                   \
    F(QString, id, "id", field::Key, )                                                                            \
    F(QString, kind, "kind", 0, ) /* "human" or "agent" */                                                        \
    F(QString, name, "name", 0, )                                                                                 \
    F(std::optional<QString>, email, "email", 0, )                                                                \
    F(std::optional<QString>, owner, "owner", 0, )                                                                \
    F(std::optional<QString>, host, "host", field::Later, )                                                       \
    F(std::optional<QString>, rules, "rules", field::Later, )                                                     \
    F(bool, isOwner, "is_owner", 0, )                                                                             \
    F(bool, deleted, "deleted", 0, )

#define ORVANE_PROJECT_MEMBER_FIELDS(F)                                                                           \
    F(QString, projectId, "project_id", field::Key, )                                                             \
    F(QString, memberId, "member_id", field::Key, )                                                               \
    F(QString, role, "role", 0, ) /* "lead" or "employee" */                                                      \
    F(bool, deleted, "deleted", 0, )

// Task groups kept: the project and deletion (the project index), the texts
// (the search index), the status, author and creation (the unread state).
#define ORVANE_TASK_FIELDS(F)                                                                                     \
    F(QString, id, "id", field::Key, )                                                                            \
    F(QString, projectId, "project_id", field::Kept1 | field::Repeats, )                                          \
    /* the number within the project, assigned by the server */                                                   \
    F(std::optional<qint64>, projectOrder, "project_order", 0, )                                                  \
    F(QString, status, "status", field::Kept3 | field::Repeats, )                                                 \
    F(QString, authorId, "author_id", field::Kept3 | field::Repeats, )                                            \
    F(std::optional<QString>, performerId, "performer_id", field::NumberId | field::Repeats, )                     \
    F(std::optional<qint64>, deadline, "deadline", 0, )                                                           \
    F(QString, title, "title", field::Kept2, )                                                                    \
    F(QString, description, "description", field::Kept2, )                                                       \
    /* JSON array text of attachment ids */                                                                       \
    F(QString, attachments, "attachments", field::Defaulted | field::Repeats, QStringLiteral("[]"))               \
    F(qint64, createdAt, "created_at", field::Kept3, )                                                            \
    F(bool, deleted, "deleted", field::Kept1, )

// The created_* columns hold the version at which the comment was first
// written; when missing, the row's own version stands in.
#define ORVANE_COMMENT_FIELDS(F)                                                                                  \
    F(QString, id, "id", field::Key, )                                                                            \
    F(QString, taskId, "task_id", field::Kept1, )                                                                 \
    F(QString, authorId, "author_id", field::Kept1, )                                                             \
    F(QString, message, "message", field::Kept2, )                                                                \
    F(qint64, createdAt, "created_at", 0, )                                                                       \
    F(std::optional<qint64>, editedAt, "edited_at", 0, )                                                          \
    F(bool, deleted, "deleted", field::Kept1, )                                                                   \
    F(std::optional<qint64>, createdHlcMs, "created_hlc_ms", field::OrHlcMs | field::AfterVersion | field::Kept1, ) \
    F(std::optional<qint64>, createdHlcCounter, "created_hlc_counter",                                            \
      field::OrHlcCounter | field::AfterVersion | field::Kept1, )                                                 \
    F(std::optional<QString>, createdDeviceId, "created_device_id",                                               \
      field::OrDeviceId | field::AfterVersion | field::Kept1, )

#define ORVANE_TASK_LIKE_FIELDS(F)                                                                                \
    F(QString, taskId, "task_id", field::Key, )                                                                   \
    F(QString, memberId, "member_id", field::Key, )                                                               \
    F(bool, liked, "liked", field::Required, )

#define ORVANE_ATTACHMENT_FIELDS(F)                                                                               \
    F(QString, id, "id", field::Key, )                                                                            \
    F(QString, taskId, "task_id", field::Kept1, )                                                                 \
    /* none for a task's own attachment */                                                                        \
    F(std::optional<QString>, commentId, "comment_id", field::NumberId, )                                         \
    F(QString, name, "name", 0, )                                                                                 \
    F(std::optional<QString>, mime, "mime", 0, )                                                                  \
    F(qint64, size, "size", 0, )                                                                                  \
    F(std::optional<QString>, sha256, "sha256", 0, )                                                              \
    F(bool, deleted, "deleted", field::Kept1, )

#define ORVANE_DEVICE_FIELDS(F)                                                                                   \
    F(QString, id, "id", field::Key, )                                                                            \
    F(QString, platform, "platform", 0, ) /* "mac" for this application's rows */                                 \
    F(std::optional<QString>, name, "name", 0, )                                                                  \
    F(bool, caffeine, "caffeine", 0, )                                                                            \
    F(std::optional<qint64>, battery, "battery", field::Truncated, ) /* percent */

#define ORVANE_DEVICE_CMD_FIELDS(F)                                                                               \
    F(QString, id, "id", field::Key, )                                                                            \
    F(QString, targetDeviceId, "target_device_id", 0, )                                                           \
    F(QString, kind, "kind", 0, ) /* "caffeine_on", "caffeine_off" or "run_stop" */                               \
    F(QString, payload, "payload", field::Defaulted, )

// A task id (the task was read), a task id + "#c" (its comments were read)
// or the empty text (the unread epoch).
#define ORVANE_TASK_READ_FIELDS(F) F(QString, taskId, "task_id", field::Key, )

// "task_id" and "comment_id" may be numbers; "uploaded" is true exactly when
// it is 1.
#define ORVANE_ATTACHMENT_OUTBOX_FIELDS(F)                                                                        \
    F(QString, id, "id", field::Key, )                                                                            \
    F(std::optional<QString>, taskId, "task_id", field::NumberId, )                                               \
    F(std::optional<QString>, commentId, "comment_id", field::NumberId, )                                         \
    F(QString, name, "name", 0, )                                                                                 \
    F(std::optional<QString>, mime, "mime", 0, )                                                                  \
    F(qint64, size, "size", 0, )                                                                                  \
    F(std::optional<QString>, sha256, "sha256", 0, )                                                              \
    F(qint64, createdAt, "created_at", 0, )                                                                       \
    F(bool, uploaded, "uploaded", field::ExactlyOne, )

// ------------------------------------------------------------------ records

struct ProjectRow : VersionedRow {
    ORVANE_PROJECT_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "project";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static ProjectRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(ProjectRow, ORVANE_PROJECT_FIELDS)

struct MemberRow : VersionedRow {
    ORVANE_MEMBER_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "member";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static MemberRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(MemberRow, ORVANE_MEMBER_FIELDS)

struct ProjectMemberRow : VersionedRow {
    ORVANE_PROJECT_MEMBER_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "project_member";
    QString rowId() const override { return projectId + QLatin1Char('/') + memberId; }
    Json toJson() const override;
    static ProjectMemberRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(ProjectMemberRow, ORVANE_PROJECT_MEMBER_FIELDS)

struct TaskRow : VersionedRow {
    ORVANE_TASK_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "task";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static TaskRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(TaskRow, ORVANE_TASK_FIELDS)

struct CommentRow : VersionedRow {
    ORVANE_COMMENT_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "comment";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static CommentRow fromJson(const Json &j);

    qint64 effectiveCreatedHlcMs() const { return createdHlcMs.value_or(hlcMs); }
    qint64 effectiveCreatedHlcCounter() const { return createdHlcCounter.value_or(hlcCounter); }
    QString effectiveCreatedDeviceId() const { return createdDeviceId.value_or(deviceId); }
    HlcVersion createdVersion() const
    {
        return {effectiveCreatedHlcMs(), effectiveCreatedHlcCounter(), effectiveCreatedDeviceId()};
    }
};
ORVANE_ROW_FIELDS(CommentRow, ORVANE_COMMENT_FIELDS)

struct TaskLikeRow : VersionedRow {
    ORVANE_TASK_LIKE_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "task_like";
    QString rowId() const override { return taskId + QLatin1Char('/') + memberId; }
    Json toJson() const override;
    static TaskLikeRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(TaskLikeRow, ORVANE_TASK_LIKE_FIELDS)

struct AttachmentRow : VersionedRow {
    ORVANE_ATTACHMENT_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "attachment";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static AttachmentRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(AttachmentRow, ORVANE_ATTACHMENT_FIELDS)

struct DeviceRow : VersionedRow {
    ORVANE_DEVICE_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "device";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static DeviceRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(DeviceRow, ORVANE_DEVICE_FIELDS)

struct DeviceCmdRow : VersionedRow {
    ORVANE_DEVICE_CMD_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "device_cmd";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static DeviceCmdRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(DeviceCmdRow, ORVANE_DEVICE_CMD_FIELDS)

struct TaskReadRow : VersionedRow {
    ORVANE_TASK_READ_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "task_read";
    QString rowId() const override { return taskId; }
    Json toJson() const override;
    static TaskReadRow fromJson(const Json &j);
};
ORVANE_ROW_FIELDS(TaskReadRow, ORVANE_TASK_READ_FIELDS)

// One row of attachment_outbox: a file waiting for upload.  Local to this
// device: no version, never synchronised.
struct AttachmentOutboxRow {
    ORVANE_ATTACHMENT_OUTBOX_FIELDS(ORVANE_ROW_MEMBER)

    static constexpr const char *kTable = "attachment_outbox";
    Json toJson() const;
    static AttachmentOutboxRow fromJson(const Json &j);
    friend bool operator==(const AttachmentOutboxRow &, const AttachmentOutboxRow &) = default;
};
ORVANE_ROW_FIELDS(AttachmentOutboxRow, ORVANE_ATTACHMENT_OUTBOX_FIELDS)

// The read-mark key of a task's comments, and back.
QString commentsReadId(const QString &taskId);
QString taskReadTaskId(const QString &key);

} // namespace orvane
