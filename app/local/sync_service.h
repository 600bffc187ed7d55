#pragma once

// The application's owner of the sync engine: builds the engine and its HTTP
// transport for the replica local mode has open, ties it to the live socket
// ("sync_dirty" and every (re)connection poke it), relays its states on a
// stream that outlives any one engine, and writes the changes of the sync's
// health to the application log.  Reached as SyncService::instance().
//
// A start that is under way counts as started, so two starts never build two
// engines over one replica.

#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class SyncService : public QObject {
    Q_OBJECT
public:
    static SyncService &instance();
    explicit SyncService(QObject *parent = nullptr);
    ~SyncService() override;

    QCoro::Task<void> start();
    void stop();
    void poke();
    // Pokes and waits until the sweep that the poke asked for has ended; at
    // once without an engine.
    QCoro::Task<void> pokeAndAwaitSweep();
    void onWake();
    // The application came back to the front: a live connection opened more
    // than LiveSocket::staleAfter ago may have died without a word (pings
    // are never answered), so it is opened again; while syncing the socket
    // is connected again (a connection lost meanwhile comes back at once),
    // then the engine and the network watcher are poked.
    void onResume();
    // This device's operations after the stored push watermark; 0 without a replica.
    qint64 pendingOps() const;
    QCoro::Task<void> awaitDeepLinkSync(std::function<bool()> ready);
    QCoro::Task<bool> bootstrapNewDevice(QString account);
    // The open replica was found damaged: the sync stops, local mode sets
    // the file aside and opens a fresh one (LocalMode::recoverFromDamage),
    // and the sync starts again, fetching everything and pushing what this
    // device had not pushed.
    QCoro::Task<void> recoverDamagedReplica();

    SyncEngine *engine() const { return m_engine.get(); }

    // What a test replaces: the engine's options, the device hub's start
    // after a completed bootstrap, and the live socket's connect.
    void setEngineOptions(SyncEngineOptions options) { m_engineOptions = std::move(options); }
    void setDeviceHubStart(std::function<void()> start) { m_deviceHubStart = std::move(start); }
    void setConnectLiveSocket(std::function<void()> connect) { m_connectLiveSocket = std::move(connect); }

signals:
    void states(const orvane::SyncState &state);

private:
    void relay(const SyncState &state);
    void dropSubscriptions();
    // Keeps a stopped engine and its transport for a while (see retire in
    // the source), held here so they are freed with the service at the
    // latest.
    void retire(std::unique_ptr<SyncEngine> engine, std::unique_ptr<HttpSyncTransport> transport);
    void freeRetired();

    // A stopped engine and its transport, the engine freed first (it refers
    // to the transport).
    struct Retired {
        std::chrono::steady_clock::time_point until;
        std::unique_ptr<SyncEngine> engine;
        std::unique_ptr<HttpSyncTransport> transport;
        void free();
    };

    // After a first sync, the search index waits a little more for its
    // rows: the projects page is built and shown meanwhile.
    static constexpr std::chrono::milliseconds kSearchAfterBootstrap{1500};
    std::unique_ptr<HttpSyncTransport> m_transport;
    std::unique_ptr<SyncEngine> m_engine;
    bool m_starting = false;
    bool m_started = false;
    std::optional<QString> m_lastError;
    // The program writes what it pulls on the replica's writer thread.
    SyncEngineOptions m_engineOptions = [] {
        SyncEngineOptions options;
        options.writeOnWriterThread = true;
        return options;
    }();
    std::function<void()> m_deviceHubStart;
    std::function<void()> m_connectLiveSocket;
    std::vector<QMetaObject::Connection> m_subscriptions;
    std::vector<Retired> m_retired;
    QTimer m_retiredTimer; // the next retired pair's time
};

} // namespace orvane
