#include "support/wake.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace orvane {

Wake::Waiter::~Waiter()
{
    // A frame destroyed while it waits is not resumed later.
    if (m_suspended && m_state && m_state->wake && m_state->wake->m_waiter == m_state)
        m_state->wake->m_waiter.reset();
}

void Wake::Waiter::await_suspend(std::coroutine_handle<> waiting)
{
    m_wake->cancel(); // a wait still pending ends
    m_state = std::make_shared<State>();
    m_state->wake = m_wake;
    m_state->handle = waiting;
    m_suspended = true;
    m_wake->m_waiter = m_state;
}

void Wake::end(bool fired)
{
    const std::shared_ptr<Waiter::State> waiter = std::exchange(m_waiter, nullptr);
    if (!waiter)
        return;
    waiter->wake = nullptr;
    waiter->fired = fired;
    resumeFromEventLoop(std::exchange(waiter->handle, {}));
}

void resumeFromEventLoop(std::coroutine_handle<> waiting)
{
    // Resumes once: when the posted call runs, or when it is dropped unrun.
    struct Pending {
        std::coroutine_handle<> handle;
        void resume()
        {
            if (auto h = std::exchange(handle, {}))
                h.resume();
        }
        ~Pending() { resume(); }
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        waiting.resume();
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->handle = waiting;
    QMetaObject::invokeMethod(app, [pending] { pending->resume(); }, Qt::QueuedConnection);
}

struct Sleeps::Pending {
    Sleeps *owner = nullptr; // until the sleep ends or the owner goes
    QTimer timer;
    Wake wake;
};

QCoro::Task<bool> Sleeps::sleep(std::chrono::milliseconds time)
{
    auto pending = std::make_shared<Pending>();
    pending->owner = this;
    m_pending.push_back(pending);
    pending->timer.setSingleShot(true);
    Pending *entry = pending.get();
    QObject::connect(&pending->timer, &QTimer::timeout, [entry] { entry->wake.fire(); });
    pending->timer.start(time);
    auto waiter = pending->wake.wait();
    co_await waiter;
    // The owner's end may come between the time passing and this resuming.
    Sleeps *owner = std::exchange(pending->owner, nullptr);
    if (!owner)
        co_return false;
    std::erase(owner->m_pending, pending);
    co_return true;
}

void Sleeps::cancelAll()
{
    for (const std::shared_ptr<Pending> &pending : std::exchange(m_pending, {})) {
        pending->owner = nullptr;
        pending->timer.stop();
        pending->wake.cancel();
    }
}

} // namespace orvane
