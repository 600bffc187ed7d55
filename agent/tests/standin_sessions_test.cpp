// The Claude Code and Codex sessions driven against the stand-in tool
// (tools/agent_standin plays their streams on cue): turns, finishing, exit
// codes, stops, the stall guard, the balance watch and resuming.

#include "agent/runner/claude_session.h"
#include "agent/runner/codex_session.h"
#include "agent/runner/runner_patterns.h"
#include "session_test_support.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<AgentRunner> standinRunner(const char *tool, const QString &mcp = QStringLiteral("/nowhere/mcp.json"),
                                           std::optional<QString> model = std::nullopt,
                                           std::optional<ModelProvider> provider = std::nullopt)
{
    auto runner = AgentRunner::byName(QString::fromUtf8(tool), mcp, std::move(model), agentStandinPath(), provider);
    runner->tuning().softGrace = 300ms;
    runner->tuning().hardWait = 2000ms;
    return runner;
}

} // namespace

TEST(StandinSessionsTest, ClaudeTurnsThenFinish)
{
    const auto runner = standinRunner("claude");
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("first"), QDir::tempPath());
    EXPECT_EQ(runner->pids().size(), 1u);
    ASSERT_TRUE(watch.waitTurns(1));
    watch.session->send(QStringLiteral("NORESULT"));
    ASSERT_TRUE(watch.waitTurns(2));
    watch.session->send(QStringLiteral("second"));
    ASSERT_TRUE(watch.waitTurns(3));
    runTask(watch.session->finish());
    ASSERT_TRUE(watch.waitDone()) << describe(watch.done);
    EXPECT_EQ(watch.text(), QStringLiteral("answer 3: second"));
    EXPECT_EQ(watch.done->result.sessionId, QStringLiteral("standin-claude"));
    EXPECT_FALSE(watch.done->error);
    EXPECT_EQ(watch.events, QStringList({"turn", "turn", "turn", "done", "closed"}));
    EXPECT_TRUE(runner->pids().empty());
    // The tail shows the assistant's text and its tool call, input collapsed.
    ASSERT_FALSE(watch.tails.isEmpty());
    EXPECT_TRUE(watch.tails.back().endsWith(QStringLiteral("thinking about second 🔧 Bash {\"command\":\"ls -la\"}")))
        << watch.tails.back().toStdString();
    // A message after the end is ignored; done() gives the stored event.
    watch.session->send(QStringLiteral("late"));
    EXPECT_EQ(runTask(watch.session->done()).result.text, QStringLiteral("answer 3: second"));
}

TEST(StandinSessionsTest, ClaudeEndings)
{
    struct Case {
        const char *name;
        const char *model;     // "exit-N": the stand-in's exit code
        const char *message;   // sent after the first turn
        bool finish;           // finish() instead of waiting for the exit
        const char *stop;      // "", "kill" or "killTree"
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"finish then exit 1 is a normal end", "exit-1", nullptr, true, "", std::nullopt},
        {"exit 1 by itself", "exit-1", "QUIT", false, "", exitCodeErrorText(1)},
        {"exit 0 by itself", "exit-0", "QUIT", false, "", std::nullopt},
        {"soft stop", "exit-0", "WAIT", false, "kill", exitCodeErrorText(-15)},
        {"hard stop", "exit-0", "WAIT", false, "killTree", exitCodeErrorText(-9)},
        {"quota refusal", "exit-0", "BALANCE", false, "", balanceError(QStringLiteral("insufficient_quota"))},
        // The tool's error result ends the run with its text, the payment
        // status with the balance message; the answer of before stays.
        {"error result", "exit-1", "APIERROR401", false, "", QStringLiteral("Not logged in · Please run /login")},
        {"payment refused", "exit-1", "APIERROR402", false, "", balanceError(QStringLiteral("API Error: 402 no money left"), 402)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto runner = standinRunner("claude", QStringLiteral("/m.json"), QString::fromUtf8(c.model));
        SessionWatch watch;
        watch.start(*runner, QStringLiteral("hello"), QDir::tempPath());
        ASSERT_TRUE(watch.waitTurns(1));
        if (c.message)
            watch.session->send(QString::fromUtf8(c.message));
        if (c.finish)
            runTask(watch.session->finish());
        if (std::string_view(c.stop) == "kill") {
            pause(100);
            watch.session->kill();
        } else if (std::string_view(c.stop) == "killTree") {
            pause(100);
            runTask(watch.session->killTree());
        }
        ASSERT_TRUE(watch.waitDone(10000)) << describe(watch.done);
        EXPECT_EQ(watch.done->error, c.error) << describe(watch.done);
        EXPECT_EQ(watch.text(), QStringLiteral("answer 1: hello"));
        EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 3000));
    }
}

