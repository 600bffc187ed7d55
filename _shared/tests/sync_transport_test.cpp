// The HTTP sync transport against the stand-in server (a real child process).

#include "_shared/sync/sync_transport.h"
#include "support/testing/run_task.h"
#include "support/testing/run_task.h"
#include "tracker_server_process.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::TrackerServerProcess;

namespace {

// Runs an HttpSyncTransport against a tracker server in a child process and checks both sides of
// the exchange: the requests the server recorded, and the result or exception the caller gets.
// Operations are built from log JSON, so what comes back can be compared with what was sent. A
// test for a bad reply queues a fault on the server first and then makes the call that meets it.
// The fixture turns the exception into a pair of kind and message, so one table can cover many
// replies. The token and the connection id live in the fixture and can be changed while a
// transport exists.
Op makeOp(const QString &id, const QString &type, const QString &entity, Json payload)
{
    // The clock values are fixed, so operations made here share one version and are told apart by
    // op_id.
    Json json{{"op_id", id.toStdString()},
              {"op_type", type.toStdString()},
              {"entity_id", entity.toStdString()},
              {"device_id", "dev-a"},
              {"actor_id", "m1"},
              {"hlc_ms", 1700000000000},
              {"hlc_counter", 3},
              {"payload", std::move(payload)}};
    return Op::fromLogJson(json);
}

// The operation id follows from the task id: "t1" gives "op-t1". Later tests rely on this when
// they expect ids such as "op-g1" or "op-d1".
Op taskOp(const QString &id)
{
    // A null project_order leaves the number for the server to assign, so a pulled task differs
    // from the pushed one in this field.
    return makeOp("op-" + id, "upsert_task", id,
                  Json{{"id", id.toStdString()}, {"project_id", "p1"}, {"project_order", nullptr}});
}

class SyncTransportTest : public ::testing::Test {
protected:
    // googletest makes a new fixture for each test, so each starts with its own server process, an
    // empty store and an empty request log.
    TrackerServerProcess server{{"--token", "tok"}};
    std::shared_ptr<FixedTokenProvider> tokens = std::make_shared<FixedTokenProvider>(QStringLiteral("tok"));
    // Read through the getter at request time, so a test can set or clear it after the transport
    // is made.
    std::optional<QString> connectionId;

    // An empty base stands for the server's own address. The getter captures the fixture, so the
    // transport must not outlive it; the tests keep it in a local variable.
    std::unique_ptr<HttpSyncTransport> transport(std::chrono::milliseconds timeout = 10s, QString base = {})
    {
        return std::make_unique<HttpSyncTransport>(nullptr, base.isEmpty() ? server.baseUrl() : base, tokens,
                                                   [this] { return connectionId; }, timeout);
    }

    // The message and kind of the failure of `action`.
    template <typename Action>
    std::pair<QString, QString> failure(Action action)
    {
        // Handlers are tried in the order written, so the two narrower kinds must stay above the
        // transport one: if their types derive from it, the general handler would otherwise take
        // them. An exception of another type leaves this method and fails the test.
        try {
            action();
        } catch (const SyncForbiddenException &e) {
            return {"forbidden", e.message()};
        } catch (const SyncBadRequestException &e) {
            return {"bad-request", e.message()};
        } catch (const SyncTransportException &e) {
            return {"transport", e.message()};
        } catch (const JsonError &e) {
            return {"json", e.message()};
        } catch (const NetworkError &e) {
            return {"network", e.message()};
        }
        // An action that does not throw gives "none", so a missing failure shows up as a wrong
        // kind in the comparison.
        return {"none", {}};
    }
};

} // namespace

