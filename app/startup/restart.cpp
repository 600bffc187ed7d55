#include "app/startup/restart.h"

#include "app/app_scope.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>

namespace orvane::app {

namespace {

std::function<void()> &launcherSlot()
{
    static std::function<void()> launcher;
    return launcher;
}

void relaunch()
{
    // The new process waits until this one is gone; the path and the process
    // id are arguments of the fixed script, never part of it.
    const QString program = QCoreApplication::applicationFilePath();
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"),
                             QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\""),
                             program, QString::number(QCoreApplication::applicationPid())},
                            QCoreApplication::applicationDirPath());
    QCoreApplication::exit(0);
}

} // namespace

void setRestartLauncher(std::function<void()> launcher)
{
    launcherSlot() = std::move(launcher);
}

QCoro::Task<void> restartApplication(QWidget *context)
{
    AppScope *scope = context ? AppScope::find(context) : nullptr;
    if (scope && scope->services().agents) {
        AgentService *agents = scope->services().agents;
        try {
            co_await agents->stopAll(QStringLiteral("перезапуск приложения"));
        } catch (...) {
            // The restart goes on; the new process starts the bots again.
        }
    }
    if (launcherSlot())
        launcherSlot()();
    else
        relaunch();
}

} // namespace orvane::app
