#pragma once

// The texts of the task view, the task editor, the user picker and the
// project settings, in a block of their own (`AppLocalizations::tasks`).

#include <QString>

namespace orvane::app {

struct TaskTexts {
    // Task view.
    QString author, executor, notAssigned, deadline, copyTaskLink, copyTaskTitle, archive, menu;
    // Task editor.
    QString taskTitle, description, setDeadline, setTime, attachFiles;
    // Project settings.
    QString projectName, projectKey, keyHelpNew, keyHelpExisting, keyAlphabet, keyLength, keyTaken, participants,
        addMember, addMemberHelp, roleLead, roleEmployee, removeFromProject, leaveProject, leaveProjectDetails;
};

TaskTexts taskTextsEn();
TaskTexts taskTextsRu();

} // namespace orvane::app
