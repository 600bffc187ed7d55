// The three tool sessions driven end to end with the pinned real tools
// against the stand-in model service, with a HOME of their own: the first
// prompt makes the agent call a tracker tool through the bot's MCP server
// (the comment lands in the replica), a second message goes into the live
// session, finish() ends it, a new session resumes it by its stored
// identifier, and two more runs are stopped softly and hard.  Skipped when
// the tools are not installed.

#include "agent/mcp/local_mcp.h"
#include "agent/mcp/mcp_setup.h"
#include "agent/runner/opencode_session.h"
#include "agent/tests/mcp_test_support.h"
#include "real_tools_support.h"
#include "session_test_support.h"

#include <QCoroNetworkReply>
#include <QTcpServer>

namespace orvane::agent {
namespace {

using orvane::test::runTask;
using orvane::test::SessionWatch;
using orvane::test::describe;
using orvane::test::pause;
using orvane::test::waitUntil;
using namespace std::chrono_literals;

// The limit handed to waitTurns() and waitDone() where a real tool has to get through a turn.
// Waits for a stopped run use far shorter ones, 20000 or 10000.
constexpr int kTurnWait = 120000;

// Each tool names the tracker's add_comment its own way.
Json scenario(Json toolCall, const char *marker)
{
    // The caller gives only the naming part of the call: one "name" for Claude Code and OpenCode,
    // "name" plus "namespace" for Codex. The arguments are the same for all three and are added
    // here.
    Json call = std::move(toolCall);
    // `marker` closes the message, so "Claude" gives "Комментарий из сессии Claude".
    // driveEndToEnd() builds the same text from its own `marker` and compares it whole, so both
    // calls need the same marker.
    call["arguments"] = Json{{"task_key", "SHOP-1"}, {"message", std::string("Комментарий из сессии ") + marker}};
    // Each "match" text is a piece of a prompt that driveEndToEnd() sends, and each "text" beside
    // it is the answer checked there: "второе сообщение" goes with "Второй ответ". Change them in
    // both places. The two silent steps have different texts, so that a wait for the second stop's
    // request cannot be met by a request of the first.
    return Json{{"title", "A title"},
                {"steps", Json::array({Json{{"tool_call", call}},
                                       Json{{"text", "Готово"}},
                                       Json{{"text", "Второй ответ"}, {"match", "второе сообщение"}},
                                       Json{{"text", "Ответ после возобновления"}, {"match", "после возобновления"}},
                                       Json{{"silence", true}, {"match", "молчи раз"}},
                                       Json{{"silence", true}, {"match", "молчи два"}}})},
                {"default", Json{{"text", "OK"}}}};
}

// Tells that the agent has reached the model. A silent step produces no turn to wait for, so the
// tests that stop a waiting agent use this as their starting signal. Running out of time gives
// false, which the callers turn into a failure with ASSERT_TRUE.
bool sawRequest(orvane::test::ModelServiceProcess &service, const std::string &text, int timeoutMs = 60000)
{
    // requests() is asked again on each check, so requests that arrive during the wait are seen.
    return waitUntil([&] { return orvane::test::anyRequestContains(service.requests(), text); }, timeoutMs);
}

// The last model request that contains `text`.
Json lastRequestWith(orvane::test::ModelServiceProcess &service, const std::string &text)
{
    // Stays null when no request matches. The caller's ["body"] on that null value then yields
    // another null, whose dump is "null", so the search in it fails as an ordinary check.
    Json found;
    // There is no early exit: a later match overwrites an earlier one, which is how the last one
    // wins. The search runs over the serialized body, where quotes and backslashes are escaped, so
    // `text` should contain neither.
    for (const Json &r : service.requests())
        if (r["body"].dump().find(text) != std::string::npos)
            found = r;
    return found;
}

// Gives each test a running MCP server on top of the base fixture's replica, and fresh directories
// for the tools. The tests add a model service and a runner, and call prepare() before the first
// session starts.
class RealSessionsTest : public test::McpReplicaFixture {
protected:
    std::unique_ptr<LocalMcp> server;
    // The port and token of the running server. mcpFile() copies both into the configuration, so
    // it can only be called once SetUp() has filled them.
    McpEndpoint endpoint;
    // `home` becomes the tools' HOME, `work` is the directory the sessions run in, and `bots`
    // holds the MCP configuration. A resumed session gets the same `home` and `work` as the one it
    // continues.
    QTemporaryDir home, work, bots;

