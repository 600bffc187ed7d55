/*
 * Feeds user messages to one child process and turns what it prints into tail lines, turn ends and
 * a final result. start() connects the signals, launches the process and sends the prompt; later
 * messages take the same path through send(). Output goes through the tail's reader, which hands
 * back parsed events, and a result event either counts a turn or goes to failTurn(). Stalls,
 * refusals and failed results only record m_error and stop the process or close its input: the
 * done event comes from handleExit(). m_closing and m_exited bar further writes.
 */
#include "agent/runner/claude_session.h"

#include "agent/runner/session_support.h"

#include <QCoroSignal>
#include <QPointer>

namespace orvane::agent {

namespace {

} // namespace

QStringList claudeArgs(const QString &mcpConfig, const std::optional<QString> &model,
                       const std::optional<QString> &resumeId)
{
    QStringList args{QStringLiteral("-p")};
    if (model)
        args << QStringLiteral("--model") << *model;
    if (resumeId)
        args << QStringLiteral("--resume") << *resumeId;
    // The settings travel as one argument, with the JSON after the equals sign; the raw string
    // keeps its quotes as they are.
    args << QStringLiteral("--mcp-config") << mcpConfig << QStringLiteral("--dangerously-skip-permissions")
         << QStringLiteral("--verbose") << QStringLiteral("--input-format") << QStringLiteral("stream-json")
         << QStringLiteral("--output-format") << QStringLiteral("stream-json")
         << QStringLiteral(R"(--settings={"env":{"ENABLE_TOOL_SEARCH":"false"},"disableAllHooks":true})");
    return args;
}

QByteArray claudeMessageLine(const QString &text)
{
    // JSON escapes a line break inside the text, so a message of several lines still takes one
    // line of input.
    return dumpCompact(Json{{"type", "user"}, {"message", Json{{"role", "user"}, {"content", text.toStdString()}}}});
}

QString shortInput(const Json &value)
{
    QString text;
    if (value.is_null())
        text = QString();
    else if (value.is_string())
        text = toQString(value.get<std::string>());
    else
        text = QString::fromUtf8(dumpCompact(value));
    // White space is collapsed before the cut, so the limit counts what is shown: 80 characters
    // stay whole, 81 become the first 80 plus "…".
    text = text.simplified();
    if (text.size() <= 80)
        return text;
    return text.left(80) + QStringLiteral("…");
}

std::optional<QString> claudeTailLine(const Json &event)
{
    if (jsonString(event, "type") != QStringLiteral("assistant"))
        return std::nullopt;
    const auto message = event.find("message");
    if (message == event.end() || !message->is_object())
        return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_array())
        return std::nullopt;
    QStringList pieces;
    for (const Json &entry : *content) {
        if (!entry.is_object())
            continue;
        const QString type = jsonString(entry, "type");
        if (type == QStringLiteral("text")) {
            QString text = jsonString(entry, "text").trimmed();
            if (text.isEmpty())
                continue;
            // The end of a long text is kept, not its start: 250 characters become "…" and the
            // last 200.
            if (text.size() > 200)
                text = QStringLiteral("…") + text.right(200);
            pieces << text;
        } else if (type == QStringLiteral("tool_use")) {
            const auto input = entry.find("input");
            // A missing input becomes a null value, which shortInput() turns into empty text;
            // trimmed() then drops the space left after the tool's name.
            const QString shown = shortInput(input == entry.end() ? Json() : *input);
            pieces << (QStringLiteral("🔧 ") + jsonString(entry, "name") + QLatin1Char(' ') + shown).trimmed();
        }
    }
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(QLatin1Char(' '));
}

ClaudeSession::ClaudeSession(AgentRunner &runner, RunTail::TailCallback onTail)
    : m_runner(runner), m_process(runner.newProcess()), m_tail(std::move(onTail), claudeTailLine)
{
    m_control.softGrace = runner.tuning().softGrace;
    m_control.hardWait = runner.tuning().hardWait;
}

ClaudeSession::~ClaudeSession()
{
    // The process goes first, while the guard and the tail it would report
    // to still exist; its end reaches no one.
    m_exited = true;
    if (m_process)
        disconnect(m_process.get(), nullptr, this, nullptr);
    // Moving the pointer out first leaves m_process null, so pid() gives 0 while the process is
    // being destroyed.
    std::unique_ptr<AgentProcess> process = std::move(m_process);
    process.reset();
}

QCoro::Task<std::unique_ptr<ClaudeSession>> ClaudeSession::start(AgentRunner &runner, QString prompt, QString workdir,
                                                                 RunTail::TailCallback onTail,
                                                                 std::optional<QString> resumeId)
{
    RunTail::TailCallback tailCallback = tailOrDrop(std::move(onTail));
    std::unique_ptr<ClaudeSession> session(new ClaudeSession(runner, std::move(tailCallback)));
    // Listening before the start, so no piece of output comes before the watch.
    session->watch();
    const QStringList args = claudeArgs(runner.mcpConfig(), runner.model(), resumeId);
    // If this throws, the local session is destroyed on the way out, and its process with it.
    co_await runner.start(*session->m_process, args, workdir);
    session->m_guard->start();
    session->send(prompt);
    co_return session;
}

