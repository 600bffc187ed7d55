// Agent processes with the stand-in tool: exits, output while running, the
// balance watch and the stall guard on real output.

#include "agent/runner/agent_runner.h"
#include "agent/runner/process_tree.h"
#include "agent/runner/run_tail.h"
#include "agent/runner/runner_patterns.h"
#include "agent/runner/runner_session.h"
#include "agent/runner/stall_guard.h"
#include "agent_test_support.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using orvane::test::runTask;
using orvane::test::waitUntil;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<AgentRunner> standinRunner(const std::optional<ModelProvider> &provider = std::nullopt)
{
    return AgentRunner::byName(QStringLiteral("claude"), QStringLiteral("/bot/claude-mcp.json"), std::nullopt, test::agentStandinPath(), provider);
}

// Gathers both pipes of one process. The slots capture this object's address, so it must not move
// and must outlive the last piece of output; the tests ensure that by awaiting finished() before
// it leaves scope.
struct Collected {
    QString out;
    QString err;
    std::vector<Json> events;
    JsonLineReader reader;
    // Call it before the start: a piece emitted before the connection is made is lost.
    void watch(AgentProcess &process)
    {
        QObject::connect(&process, &AgentProcess::standardOutput, [this](const QString &piece) {
            out += piece;
            // A piece follows the pipe, not the lines, so one reader is kept for the whole run to
            // join an event split over two pieces.
            reader.addChunk(piece, [this](const Json &event) { events.push_back(event); });
        });
        QObject::connect(&process, &AgentProcess::standardError, [this](const QString &piece) { err += piece; });
    }
};

// A clock that stands still until a test writes its fields, so half an hour of silence passes at
// once. The test keeps a shared pointer to it and moves the time under a guard that is already
// running.
class FakeClock : public StallClock {
public:
    std::chrono::steady_clock::time_point monotonicNow() const override { return mono; }
    std::chrono::system_clock::time_point wallNow() const override { return wall; }
    std::chrono::steady_clock::time_point mono{};
    std::chrono::system_clock::time_point wall{};
};

} // namespace

TEST(AgentProcessTest, ExitCodesOfACrash)
{
    struct Case {
        const char *name;
        QStringList args;
        // A death by signal is reported as the negative signal number, so -11 is SIGSEGV; an
        // ordinary exit keeps its own code, such as 3.
        int code;
    };
    const Case cases[] = {{"signal", {QStringLiteral("crash")}, -11},
                          {"exit code", {QStringLiteral("crash"), QStringLiteral("--code"), QStringLiteral("3")}, 3},
                          {"refused resume", {QStringLiteral("resume"), QStringLiteral("--resume"), QStringLiteral("ses-9")}, 1}};
    const auto runner = standinRunner();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AgentProcess> process = runner->newProcess();
        Collected seen;
        seen.watch(*process);
        runTask(runner->start(*process, c.args, QDir::tempPath()));
        // The tool may have exited before this call, so finished() must also give the code of a
        // process that is already gone. The checks below also need all output delivered by then.
        EXPECT_EQ(runTask(process->finished()), c.code);
        EXPECT_EQ(exitCodeErrorText(c.code), QStringLiteral("Агент завершился с кодом %1").arg(c.code));
        // A refused resume leaves plain text on standard error. The two crashes print an event
        // first, so at(0) throws here if output written just before the death was lost.
        if (QString::fromUtf8(c.name) == QStringLiteral("refused resume"))
            EXPECT_EQ(seen.err, QStringLiteral("No conversation found with session ID: ses-9\n"));
        else
            EXPECT_EQ(seen.events.at(0)["session_id"], "standin-crash");
    }
    // Every process has exited by now. A pid left in the list would be dangerous, since the system
    // can give the same number to another program.
    EXPECT_TRUE(runner->pids().empty());
}

