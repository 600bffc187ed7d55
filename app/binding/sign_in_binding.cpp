#include "app/binding/sign_in_binding.h"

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
} // namespace

SignInBindings::SignInBindings(Preferences *preferences, LocalSessionServices::Hooks hooks)
    : tokens(&keychain, preferences), session(std::move(hooks)), auth(&tokens, &session, authOptions())
{
    orvane::installAuthTokenSource(std::make_shared<StoredTokenProvider>(&tokens));
}

SignInBindings::~SignInBindings() { orvane::installAuthTokenSource(nullptr); }

} // namespace orvane::app
