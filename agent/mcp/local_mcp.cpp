/*
 * Serves MCP over HTTP on a loopback port, guarded by a bearer token made anew at each start.
 * Bytes from a socket gather in its McpConnection; readRequests cuts out one request, has its
 * headers checked by refusal and admit, and passes it to dispatch, which awaits onRequest, writes
 * the reply and schedules the next read. onRequest unwraps the JSON-RPC message and handle runs
 * the method. The busy and closing flags keep each connection to one request at a time, and timers
 * and limits bound how long and how many connections stay.
 */
#include "agent/mcp/local_mcp.h"

#include "agent/agent_error.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace orvane::agent {

// One client connection: requests are read one after another; the next is
// parsed once the current one is answered.
struct McpConnection {
    // Becomes null when the socket is deleted, so a coroutine that still holds the connection can
    // notice it.
    QPointer<QTcpSocket> socket;
    // Bytes received but not yet consumed: part of a request, or further requests sent ahead of
    // their turn.
    QByteArray buffer;
    // A request is being answered (or the refusal that closes it was sent).
    bool busy = false;
    // Answered for good: what else arrives is dropped unread.
    bool closing = false;
    // One of its requests has shown the token.
    bool authenticated = false;
    // Copied when the connection is accepted, so later changes to the server's limits do not
    // affect it.
    McpLimits limits;
    // Both children of the socket.
    QTimer *headerTimer = nullptr;
    // Restarted by each arrival of data while no request is being answered, and after each answer;
    // on expiry the connection is dropped.
    QTimer *idleTimer = nullptr;

    // The silence allowed from now: a connection that has shown the token
    // and waits between requests keeps longer.
    void rearmIdle()
    {
        idleTimer->start(authenticated && buffer.isEmpty() ? limits.keepAliveTimeout : limits.idleTimeout);
    }
    // A request's headers run on the clock from its first byte.
    void clockHeaders()
    {
        // A running timer is not restarted, so headers that trickle in byte by byte do not push
        // their deadline back. While a request is being answered the clock stays off, and dispatch
        // calls this again afterwards for bytes that came meanwhile.
        if (!busy && !headerTimer->isActive() && !buffer.isEmpty() && buffer.indexOf("\r\n\r\n") < 0)
            headerTimer->start();
    }

    // A closing connection counts as not open although its socket may still be sending the last
    // reply; the counts and the clean-up of the list rely on this.
    bool open() const { return socket && socket->state() == QAbstractSocket::ConnectedState && !closing; }
};