TEST(AgentProcessTest, ArgumentsEnvironmentAndFolderReachTheTool)
{
    ModelProvider provider;
    provider.id = QStringLiteral("loc");
    provider.kind = QStringLiteral("anthropic");
    provider.baseURL = QStringLiteral("http://127.0.0.1:9/");
    provider.apiKey = QStringLiteral("sk-local");
    const auto runner = standinRunner(provider);
    QTemporaryDir work;
    // Each --env names a variable that the tool reports back. The last argument holds spaces, a
    // semicolon, $( ) and backquotes, which a shell would split or run, so it arrives whole only
    // if it is passed as one plain argument.
    const QStringList args{QStringLiteral("echo"), QStringLiteral("--env"), QStringLiteral("ANTHROPIC_BASE_URL"), QStringLiteral("--env"),
                           QStringLiteral("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("--env"), QStringLiteral("EXTRA"),
                           QStringLiteral("a prompt with spaces; $(and) `quotes`")};
    std::unique_ptr<AgentProcess> process = runner->newProcess();
    Collected seen;
    seen.watch(*process);
    // EXTRA comes from this call and the two ANTHROPIC variables from the provider; the tool must
    // see both sets together.
    runTask(runner->start(*process, args, work.path(), {{QStringLiteral("EXTRA"), QStringLiteral("x")}}));
    EXPECT_EQ(runTask(process->finished()), 0);
    ASSERT_EQ(seen.events.size(), 1u);
    const Json &echo = seen.events[0];
    // argv also counts the program itself: 8 arguments give 9 entries.
    EXPECT_EQ(echo["argv"].size(), size_t(args.size() + 1));
    EXPECT_EQ(echo["argv"].back(), "a prompt with spaces; $(and) `quotes`");
    // The tool reports its folder with links resolved, so the expected path is resolved too;
    // otherwise a temporary folder behind a link would not match.
    EXPECT_EQ(echo["cwd"], QDir(work.path()).canonicalPath().toStdString());
    // The base URL was given with a trailing slash and must reach the tool without it.
    EXPECT_EQ(echo["env"]["ANTHROPIC_BASE_URL"], "http://127.0.0.1:9");
    EXPECT_EQ(echo["env"]["ANTHROPIC_AUTH_TOKEN"], "sk-local");
    EXPECT_EQ(echo["env"]["EXTRA"], "x");
}

// Low power is read at each start: a new command line, and every later
// process of a runner (a Codex turn), starts in the batch class while it is
// on, and so does what that process starts.
TEST(AgentProcessTest, LowPowerStartsEachNewProcessInTheBatchClass)
{
    // The low power switch is static and would leak into later tests. A destructor turns it off on
    // every way out, an exception included.
    struct Reset {
        ~Reset() { AgentRunner::setLowPower(false); }
    } reset;
    // The shell takes the tool's place, so the arguments go straight to it. In the command,
    // /proc/self is the process that reads the file, so cut reports the class it inherited itself.
    const auto runner = AgentRunner::byName(QStringLiteral("codex"), QStringLiteral("/bot/codex-mcp.json"), std::nullopt,
                                            QStringLiteral("/bin/sh"), std::nullopt);
    // The scheduling policy of a program the started shell runs (field 41
    // of its stat line): 3 is SCHED_BATCH, 0 the normal class.
    const QStringList args{QStringLiteral("-c"), QStringLiteral("cut -d' ' -f41 /proc/self/stat")};
    // One runner serves all four passes: off, on, on again, off. A value remembered from the
    // runner's creation or from the first start would fail at the second pass.
    for (const bool low : {false, true, true, false}) {
        SCOPED_TRACE(low ? "low power" : "normal");
        AgentRunner::setLowPower(low);
        std::unique_ptr<AgentProcess> process = runner->newProcess();
        Collected seen;
        seen.watch(*process);
        runTask(runner->start(*process, args, QDir::tempPath()));
        EXPECT_EQ(runTask(process->finished()), 0);
        EXPECT_EQ(seen.out.trimmed(), low ? QStringLiteral("3") : QStringLiteral("0"));
    }
}

TEST(AgentProcessTest, OutputIsReadWhileTheToolRuns)
{
    // 4 MB on each pipe: far more than a pipe holds, so a reader that waited
    // for the exit would never see one.
    const auto runner = standinRunner();
    std::unique_ptr<AgentProcess> process = runner->newProcess();
    QStringList tails;
    // The second callback gives the text for an event: the result's own text for the final one,
    // and a fixed word for the rest, so the end of the tail is easy to recognise.
    RunTail tail([&](const QString &text) { tails << text; }, [](const Json &event) -> std::optional<QString> {
        if (event.value("type", std::string()) == "result")
            return toQString(event.value("result", std::string()));
        return QStringLiteral("line");
    });
    qint64 errChars = 0;
    QObject::connect(process.get(), &AgentProcess::standardOutput, [&](const QString &piece) { tail.addChunk(piece); });
    QObject::connect(process.get(), &AgentProcess::standardError, [&](const QString &piece) { errChars += piece.size(); });
    runTask(runner->start(*process, {QStringLiteral("flood"), QStringLiteral("--bytes"), QStringLiteral("4000000")}, QDir::tempPath()));
    const std::optional<int> code = runTask(process->waitForExit(20s));
    // An optional without a value is not equal to 0, so a wait that ends without an exit code
    // fails here, before the counts are looked at.
    ASSERT_EQ(code, 0);
    EXPECT_GE(errChars, 4000000);
    EXPECT_GT(tails.size(), 10000);
    EXPECT_TRUE(tail.text().endsWith(QStringLiteral("\nflooded")));
    // The tail is bounded: after more than 10000 updates it holds just 12 lines, with the result
    // as the last.
    EXPECT_EQ(tail.lines().size(), 12);
}

TEST(AgentProcessTest, BalanceRefusalStopsTheTree)
{
    const auto runner = standinRunner();
    std::unique_ptr<AgentProcess> process = runner->newProcess();
    BalanceWatch watch;
    std::optional<QString> error;
    int pieces = 0;
    ProcessTreeControl control;
    control.softGrace = 200ms;
    QObject::connect(process.get(), &AgentProcess::standardError, [&](const QString &piece) {
        ++pieces;
        // The watch is kept across pieces because the refusal arrives in two; looking at each
        // piece alone could miss it. The stop is requested from inside the output signal, and the
        // exit is awaited later, outside it.
        if (auto message = watch.add(piece)) {
            error = message;
            control.softStop(process.get());
        }
    });
    runTask(runner->start(*process, {QStringLiteral("balance")}, QDir::tempPath()));
    // -15 is SIGTERM: the soft stop ended the tool, which neither exited by itself nor needed
    // SIGKILL (-9).
    EXPECT_EQ(runTask(process->waitForExit(10s)), -15);
    EXPECT_GE(pieces, 2); // the complaint came in two pieces
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, balanceError(QStringLiteral("Insufficient_Quota")));
}

