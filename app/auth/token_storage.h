#pragma once

// The account's token: kept in the system's secret store under
// "orvane.auth.token".  When the secret store cannot be used, the token is
// kept in memory for this process only (with a diagnostic line) and is never
// written to the plain preferences.  A token that an earlier version left in
// the preferences under the same key is moved into the secret store and
// deleted from the preferences; while the secret store cannot be used it is
// read from there but not copied anywhere, and sign-out deletes it.

#include "app/auth/secret_store.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace orvane {
class Preferences;
} // namespace orvane

namespace orvane::app {

class SecureTokenStorage {
public:
    static constexpr char kTokenKey[] = "orvane.auth.token";

    // `preferences` only holds the token an earlier version left behind.
    // `diagnostic` takes the lines for the standard output.
    SecureTokenStorage(SecretStore *store, Preferences *preferences,
                       std::function<void(const QString &)> diagnostic = {});

    QCoro::Task<std::optional<QString>> read();
    QCoro::Task<void> save(QString token);
    QCoro::Task<void> clear();

    // The secret store failed in this process: the token lives in memory.
    bool usingMemory() const { return m_usingMemory; }

private:
    void fellBack(const std::exception &failure);
    std::optional<QString> legacyToken() const;
    void removeLegacyToken();
    void print(const QString &line) const;

    SecretStore *m_store;
    Preferences *m_preferences;
    std::function<void(const QString &)> m_diagnostic;
    bool m_usingMemory = false;
    std::optional<QString> m_cachedToken;
};

} // namespace orvane::app
