// The stall guard with injected time.

#include "agent/runner/stall_guard.h"

#include <gtest/gtest.h>

using namespace orvane::agent;
using namespace std::chrono_literals;

namespace {

// Hand-driven time for the guard: both clocks start at fixed points and move by the same step, so
// hours of silence pass without sleeping.
class FakeStallClock : public StallClock {
public:
    std::chrono::steady_clock::time_point monotonicNow() const override { return m_mono; }
    std::chrono::system_clock::time_point wallNow() const override { return m_wall; }
    void advance(std::chrono::seconds by)
    {
        m_mono += by;
        m_wall += by;
    }

private:
    std::chrono::steady_clock::time_point m_mono{};
    std::chrono::system_clock::time_point m_wall{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
};

// `clock` must stay declared before `guard`: members are initialised in declaration order, and the
// guard's initialiser is handed that pointer.
struct GuardFixture : ::testing::Test {
    std::shared_ptr<FakeStallClock> clock = std::make_shared<FakeStallClock>();
    QStringList reasons;
    StallGuard guard{[this](const QString &reason) { reasons << reason; }, clock};

    // Advances in 10-second checks, as the timer would run them.
    void run(std::chrono::seconds total)
    {
        // Time moves before each check, so run(600s) makes 60 checks, the last at exactly 600 s. A
        // total that is no multiple of 10 s is rounded up.
        for (auto t = 0s; t < total; t += 10s) {
            clock->advance(10s);
            guard.check();
        }
    }
};

} // namespace

TEST_F(GuardFixture, CheckPeriodIsTenSeconds) { EXPECT_EQ(guard.checkPeriod(), 10s); }

TEST_F(GuardFixture, OutputEveryNineMinutesKeepsARunAlive)
{
    // The longest silence a check sees here is 540 s, under the 600 s limit.
    for (int i = 0; i < 20; ++i) {
        run(9min);
        guard.classify(u"compiling");
    }
    EXPECT_TRUE(reasons.isEmpty());
}

TEST_F(GuardFixture, TenMinutesOfSilenceFire)
{
    // Exactly 600 s of silence is still allowed; the check at 610 s is the first to fire.
    run(600s);
    EXPECT_TRUE(reasons.isEmpty());
    run(10s);
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_EQ(reasons[0], QStringLiteral("прогон молчал 10 мин — ни одного события прогресса"));
    EXPECT_TRUE(guard.fired());
    run(1h);
    EXPECT_EQ(reasons.size(), 1);
}

TEST_F(GuardFixture, ANetworkWaitSignGetsThirtyMinutes)
{
    guard.classify(u"API error, Retrying in 30 seconds");
    run(1790s);
    EXPECT_TRUE(reasons.isEmpty());
    run(10s);
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_EQ(reasons[0], QStringLiteral("прогон молчал 30 мин — ни одного события прогресса"));
}

TEST_F(GuardFixture, AfterTheWindowSilenceCountsAgain)
{
    guard.networkWait();
    run(25min);
    // This falls at 1,500 s. Another 600 s leads to 2,100 s, past the 1,800 s window, so the
    // ordinary limit decides again and fires at 610 s of silence.
    guard.touch(); // a sign of life 25 minutes after the network wait
    run(600s);
    EXPECT_TRUE(reasons.isEmpty());
    run(10s);
    EXPECT_EQ(reasons.size(), 1);
}

TEST_F(GuardFixture, RateLimitSpellings)
{
    for (const char16_t *text : {u"rate limit", u"Rate-Limit", u"RATELIMIT"}) {
        auto clockHere = std::make_shared<FakeStallClock>();
        int fired = 0;
        StallGuard g([&](const QString &) { ++fired; }, clockHere);
        g.classify(text);
        // 1,000 s exceeds the plain 600 s limit, so a spelling that classify() missed would fire.
        for (int i = 0; i < 100; ++i) {
            clockHere->advance(10s);
            g.check();
        }
        EXPECT_EQ(fired, 0) << QString::fromUtf16(text).toStdString(); // 1,000 s: still inside the window
    }
}

TEST_F(GuardFixture, StopEndsEverything)
{
    guard.start();
    guard.stop();
    guard.networkWait();
    run(2h);
    EXPECT_TRUE(reasons.isEmpty());
    // fired() is true after stop() although no reason was reported.
    EXPECT_TRUE(guard.fired());
}
