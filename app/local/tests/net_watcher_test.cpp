// The network watcher: the failure threshold, the VPN test, the queue of
// probes and the TCP probe against a closed and an open port.

#include "app/local/net_watcher.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

// Feeds NetWatcher scripted probe answers and interface lists and checks the states it reports,
// then runs its TCP probe on real loopback sockets. A tick makes one probe, and the answer, the
// failures before it and the interfaces present decide the state. start() goes on probing at an
// interval and poke() asks for a further probe, so the cases that start the loop set an interval
// of one hour to keep timed probes out. The loop and the TCP probe are coroutines, and several
// cases check that they finish when the watcher or the owner of their sleeps goes.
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
        // The counter goes up before the probe suspends and down after it resumes, so two probes
        // under way together would raise the maximum to 2.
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
    // One probe from the start and one for each of the three pokes: pokes made during a probe are
    // not merged. At 100 ms each they take about 400 ms.
    ASSERT_TRUE(waitUntil([&] { return probes == 4; }, 3000));
    EXPECT_EQ(maxRunning, 1) << "probes never overlap";
}

// A watcher that goes, or is stopped (as the application's quit stops the
// watcher of the process), while its loop waits between probes or while a
// probe is under way ends its loop (from the event loop) without touching
// the freed watcher; nothing is left waiting for ever.
TEST(NetWatcher, ItsLoopEndsWithTheWatcher)
{
    for (const bool duringAProbe : {false, true}) {
        for (const bool freed : {true, false}) {
            SCOPED_TRACE(std::string(duringAProbe ? "during a probe, " : "between probes, ") +
                         (freed ? "freed" : "stopped"));
            auto watcher = std::make_unique<NetWatcher>();
            watcher->setInterval(1h);
            // While this is set, the probe keeps sleeping in steps of 5 ms, which holds the
            // watcher in the middle of a probe for as long as the case needs.
            bool hold = duringAProbe;
            int probes = 0;
            watcher->setProbe([&]() -> QCoro::Task<bool> {
                ++probes;
                while (hold)
                    co_await QCoro::sleepFor(5ms);
                co_return true;
            });
            bool ended = false;
            // The watcher and the flag are parameters and not captures, because a coroutine's
            // frame does not keep the captures of its lambda alive.
            auto loop = [](NetWatcher &w, bool &ended) -> QCoro::Task<void> {
                co_await w.start();
                ended = true;
            };
            QCoro::Task<void> running = loop(*watcher, ended);
            ASSERT_TRUE(waitUntil([&] { return probes == 1; }));
            if (freed)
                watcher.reset();
            else
                watcher->stop();
            // Only now may a held probe return, after the watcher is gone or stopped, so its loop
            // resumes in exactly the state under test.
            hold = false;
            EXPECT_TRUE(waitUntil([&] { return ended; }, 3000));
            // An ending loop must not begin another probe.
            EXPECT_EQ(probes, 1);
        }
    }
}

// A loopback listener that never accepts, its queue filled: a further
// connect to it waits (the system drops its handshake) until given up.
class SwallowingListener {
public:
    SwallowingListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the address is zero, so bind lets the system choose one and getsockname
        // writes it back.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        for (int &filler : m_fillers) {
            // Non-blocking, since a connect that finds the queue full would otherwise hold up the
            // constructor.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
    }
    ~SwallowingListener()
    {
        for (const int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    // The object owns its sockets; a copy would close the same descriptors a second time.
    SwallowingListener(const SwallowingListener &) = delete;
    SwallowingListener &operator=(const SwallowingListener &) = delete;

    // Remains 0 when the setup fails, which the test asserts against before it connects.
    quint16 port = 0;

private:
    int m_listener = -1;
    int m_fillers[3] = {-1, -1, -1};
};

// The server probe's wait for its connection ends with the owner of its
// sleeps (the watcher, stopped at the application's quit): a connect that
// never completes ends with false as the sleeps go, not at the time limit.
TEST(NetWatcher, TcpProbeEndsWithItsSleeps)
{
    SwallowingListener listener;
    ASSERT_NE(listener.port, 0);
    auto sleeps = std::make_unique<Sleeps>();
    std::optional<bool> reached;
    auto probe = [](QUrl url, Sleeps &sleeps, std::optional<bool> &reached) -> QCoro::Task<void> {
        // With a limit of one hour, an answer within the three seconds below cannot come from the
        // timeout.
        QCoro::Task<bool> probing = NetWatcher::tcpProbe(std::move(url), 1h, sleeps);
        reached = co_await std::move(probing);
    };
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(listener.port));
    QCoro::Task<void> running = probe(url, *sleeps, reached);
    // A pending sleep shows that the probe has reached its wait, so the reset below hits it there
    // and not before it began.
    ASSERT_TRUE(waitUntil([&] { return sleeps->pending() > 0; }));
    ASSERT_FALSE(reached.has_value()) << "still connecting";
    sleeps.reset();
    EXPECT_TRUE(waitUntil([&] { return reached.has_value(); }, 3000));
    // The optional tells a probe that ended with false from one that has not ended at all.
    EXPECT_EQ(reached, std::optional<bool>(false));
}

TEST(NetWatcher, TcpProbeAgainstClosedAndOpenPorts)
{
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(runTask(NetWatcher::tcpProbe(QUrl(QString("http://127.0.0.1:%1").arg(open.serverPort())), 2s)));

    QTcpServer closed;
    // Listening and closing again yields a port number that was free a moment ago, so a connect to
    // it is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_FALSE(runTask(NetWatcher::tcpProbe(QUrl(QString("http://127.0.0.1:%1").arg(port)), 2s)));
    EXPECT_FALSE(runTask(NetWatcher::tcpProbe(QUrl("not a url"), 2s)));
}

} // namespace