TEST_F(SyncTransportTest, PushesAndPullsWithTheHeadersOfEachRequest)
{
    auto wire = transport();
    // Set after the transport was made: the header can reach the request only if the id is fetched
    // for that request.
    connectionId = "conn-7";
    const SyncPushResult pushed = runTask(wire->push({taskOp("t1"), taskOp("t2")}));
    EXPECT_EQ(pushed.accepted, 2);
    // Both tasks belong to project p1 and arrive without a number, so the server counts them 1 and
    // 2 in batch order.
    EXPECT_EQ(pushed.assigned, (AssignedOrders{{"t1", 1}, {"t2", 2}}));

    connectionId.reset();
    runTask(wire->push({makeOp("op-c", "upsert_comment", "c1", Json{{"id", "c1"}})}));

    const SyncPullResult page = runTask(wire->pull(0));
    // An assertion that stops the test, because the lines below index into the page.
    ASSERT_EQ(page.ops.size(), 3u);
    EXPECT_EQ(page.ops[0].toLogJson()["payload"]["project_order"], 1); // numbered by the server
    // A comment has nothing for the server to fill in, so it must come back equal to what was
    // pushed.
    EXPECT_EQ(page.ops[2].toLogJson(), makeOp("op-c", "upsert_comment", "c1", Json{{"id", "c1"}}).toLogJson());
    EXPECT_GE(page.watermark, 3);
    EXPECT_FALSE(page.hasMore);

    // The log keeps the order of the calls: two pushes, then the pull. Control requests such as
    // this one are not in it, hence the count of three.
    const Json requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const Json &first = requests[0]["headers"];
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(first["authorization"], "Bearer tok");
    EXPECT_EQ(first["content-type"], "application/json");
    EXPECT_EQ(first["x-websocket-connection-id"], "conn-7");
    EXPECT_FALSE(requests[1]["headers"].contains("x-websocket-connection-id"));
    const Json &pull = requests[2];
    EXPECT_EQ(pull["method"], "GET");
    // The call gave no limit, so 500 is the transport's default page size.
    EXPECT_EQ(pull["query"], "since=0&limit=500");
    EXPECT_FALSE(pull["headers"].contains("content-type"));
    EXPECT_FALSE(pull["headers"].contains("x-websocket-connection-id"));
    EXPECT_EQ(pull["headers"]["authorization"], "Bearer tok");
}

TEST_F(SyncTransportTest, WithoutATokenNoAuthorizationGoesOutAndTheRefusalIsATransportFailure)
{
    // The provider is shared with the transport, so the change made here decides what it sends.
    tokens->setToken(std::nullopt);
    auto wire = transport();
    EXPECT_EQ(failure([&] { runTask(wire->pull(0)); }), std::make_pair(QString("transport"), QString("missing bearer token")));
    // The recorded request shows that the refusal came from the server; the transport did not stop
    // the call for want of a token.
    EXPECT_FALSE(server.requests()[0]["headers"].contains("authorization"));
}

TEST_F(SyncTransportTest, RepliesBecomeTheirFailures)
{
    struct Case {
        Json fault;
        QString kind;
        QString message;
    };
    // A fault is either a name the server knows or an object with an exact status and body. For
    // failed statuses the text depends on the body: "[]" with 502 is JSON but no object, giving
    // "HTTP 502"; "{}" has no error field, giving "unknown error"; an error field is passed on as
    // it stands. A 201 fails even with a well-formed push result. With 200 the body itself is
    // judged, so a missing "accepted" or a number given as "x" is a JSON failure.
    const std::vector<Case> cases = {
        {"refuse", "bad-request", "fault: batch refused"},
        {"forbidden", "forbidden", "fault: access denied"},
        {"error", "transport", "fault: internal error"},
        {"html", "transport", "Сервер недоступен, попробуйте позже"},
        {"truncated", "transport", "Сервер недоступен, попробуйте позже"},
        {Json{{"status", 502}, {"body", "[]"}}, "transport", "HTTP 502"},
        {Json{{"status", 500}, {"body", "{}"}}, "transport", "unknown error"},
        {Json{{"status", 401}, {"body", "{\"error\":\"expired\"}"}}, "transport", "expired"},
        {Json{{"status", 201}, {"body", "{\"accepted\":1}"}}, "transport", "unknown error"},
        {Json{{"status", 503}, {"body", ""}}, "transport", "Сервер недоступен, попробуйте позже"},
        {Json{{"status", 200}, {"body", "[1]"}}, "json", ""},
        {Json{{"status", 200}, {"body", "{\"assigned\":{}}"}}, "json", ""},
        {Json{{"status", 200}, {"body", "{\"accepted\":1,\"assigned\":{\"t\":\"x\"}}"}}, "json", ""},
    };
    // One transport serves the whole table, so a failure must also leave it usable for the next
    // request.
    auto wire = transport();
    for (const Case &c : cases) {
        // Queued just before the push, so that this fault answers this case.
        server.queueFaults(Json{{"push", {c.fault}}});
        auto [kind, message] = failure([&] { runTask(wire->push({taskOp("t1")})); });
        EXPECT_EQ(kind, c.kind) << c.fault.dump();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(message, c.message) << c.fault.dump();
        }
    }
    // Replies of the right shape with optional parts left out.
    server.queueFaults(Json{{"push", {Json{{"status", 200}, {"body", "{\"accepted\":4}"}}}}});
    const SyncPushResult bare = runTask(wire->push({taskOp("t1")}));
    EXPECT_EQ(bare.accepted, 4);
    EXPECT_TRUE(bare.assigned.empty());
    // The part left out here is has_more. Unlike "assigned" in a push reply it is required, since
    // without it the caller could not tell whether to ask for another page.
    server.queueFaults(Json{{"pull", {Json{{"status", 200}, {"body", "{\"ops\":[],\"watermark\":9}"}}}}});
    EXPECT_EQ(failure([&] { runTask(wire->pull(0)); }).first, "json");
}