namespace {

// Also supplies the error message in the JSON body that refuse sends.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The id is null when the request's own id could not be read, as JSON-RPC requires.
Json rpcError(const Json &id, int code, const QString &message)
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

// JSON-RPC errors travel with HTTP status 200 too; other statuses are for refusals at the HTTP
// level.
McpHttpReply jsonReply(const Json &message)
{
    return McpHttpReply{200, dumpCompact(message), "application/json; charset=utf-8", {}};
}

McpHttpReply emptyReply(int status) { return McpHttpReply{status, {}, {}, {}}; }

using Connection = McpConnection;

// Sends one complete reply, or nothing if the client has gone. With close set it also ends the
// connection for good: no further request is parsed and both timers stop.
void write(Connection &c, const McpHttpReply &reply, bool close)
{
    if (!c.socket || c.socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    if (!reply.allow.isEmpty())
        head += "Allow: " + reply.allow + "\r\n";
    // Sent even for an empty body, so that a client on a kept-alive connection knows where the
    // reply ends.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    c.socket->write(head + reply.body);
    if (close) {
        c.closing = true;
        c.buffer.clear();
        c.headerTimer->stop();
        c.idleTimer->stop();
        // Unlike abort(), this closes only after the pending bytes are written, so the client
        // still receives the reply.
        c.socket->disconnectFromHost();
    }
}

// Declared ahead because dispatch and readRequests call each other.
void readRequests(QPointer<LocalMcp> server, std::shared_ptr<Connection> c);

// Answers one request as a coroutine that nobody awaits. It therefore owns what it needs: the
// shared pointer keeps the connection's state alive across the wait, and the guarded pointer tells
// whether the server still exists when it starts.
QCoro::Task<void> dispatch(QPointer<LocalMcp> server, std::shared_ptr<Connection> c, McpHttpRequest request,
                           bool close)
{
    McpHttpReply reply = emptyReply(503);
    if (server)
        reply = co_await server->onRequest(std::move(request));
    write(*c, reply, close);
    // Cleared after the reply is written, so replies leave in the order of their requests.
    c->busy = false;
    if (close || !c->socket)
        co_return;
    // The idle timer may have run out during a long answer, when its handler ignores busy
    // connections; without this restart such a connection would no longer be dropped for silence.
    c->rearmIdle();
    c->clockHeaders();
    // Requests already buffered bring no new readyRead, so the next read is started here. Queuing
    // it avoids nesting one call per buffered request, and the call is discarded if the socket is
    // deleted first.
    if (!c->buffer.isEmpty())
        QMetaObject::invokeMethod(c->socket, [server, c] { readRequests(server, c); }, Qt::QueuedConnection);
}

// Headers that one request may carry only once: a second Host or token could
// make two readers of the request see two different requests.
bool isSingleHeader(const QByteArray &name)
{
    return name == "host" || name == "authorization" || name == "origin" || name == "content-length";
}

void refuse(Connection &c, int status)
{
    // Busy is set and not cleared again, so nothing more is parsed on this connection. Any unread
    // rest of the request is thrown away, since it could be mistaken for a new one.
    c.busy = true;
    c.buffer.clear();
    write(c, McpHttpReply{status, dumpCompact(rpcError(nullptr, jsonrpc::invalidRequest,
                                                       QString::fromLatin1(reasonPhrase(status)))),
                          "application/json; charset=utf-8", {}},
          true);
}

// Takes at most one request from the buffer. It runs on each arrival of data and after each
// answer, and consumes nothing until headers and body are complete, so an unfinished request is
// parsed again from its first byte next time.
void readRequests(QPointer<LocalMcp> server, std::shared_ptr<Connection> c)
{
    if (c->busy || c->closing || !c->socket)
        return;
    const qsizetype headerEnd = c->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // Without this test a client that never ends its headers could fill the buffer up to the
        // much looser total limit.
        if (c->buffer.size() > LocalMcp::kMaxHeaderBytes)
            refuse(*c, 431);
        return;
    }
    if (headerEnd > LocalMcp::kMaxHeaderBytes) {
        refuse(*c, 431);
        return;
    }
    // Splitting at "\n" leaves a "\r" on each line, which the trimming below removes.
    const QList<QByteArray> lines = c->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Exactly method, path and version are accepted; a doubled space yields an extra empty part
    // and so a 400.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(*c, 400);
        return;
    }
    McpHttpRequest request;
    request.method = requestLine[0];
    request.path = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or with nothing before it, is skipped rather than refused.
        if (colon <= 0)
            continue;
        // Names are stored in lower case, so later lookups need not care how the client wrote
        // them.
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (isSingleHeader(name) && request.headers.contains(name)) {
            refuse(*c, 400);
            return;
        }
        request.headers.insert(name, line.mid(colon + 1).trimmed());
    }
    // Whoever has not shown the token gets its answer before a byte of its
    // body is read.
    if (!server) {
        write(*c, emptyReply(503), true);
        return;
    }
    // Runs on the headers alone. The connection closes with the refusal, because an unread body
    // would otherwise be parsed as the next request.
    if (const std::optional<int> status = server->refusal(request)) {
        c->busy = true;
        write(*c, emptyReply(*status), true);
        return;
    }
    // Must come after the token check: admitting a connection may push out another one that is
    // idle.
    if (!server->admit(*c)) {
        // Every authorised place is answering a request.
        refuse(*c, 503);
        return;
    }
    // The headers are complete, so their deadline ends; from here the idle timer watches over the
    // arrival of the body.
    c->headerTimer->stop();
    // Chunked bodies are not decoded, so the client is told to send a length instead.
    if (request.headers.contains("transfer-encoding")) {
        refuse(*c, 411);
        return;
    }
    // Without a Content-Length the body counts as empty.
    qsizetype length = 0;
    if (request.headers.contains("content-length")) {
        bool ok = false;
        length = request.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0) {
            refuse(*c, 400);
            return;
        }
        // Judged by the announced length, so an oversized body is refused before it is collected.
        if (length > LocalMcp::kMaxBodyBytes) {
            refuse(*c, 413);
            return;
        }
    }
    const qsizetype bodyStart = headerEnd + 4;
    // The body is not complete yet. Busy is still false, so the idle timer can drop a client that
    // stops sending.
    if (c->buffer.size() - bodyStart < length)
        return;
    request.body = c->buffer.mid(bodyStart, length);
    // Removes just this request and keeps what follows. With headers ending at 100 and a length of
    // 20, the body starts at 104 and 124 bytes go.
    c->buffer.remove(0, bodyStart + length);
    // HTTP/1.0 connections are closed after one answer whatever their Connection header says.
    const bool close = request.header("connection").toLower() == "close" || requestLine[2] == "HTTP/1.0";
    // Set before the call, because the coroutine starts running at once and clears the flag itself
    // when done.
    c->busy = true;
    dispatch(server, c, std::move(request), close);
}

