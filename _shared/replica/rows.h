#pragma once

// Row records of the synchronised tables of the replica.  Each is one row of
// its table and the payload of its operation types: `toJson` writes the
// payload keys in a fixed order followed by the version ("hlc_ms",
// "hlc_counter", "device_id"), `fromJson` reads a payload or a table row.
// Readers throw orvane::JsonError naming the field.

#include "_shared/replica/hlc.h"
#include "support/json.h"

#include <QString>

#include <optional>

namespace orvane {

class Statement;
struct Op;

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
    VersionedRow &operator=(const VersionedRow &) = default;
    void readVersion(const Json &j);
    void appendVersion(Json &j) const;
};

struct ProjectRow : VersionedRow {
    QString id;
    QString key;
    QString name;
    qint64 createdAt = 0;
    bool deleted = false;

    static constexpr const char *kTable = "project";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static ProjectRow fromJson(const Json &j);
};

struct MemberRow : VersionedRow {
    QString id;
    QString kind; // "human" or "agent"
    QString name;
    std::optional<QString> email;
    std::optional<QString> owner;
    std::optional<QString> host;
    std::optional<QString> rules;
    bool isOwner = false;
    bool deleted = false;

    static constexpr const char *kTable = "member";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static MemberRow fromJson(const Json &j);
};

struct ProjectMemberRow : VersionedRow {
    QString projectId;
    QString memberId;
    QString role; // "lead" or "employee"
    bool deleted = false;

    static constexpr const char *kTable = "project_member";
    QString rowId() const override { return projectId + QLatin1Char('/') + memberId; }
    Json toJson() const override;
    static ProjectMemberRow fromJson(const Json &j);
};

struct TaskRow : VersionedRow {
    QString id;
    QString projectId;
    std::optional<qint64> projectOrder; // the number within the project, assigned by the server
    QString status;
    QString authorId;
    std::optional<QString> performerId;
    std::optional<qint64> deadline;
    QString title;
    QString description;
    QString attachments = QStringLiteral("[]"); // JSON array text of attachment ids
    qint64 createdAt = 0;
    bool deleted = false;

    static constexpr const char *kTable = "task";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static TaskRow fromJson(const Json &j);
};

struct CommentRow : VersionedRow {
    QString id;
    QString taskId;
    QString authorId;
    QString message;
    qint64 createdAt = 0;
    std::optional<qint64> editedAt;
    bool deleted = false;
    // The version at which the comment was first written; when missing, the
    // row's own version stands in.
    std::optional<qint64> createdHlcMs;
    std::optional<qint64> createdHlcCounter;
    std::optional<QString> createdDeviceId;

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

struct TaskLikeRow : VersionedRow {
    QString taskId;
    QString memberId;
    bool liked = false;

    static constexpr const char *kTable = "task_like";
    QString rowId() const override { return taskId + QLatin1Char('/') + memberId; }
    Json toJson() const override;
    static TaskLikeRow fromJson(const Json &j);
};

struct AttachmentRow : VersionedRow {
    QString id;
    QString taskId;
    std::optional<QString> commentId; // none for a task's own attachment
    QString name;
    std::optional<QString> mime;
    qint64 size = 0;
    std::optional<QString> sha256;
    bool deleted = false;

    static constexpr const char *kTable = "attachment";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static AttachmentRow fromJson(const Json &j);
};

struct DeviceRow : VersionedRow {
    QString id;
    QString platform; // "mac" for this application's rows
    std::optional<QString> name;
    bool caffeine = false;
    std::optional<qint64> battery; // percent

    static constexpr const char *kTable = "device";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static DeviceRow fromJson(const Json &j);
};

struct DeviceCmdRow : VersionedRow {
    QString id;
    QString targetDeviceId;
    QString kind; // "caffeine_on", "caffeine_off" or "run_stop"
    QString payload;

    static constexpr const char *kTable = "device_cmd";
    QString rowId() const override { return id; }
    Json toJson() const override;
    static DeviceCmdRow fromJson(const Json &j);
};

struct TaskReadRow : VersionedRow {
    // A task id (the task was read), a task id + "#c" (its comments were
    // read) or the empty text (the unread epoch).
    QString taskId;

    static constexpr const char *kTable = "task_read";
    QString rowId() const override { return taskId; }
    Json toJson() const override;
    static TaskReadRow fromJson(const Json &j);
};

// One row of attachment_outbox: a file waiting for upload.  Local to this
// device: no version, never synchronised.
struct AttachmentOutboxRow {
    QString id;
    std::optional<QString> taskId;
    std::optional<QString> commentId;
    QString name;
    std::optional<QString> mime;
    qint64 size = 0;
    std::optional<QString> sha256;
    qint64 createdAt = 0;
    bool uploaded = false;

    Json toJson() const;
    // "task_id" and "comment_id" may be numbers (read as decimal text);
    // "uploaded" is true exactly when it is 1.
    static AttachmentOutboxRow fromJson(const Json &j);
    friend bool operator==(const AttachmentOutboxRow &, const AttachmentOutboxRow &) = default;
};

// The read-mark key of a task's comments, and back.
QString commentsReadId(const QString &taskId);
QString taskReadTaskId(const QString &key);

} // namespace orvane
