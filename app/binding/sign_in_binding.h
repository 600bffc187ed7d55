#pragma once

// The sign-in module as the program uses it: the token in the system's
// secret store, the session's real services, and the client core reading
// its token from the same store.

#include "app/auth/auth_provider.h"
#include "app/auth/secret_store.h"
#include "app/auth/token_storage.h"

namespace orvane::app {

struct SignInBindings {
    // `preferences` holds only a token an earlier version left there.
    SignInBindings(Preferences *preferences, LocalSessionServices::Hooks hooks);
    ~SignInBindings();

    KeychainSecretStore keychain;
    SecureTokenStorage tokens;
    LocalSessionServices session;
    AuthProvider auth;
};

} // namespace orvane::app
