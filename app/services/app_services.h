#pragma once

// What the start-up and the screens use of the application's services: local
// mode, the sync service, the log, the stores of the theme and the remote
// configuration, the live events, the host's background services, the local
// notifications and the embedded bots.  Each is a small interface here; the
// program binds the real services to them and the tests bind doubles.

#include "_shared/model.h"
#include "_shared/replica/rows.h"
#include "_shared/request_model.h"
#include "_shared/sync/sync_state.h"
#include "app/theme/theme.h"
#include "app/services/sign_in.h"
#include "support/error.h"
#include "support/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace orvane::agent_host {
class HostIo;
} // namespace orvane::agent_host

namespace orvane {
class AttachmentStore;
class LocalOrvane;
class OrvaneApi;
class Preferences;
class Replica;
} // namespace orvane

namespace orvane::app {

// The application log.
class AppLog {
public:
    virtual ~AppLog() = default;
    // Opens the log file; a failure leaves the log in memory only.
    virtual QCoro::Task<void> init() = 0;
    // One line; never fails.
    virtual void append(const QString &line) = 0;

    // --- Read by the logs page ---
    // The file's last 2,000 lines, else the lines in memory.
    virtual QCoro::Task<QStringList> read() { co_return QStringList(); }
    // The lines in memory joined with "\n".
    virtual QString memoryText() const { return {}; }
    // The log file; none while the log runs in memory only.
    virtual std::optional<QString> filePath() const { return std::nullopt; }
};

// Local mode: whether a replica is open, the replica and its local client.
class LocalMode : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Reopens the replica when the preference says so; never fails.
    virtual QCoro::Task<void> init() = 0;
    virtual bool isOn() const = 0;
    // None while closed.
    virtual Replica *replica() const = 0;
    // None while closed and while a sign-in bootstrap runs.
    virtual LocalOrvane *client() const = 0;
    virtual bool isBootstrapping() const = 0;

signals:
    // The local client was created for its owner (an open at start, the end
    // of a bootstrap after a sign-in).
    void ownerReady();
};

// Local mode over a replica and client that its maker opened and keeps (the
// screenshot run, benchmarks): on while it has a replica, never bootstrapping.
class FixedLocalMode final : public LocalMode {
public:
    QCoro::Task<void> init() override { co_return; }
    bool isOn() const override { return replica_ != nullptr; }
    Replica *replica() const override { return replica_; }
    LocalOrvane *client() const override { return client_; }
    bool isBootstrapping() const override { return false; }
    Replica *replica_ = nullptr;
    LocalOrvane *client_ = nullptr;
};

class SyncService {
public:
    virtual ~SyncService() = default;
    virtual QCoro::Task<void> start() = 0;
    virtual void stop() = 0;
    virtual void poke() = 0;
    // Pokes and waits until the sweep that this poke asked for has ended (at
    // once without a sync engine), so what was written before has reached the
    // server unless that sweep failed.
    virtual QCoro::Task<void> pokeAndAwaitSweep()
    {
        poke();
        co_return;
    }
    // Waits (bounded) until `test` answers true or the sync settles.
    virtual QCoro::Task<void> awaitDeepLinkSync(std::function<bool()> test) = 0;
    // The application came back to the front: a live connection too old to
    // trust is opened again, and the engine is poked.
    virtual void resumed() { poke(); }
};

class ThemeStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> load() = 0;
    virtual ThemeMode mode() const = 0;
    virtual void set(ThemeMode mode) = 0;

signals:
    void modeChanged(orvane::app::ThemeMode mode);
};

// The one-time message of the remote configuration.
struct RemoteForcePush {
    QString id;
    std::optional<QString> title;
    QString body;
    std::optional<QString> url;
};

class RemoteConfigStore {
public:
    virtual ~RemoteConfigStore() = default;
    // The configuration saved by an earlier run, into memory.
    virtual QCoro::Task<void> load() = 0;
    // Saves what `fetch` answers for the next start; the copy in memory
    // stays.  Failures are ignored.
    virtual QCoro::Task<void> refresh(std::function<QCoro::Task<Json>()> fetch) = 0;
    virtual std::optional<QString> minSupportedVersion() const = 0;
    virtual std::optional<RemoteForcePush> forcePush() const = 0;
};

