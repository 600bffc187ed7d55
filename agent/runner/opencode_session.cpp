/*
 * Runs one conversation with an "opencode serve" child process over loopback HTTP. start() brings
 * the server up on a free port with a fresh password, creates or takes up a session, subscribes to
 * the event stream and posts the prompt. Events then pass through readEvents() to handleEvent(),
 * which feeds the stall guard and the tail, fetches the answer when a turn goes idle, and stops
 * the server on an error. The outcome is reported from handleExit() once the process is gone, so
 * the ways of stopping lead there. Coroutines that use the session after a wait keep a QPointer to
 * it and test it first.
 */
#include "agent/runner/opencode_session.h"

#include "agent/runner/session_support.h"
#include "support/wake.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

namespace orvane::agent {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kServeAttempts = 4;        // servers started when ports turn out taken
// With 300 ms between tries, 42 attempts make 41 pauses, about 12.3 s, plus the time of the
// requests; the start deadline can end the loop sooner.
constexpr int kCreateAttempts = 42;      // POST "/session"
// With 500 ms between tries, 62 attempts make 61 pauses, about 30.5 s, under the same start
// deadline.
constexpr int kReadyAttempts = 62;       // GET "/session/status"
// No more than this is read from a reply; a longer JSON body is cut here and then fails to parse.
constexpr qsizetype kMaxReplyBytes = 32 * 1024 * 1024;
// Limits the unfinished line left in the event buffer after the complete lines have been taken
// out.
constexpr qsizetype kMaxEventLine = 16 * 1024 * 1024;
// Limits the standard output kept while the server's announcement is awaited.
constexpr qsizetype kMaxAnnounceChars = 64 * 1024;

// A port on 127.0.0.1 that was free a moment ago.
quint16 freePort()
{
    // Listening on port 0 makes the system pick a port. It is released again before returning, so
    // another program can take it before the server binds it; bringUp() deals with that by trying
    // another port.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw AgentError(QStringLiteral("нет свободного порта на 127.0.0.1: ") + probe.errorString());
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

bool portTaken(quint16 port)
{
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost, port)) {
        probe.close();
        return false;
    }
    // Any other listen failure, such as a lack of permission, does not count as taken, so
    // bringUp() reports the crash instead of trying again.
    return probe.serverError() == QAbstractSocket::AddressInUseError;
}

QString newPassword()
{
    // Eight 32-bit words from the system generator give 256 bits, written as 64 hex digits. Hex
    // keeps the password plain ASCII, so it is the same in the environment and in the Basic
    // header.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

std::unique_ptr<QNetworkAccessManager> newClient()
{
    auto client = std::make_unique<QNetworkAccessManager>();
    // The server is on loopback and the requests carry its password.
    client->setProxy(QNetworkProxy::NoProxy);
    return client;
}

QNetworkRequest serveRequestFor(const ServeEndpoint &endpoint, const QString &path)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(endpoint.port) + path));
    request.setRawHeader("Authorization", endpoint.authorization);
    // Redirects are not followed, so the authorization header stays with this address;
    // serveRequest() reports a 3xx status as a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QString startTimeoutText(std::chrono::milliseconds limit, quint16 port)
{
    // The cast cuts to whole seconds: a limit of 1500 ms is shown as 1.
    return QStringLiteral("opencode serve не поднялся за %1с — порт %2 не отвечает")
        .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
        .arg(port);
}

