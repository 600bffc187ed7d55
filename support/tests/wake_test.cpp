#include "support/wake.h"
#include "support/testing/run_task.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QProcess>

#include <cstdio>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

using namespace orvane;
using orvane::test::waitUntil;

namespace {

// What one wait saw: nothing yet, then whether it was fired; `ended` once the
// coroutine has run to its end (its frame freed).
struct Seen {
    std::optional<bool> fired;
    bool ended = false;
};

QCoro::Task<void> waitOnce(Wake &wake, Seen &seen)
{
    auto waiter = wake.wait();
    seen.fired = co_await waiter;
    seen.ended = true;
}

} // namespace

TEST(Wake, AFireResumesTheWaiterFromTheEventLoop)
{
    Wake wake;
    Seen seen;
    QCoro::Task<void> task = waitOnce(wake, seen);
    EXPECT_TRUE(wake.waiting());
    wake.fire();
    EXPECT_FALSE(wake.waiting());
    EXPECT_FALSE(seen.fired) << "resumed inside fire()";
    ASSERT_TRUE(waitUntil([&] { return seen.ended; }));
    EXPECT_EQ(seen.fired, true);
    wake.fire(); // nobody waits: nothing happens
}

TEST(Wake, TheOwnersEndResumesTheWaiterWithFalse)
{
    auto wake = std::make_unique<Wake>();
    Seen seen;
    QCoro::Task<void> task = waitOnce(*wake, seen);
    wake.reset();
    EXPECT_FALSE(seen.fired) << "resumed inside the destructor";
    ASSERT_TRUE(waitUntil([&] { return seen.ended; }));
    EXPECT_EQ(seen.fired, false);

    // So does a cancel, and a second wait ends the first.
    Wake kept;
    Seen first, second;
    QCoro::Task<void> a = waitOnce(kept, first);
    QCoro::Task<void> b = waitOnce(kept, second);
    ASSERT_TRUE(waitUntil([&] { return first.ended; }));
    EXPECT_EQ(first.fired, false);
    EXPECT_FALSE(second.fired);
    kept.cancel();
    ASSERT_TRUE(waitUntil([&] { return second.ended; }));
    EXPECT_EQ(second.fired, false);
}

TEST(Wake, AFireBeforeTheWaitIsNotKept)
{
    Wake wake;
    wake.fire();
    Seen seen;
    QCoro::Task<void> task = waitOnce(wake, seen);
    EXPECT_TRUE(wake.waiting());
    wake.fire();
    ASSERT_TRUE(waitUntil([&] { return seen.ended; }));
    EXPECT_EQ(seen.fired, true);
}

namespace {

QCoro::Task<void> sleepOnce(Sleeps &sleeps, std::chrono::milliseconds time, Seen &seen)
{
    seen.fired = co_await sleeps.sleep(time);
    seen.ended = true;
}

} // namespace

TEST(Sleeps, ASleepPassesOrEndsWithItsOwner)
{
    using namespace std::chrono_literals;
    Sleeps sleeps;
    Seen passed;
    QCoro::Task<void> a = sleepOnce(sleeps, 10ms, passed);
    ASSERT_TRUE(waitUntil([&] { return passed.ended; }));
    EXPECT_EQ(passed.fired, true);
    EXPECT_EQ(sleeps.pending(), 0u);

    // A sleep of an hour ends with its owner, not an hour later.
    auto owner = std::make_unique<Sleeps>();
    Seen cut;
    QCoro::Task<void> b = sleepOnce(*owner, 1h, cut);
    EXPECT_EQ(owner->pending(), 1u);
    owner.reset();
    ASSERT_TRUE(waitUntil([&] { return cut.ended; }, 2000));
    EXPECT_EQ(cut.fired, false);
}

// The resumption still pending when the application object goes runs then,
// where the resumed coroutine may still post events, and a sleep under way
// ends (no timer fires again); the program ends.
// The test runs itself again in a child process (ORVANE_WAKE_CHILD set),
// whose wait ends while its event loop never runs again.
TEST(WakeAtTheEnd, AWaitEndedAsTheApplicationGoesResumesAndMayPost)
{
    if (qEnvironmentVariableIsSet("ORVANE_WAKE_CHILD")) {
        static Wake wake;
        static QObject receiver;
        auto waitThenPost = []() -> QCoro::Task<void> {
            auto waiter = wake.wait();
            const bool fired = co_await waiter;
            QMetaObject::invokeMethod(&receiver, [] {}, Qt::QueuedConnection);
            std::printf("resumed %s\n", fired ? "fired" : "ended");
            std::fflush(stdout);
        };
        static std::optional<QCoro::Task<void>> task;
        task.emplace(waitThenPost());
        wake.cancel(); // resumes from the event loop, which never runs again here
        // A sleep whose owner only its own frame keeps: no timer fires again.
        auto sleepOnOwn = [](std::shared_ptr<Sleeps> sleeps) -> QCoro::Task<void> {
            const bool slept = co_await sleeps->sleep(std::chrono::hours(1));
            std::printf("slept %s\n", slept ? "through" : "ended");
            std::fflush(stdout);
        };
        static std::optional<QCoro::Task<void>> sleeping;
        sleeping.emplace(sleepOnOwn(std::make_shared<Sleeps>()));
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_WAKE_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=WakeAtTheEnd.AWaitEndedAsTheApplicationGoesResumesAndMayPost")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool ended = child.waitForFinished(60000);
    if (!ended)
        child.kill();
    ASSERT_TRUE(ended) << "the program never ended";
    EXPECT_EQ(child.exitCode(), 0);
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_TRUE(out.contains("resumed ended")) << out.toStdString();
    EXPECT_TRUE(out.contains("slept ended")) << out.toStdString();
}
