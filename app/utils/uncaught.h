#pragma once

// Errors that nobody awaits: fire-and-forget coroutines start through
// `launch` (app/local/launch.h), which logs what they throw.  Errors of the
// UI toolkit itself (critical messages) are logged as "💥 " + their one-line
// summary once `installToolkitErrorHandler` ran.

#include "app/local/launch.h"

namespace orvane::app {

// Routes Qt's critical and fatal messages to the sink as "💥 " + summary.
void installToolkitErrorHandler();

} // namespace orvane::app
