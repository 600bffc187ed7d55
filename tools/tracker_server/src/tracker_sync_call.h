#pragma once

// The server's replica client answers without waiting on anything; this runs
// one of its operations to its end on the spot and gives its result (or
// rethrows its failure).

#include <QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace orvane::tracker {

namespace detail {
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}
inline QCoro::Task<void> collectVoid(QCoro::Task<void> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

template <typename T>
T finished(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto run = detail::collectVoid(std::move(task), error);
        if (!run.isReady())
            throw std::logic_error("the server's client operation waited");
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto run = detail::collect(std::move(task), result, error);
        if (!run.isReady())
            throw std::logic_error("the server's client operation waited");
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace orvane::tracker