bool isLoopbackName(QString host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

LocalMcp::LocalMcp(LocalOrvane &client, McpCharter charter, McpRules rules, QObject *parent)
    : QObject(parent), m_client(client), m_charter(std::move(charter)), m_rules(std::move(rules))
{
}

// Connections are closed while the members their handlers use still exist.
LocalMcp::~LocalMcp() { stop(); }

QString LocalMcp::newToken()
{
    // Eight 32-bit words from the system's generator make 256 random bits, written as 64 hex
    // digits.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// Goes through the longer input to its end and collects differences instead of returning at the
// first, so the time taken does not show how many leading bytes matched.
bool LocalMcp::constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    const qsizetype n = std::max(a.size(), b.size());
    // Unequal lengths count as a difference from the start; padding with zeros alone would make
    // "ab" equal to "ab" followed by a zero byte.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

bool LocalMcp::isLoopbackHost(const QByteArray &host)
{
    // "name", "name:port", "[v6]" or "[v6]:port".
    QString text = QString::fromLatin1(host).trimmed();
    if (text.isEmpty())
        return false;
    const qsizetype bracket = text.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Finds a port without mistaking IPv6 colons for one. In "[::1]:8080" the colon at 5 lies past
    // the bracket at 4, so a port follows; in "[::1]" it does not; a bare "::1" has two colons and
    // no bracket and is taken whole.
    if (colon > bracket && (bracket >= 0 || text.count(QLatin1Char(':')) == 1)) {
        bool ok = false;
        // Read as a 16-bit number, so "localhost:" and "localhost:70000" are both rejected.
        text.mid(colon + 1).toUShort(&ok);
        if (!ok)
            return false;
        text = text.left(colon);
    }
    return isLoopbackName(text);
}

bool LocalMcp::isLoopbackOrigin(const QByteArray &origin)
{
    const QUrl url(QString::fromLatin1(origin), QUrl::StrictMode);
    // The opaque origin "null" has no scheme and fails here. The port is not compared, so pages
    // from any loopback port pass.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    return isLoopbackName(url.host());
}

// Restarts cleanly when already running: old connections are closed and the old token stops
// working. The caller must hand the returned port and token to the client, as both change with
// each start.
McpEndpoint LocalMcp::start()
{
    stop();
    m_token = newToken();
    m_expectedAuth = "Bearer " + m_token->toLatin1();
    m_server = std::make_unique<QTcpServer>();
    // A burst of connections waits in the system's queue rather than having
    // its connection requests dropped (each retried only after a second).
    m_server->setListenBacklogSize(std::max(m_limits.maxNewcomers + m_limits.maxConnections, 50));
    // Port 0 lets the system choose a free port, and LocalHost keeps the server unreachable from
    // other machines.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        // The reason is read before the reset deletes the object that holds it.
        const QString reason = m_server->errorString();
        m_server.reset();
        throw AgentError(QStringLiteral("MCP-сервер не запустился: ") + reason);
    }
    QTcpServer *server = m_server.get();
    connect(server, &QTcpServer::newConnection, server, [this, server] {
        // One signal can stand for several waiting connections, so they are taken until none is
        // left.
        while (QTcpSocket *socket = server->nextPendingConnection())
            accept(socket);
    });
    return McpEndpoint{m_server->serverPort(), *m_token};
}

int LocalMcp::connectionCount() const
{
    // Counts open entries rather than the list's size, since a closing connection stays listed
    // until its socket reports the disconnect.
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [](const std::shared_ptr<McpConnection> &c) { return c->open(); }));
}

