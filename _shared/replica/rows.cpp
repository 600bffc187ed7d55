#include "_shared/replica/rows.h"

#include "_shared/replica/op.h"

#include <cmath>

namespace orvane {

namespace {

const Json *present(const Json &j, const char *key)
{
    if (!j.is_object()) {
        throw JsonError(std::string("expected an object holding \"") + key + "\", got " + j.type_name());
    }
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// A flag: 0 or 1 (a boolean is accepted too); missing or null reads as false.
bool readFlag(const Json &j, const char *key)
{
    const Json *v = present(j, key);
    if (!v) {
        return false;
    }
    if (v->is_boolean()) {
        return v->get<bool>();
    }
    return requireInt(j, key) != 0;
}

// A flag that must be present.
bool requireFlag(const Json &j, const char *key)
{
    const Json &v = requireField(j, key);
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    return requireInt(j, key) != 0;
}

// An identifier that may arrive as a number: its decimal text.
std::optional<QString> optIdText(const Json &j, const char *key)
{
    const Json *v = present(j, key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        return v->is_number_unsigned() ? QString::number(v->get<quint64>()) : QString::number(v->get<qint64>());
    }
    return requireString(j, key);
}

Json optJson(const std::optional<QString> &v)
{
    return v ? Json(*v) : Json(nullptr);
}

Json optJson(const std::optional<qint64> &v)
{
    return v ? Json(*v) : Json(nullptr);
}

int flag(bool v)
{
    return v ? 1 : 0;
}

} // namespace

// ------------------------------------------------------------- VersionedRow

Json VersionedRow::versionJson() const
{
    Json j = Json::object();
    appendVersion(j);
    return j;
}

void VersionedRow::readVersion(const Json &j)
{
    hlcMs = requireInt(j, "hlc_ms");
    hlcCounter = requireInt(j, "hlc_counter");
    deviceId = requireString(j, "device_id");
}

void VersionedRow::appendVersion(Json &j) const
{
    j["hlc_ms"] = hlcMs;
    j["hlc_counter"] = hlcCounter;
    j["device_id"] = deviceId;
}

Op VersionedRow::toOp(const QString &opType, const QString &actorId, const QString &opId,
                      const std::optional<HlcVersion> &base) const
{
    Op op;
    op.opId = opId;
    op.opType = opType;
    op.entityId = rowId();
    op.deviceId = deviceId;
    op.actorId = actorId;
    op.hlcMs = hlcMs;
    op.hlcCounter = hlcCounter;
    op.payload = toJson();
    op.setBase(base);
    return op;
}

// --------------------------------------------------------------- ProjectRow

Json ProjectRow::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["key"] = key;
    j["name"] = name;
    j["created_at"] = createdAt;
    j["deleted"] = flag(deleted);
    appendVersion(j);
    return j;
}

ProjectRow ProjectRow::fromJson(const Json &j)
{
    ProjectRow r;
    r.id = requireString(j, "id");
    r.key = requireString(j, "key");
    r.name = requireString(j, "name");
    r.createdAt = requireInt(j, "created_at");
    r.deleted = readFlag(j, "deleted");
    r.readVersion(j);
    return r;
}

// ---------------------------------------------------------------- MemberRow

Json MemberRow::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["kind"] = kind;
    j["name"] = name;
    j["email"] = optJson(email);
    j["owner"] = optJson(owner);
    j["host"] = optJson(host);
    j["rules"] = optJson(rules);
    j["is_owner"] = flag(isOwner);
    j["deleted"] = flag(deleted);
    appendVersion(j);
    return j;
}

MemberRow MemberRow::fromJson(const Json &j)
{
    MemberRow r;
    r.id = requireString(j, "id");
    r.kind = requireString(j, "kind");
    r.name = requireString(j, "name");
    r.email = optString(j, "email");
    r.owner = optString(j, "owner");
    r.host = optString(j, "host");
    r.rules = optString(j, "rules");
    r.isOwner = readFlag(j, "is_owner");
    r.deleted = readFlag(j, "deleted");
    r.readVersion(j);
    return r;
}

