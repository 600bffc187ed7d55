// The stand-in model service: each step of a scenario in each wire format.

#include "agent_test_support.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace orvane;
using orvane::test::runTask;

namespace {

struct Reply {
    // Stays 0 when the request ended before a status line came, since a missing attribute converts
    // to 0. The error field then tells what happened.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

// Sends one request and waits for its end. The default key is the one the first test configures in
// its service, so only a call that passes another key should be refused.
Reply post(QNetworkAccessManager &client, const QString &url, const Json &body, int timeoutMs = 5000,
           const QByteArray &key = "k")
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + key);
    // After this time without data Qt aborts the transfer and reports OperationCanceledError,
    // which is how the silent step becomes visible to a test.
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(client.post(request, dumpCompact(body)));
    // The reply is passed as a parameter and not captured: a coroutine copies its parameters into
    // its own frame, while captures would live in the temporary lambda object.
    runTask([](QNetworkReply *r) -> QCoro::Task<void> { co_await r; }(reply.get()));
    // Everything is copied out here, before the unique_ptr deletes the reply on return.
    return Reply{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(), reply->readAll()};
}

// The JSON of every "data:" line of a server-sent event stream.
std::vector<Json> events(const QByteArray &stream)
{
    std::vector<Json> out;
    // The test for an opening brace skips the closing "data: [DONE]" line, which is not a JSON
    // object. mid(6) cuts "data: " and keeps the brace.
    for (const QByteArray &line : stream.split('\n'))
        if (line.startsWith("data: {"))
            out.push_back(parseJson(line.mid(6)));
    return out;
}

bool hasType(const std::vector<Json> &list, const char *type)
{
    // The default empty string matters for chat chunks, which carry no type: they simply do not
    // match, where a plain lookup would fail.
    return std::any_of(list.begin(), list.end(), [&](const Json &e) { return e.value("type", std::string()) == type; });
}

// The content hardly matters; having tools in the request is what makes the service take a step of
// the scenario instead of answering with the title.
const Json tools = Json::array({Json{{"name", "t"}}});

} // namespace

TEST(ModelServiceTest, StepsInEveryWireFormat)
{
    const Json call{{"tool_call", Json{{"name", "list_tasks"}, {"namespace", "mcp__orvane"}, {"arguments", Json{{"limit", 3}}}}}};
    // Each request with tools uses the next step, whatever its wire format. The same call is
    // therefore listed three times, once for each format, and the text step is left for the fourth
    // such request.
    test::ModelServiceProcess service(Json{{"key", "k"},
                                           {"title", "A title"},
                                           {"steps", Json::array({call, call, call, Json{{"text", "plain"}}})}});
    QNetworkAccessManager client;
    const QString base = service.baseUrl();

    const auto messages = events(post(client, base + "/v1/messages?beta=true", Json{{"stream", true}, {"tools", tools}}).body);
    EXPECT_TRUE(hasType(messages, "message_stop"));
    // The positions are part of the check: event 1 opens the tool block, event 2 carries the
    // arguments and event 4 gives the reason for stopping.
    EXPECT_EQ(messages[1]["content_block"]["type"], "tool_use");
    EXPECT_EQ(messages[1]["content_block"]["name"], "list_tasks");
    // The arguments travel as a string that contains JSON, not as a nested object, so the
    // comparison is with text.
    EXPECT_EQ(messages[2]["delta"]["partial_json"], R"({"limit":3})");
    EXPECT_EQ(messages[4]["delta"]["stop_reason"], "tool_use");

    const auto responses = events(post(client, base + "/v1/responses", Json{{"stream", true}, {"tools", tools}}).body);
    // Makes sure that the stream ran to its end before single events are picked out by position.
    ASSERT_TRUE(hasType(responses, "response.completed"));
    const Json &item = responses[2]["item"];
    EXPECT_EQ(responses[2]["type"], "response.output_item.done");
    EXPECT_EQ(item["type"], "function_call");
    // In this format the namespace is a field of its own, next to the name.
    EXPECT_EQ(item["namespace"], "mcp__orvane");
    EXPECT_EQ(item["arguments"], R"({"limit":3})");

    const Reply chat = post(client, base + "/v1/chat/completions", Json{{"stream", true}, {"tools", tools}});
    // Checked on the raw body because events() leaves this line out. For the same reason
    // chunks.back() below is the last real chunk.
    EXPECT_TRUE(chat.body.endsWith("data: [DONE]\n\n"));
    const auto chunks = events(chat.body);
    EXPECT_EQ(chunks[1]["choices"][0]["delta"]["tool_calls"][0]["function"]["name"], "list_tasks");
    EXPECT_EQ(chunks.back()["choices"][0]["finish_reason"], "tool_calls");

    // A request without tools gets the title; it uses up no step.
    const auto title = events(post(client, base + "/v1/chat/completions", Json{{"stream", true}}).body);
    EXPECT_EQ(title[1]["choices"][0]["delta"]["content"], "A title");
    const auto text = events(post(client, base + "/v1/responses", Json{{"stream", true}, {"tools", tools}}).body);
    // Getting the fourth step here, right after the title, confirms that the title request did not
    // move the scenario on.
    EXPECT_EQ(text[2]["delta"], "plain");

    EXPECT_EQ(post(client, base + "/v1/messages", Json{{"tools", tools}}, 5000, "wrong").status, 401);
    // Five answered requests and the one refused with 401 make six, so the service also records
    // what it turns away.
    EXPECT_EQ(service.requests().size(), 6u);
}

