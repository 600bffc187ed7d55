#pragma once

// The services the program binds while the application's background services
// (local mode, sync, log file, stores, bots) are not part of this build: local
// mode stays closed, the sync and the bots do nothing, the log is kept in
// memory, the theme mode and the remote configuration live in the
// preferences, and the configuration is fetched from the server's
// "/api/config".

#include "app/services/app_services.h"

#include <QNetworkAccessManager>
#include <QStringList>

#include <memory>

namespace orvane::app {

class MemoryAppLog final : public AppLog {
public:
    QCoro::Task<void> init() override { co_return; }
    void append(const QString &line) override;
    QStringList lines;
};

class ClosedLocalMode final : public LocalMode {
public:
    using LocalMode::LocalMode;
    QCoro::Task<void> init() override { co_return; }
    bool isOn() const override { return false; }
    Replica *replica() const override { return nullptr; }
    LocalOrvane *client() const override { return nullptr; }
    bool isBootstrapping() const override { return false; }
};

class IdleSyncService final : public SyncService {
public:
    QCoro::Task<void> start() override { co_return; }
    void stop() override {}
    void poke() override {}
    QCoro::Task<void> awaitDeepLinkSync(std::function<bool()>) override { co_return; }
};

// "app.themeMode" in the preferences.
class PreferencesThemeStore final : public ThemeStore {
public:
    explicit PreferencesThemeStore(Preferences *preferences, QObject *parent = nullptr);
    QCoro::Task<void> load() override;
    ThemeMode mode() const override { return m_mode; }
    void set(ThemeMode mode) override;

private:
    Preferences *m_preferences;
    ThemeMode m_mode = ThemeMode::system;
};

// "orvane.remoteConfig" in the preferences.
class PreferencesRemoteConfigStore final : public RemoteConfigStore {
public:
    explicit PreferencesRemoteConfigStore(Preferences *preferences) : m_preferences(preferences) {}
    QCoro::Task<void> load() override;
    QCoro::Task<void> refresh(std::function<QCoro::Task<Json>()> fetch) override;
    std::optional<QString> minSupportedVersion() const override;
    std::optional<RemoteForcePush> forcePush() const override;
    const Json &config() const { return m_config; }

private:
    Preferences *m_preferences;
    Json m_config = Json::object();
};

class NoAgents final : public AgentService {
public:
    QCoro::Task<QStringList> startAll() override { co_return QStringList(); }
    QCoro::Task<void> stopAll(QString) override { co_return; }
};

class NoLiveEvents final : public LiveEvents {
public:
    std::unique_ptr<LiveEventStream> liveEvents() override { return std::make_unique<LiveEventStream>(); }
};

// GET <base>/api/config and its "config" object (an empty object without one).
class ConfigFetcher {
public:
    explicit ConfigFetcher(std::function<QString()> baseUrl);
    QCoro::Task<Json> getConfig();

private:
    std::function<QString()> m_baseUrl;
    QNetworkAccessManager m_network;
};

// All of the above, with the system's URL opener and QSettings preferences.
struct StandaloneServices {
    explicit StandaloneServices(std::unique_ptr<Preferences> preferences);
    ~StandaloneServices();
    AppServices services();

    std::unique_ptr<Preferences> preferences;
    MemoryAppLog log;
    ClosedLocalMode localMode;
    IdleSyncService sync;
    PreferencesThemeStore themeStore;
    PreferencesRemoteConfigStore remoteConfig;
    NoAgents agents;
    NoLiveEvents liveEvents;
    std::unique_ptr<UrlOpener> urlOpener;
    ConfigFetcher config;
};

} // namespace orvane::app
