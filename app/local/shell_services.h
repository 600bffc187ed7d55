#pragma once

// What the client core and the background services use of the application
// shell: the auth token, the application's token provider, the process-wide
// REST client, and connecting the live socket.  The sign-in module installs
// the token source (the keychain-backed store); until it does, there is no
// token.

#include "_shared/orvane.h"
#include "_shared/token_provider.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace orvane {

// The stored auth token, or none when nobody is signed in.  Never fails.
QCoro::Task<std::optional<QString>> getAuthToken();
// Where getAuthToken reads (the sign-in module's token store; tests give a
// fixed one).
void installAuthTokenSource(std::shared_ptr<TokenProvider> source);

// The application's token provider: getAuthToken().
class OrvaneTokenProvider : public TokenProvider {
public:
    QCoro::Task<std::optional<QString>> getToken() override;
};

// The process-wide REST client: made at first use with orvaneBaseUrl(), an
// OrvaneTokenProvider and the live socket's connection identifier.
Orvane &cloudOrvane();

// Connects LiveSocket::instance() to orvaneBaseUrl() with the platform and
// the application's version; returns at once.  A base URL that must not be
// used is refused with a log line, and nothing is opened.
void connectLiveSocket();

} // namespace orvane