TEST(ModelServiceTest, SilenceDropsAndRefusals)
{
    // The order of the steps is the order of the requests below: silence, drop, 402, 429, and then
    // the default for whatever comes after the list is used up.
    test::ModelServiceProcess service(Json{{"steps", Json::array({Json{{"silence", true}}, Json{{"drop", true}},
                                                                  Json{{"status", 402}, {"message", "insufficient_quota"}},
                                                                  Json{{"status", 429}, {"message", "rate limited"}}})},
                                           {"default", Json{{"text", "after"}}}});
    QNetworkAccessManager client;
    const QString base = service.baseUrl();
    const Json body{{"stream", true}, {"tools", tools}};
    // The 500 ms limit ends the wait on the silent step, which has been used up by then, so the
    // next request meets the drop.
    EXPECT_EQ(post(client, base + "/v1/messages", body, 500).error, QNetworkReply::OperationCanceledError);
    {
        // A raw connection: Qt's client would send the request a second time
        // after the connection dropped.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, QUrl(base).port());
        ASSERT_TRUE(socket.waitForConnected(3000));
        const QByteArray json = dumpCompact(body);
        // The Content-Length has to match the JSON exactly, as it tells the service where the body
        // ends.
        socket.write("POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(json.size()) + "\r\n\r\n" + json);
        EXPECT_TRUE(test::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000));
        // The connection was closed without a single byte of reply, which sets a drop apart from a
        // refusal with a status.
        EXPECT_TRUE(socket.readAll().isEmpty());
    }
    // Exactly two requests so far. A repeated one would have used up the 402 step and shifted
    // every check that follows.
    EXPECT_EQ(service.requests().size(), 2u);
    const Reply refusal = post(client, base + "/v1/responses", body);
    EXPECT_EQ(refusal.status, 402);
    // In the responses format the step's message appears as the error code; the messages format
    // below carries it in the message field.
    EXPECT_EQ(parseJson(refusal.body)["error"]["code"], "insufficient_quota");
    const Reply limited = post(client, base + "/v1/messages", body);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(parseJson(limited.body)["error"]["message"], "rate limited");
    // The four steps are spent, so this answer comes from "default".
    EXPECT_EQ(events(post(client, base + "/v1/messages", body).body)[2]["delta"]["text"], "after");
}
