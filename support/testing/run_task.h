#pragma once

// Runs a coroutine to completion on the current thread's event loop, for
// tests and benchmarks only.  An exception thrown inside the task is carried
// out of the loop and rethrown to the caller (QCoro::waitFor alone never
// returns when the task fails).

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane::test {

namespace detail {

inline QCoro::Task<void> catchInto(QCoro::Task<void> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

template <typename T>
QCoro::Task<void> catchInto(QCoro::Task<T> task, std::exception_ptr &error, std::optional<T> &result)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace detail

template <typename T>
T runTask(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::catchInto(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor(detail::catchInto(std::move(task), error, result));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

// Spins the event loop until `done()` is true or `timeoutMs` passes; returns
// whether it became true.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000);

} // namespace orvane::test
