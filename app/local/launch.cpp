#include "app/local/launch.h"

#include "app/local/app_log.h"

namespace orvane {

namespace {

std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> value;
    return value;
}

QCoro::Task<void> guarded(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

} // namespace

void setUncaughtErrorSink(std::function<void(const QString &)> value)
{
    sink() = std::move(value);
}

void writeUncaught(const QString &line)
{
    if (sink())
        sink()(line);
    else
        appLog(line);
}

QString errorText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

void reportUncaught(std::exception_ptr error)
{
    writeUncaught(QStringLiteral("💥 вне фреймворка: ") + errorText(error));
}

void launch(QCoro::Task<void> task)
{
    // A task dropped before it ends keeps running and frees itself.
    guarded(std::move(task));
}

} // namespace orvane
