#pragma once

// A one-shot wake-up of one waiting coroutine, kept by the object it waits
// on (a member).  `co_await waiter` (with `auto waiter = wake.wait()`)
// suspends until `fire()`, and the wait gives true, or until the wake ends,
// by `cancel()` or with its owner, and the wait gives false: the owner's end
// resumes its waiter instead of leaving it suspended for ever, so the
// coroutine finishes and frees its frame.  After a false the coroutine must
// not touch the owner (it is gone, or going).
//
// The waiter resumes from the event loop, never inside the fire() or the
// owner's destructor that ended its wait, so what it does next cannot free
// the object that is still calling it.  Should the event loop never run
// again, the waiter resumes (with what it was given) when the application
// object goes, from its destructor's post routines (while the resumed code
// may still post events).  Without an application object it resumes at once.
//
// A fire() with nobody waiting does nothing: the waiter checks its condition
// before it waits.  A second wait while one is pending ends the first with
// false.  One thread.

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace orvane {

class Wake {
public:
    class Waiter;

    Wake() = default;
    Wake(const Wake &) = delete;
    Wake &operator=(const Wake &) = delete;
    ~Wake() { cancel(); }

    // The wait for the next fire(); name it, then co_await it.
    Waiter wait();
    bool waiting() const { return m_waiter != nullptr; }
    // Resumes the waiter, if any, with true.
    void fire() { end(true); }
    // Resumes the waiter, if any, with false.
    void cancel() { end(false); }

    class Waiter {
    public:
        // Copyable, as the compiler may copy an awaiter before it suspends;
        // the copy that suspended is the one that waits.
        ~Waiter();

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting);
        bool await_resume() const noexcept { return m_state && m_state->fired; }

    private:
        friend class Wake;
        explicit Waiter(Wake &wake) : m_wake(&wake) {}

        struct State {
            Wake *wake = nullptr; // while waiting
            std::coroutine_handle<> handle;
            bool fired = false;
        };
        Wake *m_wake;
        std::shared_ptr<State> m_state;
        bool m_suspended = false;
    };

private:
    void end(bool fired);

    std::shared_ptr<Waiter::State> m_waiter;
};

inline Wake::Waiter Wake::wait() { return Waiter(*this); }

// Resumes a suspended coroutine from the event loop, as a Wake resumes its
// waiter: once, when the posted call runs or, unrun, when the application
// object goes; at once without an application object.
void resumeFromEventLoop(std::coroutine_handle<> waiting);

// Timed waits that end with their owner (a member, or shared with what
// sleeps): `sleep(t)` gives true once the time has passed, false when the
// owner's end (`cancelAll()` or the destructor) came first, or the
// application object went (no timer fires again, and a frame that keeps its
// own owner would wait for ever); after a false the caller must not touch
// the owner.
class Sleeps {
public:
    Sleeps() = default;
    Sleeps(const Sleeps &) = delete;
    Sleeps &operator=(const Sleeps &) = delete;
    ~Sleeps() { cancelAll(); }

    QCoro::Task<bool> sleep(std::chrono::milliseconds time);
    // Ends every pending sleep with false.
    void cancelAll();
    std::size_t pending() const { return m_pending.size(); }

private:
    struct Pending;
    std::vector<std::shared_ptr<Pending>> m_pending;
};

} // namespace orvane
