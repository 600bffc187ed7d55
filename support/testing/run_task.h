#pragma once

// Runs a coroutine to completion on the current thread's event loop, for
// tests and benchmarks only.  Exceptions thrown inside the task reach the
// caller.

#include <QCoroTask>

#include <functional>
#include <utility>

namespace orvane::test {

template <typename T>
T runTask(QCoro::Task<T> &&task)
{
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(std::move(task));
    } else {
        return QCoro::waitFor(std::move(task));
    }
}

// Spins the event loop until `done()` is true or `timeoutMs` passes; returns
// whether it became true.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

} // namespace orvane::test