namespace {

// Depth 2 gives "[[]]". The text is put together directly, so no nested Json value has to be built
// or written out at this depth.
std::string deepArray(int depth)
{
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

std::string opText(const Op &op)
{
    return dumpCompact(op.toLogJson()).toStdString();
}

// An operation's log text with one top-level field replaced by raw JSON.
std::string opWith(const QString &id, const std::string &field, const std::string &raw)
{
    // The field first gets a marker string, and the marker is then replaced in the text together
    // with its quotes. With "hlc_ms" and 18446744073709551615 the result holds the bare number,
    // not a string. Raw text can also carry nesting that would be awkward to hold as a Json value.
    // The marker must not occur elsewhere in the operation, as the first match is replaced.
    Json j = taskOp(id).toLogJson();
    j[field] = "@@";
    std::string text = dumpCompact(j).toStdString();
    const std::string mark = "\"@@\"";
    return text.replace(text.find(mark), mark.size(), raw);
}

} // namespace

// Whatever a server (or a member's device through it) sends: a reply of the
// wrong shape fails with a type error naming the field; an entry of a pulled
// page that is no readable operation is refused alone and the rest of the
// page comes through; nothing crashes, however deep or large.
TEST_F(SyncTransportTest, HostileRepliesFailByFieldOrRefuseTheirOperationAlone)
{
    // Two readable operations go on either side of a bad one, to show that reading continues after
    // it and keeps the order.
    const std::string good1 = opText(taskOp("g1"));
    const std::string good2 = opText(taskOp("g2"));
    // Only the payload is too deep; op_id stays readable, so the refusal can still name "op-d1".
    const std::string deepPayload = opWith("d1", "payload", "{\"id\":\"d1\",\"x\":" + deepArray(80000) + "}");
    struct Case {
        const char *name;
        std::string body;
        std::string failsNaming;         // empty: the page reads
        std::vector<QString> ops = {};   // read operations
        std::vector<QString> refused = {}; // refused entries (op id, empty when it has none)
    };
    // The large numbers test different edges. 2^63 is one more than a signed 64-bit integer can
    // hold; 2^64-1 fits only the unsigned type and would turn into -1 if converted unchecked;
    // 1e300 is a valid double but far outside both. In the watermark such a value fails the whole
    // page, while in one operation's version it costs only that operation.
    const std::vector<Case> cases = {
        {"watermark far beyond a double's integers", R"({"ops":[],"watermark":1e300,"has_more":false})", "watermark"},
        {"watermark of 2^64-1", R"({"ops":[],"watermark":18446744073709551615,"has_more":false})", "watermark"},
        {"watermark of 2^63", R"({"ops":[],"watermark":9223372036854775808,"has_more":false})", "watermark"},
        {"watermark nested deep", R"({"ops":[],"watermark":)" + deepArray(80000) + R"(,"has_more":false})",
         "watermark"},
        {"reply nested 80,000 levels", R"({"ops":[)" + deepArray(80000) + R"(],"watermark":3,"has_more":false})", "",
         {}, {""}},
        {"deep payload among good operations",
         R"({"ops":[)" + good1 + "," + deepPayload + "," + good2 + R"(],"watermark":3,"has_more":false})", "",
         {"op-g1", "op-g2"}, {"op-d1"}},
        {"a deep value the client does not read",
         R"({"ops":[)" + good1 + R"(],"watermark":3,"has_more":false,"x":)" + deepArray(80000) + "}", "", {"op-g1"}},
        {"operation id that is a number", R"({"ops":[{"op_id":1},)" + good2 + R"(],"watermark":3,"has_more":false})",
         "", {"op-g2"}, {""}},
        {"version beyond 64 bits",
         R"({"ops":[)" + opWith("v1", "hlc_ms", "18446744073709551615") + R"(],"watermark":3,"has_more":false})",
         "", {}, {"op-v1"}},
        {"version of 1e300", R"({"ops":[)" + opWith("v2", "hlc_counter", "1e300") + R"(],"watermark":3,"has_more":false})",
         "", {}, {"op-v2"}},
        {"ops that is no list", R"({"ops":{},"watermark":3,"has_more":false})", "ops"},
    };
    auto wire = transport();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.queueFaults(Json{{"pull", {Json{{"status", 200}, {"body", c.body}}}}});
        if (!c.failsNaming.empty()) {
            const auto [kind, message] = failure([&] { runTask(wire->pull(0)); });
            EXPECT_EQ(kind, "json");
            EXPECT_TRUE(message.contains(QString::fromStdString(c.failsNaming))) << message.toStdString();
            // The queued fault was used up by the call above, so another pull would get an
            // ordinary page and test nothing.
            continue;
        }
        const SyncPullResult page = runTask(wire->pull(0));
        std::vector<QString> ops;
        for (const Op &op : page.ops) ops.push_back(op.opId);
        std::vector<QString> refused;
        for (const RefusedOp &r : page.refused) refused.push_back(r.opId);
        EXPECT_EQ(ops, c.ops);
        EXPECT_EQ(refused, c.refused);
        // The watermark moves on even when entries were refused, so the next pull does not meet
        // them again.
        EXPECT_EQ(page.watermark, 3);
    }

