#pragma once

// Tells the user interface whether the server can be reached and, when it
// cannot, whether a VPN on the computer is the likely cause.  Probes every
// 10 seconds (a TCP connect to the server's host and port, bounded by 5
// seconds); two failures in a row leave `ok`.  Probes never overlap: the loop
// and every poke queue theirs behind the last one.

#include "support/wake.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace orvane {

enum class NetWatchState { ok, offline, vpnBlocking };

// One network interface: its name and its addresses as text.
using NetInterface = std::pair<QString, QStringList>;

class NetWatcher : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<QCoro::Task<bool>()>;
    using InterfaceLister = std::function<std::vector<NetInterface>()>;

    static constexpr std::chrono::seconds interval{10};
    static constexpr int failureThreshold = 2;
    static constexpr std::chrono::seconds probeTimeout{5};

    static NetWatcher &instance();
    explicit NetWatcher(QObject *parent = nullptr);
    // Its loop and a probe under way end with it.
    ~NetWatcher() override;

    // Starts probing until stop(); a second call does nothing.
    QCoro::Task<void> start();
    // Ends the loop and a probe of the server under way (they finish from the
    // event loop, or when the application object goes); the watcher of the
    // process stops so when the application quits.
    void stop();
    // Queues one more probe while running.
    void poke();
    NetWatchState state() const { return m_state; }

    void setProbe(Probe probe) { m_probe = std::move(probe); }
    void setInterfaceLister(InterfaceLister lister) { m_interfaces = std::move(lister); }
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }

    // A name matching tun|tap|ppp|ipsec|wg|vpn (any case) with an address that
    // is not loopback, link-local or multicast.
    static bool vpnLikelyActive(const std::vector<NetInterface> &interfaces);
    // Connects to the URL's host and port (the scheme's default port when it
    // names none) within the time limit; true when that worked.
    static QCoro::Task<bool> tcpProbe(QUrl url, std::chrono::milliseconds timeout);
    // The same, waiting through `sleeps`: their end ends the probe with false.
    static QCoro::Task<bool> tcpProbe(QUrl url, std::chrono::milliseconds timeout, Sleeps &sleeps);
    static std::vector<NetInterface> systemInterfaces();

    // One probe, chained behind the queued ones (what the loop and poke do).
    QCoro::Task<void> tick();

signals:
    void stateChanged(orvane::NetWatchState state);

private:
    QCoro::Task<void> runProbe();
    void apply(NetWatchState state);

    NetWatchState m_state = NetWatchState::ok;
    Probe m_probe;
    InterfaceLister m_interfaces;
    std::chrono::milliseconds m_interval = interval;
    bool m_running = false;
    bool m_stopped = false; // by stop(), until the next start()
    int m_failures = 0;
    int m_queued = 0;   // probes waiting behind the running one
    bool m_busy = false;
    Wake m_idle;     // the loop's wait for the queued probes
    Sleeps m_sleeps; // the loop's wait between probes
    Sleeps m_probeSleeps; // the server probe's waits for its connection
};

} // namespace orvane
