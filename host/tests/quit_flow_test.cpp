// The program's way out with the real quit guard over a scripted
// application: a user's quit asks while runs are active; SIGTERM or SIGHUP
// (the real signal watcher) while the question is open closes it and quits
// as a log-out does; a shut-down asks under logind's delay inhibitor
// (python3-dbusmock's logind template), which ends only after the answer.

#include "_shared/sync/completion.h"
#include "app/utils/uncaught.h"
#include "host/linux/desktop_services.h"
#include "host/quit_flow.h"
#include "host/termination_signal.h"
#include "host_doubles.h"
#include "logind_mock.h"
#include "support/testing/private_bus.h"

#include <QCoroTimer>

#include <csignal>

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

using namespace std::chrono_literals;

struct Flow : ::testing::Test {
    MethodChannel channel{QStringLiteral("orvane.app")};
    ScriptedApp app{channel};
    QuitFlow flow;
    std::unique_ptr<QuitGuard> guard;
    QList<qint64> asked;
    // The open question: completed by the user's answer or by its closing.
    std::shared_ptr<Completion> question;
    // Read only after the wait on the question resumes, so it has to be set before the question is
    // completed.
    bool answerQuit = false;
    // Once true it outranks answerQuit and is not reset. Each test gets a fresh fixture, so it
    // cannot leak into the next one.
    bool closedUnanswered = false;
    int botStops = 0;
    int finished = 0;

    void SetUp() override
    {
        app.answers["activeRunCount"] = {ChannelReply::of(qint64(2))};
        QuitGuard::Options options;
        options.confirm = [this](qint64 runs) -> QCoro::Task<bool> {
            // An overruled flow gets no question. Returning before asked is touched keeps that
            // list a record of questions that really opened.
            if (flow.overruled())
                co_return false;
            asked << runs;
            // The coroutine, the closing handler and the fixture share the completion. The local
            // pointer keeps it alive whatever happens to the member meanwhile.
            auto open = std::make_shared<Completion>();
            question = open;
            const QMetaObject::Connection closing = QObject::connect(&flow, &QuitFlow::closeQuestion, [this, open] {
                closedUnanswered = true;
                open->complete();
            });
            co_await Completion::wait(open);
            // Without this, a later closeQuestion would mark an already answered question as
            // closed unanswered.
            QObject::disconnect(closing);
            // A null pointer tells the tests that no question is open. The first test asks twice
            // and would otherwise mistake the old question for the new one.
            question.reset();
            co_return answerQuit && !closedUnanswered;
        };
        // Limits the wait for the application's run count, not for the user. The silent case below
        // waits only 1 s for the end, so it cannot pass by sitting out these 3 s.
        options.answerLimit = 3s;
        guard = std::make_unique<QuitGuard>(options);
        guard->setChannel(&channel);
        // The flow gets three steps: the decision, the stopping of the bots and the end of the
        // program. The real end is replaced by a counter, so the test process lives on.
        flow.setOptions({[this](QuitReason reason) { return guard->shouldTerminate(reason); },
                         [this]() -> QCoro::Task<void> {
                             ++botStops;
                             co_await QCoro::sleepFor(10ms);
                         },
                         [this] { ++finished; }});
    }

    void answer(bool quit)
    {
        // A failed assertion here leaves only this helper, not the calling test, but it does
        // prevent completing a null question.
        ASSERT_TRUE(question);
        answerQuit = quit;
        question->complete();
    }
};

TEST_F(Flow, CancelKeepsRunningAndQuitAnywayStopsTheBotsThenEnds)
{
    orvane::launch(flow.request(QuitReason::user));
    ASSERT_TRUE(waitUntil([&] { return question != nullptr; }, 3000));
    EXPECT_EQ(asked, QList<qint64>{2});
    // The second request arrives while the first waits for its answer. It must not open another
    // question, so asked stays at one entry.
    orvane::launch(flow.request(QuitReason::user));
    EXPECT_EQ(asked.size(), 1) << "one question at a time";
    answer(false);
    // The question pointer is cleared before the guard's result gets back to the flow, so the wait
    // is on the flow itself.
    ASSERT_TRUE(waitUntil([&] { return !flow.asking(); }, 3000));
    EXPECT_EQ(botStops, 0);
    EXPECT_EQ(finished, 0);

    // A cancelled request must leave the flow able to ask again and, this time, to finish.
    orvane::launch(flow.request(QuitReason::user));
    ASSERT_TRUE(waitUntil([&] { return question != nullptr; }, 3000));
    answer(true);
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }, 3000));
    EXPECT_EQ(botStops, 1);
}

