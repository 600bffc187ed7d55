#include "app/local/detached.h"

#include "app/local/app_log.h"

#include <exception>

namespace orvane {

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        appLog(QStringLiteral("💥 вне фреймворка: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        appLog(QStringLiteral("💥 вне фреймворка: unknown error"));
    }
}

} // namespace

void detach(QCoro::Task<void> task)
{
    // A task dropped before it ends keeps running and frees itself.
    guarded(std::move(task));
}

} // namespace orvane
