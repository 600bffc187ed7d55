/*
 * Picks the tracker client anew on each call, so callers follow local mode as it changes.
 */
#include "app/services/current_client.h"

#include "_shared/local_orvane.h"
#include "_shared/orvane_api.h"
#include "app/app_scope.h"

namespace orvane::app {

OrvaneApi &orvane(AppScope &scope)
{
    LocalMode *local = scope.services().localMode;
    if (local && local->isOn()) {
        // Local mode that is on without a client throws; it does not fall back to REST.
        if (LocalOrvane *client = local->client())
            return *client;
        throw Error("нет клиента: идёт вход");
    }
    OrvaneApi *cloud = scope.services().cloudClient ? scope.services().cloudClient() : nullptr;
    if (!cloud)
        throw Error("нет клиента сервера");
    return *cloud;
}

} // namespace orvane::app
