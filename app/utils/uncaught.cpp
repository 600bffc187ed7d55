/*
 * Logs the first line of Qt's critical and fatal messages, then hands each message to the handler
 * it replaced.
 */
#include "app/utils/uncaught.h"

#include <QtGlobal>

namespace orvane::app {

namespace {

QtMessageHandler previousHandler = nullptr;

void toolkitHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        writeUncaught(QStringLiteral("💥 ") + message.section(QLatin1Char('\n'), 0, 0));
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void installToolkitErrorHandler()
{
    static bool installed = false;
    // A second install would save this handler as its own predecessor, and it would call itself
    // without end.
    if (installed)
        return;
    installed = true;
    previousHandler = qInstallMessageHandler(toolkitHandler);
}

} // namespace orvane::app
