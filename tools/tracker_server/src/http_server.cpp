/*
 * Serves HTTP/1.x and WebSocket over local TCP connections, driven by socket signals. Incoming
 * bytes gather in one buffer per connection, from which readMore cuts whole requests or, after an
 * upgrade, whole frames. A request goes to the handler with an HttpResponder, which may answer at
 * once or later; m_busy holds back further requests on that connection until then, so answers keep
 * the order of the requests. An upgrade switches the same connection and buffer to frames for the
 * rest of its life.
 */
#include "tools/tracker_server/src/http_server.h"

#include <QCryptographicHash>
#include <QHostAddress>

namespace orvane::tracker {

namespace {
// Limits how much is buffered while the blank line that ends the headers has not arrived.
constexpr qsizetype maxHeaderBytes = 64 * 1024;
}

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The pointer is cleared after use, so a responder answers at most once. If the client has already
// disconnected and the connection was deleted, the answer is dropped silently.
void HttpResponder::respond(int status, const QByteArray &body, const QByteArray &contentType,
                            const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    if (m_connection)
        m_connection->respond(status, body, contentType, headers);
    m_connection.clear();
}

void HttpResponder::drop()
{
    if (m_connection)
        m_connection->drop();
    m_connection.clear();
}

bool HttpResponder::connected() const { return !m_connection.isNull(); }

// Uses up the responder whatever the outcome. Null means either that the client is gone or that
// the request was no valid upgrade; in the second case the 400 has already been sent, so the
// caller must not answer again.
HttpConnection *HttpResponder::acceptWebSocket(const HttpRequest &request)
{
    HttpConnection *connection = m_connection.data();
    m_connection.clear();
    if (!connection)
        return nullptr;
    if (!connection->upgrade(request)) {
        connection->respond(400, "{\"error\":\"not a WebSocket upgrade\"}", "application/json");
        return nullptr;
    }
    return connection;
}

HttpConnection::HttpConnection(QTcpSocket *socket, HttpHandler handler, QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(std::move(handler))
{
    // Makes the socket live exactly as long as the connection, which in turn deletes itself when
    // the socket disconnects.
    m_socket->setParent(this);
    // Sends small answers and frames at once instead of holding them back to be merged with later
    // data.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readMore);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

void HttpConnection::readMore()
{
    m_buffer += m_socket->readAll();
    if (m_webSocket) {
        while (m_webSocket && parseFrame()) {
        }
        return;
    }
    // Stops when a request is waiting for its answer or the buffer holds no complete one.
    // respond() queues another call when bytes are left over.
    while (!m_busy && parseOne()) {
    }
}

bool HttpConnection::upgrade(const HttpRequest &request)
{
    const QByteArray key = request.header("sec-websocket-key");
    if (request.method != "GET" || request.header("upgrade").toLower() != "websocket" || key.isEmpty())
        return false;
    // The handshake requires the SHA-1 of the client's key joined with this fixed text, in Base64;
    // a client refuses the connection if it differs.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " +
                    accept + "\r\n\r\n");
    m_busy = false;
    m_webSocket = true;
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::webSocketClosed);
    // Bytes already in the buffer raise no further readyRead, so frames that came along with the
    // request need this call. It is queued to let the caller connect to textReceived first.
    if (!m_buffer.isEmpty())
        QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
    return true;
}

// Takes one frame from the front of the buffer. False means that more bytes are needed or the
// socket is closing, and ends the loop in readMore; an incomplete frame stays untouched and is
// parsed again from its start.
bool HttpConnection::parseFrame()
{
    if (m_buffer.size() < 2)
        return false;
    const auto b0 = quint8(m_buffer[0]);
    const auto b1 = quint8(m_buffer[1]);
    const bool fin = b0 & 0x80;
    const quint8 opcode = b0 & 0x0f;
    const bool masked = b1 & 0x80;
    quint64 length = b1 & 0x7f;
    qsizetype at = 2;
    // Lengths up to 125 sit in the second byte itself. The value 126 announces two more length
    // bytes and 127 announces eight, high byte first: 126, 0x01, 0x2c means 300.
    if (length == 126) {
        if (m_buffer.size() < 4)
            return false;
        length = (quint64(quint8(m_buffer[2])) << 8) | quint8(m_buffer[3]);
        at = 4;
    } else if (length == 127) {
        if (m_buffer.size() < 10)
            return false;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | quint8(m_buffer[2 + i]);
        at = 10;
    }
    // Must come before the sum below: a 64-bit length from the client could overflow once
    // converted to qsizetype.
    if (length > quint64(maxFrameBytes) || !masked) {
        closeWebSocket(); // clients must mask; frames are bounded
        return false;
    }
    // The 4 is the mask key between the header and the payload.
    if (m_buffer.size() < at + 4 + qsizetype(length))
        return false;
    const QByteArray mask = m_buffer.mid(at, 4);
    QByteArray payload = m_buffer.mid(at + 4, qsizetype(length));
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ mask[i % 4]);
    m_buffer.remove(0, at + 4 + qsizetype(length));

