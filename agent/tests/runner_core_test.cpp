// The runner core: choosing a runner, the command line, output lines, the
// run tail, the balance watch and the session's final event.

#include "agent/runner/agent_runner.h"
#include "agent/runner/output_lines.h"
#include "agent/runner/qos_platform.h"
#include "agent/runner/run_tail.h"
#include "agent/runner/runner_patterns.h"
#include "agent/runner/runner_session.h"
#include "support/testing/run_task.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using orvane::test::runTask;

namespace {

// Tests the runner's parts in isolation, without starting an agent tool. Names and providers go
// through AgentRunner::byName, output goes piece by piece into the line reader, the run tail and
// the balance watch, and a session is ended by hand to see who receives the final event. The
// low-power flag and the QosPlatform instance are shared by the whole process, so the test that
// changes them has to restore them. The session tests need a running event loop, which runTask and
// waitUntil provide.
ModelProvider provider(const char *kind)
{
    ModelProvider p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Prov");
    p.kind = QString::fromUtf8(kind);
    p.baseURL = QStringLiteral("https://models.example/");
    p.apiKey = QStringLiteral("sk-1");
    return p;
}

// Turns a refusal into its message so that cases can be compared as strings. Success gives the
// fixed marker text instead, and an exception other than AgentError goes on to fail the test.
QString byNameFailure(const char *runner, const ModelProvider &p)
{
    try {
        AgentRunner::byName(QString::fromUtf8(runner), QStringLiteral("/m.json"), std::nullopt, std::nullopt, p);
    } catch (const AgentError &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

// A session whose ending the test drives by hand.
class ManualSession : public RunnerSession {
public:
    // The overrides do nothing, so the session ends only when a test calls emitDone or closeEvents
    // or destroys it. The using lines below make the emitting methods callable from the tests.
    void send(const QString &) override {}
    QCoro::Task<void> finish() override { co_return; }
    void kill() override {}
    QCoro::Task<void> killTree() override { co_return; }
    std::optional<QString> sessionId() const override { return std::nullopt; }
    using RunnerSession::closeEvents;
    using RunnerSession::emitDone;
    using RunnerSession::emitTurnDone;
};

// Restores the shared state from a destructor, so it also happens when a failed assertion leaves
// the test early.
struct QosReset {
    ~QosReset()
    {
        AgentRunner::setLowPower(false);
        QosPlatform::instance().configure(QosPlatform::Form::Linux);
    }
};

} // namespace

TEST(RunnerCoreTest, ChoosesTheRunnerByName)
{
    struct Case {
        const char *name;
        AgentRunner::Tool tool;
        const char *executable;
    };
    // The last two rows fix the fallback: an empty name and an unknown one both give the Claude
    // runner instead of an error.
    const Case cases[] = {{"claude", AgentRunner::Tool::Claude, "claude"},
                          {"codex", AgentRunner::Tool::Codex, "codex"},
                          {"opencode", AgentRunner::Tool::OpenCode, "opencode"},
                          {"", AgentRunner::Tool::Claude, "claude"},
                          {"gemini", AgentRunner::Tool::Claude, "claude"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto runner = AgentRunner::byName(QString::fromUtf8(c.name), QStringLiteral("/m.json"), QStringLiteral("m"), std::nullopt, std::nullopt);
        EXPECT_EQ(runner->tool(), c.tool);
        EXPECT_EQ(runner->executable(), QString::fromUtf8(c.executable));
        EXPECT_EQ(runner->model(), QStringLiteral("m"));
        // Choosing a runner starts no process, so it has no process ids yet.
        EXPECT_TRUE(runner->pids().empty());
    }
    // A given path replaces the tool's default executable name.
    EXPECT_EQ(AgentRunner::byName(QStringLiteral("codex"), {}, {}, QStringLiteral("/opt/codex"), {})->executable(), QStringLiteral("/opt/codex"));
}

TEST(RunnerCoreTest, ProviderMustFitTheRunner)
{
    // The refusal names the provider, its kind and the runner, and is compared in full because it
    // is text for the user.
    EXPECT_EQ(byNameFailure("codex", provider("anthropic")),
              QStringLiteral("Провайдер «Prov» (anthropic) несовместим с раннером codex: раннер codex понимает только openai-совместимые провайдеры."));
    EXPECT_EQ(byNameFailure("claude", provider("anthropic")), QStringLiteral("(no failure)"));
    // The id becomes part of config keys such as model_providers.p1, where a quote would alter how
    // the key is read. It is tried with claude, whose provider kind fits, so only the id can cause
    // the refusal.
    ModelProvider badId = provider("anthropic");
    badId.id = QStringLiteral("a\"b");
    EXPECT_TRUE(byNameFailure("claude", badId).startsWith(QStringLiteral("Недопустимый идентификатор провайдера")));
    // The kind fits codex here, which leaves the plain http address as the reason for the refusal.
    ModelProvider plain = provider("openai-compatible");
    plain.baseURL = QStringLiteral("http://models.example");
    EXPECT_TRUE(byNameFailure("codex", plain).contains(QStringLiteral("только по https")));
}

TEST(RunnerCoreTest, ToolEnvironment)
{
    const auto claude = AgentRunner::byName(QStringLiteral("claude"), {}, {}, {}, provider("anthropic"));
    EXPECT_EQ(claude->environmentAdditions(),
              (AgentProcess::Environment{{QStringLiteral("ANTHROPIC_BASE_URL"), QStringLiteral("https://models.example")},
                                         {QStringLiteral("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("sk-1")}}));
    EXPECT_TRUE(AgentRunner::byName(QStringLiteral("claude"), {}, {}, {}, {})->environmentAdditions().isEmpty());
    // Only the key goes into Codex's environment; the address is passed as a command-line option.
    const auto codex = AgentRunner::byName(QStringLiteral("codex"), {}, {}, {}, provider("openai-compatible"));
    EXPECT_EQ(codex->environmentAdditions(), (AgentProcess::Environment{{QStringLiteral("ORVANE_PROVIDER_KEY"), QStringLiteral("sk-1")}}));
    // OpenCode gets the path of its config file, and that is present even without a provider.
    const auto opencode = AgentRunner::byName(QStringLiteral("opencode"), QStringLiteral("/bot/opencode.json"), {}, {}, {});
    EXPECT_EQ(opencode->environmentAdditions(), (AgentProcess::Environment{{QStringLiteral("OPENCODE_CONFIG"), QStringLiteral("/bot/opencode.json")}}));
}

TEST(RunnerCoreTest, LowPowerCommandLine)
{
    // Declared first so that it is destroyed last, after everything the test sets up.
    QosReset reset;
    const QStringList argv{QStringLiteral("claude"), QStringLiteral("-p"), QStringLiteral("hi")};
    EXPECT_EQ(AgentRunner::wrapQoS(argv), argv);
    AgentRunner::setLowPower(true);
    // Linux has no taskpolicy: unchanged.
    EXPECT_EQ(AgentRunner::wrapQoS(argv), argv);

    // Records every path the check below is asked about, to show how often the lookup really
    // happens.
    QStringList looked;
    QosPlatform::instance().configure(QosPlatform::Form::MacOs, [&](const QString &path) {
        looked << path;
        return path == QStringLiteral("/usr/sbin/taskpolicy");
    });
    // The prefix adds three arguments in front of the three in argv, giving the six counted on the
    // next line. That second call must not search again.
    EXPECT_EQ(AgentRunner::wrapQoS(argv), (QStringList{QStringLiteral("/usr/sbin/taskpolicy"), QStringLiteral("-c"), QStringLiteral("utility")} + argv));
    EXPECT_EQ(AgentRunner::wrapQoS(argv).size(), 6);
    EXPECT_EQ(looked, QStringList{QStringLiteral("/usr/sbin/taskpolicy")}); // worked out once

    // Configuring again discards the remembered path. The first location now fails, so the second
    // one is used.
    QosPlatform::instance().configure(QosPlatform::Form::MacOs, [](const QString &path) { return path == QStringLiteral("/usr/bin/taskpolicy"); });
    EXPECT_EQ(AgentRunner::wrapQoS(argv).first(), QStringLiteral("/usr/bin/taskpolicy"));
    // With taskpolicy in neither place the command still runs, only without the prefix.
    QosPlatform::instance().configure(QosPlatform::Form::MacOs, [](const QString &) { return false; });
    EXPECT_EQ(AgentRunner::wrapQoS(argv), argv);
    AgentRunner::setLowPower(false);
    // The tool would be found everywhere, so the unchanged command shows that the flag alone
    // decides.
    QosPlatform::instance().configure(QosPlatform::Form::MacOs, [](const QString &) { return true; });
    EXPECT_EQ(AgentRunner::wrapQoS(argv), argv);
}

TEST(RunnerCoreTest, JsonLines)
{
    JsonLineReader reader;
    std::vector<std::string> seen;
    auto collect = [&](const Json &object) { seen.push_back(object.dump()); };
    // No line break yet, so the half object is held back and nothing is reported.
    reader.addChunk(u"{\"a\":", collect);
    EXPECT_TRUE(seen.empty());
    // The first characters finish {"a":1}. The blank line, the plain text, the broken object and
    // the array are skipped without an error, {"b":2} is accepted despite the spaces around it,
    // and {"c" stays in the buffer because its line has not ended.
    reader.addChunk(u"1}\n   \n not json\n{broken\n[1,2]\n  {\"b\":2}  \n{\"c\"", collect);
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));
    EXPECT_EQ(reader.buffer(), QStringLiteral("{\"c\""));
    reader.addChunk(u":3}\n", collect);
    EXPECT_EQ(seen.back(), R"({"c":3})");
    EXPECT_TRUE(reader.buffer().isEmpty());
}

TEST(RunnerCoreTest, RunTailKeepsTwelveLinesAndFifteenHundredCharacters)
{
    QStringList tails;
    // The first callback receives the whole tail after each change; the second picks the line out
    // of an event, with nullopt meaning the event has none.
    RunTail tail([&](const QString &text) { tails << text; },
                 [](const Json &event) -> std::optional<QString> {
                     if (!event.contains("line"))
                         return std::nullopt;
                     return toQString(event["line"].get<std::string>());
                 });
    // Each of the 13 lines causes one report, but only 12 are kept, so l1 drops out and l2 becomes
    // the first.
    for (int i = 1; i <= 13; ++i)
        tail.addChunk(QStringLiteral("{\"line\":\"l%1\"}\n").arg(i));
    EXPECT_EQ(tails.size(), 13);
    EXPECT_EQ(tail.lines().size(), 12);
    EXPECT_EQ(tail.lines().first(), QStringLiteral("l2"));
    EXPECT_EQ(tails.last(), tail.lines().join(QLatin1Char('\n')));

    // Empty lines and events without a line change nothing.
    tail.addChunk(u"{\"line\":\"\"}\n{\"other\":1}\n");
    EXPECT_EQ(tails.size(), 13);

    // Twelve new lines push out all the old ones. Joined they have 12 × 200 characters plus 11
    // line breaks, 2411 in all; the last 1500 are kept behind an ellipsis, hence 1501. The cut
    // falls inside the line of e's, and the end is the twelfth letter, l.
    for (int i = 0; i < 12; ++i)
        tail.addEvent(Json{{"line", std::string(200, char('a' + i))}});
    const QString text = tails.last();
    EXPECT_EQ(text.size(), 1501);
    EXPECT_TRUE(text.startsWith(QStringLiteral("…")));
    EXPECT_TRUE(text.endsWith(QString(200, QLatin1Char('l'))));

    // One line longer than the limit is cut as well: its last 1500 characters fill the tail and
    // the earlier lines no longer show.
    tail.addEvent(Json{{"line", std::string(5000, 'z')}});
    EXPECT_EQ(tails.last(), QStringLiteral("…") + QString(1500, QLatin1Char('z')));
}

TEST(RunnerCoreTest, BalanceRefusalSplitOverTwoPieces)
{
    BalanceWatch watch;
    // Neither piece matches by itself; the watch has to join them. The message below quotes the
    // matched words in their original case.
    EXPECT_FALSE(watch.add(u"Error: Insuff"));
    const auto message = watch.add(u"icient_Quota reached");
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, QStringLiteral("Провайдер отклонил запрос: нет баланса/квоты (Insufficient_Quota). Пополните аккаунт раннера и перезапустите прогон репликой в треде."));
    EXPECT_FALSE(watch.add(u"insufficient funds")); // only the first hit counts

    struct Case {
        const char *text;
        bool hit;
    };
    // The misses mark the pattern's edges: a hyphen between the words does not count, nor does the
    // word credit without a limit.
    const Case cases[] = {{"insufficient balance", true}, {"Credit limit exceeded", true}, {"402 Payment Required", true},
                          {"insufficient-quota", false},  {"credit card", false}};
    for (const Case &c : cases)
        EXPECT_EQ(balanceError(QString::fromUtf8(c.text)).has_value(), c.hit) << c.text;

    // Only the last 400 characters are examined.
    BalanceWatch far;
    // These 13 characters are followed by 400 others, so they have left the examined stretch when
    // quota arrives and the two halves are not joined.
    EXPECT_FALSE(far.add(u"insufficient_"));
    EXPECT_FALSE(far.add(QString(400, QLatin1Char('x'))));
    EXPECT_FALSE(far.add(u"quota"));
}

TEST(RunnerCoreTest, MarkersMatchAnywhereInAnyCase)
{
    // Covers spellings with a space, a hyphen or nothing between the words, upper and lower case,
    // and a Russian phrase.
    for (const char *text : {"Retrying in 5s", "RATE LIMIT hit", "rate-limit", "ratelimit", "ECONNRESET", "повторная попытка", "Connection refused"})
        EXPECT_TRUE(netWaitMarker().match(QString::fromUtf8(text)).hasMatch()) << text;
    // Ordinary build output must not be taken for waiting on the network.
    EXPECT_FALSE(netWaitMarker().match(QStringLiteral("compiling module")).hasMatch());
    EXPECT_TRUE(contextWindowPattern().match(QStringLiteral("Prompt is too long")).hasMatch());
}

TEST(RunnerCoreTest, DoneYieldsTheFinalEventBeforeAndAfterTheEnd)
{
    ManualSession session;
    int turns = 0;
    int finals = 0;
    QObject::connect(&session, &RunnerSession::turnDone, [&] { ++turns; });
    QObject::connect(&session, &RunnerSession::finished, [&](const RunnerDoneEvent &) { ++finals; });
    session.emitTurnDone();
    EXPECT_EQ(turns, 0); // delivered later, never inside the emitting step
    // A QCoro task starts running when it is called, so this wait is already in place before the
    // final event is emitted.
    QCoro::Task<RunnerDoneEvent> pending = session.done();
    session.emitDone(RunnerDoneEvent{RunnerResult{QStringLiteral("answer"), QStringLiteral("s1")}, std::nullopt});
    // Runs the event loop until the wait ends; the turn signal queued earlier is delivered on the
    // way, ahead of the final one.
    const RunnerDoneEvent event = runTask(std::move(pending));
    EXPECT_EQ(turns, 1);
    EXPECT_EQ(finals, 1);
    EXPECT_EQ(event.result.text, QStringLiteral("answer"));
    EXPECT_EQ(runTask(session.done()).result.sessionId, QStringLiteral("s1")); // the stored event, at once
    // A later final event is stored but not delivered: the stream has closed.
    session.emitDone(RunnerDoneEvent{RunnerResult{QStringLiteral("late"), {}}, QStringLiteral("x")});
    // The stored event was replaced although no signal went out, so done() gives the latest one.
    EXPECT_EQ(runTask(session.done()).result.text, QStringLiteral("late"));
    // The condition is never true, so the loop keeps turning until the limit and a wrongly queued
    // second signal would have had time to arrive.
    test::waitUntil([] { return false; }, 20);
    EXPECT_EQ(finals, 1);

    ManualSession closedEarly;
    // Closed with no final event stored: done() has nothing to return and must fail instead of
    // waiting.
    closedEarly.closeEvents();
    try {
        runTask(closedEarly.done());
        FAIL();
    } catch (const AgentError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("события сессии закрыты без финала"));
    }
}

// Several waits for the final event end together; a session freed while
// they wait ends them with the failure instead of leaving them for ever.
TEST(RunnerCoreTest, WaitsForTheFinalEventEndWithTheSession)
{
    for (const bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "freed" : "done");
        // Held by pointer so that one of the two rounds can destroy it while the waits are still
        // suspended.
        auto session = std::make_unique<ManualSession>();
        std::vector<QString> ends;
        // Session and list are parameters, not captures: a coroutine keeps its parameters in its
        // own frame, while captures are read through the lambda object. Each wait adds exactly one
        // entry, the answer or the failure's message.
        auto wait = [](RunnerSession &session, std::vector<QString> &ends) -> QCoro::Task<void> {
            try {
                const RunnerDoneEvent event = co_await session.done();
                ends.push_back(event.result.text);
            } catch (const AgentError &error) {
                ends.push_back(error.message());
            }
        };
        // Both calls run up to their co_await at once, so two waits are pending before the session
        // is freed or finished.
        QCoro::Task<void> first = wait(*session, ends);
        QCoro::Task<void> second = wait(*session, ends);
        if (freed)
            session.reset();
        else
            session->emitDone(RunnerDoneEvent{RunnerResult{QStringLiteral("answer"), {}}, std::nullopt});
        // Waits for both entries; if only one wait were woken, this would time out and stop the
        // test.
        ASSERT_TRUE(test::waitUntil([&] { return ends.size() == 2; }));
        const QString expected = freed ? QStringLiteral("события сессии закрыты без финала") : QStringLiteral("answer");
        // Both waits must end the same way, with the answer or with the failure message.
        EXPECT_EQ(ends, (std::vector<QString>{expected, expected}));
    }
}
