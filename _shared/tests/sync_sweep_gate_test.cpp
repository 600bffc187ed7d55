// The single-flight sweep gate.

#include "_shared/sync/sweep_gate.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// A pass that waits for the test to release it.
struct HeldPass {
    int started = 0;
    int finished = 0;
    std::shared_ptr<Completion> release = std::make_shared<Completion>();

    // The returned lambda captures this, so the HeldPass must outlive the gate that runs it; the
    // tests declare it before the gate for that reason.
    SweepGate::Pass pass()
    {
        return [this]() -> QCoro::Task<void> {
            ++started;
            // The local copy keeps this pass's Completion alive and tied to it while releaseOne()
            // replaces the member.
            auto gate = release;
            co_await Completion::wait(gate);
            ++finished;
        };
    }
    void releaseOne()
    {
        auto current = release;
        // The fresh Completion goes in before the old one completes, so a pass that starts as a
        // result waits on the new one instead of running straight through.
        release = std::make_shared<Completion>();
        current->complete();
    }
};

} // namespace

TEST(SyncSweepGateTest, TriggersDuringAPassFoldIntoOneMorePass)
{
    HeldPass held;
    SweepGate gate(held.pass());
    EXPECT_FALSE(gate.running());
    gate.trigger();
    EXPECT_TRUE(gate.running());
    EXPECT_EQ(held.started, 1);
    // Five requests during pass one add a single pass, so started ends at 2, not 6.
    for (int i = 0; i < 5; ++i)
        gate.trigger();
    EXPECT_EQ(held.started, 1);

    held.releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return held.started == 2; }));
    held.releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return !gate.running(); }));
    EXPECT_EQ(held.started, 2);
    EXPECT_EQ(held.finished, 2);

    // A later trigger starts a new run.
    gate.trigger();
    EXPECT_EQ(held.started, 3);
    held.releaseOne();
    test::runTask(gate.idle());
    EXPECT_EQ(held.finished, 3);
}

TEST(SyncSweepGateTest, IdleWaitsForTheWholeRunAndReturnsAtOnceWhenNoneIsGoing)
{
    HeldPass held;
    SweepGate gate(held.pass());
    test::runTask(gate.idle()); // nothing running

    gate.trigger();
    gate.trigger();
    bool idle = false;
    auto waiter = [&]() -> QCoro::Task<void> {
        co_await gate.idle();
        idle = true;
    };
    // A QCoro task starts eagerly, so the waiter is already waiting on idle() before the first
    // pass is released.
    auto task = waiter();
    held.releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return held.started == 2; }));
    EXPECT_FALSE(idle); // the pass asked for during the first one still counts
    held.releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return idle; }));
}

TEST(SyncSweepGateTest, AFailingPassEndsTheRunAndReachesTheFailureHandler)
{
    int passes = 0;
    SweepGate gate([&]() -> QCoro::Task<void> {
        ++passes;
        // Suspending before the throw keeps the pass running while the second trigger() arrives.
        co_await QCoro::sleepFor(1ms);
        throw std::runtime_error("boom");
    });
    QString reported;
    gate.setFailureHandler([&](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            reported = QString::fromUtf8(error.what());
        }
    });
    gate.trigger();
    gate.trigger(); // asked for, but the failure ends the run
    test::runTask(gate.idle());
    EXPECT_EQ(reported, "boom");
    EXPECT_EQ(passes, 1);
    EXPECT_FALSE(gate.running());
    // The failed run leaves no stale request behind: this trigger brings passes from 1 to 2, not
    // 3.
    gate.trigger();
    test::runTask(gate.idle());
    EXPECT_EQ(passes, 2);
}
