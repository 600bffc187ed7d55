#include "host/quit_flow.h"

#include <QPointer>

namespace orvane::host {

QCoro::Task<void> QuitFlow::request(QuitReason reason, std::unique_ptr<ActivityHold> shutdownDelay)
{
    if (shutdownDelay)
        m_shutdownDelay = std::move(shutdownDelay);
    if (m_stage == Stage::leaving)
        co_return;
    if (m_stage == Stage::asking) {
        if (reason != QuitReason::logout)
            co_return;
        // The session is ending: nobody will answer, and the bots must stop
        // before the session manager's patience runs out.
        m_overruled = true;
        emit closeQuestion();
        co_await leave();
        co_return;
    }
    // The session ending asks nobody; the bots are stopped all the same.
    if (reason != QuitReason::logout && m_options.ask) {
        QPointer<QuitFlow> self(this);
        m_stage = Stage::asking;
        auto ask = m_options.ask;
        const bool go = co_await ask(reason);
        if (!self || m_stage != Stage::asking)
            co_return; // overruled: that quit goes on
        if (!go) {
            // Kept running: a shut-down waits no longer for this program.
            m_stage = Stage::idle;
            m_shutdownDelay.reset();
            co_return;
        }
    }
    co_await leave();
}

QCoro::Task<void> QuitFlow::leave()
{
    m_stage = Stage::leaving;
    QPointer<QuitFlow> self(this);
    if (m_options.stopBots) {
        auto stop = m_options.stopBots;
        co_await stop();
        if (!self)
            co_return;
    }
    if (m_options.finish)
        m_options.finish();
    m_shutdownDelay.reset();
}

} // namespace orvane::host
