#pragma once

// A failure of the HTTP client itself: no connection, name resolution, TLS,
// a connection closed before the reply.  No server status came back.

#include "support/error.h"

#include <QNetworkReply>

namespace orvane {

class NetworkError : public Error {
public:
    NetworkError(QNetworkReply::NetworkError code, const QString &message) : Error(message), m_code(code) {}
    QNetworkReply::NetworkError code() const { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

} // namespace orvane
