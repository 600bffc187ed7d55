#pragma once

// Notices a run that shows no sign of life: silent for more than 600 seconds,
// or, after a sign that the agent waits on the network or retries, silent for
// more than 600 seconds and 1,800 seconds past that sign.  Checked every 10
// seconds; fires once, then does nothing more.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::agent {

// The two clocks of the guard: a monotonic one for silence and the wall clock
// for the network-wait window.  Tests inject their own.
class StallClock {
public:
    virtual ~StallClock() = default;
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;

    static std::shared_ptr<StallClock> system();
};

class StallGuard : public QObject {
    Q_OBJECT
public:
    using StallCallback = std::function<void(const QString &reason)>;

    explicit StallGuard(StallCallback onStall, std::shared_ptr<StallClock> clock = StallClock::system(),
                        QObject *parent = nullptr);

    std::chrono::seconds silenceLimit{600};
    std::chrono::seconds netWaitLimit{1800};

    // The check period: the shorter of 10 seconds and a third of the silence limit.
    std::chrono::milliseconds checkPeriod() const;

    void start();
    void touch();
    void networkWait();
    // networkWait() when the text shows the network-wait marker, else touch().
    void classify(QStringView text);
    void stop();

    // One check, as the timer runs it.
    void check();
    bool fired() const { return m_fired; }

private:
    StallCallback m_onStall;
    std::shared_ptr<StallClock> m_clock;
    std::chrono::steady_clock::time_point m_sinceSign;
    std::optional<std::chrono::system_clock::time_point> m_lastNetWait;
    QTimer m_ticker;
    bool m_fired = false;
};

} // namespace orvane::agent
