// One request of the OpenCode session to its server, against a loopback
// stand-in: what it sends, and what it makes of each kind of reply.

#include "agent/runner/opencode_session.h"
#include "support/testing/run_task.h"
#include "tools/tracker_server/src/http_server.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using orvane::test::runTask;

namespace {

// A plain aggregate, so the table of cases can write a reply as {status, body}.
struct ServedReply {
    int status;
    QByteArray body;
};

class FakeServe {
public:
    explicit FakeServe(ServedReply reply)
        : m_server([this, reply](const tracker::HttpRequest &request, tracker::HttpResponder responder) {
              // Only the newest request is kept, and it is stored before the answer is sent, so it
              // is complete once the client has its reply.
              last = request;
              responder.respond(reply.status, reply.body);
          })
    {
        EXPECT_TRUE(m_server.listen(0));
    }
    // The second value is sent as the Authorization header exactly as it stands; the first test
    // compares the two.
    ServeEndpoint endpoint() const { return ServeEndpoint{m_server.port(), "Basic c2VjcmV0"}; }
    tracker::HttpRequest last;

private:
    // Declared after last, so it is destroyed first and its handler cannot write into a request
    // that is already gone.
    tracker::HttpServer m_server;
};

// Runs the task and returns the message of its AgentError, so a test can compare texts. The task
// is taken by rvalue and moved on, as it can be run only once.
QString failureOf(QCoro::Task<std::optional<Json>> &&task)
{
    try {
        runTask(std::move(task));
    } catch (const AgentError &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(OpenCodeRequestTest, SendsJsonWithTheServersPassword)
{
    FakeServe serve({200, R"({"id":"ses_1"})"});
    const std::optional<Json> reply =
        runTask(serveRequest(serve.endpoint(), "POST", QStringLiteral("/session/ses_1/prompt_async"), Json{{"parts", Json::array()}}));
    // Stops the test if no value came back, because the next line dereferences the optional.
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], "ses_1");
    EXPECT_EQ(serve.last.method, QByteArray("POST"));
    EXPECT_EQ(serve.last.path, QStringLiteral("/session/ses_1/prompt_async"));
    EXPECT_EQ(serve.last.header("authorization"), QByteArray("Basic c2VjcmV0"));
    EXPECT_EQ(serve.last.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(serve.last.header("content-type"), QByteArray("application/json"));
    // The body is compact JSON, and an empty array is still sent as [] rather than left out.
    EXPECT_EQ(serve.last.body, QByteArray(R"({"parts":[]})"));
}

TEST(OpenCodeRequestTest, Replies)
{
    struct Case {
        const char *name;
        ServedReply reply;
        // No value is a valid success: it is what an empty reply gives. It is compared only when
        // failure is empty.
        std::optional<Json> value;
        QString failure; // empty: no failure
    };
    const QByteArray long500 = QByteArray(500, 'x');
    // An empty reply and one of white space both succeed without a value. A status outside success
    // fails with its code and at most 200 characters of the body, so 500 x's come back as 200; an
    // empty body still leaves "HTTP 401: ". Text that is not JSON fails despite status 200, and
    // that message names the method and the path.
    const Case cases[] = {
        {"empty reply", {204, ""}, std::nullopt, {}},
        {"white space only", {200, "  \n"}, std::nullopt, {}},
        {"a list", {200, "[1,2]"}, Json::array({1, 2}), {}},
        {"a long error", {500, long500}, std::nullopt, QStringLiteral("HTTP 500: ") + QString(200, QLatin1Char('x'))},
        {"unauthorised", {401, ""}, std::nullopt, QStringLiteral("HTTP 401: ")},
        {"a redirect is not followed", {302, "moved"}, std::nullopt, QStringLiteral("HTTP 302: moved")},
        {"not JSON", {200, "<html>"}, std::nullopt, QStringLiteral("opencode: ответ GET /session/status не JSON")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so no reply or recorded request carries over from the row
        // before.
        FakeServe serve(c.reply);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(runTask(serveRequest(serve.endpoint(), "GET", QStringLiteral("/session/status"), std::nullopt)), c.value);
        } else {
            // Both sides become std::string so that a mismatch is printed as readable text.
            EXPECT_EQ(failureOf(serveRequest(serve.endpoint(), "GET", QStringLiteral("/session/status"), std::nullopt)).toStdString(),
                      c.failure.toStdString());
        }
    }
}

TEST(OpenCodeRequestTest, NobodyListening)
{
    quint16 port = 0;
    {
        // The server lives only inside this block. Once it is destroyed, its port is known but
        // nobody listens on it, so the connection fails.
        FakeServe gone({200, "{}"});
        port = gone.endpoint().port;
    }
    EXPECT_TRUE(failureOf(serveRequest(ServeEndpoint{port, {}}, "GET", QStringLiteral("/x"), std::nullopt))
                    .startsWith(QStringLiteral("opencode: ")));
}

TEST(OpenCodeRequestTest, AServerThatNeverAnswersTimesOut)
{
    // Declared before the server so that it outlives it: the handler keeps a reference to this
    // list. Holding the responders leaves the requests open with no reply.
    std::vector<tracker::HttpResponder> held; // never answered
    tracker::HttpServer silent([&](const tracker::HttpRequest &, tracker::HttpResponder responder) { held.push_back(responder); });
    ASSERT_TRUE(silent.listen(0));
    // The limit of 1000 ms shows up in the message as one second. The text also says that the
    // server is alive but silent, which separates this case from a failed connection.
    EXPECT_EQ(failureOf(serveRequest(ServeEndpoint{silent.port(), {}}, "GET", QStringLiteral("/session/status"), std::nullopt,
                                     nullptr, std::chrono::milliseconds(1000))),
              QStringLiteral("opencode не ответил за 1с (GET /session/status) — serve жив, но молчит"));
    // The request did arrive, so the failure came from the missing answer, and it was sent only
    // once.
    EXPECT_EQ(held.size(), 1u);
}

TEST(OpenCodeRequestTest, AClientFreedWhileTheServerIsSilentEndsTheRequestAtOnce)
{
    std::vector<tracker::HttpResponder> held; // never answered
    tracker::HttpServer silent([&](const tracker::HttpRequest &, tracker::HttpResponder responder) { held.push_back(responder); });
    ASSERT_TRUE(silent.listen(0));
    // A raw pointer, because the timer below deletes the client in the middle of the request.
    auto *client = new QNetworkAccessManager;
    // The client goes once the server holds the request; the wait's own limit
    // is far off, and the request ends long before it without touching the
    // freed reply.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer keeps firing every 10 ms after the client is gone, so the null check is what
        // prevents a second delete. Waiting for held to fill makes sure that the request is under
        // way and not still being sent.
        if (!held.empty() && client) {
            delete client;
            client = nullptr;
        }
    });
    poll.start(10);
    // The message says that the request was interrupted and differs from the timeout text, so the
    // test cannot pass by running into the ten-minute limit.
    EXPECT_EQ(failureOf(serveRequest(ServeEndpoint{silent.port(), {}}, "GET", QStringLiteral("/session/status"), std::nullopt,
                                     client, std::chrono::minutes(10))),
              QStringLiteral("opencode: GET /session/status — запрос прерван"));
}
