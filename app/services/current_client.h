#pragma once

// The client every screen talks to the tracker through.

namespace orvane {
class OrvaneApi;
}

namespace orvane::app {

class AppScope;

// The current client: the local client while local mode is on, else the
// REST client.  Throws while a sign-in bootstrap runs (no client yet) and
// when no REST client is bound.
OrvaneApi &orvane(AppScope &scope);

} // namespace orvane::app
