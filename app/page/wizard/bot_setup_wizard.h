#pragma once

// The wizard that sets up a bot on this computer: its name, its working
// directory, the agent tool with an optional model provider and model; then
// it creates the bot member through the current client, writes the bot's
// configuration, asks the agent tool one test question the way the bot will
// run, and starts the bot.  A failed check lets the user change the tool
// settings or undo the creation (configuration folder and member deleted).
// It runs as a chain of dialogs over the page that started it.
//
// The bots page starts it with showSetupWizard(page, {.reload = ...}).

#include "agent/agent_config.h"
#include "agent/model_provider.h"
#include "app/page/wizard/runner_install_help.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orvane::agent_host {
class AgentService;
class HostIo;
} // namespace orvane::agent_host

namespace orvane::app {

struct BotSetupWizardOptions {
    // After every change the wizard makes (the bots page reloads its list).
    std::function<void()> reload;
    // The computer's own parts; none: the program's (the agent host's
    // service, a HostIo that also looks into ~/.local/bin).
    agent_host::HostIo *io = nullptr;
    agent_host::AgentService *agents = nullptr;
    // The default bot name's source; empty: this computer's host name.
    QString hostName;
    // The providers file; empty: the agents directory's.
    QString providersPath;
    // Writes the configuration; empty: agent::writeMacBotConfig.
    std::function<QString(const agent::NewBotSettings &)> writeConfig;
    // The model lists of the picker; empty: agent::fetchProviderModels.
    std::function<QCoro::Task<QStringList>(agent::ModelProvider)> fetchModels;
    RunnerHelpOptions help;
};

// Runs the wizard over `context`; completes when it has ended, whatever the
// outcome.
QCoro::Task<void> showSetupWizard(QWidget *context, BotSetupWizardOptions options = {});

// The object names of the wizard's dialogs, for tests and the screenshot run.
namespace wizard_names {
inline constexpr const char *nameStep = "wizardNameStep";
inline constexpr const char *workdirStep = "wizardWorkdirStep";
inline constexpr const char *runnerStep = "wizardRunnerStep";
inline constexpr const char *runnerSearch = "wizardRunnerSearch";
inline constexpr const char *noRunner = "wizardNoRunner";
inline constexpr const char *check = "wizardCheck";
inline constexpr const char *fixQuestion = "wizardFixQuestion";
inline constexpr const char *rolledBack = "wizardRolledBack";
inline constexpr const char *done = "wizardDone";
inline constexpr const char *error = "wizardError";
} // namespace wizard_names

} // namespace orvane::app
