/*
 * Reads, writes and deletes text secrets, either as qtkeychain jobs or in a map in memory. A
 * keychain method builds its job, lets a shared coroutine wait for the end, and then turns the
 * job's error code into a result or a SecretStoreError. The in-memory store throws the same
 * exception type when told to fail, so callers handle both stores alike.
 */
#include "app/auth/secret_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include <memory>

namespace orvane::app {

namespace {

// Runs one job to its end.  The job is deleted by us, not by itself, so its
// result can be read after `finished`.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    // Only a raw pointer is held here, so the caller's unique_ptr has to live across this wait; it
    // does, in the caller's own coroutine frame.
    co_await qCoro(job, &QKeychain::Job::finished);
}

QString describe(const QKeychain::Job &job)
{
    return job.errorString().isEmpty() ? QStringLiteral("error %1").arg(int(job.error())) : job.errorString();
}

} // namespace

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(key);
    co_await runJob(job.get());
    // Tested before the general error check: a missing item would otherwise throw and look like an
    // unusable store.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecretStoreError(describe(*job));
    std::optional<QString> value = job->textData();
    co_return value;
}

QCoro::Task<void> KeychainSecretStore::write(QString key, QString value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw SecretStoreError(describe(*job));
}

QCoro::Task<void> KeychainSecretStore::remove(QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecretStoreError(describe(*job));
}

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key)
{
    // Counted before the failure test, so calls that throw are counted too.
    ++calls;
    if (failing)
        throw SecretStoreError("no secret service");
    const auto found = items.find(key);
    std::optional<QString> value;
    if (found != items.end())
        value = found->second;
    co_return value;
}

QCoro::Task<void> MemorySecretStore::write(QString key, QString value)
{
    ++calls;
    if (failing)
        throw SecretStoreError("no secret service");
    items[key] = value;
    co_return;
}

QCoro::Task<void> MemorySecretStore::remove(QString key)
{
    ++calls;
    if (failing)
        throw SecretStoreError("no secret service");
    items.erase(key);
    co_return;
}

} // namespace orvane::app
