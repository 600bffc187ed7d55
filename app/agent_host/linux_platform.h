#pragma once

// The Linux side of the agent host's platform layer, on the freedesktop
// services: keep-awake is a logind inhibitor taking "sleep" and
// "handle-lid-switch" in block mode (a sleep lock alone does not stop the
// suspend when the lid closes, since logind ignores sleep locks for the lid
// switch by default); it needs no root and ends with the process.  The lid
// state comes from logind's LidClosed, the battery from UPower's display
// device, the speed limit from what the kernel reports of thermal throttling
// in /sys (a frequency ceiling set by the user or a power tool is not
// overheating), and the display is blanked through the session's screen
// saver.

#include "app/agent_host/platform.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QHash>
#include <QString>

namespace orvane::agent_host {

// The processors' throttle counters as last read, by file.
using ThrottleCounts = QHash<QString, qint64>;

class LogindKeepAwake final : public KeepAwakeSwitch {
public:
    // `bus` is the system bus in the program (tests pass a private bus).
    explicit LogindKeepAwake(QDBusConnection bus) : m_bus(std::move(bus)) {}
    QCoro::Task<bool> set(bool on) override;
    QCoro::Task<std::optional<bool>> isOn() override;

private:
    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_fd;
};

class LinuxPowerReadings final : public PowerReadings {
public:
    // `systemBus` carries logind and UPower, `sessionBus` the screen saver;
    // `sysRoot` is "/" except in tests.
    LinuxPowerReadings(QDBusConnection systemBus, QDBusConnection sessionBus, QString sysRoot = QStringLiteral("/"))
        : m_system(std::move(systemBus)), m_session(std::move(sessionBus)), m_sysRoot(std::move(sysRoot))
    {
    }
    QCoro::Task<std::optional<bool>> lidClosed() override;
    QCoro::Task<std::optional<int>> speedLimit() override;
    QCoro::Task<std::optional<int>> batteryPercent() override;
    void blankDisplay() override;

private:
    QDBusConnection m_system;
    QDBusConnection m_session;
    QString m_sysRoot;
    ThrottleCounts m_throttleCounts;
};

// A bot run's system notification over org.freedesktop.Notifications on
// `sessionBus` (no answer is waited for).
void notifyDesktop(QDBusConnection sessionBus, const QString &title, const QString &body);

// The processor's speed limit in percent from the thermal throttling the
// kernel reports under `sysRoot`: 100 unless a thermal zone is at or above
// one of its passive, hot or critical trip points, a processor cooling device
// is in use, or a processor's thermal throttle counter has grown since
// `counts` (which is updated).  When throttled, the share of speed the
// processor cooling devices leave (100 - 100 * cur_state / max_state, the
// lowest), at most 99.
int thermalSpeedLimit(const QString &sysRoot, ThrottleCounts &counts);

} // namespace orvane::agent_host
