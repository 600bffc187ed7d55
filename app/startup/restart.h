#pragma once

// Restarting the program: the bots inside it are stopped first (as on exit),
// then the program's executable is started again, waiting until this
// process has ended (so the single running instance is the new one), and
// this process quits with exit code 0.

#include <QCoroTask>

#include <functional>

class QWidget;

namespace orvane::app {

QCoro::Task<void> restartApplication(QWidget *context);

// Replaces the start of the new process and the quit (tests).
void setRestartLauncher(std::function<void()> launcher);

} // namespace orvane::app
