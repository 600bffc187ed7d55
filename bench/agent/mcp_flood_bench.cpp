// An authorised client's new connections to the bot's MCP server while 200
// local clients without the token reconnect as soon as the server lets them
// go (half of them silent, half asking without the token and answered 401).
// Reports the round trip of a new connection's first ping (connect, request,
// answer): p50, p99 and the slowest (target: every one within 50 ms), how many
// were served, and how often the flood reconnected.
//
// The flood and the client are plain sockets on threads of their own, so the
// server's event loop on the main thread is what is measured.

#include "agent/mcp/local_mcp.h"
#include "agent/tests/mcp_flood_support.h"
#include "bench/agent/mcp_bench_support.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using namespace orvane::agent;

namespace {

constexpr int kAttackers = 200;
constexpr int kNewConnections = 300;

// One new connection's ping; its round trip in milliseconds, or a negative
// value when it was not answered 200.
double newConnectionPing(quint16 port, const std::string &token)
{
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = test::loopbackAddress(port);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            reply.append(chunk, size_t(n));
        }
    }
    ::close(fd);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return reply.compare(0, 12, "HTTP/1.1 200") == 0 && reply.find("\"result\":{}") != std::string::npos ? ms : -1;
}

void BM_NewConnectionsUnderAChurningFlood(benchmark::State &state)
{
    bench::OwnedReplica owned;
    LocalMcp server(owned.ownerClient, [] { return QString(); }, [] { return std::optional<QString>(); });
    const McpEndpoint endpoint = server.start();

    std::vector<double> times;
    int failed = 0;
    std::atomic<int> reconnects = 0;
    for (auto _ : state) {
        times.clear();
        failed = 0;
        std::atomic<bool> finished = false;
        auto attackers = std::make_unique<test::ChurningFlood>(endpoint.port, kAttackers, 10'000'000);
        std::thread asking([&] {
            // The flood first fills the server.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (int i = 0; i < kNewConnections; ++i) {
                const double ms = newConnectionPing(endpoint.port, endpoint.token.toStdString());
                if (ms < 0)
                    ++failed;
                else
                    times.push_back(ms);
            }
            finished = true;
        });
        const auto start = std::chrono::steady_clock::now();
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        asking.join();
        reconnects += attackers->reconnects();
        // The flood's last connects may wait on the server: keep serving.
        std::atomic<bool> joined = false;
        std::thread joining([&] {
            attackers.reset();
            joined = true;
        });
        while (!joined)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        joining.join();
    }
    std::sort(times.begin(), times.end());
    state.counters["served"] = double(times.size());
    state.counters["failed"] = failed;
    state.counters["flood_reconnects"] = reconnects.load();
    state.counters["p50_ms"] = bench::percentile(times, 50);
    state.counters["p99_ms"] = bench::percentile(times, 99);
    state.counters["max_ms"] = times.empty() ? 0 : times.back();
    server.stop();
    owned.replica->close();
}
BENCHMARK(BM_NewConnectionsUnderAChurningFlood)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