int LocalMcp::authorisedCount() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [](const std::shared_ptr<McpConnection> &c) { return c->open() && c->authenticated; }));
}

namespace {

void dropConnection(McpConnection &c)
{
    // Marked before the abort, because abort() emits disconnected at once and the handlers should
    // already see a closed connection.
    c.closing = true;
    if (c.socket)
        c.socket->abort();
}

} // namespace

// Connections that have not shown the token have places of their own, so they cannot use up those
// of authorised clients. When the places are full the longest-waiting newcomer gives way to the
// new one.
void LocalMcp::makeRoomForNewcomer()
{
    std::erase_if(m_connections, [](const std::shared_ptr<McpConnection> &c) { return !c->open(); });
    const auto newcomers = [this] {
        return std::count_if(m_connections.begin(), m_connections.end(),
                             [](const std::shared_ptr<McpConnection> &c) { return !c->authenticated; });
    };
    // With a limit of 8 and 8 newcomers one is dropped, leaving 7 before the new one is added. The
    // minimum of 1 keeps a limit of zero from shutting everyone out and the loop from searching an
    // empty set.
    while (newcomers() >= std::max(m_limits.maxNewcomers, 1)) {
        // New connections are appended, so the first match is the oldest.
        const auto oldest = std::find_if(m_connections.begin(), m_connections.end(),
                                         [](const std::shared_ptr<McpConnection> &c) { return !c->authenticated; });
        // A copy of the pointer keeps the connection alive past the erase. It leaves the list
        // before the abort, whose disconnected handler also erases from that list.
        const std::shared_ptr<McpConnection> dropped = *oldest;
        m_connections.erase(oldest);
        dropConnection(*dropped);
    }
}

// Moves a connection from the newcomers to the authorised ones, once in its life. At the limit it
// drops the earliest accepted authorised connection that is not answering a request; if all are
// busy it returns false and the new connection is refused.
bool LocalMcp::admit(McpConnection &connection)
{
    if (connection.authenticated)
        return true;
    std::erase_if(m_connections, [](const std::shared_ptr<McpConnection> &c) { return !c->open(); });
    while (authorisedCount() >= std::max(m_limits.maxConnections, 1)) {
        const auto idle = std::find_if(m_connections.begin(), m_connections.end(),
                                       [](const std::shared_ptr<McpConnection> &c) {
                                           return c->authenticated && !c->busy;
                                       });
        if (idle == m_connections.end())
            return false;
        const std::shared_ptr<McpConnection> dropped = *idle;
        m_connections.erase(idle);
        dropConnection(*dropped);
    }
    connection.authenticated = true;
    return true;
}

