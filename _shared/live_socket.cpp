/*
 * Opens one WebSocket at a time and reopens it while it is wanted. connect() builds the address,
 * _connect() opens the channel, _onData() turns frames into queued signals, and an error or close
 * runs through _scheduleReconnect() and the single-shot timer back to _connect(). All of them
 * share m_channel, which is null when no connection is current and lets handlers ignore signals of
 * an older channel.
 */
#include "_shared/live_socket.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QWebSocket>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

#include <cmath>

namespace orvane {

// ---------------------------------------------------------------------------
// Records

LiveEvent LiveEvent::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonError("a live event must be an object");
    LiveEvent event;
    event.title = requireString(json, "title");
    event.body = optString(json, "body");
    auto data = json.find("data");
    if (data == json.end() || !data->is_object())
        throw JsonError("field \"data\" must be an object");
    event.data = NotificationMessageData::fromJson(*data);
    return event;
}

Json LiveEvent::toJson() const
{
    Json j = Json::object();
    j["title"] = title;
    // A missing body becomes an explicit null, which fromJson accepts. hlcMs is not written, so an
    // event that carries one does not compare equal after a round trip.
    j["body"] = body ? Json(*body) : Json(nullptr);
    j["data"] = data.toJson();
    return j;
}

ConnectedGreeting ConnectedGreeting::fromJson(const Json &json)
{
    return ConnectedGreeting{requireString(json, "connection_id")};
}

Json ConnectedGreeting::toJson() const
{
    Json j = Json::object();
    j["connection_id"] = connectionId;
    return j;
}

// ---------------------------------------------------------------------------
// The socket

LiveSocket &LiveSocket::instance()
{
    static LiveSocket *socket = new LiveSocket(); // lives as long as the process
    return *socket;
}

void LiveSocket::loadTlsInBackground(QThreadPool *pool)
{
#if QT_CONFIG(ssl)
    (pool ? pool : QThreadPool::globalInstance())->start([] { QSslConfiguration::defaultConfiguration(); });
#else
    Q_UNUSED(pool);
#endif
}

LiveSocket::LiveSocket(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<orvane::LiveEvent>();
    m_reconnectTimer.setSingleShot(true);
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, &LiveSocket::_connect);
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        if (m_channel)
            m_channel->sendTextMessage(QStringLiteral("ping"));
    });
}

LiveSocket::~LiveSocket()
{
    m_wanted = false;
    _teardown();
}

void LiveSocket::setTokenProvider(std::shared_ptr<TokenProvider> provider) { m_tokenProvider = std::move(provider); }
void LiveSocket::setClock(Clock clock) { m_clock = std::move(clock); }
void LiveSocket::setDelayScale(double scale) { m_delayScale = scale; }

qint64 LiveSocket::now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

