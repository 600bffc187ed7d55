#pragma once

// Work that the background services start without waiting for it (a flush,
// a badge update, a link that opens later).  What such a task throws is
// written to the application log as "💥 вне фреймворка: " + the error, as
// the application's handler of uncaught errors does, and goes no further.

#include <QCoroTask>

namespace orvane {

void detach(QCoro::Task<void> task);

} // namespace orvane