    void SetUp() override
    {
        // Must come first: the server below is built on the base fixture's botClient.
        McpReplicaFixture::SetUp();
        server = std::make_unique<LocalMcp>(*botClient, [] { return QString(); }, [] { return std::optional<QString>(); });
        endpoint = server->start();
    }
    void TearDown() override
    {
        // The reverse of SetUp(): the server goes while the base fixture's botClient is still
        // there.
        server.reset();
        McpReplicaFixture::TearDown();
    }

    // Writes the configuration for one tool and returns its path. Only OpenCode gets its model and
    // provider through this file; for Claude Code and Codex they go to AgentRunner::byName()
    // instead. Each call uses the same config.json, so a test that tries several tools has to
    // create and run each runner before it calls this for the next.
    QString mcpFile(const char *runner, std::optional<QString> model = std::nullopt,
                    std::optional<ModelProvider> provider = std::nullopt)
    {
        return runTask(writeBotMcpConfig(std::move(model), bots.filePath(QStringLiteral("config.json")), std::move(provider),
                                         QString::fromUtf8(runner), QStringLiteral("http://127.0.0.1:%1").arg(endpoint.port),
                                         endpoint.token));
    }

    // Has to run before a session starts, so that the tool gets the environment built around this
    // test's `home`. The grace of 3 seconds stays well below the 20000 that the soft stop is given
    // to end the run.
    void prepare(AgentRunner &runner)
    {
        runner.setEnvironment(orvane::test::isolated(home.path()));
        runner.tuning().softGrace = 3000ms;
    }

    // Reads with `client`, while the MCP server was given `botClient`, so a comment found here has
    // really reached the replica and is not just the writer's own view.
    QList<CommentView> comments() { return runTask(client->getTaskComments(task1)); }

