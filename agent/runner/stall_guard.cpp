/*
 * Decides from two clocks whether a run has been quiet for too long, and reports it once. Signs of
 * life arrive through touch(), networkWait() or classify() and restart the silence; the timer
 * begun by start() calls check(), which compares that silence with the limits. Firing and stop()
 * set the same flag, after which further signs and checks do nothing.
 */
#include "agent/runner/stall_guard.h"

#include "agent/runner/runner_patterns.h"

namespace orvane::agent {

namespace {

class SystemStallClock : public StallClock {
public:
    std::chrono::steady_clock::time_point monotonicNow() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
};

} // namespace

std::shared_ptr<StallClock> StallClock::system()
{
    static const std::shared_ptr<StallClock> clock = std::make_shared<SystemStallClock>();
    return clock;
}

StallGuard::StallGuard(StallCallback onStall, std::shared_ptr<StallClock> clock, QObject *parent)
    : QObject(parent), m_onStall(std::move(onStall)), m_clock(std::move(clock)), m_sinceSign(m_clock->monotonicNow())
{
    connect(&m_ticker, &QTimer::timeout, this, &StallGuard::check);
}

std::chrono::milliseconds StallGuard::checkPeriod() const
{
    // The default 600 seconds give 10 seconds, as a third would be 200; a limit of 15 seconds
    // gives 5.
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(10), silenceLimit / 3);
}

void StallGuard::start()
{
    if (m_fired)
        return;
    m_ticker.start(checkPeriod());
}

void StallGuard::touch()
{
    if (!m_fired)
        m_sinceSign = m_clock->monotonicNow();
}

void StallGuard::networkWait()
{
    if (m_fired)
        return;
    m_lastNetWait = m_clock->wallNow();
    m_sinceSign = m_clock->monotonicNow();
}

void StallGuard::classify(QStringView text)
{
    if (netWaitMarker().match(text).hasMatch())
        networkWait();
    else
        touch();
}

void StallGuard::stop()
{
    // Shares the flag with a real stall, so fired() is also true after a plain stop, and a later
    // start() has no effect.
    m_fired = true;
    m_ticker.stop();
}

void StallGuard::check()
{
    if (m_fired)
        return;
    const auto silence = m_clock->monotonicNow() - m_sinceSign;
    if (silence <= silenceLimit)
        return;
    // A recent network wait holds the alarm back: after 700 seconds of silence since that wait,
    // the 1,800 are not used up and the run goes on.
    if (m_lastNetWait && m_clock->wallNow() - *m_lastNetWait < netWaitLimit)
        return;
    // Set before the callback runs, so a check() or stop() made from inside it cannot report a
    // second time.
    m_fired = true;
    m_ticker.stop();
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(silence).count();
    if (m_onStall)
        m_onStall(QStringLiteral("прогон молчал %1 мин — ни одного события прогресса").arg(minutes));
}

} // namespace orvane::agent
