/*
 * Keeps the keep-awake state in step with the computer's sleep setting, lid and speed limit.
 * Changes go through three setters that stay silent when nothing changed. load, toggle,
 * applyCommand and poll feed those setters, and syncPoller must follow a change of keep-awake so
 * that the timer matches it.
 */
#include "app/agent_host/caffeine_service.h"

#include "app/local/launch.h"

namespace orvane::agent_host {

CaffeineService::CaffeineService(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    m_timer.setInterval(m_options.pollInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { launch(poll()); });
}

// The gate is compared before and after the change, because switching keep-awake off while
// overheated also opens it. The new value is stored before the signal, so slots already read it.
void CaffeineService::setKeepAwake(bool on)
{
    if (m_keepAwake == on)
        return;
    const bool gate = canStartRuns();
    m_keepAwake = on;
    Q_EMIT keepAwakeChanged(on);
    if (!gate && canStartRuns())
        Q_EMIT gateOpened();
}

void CaffeineService::setOverheated(bool on)
{
    if (m_overheated == on)
        return;
    const bool gate = canStartRuns();
    m_overheated = on;
    Q_EMIT overheatedChanged(on);
    if (!gate && canStartRuns())
        Q_EMIT gateOpened();
}

void CaffeineService::setLidClosed(bool closed)
{
    if (m_lidClosed == closed)
        return;
    m_lidClosed = closed;
    Q_EMIT lidClosedChanged(closed);
}

// Changes only the system setting and tells the marker on success; the caller updates m_keepAwake.
// Without a switch the result is false.
QCoro::Task<bool> CaffeineService::switchSetting(bool on)
{
    KeepAwakeSwitch *sw = m_options.keepAwake;
    if (!sw)
        co_return false;
    const bool ok = co_await sw->set(on);
    if (ok && m_options.marker)
        m_options.marker(on);
    co_return ok;
}

QCoro::Task<void> CaffeineService::load()
{
    std::optional<bool> on;
    if (KeepAwakeSwitch *sw = m_options.keepAwake)
        on = co_await sw->isOn();
    // An unreadable setting counts as off here, whereas poll ignores one.
    setKeepAwake(on.value_or(false));
    if (PowerReadings *power = m_options.power) {
        const std::optional<bool> lid = co_await power->lidClosed();
        if (lid)
            setLidClosed(*lid);
    }
    syncPoller();
}

void CaffeineService::syncPoller()
{
    m_timer.stop();
    if (m_keepAwake) {
        launch(poll());
        m_timer.start();
    } else {
        // With no poll left to notice cooling, an old overheated value would keep the gate closed
        // when keep-awake is next switched on.
        setOverheated(false);
    }
}

QCoro::Task<void> CaffeineService::poll()
{
    // The service may be destroyed during any wait below, so this is tested after each one before
    // a member is touched.
    std::weak_ptr<bool> alive = m_alive;
    std::optional<bool> on;
    if (KeepAwakeSwitch *sw = m_options.keepAwake)
        on = co_await sw->isOn();
    if (alive.expired())
        co_return;
    if (on && !*on && m_keepAwake) {
        // Sleep was allowed again outside the program.
        setKeepAwake(false);
        syncPoller();
        co_return;
    }
    PowerReadings *power = m_options.power;
    if (!power)
        co_return;
    const std::optional<bool> lid = co_await power->lidClosed();
    if (alive.expired())
        co_return;
    if (lid && *lid != m_lidClosed) {
        setLidClosed(*lid);
        if (*lid)
            power->blankDisplay();
    }
    const std::optional<int> limit = co_await power->speedLimit();
    if (alive.expired())
        co_return;
    // Keep-awake may have ended during the waits, hence the second look. A limit of 99 closes the
    // gate, 100 opens it.
    if (limit && m_keepAwake)
        setOverheated(*limit < 100);
}

QCoro::Task<bool> CaffeineService::toggle()
{
    const bool target = !m_keepAwake;
    const bool ok = co_await switchSetting(target);
    if (!ok)
        co_return false;
    setKeepAwake(target);
    syncPoller();
    co_return true;
}

QCoro::Task<void> CaffeineService::applyCommand(bool on, std::function<QCoro::Task<void>()> waitPushed)
{
    if (on) {
        if (m_keepAwake)
            co_return;
        const bool ok = co_await switchSetting(true);
        if (ok) {
            setKeepAwake(true);
            syncPoller();
        }
        co_return;
    }
    if (!m_keepAwake)
        co_return;
    setKeepAwake(false);
    syncPoller();
    std::exception_ptr failure;
    if (waitPushed) {
        try {
            QCoro::Task<void> wait = waitPushed();
            co_await std::move(wait);
        } catch (...) {
            // The error is held back so that the system setting is still switched off first.
            failure = std::current_exception();
        }
    }
    co_await switchSetting(false);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace orvane::agent_host
