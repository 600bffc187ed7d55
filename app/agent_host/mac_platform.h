#pragma once

// The macOS side of the agent host's platform layer: keep-awake is the
// system-wide "SleepDisabled" setting of pmset, switched through sudo
// without a password once the administrator has installed the sudoers rule
// (asked for once through osascript), the lid comes from ioreg, the speed
// limit and the battery from pmset.  Every command goes through the given
// runner as an argument vector, so tests record them.
//
// The administrator script matches the user's rule line exactly (a user
// whose name is part of another's is not taken for that one) and keeps the
// rules of other users in the file.

#include "app/agent_host/host_io.h"
#include "app/agent_host/platform.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvane::agent_host {

using CommandRunner = std::function<QCoro::Task<CommandOutcome>(QString program, QStringList args)>;

// The system's commands, each with a 30-second limit.
CommandRunner systemCommands();

// Readers of command output.
std::optional<int> parseSpeedLimit(const QString &text);
bool clamshellClosed(const QString &text);
bool sleepDisabled(const QString &text);
std::optional<int> batteryPercent(const QString &text);

// Where the administrator script works (tests point it at a folder of
// their own and at stand-ins of visudo and pmset).
struct SudoersPaths {
    QString folder = QStringLiteral("/etc/sudoers.d");
    QString visudo = QStringLiteral("/usr/sbin/visudo");
    QString pmset = QStringLiteral("/usr/bin/pmset");
};
// The shell script run as root: installs the user's rule line unless the
// file holds it already (other users' lines kept, the new file checked by
// visudo before it replaces the old), then switches the setting.
QString setupScript(const QString &user, bool value, const SudoersPaths &paths = {});
// `text` as an AppleScript string literal.
QString appleScriptString(const QString &text);

class PmsetKeepAwake final : public KeepAwakeSwitch {
public:
    explicit PmsetKeepAwake(CommandRunner run) : m_run(std::move(run)) {}
    QCoro::Task<bool> set(bool on) override;
    QCoro::Task<std::optional<bool>> isOn() override;

private:
    CommandRunner m_run;
};

class MacPowerReadings final : public PowerReadings {
public:
    explicit MacPowerReadings(CommandRunner run) : m_run(std::move(run)) {}
    QCoro::Task<std::optional<bool>> lidClosed() override;
    QCoro::Task<std::optional<int>> speedLimit() override;
    QCoro::Task<std::optional<int>> batteryPercent() override;
    void blankDisplay() override;

private:
    CommandRunner m_run;
};

} // namespace orvane::agent_host