// Sets up the state, timers and handlers of one new socket. Room is made first, so the newcomer
// itself cannot be the one dropped.
void LocalMcp::accept(QTcpSocket *socket)
{
    makeRoomForNewcomer();
    auto c = std::make_shared<McpConnection>();
    c->socket = socket;
    c->limits = m_limits;
    // Turns off the delay that collects small packets, so short replies go out at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    c->headerTimer = new QTimer(socket);
    c->headerTimer->setSingleShot(true);
    c->headerTimer->setInterval(m_limits.headerTimeout);
    c->idleTimer = new QTimer(socket);
    c->idleTimer->setSingleShot(true);
    // The timer and disconnect handlers hold the connection weakly; readyRead's handler holds it
    // strongly, so the state lives as long as the socket's handlers, even once it has left the
    // list.
    std::weak_ptr<McpConnection> weak = c;
    const auto drop = [weak] {
        const std::shared_ptr<McpConnection> held = weak.lock();
        // A request being answered is not cut off, however long its tool takes; dispatch restarts
        // the idle timer afterwards.
        if (held && !held->busy && held->socket) {
            held->closing = true;
            held->socket->abort();
        }
    };
    connect(c->headerTimer, &QTimer::timeout, socket, drop);
    connect(c->idleTimer, &QTimer::timeout, socket, drop);
    QPointer<LocalMcp> self(this);
    connect(socket, &QTcpSocket::readyRead, socket, [self, c] {
        if (!c->socket)
            return;
        if (c->closing) {
            c->socket->readAll();
            return;
        }
        c->buffer += c->socket->readAll();
        // The sum of the largest headers, their four-byte end and the largest body. While a
        // request is being answered nothing is parsed, so this is the limit on what a client can
        // send ahead.
        if (c->buffer.size() > kMaxHeaderBytes + kMaxBodyBytes + 4) {
            c->closing = true;
            c->socket->abort();
            return;
        }
        // During an answer the idle timer is left alone, since dispatch restarts it when the
        // answer is out.
        if (!c->busy)
            c->rearmIdle();
        c->clockHeaders();
        readRequests(self, c);
    });
    connect(socket, &QTcpSocket::disconnected, socket, [self, weak] {
        const std::shared_ptr<McpConnection> gone = weak.lock();
        if (self && gone)
            std::erase(self->m_connections, gone);
    });
    // Deletion is deferred to the event loop because the socket is still emitting its signal at
    // this point.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_connections.push_back(c);
    // The first request's headers are due from the connection's start.
    c->headerTimer->start();
    // No token has been shown yet, so this uses the shorter-lived idleTimeout branch, not the
    // keep-alive one.
    c->rearmIdle();
}

void LocalMcp::stop()
{
    if (!m_server)
        return;
    std::vector<std::shared_ptr<McpConnection>> open;
    // The list is emptied first: each abort below runs a disconnected handler that erases from
    // m_connections, which would otherwise change the list during the loop.
    open.swap(m_connections);
    for (const std::shared_ptr<McpConnection> &c : open)
        c->closing = true;
    // Sockets handed out by a QTcpServer are its children, so this also reaches connections still
    // waiting to be accepted.
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
    m_server->close();
    m_server.reset(); // deletes the connections with it
}

// Returns the HTTP status to refuse with, or nothing to go on. A missing Host counts as foreign
// and gives 403, while a missing Origin is accepted because clients other than browsers do not
// send one.
std::optional<int> LocalMcp::refusal(const McpHttpRequest &request) const
{
    if (!isLoopbackHost(request.header("host")) ||
        (request.headers.contains("origin") && !isLoopbackOrigin(request.header("origin"))))
        return 403;
    // The whole header value is compared, so the word "Bearer" must match in case and spacing too.
    if (!m_token || !constantTimeEquals(request.header("authorization"), m_expectedAuth))
        return 401;
    return std::nullopt;
}