TEST(StandinSessionsTest, ClaudeStallStopsTheRun)
{
    const auto runner = standinRunner("claude");
    runner->tuning().silenceLimit = 3s; // checked every second
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("WAIT"), QDir::tempPath());
    ASSERT_TRUE(watch.waitDone(15000));
    EXPECT_EQ(watch.error(), stallErrorText(QStringLiteral("прогон молчал 0 мин — ни одного события прогресса")));
}

TEST(StandinSessionsTest, ClaudeResumesTheStoredSession)
{
    const auto runner = standinRunner("claude");
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("again"), QDir::tempPath(), QStringLiteral("stored-7"));
    // Unknown until the tool reports it.
    ASSERT_TRUE(watch.waitTurns(1));
    EXPECT_EQ(watch.session->sessionId(), QStringLiteral("stored-7"));
    runTask(watch.session->finish());
    ASSERT_TRUE(watch.waitDone());
    EXPECT_EQ(watch.done->result.sessionId, QStringLiteral("stored-7"));
}

TEST(StandinSessionsTest, MissingProgram)
{
    for (const char *tool : {"claude", "codex"}) {
        SCOPED_TRACE(tool);
        const auto runner = AgentRunner::byName(QString::fromUtf8(tool), QStringLiteral("/m.json"), std::nullopt,
                                                QStringLiteral("/nonexistent/agent-tool"), std::nullopt);
        if (std::string_view(tool) == "claude") {
            EXPECT_THROW(runTask(runner->startSession(QStringLiteral("x"), QDir::tempPath(), {}, std::nullopt)), AgentError);
        } else {
            // A Codex session ends at once with the system's reason.
            SessionWatch watch;
            watch.start(*runner, QStringLiteral("x"), QDir::tempPath());
            ASSERT_TRUE(watch.waitDone(5000));
            EXPECT_FALSE(watch.error().isEmpty());
            EXPECT_EQ(watch.turns, 0);
        }
        EXPECT_TRUE(runner->pids().empty());
    }
}

TEST(StandinSessionsTest, ClaudeErrorResultBeforeAnyTurnLeavesNoSession)
{
    const auto runner = standinRunner("claude", QStringLiteral("/m.json"), QStringLiteral("exit-0"));
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("APIERROR402"), QDir::tempPath());
    ASSERT_TRUE(watch.waitDone(10000)) << describe(watch.done);
    EXPECT_EQ(watch.done->error, balanceError(QString(), 402));
    EXPECT_EQ(watch.turns, 0);
    EXPECT_EQ(watch.done->result.sessionId, std::nullopt) << "nothing to go on with";
    EXPECT_EQ(watch.text(), QString()) << "the error is no answer";
    EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 3000));
}

TEST(StandinSessionsTest, CodexQueuesMessagesAsTurnsOfOneThread)
{
    QTemporaryDir dir;
    const QString mcp = dir.filePath(QStringLiteral("codex-mcp.json"));
    writeFile(mcp, R"({"mcpServers":{"orvane":{"url":"http://127.0.0.1:9/mcp","headers":{"Authorization":"Bearer tok-1"}}}})");
    ModelProvider provider;
    provider.id = QStringLiteral("corp");
    provider.name = QStringLiteral("Corp");
    provider.kind = QStringLiteral("openai-compatible");
    provider.baseURL = QStringLiteral("http://127.0.0.1:1/v1");
    provider.apiKey = QStringLiteral("sk-corp");
    const auto runner = standinRunner("codex", mcp, QStringLiteral("m"), provider);
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("first ENV"), QDir::tempPath());
    // Both wait for the first turn, then run one after the other.
    watch.session->send(QStringLiteral("second"));
    watch.session->send(QStringLiteral("third"));
    ASSERT_TRUE(watch.waitTurns(3)) << describe(watch.done);
    const std::optional<QString> thread = watch.session->sessionId();
    ASSERT_TRUE(thread && thread->startsWith(QStringLiteral("thread-standin-")));
    runTask(watch.session->finish());
    ASSERT_TRUE(watch.waitDone());
    EXPECT_FALSE(watch.done->error) << describe(watch.done);
    EXPECT_EQ(watch.text(), QStringLiteral("codex: third (resumed ") + *thread + QLatin1Char(')'));
    EXPECT_EQ(watch.done->result.sessionId, thread);
    EXPECT_EQ(watch.events, QStringList({"turn", "turn", "turn", "done", "closed"}));
    // The first turn had the MCP token and the provider key; the tail saw every turn.
    EXPECT_TRUE(watch.tails.join(QLatin1Char('\n')).contains(QStringLiteral("codex: first ENV token=tok-1 key=sk-corp")));
    EXPECT_TRUE(watch.tails.back().contains(QStringLiteral("🔧 ls")));
    EXPECT_TRUE(runner->pids().empty());
}

