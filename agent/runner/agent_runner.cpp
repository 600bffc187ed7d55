/*
 * Builds the runner for a tool and supplies what its sessions need to run processes. byName checks
 * the provider and picks the subclass; startSession hands over to the session type that matches
 * tool(). A process is made in two steps: newProcess attaches the bookkeeping callbacks, then
 * start merges the environment, applies the low-power choice and launches it. Processes share the
 * identifier list and its listener with the runner, while the low-power flag is one for the whole
 * program.
 */
#include "agent/runner/agent_runner.h"

#include "agent/runner/claude_session.h"
#include "agent/runner/codex_session.h"
#include "agent/runner/opencode_session.h"
#include "agent/runner/qos_platform.h"

#include <algorithm>

namespace orvane::agent {

namespace {
bool g_lowPower = false;
}

AgentRunner::AgentRunner(QString executable, std::optional<QString> model, std::optional<ModelProvider> provider,
                         QString mcpConfig)
    : m_executable(std::move(executable)), m_model(std::move(model)), m_provider(std::move(provider)),
      m_mcpConfig(std::move(mcpConfig))
{
}

std::unique_ptr<AgentRunner> AgentRunner::byName(const QString &name, const QString &mcpConfig,
                                                 const std::optional<QString> &model,
                                                 const std::optional<QString> &executable,
                                                 const std::optional<ModelProvider> &provider)
{
    // These checks run before a runner exists, so a refused provider leaves nothing to undo.
    if (provider) {
        if (const auto reason = providerRunnerConflict(provider->kind, name))
            throw AgentError(QStringLiteral("Провайдер «%1» (%2) несовместим с раннером %3: %4.")
                                 .arg(provider->name, provider->kind, name, *reason));
        // The identifier goes into the tool's configuration and arguments.
        checkProviderId(provider->id);
        if (const auto problem = providerKeyTransportProblem(*provider))
            throw AgentError(QStringLiteral("Провайдер «%1»: %2").arg(provider->name, *problem));
    }
    auto program = [&](const char *tool) { return executable.value_or(QString::fromLatin1(tool)); };
    // The subclasses inherit a protected constructor, which make_unique could not call; this
    // static member can.
    if (name == QStringLiteral("opencode"))
        return std::unique_ptr<AgentRunner>(new OpenCodeRunner(program("opencode"), model, provider, mcpConfig));
    if (name == QStringLiteral("codex"))
        return std::unique_ptr<AgentRunner>(new CodexRunner(program("codex"), model, provider, mcpConfig));
    return std::unique_ptr<AgentRunner>(new ClaudeRunner(program("claude"), model, provider, mcpConfig));
}

bool AgentRunner::lowPower() { return g_lowPower; }
void AgentRunner::setLowPower(bool on) { g_lowPower = on; }

QStringList AgentRunner::wrapQoS(const QStringList &argv)
{
    if (!g_lowPower)
        return argv;
    const std::optional<QString> taskpolicy = QosPlatform::instance().taskpolicyPath();
    if (!taskpolicy)
        return argv;
    // For {"claude", "-p"} the result is the taskpolicy path, "-c", "utility", "claude", "-p", so
    // taskpolicy is the program started and the tool its argument.
    return QStringList{*taskpolicy, QStringLiteral("-c"), QStringLiteral("utility")} + argv;
}

std::unique_ptr<AgentProcess> AgentRunner::newProcess()
{
    auto process = std::make_unique<AgentProcess>();
    // Captures the shared pointers and not this, since a process may report after the runner has
    // gone. The listener is looked up at each call, so one set later is still reached.
    process->onStarted = [pids = m_pids, listener = m_pidsListener](qint64 pid) {
        if (std::find(pids->begin(), pids->end(), pid) == pids->end())
            pids->push_back(pid);
        if (*listener)
            (*listener)();
    };
    process->onExited = [pids = m_pids, listener = m_pidsListener](qint64 pid) {
        // The rest keep their order: [41, 57, 63] without 57 is [41, 63].
        std::erase(*pids, pid);
        if (*listener)
            (*listener)();
    };
    // The pointer is copied here, so a later watchStandardError leaves this process with the watch
    // it has. The process is also the context object, so the connection ends with it.
    if (m_errorWatch)
        QObject::connect(process.get(), &AgentProcess::standardError, process.get(),
                         [watch = m_errorWatch](const QString &piece) { (*watch)(piece); });
    return process;
}

QCoro::Task<void> AgentRunner::start(AgentProcess &process, QStringList args, QString workdir,
                                     AgentProcess::Environment extra)
{
    // List order decides: AgentProcess::start inserts the pairs one by one, so a name in both
    // m_environment and extra ends with the value from extra.
    AgentProcess::Environment environment = environmentAdditions();
    environment += m_environment;
    environment += extra;
    QStringList argv = wrapQoS(QStringList{m_executable} + args);
    // The flag as it is now, for each process (so each Codex turn follows it).
    process.setLowPriority(g_lowPower && QosPlatform::instance().startsInBatchClass());
    // Nothing of the runner is used after this await, so a start under way can outlive it.
    co_await process.start(std::move(argv), std::move(workdir), std::move(environment));
}

QCoro::Task<std::unique_ptr<RunnerSession>> AgentRunner::startSession(QString prompt, QString workdir,
                                                                      TailCallback onTail,
                                                                      std::optional<QString> resumeId)
{
    switch (tool()) {
    case Tool::Codex: {
        std::unique_ptr<CodexSession> session =
            co_await CodexSession::start(*this, std::move(prompt), std::move(workdir), std::move(onTail),
                                         std::move(resumeId));
        co_return std::unique_ptr<RunnerSession>(std::move(session));
    }
    case Tool::OpenCode: {
        std::unique_ptr<OpenCodeSession> session =
            co_await OpenCodeSession::start(*this, std::move(prompt), std::move(workdir), std::move(onTail),
                                            std::move(resumeId));
        co_return std::unique_ptr<RunnerSession>(std::move(session));
    }
    case Tool::Claude:
        break;
    }
    std::unique_ptr<ClaudeSession> session = co_await ClaudeSession::start(
        *this, std::move(prompt), std::move(workdir), std::move(onTail), std::move(resumeId));
    co_return std::unique_ptr<RunnerSession>(std::move(session));
}

AgentProcess::Environment ClaudeRunner::environmentAdditions() const
{
    // With no provider, or one of another kind, the tool gets no address or key from here.
    if (!provider() || provider()->kind != QStringLiteral("anthropic"))
        return {};
    return {{QStringLiteral("ANTHROPIC_BASE_URL"), provider()->normalizedBaseURL()},
            {QStringLiteral("ANTHROPIC_AUTH_TOKEN"), provider()->apiKey}};
}

AgentProcess::Environment CodexRunner::environmentAdditions() const
{
    if (!provider())
        return {};
    return {{QStringLiteral("ORVANE_PROVIDER_KEY"), provider()->apiKey}};
}

AgentProcess::Environment OpenCodeRunner::environmentAdditions() const
{
    // Set with or without a provider, unlike the additions of the other two runners.
    return {{QStringLiteral("OPENCODE_CONFIG"), mcpConfig()}};
}

} // namespace orvane::agent
