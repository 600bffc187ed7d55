// The network watcher: the failure threshold, the VPN test, the queue of
// probes and the TCP probe against a closed and an open port.

#include "app/local/net_watcher.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

TEST(NetWatcher, TwoFailuresInARowLeaveOk)
{
    NetWatcher watcher;
    std::vector<bool> answers = {true, false, false, false, false, true};
    size_t next = 0;
    bool vpn = false;
    watcher.setProbe([&]() -> QCoro::Task<bool> { co_return answers[next++]; });
    watcher.setInterfaceLister([&] {
        std::vector<NetInterface> list;
        if (vpn)
            list.emplace_back("utun3", QStringList{"10.8.0.2"});
        return list;
    });
    std::vector<NetWatchState> seen;
    QObject::connect(&watcher, &NetWatcher::stateChanged, [&](NetWatchState s) { seen.push_back(s); });
    runTask(watcher.tick());
    runTask(watcher.tick());
    EXPECT_EQ(watcher.state(), NetWatchState::ok) << "one failure";
    runTask(watcher.tick());
    EXPECT_EQ(watcher.state(), NetWatchState::offline);
    vpn = true;
    runTask(watcher.tick());
    EXPECT_EQ(watcher.state(), NetWatchState::vpnBlocking);
    vpn = false;
    runTask(watcher.tick());
    EXPECT_EQ(watcher.state(), NetWatchState::offline);
    runTask(watcher.tick());
    EXPECT_EQ(watcher.state(), NetWatchState::ok);
    EXPECT_EQ(seen, (std::vector<NetWatchState>{NetWatchState::offline, NetWatchState::vpnBlocking,
                                                NetWatchState::offline, NetWatchState::ok}));
}

TEST(NetWatcher, VpnLikelyActive)
{
    struct Case {
        const char *name;
        std::vector<NetInterface> interfaces;
        bool vpn;
    };
    const std::vector<Case> cases = {
        {"utun_link_local_only", {{"utun2", {"fe80::1"}}}, false},
        {"utun_private", {{"utun2", {"10.8.0.2"}}}, true},
        {"en0_never", {{"en0", {"192.168.1.5"}}}, false},
        {"wireguard_upper_case", {{"WG0", {"100.64.0.1"}}}, true},
        {"tun_loopback", {{"tun0", {"127.0.0.1"}}}, false},
        {"ppp_multicast", {{"ppp0", {"224.0.0.1"}}}, false},
        {"vpn_bad_address", {{"myvpn", {"not-an-ip"}}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NetWatcher::vpnLikelyActive(c.interfaces), c.vpn) << c.name;
}

TEST(NetWatcher, PokesDuringASlowProbeQueueBehindIt)
{
    NetWatcher watcher;
    watcher.setInterval(1h);
    int running = 0;
    int maxRunning = 0;
    int probes = 0;
    watcher.setProbe([&]() -> QCoro::Task<bool> {
        ++running;
        maxRunning = std::max(maxRunning, running);
        co_await QCoro::sleepFor(100ms);
        --running;
        ++probes;
        co_return true;
    });
    watcher.start();
    ASSERT_TRUE(waitUntil([&] { return running == 1; }));
    watcher.poke();
    watcher.poke();
    watcher.poke();
    ASSERT_TRUE(waitUntil([&] { return probes == 4; }, 3000));
    EXPECT_EQ(maxRunning, 1) << "probes never overlap";
}

// A watcher that goes while its loop waits between probes, or while a probe
// is under way, ends its loop (from the event loop) without touching the
// freed watcher; nothing is left waiting for ever.
TEST(NetWatcher, ItsLoopEndsWithTheWatcher)
{
    for (const bool duringAProbe : {false, true}) {
        SCOPED_TRACE(duringAProbe ? "during a probe" : "between probes");
        auto watcher = std::make_unique<NetWatcher>();
        watcher->setInterval(1h);
        bool hold = duringAProbe;
        int probes = 0;
        watcher->setProbe([&]() -> QCoro::Task<bool> {
            ++probes;
            while (hold)
                co_await QCoro::sleepFor(5ms);
            co_return true;
        });
        bool ended = false;
        auto loop = [](NetWatcher &w, bool &ended) -> QCoro::Task<void> {
            co_await w.start();
            ended = true;
        };
        QCoro::Task<void> running = loop(*watcher, ended);
        ASSERT_TRUE(waitUntil([&] { return probes == 1; }));
        watcher.reset();
        hold = false;
        EXPECT_TRUE(waitUntil([&] { return ended; }, 3000));
    }
}

TEST(NetWatcher, TcpProbeAgainstClosedAndOpenPorts)
{
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(runTask(NetWatcher::tcpProbe(QUrl(QString("http://127.0.0.1:%1").arg(open.serverPort())), 2s)));

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_FALSE(runTask(NetWatcher::tcpProbe(QUrl(QString("http://127.0.0.1:%1").arg(port)), 2s)));
    EXPECT_FALSE(runTask(NetWatcher::tcpProbe(QUrl("not a url"), 2s)));
}

} // namespace
