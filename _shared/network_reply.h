#pragma once

// What the clients of the server's HTTP interface share: a reply owned until
// the event loop frees it, and the message shown when the server answers with
// something that is no JSON.

#include <QNetworkReply>
#include <QPointer>
#include <QString>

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

inline QString notJsonMessage()
{
    return QStringLiteral("Сервер недоступен, попробуйте позже");
}

} // namespace orvane
