#pragma once

// What the agent host needs of the computer, one interface per need: the
// switch that keeps the computer awake (also with the lid closed), the power
// readings (lid, processor speed limit, battery) and the display blanking.
// The Linux implementations are in linux_platform.h.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace orvane::agent_host {

class KeepAwakeSwitch {
public:
    virtual ~KeepAwakeSwitch() = default;
    // Turns the system's sleep prevention on or off; true when it switched.
    virtual QCoro::Task<bool> set(bool on) = 0;
    // Whether sleep prevention is on now; none when it cannot be read.
    virtual QCoro::Task<std::optional<bool>> isOn() = 0;
};

class PowerReadings {
public:
    virtual ~PowerReadings() = default;
    // Whether the lid is closed; none when it cannot be read.
    virtual QCoro::Task<std::optional<bool>> lidClosed() = 0;
    // The processor's speed limit in percent (100 without a limit); none
    // when it cannot be read.
    virtual QCoro::Task<std::optional<int>> speedLimit() = 0;
    // The battery level 0..100; none without a battery or a reading.
    virtual QCoro::Task<std::optional<int>> batteryPercent() = 0;
    // Turns the display off now (no answer is waited for).
    virtual void blankDisplay() = 0;
};

} // namespace orvane::agent_host
