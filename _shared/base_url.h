#pragma once

// The server's base URL.

#include <QString>

namespace orvane {

// The hosted service's base URL built into the application.
QString builtInBaseUrl();

// The value of ORVANE_API_URL when it is set, otherwise builtInBaseUrl().
// Read at every call, never cached.
QString orvaneBaseUrl();

} // namespace orvane