    // A push reply has no entries to refuse one by one, so a bad number fails it whole. For an
    // assigned number the message must include the task's key, as in "assigned.t1".
    const std::vector<std::pair<std::string, std::string>> pushCases = {
        {R"({"accepted":1e300})", "accepted"},
        {R"({"accepted":18446744073709551615})", "accepted"},
        {R"({"accepted":1,"assigned":{"t1":18446744073709551615}})", "assigned.t1"},
        {R"({"accepted":1,"assigned":{"t1":9223372036854775808}})", "assigned.t1"},
        {R"({"accepted":1,"assigned":{"t1":)" + deepArray(80000) + "}}", "assigned.t1"},
    };
    for (const auto &[body, field] : pushCases) {
        // The deep body is over 160,000 characters long, so only its start goes into the trace.
        SCOPED_TRACE(body.substr(0, 80));
        server.queueFaults(Json{{"push", {Json{{"status", 200}, {"body", body}}}}});
        const auto [kind, message] = failure([&] { runTask(wire->push({taskOp("t1")})); });
        EXPECT_EQ(kind, "json");
        EXPECT_TRUE(message.contains(QString::fromStdString(field))) << message.toStdString();
    }
    // An error reply nested deep still gives its status.
    server.queueFaults(Json{{"push", {Json{{"status", 502}, {"body", deepArray(80000)}}}}});
    // The body is an array without an error text, so the result matches that of the short "[]"
    // reply with 502.
    EXPECT_EQ(failure([&] { runTask(wire->push({taskOp("t1")})); }).second, "HTTP 502");
}

// Pages are read into operations away from the caller's thread: each pull
// still gets its own page, whole and in the server's order, also with two
// pulls under way at once, and a transport that goes while a page is read
// ends that pull without the page.
TEST_F(SyncTransportTest, PagesReadAwayFromTheCallerComeBackWholeAndInOrder)
{
    auto wire = transport();
    std::vector<Op> pushed;
    // Every third operation is a task, which makes 400 tasks among 800 comments.
    for (int i = 0; i < 1200; ++i) {
        pushed.push_back(i % 3 ? makeOp(QStringLiteral("op-c%1").arg(i), "upsert_comment", QStringLiteral("c%1").arg(i),
                                        Json{{"id", QStringLiteral("c%1").arg(i).toStdString()},
                                             {"message", QStringLiteral("comment %1").arg(i).toStdString()}})
                               : taskOp(QStringLiteral("t%1").arg(i)));
    }
    // Six batches of 200. The total must stay a multiple of 200, or the last range would run past
    // the end of the vector.
    for (std::size_t from = 0; from < pushed.size(); from += 200) {
        runTask(wire->push(std::vector<Op>(pushed.begin() + qsizetype(from), pushed.begin() + qsizetype(from + 200))));
    }
    std::vector<QString> pulled;
    qint64 since = 0;
    while (true) {
        const SyncPullResult page = runTask(wire->pull(since));
        for (const Op &op : page.ops) {
            // The number of operations pulled so far is the index of the next one expected, across
            // page borders too.
            const Op &sent = pushed[pulled.size()];
            EXPECT_EQ(op.opId, sent.opId);
            // Tasks are compared by id only, because the server filled in their project_order.
            if (op.opType == "upsert_comment") {
                EXPECT_EQ(op.toLogJson(), sent.toLogJson());
            }
            pulled.push_back(op.opId);
        }
        // The next pull starts after this watermark. With pages of 500 the loop reads 500, 500 and
        // 200 operations.
        since = page.watermark;
        if (!page.hasMore) {
            break;
        }
    }
    EXPECT_EQ(pulled.size(), pushed.size());

    // QCoro tasks start when called, so these three pulls are under way together. The small page
    // is awaited first although it was asked for second, so results must not depend on the order
    // of waiting.
    auto whole = wire->pull(0, 500);
    auto few = wire->pull(0, 3);
    auto rest = wire->pull(1100, 500);
    const SyncPullResult fewPage = runTask(std::move(few));
    const SyncPullResult wholePage = runTask(std::move(whole));
    const SyncPullResult restPage = runTask(std::move(rest));
    ASSERT_EQ(fewPage.ops.size(), 3u);
    ASSERT_EQ(wholePage.ops.size(), 500u);
    EXPECT_EQ(fewPage.ops[2].opId, wholePage.ops[2].opId);
    EXPECT_EQ(wholePage.ops[499].opId, pushed[499].opId);
    ASSERT_EQ(restPage.ops.size(), 100u);
    // 1100 operations lie at or before the starting point, so the page begins with index 1100 and
    // holds the last 100.
    EXPECT_EQ(restPage.ops[0].opId, pushed[1100].opId);
    EXPECT_FALSE(restPage.hasMore);

    // The reply has arrived and waits to be read when the transport goes.
    bool ended = false;
    QString failed;
    // The captures live in the lambda object, not in the coroutine, so the lambda needs a name and
    // must outlive the task.
    auto pulling = [&]() -> QCoro::Task<void> {
        try {
            co_await wire->pull(0);
        } catch (const NetworkError &error) {
            failed = error.message();
        }
        ended = true;
    };
    // Counted before the pull starts; otherwise its own request could already be included and the
    // wait below would not end.
    const std::size_t asked = server.requests().size();
    auto task = pulling();
    ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() > asked; }));
    // Gives a reply that is already there a chance to be taken in before the transport goes.
    QCoreApplication::processEvents();
    wire.reset();
    ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    // How far the reply had come depends on timing, so the pull may end without a network error or
    // with its request cancelled. What must hold is that it ends and leaves no coroutine
    // suspended.
    EXPECT_TRUE(failed.isEmpty() || failed == "Operation canceled") << failed.toStdString();
}

