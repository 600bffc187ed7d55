#pragma once

// Runs a task to its end in a nested event loop and passes its failure on.
// (QCoro 0.8's waitFor never returns when the awaited task throws.)

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace orvane::test {

template <typename T>
T runOrThrow(QCoro::Task<T> &&task)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        auto guarded = [](QCoro::Task<T> inner, std::exception_ptr &out) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (...) {
                out = std::current_exception();
            }
        };
        QCoro::waitFor(guarded(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        auto guarded = [](QCoro::Task<T> inner, std::optional<T> &out, std::exception_ptr &error) -> QCoro::Task<void> {
            try {
                out.emplace(co_await std::move(inner));
            } catch (...) {
                error = std::current_exception();
            }
        };
        QCoro::waitFor(guarded(std::move(task), result, failure));
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

} // namespace orvane::test
