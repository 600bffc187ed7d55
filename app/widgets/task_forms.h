#pragma once

// The task view and the task editor as the boards open them: what they are
// handed and the makers that build them (app/page/task_forms.cpp binds the
// screens of page/task/; tests may replace the makers).

#include "_shared/model.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orvane::app {

struct TaskViewCallbacks {
    // The content as shown and the attachments of the task.
    std::function<void(const TaskData &data, const QList<AttachmentView> &attachments)> onEdit;
    std::function<void()> onArchive;
    std::function<void()> onBringBack;
    std::function<void()> onDecline;
    std::function<void()> onChanged;
    std::function<void(const QString &link)> onLink;
};

struct TaskViewArgs {
    QString projectKey;
    TaskView task;
    OrvaneUser viewer;
    std::optional<OrvaneUser> performer;
    std::optional<QString> commentId;
    TaskViewCallbacks callbacks;
};

struct TaskEditorArgs {
    QList<UserRole> participants;
    QList<AttachmentView> attachments;
    std::optional<TaskData> dataToEdit;
    std::function<void()> onChanged;
    std::function<void(const TaskData &data, const QList<AttachmentView> &attachments)> onSave;
};

using TaskViewMaker = std::function<QWidget *(QWidget *parent, const TaskViewArgs &args)>;
using TaskEditorMaker = std::function<QWidget *(QWidget *parent, const TaskEditorArgs &args)>;
TaskViewMaker &taskViewMaker();
TaskEditorMaker &taskEditorMaker();

} // namespace orvane::app
