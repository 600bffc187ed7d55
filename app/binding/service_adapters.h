#pragma once

// The application's background services (app/local) behind the interfaces the
// start-up and the screens use (app/services/app_services.h).  Each adapter
// only passes calls through; the services keep their own state.

#include "app/local/preferences.h"
#include "app/services/app_services.h"

#include <memory>

namespace orvane::agent_host {
class AgentService;
} // namespace orvane::agent_host

namespace orvane::app {

// The preferences store installed at each call (orvane::preferences()), so
// the screens and the services read and write one file.
class ServicePreferences final : public Preferences {
public:
    // None: the store installed at each call.
    explicit ServicePreferences(Preferences *store = nullptr) : m_store(store) {}
    std::optional<QVariant> value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

private:
    Preferences &store() const;
    Preferences *m_store;
};

class ServiceAppLog final : public AppLog {
public:
    QCoro::Task<void> init() override;
    void append(const QString &line) override;
    QCoro::Task<QStringList> read() override;
    QString memoryText() const override;
    std::optional<QString> filePath() const override;
};

class ServiceLocalMode final : public LocalMode {
public:
    explicit ServiceLocalMode(QObject *parent = nullptr);
    QCoro::Task<void> init() override;
    bool isOn() const override;
    Replica *replica() const override;
    LocalOrvane *client() const override;
    bool isBootstrapping() const override;
};

class ServiceSync final : public SyncService {
public:
    QCoro::Task<void> start() override;
    void stop() override;
    void poke() override;
    QCoro::Task<void> pokeAndAwaitSweep() override;
    QCoro::Task<void> awaitDeepLinkSync(std::function<bool()> test) override;
    void resumed() override;
};

class ServiceRemoteConfig final : public RemoteConfigStore {
public:
    QCoro::Task<void> load() override;
    QCoro::Task<void> refresh(std::function<QCoro::Task<Json>()> fetch) override;
    std::optional<QString> minSupportedVersion() const override;
    std::optional<RemoteForcePush> forcePush() const override;
};

// The sync service's states and the network watcher's.
class ServiceSyncStatus final : public SyncStatus {
public:
    ServiceSyncStatus();
    std::optional<SyncState> syncState() const override;
    bool networkOk() const override;
};

// The agent host's keep-awake service, reached at the first question.
class ServiceKeepAwake final : public KeepAwake {
public:
    bool isOn() const override;
    bool overheated() const override;
    QCoro::Task<bool> toggle() override;

private:
    void follow() const;
    mutable bool m_following = false;
};

// The replica's live events.
class ServiceLiveEvents final : public LiveEvents {
public:
    std::unique_ptr<LiveEventStream> liveEvents() override;
};

// The dock badge, the host channel bridge (with the agent host's run count),
// the network watcher, the keep-awake service and the device hub.  The
// bridge opens links from the application's window once it is shown.
class ServiceHost final : public HostServices {
public:
    void startBadge() override;
    QCoro::Task<void> clearNotifications() override;
    QCoro::Task<void> startNetWatcher() override;
    void registerHostChannel() override;
    QCoro::Task<void> loadCaffeine() override;
    QCoro::Task<void> startDeviceHub() override;
    QCoro::Task<std::optional<bool>> loginItemStatus() override;
    QCoro::Task<void> loginItemSet(bool enabled) override;
};

// The theme store of the services ("app.themeMode").
class ServiceThemeStore final : public ThemeStore {
public:
    explicit ServiceThemeStore(QObject *parent = nullptr);
    QCoro::Task<void> load() override;
    ThemeMode mode() const override;
    void set(ThemeMode mode) override;
};

// Notification actions on a second connection to the replica file.
class ServiceBackgroundTasks final : public BackgroundTasks {
public:
    QCoro::Task<bool> updateStatusInBackground(QString taskId, QString status,
                                               std::optional<QString> performerId) override;
};

// The attachment service of the open replica.
class ServiceAttachments final : public AttachmentsService {
public:
    std::optional<AttachmentOutboxRow> add(QString name, QByteArray bytes) override;
    void bindTask(QStringList attachmentIds, QString taskId) override;
    void bindComment(QStringList attachmentIds, QString commentId, QString taskId) override;
    void unlistFromTask(QString taskId, QStringList keptIds) override;
    QCoro::Task<void> open(AttachmentView attachment) override;
    AttachmentStore *store() override;
};

// The program's: the sync service, local mode and the REST client.
class LocalAccountActions final : public AccountActions {
public:
    qint64 pendingOps() override;
    void stopSync() override;
    QCoro::Task<void> deactivateLocalMode() override;
    QCoro::Task<bool> bootstrapNewDevice(QString email) override;
    QCoro::Task<OrvaneUser> serverWhoami() override;
    QCoro::Task<void> renameOnServer(QString name) override;
    QCoro::Task<void> deleteAccountOnServer() override;
};

// No bots run inside this build.
class NoAgents final : public AgentService {
public:
    QCoro::Task<QStringList> startAll() override { co_return QStringList(); }
    QCoro::Task<void> stopAll(QString) override { co_return; }
};

// The bots of this computer, hosted by the agent host; a stop ends what is
// still running after 4.5 s.
class HostedAgents final : public AgentService {
public:
    // The agent host's service (AgentHost::instance() by default).
    explicit HostedAgents(std::function<agent_host::AgentService &()> service = {});
    QCoro::Task<QStringList> startAll() override;
    QCoro::Task<void> stopAll(QString reason) override;
    QCoro::Task<void> stopBot(QString configPath, QString reason) override;
    QCoro::Task<void> retireBot(QString configPath) override;
    bool isRunning() const override;
    bool isBotRunning(const QString &configPath) const override;

private:
    agent_host::AgentService &service() const;
    std::function<agent_host::AgentService &()> m_service;
};

// All of the above with the system's URL opener and the REST client; the sync
// service connects the live socket when it starts.
struct ServiceBindings {
    ServiceBindings();
    ~ServiceBindings();
    AppServices services();

    ServicePreferences preferences;
    ServiceAppLog log;
    ServiceLocalMode localMode;
    ServiceSync sync;
    ServiceThemeStore themeStore;
    ServiceRemoteConfig remoteConfig;
    HostedAgents agents;
    ServiceHost host;
    ServiceLiveEvents liveEvents;
    ServiceSyncStatus syncStatus;
    ServiceKeepAwake keepAwake;
    ServiceBackgroundTasks background;
    ServiceAttachments attachments;
    LocalAccountActions account;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<agent_host::HostIo> hostIo;
};

} // namespace orvane::app
