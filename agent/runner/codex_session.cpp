/*
 * Runs a conversation as a chain of short-lived processes, with pump() as the one place that
 * starts the next. send() and finish() change the queue or a flag and call pump(), which hands one
 * message to runTurn(). While the process runs, the handlers only record into the current Turn;
 * handleTurnExit() then judges the turn and either calls finalize() with an error or pumps again.
 * finalize() emits the done event at most once, and after it pump() and send() do nothing. Since
 * listeners and waits can outlive the session, coroutines check a guarded pointer before they
 * touch members again.
 */
#include "agent/runner/codex_session.h"

#include "agent/mcp/mcp_setup.h"

#include "agent/runner/session_support.h"

#include <QCoroSignal>
#include <QFile>
#include <QPointer>

#include <set>

namespace orvane::agent {

namespace {

// The pointer leads into the object passed in, so it holds only while that object lives unchanged;
// a missing key or a value of another type gives null.
const Json *objectField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

QStringList option(const QString &key, const QString &value)
{
    // Makes two arguments: key "a.b" with value "c" gives -c and a.b="c".
    return {QStringLiteral("-c"), key + QLatin1Char('=') + tomlString(value)};
}

// The text of a "turn.failed" or "error" event.
QString failureText(const Json &event)
{
    // "error" is tried first and "message" when that is missing or null. An object gives its own
    // "message" string, so {"error":{"message":"no quota"}} gives "no quota"; without one, the
    // whole value is shown as JSON.
    auto detail = event.find("error");
    if (detail == event.end() || detail->is_null())
        detail = event.find("message");
    if (detail == event.end() || detail->is_null())
        return QString();
    if (detail->is_object()) {
        const auto message = detail->find("message");
        if (message != detail->end() && message->is_string())
            return toQString(message->get<std::string>());
        return QString::fromUtf8(dumpCompact(*detail));
    }
    if (detail->is_string())
        return toQString(detail->get<std::string>());
    return QString::fromUtf8(dumpCompact(*detail));
}

} // namespace

// Every flaw in the file, from broken JSON to a missing header, has the same result: none, and the
// turns then run without the MCP options.
std::optional<CodexMcp> parseCodexMcp(const QByteArray &text)
{
    Json file;
    try {
        file = parseJson(text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!file.is_object())
        return std::nullopt;
    const Json *servers = objectField(file, "mcpServers");
    const Json *orvane = servers ? objectField(*servers, "orvane") : nullptr;
    if (!orvane)
        return std::nullopt;
    const auto url = orvane->find("url");
    const Json *headers = objectField(*orvane, "headers");
    if (url == orvane->end() || !url->is_string() || !headers)
        return std::nullopt;
    const auto auth = headers->find("Authorization");
    if (auth == headers->end() || !auth->is_string())
        return std::nullopt;
    QString token = toQString(auth->get<std::string>());
    // 7 is the length of "Bearer " with its space: "Bearer abc" gives "abc", and "abc" stays as it
    // is. A bare "Bearer " leaves nothing and is refused below.
    if (token.startsWith(QStringLiteral("Bearer ")))
        token = token.mid(7);
    const QString address = toQString(url->get<std::string>());
    if (address.isEmpty() || token.isEmpty())
        return std::nullopt;
    // The token comes first, as in the struct; both fields are strings, so a swap would still
    // compile.
    return CodexMcp{token, address};
}

QStringList codexArgs(const std::optional<QString> &mcpUrl, const std::optional<QString> &model,
                      const std::optional<ModelProvider> &provider, const std::optional<QString> &resumeId)
{
    QStringList args{QStringLiteral("exec"), QStringLiteral("--json"), QStringLiteral("--skip-git-repo-check"),
                     QStringLiteral("--dangerously-bypass-approvals-and-sandbox")};
    // The command line carries the name of the variable, not the token. runTurn() sets the
    // variable under the same name, so the two must change together.
    if (mcpUrl)
        args << option(QStringLiteral("mcp_servers.orvane.url"), *mcpUrl)
             << option(QStringLiteral("mcp_servers.orvane.bearer_token_env_var"), QStringLiteral("ORVANE_MCP_TOKEN"))
             << option(QStringLiteral("mcp_servers.orvane.default_tools_approval_mode"), QStringLiteral("approve"));
    if (provider) {
        // The provider's settings form a table named by its id, and model_provider selects that
        // table: id "x" gives model_providers.x.base_url and the rest.
        const QString prefix = QStringLiteral("model_providers.") + provider->id;
        args << option(QStringLiteral("model_provider"), provider->id)
             << option(prefix + QStringLiteral(".name"), provider->name)
             << option(prefix + QStringLiteral(".base_url"), provider->normalizedBaseURL())
             << option(prefix + QStringLiteral(".env_key"), QStringLiteral("ORVANE_PROVIDER_KEY"))
             << option(prefix + QStringLiteral(".wire_api"), QStringLiteral("responses"));
    }
    if (model)
        args << QStringLiteral("--model") << *model;
    // The resume command and its id follow all the options. The message is no argument at all;
    // runTurn() writes it to standard input.
    if (resumeId)
        args << QStringLiteral("resume") << *resumeId;
    return args;
}

std::optional<QString> codexTailLine(const Json &event)
{
    const QString type = jsonString(event, "type");
    if (type != QStringLiteral("item.started") && type != QStringLiteral("item.completed"))
        return std::nullopt;
    const Json *item = objectField(event, "item");
    if (!item)
        return std::nullopt;
    // The type is looked up by hand because the fallback at the end tells a missing type from one
    // that is not a string.
    const auto itemType = item->find("type");
    const QString kind = itemType != item->end() && itemType->is_string() ? toQString(itemType->get<std::string>())
                                                                          : QString();
    if (kind == QStringLiteral("agent_message")) {
        const QString text = jsonString(*item, "text").trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return text.size() > 200 ? QStringLiteral("…") + text.right(200) : text;
    }
    // Its reasoning, and the notices it reports as "error" items (a model
    // whose metadata it does not know, say), are no step of the work.
    if (kind == QStringLiteral("reasoning") || kind == QStringLiteral("error"))
        return std::nullopt;
    if (kind == QStringLiteral("command_execution")) {
        const QString command = jsonString(*item, "command").trimmed();
        // A command keeps its first 80 characters, while a long agent message above keeps its last
        // 200.
        return QStringLiteral("🔧 ") + (command.size() > 80 ? command.left(80) + QStringLiteral("…") : command);
    }
    if (kind == QStringLiteral("mcp_tool_call")) {
        QStringList names;
        // Server "files" and tool "read" give "files/read"; if one is missing, the other stands
        // alone, and with neither the line says "mcp".
        for (const char *key : {"server", "tool"}) {
            const auto it = item->find(key);
            if (it != item->end() && it->is_string())
                names << toQString(it->get<std::string>());
        }
        return QStringLiteral("🔧 ") + (names.isEmpty() ? QStringLiteral("mcp") : names.join(QLatin1Char('/')));
    }
    // Any other kind is shown by its bare type, so a new kind of item still leaves a line; a
    // missing or null type gives "?".
    const bool typed = itemType != item->end() && !itemType->is_null();
    const QString shown = !typed ? QStringLiteral("?")
                          : itemType->is_string() ? kind
                                                  : QString::fromUtf8(dumpCompact(*itemType));
    return QStringLiteral("🔧 ") + shown;
}

QString codexTurnText(const std::vector<Json> &events)
{
    QString answer;
    for (const Json &event : events) {
        // Only completed items count. The messages "Looking", "Done" and a blank one give "Done",
        // as a blank text does not replace an earlier answer.
        if (jsonString(event, "type") != QStringLiteral("item.completed"))
            continue;
        const Json *item = objectField(event, "item");
        if (!item || jsonString(*item, "type") != QStringLiteral("agent_message"))
            continue;
        const QString text = jsonString(*item, "text").trimmed();
        if (!text.isEmpty())
            answer = text;
    }
    return answer;
}

// Everything that belongs to one process. Members are destroyed in reverse order, so the guard
// goes before the process it may stop.
struct CodexSession::Turn {
    std::unique_ptr<AgentProcess> process;
    std::vector<Json> events;
    // Once set, neither "error" events nor a nonzero exit code make the turn fail; only m_error
    // still does.
    bool completed = false;
    // The texts of its "error" events, and of its "turn.failed" event.
    QStringList errors;
    std::optional<QString> failed;
    JsonLineReader reader;
    std::set<QString> shownItems; // items already in the tail
    QString errTail; // the last 400 characters of standard error
    BalanceWatch balance;
    std::unique_ptr<StallGuard> guard;
};

CodexSession::CodexSession(AgentRunner &runner, QString workdir, std::optional<QString> resumeId,
                           RunTail::TailCallback onTail)
    : m_runner(runner), m_workdir(std::move(workdir)), m_resumeId(std::move(resumeId)),
      m_tail(std::move(onTail), codexTailLine)
{
    m_control.softGrace = runner.tuning().softGrace;
    m_control.hardWait = runner.tuning().hardWait;
}

CodexSession::~CodexSession()
{
    // The turn's process goes first, while everything it could have reached
    // still exists; its end reaches no one (the turn's later exit changes
    // nothing).
    m_killed = true;
    if (m_turn && m_turn->process)
        disconnect(m_turn->process.get(), nullptr, this, nullptr);
    // With m_turn emptied first, a handler or turnPid() called during the teardown finds no turn.
    std::unique_ptr<Turn> turn = std::move(m_turn);
    turn.reset();
    m_previousProcess.reset();
}

qint64 CodexSession::turnPid() const { return m_turn && m_turn->process ? m_turn->process->pid() : 0; }

QCoro::Task<std::unique_ptr<CodexSession>> CodexSession::start(AgentRunner &runner, QString prompt, QString workdir,
                                                               RunTail::TailCallback onTail,
                                                               std::optional<QString> resumeId)
{
    RunTail::TailCallback tailCallback = tailOrDrop(std::move(onTail));
    std::unique_ptr<CodexSession> session(
        new CodexSession(runner, std::move(workdir), std::move(resumeId), std::move(tailCallback)));
    QFile file(runner.mcpConfig());
    // A file that cannot be opened is no error: m_mcp stays empty. At most 1 MiB is read.
    if (file.open(QIODevice::ReadOnly))
        session->m_mcp = parseCodexMcp(file.read(1024 * 1024));
    session->m_queue.push_back(std::move(prompt));
    session->pump();
    co_return session;
}

void CodexSession::pump()
{
    // A running turn blocks the next one, and its exit calls pump() again, so a message queued
    // meanwhile is not forgotten.
    if (m_killed || m_turnRunning || doneEvent())
        return;
    if (!m_queue.empty()) {
        // Set before the call, because runTurn() runs at once up to its first wait, and a send()
        // in that time must only queue.
        m_turnRunning = true;
        QString message = std::move(m_queue.front());
        m_queue.pop_front();
        runTurn(std::move(message));
        return;
    }
    // Reached only with an empty queue and no turn running: after finish() with two messages
    // waiting, both still run before the session ends.
    if (m_finishing)
        finalize(std::nullopt);
}

QCoro::Task<void> CodexSession::runTurn(QString message)
{
    QPointer<CodexSession> self(this);
    // The thread reported by an earlier turn wins over the id given at the start; with neither,
    // the turn begins a new thread.
    const std::optional<QString> resume = m_threadId ? m_threadId : m_resumeId;
    m_turn = std::make_unique<Turn>();
    Turn &turn = *m_turn;
    turn.process = m_runner.newProcess();
    AgentProcess *process = turn.process.get();
    connect(process, &AgentProcess::standardOutput, this, &CodexSession::handleTurnOutput);
    connect(process, &AgentProcess::standardError, this, &CodexSession::handleTurnError);
    connect(process, &AgentProcess::exitedWith, this, &CodexSession::handleTurnExit);
    turn.guard = newStallGuard(m_runner.tuning(), [this](const QString &reason) {
        // The error is kept in the session, and handleTurnExit() finds it there once the stopped
        // process has exited.
        m_error = stallErrorText(reason);
        if (m_turn)
            m_control.softStop(m_turn->process.get());
    });

    AgentProcess::Environment environment;
    if (m_mcp)
        environment.push_back({QStringLiteral("ORVANE_MCP_TOKEN"), m_mcp->token});
    const std::optional<QString> mcpUrl = m_mcp ? std::optional<QString>(m_mcp->url) : std::nullopt;
    const QStringList args = codexArgs(mcpUrl, m_runner.model(), m_runner.provider(), resume);
    std::optional<QString> startError;
    // pump() does not wait for this task, so an exception leaving it would reach nobody; it is
    // turned into the session's error instead.
    try {
        co_await m_runner.start(*process, args, m_workdir, environment);
    } catch (const std::exception &error) {
        startError = QString::fromUtf8(error.what());
    }
    // The session may have been destroyed during the wait, and the turn and its process with it,
    // so nothing is touched after this.
    if (!self)
        co_return;
    if (startError) {
        m_turnRunning = false;
        m_previousProcess = std::move(m_turn->process); // may still be reporting its failure
        m_turn.reset();
        // This ends the whole session: messages still in the queue are not run.
        finalize(startError);
        co_return;
    }
    if (m_killed) {
        // Stopped while the process was starting: the stop found nothing to signal.
        ProcessTreeControl control = m_control;
        // The stop is made now, as hard as it was asked for, and the message is not written.
        if (m_killedHard)
            control.hardStop(process);
        else
            control.softStop(process);
        co_return;
    }
    process->write(message.toUtf8());
    // The closed input marks the end of the message, which goes out as plain text, not JSON.
    process->closeInput();
    // The exit may already have been handled, and by then m_turn can be empty or belong to the
    // next turn. Comparing the process keeps the guard from being started for the wrong one.
    if (m_turn && m_turn->process.get() == process && !process->exited())
        m_turn->guard->start();
}

void CodexSession::handleTurnOutput(const QString &piece)
{
    if (!m_turn)
        return;
    Turn &turn = *m_turn;
    turn.guard->classify(piece);
    turn.reader.addChunk(piece, [&](const Json &event) {
        // An item is shown once: a tool call is reported when it starts and
        // again when it completes.
        const Json *item = objectField(event, "item");
        const QString itemId = item ? jsonString(*item, "id") : QString();
        // A command with id "i1" is inserted and shown when it starts; on completion the insert
        // fails and it is skipped. Agent messages pass each time, and so do events without an id.
        // A non-empty id means item is not null, so it can be read here.
        if (itemId.isEmpty() || turn.shownItems.insert(itemId).second ||
            jsonString(*item, "type") == QStringLiteral("agent_message"))
            m_tail.addEvent(event);
        turn.events.push_back(event);
        const QString thread = jsonString(event, "thread_id");
        // The first thread reported is kept for the whole session and announced once.
        if (!thread.isEmpty() && !m_threadId) {
            m_threadId = thread;
            Q_EMIT sessionIdKnown(thread);
        }
        // Nothing is decided here, as an "error" may be followed by a completed turn; the exit
        // handler judges what was recorded.
        const QString type = jsonString(event, "type");
        if (type == QStringLiteral("turn.completed"))
            turn.completed = true;
        else if (type == QStringLiteral("turn.failed") && !turn.failed)
            turn.failed = failureText(event);
        else if (type == QStringLiteral("error"))
            turn.errors << failureText(event);
    });
}

void CodexSession::handleTurnError(const QString &piece)
{
    if (!m_turn)
        return;
    Turn &turn = *m_turn;
    turn.guard->classify(piece);
    // Only the end is kept, for the error text of a turn that exits with a code and no reason of
    // its own.
    turn.errTail += piece;
    if (turn.errTail.size() > BalanceWatch::keepChars)
        turn.errTail = turn.errTail.right(BalanceWatch::keepChars);
    if (turn.balance.hit())
        return;
    if (std::optional<QString> refusal = turn.balance.add(piece)) {
        // Stored before the stop, so the exit reports the refusal and not the code the stop
        // causes.
        m_error = *refusal;
        m_control.softStop(turn.process.get());
    }
}

void CodexSession::handleTurnExit(int code)
{
    if (!m_turn)
        return;
    // The turn is taken out first: pump() below may put a new one in m_turn, and late output then
    // finds no old turn to write to.
    std::unique_ptr<Turn> turn = std::move(m_turn);
    turn->guard->stop();
    // Kept until the next turn has ended: whoever waits for this exit (a
    // hard stop) is resumed after this step, and must still find it.
    m_previousProcess = std::move(turn->process);
    // kill() and killTree() send the done event themselves, so a stopped turn adds neither an
    // answer nor an error.
    if (m_killed)
        return;
    m_turnRunning = false;
    const QString text = codexTurnText(turn->events);
    if (!text.isEmpty())
        m_answer = text;
    // Reasons are tried from the most exact down: a stall or refusal noted while the turn ran,
    // then the turn's own events, then the exit code.
    std::optional<QString> error = m_error;
    if (!error && !turn->completed)
        error = turnFailure(*turn);
    // Code 1 with "bad flag" on standard error gives the exit text, ": " and "bad flag"; with
    // nothing there, the last answer takes its place.
    if (!error && !turn->completed && code != 0) {
        const QString err = turn->errTail.trimmed();
        error = exitCodeErrorText(code) + QStringLiteral(": ") + (err.isEmpty() ? m_answer : err);
    }
    if (error) {
        finalize(error);
        return;
    }
    // m_turnRunning is already false, so a listener that calls send() here starts the next turn
    // itself, and the pump() below then finds it running and returns.
    emitTurnDone();
    pump();
}

std::optional<QString> CodexSession::turnFailure(const Turn &turn)
{
    // Codex reports each retry as an "error" event ("Reconnecting... 1/5
    // (…)") and goes on: only a turn that did not complete failed, with its
    // "turn.failed" text, else its last error.  A provider's refusal of
    // payment or quota in any of them gives the balance message.
    QStringList texts = turn.errors;
    if (turn.failed)
        texts << *turn.failed;
    for (const QString &text : texts)
        if (std::optional<QString> refusal = balanceError(text))
            return refusal;
    // Errors "retry 1" and "retry 2" with the failure "closed" give "closed"; without that failure
    // they give "retry 2". With no text at all, the exit code decides.
    if (turn.failed)
        return turn.failed;
    if (!turn.errors.isEmpty())
        return turn.errors.last();
    return std::nullopt;
}

void CodexSession::finalize(std::optional<QString> error)
{
    // Several paths can end the session, such as a kill() followed by a failed start; the first
    // one's result stands.
    if (doneEvent())
        return;
    emitDone(RunnerDoneEvent{RunnerResult{m_answer, sessionId()}, std::move(error)});
    // Set before the signal, for a finish() that is called once the signal has gone.
    m_exitDone = true;
    Q_EMIT exitDone();
}

void CodexSession::send(const QString &text)
{
    // m_finishing is not checked: a message sent after finish() is still taken while a turn is
    // running.
    if (m_killed || doneEvent())
        return;
    m_queue.push_back(text);
    pump();
}

QCoro::Task<void> CodexSession::finish()
{
    QPointer<CodexSession> self(this);
    m_finishing = true;
    pump();
    // pump() may have ended the session just now, with the signal already sent; waiting for it
    // then would never end.
    if (self && !self->m_exitDone)
        co_await qCoro(this, &CodexSession::exitDone);
}

void CodexSession::kill()
{
    if (m_killed)
        return;
    m_killed = true;
    if (m_turn)
        m_control.softStop(m_turn->process.get());
    // The done event goes out at once, without waiting for the process to exit.
    finalize(QStringLiteral("Прогон остановлен"));
}

QCoro::Task<void> CodexSession::killTree()
{
    if (m_killed)
        co_return;
    m_killed = true;
    // Read by runTurn() when the process was still starting and there was nothing to stop yet.
    m_killedHard = true;
    QPointer<CodexSession> self(this);
    if (m_turn) {
        // The copy and the guarded pointer belong to the coroutine, so the wait holds even if the
        // session is destroyed meanwhile; self is checked for that afterwards.
        ProcessTreeControl control = m_control;
        const QPointer<AgentProcess> process(m_turn->process.get());
        co_await control.hardStop(process);
    }
    if (self)
        finalize(QStringLiteral("Прогон остановлен"));
}

} // namespace orvane::agent