QUrl LiveSocket::websocketUri(const QString &baseUrl, const QString &query)
{
    QUrl url(baseUrl);
    url.setScheme(url.scheme().toLower() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setPath(QStringLiteral("/ws"));
    // Strict mode repairs nothing in the query, so callers must percent-encode each value first,
    // as connect() does.
    url.setQuery(query, QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

std::chrono::milliseconds LiveSocket::reconnectDelay(int attempt, double random01)
{
    if (attempt <= 0)
        return std::chrono::milliseconds(0);
    // Attempts 1 to 5 double by shifting: attempt 3 gives 1000 << 2 = 4000 ms. Later ones use the
    // formula below, where random01 = 0 gives 15000 ms and 0.5 gives 30000 ms.
    if (attempt <= 5)
        return std::chrono::milliseconds(1000LL << (attempt - 1));
    return std::chrono::milliseconds(std::llround((random01 + 0.5) * 30000.0));
}

std::chrono::milliseconds LiveSocket::reconnectDelay(int attempt)
{
    return reconnectDelay(attempt, QRandomGenerator::global()->generateDouble());
}

QCoro::Task<void> LiveSocket::connect(QString baseUrl, ClientInfoSource clientInfo)
{
    // Set before the first wait, so that a disconnect() made while the token is fetched can clear
    // it and stop this call.
    m_wanted = true;
    QPointer<LiveSocket> self(this);
    std::optional<QString> token;
    if (m_tokenProvider)
        token = co_await m_tokenProvider->getToken();
    // The object may be gone after the wait, so self is tested before any member is read. An open
    // channel also ends the call, and m_address then stays as it was even if baseUrl differs.
    if (!self || !token || token->isEmpty() || !m_wanted || m_channel)
        co_return;
    QString query = QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(*token));
    if (clientInfo) {
        const ClientInfo info = co_await clientInfo();
        if (!self)
            co_return;
        if (info.first)
            query += QStringLiteral("&platform=") + QString::fromLatin1(QUrl::toPercentEncoding(*info.first));
        if (info.second)
            query += QStringLiteral("&version=") + QString::fromLatin1(QUrl::toPercentEncoding(*info.second));
    }
    if (!m_wanted || m_channel)
        co_return;
    m_address = websocketUri(baseUrl, query);
    _connect();
}

void LiveSocket::_connect()
{
    // A reconnect timer that fires after connect() has already opened a channel ends here, so a
    // second channel is not made.
    if (!m_address || !m_wanted || m_channel)
        return;
    auto *channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_channel = channel;
    // The age counts from the start of opening, not from the finished handshake.
    m_openedAt = now();
    m_sawFrame = false;
    QObject::connect(channel, &QWebSocket::textMessageReceived, this, [this, channel](const QString &text) {
        if (channel == m_channel)
            _onData(text);
    });
    QObject::connect(channel, &QWebSocket::binaryMessageReceived, this, [this, channel](const QByteArray &) {
        if (channel == m_channel)
            _onData(QString()); // counts as a frame; not JSON text, so dropped
    });
    QObject::connect(channel, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     [this, channel](QAbstractSocket::SocketError) { _scheduleReconnect(channel); });
    QObject::connect(channel, &QWebSocket::disconnected, this, [this, channel] { _scheduleReconnect(channel); });
    m_pingTimer.start(pingInterval);
    channel->open(*m_address);
}

void LiveSocket::_onData(const QString &text)
{
    m_sawFrame = true;
    // A greeting 200 ms after opening leaves the count alone; a frame after 12 s sets it to 0.
    if (m_openedAt && now() - *m_openedAt >= std::chrono::milliseconds(stableConnection).count())
        m_attempt = 0;
    Json json;
    try {
        json = parseJson(text.toUtf8());
    } catch (const JsonError &) {
        return;
    }
    if (!json.is_object())
        return;
    if (json.contains("connection_id")) {
        auto id = json.find("connection_id");
        if (!id->is_string())
            return;
        m_connectionId = toQString(id->get<std::string>());
        const QString connection = *m_connectionId;
        // Emitted from the event loop after this handler returns, so a slot can call disconnect()
        // or revive() without cutting into frame handling. An id already queued is still announced
        // after a disconnect().
        QMetaObject::invokeMethod(this, [this, connection] { emit connections(connection); }, Qt::QueuedConnection);
        return;
    }
    try {
        const LiveEvent event = LiveEvent::fromJson(json);
        QMetaObject::invokeMethod(this, [this, event] { emit messages(event); }, Qt::QueuedConnection);
    } catch (const std::exception &) {
        // Not a valid event: dropped.
    }
}

void LiveSocket::_scheduleReconnect(QWebSocket *channel)
{
    if (channel != m_channel)
        return; // a channel already torn down
    // A connection that stayed up long enough and heard from the server
    // starts the delays again from the beginning.
    if (m_sawFrame && m_openedAt && now() - *m_openedAt >= std::chrono::milliseconds(stableConnection).count())
        m_attempt = 0;
    // Must follow the age check above, because it clears m_openedAt.
    _teardown();
    if (!m_wanted)
        return;
    // The count is used before it grows: failures in a row give n = 0, 1, 2 and delays of 0, 1000,
    // 2000 ms.
    const int n = m_attempt++;
    const auto delay = reconnectDelay(n);
    emit reconnectScheduled(n, delay.count());
    // Only the timer is scaled; the signal above carries the plain delay. Even a zero delay passes
    // through the event loop, so the new channel is not opened inside a signal of the old one.
    m_reconnectTimer.start(std::chrono::milliseconds(std::llround(double(delay.count()) * m_delayScale)));
}

void LiveSocket::_teardown()
{
    m_connectionId.reset();
    m_openedAt.reset();
    m_pingTimer.stop();
    // m_channel is cleared before the abort, so nothing the abort triggers can pass for the
    // current channel. Deletion is deferred because this may run inside a signal of that same
    // channel.
    if (QWebSocket *channel = std::exchange(m_channel, nullptr)) {
        channel->disconnect(this); // no more signals from it
        channel->abort();
        channel->deleteLater();
    }
}

void LiveSocket::disconnect()
{
    m_wanted = false;
    m_reconnectTimer.stop();
    _teardown();
}

void LiveSocket::revive()
{
    // While a reconnect is pending there is no channel, and the running timer is left to open the
    // next one.
    if (!m_wanted || !m_channel)
        return;
    _teardown();
    _connect();
}

void LiveSocket::reviveIfStale()
{
    // An age of exactly 3,000,000 ms is not stale yet; without a current connection m_openedAt is
    // empty and nothing happens.
    if (m_openedAt && now() - *m_openedAt > std::chrono::milliseconds(staleAfter).count())
        revive();
}

} // namespace orvane