    // The whole road of one tool; `stopError` is what a soft stop ends with.
    void driveEndToEnd(AgentRunner &runner, orvane::test::ModelServiceProcess &service, const char *marker,
                       const std::optional<QString> &softStopError, const QString &toolLine)
    {
        // Start: the prompt makes the agent comment through the MCP server.
        SessionWatch first;
        // The prompt contains none of the scenario's "match" texts, which leaves the tool call and
        // "Готово" for this turn.
        first.start(runner, QStringLiteral("Ответь в SHOP-1"), work.path());
        ASSERT_TRUE(first.waitTurns(1, kTurnWait)) << describe(first.done);
        const QList<CommentView> posted = comments();
        // A fatal check, because posted[0] is read next. It also catches a tool call that was
        // carried out twice.
        ASSERT_EQ(posted.size(), 1);
        EXPECT_EQ(posted[0].message, QStringLiteral("Комментарий из сессии ") + QString::fromUtf8(marker));
        EXPECT_EQ(posted[0].author.id, bot);
        // These words are not in the scenario, so they can reach the model only as the tool's
        // result: the answer of the MCP server made the way back through the agent.
        EXPECT_TRUE(orvane::test::anyRequestContains(service.requests(), "комментарий добавлен"));
        // The tail shows the tool call, and not the prompt the agent was given.
        const QString tail = first.tails.join(QLatin1Char('\n'));
        EXPECT_TRUE(tail.contains(toolLine)) << tail.toStdString();
        // Each call once (the tools report it as it starts, runs and ends),
        // and no notice of the tool's own as a step.
        ASSERT_FALSE(first.tails.isEmpty());
        // Counted in the last tail only. Successive tails may repeat a line, so the joined text
        // could hold it several times even when the step is listed once. The checks for absence
        // use the joined text, so that a line shown only for a moment fails them too.
        EXPECT_EQ(first.tails.back().count(toolLine), 1) << first.tails.back().toStdString();
        EXPECT_FALSE(tail.contains(QStringLiteral("🔧 error"))) << tail.toStdString();
        EXPECT_FALSE(tail.contains(QStringLiteral("Ответь в SHOP-1"))) << tail.toStdString();

        // A second message into the live session, then the end.
        first.session->send(QStringLiteral("второе сообщение"));
        // The watch counts turns over the whole session, so 2 means one more after the first.
        // finish() comes only after that.
        ASSERT_TRUE(first.waitTurns(2, kTurnWait)) << describe(first.done);
        runTask(first.session->finish());
        // Fatal on purpose: `done` is dereferenced from here on and is filled only when the run
        // has ended.
        ASSERT_TRUE(first.waitDone(kTurnWait));
        EXPECT_FALSE(first.done->error) << describe(first.done);
        // The result is the answer of the last turn alone; "Готово" from the first turn is not
        // part of it.
        EXPECT_EQ(first.text(), QStringLiteral("Второй ответ"));
        ASSERT_TRUE(first.done->result.sessionId) << describe(first.done);
        const QString stored = *first.done->result.sessionId;
        EXPECT_FALSE(stored.isEmpty());
        // Fixes the order at the end of a session: "done" with the result first, "closed" last.
        EXPECT_EQ(first.events.mid(first.events.size() - 2), QStringList({"done", "closed"}));
        // The result may be there before the process is gone, so the list of identifiers is polled
        // rather than read once.
        EXPECT_TRUE(waitUntil([&] { return runner.pids().empty(); }, 15000));

        // Resume by the stored identifier: the model sees the earlier talk.
        SessionWatch resumed;
        // A new watch starts its count at zero, so the first turn after the resume is turn 1
        // again.
        resumed.start(runner, QStringLiteral("после возобновления"), work.path(), stored);
        ASSERT_TRUE(resumed.waitTurns(1, kTurnWait)) << describe(resumed.done);
        runTask(resumed.session->finish());
        ASSERT_TRUE(resumed.waitDone(kTurnWait));
        EXPECT_FALSE(resumed.done->error) << describe(resumed.done);
        EXPECT_EQ(resumed.text(), QStringLiteral("Ответ после возобновления"));
        // The tool has to go on under the same identifier, or a later resume by the stored one
        // would miss this turn.
        EXPECT_EQ(resumed.done->result.sessionId, stored);
        // "Второй ответ" was given in the first session and is not in the new prompt. Finding it
        // in the request shows that the tool loaded the earlier conversation and did not begin an
        // empty one.
        EXPECT_NE(lastRequestWith(service, "после возобновления")["body"].dump().find("Второй ответ"), std::string::npos);
        EXPECT_TRUE(waitUntil([&] { return runner.pids().empty(); }, 15000));

        // A soft stop while the model keeps the agent waiting.
        SessionWatch soft;
        soft.start(runner, QStringLiteral("молчи раз"), work.path());
        // Without this wait the stop could hit a tool that is still starting, and not one that
        // waits for its model.
        ASSERT_TRUE(sawRequest(service, "молчи раз"));
        soft.session->kill();
        ASSERT_TRUE(soft.waitDone(20000)) << "a soft stop did not end the run";
        // The text depends on how the tool reacts to SIGTERM, so each test passes in its own.
        EXPECT_EQ(soft.done->error, softStopError) << describe(soft.done);
        EXPECT_TRUE(waitUntil([&] { return runner.pids().empty(); }, 15000));

        // A hard stop.
        SessionWatch hard;
        hard.start(runner, QStringLiteral("молчи два"), work.path());
        ASSERT_TRUE(sawRequest(service, "молчи два"));
        runTask(hard.session->killTree());
        ASSERT_TRUE(hard.waitDone(10000)) << "a hard stop did not end the run";
        // Only the presence of an error is required here; its text is printed below and not
        // compared.
        EXPECT_TRUE(hard.done->error) << describe(hard.done);
        EXPECT_TRUE(waitUntil([&] { return runner.pids().empty(); }, 5000));
        std::cout << "  hard stop: " << hard.error().toStdString() << "\n";
    }
};

TEST_F(RealSessionsTest, ClaudeCode)
{
    REQUIRE_TOOL("claude");
    // Declared before the runner and so destroyed after it: the model service stays reachable as
    // long as the runner exists. Codex and OpenCode below keep the same order.
    orvane::test::ModelServiceProcess service(scenario(Json{{"name", "mcp__orvane__add_comment"}}, "Claude"));
    const auto runner = AgentRunner::byName(QStringLiteral("claude"), mcpFile("claude"), std::nullopt, toolPath,
                                            orvane::test::standIn(QStringLiteral("anthropic"), service.baseUrl() + QLatin1Char('/')));
    prepare(*runner);
    // Claude Code ends on SIGTERM with code 143 of its own.
    driveEndToEnd(*runner, service, "Claude", exitCodeErrorText(143), QStringLiteral("🔧 mcp__orvane__add_comment {\"task_key\""));
}

TEST_F(RealSessionsTest, Codex)
{
    REQUIRE_TOOL("codex");
    orvane::test::ModelServiceProcess service(
        scenario(Json{{"name", "add_comment"}, {"namespace", "mcp__orvane"}}, "Codex"));
    const ModelProvider provider =
        orvane::test::standIn(QStringLiteral("openai-compatible"), service.baseUrl() + QStringLiteral("/v1/"));
    // Codex gets both the model and the provider here, so mcpFile() is called without them.
    const auto runner = AgentRunner::byName(QStringLiteral("codex"), mcpFile("codex"), QStringLiteral("standin-model"),
                                            toolPath, provider);
    prepare(*runner);
    // Offline: no plugin, app, update or analytics traffic.
    orvane::test::writeFile(home.path() + QStringLiteral("/.codex/config.toml"),
                            "[analytics]\nenabled = false\n\n[features]\nplugins = false\napps = false\n"
                            "in_app_updates = false\nremote_plugin = false\n");
    // A soft stop of Codex ends with a fixed text and no exit code, and its tail names the tool as
    // server and tool with a slash between them.
    driveEndToEnd(*runner, service, "Codex", QStringLiteral("Прогон остановлен"), QStringLiteral("🔧 orvane/add_comment"));
}

TEST_F(RealSessionsTest, OpenCode)
{
    REQUIRE_TOOL("opencode");
    orvane::test::ModelServiceProcess service(scenario(Json{{"name", "orvane_add_comment"}}, "OpenCode"));
    const ModelProvider provider =
        orvane::test::standIn(QStringLiteral("openai-compatible"), service.baseUrl() + QStringLiteral("/v1/"));
    const auto runner = AgentRunner::byName(QStringLiteral("opencode"), mcpFile("opencode", QStringLiteral("m"), provider),
                                            QStringLiteral("standin/m"), toolPath, std::nullopt);
    prepare(*runner);
    // Here the signal itself ends the process, which is reported as the negative number -15.
    // Claude Code catches it and exits with 143, which is 128 + 15.
    driveEndToEnd(*runner, service, "OpenCode", exitCodeErrorText(-15), QStringLiteral("🔧 orvane_add_comment"));
}

} // namespace
} // namespace orvane::agent