TEST(AgentProcessTest, StallGuardStopsASilentRunWithInjectedTime)
{
    struct Case {
        const char *mode;
        std::chrono::seconds quietFor; // still alive after this much silence
        std::chrono::seconds firesAfter;
        const char *reason;
    };
    // Each case brackets a limit from both sides. A silent tool survives 600 s and is stopped at
    // 610 s, reported as 10 minutes; one that announced a retry survives 1790 s and is stopped at
    // 1800 s.
    const Case cases[] = {{"silent", 600s, 610s, "прогон молчал 10 мин — ни одного события прогресса"},
                          {"retrying", 1790s, 1800s, "прогон молчал 30 мин — ни одного события прогресса"}};
    const auto runner = standinRunner();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        auto clock = std::make_shared<FakeClock>();
        std::unique_ptr<AgentProcess> process = runner->newProcess();
        std::optional<QString> error;
        ProcessTreeControl control;
        control.softGrace = 200ms;
        // Runs inside guard.check(), so the error is already set when advanceTo() returns and can
        // be checked without waiting.
        StallGuard guard([&](const QString &reason) {
            error = stallErrorText(reason);
            control.softStop(process.get());
        }, clock);
        int pieces = 0;
        // Both pipes feed the guard, because what the tool said decides how long it may stay
        // silent. The counter tells the test when that line has been seen; moving the time earlier
        // would apply the wrong limit.
        QObject::connect(process.get(), &AgentProcess::standardOutput, [&](const QString &piece) { ++pieces; guard.classify(piece); });
        QObject::connect(process.get(), &AgentProcess::standardError, [&](const QString &piece) { ++pieces; guard.classify(piece); });
        // Once the process is gone there is nothing left to watch, and a later check must not ask
        // for another stop.
        QObject::connect(process.get(), &AgentProcess::exitedWith, [&](int) { guard.stop(); });
        runTask(runner->start(*process, {QString::fromUtf8(c.mode)}, QDir::tempPath()));
        guard.start();
        // The tool's one line arrives at time 0; then it stays silent.
        ASSERT_TRUE(waitUntil([&] { return pieces > 0; }, 3000));
        // Moves both clocks by the same amount, so they agree on how much time has passed, then
        // checks directly so that no real time is needed.
        auto advanceTo = [&](std::chrono::seconds t) {
            clock->mono = std::chrono::steady_clock::time_point{} + t;
            clock->wall = std::chrono::system_clock::time_point{} + t;
            guard.check();
        };
        advanceTo(c.quietFor);
        EXPECT_FALSE(error);
        advanceTo(c.firesAfter);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, stallErrorText(QString::fromUtf8(c.reason)));
        EXPECT_EQ(runTask(process->waitForExit(5s)), -15);
    }
}

