#pragma once

// The sign-in module as the program uses it: the token in the system's
// secret store, the session's real services (the dock badge starts at
// sign-in and stops at sign-out unless the hooks say otherwise), and the
// client core and the background jobs reading their token from the same
// store.

#include "app/auth/auth_provider.h"
#include "app/auth/secret_store.h"
#include "app/auth/token_storage.h"

namespace orvane::app {

// The real services: local mode, the sync service and the live socket of
// app/local, the bots through AgentService, the device hub and the badge
// through the given hooks (none: nothing to start).
class LocalSessionServices final : public SessionServices {
public:
    struct Hooks {
        AgentService *agents = nullptr;
        std::function<void()> startDeviceHub;
        std::function<void()> startBadge;
        std::function<void()> stopBadge;
    };
    explicit LocalSessionServices(Hooks hooks) : m_hooks(std::move(hooks)) {}
    QCoro::Task<void> bootstrapFor(QString email) override;
    QCoro::Task<bool> bootstrapNewDevice(QString email) override;
    void startSync() override;
    void startAgents() override;
    void startDeviceHub() override;
    void startBadge() override;
    QCoro::Task<void> stopAgents(QString reason) override;
    void stopSync() override;
    void stopBadge() override;
    void disconnectLiveSocket() override;
    QCoro::Task<void> deactivateLocalMode() override;
    bool localModeOn() const override;
    QString deviceId() override;
    void log(const QString &line) override;

    Hooks &hooks() { return m_hooks; }

private:
    Hooks m_hooks;
};

struct SignInBindings {
    // `preferences` holds only a token an earlier version left there.
    // `secrets` replaces the system's secret store (tests); none: the keychain.
    SignInBindings(Preferences *preferences, LocalSessionServices::Hooks hooks, SecretStore *secrets = nullptr);
    ~SignInBindings();

    KeychainSecretStore keychain;
    SecureTokenStorage tokens;
    LocalSessionServices session;
    AuthProvider auth;
};

} // namespace orvane::app
