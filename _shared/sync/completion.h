#pragma once

// A one-shot completion: completes once; any number of waiters resume after
// it, from the event loop (and still when the event loop never runs again:
// see resumeFromEventLoop), so a waiter's frame is freed once it completes.

#include "support/wake.h"

#include <QCoroTask>
#include <QObject>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace orvane {

class Completion : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return m_completed; }

    // Completes the completion; later calls do nothing.
    void complete()
    {
        if (m_completed)
            return;
        m_completed = true;
        for (std::coroutine_handle<> waiting : std::exchange(m_waiting, {}))
            resumeFromEventLoop(waiting);
        Q_EMIT completed();
    }

    // Waits for the completion held by `self` (kept alive while waiting).
    static QCoro::Task<void> wait(std::shared_ptr<Completion> self)
    {
        if (!self->m_completed) {
            Awaiter waiting{self.get()};
            co_await waiting;
        }
    }

Q_SIGNALS:
    void completed();

private:
    struct Awaiter {
        Completion *completion;
        bool await_ready() const noexcept { return completion->m_completed; }
        void await_suspend(std::coroutine_handle<> waiting) { completion->m_waiting.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    bool m_completed = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace orvane
