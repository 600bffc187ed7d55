/*
 * Turns small request structs into JSON objects with snake_case keys, and reads the upload place
 * and notification data back from JSON. Writers check nothing and copy values as they stand.
 * Readers take required fields through requireString(), and the optional ones through optString().
 */
#include "_shared/request_model.h"

namespace orvane {

Json TaskComment::toJson() const
{
    Json j = Json::object();
    j["task_id"] = taskId;
    j["message"] = message;
    return j;
}

Json TaskCommentUpdate::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["message"] = message;
    return j;
}

Json TaskStatusUpdateRequest::toJson() const
{
    Json j = Json::object();
    j["task_id"] = taskId;
    j["new_status"] = newStatus;
    // The key is written either way, unlike the optional keys of NotificationMessageData, which
    // are left out when absent.
    j["new_performer_id"] = newPerformerId ? Json(*newPerformerId) : Json(nullptr);
    return j;
}

Json TaskLike::toJson() const
{
    Json j = Json::object();
    j["task_id"] = taskId;
    j["status"] = status;
    return j;
}

Json UserSettings::toJson() const
{
    Json j = Json::object();
    j["name"] = name;
    return j;
}

Json PossibleEmailRequest::toJson() const
{
    Json j = Json::object();
    j["possible_email"] = possibleEmail;
    return j;
}

Json AppInfo::toJson() const
{
    Json j = Json::object();
    j["device_id"] = deviceId;
    j["bundle_id"] = bundleId;
    j["platform"] = platform;
    j["app_version"] = appVersion;
    return j;
}

UploadFilePlace UploadFilePlace::fromJson(const Json &json)
{
    UploadFilePlace p;
    p.id = requireString(json, "id");
    const QString url = requireString(json, "upload_url");
    p.uploadUrl = QUrl(url);
    // QUrl does not throw on malformed text, it only turns invalid, so the check is made here.
    // Empty text is refused too.
    if (!p.uploadUrl.isValid())
        throw JsonError("field \"upload_url\" is not a URL: \"" + url.toStdString() + "\"");
    return p;
}

Json UploadFilePlace::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    // Percent-encoding is kept: a space in the path is written as %20, not as a bare space.
    j["upload_url"] = uploadUrl.toString(QUrl::FullyEncoded);
    return j;
}

QString NotificationMessageData::clickActionMarker()
{
    return QStringLiteral("ORVANE_NOTIFICATION_CLICK");
}

NotificationMessageData NotificationMessageData::fromJson(const Json &json)
{
    NotificationMessageData d;
    d.type = requireString(json, "type");
    // A missing link becomes empty text, so toJson() later writes "link" as "".
    d.link = optString(json, "link").value_or(QString());
    d.projectKey = optString(json, "project_key");
    d.taskId = optString(json, "task_id");
    d.performerId = optString(json, "performer_id");
    return d;
}

Json NotificationMessageData::toJson() const
{
    Json j = Json::object();
    // A constant, not a field: fromJson() does not read it back and comparison ignores it.
    j["click_action"] = clickActionMarker();
    j["type"] = type;
    j["link"] = link;
    // An absent value leaves its key out, so reading the object back gives an absent value again.
    if (projectKey)
        j["project_key"] = *projectKey;
    if (taskId)
        j["task_id"] = *taskId;
    if (performerId)
        j["performer_id"] = *performerId;
    return j;
}

} // namespace orvane