// The bots that run inside the application.
class AgentService {
public:
    virtual ~AgentService() = default;
    // The texts of the bots that failed to start.
    virtual QCoro::Task<QStringList> startAll() = 0;
    virtual QCoro::Task<void> stopAll(QString reason) = 0;

    // --- Used by the bots screens ---
    // Stops the bot of that configuration when it runs here; nothing otherwise.
    virtual QCoro::Task<void> stopBot(QString configPath, QString reason)
    {
        Q_UNUSED(configPath);
        Q_UNUSED(reason);
        co_return;
    }
    // The bot of that configuration is being deleted: its runs end as the
    // owner's stop ends them, while its member can still write.
    virtual QCoro::Task<void> retireBot(QString configPath)
    {
        Q_UNUSED(configPath);
        co_return;
    }
    // At least one bot runs inside the application.
    virtual bool isRunning() const { return false; }
    virtual bool isBotRunning(const QString &configPath) const
    {
        Q_UNUSED(configPath);
        return false;
    }
};

// Background services that the start-up starts and leaves running.
class HostServices {
public:
    virtual ~HostServices() = default;
    virtual void startBadge() = 0;
    virtual QCoro::Task<void> clearNotifications() = 0;
    virtual QCoro::Task<void> startNetWatcher() = 0;
    virtual void registerHostChannel() = 0;
    virtual QCoro::Task<void> loadCaffeine() = 0;
    virtual QCoro::Task<void> startDeviceHub() = 0;

    // --- The login item (the bots page's switch) ---
    // Whether the program starts at login; none when the host cannot say.
    virtual QCoro::Task<std::optional<bool>> loginItemStatus() { co_return std::nullopt; }
    // Throws when the host cannot change it.
    virtual QCoro::Task<void> loginItemSet(bool enabled)
    {
        Q_UNUSED(enabled);
        throw Error("loginItem");
        co_return;
    }
};

// One live event: from a replica change (with its operation time) or from
// the server.
struct LiveEvent {
    QString title;
    std::optional<QString> body;
    NotificationMessageData data;
    std::optional<qint64> hlcMs;
};

// The live events of one replica; ends when that replica closes.
class LiveEventStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void event(const orvane::app::LiveEvent &event);
};

class LiveEvents {
public:
    virtual ~LiveEvents() = default;
    // The stream of the replica open now (a stream that never delivers when
    // none is open).
    virtual std::unique_ptr<LiveEventStream> liveEvents() = 0;
};

// The user's answer to a local notification.
struct NotificationResponse {
    QString actionId; // empty for a tap on the notification itself
    std::optional<QString> payload;
};

class LocalNotifications {
public:
    virtual ~LocalNotifications() = default;
    // The response that launched the process, or none; throws when the launch
    // details cannot be read.
    virtual QCoro::Task<std::optional<NotificationResponse>> launchResponse() = 0;
    // Registers the category "task" with its actions and the handler of
    // responses while the application runs; throws when unavailable.
    virtual QCoro::Task<void> initialize(std::function<void(const NotificationResponse &)> handler) = 0;
};

// Work on the replica file without a screen.
class BackgroundTasks {
public:
    virtual ~BackgroundTasks() = default;
    virtual QCoro::Task<bool> updateStatusInBackground(QString taskId, QString status,
                                                       std::optional<QString> performerId) = 0;
};

// The sync engine's state and the network's, for the titles and chips of the
// screens.
class SyncStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // None without a sync engine.
    virtual std::optional<SyncState> syncState() const = 0;
    // Whether the network watcher finds the server reachable.
    virtual bool networkOk() const = 0;

signals:
    void changed();
};

