/*
 * Runs one sync engine at a time over the replica that local mode has open. A start awaits the
 * token, builds the transport and then the engine on it, relays the engine's states and lets the
 * live socket wake it. A set m_engine is what the other methods take as syncing. A stop cuts the
 * subscriptions, stops the engine and moves it with its transport to a retired list that a
 * single-shot timer empties. Bootstrapping a device and recovering a damaged replica are sequences
 * built on start and stop.
 */
#include "app/local/sync_service.h"

#include "_shared/base_url.h"
#include "_shared/live_socket.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/net_watcher.h"
#include "app/local/shell_services.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <chrono>

namespace orvane {

using namespace std::chrono_literals;

// A stopped engine may still be awaiting its transport's last reply (up to
// the transport's time-out): both are freed once that cannot be the case, or
// with this service.
void SyncService::retire(std::unique_ptr<SyncEngine> engine, std::unique_ptr<HttpSyncTransport> transport)
{
    Retired retired;
    retired.until = std::chrono::steady_clock::now() + HttpSyncTransport::defaultTimeout + 5s;
    retired.engine = std::move(engine);
    retired.transport = std::move(transport);
    m_retired.push_back(std::move(retired));
    // A running timer is left alone: it was set for an earlier pair, which is due first because
    // each pair waits equally long. freeRetired() sets it again for the rest.
    if (!m_retiredTimer.isActive())
        m_retiredTimer.start(HttpSyncTransport::defaultTimeout + 5s);
}

void SyncService::freeRetired()
{
    const auto now = std::chrono::steady_clock::now();
    // Due pairs leave m_retired before any is freed, so nothing that a destructor sets off can
    // meet the list in the middle of the loop.
    std::vector<Retired> due;
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (it->until <= now) {
            due.push_back(std::move(*it));
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
    for (Retired &retired : due)
        retired.free();
    if (!m_retired.empty()) {
        // The front pair is the oldest and so the next one due. The cast cuts 0.4 ms down to 0,
        // and the minimum of 1 ms keeps the timer from firing before that pair's time.
        const auto next = std::chrono::duration_cast<std::chrono::milliseconds>(m_retired.front().until - now);
        m_retiredTimer.start(std::max(next, std::chrono::milliseconds(1)));
    }
}

void SyncService::Retired::free()
{
    // Members are destroyed in reverse order of declaration, which would take the transport first,
    // so the order is spelled out here.
    engine.reset();
    transport.reset();
}

SyncService &SyncService::instance()
{
    static SyncService *service = new SyncService();
    return *service;
}

SyncService::SyncService(QObject *parent) : QObject(parent)
{
    m_retiredTimer.setSingleShot(true);
    connect(&m_retiredTimer, &QTimer::timeout, this, &SyncService::freeRetired);
}

SyncService::~SyncService()
{
    dropSubscriptions();
    // The current pair needs no free() of its own: m_engine is declared after m_transport and is
    // therefore destroyed before it.
    if (m_engine)
        m_engine->stop();
    for (Retired &retired : m_retired)
        retired.free();
}

void SyncService::dropSubscriptions()
{
    for (const auto &connection : m_subscriptions)
        QObject::disconnect(connection);
    m_subscriptions.clear();
}

QCoro::Task<void> SyncService::start()
{
    if (!LocalMode::enabled() || !LocalMode::replica() || m_engine || m_starting)
        co_return;
    m_starting = true;
    // The service may be destroyed while the token is awaited, so no member is touched after the
    // wait until this guard has been checked.
    QPointer<SyncService> self(this);
    const std::optional<QString> token = co_await getAuthToken();
    if (!self)
        co_return;
    m_starting = false;
    // Checked again because other code ran during the wait: the replica may have been closed or an
    // engine built.
    if (!token || token->isEmpty() || m_engine || !LocalMode::replica())
        co_return;
    const QString base = orvaneBaseUrl();
    if (auto problem = baseUrlProblem(base)) {
        appLog(QStringLiteral("синк: ") + *problem);
        co_return;
    }

    m_transport = std::make_unique<HttpSyncTransport>(nullptr, base, std::make_shared<OrvaneTokenProvider>(),
                                                      [] { return LiveSocket::instance().connectionId(); });
    m_engine = std::make_unique<SyncEngine>(
        []() -> QCoro::Task<void> {
            if (LocalOrvane *client = LocalMode::client())
                client->evictInaccessibleProjects();
            co_return;
        },
        *LocalMode::replica(), *m_transport, m_engineOptions);
    SyncEngine *engine = m_engine.get();

    dropSubscriptions();
    // Connected before the engine starts, so a state emitted during its start is relayed too.
    m_subscriptions.push_back(QObject::connect(engine, &SyncEngine::states, this, &SyncService::relay));
    appLog(QStringLiteral("синк: старт"));
    m_started = true;
    engine->start();

    if (LocalMode::bootstrapping()) {
        m_subscriptions.push_back(QObject::connect(engine, &SyncEngine::states, this, [this](const SyncState &state) {
            if (!state.syncedWell() || !LocalMode::bootstrapping())
                return;
            // The service is passed as a parameter because a coroutine copies its parameters into
            // its frame. A capture would stay in the temporary lambda object, which is gone once
            // the coroutine first suspends.
            [](SyncService *service) -> QCoro::Task<void> {
                QPointer<SyncService> guard(service);
                try {
                    co_await LocalMode::completeBootstrap();
                } catch (const std::exception &error) {
                    appLog(QStringLiteral("синк: ") + QString::fromUtf8(error.what()));
                    co_return;
                }
                if (guard && guard->m_deviceHubStart)
                    guard->m_deviceHubStart();
            }(this);
        }));
    }

    if (m_connectLiveSocket)
        m_connectLiveSocket();
    else
        connectLiveSocket();
    LiveSocket &socket = LiveSocket::instance();
    // With the engine as context object, the connection cannot outlive the engine captured by
    // pointer. A retired engine lives on for a while, but stop() has already cut its
    // subscriptions.
    m_subscriptions.push_back(QObject::connect(&socket, &LiveSocket::messages, engine, [engine](const LiveEvent &event) {
        if (event.data.type == QLatin1String("sync_dirty"))
            engine->nudge();
    }));
    m_subscriptions.push_back(QObject::connect(&socket, &LiveSocket::connections, engine, [engine](const QString &) {
        appLog(QStringLiteral("ws: (пере)соединение с сервером"));
        engine->poke();
    }));
}

void SyncService::relay(const SyncState &state)
{
    // Every state is passed on, but the log gets changes only: the same error text in three states
    // running is written once. Recovery is logged when a state has no error and a sync time, so an
    // error-free state without one leaves m_lastError in place.
    emit states(state);
    if (state.error) {
        if (state.error != m_lastError) {
            appLog(QStringLiteral("синк: ") + *state.error);
            m_lastError = state.error;
        }
    } else if (state.lastSyncAt && m_lastError) {
        appLog(QStringLiteral("синк: восстановился после ошибки"));
        m_lastError.reset();
    }
}

void SyncService::stop()
{
    // Cut first, so that states the engine emits while stopping are no longer relayed.
    dropSubscriptions();
    m_starting = false;
    if (m_engine) {
        m_engine->stop();
        retire(std::move(m_engine), std::move(m_transport));
    }
    if (m_started) {
        appLog(QStringLiteral("синк: стоп"));
        m_started = false;
    }
    m_lastError.reset();
}

void SyncService::poke()
{
    if (m_engine)
        m_engine->poke();
}

QCoro::Task<void> SyncService::pokeAndAwaitSweep()
{
    if (!m_engine)
        co_return;
    // The engine's own wait ends when the engine goes (a stop retires it).
    SyncEngine *engine = m_engine.get();
    co_await engine->pokeAndAwaitSweep();
}

void SyncService::onWake()
{
    LiveSocket::instance().revive();
    poke();
}

void SyncService::onResume()
{
    LiveSocket::instance().reviveIfStale();
    if (m_engine) {
        if (m_connectLiveSocket)
            m_connectLiveSocket();
        else
            connectLiveSocket();
    }
    poke();
    NetWatcher::instance().poke();
}

qint64 SyncService::pendingOps() const
{
    Replica *replica = LocalMode::replica();
    if (!replica || !replica->isOpen())
        return 0;
    bool ok = false;
    // Without a stored watermark the text is empty, the conversion fails and ok stays false, so
    // the count runs from 0.
    const qint64 seq =
        replica->getMeta(QString::fromLatin1(SyncEngine::pushSeqKey)).value_or(QString()).toLongLong(&ok);
    return replica->ownOpsAfter(ok ? seq : 0);
}

QCoro::Task<void> SyncService::awaitDeepLinkSync(std::function<bool()> ready)
{
    if (m_engine) {
        // Named before the co_await: g++ 12 destroys temporaries of a
        // co_await expression twice.
        std::function<bool()> settled = [ready] { return !LocalMode::bootstrapping() && ready(); };
        QCoro::Task<void> wait = m_engine->awaitDeepLinkSync(settled);
        co_await std::move(wait);
    }
    // Also reached without an engine. It looks every 50 ms for at most 100 rounds, about 5
    // seconds, and then returns even if the bootstrap is still open.
    for (int waited = 0; LocalMode::bootstrapping() && waited < 5000; waited += 50)
        co_await QCoro::sleepFor(50ms);
}

QCoro::Task<void> SyncService::recoverDamagedReplica()
{
    QPointer<SyncService> self(this);
    // The engine works on the replica by reference, so it is stopped before local mode replaces
    // that replica.
    stop();
    co_await LocalMode::recoverFromDamage();
    if (self)
        co_await start();
}

QCoro::Task<bool> SyncService::bootstrapNewDevice(QString account)
{
    co_await LocalMode::openForBootstrap(account);
    // The first sync and the screens that follow it come before the search
    // index's work on what it pulled (a search meanwhile reads the tables).
    std::shared_ptr<Replica::SearchCatchUpHold> searchWaits;
    if (Replica *replica = LocalMode::replica())
        searchWaits = std::make_shared<Replica::SearchCatchUpHold>(*replica);
    // The timer's lambda owns the hold, which keeps the search index waiting until the timer has
    // fired. On the failing paths the hold simply ends with this coroutine.
    const auto releaseLater = [](std::shared_ptr<Replica::SearchCatchUpHold> hold) {
        if (hold)
            QTimer::singleShot(kSearchAfterBootstrap, [hold] {});
    };
    co_await start();
    // start() reports nothing: a missing token or a bad base URL shows only as an absent engine,
    // and the opened bootstrap is then given up.
    if (!m_engine) {
        co_await LocalMode::abandonBootstrap();
        co_return false;
    }
    co_await m_engine->bootstrap();
    // Operations the server sent that this client refused and skipped do
    // not undo the sign-in: the rest applied, and the state reports them.
    if (m_engine && m_engine->state().syncedWell()) {
        co_await LocalMode::completeBootstrap(account);
        releaseLater(std::move(searchWaits));
        co_return true;
    }
    stop();
    co_await LocalMode::abandonBootstrap();
    co_return false;
}

} // namespace orvane
