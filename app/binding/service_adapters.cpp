#include "app/binding/service_adapters.h"

#include "app/local/app_log.h"
#include "app/local/live_events.h"
#include "app/local/local_mode.h"
#include "app/local/net_watcher.h"
#include "app/local/preferences.h"
#include "app/local/remote_config.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "app/utils/external_links.h"
#include "app/utils/formatting.h"

#include <QDateTime>

namespace orvane::app {

orvane::Preferences &ServicePreferences::store() const { return m_store ? *m_store : orvane::preferences(); }

std::optional<QVariant> ServicePreferences::value(const QString &key) const { return store().value(key); }

void ServicePreferences::setValue(const QString &key, const QVariant &value) { store().setValue(key, value); }

void ServicePreferences::remove(const QString &key) { store().remove(key); }

QCoro::Task<void> ServiceAppLog::init() { co_await orvane::AppLog::instance().init(); }

void ServiceAppLog::append(const QString &line) { orvane::AppLog::instance().add(line); }

ServiceLocalMode::ServiceLocalMode(QObject *parent) : LocalMode(parent)
{
    connect(&orvane::LocalMode::notifier(), &LocalModeNotifier::ownerReady, this, &LocalMode::ownerReady);
}

QCoro::Task<void> ServiceLocalMode::init() { co_await orvane::LocalMode::init(); }

bool ServiceLocalMode::isOn() const { return orvane::LocalMode::enabled(); }

Replica *ServiceLocalMode::replica() const { return orvane::LocalMode::replica(); }

LocalOrvane *ServiceLocalMode::client() const { return orvane::LocalMode::client(); }

bool ServiceLocalMode::isBootstrapping() const { return orvane::LocalMode::bootstrapping(); }

QCoro::Task<void> ServiceSync::start() { co_await orvane::SyncService::instance().start(); }

void ServiceSync::stop() { orvane::SyncService::instance().stop(); }

void ServiceSync::poke() { orvane::SyncService::instance().poke(); }

QCoro::Task<void> ServiceSync::awaitDeepLinkSync(std::function<bool()> test)
{
    co_await orvane::SyncService::instance().awaitDeepLinkSync(std::move(test));
}

QCoro::Task<void> ServiceRemoteConfig::load() { co_await orvane::RemoteConfigStore::instance().load(); }

QCoro::Task<void> ServiceRemoteConfig::refresh(std::function<QCoro::Task<Json>()> fetch)
{
    co_await orvane::RemoteConfigStore::instance().refresh(std::move(fetch));
}

std::optional<QString> ServiceRemoteConfig::minSupportedVersion() const
{
    return orvane::RemoteConfigStore::instance().minSupportedVersion();
}

std::optional<RemoteForcePush> ServiceRemoteConfig::forcePush() const
{
    const auto push = orvane::RemoteConfigStore::instance().forcePush();
    if (!push)
        return std::nullopt;
    return RemoteForcePush{push->id, push->title, push->body, push->url};
}

namespace {

// The app's stream over the services' stream of the replica open now; it
// never delivers again once that replica closes.
class RelayedLiveEventStream final : public LiveEventStream {
public:
    explicit RelayedLiveEventStream(std::unique_ptr<orvane::LiveEventStream> source)
    {
        source->setParent(this);
        connect(source.get(), &orvane::LiveEventStream::events, this, [this](const orvane::LiveEvent &e) {
            emit event(LiveEvent{e.title, e.body, e.data, e.hlcMs});
        });
        source.release();
    }
};

} // namespace

std::unique_ptr<LiveEventStream> ServiceLiveEvents::liveEvents()
{
    return std::make_unique<RelayedLiveEventStream>(orvane::liveEvents());
}

QCoro::Task<void> ServiceHost::startNetWatcher() { co_await orvane::NetWatcher::instance().start(); }

PreferencesThemeStore::PreferencesThemeStore(Preferences *preferences, QObject *parent)
    : ThemeStore(parent), m_preferences(preferences)
{
}

QCoro::Task<void> PreferencesThemeStore::load()
{
    try {
        m_mode = themeModeFromName(m_preferences->stringValue(QStringLiteral("app.themeMode")).value_or(QString()));
    } catch (...) {
        m_mode = ThemeMode::system;
    }
    emit modeChanged(m_mode);
    co_return;
}

void PreferencesThemeStore::set(ThemeMode mode)
{
    m_mode = mode;
    emit modeChanged(mode);
    try {
        m_preferences->setValue(QStringLiteral("app.themeMode"), themeModeName(mode));
    } catch (...) {
        // the mode holds for this run
    }
}

ServiceBindings::ServiceBindings() : urlOpener(std::make_unique<SystemUrlOpener>())
{
    orvane::SyncService::instance().setConnectLiveSocket([] { orvane::connectLiveSocket(); });
}

ServiceBindings::~ServiceBindings() = default;

AppServices ServiceBindings::services()
{
    AppServices s;
    s.log = &log;
    s.localMode = &localMode;
    s.sync = &sync;
    s.themeStore = &themeStore;
    s.remoteConfig = &remoteConfig;
    s.agents = &agents;
    s.host = &host;
    s.liveEvents = &liveEvents;
    s.urlOpener = urlOpener.get();
    s.preferences = &preferences;
    s.fetchConfig = [] { return orvane::cloudOrvane().getConfig(); };
    s.syncStatus = &syncStatus;
    s.cloudClient = []() -> OrvaneApi * { return &orvane::cloudOrvane(); };
    s.installedVersion = [] { return installedAppVersion(); };
    s.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return s;
}

ServiceSyncStatus::ServiceSyncStatus()
{
    connect(&orvane::SyncService::instance(), &orvane::SyncService::states, this, &SyncStatus::changed);
    connect(&orvane::NetWatcher::instance(), &orvane::NetWatcher::stateChanged, this, &SyncStatus::changed);
}

std::optional<SyncState> ServiceSyncStatus::syncState() const
{
    if (SyncEngine *engine = orvane::SyncService::instance().engine())
        return engine->state();
    return std::nullopt;
}

bool ServiceSyncStatus::networkOk() const
{
    return orvane::NetWatcher::instance().state() == NetWatchState::ok;
}

} // namespace orvane::app