// Turns one HTTP request into one reply. The checks go from the outside in: access, HTTP method,
// encoding, JSON, message shape; just then is the method run.
QCoro::Task<McpHttpReply> LocalMcp::onRequest(McpHttpRequest request)
{
    // readRequests has already asked this for its own requests; repeating it covers direct callers
    // and a token that changed in between.
    if (const std::optional<int> status = refusal(request))
        co_return emptyReply(*status);
    // No session is kept between requests, so ending one needs no work.
    if (request.method == "DELETE")
        co_return emptyReply(204);
    if (request.method != "POST")
        co_return McpHttpReply{405, {}, {}, "POST, DELETE"};

    // Decodes once merely to find invalid bytes, so they are reported as a parse error before the
    // JSON parser sees them.
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)decoder(request.body);
    if (decoder.hasError())
        co_return jsonReply(rpcError(nullptr, jsonrpc::parseError, QStringLiteral("Parse error: invalid UTF-8")));
    Json message;
    try {
        message = parseJson(request.body);
    } catch (const JsonError &e) {
        co_return jsonReply(rpcError(nullptr, jsonrpc::parseError, QStringLiteral("Parse error: ") + e.message()));
    }
    // A batch, like any other body that is not one object, is not a message.
    if (message.is_array())
        co_return jsonReply(
            rpcError(nullptr, jsonrpc::parseError, QStringLiteral("Parse error: batches are not supported")));
    if (!message.is_object())
        co_return jsonReply(rpcError(nullptr, jsonrpc::parseError, QStringLiteral("Parse error: not a JSON object")));
    const auto idAt = message.find("id");
    // A missing id and an explicit null are treated alike from here on.
    const Json id = idAt == message.end() ? Json(nullptr) : *idAt;
    const auto methodAt = message.find("method");
    // An object without a method is no request, for instance a client's response; it is
    // acknowledged with an empty body.
    if (methodAt == message.end())
        co_return emptyReply(200);
    if (!methodAt->is_string())
        co_return jsonReply(
            rpcError(id, jsonrpc::invalidRequest, QStringLiteral("Invalid Request: method must be a string")));
    // A message without an id is a notification, such as "notifications/initialized". It is
    // accepted but not run, so a tools/call sent without an id has no effect.
    if (id.is_null())
        co_return emptyReply(202);
    const QString method = toQString(methodAt->get<std::string>());
    const auto paramsAt = message.find("params");
    const Json params = paramsAt == message.end() ? Json(nullptr) : *paramsAt;
    Json answer;
    try {
        // A failure thrown anywhere below, tools included, becomes a JSON-RPC error in the
        // handlers that follow, so the client still gets an answer under its id.
        Json result = co_await handle(method, params);
        answer = Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    } catch (const McpRpcError &e) {
        // Caught first, so that it keeps the code it was thrown with.
        answer = rpcError(id, e.code(), e.message());
    } catch (const Error &e) {
        // Every failure of a method carries the one code.
        answer = rpcError(id, jsonrpc::methodNotFound, e.message());
    } catch (const std::exception &e) {
        answer = rpcError(id, jsonrpc::methodNotFound, QString::fromUtf8(e.what()));
    }
    co_return jsonReply(answer);
}

QCoro::Task<Json> LocalMcp::handle(QString method, Json params)
{
    if (method == QLatin1String("initialize")) {
        // The fallback for a client that names no version; a version it does name is sent back
        // unchanged, without a check that it is known.
        Json version = "2024-11-05";
        if (params.is_object() && params.contains("protocolVersion") && !params["protocolVersion"].is_null())
            version = params["protocolVersion"];
        co_return Json{{"protocolVersion", version},
                       {"capabilities", Json{{"tools", Json::object()}}},
                       {"serverInfo", Json{{"name", "orvane"}, {"version", "1.0.0"}}}};
    }
    if (method == QLatin1String("ping"))
        co_return Json::object();
    if (method == QLatin1String("tools/list")) {
        Json tools = Json::array();
        for (const McpToolSpec &spec : mcpToolSpecs())
            tools.push_back(spec.toJson());
        co_return Json{{"tools", tools}};
    }
    if (method == QLatin1String("tools/call")) {
        if (!params.is_object())
            throw McpRpcError(jsonrpc::methodNotFound, QStringLiteral("tools/call: params должны быть объектом"));
        const auto name = params.find("name");
        // The order matters: the type is tested before the value is read as a string, and an empty
        // name counts as missing.
        if (name == params.end() || !name->is_string() || name->get<std::string>().empty())
            throw McpRpcError(jsonrpc::methodNotFound,
                              QStringLiteral("tools/call: не задано имя инструмента (name)"));
        const auto argsAt = params.find("arguments");
        // Missing or null arguments become an empty object, so callMcpTool is handed an object in
        // every case.
        Json arguments = Json::object();
        if (argsAt != params.end() && !argsAt->is_null()) {
            if (!argsAt->is_object())
                throw McpRpcError(jsonrpc::methodNotFound,
                                  QStringLiteral("tools/call: arguments должны быть объектом"));
            arguments = *argsAt;
        }
        const QString tool = toQString(name->get<std::string>());
        co_return co_await callMcpTool(tool, std::move(arguments), m_charter, m_client, m_rules);
    }
    // onRequest turns this into an error reply, so an unknown method does not end the connection.
    throw McpRpcError(jsonrpc::methodNotFound, QStringLiteral("Неизвестный метод ") + method);
}

} // namespace orvane::agent
