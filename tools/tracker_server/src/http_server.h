#pragma once

// A minimal HTTP/1.1 server on the IPv4 loopback address, built on QTcpServer
// so that a handler fully controls each connection: it can answer at once,
// answer later, never answer, or drop the connection.  Requests on one
// connection are handled one at a time (keep-alive, no pipelining of replies).

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <memory>

namespace orvane::tracker {

struct HttpRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

class HttpConnection;

// The way back to the client of one request.  Copies share the request; the
// first reply wins, later ones are ignored.
class HttpResponder {
public:
    HttpResponder() = default;
    explicit HttpResponder(QPointer<HttpConnection> connection) : m_connection(std::move(connection)) {}

    void respond(int status, const QByteArray &body, const QByteArray &contentType = "application/json",
                 const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    // Closes the connection without any reply.
    void drop();
    bool connected() const;
    // Answers a WebSocket upgrade request (101) and turns the connection into
    // a WebSocket; null when the request is not a valid upgrade (it has then
    // been answered with 400).
    HttpConnection *acceptWebSocket(const HttpRequest &request);

private:
    QPointer<HttpConnection> m_connection;
};

using HttpHandler = std::function<void(const HttpRequest &, HttpResponder)>;

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, HttpHandler handler, QObject *parent);

    void respond(int status, const QByteArray &body, const QByteArray &contentType,
                 const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    void drop();

    // WebSocket mode (after acceptWebSocket).
    bool upgrade(const HttpRequest &request);
    bool isWebSocket() const { return m_webSocket; }
    void sendText(const QByteArray &text);
    // Sends a close frame and closes the connection.
    void closeWebSocket();

    // Largest accepted WebSocket frame.
    static constexpr qsizetype maxFrameBytes = 1024 * 1024;

signals:
    void textReceived(const QByteArray &text);
    void webSocketClosed();

private:
    void readMore();
    bool parseOne();
    bool parseFrame();
    void sendFrame(quint8 opcode, const QByteArray &payload);
    void fail(int status, const QByteArray &message);

    QTcpSocket *m_socket;
    HttpHandler m_handler;
    QByteArray m_buffer;
    bool m_busy = false;       // a request is waiting for its reply
    bool m_closeAfter = false; // the client asked for "Connection: close"
    bool m_webSocket = false;
    QByteArray m_fragments;    // text of a message that spans several frames
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(HttpHandler handler, QObject *parent = nullptr);

    // Listens on 127.0.0.1; port 0 picks a free one.  Returns false on failure.
    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

    // Largest accepted request body.
    static constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

private:
    QTcpServer m_server;
    HttpHandler m_handler;
};

QByteArray httpReasonPhrase(int status);

} // namespace orvane::tracker
