#pragma once

// The sign-in module as the program uses it: the token in the system's
// secret store, the session's real services (the dock badge starts at
// sign-in and stops at sign-out unless the hooks say otherwise), and the
// client core and the background jobs reading their token from the same
// store.

#include "app/auth/auth_provider.h"
#include "app/auth/secret_store.h"
#include "app/auth/token_storage.h"

namespace orvane::app {

struct SignInBindings {
    // `preferences` holds only a token an earlier version left there.
    // `secrets` replaces the system's secret store (tests); none: the keychain.
    SignInBindings(Preferences *preferences, LocalSessionServices::Hooks hooks, SecretStore *secrets = nullptr);
    ~SignInBindings();

    KeychainSecretStore keychain;
    SecureTokenStorage tokens;
    LocalSessionServices session;
    AuthProvider auth;
};

} // namespace orvane::app
