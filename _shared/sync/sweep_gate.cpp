/*
 * Runs one pass at a time in a detached coroutine. trigger() starts it or sets a flag that the
 * loop in run() reads after each pass, and a Completion made for each run wakes the waiters of
 * idle().
 */
#include "_shared/sync/sweep_gate.h"

#include <QtGlobal>

namespace orvane {

SweepGate::SweepGate(Pass pass) : m_pass(std::move(pass))
{
    m_onFailure = [](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            qWarning("sweep gate: pass failed: %s", error.what());
        } catch (...) {
            qWarning("sweep gate: pass failed");
        }
    };
}

SweepGate::~SweepGate()
{
    // A run still going must not touch this gate any more.
    *m_alive = false;
    if (m_done)
        m_done->complete();
}

void SweepGate::trigger()
{
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    m_done = std::make_shared<Completion>();
    // Started without waiting: the coroutine runs on by itself.
    run(m_done, m_alive);
}

QCoro::Task<void> SweepGate::run(std::shared_ptr<Completion> done, std::shared_ptr<bool> alive)
{
    std::exception_ptr failure;
    try {
        do {
            // Cleared before the pass, so three triggers during it leave the flag set once and
            // give one more pass.
            m_again = false;
            co_await m_pass();
            if (!*alive)
                co_return;
        } while (m_again);
    } catch (...) {
        failure = std::current_exception();
    }
    // A pass that threw skipped the check in the loop, so the gate may be gone here too.
    if (!*alive)
        co_return;
    m_running = false;
    m_again = false;
    if (m_done == done)
        m_done.reset();
    done->complete();
    if (failure && m_onFailure)
        m_onFailure(failure);
}

QCoro::Task<void> SweepGate::idle()
{
    // Waiters resume from the event loop, when another run may already have begun.
    while (m_done) {
        auto done = m_done;
        co_await Completion::wait(done);
    }
}

} // namespace orvane
