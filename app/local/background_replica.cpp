#include "app/local/background_replica.h"

#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "app/local/local_mode.h"
#include "app/local/preferences.h"
#include "app/local/shell_services.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace orvane {

namespace {

// The application's token store read for one job; none when reading fails.
class BackgroundTokenProvider final : public TokenProvider {
public:
    QCoro::Task<std::optional<QString>> getToken() override
    {
        std::optional<QString> token;
        try {
            QCoro::Task<std::optional<QString>> reading = getAuthToken();
            token = co_await std::move(reading);
        } catch (...) {
            token.reset();
        }
        co_return token;
    }
};

std::function<std::shared_ptr<TokenProvider>()> &tokenSource()
{
    static std::function<std::shared_ptr<TokenProvider>()> source;
    return source;
}

std::function<void(const QString &)> &console()
{
    static std::function<void(const QString &)> sink;
    return sink;
}

void print(const QString &line)
{
    if (console()) {
        console()(line);
        return;
    }
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

std::shared_ptr<TokenProvider> newTokenProvider()
{
    if (tokenSource())
        return tokenSource()();
    return std::make_shared<BackgroundTokenProvider>();
}

qint64 storedPullWatermark(Replica &replica)
{
    bool ok = false;
    const qint64 value =
        replica.getMeta(QString::fromLatin1(SyncEngine::pullSeqKey)).value_or(QString()).toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

void setBackgroundTokenSource(std::function<std::shared_ptr<TokenProvider>()> source)
{
    tokenSource() = std::move(source);
}

void setBackgroundConsole(std::function<void(const QString &)> sink) { console() = std::move(sink); }

void BackgroundReplica::close()
{
    client.reset();
    if (replica && replica->isOpen())
        replica->close();
    replica.reset();
}

QCoro::Task<bool> backgroundReplicaConfigured()
{
    co_return preferences().getBool(QString::fromLatin1(LocalMode::kLocalModeKey)).value_or(false);
}

QCoro::Task<std::optional<BackgroundReplica>> openBackgroundReplica()
{
    const bool configured = co_await backgroundReplicaConfigured();
    if (!configured)
        co_return std::nullopt;
    const QString path = LocalMode::replicaPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString deviceId = LocalMode::ensureDeviceId();
    BackgroundReplica background;
    background.replica = Replica::open(path, deviceId);
    const std::optional<QString> owner = background.replica->getMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey));
    if (!owner) {
        background.close();
        co_return std::nullopt;
    }
    background.client = std::make_unique<LocalOrvane>(*background.replica, *owner);
    co_return std::optional<BackgroundReplica>(std::move(background));
}

QCoro::Task<bool> updateStatusInBackground(QString taskId, QString status, std::optional<QString> performerId)
{
    std::optional<BackgroundReplica> background = co_await openBackgroundReplica();
    if (!background)
        co_return false;
    try {
        QCoro::Task<QString> updating = background->client->updateStatus(taskId, status, performerId);
        co_await std::move(updating);
    } catch (...) {
        background->close();
        throw;
    }
    background->close();
    co_return true;
}

QCoro::Task<void> backgroundSyncPull(QString baseUrl)
{
    std::optional<BackgroundReplica> background = co_await openBackgroundReplica();
    if (!background)
        co_return;
    try {
        HttpSyncTransport transport(nullptr, baseUrl, newTokenProvider(), {}, std::chrono::seconds(30));
        Replica &replica = *background->replica;
        const QString key = QString::fromLatin1(SyncEngine::pullSeqKey);
        qint64 held = storedPullWatermark(replica);
        while (true) {
            QCoro::Task<SyncPullResult> pulling = transport.pull(held, SyncEngine::pageSize);
            const SyncPullResult page = co_await std::move(pulling);
            if (!page.ops.empty())
                replica.applyRemote(page.ops);
            const bool advanced = page.watermark > held;
            if (advanced)
                held = replica.raiseMetaCounter(key, page.watermark, Replica::Durability::MayLoseToPowerCut);
            // A page that says more remain without moving the watermark
            // would be asked for again and again.
            if (!page.hasMore || !advanced)
                break;
        }
        background->client->evictInaccessibleProjects();
    } catch (const SyncForbiddenException &) {
        // Refused access is reported by the application's own engine.
    } catch (const std::exception &error) {
        print(QStringLiteral("bg sync pull failed: ") + QString::fromUtf8(error.what()));
    }
    background->close();
}

} // namespace orvane
