#pragma once

// The two project dialogs the projects list and the board header open: the
// project's information ("About project") and the project settings form
// ("New project" / "Edit project"), hosting the views of project_settings.h.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orvane::app {

class OrvaneAlertDialog;

// "About project": the project's participants and "Leave project"; `onLeft`
// runs after the dialog closed because the user left the project.
OrvaneAlertDialog *viewProject(QWidget *context, const QString &projectId, std::function<void()> onLeft);
// The settings form of a project, or of a new one without an identifier.
// While something was edited the dialog is not dismissed without asking.
OrvaneAlertDialog *editProject(QWidget *context, std::optional<QString> projectId,
                               std::function<QCoro::Task<void>()> onSaved);

} // namespace orvane::app