// --------------------------------------------------------- ProjectMemberRow

Json ProjectMemberRow::toJson() const
{
    Json j = Json::object();
    j["project_id"] = projectId;
    j["member_id"] = memberId;
    j["role"] = role;
    j["deleted"] = flag(deleted);
    appendVersion(j);
    return j;
}

ProjectMemberRow ProjectMemberRow::fromJson(const Json &j)
{
    ProjectMemberRow r;
    r.projectId = requireString(j, "project_id");
    r.memberId = requireString(j, "member_id");
    r.role = requireString(j, "role");
    r.deleted = readFlag(j, "deleted");
    r.readVersion(j);
    return r;
}

// ------------------------------------------------------------------ TaskRow

Json TaskRow::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["project_id"] = projectId;
    j["project_order"] = optJson(projectOrder);
    j["status"] = status;
    j["author_id"] = authorId;
    j["performer_id"] = optJson(performerId);
    j["deadline"] = optJson(deadline);
    j["title"] = title;
    j["description"] = description;
    j["attachments"] = attachments;
    j["created_at"] = createdAt;
    j["deleted"] = flag(deleted);
    appendVersion(j);
    return j;
}

TaskRow TaskRow::fromJson(const Json &j)
{
    TaskRow r;
    r.id = requireString(j, "id");
    r.projectId = requireString(j, "project_id");
    r.projectOrder = optInt(j, "project_order");
    r.status = requireString(j, "status");
    r.authorId = requireString(j, "author_id");
    r.performerId = optIdText(j, "performer_id");
    r.deadline = optInt(j, "deadline");
    r.title = requireString(j, "title");
    r.description = requireString(j, "description");
    r.attachments = optString(j, "attachments").value_or(QStringLiteral("[]"));
    r.createdAt = requireInt(j, "created_at");
    r.deleted = readFlag(j, "deleted");
    r.readVersion(j);
    return r;
}

// --------------------------------------------------------------- CommentRow

Json CommentRow::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["task_id"] = taskId;
    j["author_id"] = authorId;
    j["message"] = message;
    j["created_at"] = createdAt;
    j["edited_at"] = optJson(editedAt);
    j["deleted"] = flag(deleted);
    j["created_hlc_ms"] = effectiveCreatedHlcMs();
    j["created_hlc_counter"] = effectiveCreatedHlcCounter();
    j["created_device_id"] = effectiveCreatedDeviceId();
    appendVersion(j);
    return j;
}

CommentRow CommentRow::fromJson(const Json &j)
{
    CommentRow r;
    r.id = requireString(j, "id");
    r.taskId = requireString(j, "task_id");
    r.authorId = requireString(j, "author_id");
    r.message = requireString(j, "message");
    r.createdAt = requireInt(j, "created_at");
    r.editedAt = optInt(j, "edited_at");
    r.deleted = readFlag(j, "deleted");
    r.createdHlcMs = optInt(j, "created_hlc_ms");
    r.createdHlcCounter = optInt(j, "created_hlc_counter");
    r.createdDeviceId = optString(j, "created_device_id");
    r.readVersion(j);
    return r;
}

// -------------------------------------------------------------- TaskLikeRow

Json TaskLikeRow::toJson() const
{
    Json j = Json::object();
    j["task_id"] = taskId;
    j["member_id"] = memberId;
    j["liked"] = flag(liked);
    appendVersion(j);
    return j;
}

TaskLikeRow TaskLikeRow::fromJson(const Json &j)
{
    TaskLikeRow r;
    r.taskId = requireString(j, "task_id");
    r.memberId = requireString(j, "member_id");
    r.liked = requireFlag(j, "liked");
    r.readVersion(j);
    return r;
}

// ------------------------------------------------------------ AttachmentRow

Json AttachmentRow::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["task_id"] = taskId;
    j["comment_id"] = optJson(commentId);
    j["name"] = name;
    j["mime"] = optJson(mime);
    j["size"] = size;
    j["sha256"] = optJson(sha256);
    j["deleted"] = flag(deleted);
    appendVersion(j);
    return j;
}