TEST(AgentProcessTest, AMissingProgramFailsToStart)
{
    // Found missing by the keeper's check before the start, or by the start
    // itself when no keeper runs the tool.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "under the keeper" : "started directly");
        AgentProcess::setKeepsTrees(kept);
        const auto runner =
            AgentRunner::byName(QStringLiteral("codex"), {}, {}, QStringLiteral("/nonexistent/codex"), {});
        std::unique_ptr<AgentProcess> process = runner->newProcess();
        // A missing program must surface as an error from start() itself, not as an exit code
        // later.
        EXPECT_THROW(runTask(runner->start(*process, {QStringLiteral("exec")}, QDir::tempPath())), AgentError);
        EXPECT_TRUE(runner->pids().empty());
    }
    // The switch is static and outlives the test. The EXPECT checks above do not return early, so
    // this line is reached even when one fails.
    AgentProcess::setKeepsTrees(true);
}

// A process freed while its start still waits for the program ends that
// start with an error, from the event loop, instead of leaving it waiting
// for ever (its frame, and the caller's, would never be freed).
TEST(AgentProcessTest, AProcessFreedWhileStartingEndsItsStart)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "under the keeper" : "started directly");
        AgentProcess::setKeepsTrees(kept);
        auto process = std::make_unique<AgentProcess>();
        bool ended = false;
        bool failed = false;
        // The lambda captures nothing and takes its state as parameters: captures would live in
        // the lambda object, not in the coroutine's frame, while these references are to variables
        // that outlast the wait.
        auto starting = [](AgentProcess &p, bool &ended, bool &failed) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> start = p.start({QStringLiteral("/bin/sleep"), QStringLiteral("30")}, QDir::tempPath());
                co_await std::move(start);
            } catch (const AgentError &) {
                failed = true;
            }
            // Set on both outcomes, so ended says that the start returned and failed says that it
            // threw.
            ended = true;
        };
        // The coroutine runs at once up to its first wait, so after this line it is either
        // suspended in start() or already over. The test needs the first, or there would be no
        // pending start to free.
        QCoro::Task<void> task = starting(*process, ended, failed);
        ASSERT_FALSE(ended) << "the start did not wait";
        process.reset();
        // Resuming inside the destructor would run the caller's code while the process object is
        // half destroyed. The error may come only once waitUntil() below runs the event loop.
        EXPECT_FALSE(ended) << "resumed inside the destructor";
        EXPECT_TRUE(waitUntil([&] { return ended; }, 5000));
        EXPECT_TRUE(failed);
    }
    AgentProcess::setKeepsTrees(true);
}
