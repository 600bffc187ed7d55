#include "app/utils/uncaught.h"

#include <QTextStream>
#include <QtGlobal>

namespace orvane::app {

namespace {

std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> value;
    return value;
}

void write(const QString &line)
{
    if (sink())
        sink()(line);
    else
        QTextStream(stderr) << line << "\n";
}

QCoro::Task<void> guarded(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

QtMessageHandler previousHandler = nullptr;

void toolkitHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        write(QStringLiteral("💥 ") + message.section(QLatin1Char('\n'), 0, 0));
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void setUncaughtErrorSink(std::function<void(const QString &)> value)
{
    sink() = std::move(value);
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
    write(QStringLiteral("💥 вне фреймворка: ") + errorText(error));
}

void launch(QCoro::Task<void> task)
{
    // A task destroyed before it ends keeps running and frees itself.
    guarded(std::move(task));
}

void installToolkitErrorHandler()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previousHandler = qInstallMessageHandler(toolkitHandler);
}

} // namespace orvane::app
