/*
 * Connects the sign-in module to the running program. SignInBindings builds the token store, the
 * session services and the auth provider, then gives the client core and the background jobs token
 * providers over that one store, and withdraws both when it is destroyed. LocalSessionServices
 * passes the steps of a session on to local mode, sync, the live socket and the hooks; a step
 * whose hook is unset does nothing.
 */
#include "app/binding/sign_in_binding.h"

#include "_shared/live_socket.h"
#include "app/services/app_services.h"
#include "app/local/app_badge.h"
#include "app/local/app_log.h"
#include "app/local/background_replica.h"
#include "app/local/local_mode.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"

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
    // Each hook is filled separately, so a caller may replace one badge action and keep the
    // default of the other.
    if (!hooks.startBadge)
        hooks.startBadge = [] { orvane::AppBadgeService::instance().start(); };
    if (!hooks.stopBadge)
        hooks.stopBadge = [] { orvane::AppBadgeService::instance().stop(); };
    return hooks;
}
} // namespace

QCoro::Task<void> LocalSessionServices::bootstrapFor(QString email) { co_await orvane::LocalMode::bootstrapFor(email); }

QCoro::Task<bool> LocalSessionServices::bootstrapNewDevice(QString email)
{
    const bool done = co_await orvane::SyncService::instance().bootstrapNewDevice(email);
    co_return done;
}

void LocalSessionServices::startSync() { launch(orvane::SyncService::instance().start()); }

void LocalSessionServices::startAgents()
{
    if (!m_hooks.agents)
        return;
    AgentService *agents = m_hooks.agents;
    // The pointer goes in as a parameter because parameters are copied into the coroutine frame,
    // while a capture would be gone with the temporary lambda once startAll() suspends.
    launch([](AgentService *agents) -> QCoro::Task<void> {
        const QStringList failed = co_await agents->startAll();
        for (const QString &line : failed)
            orvane::appLog(line);
    }(agents));
}

void LocalSessionServices::startDeviceHub()
{
    if (m_hooks.startDeviceHub)
        m_hooks.startDeviceHub();
}

void LocalSessionServices::startBadge()
{
    if (m_hooks.startBadge)
        m_hooks.startBadge();
}

// Awaits stopAll(), unlike startAgents(), which launches its work and returns at once.
QCoro::Task<void> LocalSessionServices::stopAgents(QString reason)
{
    if (m_hooks.agents)
        co_await m_hooks.agents->stopAll(reason);
}

void LocalSessionServices::stopSync() { orvane::SyncService::instance().stop(); }

void LocalSessionServices::stopBadge()
{
    if (m_hooks.stopBadge)
        m_hooks.stopBadge();
}

void LocalSessionServices::disconnectLiveSocket() { orvane::LiveSocket::instance().disconnect(); }

QCoro::Task<void> LocalSessionServices::deactivateLocalMode() { co_await orvane::LocalMode::deactivate(); }

bool LocalSessionServices::localModeOn() const { return orvane::LocalMode::enabled(); }

QString LocalSessionServices::deviceId() { return orvane::LocalMode::ensureDeviceId(); }

void LocalSessionServices::log(const QString &line) { orvane::appLog(line); }

// Members are built in their declared order (keychain, tokens, session, auth), so `auth` gets the
// addresses of finished objects. Reordering them in the header would break that.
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
    // The destructor body runs before the members are destroyed, so both sources are withdrawn
    // while `tokens` still exists.
    orvane::setBackgroundTokenSource({});
    orvane::installAuthTokenSource(nullptr);
}

} // namespace orvane::app
