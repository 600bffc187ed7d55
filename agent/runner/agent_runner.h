#pragma once

// The runner of a bot's agent tool: Claude Code ("claude"), Codex ("codex")
// or OpenCode ("opencode").  It knows the tool's program, model, provider and
// MCP configuration file, starts the tool's processes and keeps the set of
// those still running.

#include "agent/model_provider.h"
#include "agent/runner/agent_process.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvane::agent {

class AgentRunner {
public:
    enum class Tool { Claude, Codex, OpenCode };

    virtual ~AgentRunner() = default;

    // "opencode" and "codex" give their runners, any other name Claude
    // Code's.  Throws AgentError when the provider does not fit the tool, its
    // identifier is not valid, or its key would travel unprotected.
    static std::unique_ptr<AgentRunner> byName(const QString &name, const QString &mcpConfig,
                                               const std::optional<QString> &model,
                                               const std::optional<QString> &executable,
                                               const std::optional<ModelProvider> &provider);

    virtual Tool tool() const = 0;
    virtual QString toolName() const = 0;

    const QString &executable() const { return m_executable; }
    const std::optional<QString> &model() const { return m_model; }
    const std::optional<ModelProvider> &provider() const { return m_provider; }
    const QString &mcpConfig() const { return m_mcpConfig; }
    // Identifiers of this runner's agent processes still running, in start order.
    const std::vector<qint64> &pids() const { return *m_pids; }

    // What the tool's processes get besides the application's environment.
    virtual AgentProcess::Environment environmentAdditions() const { return {}; }

    // A process of this runner, not started yet: connect to its output
    // first, then start it, so no piece of output can come before anyone
    // listens.  Its identifier stays in pids() from the start until its exit
    // has been seen.
    std::unique_ptr<AgentProcess> newProcess();
    // Starts the tool in `process`: `executable` followed by `args`, through
    // wrapQoS, in `workdir`, with environmentAdditions() and `extra` (later
    // wins).  Throws AgentError when it cannot start.
    QCoro::Task<void> start(AgentProcess &process, QStringList args, QString workdir,
                            AgentProcess::Environment extra = {});

    // New agent processes start in the "utility" class while this is on.
    static bool lowPower();
    static void setLowPower(bool on);
    // The command line, prefixed with "taskpolicy -c utility" when lowPower
    // is on and the platform has taskpolicy; otherwise unchanged.
    static QStringList wrapQoS(const QStringList &argv);

protected:
    AgentRunner(QString executable, std::optional<QString> model, std::optional<ModelProvider> provider,
                QString mcpConfig);

private:
    QString m_executable;
    std::optional<QString> m_model;
    std::optional<ModelProvider> m_provider;
    QString m_mcpConfig;
    // Shared with the processes, which may outlive the runner.
    std::shared_ptr<std::vector<qint64>> m_pids = std::make_shared<std::vector<qint64>>();
};

class ClaudeRunner : public AgentRunner {
public:
    using AgentRunner::AgentRunner;
    Tool tool() const override { return Tool::Claude; }
    QString toolName() const override { return QStringLiteral("claude"); }
    // ANTHROPIC_BASE_URL and ANTHROPIC_AUTH_TOKEN of an "anthropic" provider.
    AgentProcess::Environment environmentAdditions() const override;
};

class CodexRunner : public AgentRunner {
public:
    using AgentRunner::AgentRunner;
    Tool tool() const override { return Tool::Codex; }
    QString toolName() const override { return QStringLiteral("codex"); }
    // ORVANE_PROVIDER_KEY with the provider's key (the MCP token comes with
    // each turn).
    AgentProcess::Environment environmentAdditions() const override;
};

class OpenCodeRunner : public AgentRunner {
public:
    using AgentRunner::AgentRunner;
    Tool tool() const override { return Tool::OpenCode; }
    QString toolName() const override { return QStringLiteral("opencode"); }
    // OPENCODE_CONFIG naming the bot's "opencode.json".
    AgentProcess::Environment environmentAdditions() const override;
};

} // namespace orvane::agent
