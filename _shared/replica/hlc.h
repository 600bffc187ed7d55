#pragma once

// Hybrid logical clock.  Every synchronised row and every operation carries a
// version (hlc_ms, hlc_counter, device_id): the clock follows the wall clock,
// never runs backwards and moves past every version it observes.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvane {

// Milliseconds since the Unix epoch; injected so tests control time.
using TimeSource = std::function<qint64()>;
TimeSource systemTimeSource();

// An HLC value: (hlc_ms, hlc_counter).
struct HlcValue {
    qint64 ms = 0;
    qint64 counter = 0;
    friend bool operator==(const HlcValue &, const HlcValue &) = default;
};

// A version: an HLC value and the device that made it.
struct HlcVersion {
    qint64 ms = 0;
    qint64 counter = 0;
    QString deviceId;
    HlcValue value() const { return {ms, counter}; }
    friend bool operator==(const HlcVersion &, const HlcVersion &) = default;
};

// Negative, 0 or positive: milliseconds first, then counters.
int compareHlc(const HlcValue &a, const HlcValue &b);
// compareHlc, then the device identifiers compared code unit by code unit.
int compareHlcVersion(const HlcVersion &a, const HlcVersion &b);

class HlcClock {
public:
    explicit HlcClock(TimeSource now = systemTimeSource());

    // The next version for a write made on this device.
    HlcValue tick();
    // Moves the clock past an observed value; gives the clock's new value.
    HlcValue observe(const HlcValue &remote);

    qint64 lastMs() const { return m_last; }
    qint64 counter() const { return m_counter; }

private:
    TimeSource m_now;
    qint64 m_last = -1;
    qint64 m_counter = 0;
};

} // namespace orvane
