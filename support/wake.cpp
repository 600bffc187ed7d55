#include "support/wake.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <functional>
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

namespace {

// A resumption posted to the event loop: resumes once, when the posted call
// runs or when the application object goes (see drainResumptions).
struct Resumption {
    std::coroutine_handle<> handle;
    void resume()
    {
        if (auto h = std::exchange(handle, {}))
            h.resume();
    }
};

// The resumptions not run yet, for the application object they were posted
// to.  They run when it goes, from its destructor's post routines, while
// events may still be posted: the posted calls themselves are dropped later,
// under the lock of the event queue, where a resumed coroutine that posts
// anything would wait for ever.
struct Resumptions {
    std::vector<std::shared_ptr<Resumption>> pending;
    // The sleeps under way, each with what ends it: no timer fires once the
    // application object goes, so they end with it.
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> sleeps;
    QCoreApplication *app = nullptr;
    bool draining = false; // the drain's loop is running
    bool drained = false;  // the application is going: resume at once
};

Resumptions &resumptions()
{
    static Resumptions list;
    return list;
}

void drainResumptions()
{
    Resumptions &list = resumptions();
    list.draining = true;
    for (const auto &[alive, end] : std::exchange(list.sleeps, {}))
        if (!alive.expired())
            end();
    // What the resumed coroutines end meanwhile joins the list.
    while (!list.pending.empty()) {
        for (const std::shared_ptr<Resumption> &resumption : std::exchange(list.pending, {}))
            resumption->resume();
    }
    list.draining = false;
    list.drained = true;
}

// The list for the current application object, set up to drain when it goes.
Resumptions &currentResumptions(QCoreApplication *app)
{
    Resumptions &list = resumptions();
    if (app && list.app != app) {
        list = Resumptions{};
        list.app = app;
        qAddPostRoutine(drainResumptions);
    }
    return list;
}

} // namespace

void resumeFromEventLoop(std::coroutine_handle<> waiting)
{
    QCoreApplication *app = QCoreApplication::instance();
    Resumptions &list = currentResumptions(app);
    if (!app || list.drained) {
        waiting.resume();
        return;
    }
    auto resumption = std::make_shared<Resumption>();
    resumption->handle = waiting;
    std::erase_if(list.pending, [](const std::shared_ptr<Resumption> &r) { return !r->handle; });
    list.pending.push_back(resumption);
    if (list.draining)
        return; // the drain's loop takes it
    QMetaObject::invokeMethod(app, [resumption] { resumption->resume(); }, Qt::QueuedConnection);
}

struct Sleeps::Pending {
    Sleeps *owner = nullptr; // until the sleep ends or the owner goes
    QTimer timer;
    Wake wake;
};

QCoro::Task<bool> Sleeps::sleep(std::chrono::milliseconds time)
{
    QCoreApplication *app = QCoreApplication::instance();
    Resumptions &list = currentResumptions(app);
    if (app && (list.draining || list.drained))
        co_return false; // the application is going: no timer fires again
    auto pending = std::make_shared<Pending>();
    pending->owner = this;
    m_pending.push_back(pending);
    if (app) {
        const std::weak_ptr<Pending> ending = pending;
        list.sleeps.emplace_back(pending, [ending] {
            const std::shared_ptr<Pending> entry = ending.lock();
            if (!entry || !entry->owner)
                return;
            std::erase(entry->owner->m_pending, entry);
            entry->owner = nullptr;
            entry->timer.stop();
            entry->wake.cancel();
        });
        std::erase_if(list.sleeps, [](const auto &sleep) { return sleep.first.expired(); });
    }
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
