/*
 * Tests LocalMcp, a server that answers JSON-RPC over HTTP on the loopback interface, on two
 * levels. ask() hands a request straight to onRequest(), which covers the gates and the answers
 * without a socket. exchange() and RawClient go through TCP for what exists just on a connection:
 * keep-alive, size limits, repeated headers, timeouts and connection caps. The fixture starts a
 * server for each test and keeps the endpoint whose port and token the requests use. The server
 * runs on the test's own event loop, so a client that blocks for a reply needs another thread.
 */
#include "agent/mcp/local_mcp.h"

#include "_shared/tests/local_orvane_fixture.h"
#include "agent/tests/mcp_flood_support.h"

#include <QCoroAbstractSocket>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvane::agent {
namespace {

using test::runTask;

// A reply as cut from the byte stream; head holds the status line and the headers without the
// blank line that ends them.
struct RawReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Sends raw bytes to the server and reads until it closes the connection.
QCoro::Task<QByteArray> exchange(quint16 port, QByteArray bytes)
{
    QTcpSocket socket;
    co_await qCoro(socket).connectToHost(QHostAddress::LocalHost, port, QIODevice::ReadWrite,
                                         std::chrono::seconds(5));
    // This just queues the bytes; they go out while the reads below let the event loop run.
    socket.write(bytes);
    QByteArray all;
    // Ends when the server closes the connection, not when a reply is complete. The bytes
    // therefore have to ask for "Connection: close" or be something the server refuses and closes
    // on.
    while (socket.state() == QAbstractSocket::ConnectedState) {
        all += co_await qCoro(socket).readAll(std::chrono::seconds(5));
        if (all.isEmpty() && socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    // Picks up what was still buffered when the connection closed.
    all += socket.readAll();
    co_return all;
}

// The Content-Length of a reply's headers; 0 without one.
qsizetype contentLength(const QByteArray &head)
{
    qsizetype length = 0;
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    return length;
}

QList<RawReply> splitReplies(QByteArray all)
{
    QList<RawReply> out;
    while (!all.isEmpty()) {
        const qsizetype end = all.indexOf("\r\n\r\n");
        // Headers that never end are not a reply; what was cut out before them is still returned.
        if (end < 0)
            break;
        RawReply r;
        r.head = all.left(end);
        // "HTTP/1.1 " has 9 characters, so the three after it are the status: "HTTP/1.1 405 ..."
        // gives 405.
        r.status = r.head.mid(9, 3).toInt();
        const qsizetype length = contentLength(r.head);
        r.body = all.mid(end + 4, length);
        // Removes the headers, the 4 bytes of the blank line and the body, so the next reply
        // starts at 0. With 60 bytes of headers and a body of 38, that is 102 bytes.
        all.remove(0, end + 4 + length);
        out.push_back(r);
    }
    return out;
}

// Builds a complete authorised request. Lines in `extra` go between the headers, so each has to
// bring its own line end; a header that already stands here is sent twice.
QByteArray post(const QByteArray &token, const QByteArray &body, const QByteArray &extra = {},
                const QByteArray &path = "/mcp")
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\n" + extra + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

struct LocalMcpTest : test::LocalOrvaneFixture {
    std::unique_ptr<LocalMcp> server;
    McpEndpoint endpoint;

    void SetUp() override
    {
        LocalOrvaneFixture::SetUp();
        // The first callback supplies the text that the "guide" case expects back from
        // orvane_guide; the second one returns no value.
        server = std::make_unique<LocalMcp>(
            *client, [] { return QStringLiteral("УСТАВ"); }, [] { return std::optional<QString>(); });
        endpoint = server->start();
    }
    void TearDown() override
    {
        // The server was built on *client, so it goes before the base class tears its part down.
        server.reset();
        LocalOrvaneFixture::TearDown();
    }

    // Fills in a valid host and token unless the test gave its own, so a case names just the
    // header it is about. Header names must be in lower case, because the lookup is exact.
    McpHttpReply ask(QByteArray method, QByteArray body, QHash<QByteArray, QByteArray> headers = {})
    {
        if (!headers.contains("host"))
            headers.insert("host", "127.0.0.1:" + QByteArray::number(endpoint.port));
        if (!headers.contains("authorization"))
            headers.insert("authorization", "Bearer " + endpoint.token.toLatin1());
        // A null value stands for a missing header. {"host", QByteArray()} first keeps the default
        // from being inserted and is then erased, so the request has no host at all; an empty
        // value that is not null would stay.
        for (auto it = headers.begin(); it != headers.end();)
            it = it.value().isNull() ? headers.erase(it) : std::next(it);
        return runTask(server->onRequest(McpHttpRequest{method, "/mcp", headers, body}));
    }
};

TEST_F(LocalMcpTest, TokenIsSixtyFourHexDigitsAndNewAtEachStart)
{
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(endpoint.token).hasMatch());
    // A second start on the same server must give a fresh token, and so a client that kept the
    // first one has to be told the new one.
    const McpEndpoint again = server->start();
    EXPECT_NE(again.token, endpoint.token);
    EXPECT_GT(again.port, 0);
}

struct RpcCase {
    const char *name;
    QByteArray body;
    int status;
    QByteArray answer; // exact compact JSON; empty for an empty body
};

TEST_F(LocalMcpTest, JsonRpcAnswers)
{
    // A message without an id, or with a null one, is a notification and gets 202 with no body.
    // Malformed calls are JSON-RPC errors, while a tool that fails gives a normal result with
    // isError set. The raw strings marked j contain a closing bracket followed by a quote, which
    // would end a plain R"( string early.
    const std::vector<RpcCase> cases = {
        {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
        {"initialize_echoes_version",
         R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2025-06-18"}})", 200,
         R"({"jsonrpc":"2.0","id":"a","result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"orvane","version":"1.0.0"}}})"},
        {"initialize_default_version", R"({"jsonrpc":"2.0","id":2,"method":"initialize"})", 200,
         R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"orvane","version":"1.0.0"}}})"},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
        {"null_id_notification", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 202, ""},
        {"client_response", R"({"jsonrpc":"2.0","id":5,"result":{}})", 200, ""},
        {"broken_json", R"({"jsonrpc":)", 200, ""},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: batches are not supported"}})"},
        {"text_body", R"("ping")", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: not a JSON object"}})"},
        {"not_object", R"(42)", 200,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: not a JSON object"}})"},
        {"method_not_text", R"({"jsonrpc":"2.0","id":3,"method":7})", 200,
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: method must be a string"}})"},
        {"unknown_method", R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})", 200,
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Неизвестный метод resources/list"}})"},
        {"call_without_name", R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{}})", 200,
         R"j({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"tools/call: не задано имя инструмента (name)"}})j"},
        {"call_without_params", R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})", 200,
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"tools/call: params должны быть объектом"}})"},
        {"call_arguments_not_object",
         R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"get_task","arguments":[1]}})", 200,
         R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"tools/call: arguments должны быть объектом"}})"},
        {"tool_error_is_a_result",
         R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"get_task","arguments":null}})", 200,
         R"j({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"Аргумент 'task_key' обязателен и должен быть непустой строкой (схема — в tools/list)"}],"isError":true}})j"},
        {"guide", R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"orvane_guide"}})", 200,
         R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"УСТАВ"}]}})"},
    };
    for (const RpcCase &c : cases) {
        // All cases run in one test, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        const McpHttpReply reply = ask("POST", c.body);
        EXPECT_EQ(reply.status, c.status);
        // The rest of this message comes from the JSON parser, so the prefix, the code and the
        // null id are checked instead of the exact text. The empty answer in the table is not
        // compared.
        if (QByteArray(c.name) == "broken_json") {
            const Json j = parseJson(reply.body);
            EXPECT_EQ(j["error"]["code"], -32700);
            EXPECT_TRUE(j["id"].is_null());
            EXPECT_TRUE(toQString(j["error"]["message"]).startsWith(QStringLiteral("Parse error: ")));
            continue;
        }
        // An exact comparison, so the order of the keys and the compact spacing are fixed too.
        EXPECT_EQ(QString::fromUtf8(reply.body), QString::fromUtf8(c.answer));
        if (!c.answer.isEmpty()) {
            EXPECT_EQ(reply.contentType, QByteArray("application/json; charset=utf-8"));
        }
    }
    // The bytes 0xFF and 0xFE cannot occur in UTF-8; such a body must come back as a parse error
    // like any other broken JSON.
    EXPECT_EQ(parseJson(ask("POST", "\xff\xfe{}").body)["error"]["code"], -32700);
    const Json list = parseJson(ask("POST", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").body);
    // Fixes both the number of tools and the place of the last one, so adding or reordering tools
    // means changing these lines.
    ASSERT_EQ(list["result"]["tools"].size(), 10u);
    EXPECT_EQ(list["result"]["tools"][9]["name"], "update_context");
}

struct GateCase {
    const char *name;
    QByteArray method;
    QHash<QByteArray, QByteArray> headers; // a null value removes the header
    int status;
};

TEST_F(LocalMcpTest, TokenHostAndOriginGates)
{
    const QByteArray port = QByteArray::number(endpoint.port);
    const std::vector<GateCase> cases = {
        {"right_token_get", "GET", {}, 405},
        {"delete", "DELETE", {}, 204},
        {"wrong_token", "POST", {{"authorization", "Bearer " + QByteArray(64, 'a')}}, 401},
        {"wrong_token_delete", "DELETE", {{"authorization", "Bearer x"}}, 401},
        {"missing_token", "POST", {{"authorization", QByteArray()}}, 401},
        {"token_without_scheme", "POST", {{"authorization", endpoint.token.toLatin1()}}, 401},
        {"localhost_host", "POST", {{"host", "localhost:" + port}}, 200},
        {"v6_host", "POST", {{"host", "[::1]:" + port}}, 200},
        {"foreign_host", "POST", {{"host", "evil.example:" + port}}, 403},
        {"rebound_host", "POST", {{"host", "127.0.0.1.evil.example"}}, 403},
        {"missing_host", "POST", {{"host", QByteArray()}}, 403},
        {"loopback_origin", "POST", {{"origin", "http://localhost:3000"}}, 200},
        {"foreign_origin", "POST", {{"origin", "https://evil.example"}}, 403},
        {"null_origin", "POST", {{"origin", "null"}}, 403},
    };
    for (const GateCase &c : cases) {
        SCOPED_TRACE(c.name);
        const McpHttpReply reply = ask(c.method, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", c.headers);
        EXPECT_EQ(reply.status, c.status);
        // The refusals, and also the 204, carry no body, so the status is all that the client
        // learns.
        if (c.status != 200) {
            EXPECT_TRUE(reply.body.isEmpty());
        }
        if (c.status == 405) {
            EXPECT_EQ(reply.allow, QByteArray("POST, DELETE"));
        }
    }
}

// The unequal pairs differ in the last byte, in length with one being the start of the other, and
// by an empty side.
TEST(LocalMcpCompare, ConstantTimeEquals)
{
    EXPECT_TRUE(LocalMcp::constantTimeEquals("Bearer abc", "Bearer abc"));
    EXPECT_FALSE(LocalMcp::constantTimeEquals("Bearer abc", "Bearer abd"));
    EXPECT_FALSE(LocalMcp::constantTimeEquals("Bearer abc", "Bearer abc0"));
    EXPECT_FALSE(LocalMcp::constantTimeEquals("", "Bearer"));
}

TEST_F(LocalMcpTest, ServesOverLoopbackWithKeepAliveOnAnyPath)
{
    const QByteArray token = endpoint.token.toLatin1();
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Three requests travel in one write over one connection. The server has to keep it open after
    // the first two and answer in order, whatever the path. The last one asks for the close that
    // lets exchange() return, and being a GET it also shows the 405 with its Allow header.
    const QByteArray bytes = post(token, ping, {}, "/mcp") + post(token, ping, {}, "/other") +
                             "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                             "\r\nConnection: close\r\n\r\n";
    const QList<RawReply> replies = splitReplies(runTask(exchange(endpoint.port, bytes)));
    ASSERT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[0].body, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    EXPECT_EQ(replies[1].body, replies[0].body);
    EXPECT_EQ(replies[2].status, 405);
    EXPECT_TRUE(replies[2].head.contains("Allow: POST, DELETE"));
}

TEST_F(LocalMcpTest, OversizeBodiesAndHeadersAreRefusedAndTheServerGoesOn)
{
    const QByteArray token = endpoint.token.toLatin1();
    // Declares one byte more than the limit but sends a single byte of body, so the 413 has to be
    // decided on the headers; a server waiting for the whole body would never answer.
    const QByteArray declared = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Length: " +
                                QByteArray::number(LocalMcp::kMaxBodyBytes + 1) + "\r\n\r\n{";
    QList<RawReply> replies = splitReplies(runTask(exchange(endpoint.port, declared)));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 413);
    EXPECT_EQ(parseJson(replies[0].body)["error"]["code"], -32600);

    // The header line alone is longer than the limit and has no end, so the refusal must come
    // while the headers are still being read.
    replies = splitReplies(runTask(exchange(endpoint.port, "POST /mcp HTTP/1.1\r\nX: " +
                                                               QByteArray(LocalMcp::kMaxHeaderBytes + 10, 'x'))));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 431);

    // An ordinary request on a new connection shows that the two refusals did not stop the server.
    replies = splitReplies(runTask(exchange(
        endpoint.port, post(token, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "Connection: close\r\n"))));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
}

