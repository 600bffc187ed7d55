// The live socket against the stand-in server's "/ws" on loopback.

#include "_shared/live_socket.h"
#include "support/testing/run_task.h"
#include "tracker_server_process.h"

#include <QFile>
#include <QSemaphore>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace orvane;
using orvane::test::runTask;
using orvane::test::TrackerServerProcess;
using orvane::test::waitUntil;

namespace {

struct UriCase {
    const char *name;
    const char *base;
    const char *expected;
};

TEST(LiveSocketUri, SchemePathAndQuery)
{
    const std::vector<UriCase> cases = {
        {"http_to_ws", "http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws?token=t&platform=macos&version=1.2"},
        {"https_to_wss", "https://orvane.app", "wss://orvane.app/ws?token=t&platform=macos&version=1.2"},
        {"path_replaced", "https://orvane.app:444/api/v2", "wss://orvane.app:444/ws?token=t&platform=macos&version=1.2"},
    };
    for (const UriCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LiveSocket::websocketUri(c.base, "token=t&platform=macos&version=1.2").toString(), c.expected);
    }
}

// The second argument is a random fraction, which attempts 1 to 5 ignore: with 0.9 they still give
// 1000 ms doubled up to 16000. For attempts 6, 7 and 40 it spreads the delay between 15000 and
// 45000 ms, so 0.5 gives 15000 + 0.5 * 30000 = 30000.
TEST(LiveSocketDelay, GrowsThenRandomWithinBounds)
{
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(LiveSocket::reconnectDelay(0, 0.3), ms(0));
    const qint64 expected[] = {1000, 2000, 4000, 8000, 16000};
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(LiveSocket::reconnectDelay(n, 0.9).count(), expected[n - 1]) << n;
    EXPECT_EQ(LiveSocket::reconnectDelay(6, 0.0), ms(15000));
    // 15000 + 0.999999 * 30000 is 44999.97, so the result has to be rounded; cutting off the
    // fraction would give 44999. Attempt 40 also shows that the doubling has ended.
    EXPECT_EQ(LiveSocket::reconnectDelay(40, 0.999999), ms(45000));
    EXPECT_EQ(LiveSocket::reconnectDelay(7, 0.5), ms(30000));
}

TEST(LiveEventJson, ReadsTitleBodyAndData)
{
    // A missing body is read as none, but title and data are required: a number in place of the
    // title is not converted and a missing data object is not filled in, both throw.
    const LiveEvent event = LiveEvent::fromJson(parseJson(QByteArray(R"({"title":"T","data":{"type":"sync_dirty","link":""}})")));
    EXPECT_EQ(event.title, "T");
    EXPECT_FALSE(event.body);
    EXPECT_EQ(event.data.type, "sync_dirty");
    EXPECT_THROW(LiveEvent::fromJson(parseJson(QByteArray(R"({"title":5,"data":{}})"))), JsonError);
    EXPECT_THROW(LiveEvent::fromJson(parseJson(QByteArray(R"({"title":"x"})"))), JsonError);
    EXPECT_EQ(ConnectedGreeting::fromJson(ConnectedGreeting{"c1"}.toJson()).connectionId, "c1");
}

// Whether OpenSSL is loaded into this process.
bool tlsLibraryLoaded()
{
    // The kernel lists the mapped libraries here, so the question can be asked without making a
    // socket, which could itself load the library. A file that can't be opened counts as not
    // loaded.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libssl");
}

TEST(LiveSocketTls, TheBackendLoadsOnAThreadOfThePoolForTheSocketsOfTheCaller)
{
    // The library stays mapped once loaded, so the step from not loaded to loaded can be seen just
    // once in a process.
    if (tlsLibraryLoaded())
        GTEST_SKIP() << "OpenSSL is loaded already (an earlier test of this process made a socket)";
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore held;
    // Keeps the pool's single thread busy until the release, so the loading task queued next can't
    // start early and the check before the release doesn't depend on timing.
    pool.start([&held] { held.acquire(); });
    LiveSocket::loadTlsInBackground(&pool);
    // Waiting behind the pool's one thread, not loaded by the caller.
    EXPECT_FALSE(tlsLibraryLoaded());
    // Has to come before waitForDone, which would otherwise wait without end for the task blocked
    // on the semaphore.
    held.release();
    pool.waitForDone();
    EXPECT_TRUE(tlsLibraryLoaded());
    // A socket of this thread gets the configuration made there.
    QWebSocket socket;
    EXPECT_FALSE(socket.sslConfiguration().ciphers().isEmpty());
}

