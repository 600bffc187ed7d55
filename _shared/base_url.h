#pragma once

// The server's base URL.

#include "support/error.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace orvane {

// A base URL this client refuses to talk to (see baseUrlProblem).
class BaseUrlError : public Error {
public:
    using Error::Error;
};

// The hosted service's base URL built into the application.
QString builtInBaseUrl();

// The value of ORVANE_API_URL when it is set (also when set to the empty
// text, which baseUrlProblem refuses), otherwise builtInBaseUrl().  Read at
// every call, never cached.
QString orvaneBaseUrl();

// True for "localhost", 127.0.0.0/8 and ::1.
bool isLoopbackHost(const QString &host);

// Why the address must not carry requests, or none when it may: it must be
// an https address, or an http address of this machine (loopback).  Every
// client checks its base URL with this before its first request.
std::optional<QString> baseUrlProblem(const QString &baseUrl);
// Throws BaseUrlError with that reason.
void requireUsableBaseUrl(const QString &baseUrl);

// The same rule for addresses the server hands over (upload and download
// places): https, or http on loopback; never file: or any other scheme.
bool isAllowedTransferUrl(const QUrl &url);

} // namespace orvane
