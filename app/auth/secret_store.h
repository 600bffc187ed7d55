#pragma once

// The system's secret store (the Secret Service through qtkeychain) behind a
// small interface, so the token store can be tested with a store that works,
// one that is empty and one that fails.

#include "support/error.h"

#include <QCoroTask>
#include <QString>

#include <map>
#include <optional>

namespace orvane::app {

// The secret store cannot be used (no Secret Service, a locked collection
// that stays locked, a refused access).
class SecretStoreError : public Error {
public:
    using Error::Error;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The value under `key`, or none when there is no such item; throws
    // SecretStoreError when the store cannot be used.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing a missing item is not a failure.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The Secret Service through qtkeychain: items of the service "Orvane",
// stored only on this computer, never in a plain file (the library's
// insecure fallback stays off).
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("Orvane")) : m_service(std::move(service)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
};

// In memory, for tests: `failing` makes every call throw.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    bool failing = false;
    std::map<QString, QString> items;
    int calls = 0;
};

} // namespace orvane::app