// Members are built in the order written: the server must run before the account is made on it,
// and the token is read from that account. The socket's signals write to the lists declared after
// it, which are destroyed before it, so TearDown disconnects while they still exist. The socket's
// clock stands still until a test moves it.
class LiveSocketTest : public ::testing::Test {
protected:
    TrackerServerProcess server;
    Json account = server.createAccount("ws@example.test");
    QString token = toQString(account["token"].get<std::string>());
    LiveSocket socket;
    qint64 clock = 1'000'000;
    std::vector<std::pair<int, qint64>> scheduled;
    QStringList connections;
    std::vector<LiveEvent> events;

    void SetUp() override
    {
        socket.setTokenProvider(std::make_shared<FixedTokenProvider>(token));
        socket.setClock([this] { return clock; });
        // Shortens the real waiting a hundredfold but not the delays reported by
        // reconnectScheduled: a delay of 1000 is still reported as 1000 and lasts about 10 ms.
        socket.setDelayScale(0.01);
        QObject::connect(&socket, &LiveSocket::reconnectScheduled,
                         [this](int n, qint64 delay) { scheduled.emplace_back(n, delay); });
        QObject::connect(&socket, &LiveSocket::connections, [this](const QString &id) { connections << id; });
        QObject::connect(&socket, &LiveSocket::messages, [this](const LiveEvent &e) { events.push_back(e); });
    }
    void TearDown() override { socket.disconnect(); }

    void connectSocket()
    {
        runTask(socket.connect(server.baseUrl(), []() -> QCoro::Task<LiveSocket::ClientInfo> {
            LiveSocket::ClientInfo info;
            info.first = QStringLiteral("macos");
            info.second = QStringLiteral("1.4.2+31");
            co_return info;
        }));
    }
};

TEST_F(LiveSocketTest, GreetingEventsAndPing)
{
    connectSocket();
    ASSERT_TRUE(waitUntil([&] { return !connections.isEmpty(); }));
    ASSERT_TRUE(socket.connectionId());
    EXPECT_EQ(connections.front(), *socket.connectionId());
    // The token travels percent-encoded in the query, with platform and version.
    const Json stats = server.socketStats();
    const QString query = toQString(stats["queries"].back().get<std::string>());
    // The plus in version 1.4.2+31 must arrive as %2B, since a bare plus in a query is commonly
    // decoded as a space.
    EXPECT_EQ(query, "token=" + token + "&platform=macos&version=1.4.2%2B31");

    server.notify(R"({"title":"sync","body":null,"data":{"type":"sync_dirty","link":""}})");
    // Two bad frames stand between two good ones, one that isn't JSON and one without data. When
    // the last good event arrives, both have been passed over without losing the connection.
    server.notify("not json at all");
    server.notify(R"({"title":"x"})");
    server.notify(R"({"title":"B","body":"text","data":{"type":"new_comment","link":"/A-1","task_id":"t1"}})");
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 2; }));
    ASSERT_EQ(events.size(), 2u) << "frames that are not events are dropped";
    EXPECT_EQ(events[0].data.type, "sync_dirty");
    EXPECT_EQ(events[1].body, "text");
    EXPECT_EQ(socket.attempt(), 0);
}