void ClaudeSession::watch()
{
    // The reason is stored before the stop, because handleExit() reports m_error and would
    // otherwise have just the exit code to go by.
    m_guard = newStallGuard(m_runner.tuning(), [this](const QString &reason) {
        m_error = stallErrorText(reason);
        kill();
    });
    connect(m_process.get(), &AgentProcess::standardError, this, &ClaudeSession::handleError);
    connect(m_process.get(), &AgentProcess::standardOutput, this, &ClaudeSession::handleOutput);
    connect(m_process.get(), &AgentProcess::exitedWith, this, &ClaudeSession::handleExit);
}

void ClaudeSession::handleError(const QString &piece)
{
    m_guard->classify(piece);
    // After the first refusal nothing more is added, so its text stays and the process is not
    // stopped again for it.
    if (m_balance.hit())
        return;
    if (std::optional<QString> refusal = m_balance.add(piece)) {
        m_error = *refusal;
        kill();
    }
}

namespace {

std::optional<int> intField(const Json &event, const char *key)
{
    // A missing key, a string such as "429" or a fraction gives none.
    const auto it = event.find(key);
    if (it == event.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int>();
}

} // namespace

void ClaudeSession::handleOutput(const QString &piece)
{
    m_guard->classify(piece);
    m_tail.addChunk(piece, [this](const Json &event) {
        const QString id = jsonString(event, "session_id");
        // The signal goes out when the id changes, not for every event that repeats it.
        if (!id.isEmpty() && id != m_sessionId) {
            m_sessionId = id;
            Q_EMIT sessionIdKnown(id);
        }
        if (jsonString(event, "type") == QStringLiteral("result")) {
            const auto isError = event.find("is_error");
            // The value has to be the JSON boolean true; the string "true" does not match.
            if (isError != event.end() && *isError == true) {
                failTurn(event);
                return;
            }
            // A result without text still counts as a turn, and m_result keeps the previous
            // answer.
            const auto result = event.find("result");
            if (result != event.end() && result->is_string())
                m_result = toQString(result->get<std::string>());
            ++m_turns;
            emitTurnDone();
        }
    });
}

void ClaudeSession::failTurn(const Json &event)
{
    // The tool's own failure (the provider refused, a resume it could not
    // carry out): its text is the run's error, not an answer, and the
    // session is not one to go on with when no turn finished before.  That
    // is no finished turn, so a refused resume can start again cold.
    m_failed = true;
    // An error already stored, from a stall or a refusal, is the cause and stays. Otherwise a
    // balance refusal comes first, then the event's own text, then its subtype: an empty text with
    // subtype "x" gives "Claude Code: x".
    if (!m_error) {
        const QString text = jsonString(event, "result").trimmed();
        const QString subtype = jsonString(event, "subtype");
        if (std::optional<QString> refusal = balanceError(text, intField(event, "api_error_status")))
            m_error = *refusal;
        else
            m_error = !text.isEmpty() ? text : QStringLiteral("Claude Code: ") + subtype;
    }
    // It would wait for the next message: the closed input ends it.
    if (!m_exited && !m_closing) {
        m_closing = true;
        m_process->closeInput();
    }
}

void ClaudeSession::handleExit(int code)
{
    // Set before anything is emitted, so a listener that calls send() or kill() from here finds
    // the process gone.
    m_exited = true;
    m_guard->stop();
    // The exit code counts when no better reason is known and the input was still open; after a
    // close, a nonzero code is no error.
    if (!m_error && code != 0 && !m_closing)
        m_error = exitCodeErrorText(code);
    // A session that failed before any turn holds nothing to go on with.
    const std::optional<QString> sessionId = m_failed && m_turns == 0 ? std::nullopt : m_sessionId;
    // With a failed result and 0 turns the event carries no session id; with 2 turns before the
    // failure it keeps the id.
    emitDone(RunnerDoneEvent{RunnerResult{m_result, sessionId}, m_error});
    // Set before the signal, so a finish() that comes later returns at once and does not wait for
    // a signal already sent.
    m_exitDone = true;
    Q_EMIT exitDone();
}

void ClaudeSession::send(const QString &text)
{
    // After finish() the input is closed: the message is lost.
    if (m_exited || m_closing)
        return;
    m_process->write(claudeMessageLine(text) + '\n');
    m_guard->touch();
}

QCoro::Task<void> ClaudeSession::finish()
{
    QPointer<ClaudeSession> self(this);
    if (!m_exited && !m_closing) {
        // A second finish() skips the close but still waits for the exit.
        m_closing = true;
        m_process->closeInput();
    }
    if (self && !self->m_exitDone)
        co_await qCoro(this, &ClaudeSession::exitDone);
}

void ClaudeSession::kill()
{
    if (m_exited)
        return;
    // Returns without waiting; the done event follows when the process exits.
    m_control.softStop(m_process.get());
}

QCoro::Task<void> ClaudeSession::killTree()
{
    if (m_exited)
        co_return;
    // The copy and the guarded pointer live in the coroutine, so the wait does not depend on the
    // session's members.
    ProcessTreeControl control = m_control;
    const QPointer<AgentProcess> process(m_process.get());
    co_await control.hardStop(process);
}

} // namespace orvane::agent
