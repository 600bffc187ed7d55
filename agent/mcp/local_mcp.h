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

#include "agent/mcp/mcp_tools.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <memory>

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
    QByteArray m_expectedAuth;
    LocalOrvane &m_client;
    McpCharter m_charter;
    McpRules m_rules;
    std::unique_ptr<QTcpServer> m_server;
    std::optional<QString> m_token;
};

// A JSON-RPC failure with its error code.
class McpRpcError : public Error {
public:
    McpRpcError(int code, const QString &message) : Error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

namespace jsonrpc {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
} // namespace jsonrpc

} // namespace orvane::agent
