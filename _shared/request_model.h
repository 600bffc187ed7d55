#pragma once

// Small request bodies sent to the tracker's server, the upload place it
// answers with, and the data part of live messages, local live events and
// local notifications.
//
// Identifiers in these bodies are written as the text they hold (a numeric
// text stays a JSON string), unlike the records built from TaskData.

#include "support/json.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace orvane {

// A new comment.
struct TaskComment {
    QString taskId;
    QString message;

    Json toJson() const;
};

// An edited comment.
struct TaskCommentUpdate {
    QString id;
    QString message;

    Json toJson() const;
};

// A status change; an absent performer is written as null.
struct TaskStatusUpdateRequest {
    QString taskId;
    QString newStatus;
    std::optional<QString> newPerformerId;

    Json toJson() const;
};

// A like or unlike: `status` is the viewer's like after the change.
struct TaskLike {
    QString taskId;
    bool status = false;

    Json toJson() const;
};

struct UserSettings {
    QString name;

    Json toJson() const;
};

struct PossibleEmailRequest {
    QString possibleEmail;

    Json toJson() const;
};

struct AppInfo {
    QString deviceId;
    QString bundleId;
    QString platform = QStringLiteral("macos");
    QString appVersion;

    Json toJson() const;
};

// Where to put a file's bytes, and the file's server identifier.
struct UploadFilePlace {
    QString id;
    QUrl uploadUrl;

    static UploadFilePlace fromJson(const Json &json);
    Json toJson() const;
};

// The data of a live message, a local live event or a local notification.
struct NotificationMessageData {
    // The marker the push platform uses to open the application on a tap.
    static QString clickActionMarker();

    QString type; // "new_comment", "edit_comment", "edit_task", "project_participant", "sync_dirty", ...
    QString link; // empty when a tap leads nowhere
    std::optional<QString> projectKey;
    std::optional<QString> taskId;
    std::optional<QString> performerId; // for a comment, its author

    static NotificationMessageData fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const NotificationMessageData &) const = default;
};

} // namespace orvane
