#pragma once

// The bot's own MCP server: JSON-RPC 2.0 over plain HTTP POST on 127.0.0.1,
// one JSON answer per request, every request carrying the bearer token made
// at start.  Tool calls go to the tracker tool set through the bot's local
// client.
//
// Requests from a browser page are refused: a request whose Host is not a
// loopback name, or whose Origin is present and not a loopback page, gets 403
// before anything else is looked at (a page elsewhere cannot reach the
// server by a renamed host).  Bodies over `kMaxBodyBytes` and JSON-RPC
// batches are refused with an error.
//
// Any local process can connect, so a connection costs the server little
// until it has shown the token: the Host, Origin and token are checked on the
// headers before any byte of a body is read (a refused request is answered
// and its connection closed); a request's headers must arrive within the
// header time-out, and a connection that stays silent for the idle time-out
// (the longer keep-alive time-out once it has shown the token) is closed.
// Two Host, Authorization, Origin or Content-Length headers in one request
// are refused.
//
// Connections are held in two sets.  A newcomer waits for its first
// request's headers among at most `maxNewcomers` others (one beyond them
// drops the oldest newcomer) and pushes out nobody.  Once its headers show
// the token it joins the at most `maxConnections` authorised connections,
// taking the place of the oldest idle one when they are all open; when every
// one of them is answering a request, it is answered 503 and closed.  So a
// flood of connections without the token, however fast it churns, never
// drops an authorised connection, and an agent tool's new connection is
// only at risk when `maxNewcomers` others arrive before its headers do.

#include "agent/mcp/mcp_tools.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::agent {

struct McpEndpoint {
    quint16 port = 0;
    QString token;
};

// One HTTP request as the server saw it.
struct McpHttpRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name); }
};

struct McpHttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType;
    QByteArray allow;
};

// What one server allows a connection.
struct McpLimits {
    // From a connection's start to the end of its first request's headers,
    // and from the first byte of each later request to the end of its headers.
    std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
    // Silence of a connection that has not shown the token, or inside a request.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
    // Silence of a connection that has shown the token, between requests
    // (agent tools keep their connection while the model thinks).
    std::chrono::milliseconds keepAliveTimeout{std::chrono::minutes(5)};
    // Connections that have shown the token.
    int maxConnections = 32;
    // Connections whose first request's headers have not arrived yet.
    int maxNewcomers = 256;
};

struct McpConnection;

class LocalMcp : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxBodyBytes = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxHeaderBytes = 32 * 1024;

    // The client must outlive the server.
    LocalMcp(LocalOrvane &client, McpCharter charter, McpRules rules, QObject *parent = nullptr);
    ~LocalMcp() override;

    // Makes a new token and listens on 127.0.0.1 at a port the system picks.
    // Throws AgentError when it cannot listen.
    McpEndpoint start();
    // Closes the server and drops its connections at once.
    void stop();
    bool running() const { return m_server != nullptr; }
    // Takes effect for the connections that come after.
    void setLimits(McpLimits limits) { m_limits = limits; }
    const McpLimits &limits() const { return m_limits; }
    // The connections open now, and those of them that have shown the token.
    int connectionCount() const;
    int authorisedCount() const;

    // The status that refuses a request on its headers alone (a foreign
    // Host or Origin, a missing or wrong token), or none.
    std::optional<int> refusal(const McpHttpRequest &request) const;

    // Gives a connection whose headers have just shown the token a place
    // among the authorised ones (the HTTP layer calls this); false when every
    // place is taken by a request being answered.
    bool admit(McpConnection &connection);

    // One request's answer (the HTTP layer calls this for each request).
    QCoro::Task<McpHttpReply> onRequest(McpHttpRequest request);
    // One JSON-RPC method; throws McpRpcError with its code.
    QCoro::Task<Json> handle(QString method, Json params);

    // 32 bytes from the system's secure source as 64 lower-case hex digits.
    static QString newToken();
    // Equality in time that depends only on the lengths.
    static bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
    static bool isLoopbackHost(const QByteArray &host);
    static bool isLoopbackOrigin(const QByteArray &origin);

private:
    void accept(QTcpSocket *socket);
    // Forgets closed connections; with the newcomers' places all taken,
    // drops the oldest newcomer.
    void makeRoomForNewcomer();

    QByteArray m_expectedAuth;
    LocalOrvane &m_client;
    McpCharter m_charter;
    McpRules m_rules;
    std::unique_ptr<QTcpServer> m_server;
    std::optional<QString> m_token;
    McpLimits m_limits;
    // In the order they were opened.
    std::vector<std::shared_ptr<McpConnection>> m_connections;
};

// A JSON-RPC failure with its error code.
class McpRpcError : public Error {
public:
    McpRpcError(int code, const QString &message) : Error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// The codes the server answers with: a body that is not one JSON object
// (a batch included) is a parse error, every failure of a method (not only
// an unknown one) carries -32601, and a request refused by the HTTP layer or
// whose "method" is not text is an invalid request.
namespace jsonrpc {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
} // namespace jsonrpc

} // namespace orvane::agent
