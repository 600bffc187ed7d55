#pragma once

// What the bots screens do on the computer itself: list the bots
// configured here, show the tail of a bot's log, read its Codex MCP file
// for the console command, change and delete a bot's
// folder, find the installed agent tools (through the user's login shell,
// then the usual folders), list a tool's models, let the user pick a
// folder, and check a new bot end to end with one real question.
//
// Every command is started with an argument vector; the login shell gets a
// fixed script ("echo $PATH", "which " + one of the three tool names).
// Deleting a bot's folder canonicalises the path first and refuses
// anything that is not a folder directly inside the agents directory.

#include "agent/agent_config.h"
#include "agent/model_provider.h"
#include "agent/runner/codex_session.h"

#include <QCoroTask>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace orvane::agent_host {

struct CommandOutcome {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    QString out;
    QString err;
    QString error; // why it did not start or finish
};

// Runs `program` with `args` in `env`, killing it after `limit`.
QCoro::Task<CommandOutcome> runCommand(QString program, QStringList args, QProcessEnvironment env,
                                       std::chrono::milliseconds limit);

struct DetectedRunners {
    // Tool name -> executable, in the order found.
    std::vector<std::pair<QString, QString>> found;
    QStringList notes;
};

// Called as each tool's search ends, in whatever order they end: its name
// and its executable, or none when it was not found (or does not run).
using RunnerProgress = std::function<void(const QString &name, const std::optional<QString> &path)>;

struct VerifyOutcome {
    bool ok = false;
    QString output;
};

// Picks a folder; none when the user cancels.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    virtual QCoro::Task<std::optional<QString>> choose() = 0;
};

// The desktop's folder dialog: zenity, else kdialog.
class DialogFolderChooser final : public FolderChooser {
public:
    QCoro::Task<std::optional<QString>> choose() override;
};

class HostIo {
public:
    struct Options {
        // The login shell ($SHELL, else "/bin/sh").
        QString shell;
        QStringList fallbackFolders{QStringLiteral("/usr/local/bin"), QStringLiteral("/opt/homebrew/bin"),
                                    QStringLiteral("/usr/bin")};
        std::chrono::milliseconds versionLimit{30000};
        std::chrono::milliseconds verifyLimit{180000};
        FolderChooser *chooser = nullptr;
    };
    HostIo() : HostIo(Options{}) {}
    explicit HostIo(Options options);

    std::vector<agent::MacBot> localMacBots() const;
    // The last `lines` lines of the bot's "agent.log"; empty without a log.
    QString macBotLogTail(const QString &configPath, int lines = 40) const;
    // The MCP address and token of the bot's "codex-mcp.json" (beside its
    // configuration, read as the Codex session reads it); none without a
    // usable file.
    std::optional<agent::CodexMcp> macBotCodexMcp(const QString &configPath) const;
    struct Update {
        std::optional<qint64> initialProjectContextTokens;
        QString model;
        QString provider;
        bool resetContextTokens = false;
        QString runner;
        QString runnerPath;
        QString workdir;
    };
    // Throws AgentError for a missing file or one that is not a JSON object.
    void updateMacBotConfig(const QString &configPath, const Update &update) const;
    // Sets the bot's "name" in its configuration, keeping every other key
    // (re-binding after a rebuilt replica looks the bot up by it).  Throws
    // as updateMacBotConfig does.
    void renameMacBot(const QString &configPath, const QString &name) const;
    // Deletes the bot's folder when it lies directly in the agents directory
    // (after resolving links); anything else is left alone.  True when deleted.
    bool deleteMacBot(const QString &configPath) const;
    std::vector<agent::MacBot> botsUsingProvider(const QString &providerId) const;
    QCoro::Task<std::optional<QString>> pickDirectory();

    QCoro::Task<QString> loginShellPath();
    QCoro::Task<std::optional<QString>> whichViaLoginShell(QString name, std::function<void(const QString &)> report);
    // "opencode", "claude" and "codex", looked for side by side; `progress`
    // hears of each as its search ends.
    QCoro::Task<DetectedRunners> detectRunnersDetailed(RunnerProgress progress = {});
    QCoro::Task<std::vector<std::pair<QString, QString>>> detectRunners();
    QCoro::Task<QStringList> runnerModels(QString executable);
    // Throws for a file that cannot be written or a provider that does not
    // fit the runner; the check itself gives its outcome.
    QCoro::Task<VerifyOutcome> verifyBotEndToEnd(QString configPath, std::optional<QString> model,
                                                 std::optional<agent::ModelProvider> provider, QString runner,
                                                 std::optional<QString> runnerPath, QString token, QString workdir);

    // The question of the end-to-end check.
    static QString verifyQuestion();
    // The first line of a tool's error output that says what went wrong:
    // colour codes, blank lines, warnings and backtrace frames left out, a
    // line naming an error preferred (a line ending in ":" takes the next one
    // along), at most 300 characters, cut between words; empty when there is
    // none.
    static QString firstErrorLine(const QString &errorOutput);
    // The version output: standard output, a space, standard error, trimmed.
    static QString versionText(const CommandOutcome &outcome);

private:
    QCoro::Task<QProcessEnvironment> runnerEnv();
    // One tool's part of the detection: found or not, with its notes.
    QCoro::Task<DetectedRunners> detectRunner(QString name, QProcessEnvironment env);
    QCoro::Task<DetectedRunners> detectRunnerReporting(QString name, QProcessEnvironment env, RunnerProgress progress);
    Options m_options;
};

} // namespace orvane::agent_host