namespace orvane::agent {
namespace {

class RealOpenCodeTest : public RealSessionsTest {
protected:
    // Declared before `runner`, so the runner is destroyed first and the service outlives it.
    std::unique_ptr<orvane::test::ModelServiceProcess> service;
    std::unique_ptr<AgentRunner> runner;

    bool makeRunner(const QString &toolPath)
    {
        // Only a prompt with "молчи" is left without an answer. Others, such as "привет", get the
        // default "OK" that the tests compare with.
        service = std::make_unique<orvane::test::ModelServiceProcess>(
            Json{{"title", "A title"},
                 {"steps", Json::array({Json{{"silence", true}, {"match", "молчи"}}})},
                 {"default", Json{{"text", "OK"}}}});
        const ModelProvider provider =
            orvane::test::standIn(QStringLiteral("openai-compatible"), service->baseUrl() + QStringLiteral("/v1/"));
        runner = AgentRunner::byName(QStringLiteral("opencode"), mcpFile("opencode", QStringLiteral("m"), provider),
                                     QStringLiteral("standin/m"), toolPath, std::nullopt);
        prepare(*runner);
        return true;
    }
};

TEST_F(RealOpenCodeTest, TakenPortStartsTheServerAgainElsewhere)
{
    REQUIRE_TOOL("opencode");
    makeRunner(toolPath);
    // Another program takes the first chosen port before the server binds it.
    QTcpServer other;
    std::vector<quint16> chosen;
    // The hook refers to `other` and `chosen`, which live in this test, while the runner belongs
    // to the fixture and outlives them. No session may start on this runner once the test body has
    // returned.
    runner->tuning().onServePortChosen = [&](quint16 port) {
        chosen.push_back(port);
        // Only the first port is taken. The second choice stays free, which is why exactly two
        // attempts are expected below.
        if (chosen.size() == 1) {
            ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));
        }
    };
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("привет"), work.path());
    auto *session = qobject_cast<OpenCodeSession *>(watch.session.get());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->serveAttempts(), 2);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(session->port(), chosen[1]);
    // Nothing was sent to the other program.
    EXPECT_FALSE(other.hasPendingConnections());
    ASSERT_TRUE(watch.waitTurns(1, kTurnWait)) << describe(watch.done);
    runTask(watch.session->finish());
    ASSERT_TRUE(watch.waitDone());
    EXPECT_FALSE(watch.done->error) << describe(watch.done);
    EXPECT_EQ(watch.text(), QStringLiteral("OK"));
    EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 15000));
}

