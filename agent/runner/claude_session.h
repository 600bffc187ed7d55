#pragma once

// A bot run on Claude Code: one `claude` process for the whole session,
// reading user messages as JSON lines on standard input and reporting as JSON
// lines on standard output.  Every "result" event ends a turn; closing the
// input makes it end after the current turn.

#include "agent/runner/agent_runner.h"
#include "agent/runner/process_tree.h"
#include "agent/runner/run_tail.h"
#include "agent/runner/runner_patterns.h"
#include "agent/runner/runner_session.h"
#include "agent/runner/stall_guard.h"

#include <memory>
#include <optional>

namespace orvane::agent {

// The command line after the program: "-p", the model, the resumed
// session, the MCP file and the fixed switches of an unattended run.
QStringList claudeArgs(const QString &mcpConfig, const std::optional<QString> &model,
                       const std::optional<QString> &resumeId);
// One user message as written to standard input (without the line feed).
QByteArray claudeMessageLine(const QString &text);
// The tail line of one output event: the texts and tool calls of an
// "assistant" event; none for anything else.
std::optional<QString> claudeTailLine(const Json &event);
// A tool's input in at most 80 characters (plus "…"), white space collapsed.
QString shortInput(const Json &value);

class ClaudeSession : public RunnerSession {
    Q_OBJECT
public:
    ~ClaudeSession() override;

    // Starts `claude` and sends the prompt; throws AgentError when the
    // program cannot be started (nothing is then left in the runner's pids).
    static QCoro::Task<std::unique_ptr<ClaudeSession>> start(AgentRunner &runner, QString prompt, QString workdir,
                                                             RunTail::TailCallback onTail,
                                                             std::optional<QString> resumeId);

    void send(const QString &text) override;
    QCoro::Task<void> finish() override;
    void kill() override;
    QCoro::Task<void> killTree() override;
    std::optional<QString> sessionId() const override { return m_sessionId; }

    const RunTail &tail() const { return m_tail; }
    qint64 pid() const { return m_process ? m_process->pid() : 0; }

Q_SIGNALS:
    void exitDone();

private:
    ClaudeSession(AgentRunner &runner, RunTail::TailCallback onTail);
    void watch();
    void handleOutput(const QString &piece);
    void handleError(const QString &piece);
    void handleExit(int code);
    void failTurn(const Json &event);

    AgentRunner &m_runner;
    std::unique_ptr<AgentProcess> m_process;
    RunTail m_tail;
    bool m_exitDone = false;
    std::optional<QString> m_sessionId;
    QString m_result;
    bool m_closing = false;
    bool m_exited = false;
    bool m_failed = false; // the tool reported an error result
    int m_turns = 0;       // results that finished a turn
    std::optional<QString> m_error;
    std::unique_ptr<StallGuard> m_guard;
    BalanceWatch m_balance;
    ProcessTreeControl m_control;
};

} // namespace orvane::agent
