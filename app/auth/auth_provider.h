#pragma once

// The sign-in module: signs a user in with an e-mail address and a one-time
// code over the server's three sign-in endpoints, keeps the token in the
// token store, turns a verified code into a running local session (the
// replica with its first sync, the sync service, the bots, the device hub and
// the badge), and signs out again.
//
// What it starts and stops goes through SessionServices, so tests can watch
// the order and the program binds the real services (LocalSessionServices,
// app/binding/sign_in_binding.h).

#include "_shared/token_provider.h"
#include "app/auth/token_storage.h"
#include "app/services/sign_in.h"
#include "support/json.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvane::app {

class AgentService;

// The session's services, in the words of the sign-in module.
class SessionServices {
public:
    virtual ~SessionServices() = default;
    // Local mode's bootstrap for the account (opens its replica).
    virtual QCoro::Task<void> bootstrapFor(QString email) = 0;
    // The first sync of a new device; false leaves local mode closed.
    virtual QCoro::Task<bool> bootstrapNewDevice(QString email) = 0;
    // Each of the starts returns at once.
    virtual void startSync() = 0;
    virtual void startAgents() = 0;
    virtual void startDeviceHub() = 0;
    virtual void startBadge() = 0;
    virtual QCoro::Task<void> stopAgents(QString reason) = 0;
    virtual void stopSync() = 0;
    virtual void stopBadge() = 0;
    virtual void disconnectLiveSocket() = 0;
    // Closes the replica and deletes its files.
    virtual QCoro::Task<void> deactivateLocalMode() = 0;
    virtual bool localModeOn() const = 0;
    // The device identifier of local mode.
    virtual QString deviceId() = 0;
    // The application log.
    virtual void log(const QString &line) = 0;
};

// The client core's token source over the token store.
class StoredTokenProvider final : public TokenProvider {
public:
    explicit StoredTokenProvider(SecureTokenStorage *tokens) : m_tokens(tokens) {}
    QCoro::Task<std::optional<QString>> getToken() override;

private:
    SecureTokenStorage *m_tokens;
};

class AuthProvider final : public SignInService {
public:
    static constexpr std::chrono::milliseconds requestTimeout{15000};
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    struct Options {
        // The server's base URL (orvaneBaseUrl() when not set), read once.
        std::function<QString()> baseUrl;
        // The installed version ("1.4.0+57").
        std::function<QString()> appVersion;
        QString bundleId = QStringLiteral("app.orvane.desktop");
        // Lines for the standard output.
        std::function<void(const QString &)> diagnostic;
        // None: a manager of its own.
        QNetworkAccessManager *network = nullptr;
    };

    AuthProvider(SecureTokenStorage *tokens, SessionServices *session, Options options);
    ~AuthProvider() override;

    QCoro::Task<OtpRequest> requestOtp(QString email) override;
    QCoro::Task<std::optional<OtpLoginError>> verifyOtp(QString trackId, QString code) override;
    QCoro::Task<bool> isLoggedIn() override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<void> deleteAccount() override;

    QCoro::Task<std::optional<QString>> getAuthToken();
    QCoro::Task<std::optional<OtpLoginError>> activateSession(QString email);

    // The answer object of a POST; throws ForbiddenException for 403 and
    // orvane::Error for the rest.
    QCoro::Task<Json> _post(QString path, Json body, std::optional<QString> authToken = std::nullopt);
    // The kind of a 403 text of the verify endpoint; throws for another text.
    static OtpLoginError _translateServerError(const QString &text);

private:
    void print(const QString &line) const;
    QString baseUrl();

    SecureTokenStorage *m_tokens;
    SessionServices *m_session;
    Options m_options;
    std::optional<QString> m_baseUrl;
    QNetworkAccessManager *m_network;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
};

} // namespace orvane::app
