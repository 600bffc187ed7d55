#pragma once

// Errors that nobody awaits.  Every fire-and-forget coroutine is started
// through `launch`, which catches what it throws and writes it to the log as
// "💥 вне фреймворка: " + the error, so no exception ever reaches the event
// loop.  Errors of the UI toolkit itself (critical messages) are logged as
// "💥 " + their one-line summary once `installToolkitErrorHandler` ran.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>

namespace orvane::app {

// Where the handlers write (the application log); the diagnostic output
// until one is set.
void setUncaughtErrorSink(std::function<void(const QString &)> sink);
// Writes "💥 вне фреймворка: " + the error's text.
void reportUncaught(std::exception_ptr error);
// The text of an error for the log and alerts.
QString errorText(std::exception_ptr error);
// Starts the task without waiting for it; its failure is reported.
void launch(QCoro::Task<void> task);
// Routes Qt's critical and fatal messages to the sink as "💥 " + summary.
void installToolkitErrorHandler();

} // namespace orvane::app
