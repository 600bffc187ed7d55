#pragma once

// A bot run on Codex: every message is one turn, run by its own
// `codex exec` process that reads the message on standard input, prints JSON
// events and exits.  Messages queue up and run one at a time; from the second
// turn on each resumes the thread the first one reported.  The session ends
// when its owner has called finish() and no turn is left, at the first turn
// that fails, or at once when it is stopped.

#include "agent/runner/agent_runner.h"
#include "agent/runner/process_tree.h"
#include "agent/runner/run_tail.h"
#include "agent/runner/runner_patterns.h"
#include "agent/runner/runner_session.h"
#include "agent/runner/stall_guard.h"

#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::agent {

struct CodexMcp {
    QString token;
    QString url;
};

// The MCP address and token out of the bot's "codex-mcp.json"; none unless
// both are there and not empty.  A leading "Bearer " is taken off the token.
std::optional<CodexMcp> parseCodexMcp(const QByteArray &text);
// The command line of one turn after the program.  Every value of a
// `-c key="value"` option is written as a TOML string, escapes included.
QStringList codexArgs(const std::optional<QString> &mcpUrl, const std::optional<QString> &model,
                      const std::optional<ModelProvider> &provider, const std::optional<QString> &resumeId);
// The tail line of one output event ("item.started" and "item.completed").
std::optional<QString> codexTailLine(const Json &event);
// A turn's answer: its last non-empty agent message.
QString codexTurnText(const std::vector<Json> &events);

class CodexSession : public RunnerSession {
    Q_OBJECT
public:
    ~CodexSession() override;

    // Never fails: a turn that cannot start ends the session with the
    // system's reason as its error.
    static QCoro::Task<std::unique_ptr<CodexSession>> start(AgentRunner &runner, QString prompt, QString workdir,
                                                            RunTail::TailCallback onTail,
                                                            std::optional<QString> resumeId);

    void send(const QString &text) override;
    QCoro::Task<void> finish() override;
    void kill() override;
    QCoro::Task<void> killTree() override;
    // The thread, or the resumed one while no turn has reported a thread.
    std::optional<QString> sessionId() const override { return m_threadId ? m_threadId : m_resumeId; }

    const RunTail &tail() const { return m_tail; }
    // The running turn's process identifier, else 0.
    qint64 turnPid() const;
    bool turnRunning() const { return m_turnRunning; }

Q_SIGNALS:
    void exitDone();

private:
    struct Turn;
    CodexSession(AgentRunner &runner, QString workdir, std::optional<QString> resumeId,
                 RunTail::TailCallback onTail);
    void pump();
    QCoro::Task<void> runTurn(QString message);
    void handleTurnOutput(const QString &piece);
    void handleTurnError(const QString &piece);
    void handleTurnExit(int code);
    void finalize(std::optional<QString> error);
    // Why a turn that did not complete failed, from its own events.
    static std::optional<QString> turnFailure(const Turn &turn);

    AgentRunner &m_runner;
    QString m_workdir;
    std::optional<QString> m_resumeId;
    RunTail m_tail;
    std::optional<CodexMcp> m_mcp;
    std::deque<QString> m_queue;
    bool m_exitDone = false;
    std::optional<QString> m_threadId;
    QString m_answer;
    std::unique_ptr<Turn> m_turn; // the running turn's process and what it printed
    std::unique_ptr<AgentProcess> m_previousProcess; // the last turn's, exited
    bool m_turnRunning = false;
    bool m_finishing = false;
    bool m_killed = false;
    bool m_killedHard = false;
    std::optional<QString> m_error;
    ProcessTreeControl m_control;
};

} // namespace orvane::agent