TEST_F(SyncTransportTest, ATimeOutReplacesTheHttpClient)
{
    auto wire = transport(300ms);
    // Kept only to compare addresses; it must not be used after the time-out.
    QNetworkAccessManager *before = wire->client();
    server.queueFaults(Json{{"pull", {"stall"}}});
    // The stalled request gets no answer, so the 300 ms run out. The message counts in whole
    // seconds and shows 1 here, not 0.
    EXPECT_EQ(failure([&] { runTask(wire->pull(0)); }),
              std::make_pair(QString("transport"), QString("Сервер не ответил за 1с — сеть недоступна?")));
    EXPECT_NE(wire->client(), before);
    EXPECT_NO_THROW(runTask(wire->pull(0))); // the next request goes through the new client
}

TEST_F(SyncTransportTest, FailuresOfTheConnectionPassThroughAsNetworkErrors)
{
    auto wire = transport();
    runTask(wire->pull(0)); // a kept-alive connection
    // The client sends again once on a closed kept-alive connection.
    server.queueFaults(Json{{"push", {"drop", "drop", "drop"}}});
    EXPECT_EQ(failure([&] { runTask(wire->push({taskOp("t1")})); }).first, "network");
    // The transport keeps the old address, where nothing listens any more, so this failure comes
    // from connecting and not from a lost reply.
    server.stop();
    EXPECT_EQ(failure([&] { runTask(wire->pull(0)); }).first, "network");
}

TEST_F(SyncTransportTest, OnlyHttpAndHttpsBaseUrlsAreUsed)
{
    // Two schemes that are not HTTP, a text without a scheme, and a URL without a host.
    for (const QString base : {"file:///etc", "ftp://127.0.0.1", "no scheme here", "http://"}) {
        // Made outside failure(), so a bad address must not throw here; it is reported by the
        // first request.
        auto wire = transport(10s, base);
        auto [kind, message] = failure([&] { runTask(wire->pull(0)); });
        EXPECT_EQ(kind, "transport") << base.toStdString();
        EXPECT_TRUE(message.startsWith("Неверный адрес сервера")) << base.toStdString();
    }
    // Also makes sure that entry 0 of the log below belongs to the pull with the trailing slash.
    EXPECT_TRUE(server.requests().empty());
    auto slashed = transport(10s, server.baseUrl() + "/");
    EXPECT_NO_THROW(runTask(slashed->pull(0)));
    // The slash that ends the base address must not be doubled in front of the path.
    EXPECT_EQ(server.requests()[0]["path"], "/api/sync-pull");
}
