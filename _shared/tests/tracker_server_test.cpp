// The stand-in tracker server, driven over real HTTP as a child process.

#include "tracker_server_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvane;
using orvane::test::TrackerServerProcess;

namespace {

// Drives the tracker server over plain HTTP, without the client's transport, so that its own
// answers are pinned down: numbering, paging, refusals, queued faults and storage. Small helpers
// build operations as JSON and make authorized pushes and pulls that expect status 200; calls
// expected to fail use the server's raw send instead. Each test starts its own process, with an
// in-memory database except where a restart must keep the data. The stored count from the control
// endpoint shows what a refused or dropped push left behind.
Json op(const std::string &id, const std::string &type, const std::string &entity, Json payload,
        const std::string &device = "dev-a")
{
    return Json{{"op_id", id},         {"op_type", type},   {"entity_id", entity}, {"device_id", device},
                {"actor_id", "m1"},    {"hlc_ms", 1000},    {"hlc_counter", 0},    {"payload", std::move(payload)}};
}

// The same task id gives the same op_id, so calling this twice with equal arguments imitates a
// retried push.
Json task(const std::string &id, const std::string &project)
{
    return op("op-" + id, "upsert_task", id, Json{{"id", id}, {"project_id", project}, {"project_order", nullptr}});
}

// Must match the "--token" argument of the servers that check it. A server started without a token
// accepts the header too.
const QList<std::pair<QByteArray, QByteArray>> auth{{"Authorization", "Bearer secret"}};

Json push(TrackerServerProcess &server, const Json &ops)
{
    auto [status, body] = server.send("POST", "/api/sync-push", dumpCompact(Json{{"ops", ops}}), auth);
    // A fatal assertion needs a function returning void, so a wrong status is only recorded here
    // and the body is still parsed.
    EXPECT_EQ(status, 200) << body.toStdString();
    return parseJson(body);
}

Json pull(TrackerServerProcess &server, qint64 since, int limit)
{
    auto [status, body] = server.send("GET", QStringLiteral("/api/sync-pull?since=%1&limit=%2").arg(since).arg(limit),
                                      {}, auth);
    EXPECT_EQ(status, 200) << body.toStdString();
    return parseJson(body);
}

} // namespace

TEST(TrackerServerTest, NumbersTasksPerProjectAndPagesEveryDevice)
{
    TrackerServerProcess server({"--token", "secret"});
    Json first = push(server, Json::array({task("t1", "p1"), task("t2", "p1"), task("t3", "p2")}));
    EXPECT_EQ(first["accepted"], 3);
    // Counting is separate for each project: t1 and t2 take 1 and 2 in p1, and t3 starts again at
    // 1 in p2.
    EXPECT_EQ(first["assigned"], (Json{{"t1", 1}, {"t2", 2}, {"t3", 1}}));

    // The same batch again (a retried push): nothing new, the numbers are given again.
    Json again = push(server, Json::array({task("t1", "p1")}));
    EXPECT_EQ(again["accepted"], 0);
    EXPECT_EQ(again["assigned"], (Json{{"t1", 1}}));

    Json other = op("op-c1", "upsert_comment", "c1", Json{{"id", "c1"}}, "dev-b");
    EXPECT_EQ(push(server, Json::array({other}))["accepted"], 1);

    // Four operations are stored by now. A limit of 2 gives t1 and t2 first; the pull from that
    // watermark gives t3 and the comment of dev-b.
    Json page1 = pull(server, 0, 2);
    ASSERT_EQ(page1["ops"].size(), 2u);
    EXPECT_EQ(page1["ops"][0]["payload"]["project_order"], 1);
    EXPECT_EQ(page1["watermark"], 2);
    EXPECT_EQ(page1["has_more"], true);
    Json page2 = pull(server, page1["watermark"], 2);
    ASSERT_EQ(page2["ops"].size(), 2u);
    EXPECT_EQ(page2["ops"][1]["device_id"], "dev-b");
    EXPECT_GE(page2["watermark"], 4); // seq values are increasing, not dense
    EXPECT_EQ(page2["has_more"], false);
    Json empty = pull(server, page2["watermark"], 500);
    EXPECT_TRUE(empty["ops"].empty());
    // An empty page repeats the watermark it was asked with, so a device that is up to date keeps
    // its place.
    EXPECT_EQ(empty["watermark"], page2["watermark"]);
}

