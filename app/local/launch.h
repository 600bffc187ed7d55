#pragma once

// Work started without waiting for it (a flush, a badge update, a screen's
// reload, a link that opens later).  Every such coroutine is started through
// `launch`, which catches what it throws and writes "💥 вне фреймворка: " +
// the error to the uncaught-error sink, so no exception ever reaches the
// event loop.  The sink is the application log until the start-up sets one.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace orvane {

// Where failures are written; the application log when none is set.
void setUncaughtErrorSink(std::function<void(const QString &)> sink);
// Writes one line to the sink.
void writeUncaught(const QString &line);
// Writes "💥 вне фреймворка: " + the error's text.
void reportUncaught(std::exception_ptr error);
// The text of an error for the log and alerts.
QString errorText(std::exception_ptr error);
// Starts the task without waiting for it; its failure is reported.
void launch(QCoro::Task<void> task);

} // namespace orvane