// Keeping the computer awake (the keep-awake service of the host).
class KeepAwake : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isOn() const = 0;
    // The thermal state limits the processor.
    virtual bool overheated() const = 0;
    // Switches to the opposite state; false when the switch failed or was
    // cancelled.
    virtual QCoro::Task<bool> toggle() = 0;

signals:
    void changed();
};

// The attachment outbox of the open replica: files the user adds wait there
// until they are uploaded and published with the task or comment they were
// saved with.  Everything does nothing while local mode is off.
class AttachmentsService {
public:
    virtual ~AttachmentsService() = default;
    // The new entry (its id, name, MIME type and size), or none while local
    // mode is off.
    virtual std::optional<AttachmentOutboxRow> add(QString name, QByteArray bytes) = 0;
    virtual void bindTask(QStringList attachmentIds, QString taskId) = 0;
    virtual void bindComment(QStringList attachmentIds, QString commentId, QString taskId) = 0;
    // Deletes the task's own published attachments that are not kept.
    virtual void unlistFromTask(QString taskId, QStringList keptIds) = 0;
    // Shows the attachment in the system's default application; fails for a
    // file that would run as a program.
    virtual QCoro::Task<void> open(AttachmentView attachment) = 0;
    // The outbox store over the open replica (its change stream, the
    // removal of unbound drafts), or none while local mode is off.
    virtual AttachmentStore *store() { return nullptr; }
};

// What the personal screen asks of the account's server and of this
// computer's copy of it.
class AccountActions {
public:
    virtual ~AccountActions() = default;
    // Own operations not pushed yet.
    virtual qint64 pendingOps() = 0;
    virtual void stopSync() = 0;
    // Closes and deletes the replica, local mode off, account forgotten.
    virtual QCoro::Task<void> deactivateLocalMode() = 0;
    // A new replica for the account and its first sync; false when it failed.
    virtual QCoro::Task<bool> bootstrapNewDevice(QString email) = 0;
    // The server's REST client.
    virtual QCoro::Task<OrvaneUser> serverWhoami() = 0;
    virtual QCoro::Task<void> renameOnServer(QString name) = 0;
    virtual QCoro::Task<void> deleteAccountOnServer() = 0;
};

// Hands a URL to the system.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl &url) = 0;
};

// Everything the application library is given; no member is owned.
struct AppServices {
    AppLog *log = nullptr;
    LocalMode *localMode = nullptr;
    SyncService *sync = nullptr;
    ThemeStore *themeStore = nullptr;
    RemoteConfigStore *remoteConfig = nullptr;
    AgentService *agents = nullptr;
    // The sign-in module.
    SignInService *signIn = nullptr;
    HostServices *host = nullptr;
    LiveEvents *liveEvents = nullptr;
    LocalNotifications *notifications = nullptr;
    BackgroundTasks *background = nullptr;
    AttachmentsService *attachments = nullptr;
    UrlOpener *urlOpener = nullptr;
    Preferences *preferences = nullptr;
    SyncStatus *syncStatus = nullptr;
    AccountActions *account = nullptr;
    // None where the host has no keep-awake service.
    KeepAwake *keepAwake = nullptr;
    // The REST client's getConfig.
    std::function<QCoro::Task<Json>()> fetchConfig;
    // The REST client (`cloudOrvane`), made at its first use; none until the
    // client is bound.
    std::function<OrvaneApi *()> cloudClient;
    // The installed version text ("1.4.0+57").
    std::function<QString()> installedVersion;
    // Wall-clock milliseconds.
    std::function<qint64()> nowMs;
    // Lines for the diagnostic output (standard output by default).
    std::function<void(const QString &)> diagnostic;

    // --- The bots and logs screens ---
    // The bot files, runner detection and folder choice of this computer;
    // none where bots are not configured here.
    agent_host::HostIo *hostIo = nullptr;
    // Shows a file selected in the desktop's file manager (FileManager1 over
    // D-Bus by default); throws when nothing could show it.
    std::function<QCoro::Task<void>(QString path)> showInFileManager;
};

} // namespace orvane::app