TEST(TrackerServerTest, ChecksTokensAndRefusesMalformedBatchesWhole)
{
    TrackerServerProcess server({"--token", "secret"});
    // A missing token gives 401 and a wrong one 403, so a client can tell the two apart.
    EXPECT_EQ(server.send("GET", "/api/sync-pull?since=0&limit=5").first, 401);
    EXPECT_EQ(server.send("GET", "/api/sync-pull?since=0&limit=5", {}, {{"Authorization", "Bearer nope"}}).first, 403);
    EXPECT_EQ(server.send("GET", "/api/sync-pull?since=x&limit=5", {}, auth).first, 400);

    // The bad operation comes second, after a valid one. The stored count of 0 below then proves
    // that the valid one was not kept either.
    Json bad = op("op-2", "no_such_type", "x", Json::object());
    auto [status, body] =
        server.send("POST", "/api/sync-push", dumpCompact(Json{{"ops", {task("t1", "p"), bad}}}), auth);
    EXPECT_EQ(status, 400);
    EXPECT_NE(body.indexOf("no_such_type"), -1);
    EXPECT_EQ(server.stats()["ops"], 0);
    EXPECT_EQ(server.send("POST", "/api/sync-push", "not json", auth).first, 400);
}

TEST(TrackerServerTest, QueuedFaultsAnswerOneRequestEach)
{
    TrackerServerProcess server;
    push(server, Json::array({task("t1", "p"), task("t2", "p"), task("t3", "p")}));
    // Faults are used up in this order, one for each pull, so the requests below must follow the
    // same sequence.
    server.queueFaults(Json{{"pull", {"refuse", "forbidden", "error", "html", "truncated", "duplicate", "shuffle",
                                      Json{{"status", 502}, {"body", "[]"}}}}});
    // Starting after 1 leaves t2 and t3 of the three stored tasks.
    const QString path = "/api/sync-pull?since=1&limit=500";
    EXPECT_EQ(server.send("GET", path, {}, auth).first, 400);
    EXPECT_EQ(server.send("GET", path, {}, auth).first, 403);
    EXPECT_EQ(server.send("GET", path, {}, auth).first, 500);
    auto [htmlStatus, html] = server.send("GET", path, {}, auth);
    EXPECT_EQ(htmlStatus, 502);
    EXPECT_TRUE(html.startsWith("<html>"));
    EXPECT_THROW(parseJson(server.send("GET", path, {}, auth).second), JsonError);
    Json duplicated = parseJson(server.send("GET", path, {}, auth).second);
    EXPECT_EQ(duplicated["ops"].size(), 5u); // the one before `since`, then two of each after it
    EXPECT_EQ(duplicated["watermark"], 3);
    // Asks from 0 to get the three tasks. Only their number is checked, because the order is what
    // this fault disturbs.
    Json shuffled = parseJson(server.send("GET", "/api/sync-pull?since=0&limit=500", {}, auth).second);
    EXPECT_EQ(shuffled["ops"].size(), 3u);
    auto [arrayStatus, array] = server.send("GET", path, {}, auth);
    EXPECT_EQ(arrayStatus, 502);
    EXPECT_EQ(array, "[]");
    // The queue is empty again, so the ordinary answer returns.
    EXPECT_EQ(server.send("GET", path, {}, auth).first, 200);

    // The HTTP client sends a request again once when a kept-alive connection
    // closes without a reply; the following drops make the failure reach it.
    server.queueFaults(Json{{"push", {"drop-after-store", "drop", "drop", "drop"}}});
    auto [dropStatus, dropBody] =
        server.send("POST", "/api/sync-push", dumpCompact(Json{{"ops", {task("t4", "p")}}}), auth);
    EXPECT_EQ(dropStatus, 0); // no reply at all
    // Three tasks from the start and t4 make 4; sending the request again did not store it twice.
    EXPECT_EQ(server.stats()["ops"], 4); // but the batch was stored
}

TEST(TrackerServerTest, KeepsOperationsAcrossRestartsOnItsFile)
{
    // Declared before the server so that it is destroyed after it: the process has stopped before
    // the directory is removed.
    QTemporaryDir dir;
    TrackerServerProcess server({}, dir.filePath("server.sqlite3"));
    push(server, Json::array({task("t1", "p")}));
    // The port changes, but the helpers build the address for each request and so reach the new
    // process.
    server.restart();
    Json again = push(server, Json::array({task("t2", "p")}));
    // Number 2 shows that the count went on from the stored t1; a lost database would give 1.
    EXPECT_EQ(again["assigned"], (Json{{"t2", 2}}));
    EXPECT_EQ(pull(server, 0, 500)["ops"].size(), 2u);
}