TEST(StandinSessionsTest, CodexEndings)
{
    struct Case {
        const char *name;
        const char *message;
        const char *then; // "", "finish", "kill", "killTree"
        std::optional<QString> error;
        int turns;
        std::chrono::seconds silenceLimit = 600s;
    };
    const Case cases[] = {
        {"quota refusal", "BALANCE", "", balanceError(QStringLiteral("Payment Required")), 0},
        {"stall", "WAIT", "", stallErrorText(QStringLiteral("прогон молчал 0 мин — ни одного события прогресса")), 0, 3s},
        {"finish at once ends after the first turn", "hello", "finish", std::nullopt, 1},
        {"exit 2 without completing", "FAIL2", "", exitCodeErrorText(2) + QStringLiteral(": fatal: the stand-in turn failed"), 0},
        {"completed, then exit 1", "COMPLETEDEXIT1", "finish", std::nullopt, 1},
        {"the tool reports a failure", "TURNFAILED", "", QStringLiteral("model refused"), 0},
        // Codex prints an "error" event before each retry: a turn that then
        // completes succeeded, one that fails says why it failed at last.
        {"a retry that recovers", "RETRIED", "finish", std::nullopt, 1},
        {"retries that run out", "GIVEUP", "", QStringLiteral("unexpected status 500: down"), 0},
        {"retries of a refused payment", "NOFUNDS", "", balanceError(QStringLiteral("Payment Required")), 0},
        {"soft stop", "WAIT", "kill", QStringLiteral("Прогон остановлен"), 0},
        {"hard stop", "WAIT", "killTree", QStringLiteral("Прогон остановлен"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto runner = standinRunner("codex");
        runner->tuning().silenceLimit = c.silenceLimit;
        SessionWatch watch;
        watch.start(*runner, QString::fromUtf8(c.message), QDir::tempPath());
        const std::string_view then(c.then);
        if (then == "finish") {
            runTask(watch.session->finish());
        } else if (then == "kill" || then == "killTree") {
            ASSERT_TRUE(waitUntil([&] { return !runner->pids().empty(); }, 3000));
            pause(200);
            if (then == "kill")
                watch.session->kill();
            else
                runTask(watch.session->killTree());
            // The end comes at once, before the process has gone.
            EXPECT_TRUE(watch.session->doneEvent());
        }
        ASSERT_TRUE(watch.waitDone(10000));
        EXPECT_EQ(watch.done->error, c.error) << describe(watch.done);
        EXPECT_EQ(watch.turns, c.turns);
        EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 5000));
        // Nothing runs after the end.
        watch.session->send(QStringLiteral("more"));
        pause(100);
        EXPECT_TRUE(runner->pids().empty());
    }
}

TEST(StandinSessionsTest, CodexResumesTheStoredThread)
{
    const auto runner = standinRunner("codex");
    SessionWatch watch;
    watch.start(*runner, QStringLiteral("again"), QDir::tempPath(), QStringLiteral("thread-stored"));
    EXPECT_EQ(watch.session->sessionId(), QStringLiteral("thread-stored"));
    runTask(watch.session->finish());
    ASSERT_TRUE(watch.waitDone());
    EXPECT_EQ(watch.text(), QStringLiteral("codex: again (resumed thread-stored)"));
    EXPECT_EQ(watch.done->result.sessionId, QStringLiteral("thread-stored"));
}

