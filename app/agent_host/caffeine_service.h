#pragma once

// The keep-awake service ("caffeine"): keeps a computer that hosts bots
// running with its lid closed.  While it is on it polls every 30 seconds:
// it notices when sleep prevention was ended outside the program, follows
// the lid (blanking the display when it closes) and reads the processor's
// speed limit; a throttled computer closes the run gate of the bots until it
// has cooled down.
//
// Three observable values, each signalled only when it changes: keepAwake,
// overheated, lidClosed.  The poll timer runs exactly while keepAwake is on.
// `marker` is told whenever this service switched the system setting on or
// off, so the host's undo at quit touches only what this program set
// ("orvane.caffeine.setByThisProgram").

#include "app/agent_host/platform.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::agent_host {

class CaffeineService : public QObject {
    Q_OBJECT
public:
    struct Options {
        KeepAwakeSwitch *keepAwake = nullptr;
        PowerReadings *power = nullptr;
        std::chrono::milliseconds pollInterval{30000};
        std::function<void(bool setByThisProgram)> marker;
    };

    explicit CaffeineService(Options options, QObject *parent = nullptr);

    // Reads the sleep setting and the lid, then starts or stops the poll.
    QCoro::Task<void> load();
    // Switches to the opposite state; true when it switched.
    QCoro::Task<bool> toggle();
    // A keep-awake command from another device.  Off: the value is cleared
    // at once (the device row says so), then `waitPushed` gives the sync a
    // moment to push it before the computer may sleep, then the system
    // setting is switched off, also when the wait failed (its error is then
    // passed on).
    QCoro::Task<void> applyCommand(bool on, std::function<QCoro::Task<void>()> waitPushed);
    // One poll now (the timer's tick).
    QCoro::Task<void> poll();

    bool keepAwake() const { return m_keepAwake; }
    bool overheated() const { return m_overheated; }
    bool lidClosed() const { return m_lidClosed; }
    bool polling() const { return m_timer.isActive(); }
    // The run gate of the bots.
    bool canStartRuns() const { return !m_keepAwake || !m_overheated; }
    // The agents run in the low-power scheduling class.
    bool runnersLowPower() const { return m_keepAwake && m_lidClosed; }

Q_SIGNALS:
    void keepAwakeChanged(bool on);
    void overheatedChanged(bool on);
    void lidClosedChanged(bool closed);
    // canStartRuns went from false to true.
    void gateOpened();

private:
    void setKeepAwake(bool on);
    void setOverheated(bool on);
    void setLidClosed(bool closed);
    void syncPoller();
    QCoro::Task<bool> switchSetting(bool on);

    Options m_options;
    bool m_keepAwake = false;
    bool m_overheated = false;
    bool m_lidClosed = false;
    QTimer m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvane::agent_host