AttachmentRow AttachmentRow::fromJson(const Json &j)
{
    AttachmentRow r;
    r.id = requireString(j, "id");
    r.taskId = requireString(j, "task_id");
    r.commentId = optIdText(j, "comment_id");
    r.name = requireString(j, "name");
    r.mime = optString(j, "mime");
    r.size = requireInt(j, "size");
    r.sha256 = optString(j, "sha256");
    r.deleted = readFlag(j, "deleted");
    r.readVersion(j);
    return r;
}

// ---------------------------------------------------------------- DeviceRow

Json DeviceRow::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["platform"] = platform;
    j["name"] = optJson(name);
    j["caffeine"] = flag(caffeine);
    j["battery"] = optJson(battery);
    appendVersion(j);
    return j;
}

DeviceRow DeviceRow::fromJson(const Json &j)
{
    DeviceRow r;
    r.id = requireString(j, "id");
    r.platform = requireString(j, "platform");
    r.name = optString(j, "name");
    r.caffeine = readFlag(j, "caffeine");
    if (const Json *battery = present(j, "battery")) {
        if (battery->is_number_integer()) {
            r.battery = int64Value(*battery, "battery");
        } else if (battery->is_number_float() && std::isfinite(battery->get<double>())
                   && std::fabs(battery->get<double>()) < 9.0e18) {
            r.battery = qint64(std::trunc(battery->get<double>()));
        } else {
            throw JsonError(std::string("field \"battery\" must be a number, got ") + battery->type_name());
        }
    }
    r.readVersion(j);
    return r;
}

// ------------------------------------------------------------- DeviceCmdRow

Json DeviceCmdRow::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["target_device_id"] = targetDeviceId;
    j["kind"] = kind;
    j["payload"] = payload;
    appendVersion(j);
    return j;
}

DeviceCmdRow DeviceCmdRow::fromJson(const Json &j)
{
    DeviceCmdRow r;
    r.id = requireString(j, "id");
    r.targetDeviceId = requireString(j, "target_device_id");
    r.kind = requireString(j, "kind");
    r.payload = optString(j, "payload").value_or(QString());
    r.readVersion(j);
    return r;
}

// -------------------------------------------------------------- TaskReadRow

Json TaskReadRow::toJson() const
{
    Json j = Json::object();
    j["task_id"] = taskId;
    appendVersion(j);
    return j;
}

TaskReadRow TaskReadRow::fromJson(const Json &j)
{
    TaskReadRow r;
    r.taskId = requireString(j, "task_id");
    r.readVersion(j);
    return r;
}

// ------------------------------------------------------ AttachmentOutboxRow

Json AttachmentOutboxRow::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["task_id"] = optJson(taskId);
    j["comment_id"] = optJson(commentId);
    j["name"] = name;
    j["mime"] = optJson(mime);
    j["size"] = size;
    j["sha256"] = optJson(sha256);
    j["created_at"] = createdAt;
    j["uploaded"] = flag(uploaded);
    return j;
}

AttachmentOutboxRow AttachmentOutboxRow::fromJson(const Json &j)
{
    AttachmentOutboxRow r;
    r.id = requireString(j, "id");
    r.taskId = optIdText(j, "task_id");
    r.commentId = optIdText(j, "comment_id");
    r.name = requireString(j, "name");
    r.mime = optString(j, "mime");
    r.size = requireInt(j, "size");
    r.sha256 = optString(j, "sha256");
    r.createdAt = requireInt(j, "created_at");
    const Json *uploaded = present(j, "uploaded");
    r.uploaded = uploaded && ((uploaded->is_number_integer() && uploaded->get<qint64>() == 1)
                              || (uploaded->is_boolean() && uploaded->get<bool>()));
    return r;
}

QString commentsReadId(const QString &taskId)
{
    return taskId + QStringLiteral("#c");
}

QString taskReadTaskId(const QString &key)
{
    return key.endsWith(QStringLiteral("#c")) ? key.chopped(2) : key;
}

} // namespace orvane