// A session freed while its tool still runs (an owner's stop: the run ends
// at once and lets its session go while the process is being stopped) is
// never called back by the process's end, and leaves no process behind.
TEST(StandinSessionsTest, ASessionFreedWhileItsToolRunsIsNeverCalledBack)
{
    struct Case {
        const char *tool;
        const char *then; // "kill" (the owner's stop) or "" (freed while working)
    };
    const Case cases[] = {{"codex", "kill"}, {"codex", ""}, {"claude", "kill"}, {"claude", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.then);
        const auto runner = standinRunner(c.tool);
        SessionWatch watch;
        watch.start(*runner, QStringLiteral("WAIT"), QDir::tempPath());
        ASSERT_TRUE(waitUntil([&] { return !runner->pids().empty(); }, 3000));
        const std::vector<qint64> pids = runner->pids();
        pause(100);
        if (std::string_view(c.then) == "kill") {
            watch.session->kill();
            if (std::string_view(c.tool) == "codex")
                ASSERT_TRUE(watch.waitDone(5000)) << "a stopped Codex run ends at once";
        }
        watch.session.reset();
        EXPECT_TRUE(runner->pids().empty());
        pause(100);
        for (const qint64 pid : pids)
            EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }, 5000)) << "process " << pid << " left";
    }
}

// An OpenCode server that dies before it serves: the start fails with what
// it said on standard error, and leaves no process.
TEST(StandinSessionsTest, AnOpenCodeServerThatDiesAtStartSaysWhy)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("opencode"));
    writeFile(program, "#!/bin/sh\necho 'Error: database is locked' >&2\nexit 1\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto runner = AgentRunner::byName(QStringLiteral("opencode"), dir.filePath(QStringLiteral("opencode.json")),
                                      QStringLiteral("m"), program, std::nullopt);
    try {
        runTask(runner->startSession(QStringLiteral("привет"), dir.path(), {}, std::nullopt));
        ADD_FAILURE() << "the start succeeded";
    } catch (const AgentError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("opencode serve упал на старте (код 1): Error: database is locked"));
    }
    EXPECT_TRUE(runner->pids().empty());
}

// A bot stopped while its OpenCode server is still coming up (a settings
// change, a move, a fatal error: the host frees the runner after a short
// wait for the runs): the start ends at once, stops the server it started
// and starts no other one, even when that server exits on a port another
// program took meanwhile (which would otherwise start one on another port).
TEST(StandinSessionsTest, AnOpenCodeStartEndsWhenItsBotIsStopped)
{
    struct Case {
        const char *name;
        bool freeRunner;   // the runner goes (else its starts are cancelled)
        bool portTaken;    // the server then exits as on a taken port
    };
    const Case cases[] = {{"runner freed", true, false},
                          {"runner freed, then the port was taken", true, true},
                          {"starts cancelled", false, false},
                          {"starts cancelled, then the port was taken", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString starts = dir.filePath(QStringLiteral("starts"));
        const QString go = dir.filePath(QStringLiteral("go"));
        // Slow to come up: it never says it listens, and exits when told.
        const QString program = dir.filePath(QStringLiteral("opencode"));
        writeFile(program, QStringLiteral("#!/bin/sh\necho $$ >> '%1'\nwhile [ ! -e '%2' ]; do sleep 0.05; done\nexit 1\n")
                               .arg(starts, go)
                               .toUtf8());
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto runner = AgentRunner::byName(QStringLiteral("opencode"), dir.filePath(QStringLiteral("opencode.json")),
                                          QStringLiteral("m"), program, std::nullopt);
        runner->tuning().softGrace = 300ms;
        runner->tuning().serveStartLimit = 60s;
        std::vector<std::unique_ptr<QTcpServer>> others;
        runner->tuning().onServePortChosen = [&](quint16 port) {
            if (!c.portTaken)
                return;
            others.push_back(std::make_unique<QTcpServer>());
            others.back()->listen(QHostAddress::LocalHost, port);
        };
        std::exception_ptr error;
        std::optional<std::unique_ptr<RunnerSession>> session;
        QCoro::Task<void> starting = test::detail::catchInto(
            runner->startSession(QStringLiteral("привет"), dir.path(), {}, std::nullopt), error, session);
        ASSERT_TRUE(waitUntil([&] { return readFile(starts).count('\n') == 1; }, 5000));
        ASSERT_EQ(runner->pids().size(), 1u);
        const qint64 pid = runner->pids().front();
        if (c.freeRunner)
            runner.reset();
        else
            runner->cancelStarts();
        if (c.portTaken)
            writeFile(go, "");
        ASSERT_TRUE(waitUntil([&] { return starting.isReady(); }, 5000)) << "the start still waits for its server";
        EXPECT_FALSE(session) << "a session was started";
        EXPECT_TRUE(error) << "the start did not fail";
        EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }, 5000)) << "the server was left running";
        pause(300);
        EXPECT_EQ(readFile(starts).count('\n'), 1) << "another server was started";
        if (runner)
            EXPECT_TRUE(waitUntil([&] { return runner->pids().empty(); }, 5000));
    }
}
