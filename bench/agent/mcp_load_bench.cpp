// Tool calls through the bot's MCP server over loopback: 8 clients on
// keep-alive connections send 10,000 "get_task" calls in all against a real
// replica.  Reports calls per second and the 99th percentile of one call's
// round trip (targets: at least 2,000 calls/s, p99 under 20 ms).
//
// The clients are plain blocking sockets on threads of their own, so the
// server's event loop on the main thread is what is measured.

#include "agent/mcp/local_mcp.h"
#include "agent/tests/mcp_flood_support.h"
#include "bench/agent/mcp_bench_support.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <netinet/tcp.h>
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

constexpr int kClients = 8;
// Split evenly by integer division, 1,250 calls for each client; a total that the client count
// does not divide would send fewer calls.
constexpr int kCalls = 10'000;

// One client: sends `count` calls one after another; returns each round trip
// in microseconds, or an empty list on any error.
std::vector<double> runClient(quint16 port, const std::string &token, int count, std::atomic<int> &errors)
{
    std::vector<double> times;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = test::loopbackAddress(port);
    // Without this, Nagle's algorithm could hold back a small request until earlier data is
    // acknowledged, and the wait would count as server time.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ++errors;
        ::close(fd);
        return times;
    }
    // The same request is sent each time, so it is built once outside the timed part. The id can
    // repeat because a connection has only one call under way.
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_task","arguments":{"task_key":"SHOP-1"}}})";
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // Outlives the single call, as one read may end in the middle of a reply.
    std::string buffer;
    char chunk[16384];
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // A partly sent request counts as an error and ends this client; the times gathered so far
        // are still returned.
        if (::send(fd, request.data(), request.size(), 0) != ssize_t(request.size())) {
            ++errors;
            break;
        }
        // One reply: headers, then Content-Length bytes.
        for (;;) {
            const size_t end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t at = buffer.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", so the number starts there, and stoul
                // stops at the line's end.
                const size_t length = std::stoul(buffer.substr(at + 16));
                // With the blank line found at 100 and a length of 250, the reply is whole at 354
                // bytes; until then more is read.
                if (buffer.size() >= end + 4 + length) {
                    // A refused or failed call adds to the errors, but its reply is still consumed
                    // and its time kept.
                    if (buffer.compare(0, 12, "HTTP/1.1 200") != 0 ||
                        buffer.find("\"isError\"", end) != std::string::npos)
                        ++errors;
                    buffer.erase(0, end + 4 + length);
                    break;
                }
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the server closed the connection, a negative value that reading failed;
            // either way the reply is incomplete and gets no time.
            if (n <= 0) {
                ++errors;
                ::close(fd);
                return times;
            }
            buffer.append(chunk, size_t(n));
        }
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(fd);
    return times;
}

void BM_McpToolCalls(benchmark::State &state)
{
    bench::OwnedReplica owned;
    Replica &replica = *owned.replica;
    LocalOrvane &ownerClient = owned.ownerClient;
    // Runs the event loop until the coroutine finishes, so the set-up can be written as plain
    // steps.
    auto wait = [](auto task) { return QCoro::waitFor(std::move(task)); };
    const QString bot = wait(ownerClient.createAgent(QStringLiteral("Бот"))).agent.id;
    const QString shop = wait(ownerClient.createProject(
        ProjectData{ProjectViewData{QStringLiteral("SHOP"), QStringLiteral("Магазин")}, {}, {}}));
    // The server below works as the bot, not the owner, so the bot joins the project the clients
    // ask about.
    wait(ownerClient.setProjectMember(shop, bot, ProjectRoleType::employee));
    for (int i = 0; i < 50; ++i) {
        const QString id = wait(ownerClient.newTask(
            shop, QStringLiteral("k%1").arg(i),
            TaskData{QStringLiteral("Задача %1").arg(i), QStringLiteral("Описание"), {}, {}, {}}));
        // Gives the tasks the orders 1 to 50.
        replica.applyAssignedOrders({{id, i + 1}});
    }
    LocalOrvane botClient(replica, bot);
    LocalMcp server(botClient, [] { return QString(); }, [] { return std::optional<QString>(); });
    const McpEndpoint endpoint = server.start();

    // Refilled in each iteration, as is the elapsed time, so the counters describe the last one;
    // the errors add up over all iterations.
    std::vector<double> all;
    std::atomic<int> errors = 0;
    double seconds = 0;
    for (auto _ : state) {
        all.clear();
        // Sized in advance, so each thread writes to its own element and no lock is needed.
        std::vector<std::vector<double>> perClient(kClients);
        std::atomic<int> finished = 0;
        std::vector<std::thread> threads;
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kClients; ++c)
            threads.emplace_back([&, c] {
                perClient[c] = runClient(endpoint.port, endpoint.token.toStdString(), kCalls / kClients, errors);
                // Reached after a failed client too; otherwise the loop below would never end.
                ++finished;
            });
        // The server answers from this thread's event loop. Joining the threads first would hang,
        // with the clients waiting for replies that nobody sends.
        while (finished.load() < kClients)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (std::thread &t : threads)
            t.join();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto &times : perClient)
            all.insert(all.end(), times.begin(), times.end());
        // Needed by UseManualTime(); it covers starting the threads and connecting as well as the
        // calls.
        state.SetIterationTime(seconds);
    }
    // percentile() expects sorted times: of 10,000 it takes index 9,900 for p99.
    std::sort(all.begin(), all.end());
    state.counters["calls"] = double(all.size());
    state.counters["errors"] = errors.load();
    state.counters["calls_per_s"] = double(all.size()) / seconds;
    // The times are in microseconds, the counters in milliseconds.
    state.counters["p50_ms"] = bench::percentile(all, 50) / 1000.0;
    state.counters["p99_ms"] = bench::percentile(all, 99) / 1000.0;
    // Stopped before the replica it works on is closed.
    server.stop();
    replica.close();
}
BENCHMARK(BM_McpToolCalls)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, as they process events on this thread.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