// The server's exit before it served, with what it wrote on standard error.
QString crashedOnStartText(int code, const QString &errors)
{
    const QString said = errors.trimmed();
    return QStringLiteral("opencode serve упал на старте (код %1)").arg(code) +
           (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

} // namespace

// Builds the "model" object of a prompt. An explicit provider wins, and the model name is then
// passed whole, even if it holds a slash.
Json modelInfo(const QString &model, const std::optional<QString> &providerId)
{
    if (providerId)
        return Json{{"providerID", providerId->toStdString()}, {"modelID", model.toStdString()}};
    // The split is at the first slash: "a/b/c" gives provider "a" and model "b/c". Without a slash
    // no providerID is sent.
    const qsizetype slash = model.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        return Json{{"providerID", model.left(slash).toStdString()}, {"modelID", model.mid(slash + 1).toStdString()}};
    return Json{{"modelID", model.toStdString()}};
}

// Tells which events count as work for the stall guard. Others do not reset it, though
// handleEvent() still looks in them for signs of waiting on the network.
bool progressEvent(const Json &event)
{
    const QString type = jsonString(event, "type");
    return type == QStringLiteral("message.part.updated") || type == QStringLiteral("message.updated") ||
           type == QStringLiteral("session.idle") || type == QStringLiteral("session.error");
}

QString permissionAskReason(const Json &properties)
{
    QStringList what;
    const QString permission = jsonString(properties, "permission");
    if (!permission.isEmpty())
        what << permission;
    // "patterns" is preferred and "pattern" is the fallback; either may be a list or a single
    // string. Permission "bash" with patterns ["git *", "ls"] is shown as "(bash git *, ls)".
    auto patterns = properties.find("patterns");
    if (patterns == properties.end())
        patterns = properties.find("pattern");
    if (patterns != properties.end()) {
        if (patterns->is_array() && !patterns->empty()) {
            QStringList items;
            for (const Json &item : *patterns)
                items << (item.is_string() ? toQString(item.get<std::string>()) : QString::fromUtf8(dumpCompact(item)));
            what << items.join(QStringLiteral(", "));
        } else if (patterns->is_string() && !patterns->get<std::string>().empty()) {
            what << toQString(patterns->get<std::string>());
        }
    }
    const QString joined = what.join(QLatin1Char(' '));
    QString message = QStringLiteral("Прогон запросил разрешение opencode");
    if (!joined.isEmpty())
        message += QStringLiteral(" (") + joined + QLatin1Char(')');
    return message + QStringLiteral(" — headless-прогону некому ответить, инструмент висел бы вечно (молчание до "
                                    "сторожа). Разрешите доступ в конфиге опенкода и переспросите в треде.");
}

// Line formatter given to the tail in the constructor. It takes the properties of a part update;
// nullopt means there is nothing to show, as for empty text or a part that is neither text nor a
// tool.
std::optional<QString> opencodeTailLine(const Json &properties)
{
    const auto part = properties.find("part");
    if (part == properties.end() || !part->is_object())
        return std::nullopt;
    const QString type = jsonString(*part, "type");
    if (type == QStringLiteral("text")) {
        const QString text = jsonString(*part, "text").trimmed();
        if (text.isEmpty())
            return std::nullopt;
        // The end of the text is kept, since that is where the newest words are: 250 characters
        // become an ellipsis and the last 200.
        return text.size() > 200 ? QStringLiteral("…") + text.right(200) : text;
    }
    // Trimming drops the space after the icon when the tool name is empty.
    if (type == QStringLiteral("tool"))
        return (QStringLiteral("🔧 ") + jsonString(*part, "tool")).trimmed();
    return std::nullopt;
}

QString opencodeErrorText(const Json &properties)
{
    const QString prefix = QStringLiteral("Прогон opencode упал с ошибкой: ");
    const auto failure = properties.find("error");
    // Without an error object the whole properties are shown, cut to 400 characters.
    if (failure == properties.end() || !failure->is_object())
        return prefix + QString::fromUtf8(dumpCompact(properties)).left(400);
    // The provider's reply travels in the error (its headers, its body, the
    // request): only what it says goes into the run's comment.
    const QString name = jsonString(*failure, "name");
    QString message;
    std::optional<int> status;
    const auto data = failure->find("data");
    if (data != failure->end() && data->is_object()) {
        message = jsonString(*data, "message").trimmed();
        const auto code = data->find("statusCode");
        if (code != data->end() && code->is_number_integer())
            status = code->get<int>();
    }
    // With neither a name nor a message the error itself is dumped, but from a copy stripped of
    // headers, bodies and the address. A status code alone does not avoid this branch.
    if (name.isEmpty() && message.isEmpty()) {
        Json shown = *failure;
        if (shown.contains("data") && shown["data"].is_object())
            for (const char *key : {"responseHeaders", "responseBody", "requestBodyValues", "url"})
                shown["data"].erase(key);
        return prefix + QString::fromUtf8(dumpCompact(shown)).left(400);
    }
    // Name "APIError", status 402 and message "No credits" give "APIError (HTTP 402): No credits".
    // The 400-character limit applies to this text, without the prefix.
    QString text = name.isEmpty() ? QStringLiteral("ошибка") : name;
    if (status)
        text += QStringLiteral(" (HTTP %1)").arg(*status);
    if (!message.isEmpty())
        text += QStringLiteral(": ") + message;
    return prefix + text.left(400);
}

// Picks the answer from a session's message list. Returns nullopt if the reply is not a list or no
// assistant message has any text.
std::optional<QString> newestAssistantText(const Json &messages)
{
    if (!messages.is_array())
        return std::nullopt;
    std::optional<QString> best;
    double bestCreated = 0;
    for (const Json &message : messages) {
        if (!message.is_object())
            continue;
        const auto info = message.find("info");
        if (info == message.end() || !info->is_object() || jsonString(*info, "role") != QStringLiteral("assistant"))
            continue;
        QStringList texts;
        const auto parts = message.find("parts");
        if (parts != message.end() && parts->is_array())
            for (const Json &part : *parts)
                if (part.is_object() && jsonString(part, "type") == QStringLiteral("text")) {
                    const QString text = jsonString(part, "text");
                    if (!text.isEmpty())
                        texts << text;
                }
        // A message with only tool calls or blank text is passed over, so a later one of that kind
        // does not hide an earlier answer.
        const QString text = texts.join(QLatin1Char('\n')).trimmed();
        if (text.isEmpty())
            continue;
        // A message without a creation time counts as 0 and loses to any with a positive time.
        // With times 5, 9, 9 the third message wins, because an equal time replaces the best so
        // far.
        double created = 0;
        const auto time = info->find("time");
        if (time != info->end() && time->is_object()) {
            const auto c = time->find("created");
            if (c != time->end() && c->is_number())
                created = c->get<double>();
        }
        // The list's own order is not the answer's: later in time wins,
        // later in the list on a tie (or without times).
        if (!best || created >= bestCreated) {
            best = text;
            bestCreated = created;
        }
    }
    return best;
}

// Sends one request and returns its decoded JSON, or nullopt for an empty body. Timeouts,
// connection failures, statuses from 300 up and bodies that are not JSON are thrown as AgentError.
// The arguments are taken by value so they live in the coroutine frame while it waits. The client
// is borrowed; with null a client is made for this request alone.
QCoro::Task<std::optional<Json>> serveRequest(ServeEndpoint endpoint, QByteArray method, QString path,
                                              std::optional<Json> body, QNetworkAccessManager *client,
                                              std::chrono::milliseconds limit)
{
    std::unique_ptr<QNetworkAccessManager> own;
    if (!client) {
        own = newClient();
        client = own.get();
    }
    QNetworkRequest request = serveRequestFor(endpoint, path);
    request.setRawHeader("Accept", "application/json");
    QByteArray payload;
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        payload = dumpCompact(*body);
    }
    QNetworkReply *reply = body ? client->sendCustomRequest(request, method, payload)
                                : client->sendCustomRequest(request, method);
    // The reply (and a client of this request) go after the signal that
    // resumes this coroutine has returned.  The reply may also go first, with
    // the session's client.
    QPointer<QNetworkReply> alive(reply);
    // Declared before the Wake and the timer, so its destructor runs after theirs. Disconnecting
    // the reply then drops the handler that still refers to the Wake. It works on every way out,
    // exceptions included.
    struct Later {
        QPointer<QNetworkReply> &reply;
        std::unique_ptr<QNetworkAccessManager> &own;
        ~Later()
        {
            if (reply) {
                reply->disconnect();
                reply->deleteLater();
            }
            if (own)
                own.release()->deleteLater();
        }
    } later{alive, own};
    // The wait ends when the reply finishes, when it is freed unfinished (its
    // client went) or when the time is up.
    Wake done;
    // The timer is also the context of the destroyed() connection below, so that connection ends
    // with this frame even if the reply lives on for a moment.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&done] { done.cancel(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&done] { done.fire(); });
    QObject::connect(reply, &QObject::destroyed, &timer, [&done] { done.cancel(); });
    timer.start(limit);
    auto waiter = done.wait();
    // Tested before waiting, because a reply that has already finished will not signal again.
    const bool finished = reply->isFinished() || co_await waiter;
    // This test must come before any other use of the reply: when its client was deleted during
    // the wait, the reply went with it.
    if (!alive)
        throw AgentError(QStringLiteral("opencode: %1 %2 — запрос прерван").arg(QString::fromLatin1(method), path));
    // The second isFinished() covers a reply that completed just as the timer fired; it is used
    // rather than reported as a timeout.
    if (!finished && !reply->isFinished()) {
        reply->abort();
        throw AgentError(QStringLiteral("opencode не ответил за %1с (%2 %3) — serve жив, но молчит")
                             .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                             .arg(QString::fromLatin1(method), path));
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer arrived at all, for example a refused connection while the
    // server is still starting.
    if (!statusAttribute.isValid())
        throw AgentError(QStringLiteral("opencode: ") + reply->errorString());
    const int status = statusAttribute.toInt();
    const QByteArray bytes = reply->read(kMaxReplyBytes);
    const QString text = QString::fromUtf8(bytes);
    // resumable() recognises an unknown session by the start of this text, "HTTP 404", so the
    // wording must be changed in both places together.
    if (status >= 300)
        throw AgentError(QStringLiteral("HTTP %1: ").arg(status) + text.left(200));
    if (text.trimmed().isEmpty())
        co_return std::nullopt;
    try {
        Json decoded = parseJson(text);
        co_return decoded;
    } catch (const std::exception &) {
        throw AgentError(QStringLiteral("opencode: ответ %1 %2 не JSON").arg(QString::fromLatin1(method), path));
    }
}

OpenCodeSession::OpenCodeSession(AgentRunner &runner, RunTail::TailCallback onTail)
    : m_runner(&runner), m_startGuard(runner.startGuard()), m_tuning(runner.tuning()), m_model(runner.model()),
      m_providerId(runner.provider() ? std::optional<QString>(runner.provider()->id) : std::nullopt),
      m_http(newClient()), m_tail(std::move(onTail), opencodeTailLine)
{
    m_control.softGrace = m_tuning.softGrace;
    m_control.hardWait = m_tuning.hardWait;
    // A server still coming up stops being waited for at once.
    connect(m_startGuard.data(), &QObject::destroyed, this, [this] {
        // Wakes the wait in bringUp(), whose next checkStartWanted() throws. Once watch() has run
        // nobody waits for this signal.
        if (!m_watching)
            Q_EMIT serveChanged();
    });
}

void OpenCodeSession::checkStartWanted() const
{
    // The guard object stands for the wish to start: when it has been destroyed, the start is
    // called off by throwing. It has to be asked again after waits, since it can go during any of
    // them.
    if (!m_startGuard)
        throw AgentError(QStringLiteral("opencode: запуск отменён — бот остановлен"));
}

OpenCodeSession::~OpenCodeSession()
{
    m_ended = true;
    // The pointer is cleared and the signals are cut before abort(), which can emit signals at
    // once; otherwise they would call into an object being destroyed.
    if (m_events) {
        QNetworkReply *events = m_events;
        m_events.clear();
        events->disconnect(this);
        if (!events->isFinished())
            events->abort();
    }
    // Requests still under way finish after this object; their coroutines
    // see it gone.
    m_http.release()->deleteLater();
    // A server still running (its owner did not wait for the end) goes on
    // being stopped without this object, instead of being killed and waited
    // for here.
    abandonServe();
}

QCoro::Task<std::unique_ptr<OpenCodeSession>> OpenCodeSession::start(AgentRunner &runner, QString prompt,
                                                                     QString workdir, RunTail::TailCallback onTail,
                                                                     std::optional<QString> resumeId)
{
    RunTail::TailCallback tailCallback = tailOrDrop(std::move(onTail));
    std::unique_ptr<OpenCodeSession> session(new OpenCodeSession(runner, std::move(tailCallback)));
    // One deadline covers server starts, retries and the first requests together; it is not
    // renewed for a second server.
    const auto deadline = Clock::now() + runner.tuning().serveStartLimit;
    std::optional<QString> failure;
    try {
        co_await session->bringUp(workdir, deadline);
        co_await session->connectServer(resumeId, deadline);
        session->checkStartWanted();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        // The server is let go before throwing, so a failed start leaves its stopping to
        // abandonServe() and does not wait for it.
        session->abandonServe();
        throw AgentError(*failure);
    }
    // Watching starts before the prompt is sent, so the event stream is already requested when the
    // turn begins. From here on an exit of the server ends the session through handleExit()
    // instead of failing the start.
    session->watch();
    bool resumable = true;
    if (resumeId)
        resumable = co_await session->resumable();
    if (!session->m_startGuard) {
        // Stopped while it asked: the conversation is not taken up.
        session->abandonServe();
        // Throws here, as the guard has just been seen gone; the session is destroyed on the way
        // out.
        session->checkStartWanted();
    }
    if (!resumable) {
        // The run ends at once, before any turn, and can start again cold
        // (it would otherwise wait for events that never come until the
        // stall guard fires).
        session->kill();
        // The session is returned rather than an error thrown: resumable() has set m_error, and
        // handleExit() reports it when the server has exited.
        co_return session;
    }
    session->send(prompt);
    co_return session;
}

// Starts servers until one announces the chosen port. Returns normally once it listens, or if the
// session was destroyed meanwhile; a cancelled start, the deadline or a crash is thrown.
QCoro::Task<void> OpenCodeSession::bringUp(QString workdir, Clock::time_point deadline)
{
    QPointer<OpenCodeSession> self(this);
    static const QRegularExpression announcement(QStringLiteral(R"(listening on https?://127\.0\.0\.1:(\d+))"));
    for (int attempt = 1;; ++attempt) {
        checkStartWanted();
        m_serveAttempts = attempt;
        const quint16 port = freePort();
        const QString password = newPassword();
        // The user name and password must equal those passed in the environment below, since the
        // server checks this header against them.
        m_endpoint = ServeEndpoint{port, "Basic " + (QByteArrayLiteral("opencode:") + password.toLatin1()).toBase64()};
        m_announced = false;
        m_serveOutput.clear();
        m_serveErrors.clear();
        m_process = m_runner->newProcess();
        AgentProcess *process = m_process.get();
        connect(process, &AgentProcess::standardError, this, [this, process](const QString &piece) {
            // Output of a process that is no longer the current one is ignored, so an earlier
            // attempt cannot affect the state of the next.
            if (process != m_process.get())
                return;
            // Only the end of the error output is kept; it becomes the text of a crash at start.
            m_serveErrors += piece;
            if (m_serveErrors.size() > BalanceWatch::keepChars)
                m_serveErrors = m_serveErrors.right(BalanceWatch::keepChars);
        });
        connect(process, &AgentProcess::standardOutput, this, [this, process](const QString &piece) {
            if (m_announced || process != m_process.get())
                return;
            m_serveOutput += piece;
            // The match runs over the collected output, as the announcement may arrive in pieces.
            // Comparing the port also guards against a cut number: for port 40123 a piece ending
            // in ":401" captures 401, and the search goes on until the rest arrives.
            const QRegularExpressionMatch match = announcement.match(m_serveOutput);
            if (match.hasMatch() && match.captured(1).toUInt() == m_endpoint.port) {
                m_announced = true;
                m_serveOutput.clear();
                Q_EMIT serveChanged();
            } else if (m_serveOutput.size() > kMaxAnnounceChars) {
                // The last 1024 characters stay, so an announcement that is partly received at the
                // cut can still be completed.
                m_serveOutput = m_serveOutput.right(1024);
            }
        });
        // Before watch() this only wakes the wait below through serveChanged(); afterwards it ends
        // the session.
        connect(process, &AgentProcess::exitedWith, this, [this, process](int code) {
            if (process == m_process.get())
                handleExit(code);
        });
        // The password travels in the environment and not among the arguments, which process
        // listings show.
        const AgentProcess::Environment secret{{QStringLiteral("OPENCODE_SERVER_USERNAME"), QStringLiteral("opencode")},
                                               {QStringLiteral("OPENCODE_SERVER_PASSWORD"), password}};
        const QStringList args{QStringLiteral("serve"), QStringLiteral("--hostname"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("--port"), QString::number(port)};
        // Called in the gap between choosing the port and starting the server, the moment at which
        // the port can be lost to another program.
        if (m_tuning.onServePortChosen)
            m_tuning.onServePortChosen(port);
        QCoro::Task<void> starting = m_runner->start(*process, args, workdir, secret);
        co_await std::move(starting);
        if (!self)
            co_return;
        // The state is tested before each wait, because the announcement or the exit may already
        // have come while start() was awaited; their signal would not be repeated.
        while (!m_announced && !process->exited()) {
            checkStartWanted();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms)
                throw AgentError(startTimeoutText(m_tuning.serveStartLimit, port));
            // serveChanged() does not say what changed: it comes for the announcement, an exit and
            // a cancelled start alike. The loop therefore checks everything again, and a timeout
            // shows as no time left.
            co_await qCoro(this, &OpenCodeSession::serveChanged, left);
            if (!self)
                co_return;
        }
        checkStartWanted();
        if (m_announced)
            co_return;
        // It exited before it listened.  When another program holds the
        // port now, the port was taken between choosing and binding it.
        const int code = process->exitCode().value_or(-1);
        // Attempts 1 to 3 may be followed by another, with a new port and a new password. The
        // fourth, or an exit with the port not in use, is reported as a crash.
        if (attempt < kServeAttempts && portTaken(port)) {
            // One server at a time: the exited one is let go before the
            // next starts.
            abandonServe();
            continue;
        }
        throw AgentError(crashedOnStartText(code, m_serveErrors));
    }
}

// Gets a session id and then waits until the server answers requests. A request failure is
// retried, but an exited server, a cancelled start or a passed deadline ends it at once.
QCoro::Task<void> OpenCodeSession::connectServer(std::optional<QString> resumeId, Clock::time_point deadline)
{
    QPointer<OpenCodeSession> self(this);
    const auto checkDeadline = [&] {
        checkStartWanted();
        if (Clock::now() > deadline)
            throw AgentError(startTimeoutText(m_tuning.serveStartLimit, m_endpoint.port));
    };
    if (resumeId) {
        // The given id is taken on trust here; start() asks the server about it later through
        // resumable().
        m_sessionId = resumeId;
    } else {
        for (int attempt = 1;; ++attempt) {
            if (m_process->exited())
                throw AgentError(crashedOnStartText(m_process->exitCode().value_or(-1), m_serveErrors));
            checkDeadline();
            // The error is carried out of the handler as text, because co_await is not allowed
            // inside a catch block and the pause before the next try needs it.
            std::optional<QString> failure;
            try {
                const ServeEndpoint endpoint = m_endpoint;
                const QByteArray method("POST");
                const QString path = QStringLiteral("/session");
                const std::optional<Json> body = Json::object();
                const std::optional<Json> created = co_await serveRequest(endpoint, method, path, body);
                if (!self)
                    co_return;
                // A reply without a non-empty "id" counts as a failed attempt and is retried like
                // an error.
                const QString id = created && created->is_object() ? jsonString(*created, "id") : QString();
                if (!id.isEmpty()) {
                    m_sessionId = id;
                    break;
                }
                failure = QStringLiteral("opencode: POST /session без id");
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
            if (!self)
                co_return;
            if (attempt >= kCreateAttempts)
                throw AgentError(*failure);
            co_await QCoro::sleepFor(300ms);
            if (!self)
                co_return;
        }
    }
    // The content of the status reply does not matter: any reply that serveRequest() accepts means
    // ready. A resumed session goes through this loop too, as its first contact with the server.
    for (int attempt = 1;; ++attempt) {
        if (m_process->exited())
            throw AgentError(crashedOnStartText(m_process->exitCode().value_or(-1), m_serveErrors));
        checkDeadline();
        std::optional<QString> failure;
        try {
            const ServeEndpoint endpoint = m_endpoint;
            const QByteArray method("GET");
            const QString path = QStringLiteral("/session/status");
            const std::optional<Json> noBody;
            QNetworkAccessManager *client = m_http.get();
            co_await serveRequest(endpoint, method, path, noBody, client);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        if (!failure)
            break;
        if (attempt >= kReadyAttempts)
            throw AgentError(*failure);
        co_await QCoro::sleepFor(500ms);
        if (!self)
            co_return;
    }
}

// Asks whether the server knows the session being taken up. Only a 404 answers no; a timeout or
// another error counts as yes, so a passing failure does not cost the conversation.
QCoro::Task<bool> OpenCodeSession::resumable()
{
    QPointer<OpenCodeSession> self(this);
    const ServeEndpoint endpoint = m_endpoint;
    const QString path = QStringLiteral("/session/") + *m_sessionId;
    std::optional<QString> failure;
    try {
        const QByteArray method("GET");
        const std::optional<Json> noBody;
        QNetworkAccessManager *client = m_http.get();
        co_await serveRequest(endpoint, method, path, noBody, client);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // A destroyed session is tested first, before anything reads its members; the returned value
    // then has no meaning.
    if (!self || !failure || !failure->startsWith(QStringLiteral("HTTP 404")))
        co_return true;
    m_error = QStringLiteral("opencode не знает сессию %1 — продолжить её нельзя (%2)").arg(*m_sessionId, *failure);
    co_return false;
}

// Gives up the current server without waiting for it. Ownership leaves m_process, which is null
// afterwards, and the signals to this session are cut, so handleExit() is not called for it.
void OpenCodeSession::abandonServe()
{
    if (!m_process)
        return;
    AgentProcess *process = m_process.release();
    disconnect(process, nullptr, this, nullptr);
    // A server that exited, or that never started (its program missing),
    // has nothing left to stop and no exit still to come.
    if (process->exited() || (!process->running() && process->pid() <= 0)) {
        process->deleteLater();
        return;
    }
    // The process object now deletes itself on exit. This must be connected before the stop, so
    // that the exit cannot come first.
    connect(process, &AgentProcess::exitedWith, process, &QObject::deleteLater);
    ProcessTreeControl control = m_control;
    control.softStop(process);
}

void OpenCodeSession::watch()
{
    // Switches handleExit() from waking the start to ending the session, so it has to be set
    // before the check for an exit below.
    m_watching = true;
    m_guard = newStallGuard(m_tuning, [this](const QString &reason) {
        // The reason is stored before the stop, since handleExit() reads m_error when the server
        // goes.
        m_error = stallErrorText(reason);
        kill();
    });
    m_guard->start();
    subscribe();
    // The server may have exited before m_watching was set; that exit only emitted serveChanged().
    // Handling it again here produces the done event that would otherwise not come.
    if (m_process->exited())
        handleExit(m_process->exitCode().value_or(-1));
}

void OpenCodeSession::subscribe()
{
    QNetworkRequest request = serveRequestFor(m_endpoint, QStringLiteral("/event"));
    request.setRawHeader("Accept", "text/event-stream");
    // Zero turns the transfer timeout off: the stream stays open for the whole session and may be
    // silent for long. Silence is judged by the stall guard.
    request.setTransferTimeout(0);
    m_events = m_http->get(request);
    connect(m_events, &QNetworkReply::readyRead, this, &OpenCodeSession::readEvents);
}

void OpenCodeSession::readEvents()
{
    if (!m_events)
        return;
    // The decoder is a member and keeps its state between reads, so a character whose bytes are
    // split over two reads is decoded whole.
    m_eventBuffer += m_eventDecoder.decode(m_events->readAll());
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = m_eventBuffer.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            break;
        const QString line = m_eventBuffer.mid(from, end - from).trimmed();
        from = end + 1;
        // Each event is expected as JSON on a single "data: " line; blank lines and other fields
        // of the stream are skipped. The prefix is 6 characters, hence mid(6) below.
        if (!line.startsWith(QStringLiteral("data: ")))
            continue;
        Json event;
        try {
            event = parseJson(line.mid(6));
        } catch (const std::exception &) {
            continue;
        }
        if (event.is_object())
            handleEvent(event);
        // handleEvent() can end the session, and the lines already received after that are not
        // looked at.
        if (m_ended)
            break;
    }
    // Complete lines are removed in one go and a partial one stays for the next read: after "data:
    // {}\ndata: {" the buffer holds "data: {".
    m_eventBuffer.remove(0, from);
    if (m_eventBuffer.size() > kMaxEventLine)
        m_eventBuffer.clear(); // a line this long is nobody's event
}

void OpenCodeSession::handleEvent(const Json &event)
{
    if (m_ended)
        return;
    const QString type = jsonString(event, "type");
    const auto found = event.find("properties");
    const Json properties = found != event.end() && found->is_object() ? *found : Json::object();
    // Tested before the session filter, so a request made under another session id on this server
    // stops the run as well.
    if (type == QStringLiteral("permission.asked")) {
        m_error = permissionAskReason(properties);
        kill();
        return;
    }
    // From here on only events of this session count, for the stall guard too.
    if (!m_sessionId || jsonString(properties, "sessionID") != *m_sessionId)
        return;
    if (m_guard) {
        // Progress resets the guard. Another event whose text matches the network marker is passed
        // on as a network wait instead.
        if (progressEvent(event))
            m_guard->touch();
        else if (netWaitMarker().match(QString::fromUtf8(dumpCompact(event))).hasMatch())
            m_guard->networkWait();
    }
    if (type == QStringLiteral("message.updated")) {
        const auto info = properties.find("info");
        // The ids of user messages are remembered so that their parts can be kept out of the tail;
        // this relies on the message event coming before its parts.
        if (info != properties.end() && info->is_object() && jsonString(*info, "role") == QStringLiteral("user"))
            m_userMessages.insert(jsonString(*info, "id"));
    } else if (type == QStringLiteral("message.part.updated")) {
        // Set for any part, those of the user's message included. Until then an idle event is
        // taken as not belonging to a turn, and finish() does not treat the run as answered.
        m_sawPart = true;
        // The tail shows what the agent does, not the messages it was given.
        const auto part = properties.find("part");
        const bool own = part != properties.end() && part->is_object() &&
                         m_userMessages.contains(jsonString(*part, "messageID"));
        // A tool call is updated as it goes (pending, running, completed):
        // it is shown once.
        const bool shown = part != properties.end() && part->is_object() &&
                           jsonString(*part, "type") == QStringLiteral("tool") &&
                           !jsonString(*part, "id").isEmpty() && m_shownTools.contains(jsonString(*part, "id"));
        if (!own && !shown) {
            // The id is noted at the first showing, so later updates of the same call are dropped.
            // A tool part without an id is shown at each update.
            if (part != properties.end() && part->is_object() && jsonString(*part, "type") == QStringLiteral("tool"))
                m_shownTools.insert(jsonString(*part, "id"));
            m_tail.addEvent(properties);
        }
    } else if (type == QStringLiteral("session.status")) {
        const auto status = properties.find("status");
        if (status != properties.end() && status->is_object() && jsonString(*status, "type") == QStringLiteral("busy"))
            m_busy = true;
    } else if (type == QStringLiteral("session.idle")) {
        if (!m_sawPart)
            return;
        m_busy = false;
        // Wakes a finish() that waits for the turn to end. After closeIdle() the notice is no
        // longer given.
        if (!m_idleClosed)
            Q_EMIT idleNotice(true);
        // Not awaited: the fetch goes on by itself while further events are read, and m_fetching
        // lets finish() know about it.
        idleReached();
    } else if (type == QStringLiteral("session.error")) {
        // A provider's refusal of payment or quota says so; any other failure
        // is shown as the tool reported it.
        const auto failure = properties.find("error");
        std::optional<QString> refusal;
        if (failure != properties.end() && failure->is_object()) {
            std::optional<int> status;
            const auto data = failure->find("data");
            if (data != failure->end() && data->is_object()) {
                const auto code = data->find("statusCode");
                if (code != data->end() && code->is_number_integer())
                    status = code->get<int>();
            }
            // The status is passed along when the error has one. A recognised refusal replaces the
            // general error text below.
            refusal = balanceError(QString::fromUtf8(dumpCompact(*failure)), status);
        }
        m_error = refusal ? *refusal : opencodeErrorText(properties);
        kill();
    }
}

QCoro::Task<void> OpenCodeSession::idleReached()
{
    QPointer<OpenCodeSession> self(this);
    // A counter and not a flag, as a second idle may arrive while the first fetch is still
    // running.
    ++m_fetching;
    co_await fetchAnswer();
    if (!self)
        co_return;
    --m_fetching;
    // Tested in the same step as the fetch, before the turn event reaches
    // the owner: only a finish() that came before this idle ends here.
    if (m_finishing && !m_ended)
        endNormally();
}

QCoro::Task<void> OpenCodeSession::fetchAnswer()
{
    QPointer<OpenCodeSession> self(this);
    if (!m_sessionId)
        co_return;
    const ServeEndpoint endpoint = m_endpoint;
    const QString path = QStringLiteral("/session/") + *m_sessionId + QStringLiteral("/message?limit=20");
    std::optional<Json> messages;
    bool failed = false;
    try {
        const QByteArray method("GET");
        const std::optional<Json> noBody;
        QNetworkAccessManager *client = m_http.get();
        messages = co_await serveRequest(endpoint, method, path, noBody, client);
    } catch (const std::exception &) {
        failed = true;
    }
    if (!self)
        co_return;
    if (!failed) {
        if (!messages || !messages->is_array())
            co_return;
        // If no assistant text is found, m_answer keeps the answer of the earlier turn.
        if (std::optional<QString> text = newestAssistantText(*messages))
            m_answer = *text;
    }
    // A failed fetch still ends the turn (with the answer of before), so
    // the owner is not left waiting for a turn that has ended.
    emitTurnDone();
}

// Ends a run whose work is done. Setting m_ended first makes later events, send() and kill() do
// nothing, while killTree() still works if the server refuses to go.
void OpenCodeSession::endNormally()
{
    // The server is stopped first and the session ends when it has exited
    // (handleExit), so nobody drops the session while the server still runs.
    m_ended = true;
    if (m_guard)
        m_guard->stop();
    closeIdle();
    if (!m_process || m_process->exited()) {
        // No exit signal is still to come in this case, so the end is handled directly.
        handleExit(m_process ? m_process->exitCode().value_or(0) : 0);
        return;
    }
    killServe(false);
}

// The single place where the done event is made. It can run twice for one exit, from watch() and
// from the signal, so the done event and exitDone() are each guarded against repetition.
void OpenCodeSession::handleExit(int code)
{
    if (!m_watching) {
        Q_EMIT serveChanged();
        return;
    }
    m_ended = true;
    if (m_guard)
        m_guard->stop();
    if (m_events) {
        QNetworkReply *events = m_events;
        m_events.clear();
        events->disconnect(this);
        if (!events->isFinished())
            events->abort();
    }
    if (!doneEvent()) {
        // An error set before (a stall, a permission request, the tool's own
        // failure, a finish that had to stop the server) is reported even
        // after finish(); only a plain exit after it is a normal end.
        std::optional<QString> error = m_error;
        // A non-zero code is an error only if nothing was recorded before and finish() did not ask
        // for the end: code 1 in the middle of a turn is reported, the same code after finish() is
        // not.
        if (!error && !m_finishing && code != 0)
            error = exitCodeErrorText(code);
        // The answer and the session id are passed on even with an error, so what was achieved is
        // not lost.
        emitDone(RunnerDoneEvent{RunnerResult{m_answer, m_sessionId}, error});
    }
    closeIdle();
    // Comes after the done event, so a finish() woken by exitDone() finds the outcome already
    // reported.
    if (!m_exitDone) {
        m_exitDone = true;
        Q_EMIT exitDone();
    }
}

void OpenCodeSession::closeIdle()
{
    if (m_idleClosed)
        return;
    // Set before the signal, so a handler that comes back here does not emit it twice. The value
    // false tells finish() that the session ended without another idle.
    m_idleClosed = true;
    Q_EMIT idleNotice(false);
}

// Posts a user message to the session and returns at once; the reply text arrives later through
// the events. Does nothing once the session has ended or before it has an id.
void OpenCodeSession::send(const QString &text)
{
    if (m_ended || !m_sessionId)
        return;
    Json body = Json::object();
    if (m_model)
        body["model"] = modelInfo(*m_model, m_providerId);
    body["parts"] = Json::array({Json{{"type", "text"}, {"text", text.toStdString()}}});
    const ServeEndpoint endpoint = m_endpoint;
    const QString path = QStringLiteral("/session/") + *m_sessionId + QStringLiteral("/prompt_async");
    // Not waited for; a failure loses the message, as the tool's own
    // clients do.
    [](ServeEndpoint endpoint, QString path, Json body, QPointer<QNetworkAccessManager> client) -> QCoro::Task<void> {
        // Everything comes in as parameters and not as captures: the lambda object is gone at the
        // end of this statement, while the coroutine frame keeps its parameters until the request
        // is over.
        try {
            const QByteArray method("POST");
            const std::optional<Json> payload = body;
            QNetworkAccessManager *http = client.data();
            if (http)
                co_await serveRequest(endpoint, method, path, payload, http);
        } catch (const std::exception &) {
        }
    }(endpoint, path, std::move(body), QPointer<QNetworkAccessManager>(m_http.get()));
    // Set at once, without waiting for the server's busy status, so a finish() called right after
    // send() waits for this turn instead of ending on the previous one.
    m_busy = true;
    if (m_guard)
        m_guard->touch();
}

// Lets the current turn complete, stops the server and returns when it has exited. A turn that
// outlasts finishIdleWait is cut off and reported as an error.
QCoro::Task<void> OpenCodeSession::finish()
{
    QPointer<OpenCodeSession> self(this);
    if (!m_ended && !m_busy && m_sawPart) {
        // The agent has answered everything it was given: the end is now
        // (or right after the answer being fetched), not after another
        // idle that will never come.
        m_finishing = true;
        // While an answer is being fetched, idleReached() sees m_finishing and ends the session
        // itself, so the new answer gets into the result.
        if (!m_fetching)
            endNormally();
    }
    if (!m_ended && !m_finishing) {
        m_finishing = true;
        const std::chrono::milliseconds wait = m_tuning.finishIdleWait;
        // Three outcomes: true for an idle turn, after which idleReached() ends the session; false
        // when the session ended meanwhile; no value when the time ran out.
        const std::optional<bool> idle = co_await qCoro(this, &OpenCodeSession::idleNotice, wait);
        if (!self)
            co_return;
        // An error recorded earlier is kept, as it names the cause better than the timeout does.
        if (!idle && !m_ended) {
            // The run had to be stopped: that is its outcome, not a normal end.
            if (!m_error)
                m_error = QStringLiteral("Прогон opencode не закончил ход за %1с после завершения — остановлен")
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
            kill();
        }
    }
    // exitDone() is emitted once, so the flag is tested first; waiting for it after the exit would
    // not end.
    if (!m_exitDone)
        co_await qCoro(this, &OpenCodeSession::exitDone);
}

// Asks the server to stop and leaves m_ended unset: the session ends in handleExit(), with m_error
// if it was set before the call.
void OpenCodeSession::kill()
{
    if (m_ended)
        return;
    killServe(false);
}

QCoro::Task<void> OpenCodeSession::killTree()
{
    // Also while a normal end waits for the server to go.
    if (!m_process || m_process->exited())
        co_return;
    // The control and the process pointer are copied into the coroutine frame, so nothing of the
    // session is needed while the stop is awaited. The QPointer turns null if the process object
    // is deleted meanwhile.
    ProcessTreeControl control = m_control;
    const QPointer<AgentProcess> process(m_process.get());
    co_await control.hardStop(process);
}

// Starts the stop without waiting. Unlike abandonServe(), the process stays owned and connected,
// so its exit still reaches handleExit().
void OpenCodeSession::killServe(bool hard)
{
    if (!m_process)
        return;
    ProcessTreeControl control = m_control;
    if (hard)
        control.hardStop(m_process.get());
    else
        control.softStop(m_process.get());
}

} // namespace orvane::agent
