#pragma once

// The application's one WebSocket connection to the server.  The server
// greets each connection with {"connection_id": ...} and then sends live
// events (short notices that something changed, "sync_dirty" among them).
// The socket keeps itself connected while it is wanted: it sends "ping"
// every 480 seconds, reconnects after every error or close with a growing
// delay, and can be revived on demand.  It interprets nothing of the events.
//
// The token travels percent-encoded in the query of "/ws" (the server reads
// it there); the socket address is never printed or logged.
//
// Reconnect delays: 0 (the first reconnect after a working connection), then
// 1, 2, 4, 8, 16 seconds, then a random 15 to 45 seconds for as long as the
// outage lasts.  Frames reset the sequence only for a connection that stayed
// up for at least `stableConnection`: a server that greets and closes at
// once is retried with the growing delays, not in a tight loop.

#include "_shared/request_model.h"
#include "_shared/token_provider.h"
#include "support/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QThreadPool;
class QWebSocket;

namespace orvane {

// One live event, from the server or made locally from a replica operation.
struct LiveEvent {
    QString title;
    std::optional<QString> body;
    NotificationMessageData data;
    // For events made from a replica operation: its hlc_ms.  Not in JSON.
    std::optional<qint64> hlcMs;

    // Requires "title" (text) and "data" (object); "body" may be missing or null.
    static LiveEvent fromJson(const Json &json);
    Json toJson() const;

    bool operator==(const LiveEvent &) const = default;
};

// The server's first frame on a connection.
struct ConnectedGreeting {
    QString connectionId;

    static ConnectedGreeting fromJson(const Json &json);
    Json toJson() const;
};

class LiveSocket : public QObject {
    Q_OBJECT
public:
    // Platform and version of the application, each optional.
    using ClientInfo = std::pair<std::optional<QString>, std::optional<QString>>;
    using ClientInfoSource = std::function<QCoro::Task<ClientInfo>()>;
    using Clock = std::function<qint64()>; // milliseconds

    static constexpr std::chrono::seconds pingInterval{480};
    static constexpr std::chrono::seconds staleAfter{3000};
    static constexpr std::chrono::seconds stableConnection{10};

    static LiveSocket &instance();

    // Loads Qt's TLS backend (OpenSSL and its configuration) on a thread of
    // `pool` (the global pool when none): every new socket reads the
    // default TLS configuration, also for a "ws" address, and the first one
    // would load it on the window's thread.  A socket made meanwhile waits
    // for the load to end (Qt guards it), as it would for its own.
    static void loadTlsInBackground(QThreadPool *pool = nullptr);

    explicit LiveSocket(QObject *parent = nullptr);
    ~LiveSocket() override;

    // Where the token comes from (the application's provider by default:
    // none until one is set).
    void setTokenProvider(std::shared_ptr<TokenProvider> provider);
    // The clock of opening times and connection ages (tests inject one).
    void setClock(Clock clock);
    // Real waits are the delays times this factor (tests shrink them).
    void setDelayScale(double scale);

    // Wants the socket and opens it once the token is known.
    QCoro::Task<void> connect(QString baseUrl, ClientInfoSource clientInfo = {});
    // Stops the socket and its reconnecting until the next connect.
    void disconnect();
    // Closes and reopens the current connection at once (when wanted and open).
    void revive();
    // revive() when the current connection is older than 3,000 seconds.
    void reviveIfStale();

    std::optional<QString> connectionId() const { return m_connectionId; }
    bool isWanted() const { return m_wanted; }
    bool isOpen() const { return m_channel != nullptr; }
    int attempt() const { return m_attempt; }

    // The base URL with the scheme "ws" for "http" and "wss" otherwise, the
    // path "/ws" and the query; host and port stay.
    static QUrl websocketUri(const QString &baseUrl, const QString &query);
    // The delay before reconnect attempt n; `random01` is uniform in [0, 1).
    static std::chrono::milliseconds reconnectDelay(int attempt, double random01);
    static std::chrono::milliseconds reconnectDelay(int attempt);

signals:
    void messages(const orvane::LiveEvent &event);
    void connections(const QString &connectionId);
    // A reconnect was scheduled: the attempt number and its delay.
    void reconnectScheduled(int attempt, qint64 delayMs);

private:
    void _connect();
    void _onData(const QString &text);
    void _scheduleReconnect(QWebSocket *channel);
    void _teardown();
    qint64 now() const;

    std::shared_ptr<TokenProvider> m_tokenProvider;
    Clock m_clock;
    double m_delayScale = 1.0;

    QWebSocket *m_channel = nullptr;
    QTimer m_pingTimer;
    QTimer m_reconnectTimer;
    std::optional<QUrl> m_address;
    int m_attempt = 0;
    bool m_wanted = false;
    bool m_sawFrame = false;
    std::optional<qint64> m_openedAt;
    std::optional<QString> m_connectionId;
};

} // namespace orvane

Q_DECLARE_METATYPE(orvane::LiveEvent)
