/*
 * Finds the account's token in three places, in this order: the copy in memory, the secret store,
 * the preferences. An exception from the secret store switches the object to memory mode, and from
 * then on reading, saving and clearing leave that store alone. Saving and clearing also delete the
 * copy in the preferences, so an old token cannot come back through a later read.
 */
#include "app/auth/token_storage.h"

#include "app/local/preferences.h"

#include <QTextStream>

namespace orvane::app {

namespace {
const QString tokenKey() { return QString::fromLatin1(SecureTokenStorage::kTokenKey); }
} // namespace

SecureTokenStorage::SecureTokenStorage(SecretStore *store, Preferences *preferences,
                                       std::function<void(const QString &)> diagnostic)
    : m_store(store), m_preferences(preferences), m_diagnostic(std::move(diagnostic))
{
}

void SecureTokenStorage::print(const QString &line) const
{
    if (m_diagnostic) {
        m_diagnostic(line);
        return;
    }
    QTextStream(stdout) << line << Qt::endl;
}

void SecureTokenStorage::fellBack(const std::exception &failure)
{
    print(QStringLiteral("secure storage unavailable, keeping the token in memory for this session: ") +
          QString::fromUtf8(failure.what()));
    // Nothing sets this back to false, so one failure decides for the rest of the object's life.
    m_usingMemory = true;
}

std::optional<QString> SecureTokenStorage::legacyToken() const
{
    if (!m_preferences)
        return std::nullopt;
    try {
        std::optional<QString> token = m_preferences->getString(tokenKey());
        // An empty text counts as no token, so it is never moved into the secret store.
        if (token && token->isEmpty())
            return std::nullopt;
        return token;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void SecureTokenStorage::removeLegacyToken()
{
    if (!m_preferences)
        return;
    try {
        if (m_preferences->value(tokenKey()))
            m_preferences->remove(tokenKey());
    } catch (const std::exception &error) {
        print(QStringLiteral("could not remove the token from the preferences: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<std::optional<QString>> SecureTokenStorage::read()
{
    if (m_cachedToken) {
        std::optional<QString> cached = m_cachedToken;
        co_return cached;
    }
    if (m_usingMemory) {
        // Nothing saved in this process: an old run's token may still be in
        // the preferences.
        m_cachedToken = legacyToken();
        std::optional<QString> token = m_cachedToken;
        co_return token;
    }
    std::optional<QString> stored;
    try {
        const QString key = tokenKey();
        stored = co_await m_store->read(key);
    } catch (const std::exception &failure) {
        fellBack(failure);
        m_cachedToken = legacyToken();
        std::optional<QString> token = m_cachedToken;
        co_return token;
    }
    // An empty stored value is treated like a missing one, and the search goes on in the
    // preferences.
    if (stored && !stored->isEmpty()) {
        // A copy an earlier version left behind is no longer needed.
        removeLegacyToken();
        m_cachedToken = stored;
        co_return stored;
    }
    std::optional<QString> legacy = legacyToken();
    // This result is not cached, so the next read asks the secret store again.
    if (!legacy)
        co_return std::nullopt;
    // Move the token out of the plain preferences.
    try {
        const QString key = tokenKey();
        // The write comes before the removal: if it throws, the preferences still hold the token
        // for the next run.
        co_await m_store->write(key, *legacy);
        removeLegacyToken();
        print(QStringLiteral("token moved from the preferences into secure storage"));
    } catch (const std::exception &failure) {
        fellBack(failure);
    }
    // Reached whether or not the move succeeded; the caller gets the token in both cases.
    m_cachedToken = legacy;
    co_return legacy;
}

QCoro::Task<void> SecureTokenStorage::save(QString token)
{
    if (!m_usingMemory) {
        try {
            const QString key = tokenKey();
            co_await m_store->write(key, token);
        } catch (const std::exception &failure) {
            fellBack(failure);
        }
    }
    // Done even after a failed write, since a later run would otherwise find the older token
    // there.
    removeLegacyToken();
    m_cachedToken = token;
}

QCoro::Task<void> SecureTokenStorage::clear()
{
    if (!m_usingMemory) {
        try {
            const QString key = tokenKey();
            co_await m_store->remove(key);
        } catch (const std::exception &failure) {
            fellBack(failure);
        }
    }
    // Needed in memory mode as well: with the cache empty, read() would pick this copy up again.
    removeLegacyToken();
    m_cachedToken.reset();
}

} // namespace orvane::app
