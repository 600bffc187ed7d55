/*
 * Orders versions and issues new ones from a hybrid logical clock: tick stamps local writes,
 * observe folds in versions seen elsewhere. Both change the same last millisecond and counter
 * without a lock, so concurrent calls need outside locking.
 */
#include "_shared/replica/hlc.h"

#include <QDateTime>

#include <algorithm>

namespace orvane {

TimeSource systemTimeSource()
{
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

int compareHlc(const HlcValue &a, const HlcValue &b)
{
    if (a.ms != b.ms) {
        return a.ms < b.ms ? -1 : 1;
    }
    if (a.counter != b.counter) {
        return a.counter < b.counter ? -1 : 1;
    }
    return 0;
}

int compareHlcVersion(const HlcVersion &a, const HlcVersion &b)
{
    const int byValue = compareHlc(a.value(), b.value());
    if (byValue != 0) {
        return byValue;
    }
    // QString::compare with case sensitivity compares UTF-16 code units.
    const int byDevice = QString::compare(a.deviceId, b.deviceId, Qt::CaseSensitive);
    return byDevice < 0 ? -1 : (byDevice > 0 ? 1 : 0);
}

HlcClock::HlcClock(TimeSource now) : m_now(now ? std::move(now) : systemTimeSource()) {}

HlcValue HlcClock::tick()
{
    const qint64 now = m_now();
    if (now > m_last) {
        m_last = now;
        m_counter = 0;
    } else {
        ++m_counter;
    }
    return {m_last, m_counter};
}

HlcValue HlcClock::observe(const HlcValue &remote)
{
    const qint64 now = m_now();
    const qint64 ms = std::max({m_last, now, remote.ms});
    // The old counter matters only if the millisecond stays. With (100, 3) stored, wall time 90
    // and remote (100, 7), c becomes 7 and the result is (100, 8).
    qint64 c = (ms == m_last && m_counter > 0) ? m_counter : 0;
    if (ms == remote.ms) {
        c = std::max(c, remote.counter);
    }
    m_last = ms;
    m_counter = c + 1;
    return {m_last, m_counter};
}

} // namespace orvane
