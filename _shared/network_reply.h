#pragma once

// What the clients of the server's HTTP interface share: a reply owned until
// the event loop frees it, and the message shown when the server answers with
// something that is no JSON.

#include <QNetworkReply>
#include <QString>

#include <memory>

namespace orvane {

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

inline QString notJsonMessage()
{
    return QStringLiteral("Сервер недоступен, попробуйте позже");
}

} // namespace orvane