struct SessionSignal : Flow, ::testing::WithParamInterface<int> {};

TEST_P(SessionSignal, WhileTheQuestionIsOpenClosesItAndQuitsAsALogOut)
{
    // The watcher has to exist before the signal is raised: the default action of SIGTERM and
    // SIGHUP would end the test process.
    TerminationSignal watcher([this] { orvane::launch(flow.request(QuitReason::logout)); });
    orvane::launch(flow.request(QuitReason::user));
    ASSERT_TRUE(waitUntil([&] { return question != nullptr; }, 3000));
    ::raise(GetParam());
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }, 3000)) << "the signal was swallowed";
    EXPECT_TRUE(closedUnanswered) << "the question closed without an answer";
    EXPECT_EQ(botStops, 1) << "the bots stopped through the exit path";
    EXPECT_EQ(asked.size(), 1);
}

TEST_P(SessionSignal, BeforeTheRunCountArrivesNoQuestionIsShown)
{
    // The count never comes, so the user's request is still waiting inside the guard when the
    // signal arrives.
    app.silent = {"activeRunCount"};
    TerminationSignal watcher([this] { orvane::launch(flow.request(QuitReason::logout)); });
    orvane::launch(flow.request(QuitReason::user));
    ASSERT_TRUE(waitUntil([&] { return app.calls.contains("activeRunCount"); }, 3000));
    ::raise(GetParam());
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }, 1000)) << "the run count is not waited for";
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(botStops, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto &info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP"); });

struct ShutdownCase {
    const char *name;
    bool quit;
};

// GoogleTest finds this by the type's namespace and prints the case name instead of the struct's
// raw bytes.
void PrintTo(const ShutdownCase &c, std::ostream *os) { *os << c.name; }

struct Shutdown : Flow, ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(Shutdown, TheQuestionIsAnsweredBeforeTheSystemGoesOn)
{
    orvane::test::PrivateBus bus;
    if (!bus.ok() || !bus.startMock("logind", "org.freedesktop.login1"))
        GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    LogindActivities activities(QDBusConnection::sessionBus());
    // The hold moves into the request, so the flow decides how long the shut-down is delayed.
    // Dropping it early would let the system go on before the user has answered.
    activities.watchShutdown([this](std::unique_ptr<ActivityHold> delay) {
        orvane::launch(flow.request(QuitReason::shutdown, std::move(delay)));
    });
    // The signal is sent only once the inhibitor is registered, since before that there is nothing
    // to hold the shut-down.
    ASSERT_TRUE(waitUntil([] { return inhibitors("delay") == QStringList{"shutdown"}; }, 3000));
    emitLogindSignal("PrepareForShutdown", true);
    ASSERT_TRUE(waitUntil([&] { return question != nullptr; }, 3000));
    EXPECT_TRUE(flow.holdingShutdown());
    EXPECT_EQ(inhibitors("delay"), QStringList{"shutdown"}) << "the system waits for the answer";
    answer(GetParam().quit);
    // Both answers must release the delay. Cancel keeps this program running but does not hold the
    // system any longer.
    ASSERT_TRUE(waitUntil([] { return inhibitors("delay").isEmpty(); }, 3000)) << "the answer lets the system go on";
    // Checked without another wait: by the time the inhibitor is gone, the bots' stop and the
    // finish step must already have been counted.
    EXPECT_EQ(finished, GetParam().quit ? 1 : 0);
    EXPECT_EQ(botStops, GetParam().quit ? 1 : 0) << "the bots stopped before the delay ended";
}

INSTANTIATE_TEST_SUITE_P(Answers, Shutdown,
                         ::testing::Values(ShutdownCase{"QuitAnyway", true}, ShutdownCase{"Cancel", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace orvane::host::test
