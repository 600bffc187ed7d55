#pragma once

// The task screens of the screenshot run: a task with a long markdown
// description and thread, the task editor and the project settings, shown
// over the board of the demo replica.

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace orvane {
class LocalOrvane;
class Replica;
} // namespace orvane

namespace orvane::app {

class BoardPage;

// Writes the task (and its comments) the screens show into the project of
// that key; answers its id, or none when there is no such project.
QCoro::Task<QString> makeScreenshotTask(LocalOrvane &client, Replica &replica, QString projectKey);

// Shows the task with its thread, the editor, the project settings and the
// project's information over `board`, saving each through `save`.
QCoro::Task<void> writeTaskScreenshots(QWidget *root, BoardPage *board, QString taskId, QString projectId,
                                       std::function<void(QWidget *, const QString &)> save);

} // namespace orvane::app
