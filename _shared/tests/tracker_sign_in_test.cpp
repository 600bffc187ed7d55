// The stand-in server's sign-in endpoints and demo data.

#include "support/testing/run_task.h"
#include "tracker_server_process.h"

#include <gtest/gtest.h>

using namespace orvane;
using orvane::test::TrackerServerProcess;

namespace {

std::pair<int, Json> post(TrackerServerProcess &server, const QString &path, const Json &body,
                          const QByteArray &auth = {})
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!auth.isEmpty())
        headers.append({"Authorization", auth});
    auto [status, answer] = server.send("POST", path, dumpCompact(body), headers);
    return {status, parseJson(answer)};
}

QString codeFrom(const QString &line) { return line.section(' ', -1); }

TEST(TrackerSignIn, OneTimeCodeFlow)
{
    TrackerServerProcess server;
    auto [badStatus, bad] = post(server, "/api/request-otp", Json{{"email", "not an address"}});
    EXPECT_EQ(badStatus, 403);
    EXPECT_EQ(bad["error"], "Некорректный email");

    auto [status, track] = post(server, "/api/request-otp", Json{{"email", " New.User@Example.TEST "}});
    ASSERT_EQ(status, 200);
    const QString line = server.waitForOutput("new.user@example.test");
    const QString code = codeFrom(line);
    ASSERT_EQ(code.size(), 6);
    const std::string trackId = track["track_id"];

    auto [wrongStatus, wrong] = post(server, "/api/verify-otp", Json{{"track_id", trackId}, {"code", "000000x"}});
    EXPECT_EQ(wrongStatus, 403);
    EXPECT_EQ(wrong["error"], "Неверный код");

    auto [okStatus, ok] = post(server, "/api/verify-otp",
                               Json{{"track_id", trackId}, {"code", code.toStdString()}, {"app_info", Json::object()}});
    ASSERT_EQ(okStatus, 200);
    EXPECT_EQ(ok["user"]["email"], "new.user@example.test");
    const QByteArray token = QByteArray::fromStdString(ok["token"]);
    EXPECT_EQ(server.send("GET", "/api/whoami", {}, {{"Authorization", token}}).first, 200);

    auto [reuseStatus, reuse] = post(server, "/api/verify-otp", Json{{"track_id", trackId}, {"code", code.toStdString()}});
    EXPECT_EQ(reuseStatus, 403) << "a code works once";

    EXPECT_EQ(post(server, "/api/sign-out", Json{{"token", "someone else's"}}, token).first, 403);
    EXPECT_EQ(post(server, "/api/sign-out", Json{{"token", token.toStdString()}}, token).first, 200);
    EXPECT_EQ(server.send("GET", "/api/whoami", {}, {{"Authorization", token}}).first, 403);
}

TEST(TrackerSignIn, WrongTriesAreLimitedAndCodesExpire)
{
    TrackerServerProcess server({"--otp-ttl", "1"});
    auto [s1, track] = post(server, "/api/request-otp", Json{{"email", "a@b.test"}});
    ASSERT_EQ(s1, 200);
    const std::string trackId = track["track_id"];
    const QString code = codeFrom(server.waitForOutput("a@b.test"));
    std::string last;
    for (int i = 0; i < 5; ++i)
        last = post(server, "/api/verify-otp", Json{{"track_id", trackId}, {"code", "bad"}}).second["error"];
    EXPECT_EQ(last, "Слишком много попыток, запросите новый код");
    EXPECT_EQ(post(server, "/api/verify-otp", Json{{"track_id", trackId}, {"code", code.toStdString()}}).second["error"],
              "Слишком много попыток, запросите новый код")
        << "not even the right code after the limit";

    auto [s2, track2] = post(server, "/api/request-otp", Json{{"email", "a@b.test"}});
    ASSERT_EQ(s2, 200);
    orvane::test::waitUntil([] { return false; }, 1200);
    EXPECT_EQ(post(server, "/api/verify-otp", Json{{"track_id", track2["track_id"]}, {"code", "123456"}}).second["error"],
              "Код истёк, запросите новый");
}

TEST(TrackerSignIn, DemoAccountWithItsFixedCode)
{
    TrackerServerProcess server({"--demo"});
    EXPECT_FALSE(server.waitForOutput("one-time code 123456").isEmpty());
    auto [s, track] = post(server, "/api/request-otp", Json{{"email", "demo@orvane.test"}});
    ASSERT_EQ(s, 200);
    auto [okStatus, ok] = post(server, "/api/verify-otp", Json{{"track_id", track["track_id"]}, {"code", "123456"}});
    ASSERT_EQ(okStatus, 200);
    const QByteArray token = QByteArray::fromStdString(ok["token"]);
    auto [boardStatus, body] = server.send("GET", "/api/board-by-key?key=DEMO&archive=null", {}, {{"Authorization", token}});
    ASSERT_EQ(boardStatus, 200);
    const Json board = parseJson(body);
    EXPECT_EQ(board["tasks"].size(), 12u);
    QSet<QString> statuses;
    for (const Json &t : board["tasks"])
        statuses.insert(toQString(t["status"].get<std::string>()));
    EXPECT_GE(statuses.size(), 4);
    auto [agentsStatus, agents] = server.send("GET", "/api/my-agents", {}, {{"Authorization", token}});
    EXPECT_EQ(parseJson(agents)["agents"].size(), 1u);
    auto [peopleStatus, people] = server.send("GET", "/api/get-possible-participants", {}, {{"Authorization", token}});
    EXPECT_GE(parseJson(people)["users"].size(), 1u);
}

} // namespace
