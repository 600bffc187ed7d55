#pragma once

// The runner of a bot's agent tool: Claude Code ("claude"), Codex ("codex")
// or OpenCode ("opencode").  It knows the tool's program, model, provider and
// MCP configuration file, starts the tool's processes and keeps the set of
// those still running.
//
// Around it in this folder: the three tool sessions behind RunnerSession
// that startSession makes (claude_session.h, codex_session.h,
// opencode_session.h), AgentProcess for each process, the output decoding,
// run tail and stall guard that read a run, and ProcessTreeControl with the
// Linux process keeper, which stop a run's whole process tree.

#include "agent/model_provider.h"
#include "agent/runner/agent_process.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::agent {

class RunnerSession;
class StallClock;

// The waits of a runner's sessions; tests shorten them.
struct RunnerTuning {
    // A soft stop's grace between SIGTERM and SIGKILL, and a hard stop's wait for the exit.
    std::chrono::milliseconds softGrace{10000};
    std::chrono::milliseconds hardWait{3000};
    // How long a finishing OpenCode session waits for the agent to fall idle.
    std::chrono::milliseconds finishIdleWait{180000};
    // How long an OpenCode server may take to come up.
    std::chrono::milliseconds serveStartLimit{90000};
    // The stall guards' clock (the system's when none).
    std::shared_ptr<StallClock> stallClock;
    // The stall guards' silence limit.
    std::chrono::seconds silenceLimit{600};
    // Called with the port chosen for an OpenCode server just before the
    // server is started on it (tests take the port here, as a racing program would).
    std::function<void(quint16 port)> onServePortChosen;
};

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
    // Called whenever pids() has changed (a process started or its exit was
    // seen), also by processes that outlive the runner; empty to stop.
    void setPidsListener(std::function<void()> listener) { *m_pidsListener = std::move(listener); }

    // What the tool's processes get besides the application's environment.
    virtual AgentProcess::Environment environmentAdditions() const { return {}; }

    // Variables every process of this runner gets on top of the tool's
    // additions (a HOME of its own, switches that keep the tool offline).
    const AgentProcess::Environment &environment() const { return m_environment; }
    void setEnvironment(AgentProcess::Environment environment) { m_environment = std::move(environment); }

    RunnerTuning &tuning() { return m_tuning; }
    const RunnerTuning &tuning() const { return m_tuning; }

    using TailCallback = std::function<void(const QString &tail)>;
    // Starts a session of this runner's tool (Codex's for a CodexRunner,
    // OpenCode's for an OpenCodeRunner, Claude Code's otherwise) with the
    // first prompt in `workdir`, resuming `resumeId` when given.  Claude Code
    // and OpenCode sessions throw AgentError when the tool cannot be started;
    // a Codex session then ends at once with that error.  A running session
    // needs the runner while it lives; a start may outlive it (see startGuard).
    QCoro::Task<std::unique_ptr<RunnerSession>> startSession(QString prompt, QString workdir, TailCallback onTail,
                                                             std::optional<QString> resumeId);

    // Held by a session's start while it brings its tool up: it is gone once
    // the runner is, or once cancelStarts() ended the starts under way, and
    // a start that finds it gone stops what it started and fails without
    // starting anything more.
    QPointer<QObject> startGuard() const { return m_starts.get(); }
    void cancelStarts() { m_starts = std::make_unique<QObject>(); }

    // A process of this runner, not started yet: connect to its output
    // first, then start it, so no piece of output can come before anyone
    // listens.  Its identifier stays in pids() from the start until its exit
    // has been seen.
    std::unique_ptr<AgentProcess> newProcess();
    // Hands every piece of standard error of the processes made from now on
    // to `watch` as well (the set-up check keeps the tool's own words).
    void watchStandardError(std::function<void(const QString &piece)> watch)
    {
        m_errorWatch = std::make_shared<std::function<void(const QString &)>>(std::move(watch));
    }
    // Starts the tool in `process`: `executable` followed by `args`, through
    // wrapQoS, in `workdir`, with environmentAdditions(), environment() and `extra` (later
    // wins).  Throws AgentError when it cannot start.
    QCoro::Task<void> start(AgentProcess &process, QStringList args, QString workdir,
                            AgentProcess::Environment extra = {});

    // New agent processes start in the "utility" class while this is on
    // (through taskpolicy on macOS, in SCHED_BATCH on Linux).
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
    AgentProcess::Environment m_environment;
    RunnerTuning m_tuning;
    // Shared with the processes, which may outlive the runner.
    std::shared_ptr<std::vector<qint64>> m_pids = std::make_shared<std::vector<qint64>>();
    std::shared_ptr<std::function<void()>> m_pidsListener = std::make_shared<std::function<void()>>();
    std::shared_ptr<std::function<void(const QString &)>> m_errorWatch;
    std::unique_ptr<QObject> m_starts = std::make_unique<QObject>();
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
