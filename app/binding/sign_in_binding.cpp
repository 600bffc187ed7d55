#include "app/binding/sign_in_binding.h"

#include "app/local/app_badge.h"
#include "app/local/background_replica.h"
#include "app/local/shell_services.h"
#include "app/utils/formatting.h"

namespace orvane::app {

namespace {
AuthProvider::Options authOptions()
{
    AuthProvider::Options options;
    options.appVersion = [] { return installedAppVersion(); };
    return options;
}

// The dock badge follows the session: on at sign-in, off (0) at sign-out.
LocalSessionServices::Hooks withBadge(LocalSessionServices::Hooks hooks)
{
    if (!hooks.startBadge)
        hooks.startBadge = [] { orvane::AppBadgeService::instance().start(); };
    if (!hooks.stopBadge)
        hooks.stopBadge = [] { orvane::AppBadgeService::instance().stop(); };
    return hooks;
}
} // namespace

SignInBindings::SignInBindings(Preferences *preferences, LocalSessionServices::Hooks hooks, SecretStore *secrets)
    : tokens(secrets ? secrets : &keychain, preferences), session(withBadge(std::move(hooks))),
      auth(&tokens, &session, authOptions())
{
    orvane::installAuthTokenSource(std::make_shared<StoredTokenProvider>(&tokens));
    // The background jobs of this process read the same store (and so the
    // token kept in memory when the secret store is unavailable).
    SecureTokenStorage *store = &tokens;
    orvane::setBackgroundTokenSource([store] { return std::make_shared<StoredTokenProvider>(store); });
}

SignInBindings::~SignInBindings()
{
    orvane::setBackgroundTokenSource({});
    orvane::installAuthTokenSource(nullptr);
}

} // namespace orvane::app