TEST_F(RealOpenCodeTest, ServerWantsItsPasswordAndItsFailureEndsTheRun)
{
    REQUIRE_TOOL("opencode");
    makeRunner(toolPath);
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("привет"), work.path());
    auto *session = qobject_cast<OpenCodeSession *>(watch.session.get());
    ASSERT_TRUE(session);
    ASSERT_TRUE(watch.waitTurns(1, kTurnWait)) << describe(watch.done);
    // Without the session's password the server answers nothing.
    for (const QByteArray &authorization : {QByteArray(), QByteArray("Basic b3BlbmNvZGU6d3Jvbmc=")}) {
        // serveRequest() reports a refusal by throwing, so reaching the line after it is the
        // failure.
        try {
            runTask(serveRequest(ServeEndpoint{session->port(), authorization}, "GET", QStringLiteral("/session"),
                                 std::nullopt));
            ADD_FAILURE() << "the server answered without its password";
        } catch (const AgentError &error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("HTTP 401"))) << error.message().toStdString();
        }
    }
    // Events of another conversation reach neither the tail nor the answer.
    const qsizetype tails = watch.tails.size();
    session->handleEvent(Json{{"type", "message.part.updated"},
                              {"properties", Json{{"sessionID", "ses_other"}, {"part", Json{{"type", "text"}, {"text", "чужое"}}}}}});
    // An idle event marks the end of a turn. If the foreign one were accepted, `turns` would go
    // from 1 to 2.
    session->handleEvent(Json{{"type", "session.idle"}, {"properties", Json{{"sessionID", "ses_other"}}}});
    // That something does not happen cannot be waited for, so a late tail gets a short time to
    // show up before the counts are compared.
    pause(300);
    EXPECT_EQ(watch.tails.size(), tails);
    EXPECT_EQ(watch.turns, 1);
    // The tool's own failure of the conversation ends the run with what it
    // says, without the provider's reply headers.
    const Json failure{{"sessionID", session->sessionId()->toStdString()},
                       {"error", Json{{"name", "APIError"},
                                      {"data", Json{{"message", std::string(500, 'e')},
                                                    {"statusCode", 400},
                                                    {"responseHeaders", Json{{"x-request-id", "req-secret"}}}}}}}};
    // This event carries the session's own identifier, unlike the two above, so it must be acted
    // on.
    session->handleEvent(Json{{"type", "session.error"}, {"properties", failure}});
    ASSERT_TRUE(watch.waitDone(20000));
    // The limit of 400 covers the tool's message without the prefix: "APIError (HTTP 400): " takes
    // 21 characters, which leaves 379 of the 500 letters. The exact comparison also proves that
    // nothing of the reply headers got in.
    EXPECT_EQ(watch.done->error, QStringLiteral("Прогон opencode упал с ошибкой: ") +
                                     (QStringLiteral("APIError (HTTP 400): ") + QString(500, QLatin1Char('e'))).left(400));
    // The answer of the completed turn is kept although the run ended with an error.
    EXPECT_EQ(watch.text(), QStringLiteral("OK"));
    EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 15000));
}