// A raw, blocking client connection (no event loop of its own): what the
// abuse tests open by the hundred, and what threads other than the server's
// ask through.
struct RawClient {
    int fd = -1;
    explicit RawClient(quint16 port)
    {
        // SOCK_CLOEXEC keeps the descriptor out of child processes, where an inherited copy would
        // hold the connection open.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = test::loopbackAddress(port);
        // The kernel completes the handshake for a listening socket, so this blocking call returns
        // even when the server's event loop is not running at that moment.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            // A value of -1 marks a failed connection; send() then returns false and ask() an
            // empty reply.
            fd = -1;
        }
    }
    ~RawClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // The destructor closes the descriptor, so a copy would close it twice.
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool send(const QByteArray &bytes) const
    {
        // True just when all bytes were taken. MSG_NOSIGNAL turns a write to a closed connection
        // into an error; otherwise SIGPIPE would end the test process.
        return fd >= 0 && ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // What the server has sent so far; `closed` once it has closed its end.
    QByteArray received;
    bool closed = false;
    // Never blocks, so it can be called from the thread that runs the server's loop.
    void poll()
    {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                received.append(chunk, n);
                continue;
            }
            // A result of 0 is an orderly close, and an error such as a reset counts as closed
            // too. The three excepted errors mean that nothing has arrived for now.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closed = true;
            return;
        }
    }

    // Sends one request and reads its one reply (headers and Content-Length
    // bytes); empty when the server closed or reset the connection first.
    QByteArray ask(const QByteArray &request)
    {
        if (fd < 0 || ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            return {};
        QByteArray reply;
        char chunk[4096];
        for (;;) {
            const qsizetype end = reply.indexOf("\r\n\r\n");
            // The length tells when the reply is complete, because a keep-alive connection stays
            // open and waiting for its end would block. With the header end at 60 and a
            // Content-Length of 38 it returns at 102 bytes.
            if (end >= 0 && reply.size() >= end + 4 + contentLength(reply.left(end)))
                return reply;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return {};
            reply.append(chunk, n);
        }
    }
};

