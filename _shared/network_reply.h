#pragma once

// What the clients of the server's HTTP interface share: a reply owned until
// the event loop frees it, and the message shown when the server answers with
// something that is no JSON.

#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

namespace orvane {

// A reply freed (later) with the frame that made it, unless its manager
// freed it first (the manager a client owns goes with the client).
class OwnedReply {
public:
    OwnedReply() = default;
    explicit OwnedReply(QNetworkReply *reply) : m_reply(reply) {}
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;
    ~OwnedReply() { reset(); }

    void reset(QNetworkReply *reply = nullptr)
    {
        if (m_reply)
            m_reply->deleteLater();
        m_reply = reply;
    }
    QNetworkReply *get() const { return m_reply; }
    QNetworkReply *operator->() const { return m_reply; }

private:
    QPointer<QNetworkReply> m_reply;
};

// The time a whole exchange may take, from the request to the last byte of
// its reply: at the deadline the reply is aborted (it finishes with
// OperationCanceledError), however steadily its bytes were coming.  (A
// transfer time-out would start again with every byte, so a server that
// trickles its reply could hold the request for as long as it likes.)
class ReplyDeadline {
public:
    ReplyDeadline(QNetworkReply *reply, std::chrono::milliseconds limit) : m_reply(reply)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_expired = true;
            if (m_reply && m_reply->isRunning())
                m_reply->abort();
        });
        m_timer.start(limit);
    }
    ReplyDeadline(const ReplyDeadline &) = delete;
    ReplyDeadline &operator=(const ReplyDeadline &) = delete;

    bool expired() const { return m_expired; }

private:
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    bool m_expired = false;
};

inline QString notJsonMessage()
{
    return QStringLiteral("Сервер недоступен, попробуйте позже");
}

} // namespace orvane
