// The live socket of the stand-in server.

#include "tools/tracker_server/src/tracker_server.h"

#include "_shared/request_model.h"

namespace orvane::tracker {

// Each request's query is recorded before any check, so refused attempts also show up in
// m_socketQueries. The refusals answer over plain HTTP and must come before acceptWebSocket. The
// greeting is the first frame this method sends, and it gives the client the id that broadcast can
// later leave out.
void TrackerServer::handleSocket(const HttpRequest &request, HttpResponder &responder)
{
    const QString token = request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    m_socketQueries.push_back(request.query.toString(QUrl::FullyEncoded));
    while (m_socketQueries.size() > 50)
        m_socketQueries.pop_front();
    if (m_options.wsMode == QLatin1String("refuse"))
        return responder.respond(503, "{\"error\":\"socket refused (test switch)\"}");
    std::optional<QString> member = memberOfToken(token);
    // A member's token passes whatever the options say. Any other token must be non-empty and, if
    // m_options.tokens has entries, be among them: with an empty list "abc" is accepted, with the
    // list {"x"} it gets 403.
    const bool accepted = member || (!token.isEmpty() && (m_options.tokens.isEmpty() || m_options.tokens.contains(token)));
    if (!accepted)
        return responder.respond(403, "{\"error\":\"invalid token\"}");
    HttpConnection *connection = responder.acceptWebSocket(request);
    if (!connection)
        return;
    ++m_socketsAccepted;
    const QString id = QStringLiteral("c%1").arg(++m_nextSocket);
    // Forget connections that are gone.
    std::erase_if(m_sockets, [](const Socket &socket) { return socket.connection.isNull() || !socket.connection->isWebSocket(); });
    m_sockets.push_back(Socket{QPointer<HttpConnection>(connection), id, member});
    // The connection is also the context object, so the handler goes away with it and the captured
    // raw pointer stays valid.
    connect(connection, &HttpConnection::textReceived, connection, [connection](const QByteArray &text) {
        if (text == "ping")
            connection->sendText("pong");
    });

    Json greeting = Json::object();
    greeting["connection_id"] = id;
    connection->sendText(dumpCompact(greeting));
    if (m_options.wsMode == QLatin1String("close-after-greeting")) {
        connection->closeWebSocket();
    } else if (m_options.wsMode == QLatin1String("garbage")) {
        connection->sendText("this is not JSON");
        connection->sendText("[1,2,3]");
        connection->sendText("{\"title\":5}");
    }
}

void TrackerServer::broadcast(const QByteArray &frame, const QString &exceptConnectionId)
{
    // Dead entries are pruned when a new socket is accepted, so the list may still hold closed or
    // deleted connections here.
    for (const Socket &socket : m_sockets)
        if (socket.connection && socket.connection->isWebSocket() && socket.id != exceptConnectionId)
            socket.connection->sendText(frame);
}

void TrackerServer::notifySyncDirty(const QString &exceptConnectionId)
{
    Json event = Json::object();
    event["title"] = "sync";
    event["body"] = nullptr;
    NotificationMessageData data;
    data.type = QStringLiteral("sync_dirty");
    event["data"] = data.toJson();
    broadcast(dumpCompact(event), exceptConnectionId);
}

} // namespace orvane::tracker