struct McpAbuseCase {
    const char *name;
    // What each abusive connection does once open, and again at each turn of
    // the test until the server has dealt with it.
    QByteArray first;
    // Empty for a connection that sends nothing after its first bytes.
    QByteArray dribble;
    int connections;
    // The server answers each (a refusal on the headers) rather than only dropping it.
    int answeredWith;
};

std::vector<McpAbuseCase> mcpAbuseCases()
{
    // The start of a body the server must never wait for: it answers on the headers.
    const QByteArray start(64 * 1024, '{');
    // Exactly the limit and not above it, so the size is no reason to refuse and the expected
    // answer is the 401 for the token.
    const QByteArray length = "Content-Length: " + QByteArray::number(LocalMcp::kMaxBodyBytes) + "\r\n\r\n";
    // The 100 half-open connections go beyond the cap of 16 that the test sets. The other cases
    // use 12, which together with the authorised client makes 13, so the cap alone does not drop
    // them and they can get their answer or their timeout.
    return {
        {"HalfOpenFlood", "GET / HTTP/1.1\r\n", {}, 100, 0},
        // One byte at each turn: the headers never end and never grow past their limit.
        {"Slowloris", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: ", "b", 12, 0},
        {"PreAuthLargeBodies", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length + start, {}, 12, 401},
        {"WrongTokenLargeBodies",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer x\r\n" + length + start, {}, 12, 401},
    };
}

void PrintTo(const McpAbuseCase &c, std::ostream *out) { *out << c.name; }

std::string mcpAbuseName(const ::testing::TestParamInfo<McpAbuseCase> &info) { return info.param.name; }

// LocalMcpTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
struct McpAbuseTest : LocalMcpTest, ::testing::WithParamInterface<McpAbuseCase> {};

// Abusive local clients without the token cannot keep the server from its
// authorised client: the server answers or drops each of them, never holds
// more than its cap, and never buffers a body it has not authorised.
TEST_P(McpAbuseTest, AnAuthorisedClientIsStillServed)
{
    const McpAbuseCase c = GetParam();
    McpLimits limits;
    // Short timeouts let the silent connections be dropped well within the 10 seconds that the
    // test waits.
    limits.headerTimeout = std::chrono::milliseconds(400);
    limits.idleTimeout = std::chrono::milliseconds(400);
    limits.maxConnections = 16;
    limits.maxNewcomers = 16;
    server->setLimits(limits);
    std::vector<std::unique_ptr<RawClient>> abusers;
    for (int i = 0; i < c.connections; ++i) {
        abusers.push_back(std::make_unique<RawClient>(endpoint.port));
        ASSERT_TRUE(abusers.back()->send(c.first));
        // Lets the server accept, read and drop connections while the flood builds up, since it
        // shares this thread.
        QCoreApplication::processEvents();
    }
    // Checked before the wait below: of 100 opened connections at most 16 may be held at this
    // point.
    EXPECT_LE(server->connectionCount(), limits.maxNewcomers);

    // The authorised client while the abuse goes on.
    const QByteArray ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
    QList<RawReply> replies;
    bool served = false;
    // The lambda has a name because the coroutine goes on using its captures after the call
    // returns; a temporary would be gone by then.
    auto asking = [&]() -> QCoro::Task<void> {
        const QByteArray request = post(endpoint.token.toLatin1(), ping, "Connection: close\r\n");
        replies = splitReplies(co_await exchange(endpoint.port, request));
        served = true;
    };
    // The returned task is not awaited. The coroutine goes on by itself while waitUntil() runs the
    // event loop, and `served` tells when it is done.
    asking();
    // Called again and again until it is true. It goes through the whole list without stopping at
    // the first open connection, so each one is polled and its reply collected in every turn.
    const auto dealtWith = [&] {
        bool all = true;
        for (const auto &a : abusers) {
            // The extra byte keeps a slow connection from falling silent, so its close has to come
            // from the time allowed for the headers.
            if (!a->closed && !c.dribble.isEmpty())
                a->send(c.dribble);
            a->poll();
            all = all && a->closed;
        }
        return all && served;
    };
    ASSERT_TRUE(orvane::test::waitUntil(dealtWith, 10000)) << "every abusive connection is closed by the server";
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, QByteArray(R"({"jsonrpc":"2.0","id":7,"result":{}})"));
    // A value of 0 means that being dropped is enough, so no status is looked for.
    if (c.answeredWith) {
        for (const auto &a : abusers)
            EXPECT_TRUE(a->received.startsWith("HTTP/1.1 " + QByteArray::number(c.answeredWith)))
                << a->received.left(40).toStdString();
    }
    // The authorised client asked for a close as well, so no connection may be left in the count.
    EXPECT_EQ(server->connectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Abuse, McpAbuseTest, ::testing::ValuesIn(mcpAbuseCases()), mcpAbuseName);

// 200 clients without the token reconnecting at once cost an authorised
// client neither its open keep-alive connections nor any of its new ones.
TEST_F(LocalMcpTest, AChurningFloodNeverCostsAnAuthorisedClientAConnection)
{
    McpLimits limits;
    // Just the timeouts are shortened; the connection caps stay at their defaults, and the last
    // check uses them.
    limits.headerTimeout = std::chrono::milliseconds(300);
    limits.idleTimeout = std::chrono::milliseconds(300);
    server->setLimits(limits);
    const QByteArray token = endpoint.token.toLatin1();
    const QByteArray ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
    const QByteArray answer = R"({"jsonrpc":"2.0","id":7,"result":{}})";

    constexpr int kKept = 4;
    constexpr int kNew = 40;
    // Shared between the client's thread and this one, hence atomic.
    std::atomic<int> keptServed = 0, newServed = 0, asked = 0;
    std::atomic<bool> done = false;
    std::unique_ptr<test::ChurningFlood> flood;
    std::atomic<bool> floodRuns = false;
    // RawClient::ask() blocks until the reply is there, and the server answers from the loop that
    // waitUntil() runs on the test's thread. On that thread the two would wait for each other.
    std::thread client([&] {
        std::vector<std::unique_ptr<RawClient>> kept;
        for (int i = 0; i < kKept; ++i) {
            kept.push_back(std::make_unique<RawClient>(endpoint.port));
            // A first request with the token makes the connection an authorised one before the
            // flood begins.
            kept.back()->ask(post(token, ping));
        }
        // Asks the other thread to create the flood; it notices this at its next check.
        floodRuns = true;
        // Let the flood build up before asking.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < kNew; ++i) {
            RawClient fresh(endpoint.port);
            ++asked;
            // value(0) gives an empty RawReply when the connection was dropped, so a lost request
            // does not match and is not counted.
            if (splitReplies(fresh.ask(post(token, ping, "Connection: close\r\n"))).value(0).body == answer)
                ++newServed;
        }
        // These connections have been unused for at least 500 ms, longer than both 300 ms
        // timeouts, so an answer also shows that the timeouts did not close them.
        for (const auto &k : kept)
            if (splitReplies(k->ask(post(token, ping))).value(0).body == answer)
                ++keptServed;
        done = true;
    });
    const bool finished = orvane::test::waitUntil(
        [&] {
            // Created once, and not before the kept connections have had their first answer.
            if (floodRuns && !flood)
                flood = std::make_unique<test::ChurningFlood>(endpoint.port, 200);
            return done.load();
        },
        120000);
    // Read before the flood is destroyed; 0 if it was never created.
    const int reconnects = flood ? flood->reconnects() : 0;
    // The flood's thread ends while the server still serves it.
    std::atomic<bool> stopped = false;
    // Destroying the flood on this thread would block the loop that the server needs to go on
    // serving it, so another thread does it while waitUntil() keeps the loop running.
    std::thread stopping([&] {
        flood.reset();
        stopped = true;
    });
    orvane::test::waitUntil([&] { return stopped.load(); }, 30000);
    // Both threads are joined before the first ASSERT, which may return from the test; destroying
    // a std::thread that is still joinable ends the process.
    stopping.join();
    client.join();
    ASSERT_TRUE(finished);
    // More than 400 for 200 clients means over two reconnects per client on average.
    EXPECT_GT(reconnects, 400) << "the flood churned";
    EXPECT_EQ(newServed.load(), kNew) << "every new connection of the authorised client is served";
    EXPECT_EQ(keptServed.load(), kKept) << "no kept connection was dropped for the flood";
    EXPECT_LE(server->authorisedCount(), limits.maxConnections);
}

TEST_F(LocalMcpTest, ASecondHostOrTokenHeaderIsRefused)
{
    const QByteArray token = endpoint.token.toLatin1();
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // post() already sends one header of each kind, so `extra` adds the second. Repetition is the
    // reason for the 400: the second Authorization carries the right token and is refused all the
    // same.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"host", "Host: evil.example\r\n"},
        {"authorization", "Authorization: Bearer " + token + "\r\n"},
        {"content_length", "Content-Length: 2\r\n"},
    };
    for (const auto &[name, extra] : cases) {
        SCOPED_TRACE(name);
        const QList<RawReply> replies =
            splitReplies(runTask(exchange(endpoint.port, post(token, ping, extra + "Connection: close\r\n"))));
        ASSERT_EQ(replies.size(), 1);
        EXPECT_EQ(replies[0].status, 400);
    }
}

TEST_F(LocalMcpTest, StopClosesTheServer)
{
    server->stop();
    EXPECT_FALSE(server->running());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, endpoint.port);
    // The endpoint still holds the old port, and nothing may accept a connection there after the
    // stop.
    EXPECT_FALSE(socket.waitForConnected(2000));
}

} // namespace
} // namespace orvane::agent