TEST_F(RealOpenCodeTest, FinishBeforeTheFirstIdleEndsThere)
{
    REQUIRE_TOOL("opencode");
    makeRunner(toolPath);
    SessionWatch watch;
    // As the check of a bot's set-up does: finish() right after the start.
    watch.start(*runner, QStringLiteral("привет"), work.path());
    // No turn has been waited for, so finish() may arrive while the agent is still working. The
    // "OK" below shows that the turn was allowed to complete.
    runTask(watch.session->finish());
    ASSERT_TRUE(watch.waitDone(kTurnWait));
    EXPECT_FALSE(watch.done->error) << describe(watch.done);
    EXPECT_EQ(watch.text(), QStringLiteral("OK"));
    EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 15000));
}

TEST_F(RealOpenCodeTest, APermissionRequestEndsTheRun)
{
    REQUIRE_TOOL("opencode");
    // makeRunner() is not used: this test needs a model that calls the shell, and a configuration
    // changed before the runner gets it.
    service = std::make_unique<orvane::test::ModelServiceProcess>(
        Json{{"title", "A title"},
             {"steps", Json::array({Json{{"tool_call", Json{{"name", "bash"},
                                                            {"arguments", Json{{"command", "echo hi"}, {"description", "Says hi"}}}}}}})},
             {"default", Json{{"text", "OK"}}}});
    const ModelProvider provider =
        orvane::test::standIn(QStringLiteral("openai-compatible"), service->baseUrl() + QStringLiteral("/v1/"));
    const QString config = mcpFile("opencode", QStringLiteral("m"), provider);
    // The bot's set-up asks before every shell command; a headless run cannot answer.
    Json file = parseJson(orvane::test::readFile(config));
    file["permission"] = Json{{"bash", "ask"}};
    orvane::test::writeFile(config, dumpPretty(file));
    runner = AgentRunner::byName(QStringLiteral("opencode"), config, QStringLiteral("standin/m"), toolPath, std::nullopt);
    prepare(*runner);
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("выполни команду"), work.path());
    // finish() is not called: the permission request alone has to end the run.
    ASSERT_TRUE(watch.waitDone(kTurnWait));
    EXPECT_TRUE(watch.error().startsWith(QStringLiteral("Прогон запросил разрешение opencode (bash"))) << describe(watch.done);
    EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 15000));
}

TEST_F(RealOpenCodeTest, AFinishThatHadToStopTheServerReportsIt)
{
    REQUIRE_TOOL("opencode");
    makeRunner(toolPath);
    // The "3с" in the expected error comes from this value, so the two change together. It is set
    // before the session starts.
    runner->tuning().finishIdleWait = 3000ms;
    SessionWatch watch;
    // The model never answers: the agent never falls idle.
    watch.start(*runner, QStringLiteral("молчи"), work.path());
    // Makes sure that finish() meets a turn in progress, one that cannot end by itself.
    ASSERT_TRUE(sawRequest(*service, "молчи"));
    runTask(watch.session->finish());
    ASSERT_TRUE(watch.waitDone(20000));
    EXPECT_EQ(watch.done->error, QStringLiteral("Прогон opencode не закончил ход за 3с после завершения — остановлен"));
    EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 15000));
}

} // namespace
} // namespace orvane::agent