TEST_F(LiveSocketTest, RefusedConnectionsBackOff)
{
    server.setSocketMode("refuse");
    connectSocket();
    // The seventh entry comes after waits of 0 to 16000 ms, 31 seconds in all, which the scale
    // turns into about 310 ms.
    ASSERT_TRUE(waitUntil([&] { return scheduled.size() >= 7; }, 10000));
    const qint64 expected[] = {0, 1000, 2000, 4000, 8000, 16000};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(scheduled[n].first, n);
        EXPECT_EQ(scheduled[n].second, expected[n]) << n;
    }
    // Attempt 6 is the first with a random part, so its bounds are checked, not a value.
    EXPECT_GE(scheduled[6].second, 15000);
    EXPECT_LE(scheduled[6].second, 45000);
    EXPECT_TRUE(connections.isEmpty());
}

TEST_F(LiveSocketTest, AServerThatGreetsAndClosesIsNotRetriedInATightLoop)
{
    server.setSocketMode("close-after-greeting");
    connectSocket();
    ASSERT_TRUE(waitUntil([&] { return scheduled.size() >= 4; }, 10000));
    // Each connection opens and greets, yet the delays grow just as for refused ones. If a
    // greeting reset the count, each entry would be 0 and the socket would reconnect without
    // pause.
    EXPECT_EQ(scheduled[0].second, 0);
    EXPECT_EQ(scheduled[1].second, 1000);
    EXPECT_EQ(scheduled[2].second, 2000);
    EXPECT_EQ(scheduled[3].second, 4000);
    EXPECT_GE(connections.size(), 3) << "each connection still greets";
}

TEST_F(LiveSocketTest, AStableConnectionStartsTheDelaysAgain)
{
    server.setSocketMode("refuse");
    connectSocket();
    ASSERT_TRUE(waitUntil([&] { return scheduled.size() >= 3; }, 10000));
    server.setSocketMode("normal");
    ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }, 10000));
    EXPECT_GE(socket.attempt(), 3) << "a greeting right after opening does not reset the delays";
    clock += 60'000; // the connection has been up for a minute
    // Drops the entries of the refused phase, so that the front one belongs to the loss of the
    // long-lived connection. The clock was moved before the server stops, because the time the
    // connection has been up decides whether the count starts again.
    scheduled.clear();
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !scheduled.empty(); }, 10000));
    EXPECT_EQ(scheduled.front(), std::make_pair(0, qint64(0)));
}

TEST_F(LiveSocketTest, DisconnectWhileWaitingCancelsTheReconnect)
{
    server.setSocketMode("refuse");
    // At full scale the second delay lasts a real second, long enough to disconnect in the middle
    // of it.
    socket.setDelayScale(1.0);
    connectSocket();
    ASSERT_TRUE(waitUntil([&] { return scheduled.size() >= 2; }, 5000)); // 0, then waiting 1 s
    socket.disconnect();
    const qint64 accepted = server.socketStats()["queries"].size();
    // The condition is never true, so this waits the full 1500 ms, past the 1000 ms after which
    // the cancelled reconnect would have reached the server.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(qint64(server.socketStats()["queries"].size()), accepted);
    EXPECT_FALSE(socket.isOpen());
}

TEST_F(LiveSocketTest, ReviveIfStaleMeasuresFromTheOpening)
{
    connectSocket();
    ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));
    const QString first = *socket.connectionId();
    clock += 2'999'000;
    socket.reviveIfStale();
    EXPECT_EQ(socket.connectionId(), first);
    // The total is now 3,001,000 ms since the opening, and the connection is replaced; at
    // 2,999,000 it was kept. Had the first call restarted the measuring, just 2,000 ms would count
    // here and nothing would happen.
    clock += 2'000;
    socket.reviveIfStale();
    EXPECT_FALSE(socket.connectionId()) << "none until the new greeting";
    ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));
    EXPECT_NE(*socket.connectionId(), first);
}

TEST_F(LiveSocketTest, NoTokenOpensNothing)
{
    // Replaces the provider from SetUp with one that holds no token. The wish to be connected is
    // kept, but no request reaches the server.
    socket.setTokenProvider(std::make_shared<FixedTokenProvider>());
    connectSocket();
    EXPECT_TRUE(socket.isWanted());
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(server.socketStats()["queries"].size(), 0u);
}

} // namespace