    switch (opcode) {
    case 0x0: // continuation
    case 0x1: // text
    case 0x2: // binary
        // The limit holds for the joined message too, otherwise many small fragments could grow it
        // without bound.
        if (m_fragments.size() + payload.size() > maxFrameBytes) {
            closeWebSocket();
            return false;
        }
        m_fragments += payload;
        if (fin) {
            // Emptied before the signal, so a slot that leads back into this object does not find
            // the old message there.
            const QByteArray text = std::exchange(m_fragments, QByteArray());
            emit textReceived(text);
        }
        return true;
    case 0x8: // close
        closeWebSocket();
        return false;
    case 0x9: // ping
        // A pong has to carry the payload of its ping.
        sendFrame(0xA, payload);
        return true;
    default: // pong and reserved opcodes
        return true;
    }
}

// Writes one unfragmented, unmasked frame, as a server must. Does nothing before the upgrade,
// after closeWebSocket or once the socket is no longer connected.
void HttpConnection::sendFrame(quint8 opcode, const QByteArray &payload)
{
    if (!m_webSocket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const qsizetype n = payload.size();
    // The shortest length form that fits: 125 takes one byte, 300 becomes 126, 0x01, 0x2c, and
    // anything above 65535 takes 127 and eight bytes.
    if (n < 126) {
        frame.append(char(n));
    } else if (n <= 0xffff) {
        frame.append(char(126));
        frame.append(char((n >> 8) & 0xff));
        frame.append(char(n & 0xff));
    } else {
        frame.append(char(127));
        for (int i = 7; i >= 0; --i)
            frame.append(char((quint64(n) >> (8 * i)) & 0xff));
    }
    m_socket->write(frame + payload);
}

void HttpConnection::sendText(const QByteArray &text) { sendFrame(0x1, text); }

void HttpConnection::closeWebSocket()
{
    if (!m_webSocket)
        return;
    // Sent before the flag is cleared, because sendFrame ignores calls once m_webSocket is false.
    // Clearing it also makes a second close do nothing.
    sendFrame(0x8, QByteArray("\x03\xe8", 2)); // 1000: normal closure
    m_webSocket = false;
    m_socket->disconnectFromHost();
}

// Answers a request that never reaches the handler and closes the connection, since the unread
// rest of the buffer has no reliable request boundary. m_busy is set because respond() ignores
// calls without an open request. The message enters the JSON unescaped, so it must hold no quotes
// or backslashes.
void HttpConnection::fail(int status, const QByteArray &message)
{
    m_closeAfter = true;
    m_busy = true;
    respond(status, "{\"error\":\"" + message + "\"}", "application/json");
}

bool HttpConnection::parseOne()
{
    const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (m_buffer.size() > maxHeaderBytes)
            fail(400, "headers too large");
        return false;
    }
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        fail(400, "bad request line");
        return false;
    }
    HttpRequest request;
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype q = target.indexOf('?');
    // The query is cut off before decoding, so an escaped question mark stays in the path:
    // /a%3Fb?x=1 gives path /a?b and query x=1.
    request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(q < 0 ? target : target.left(q)));
    if (q >= 0)
        request.query = QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        // Names are stored in lower case, the form in which the lookups in this code ask for them.
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // The end of a body is found through Content-Length alone, so a chunked one could not be told
    // from the next request.
    if (request.headers.contains("transfer-encoding")) {
        fail(411, "chunked bodies are not supported");
        return false;
    }
    qsizetype length = 0;
    if (request.headers.contains("content-length")) {
        bool ok = false;
        length = request.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0 || length > HttpServer::maxBodyBytes) {
            fail(413, "bad content length");
            return false;
        }
    }
    const qsizetype bodyStart = headerEnd + 4;
    // Nothing has been removed yet, so the headers are parsed again when more arrives. With
    // headerEnd at 96 and a length of 20, the request is complete at 120 bytes.
    if (m_buffer.size() - bodyStart < length)
        return false;
    request.body = m_buffer.mid(bodyStart, length);
    m_buffer.remove(0, bodyStart + length);
    m_closeAfter = request.header("connection").toLower() == "close" || requestLine[2] == "HTTP/1.0";
    // The buffer, m_closeAfter and m_busy must all be settled before the handler runs, as it may
    // answer within the call and respond() relies on them.
    m_busy = true;
    m_handler(request, HttpResponder(QPointer<HttpConnection>(this)));
    return true;
}

void HttpConnection::respond(int status, const QByteArray &body, const QByteArray &contentType,
                             const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    // Ignores an answer when no request is open, for instance a second one, or when the peer has
    // gone.
    if (!m_busy || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += m_closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    m_socket->write(head + body); // one write: no wait on the peer's delayed acknowledgement
    m_busy = false;
    if (m_closeAfter) {
        // Closes only after the written answer has been sent, unlike the abort() in drop().
        m_socket->disconnectFromHost();
        return;
    }
    // A request that arrived while this one was handled.
    if (!m_buffer.isEmpty())
        QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
}

// Cuts the connection without an answer and throws away unsent data, so the client sees a broken
// connection.
void HttpConnection::drop()
{
    m_busy = false;
    m_socket->abort();
    deleteLater();
}

HttpServer::HttpServer(HttpHandler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all are taken. Each connection
        // gets a copy of the handler and belongs to the server until it deletes itself.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            new HttpConnection(socket, m_handler, this);
    });
}

// Reachable from this machine only. Port 0 lets the system choose a free one.
bool HttpServer::listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }

} // namespace orvane::tracker