namespace orvane::agent {
namespace {

// A resume the tool cannot carry out ends the run with an error before any
// turn, so the run can start again cold.
TEST_F(RealSessionsTest, ResumeOfAnUnknownSessionEndsWithAnError)
{
    struct Tool {
        const char *name;
        const char *unknown;
    };
    // `home` is new for this test, so none of these identifiers can belong to a stored session.
    for (const Tool tool : {Tool{"claude", "3f1c7d1e-0000-4000-8000-000000000000"}, Tool{"codex", "019b0000-0000-7000-8000-000000000000"},
                            Tool{"opencode", "ses_0000000000000000000000000"}}) {
        SCOPED_TRACE(tool.name);
        const QString toolPath = orvane::test::realToolPath(QString::fromUtf8(tool.name));
        if (toolPath.isEmpty())
            GTEST_SKIP() << "the agent tool " << tool.name << " is not installed";
        orvane::test::ModelServiceProcess service(Json{{"title", "A title"}, {"default", Json{{"text", "OK"}}}});
        std::unique_ptr<AgentRunner> runner;
        // A std::string, so that the comparisons below look at the text and not at pointers.
        const std::string name = tool.name;
        if (name == "claude") {
            runner = AgentRunner::byName(QStringLiteral("claude"), mcpFile("claude"), std::nullopt, toolPath,
                                         orvane::test::standIn(QStringLiteral("anthropic"), service.baseUrl() + QLatin1Char('/')));
        } else {
            const ModelProvider provider =
                orvane::test::standIn(QStringLiteral("openai-compatible"), service.baseUrl() + QStringLiteral("/v1/"));
            // Codex takes the provider directly, OpenCode through its configuration file.
            runner = name == "codex"
                         ? AgentRunner::byName(QStringLiteral("codex"), mcpFile("codex"), QStringLiteral("standin-model"), toolPath, provider)
                         : AgentRunner::byName(QStringLiteral("opencode"), mcpFile("opencode", QStringLiteral("m"), provider),
                                               QStringLiteral("standin/m"), toolPath, std::nullopt);
        }
        prepare(*runner);
        SessionWatch watch;
        watch.start(*runner, QStringLiteral("продолжай"), work.path(), QString::fromUtf8(tool.unknown));
        ASSERT_TRUE(watch.waitDone(kTurnWait));
        std::cout << "  " << tool.name << ": " << describe(watch.done) << "\n";
        EXPECT_TRUE(watch.done->error);
        // No turn may be counted, since a cold start after a partly done turn could repeat its
        // work.
        EXPECT_EQ(watch.turns, 0);
        EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 15000));
    }
}

} // namespace
} // namespace orvane::agent

namespace orvane::agent {
namespace {

TEST_F(RealSessionsTest, OpenCodeServerThatCannotComeUpFailsTheStart)
{
    REQUIRE_TOOL("opencode");
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("opencode.json"));
    // Cut off in the middle of an object, so it cannot be parsed as JSON.
    orvane::test::writeFile(broken, "{\"provider\": ");
    struct Case {
        const char *name;
        QString program;
        const char *failure; // the start of the error
    };
    // The server comes up and refuses every conversation with the configuration's error.
    const Case cases[] = {{"a configuration it cannot read", toolPath, "HTTP 400: {\"name\":\"ConfigJsonError\""},
                          {"no such program", QStringLiteral("/nonexistent/opencode"), ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto runner = AgentRunner::byName(QStringLiteral("opencode"), broken, QStringLiteral("standin/m"), c.program,
                                                std::nullopt);
        prepare(*runner);
        try {
            // Called directly and not through a SessionWatch, because the error is expected from
            // the start itself, before there is a session to watch.
            runTask(runner->startSession(QStringLiteral("привет"), work.path(), {}, std::nullopt));
            ADD_FAILURE() << "the session started";
        } catch (const AgentError &error) {
            EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.failure))) << error.message().toStdString();
        }
        // A failed start must clean up too: in the first case the server was already running when
        // the conversation was refused.
        EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 15000));
    }
}

} // namespace
} // namespace orvane::agent
