/*
 * Connects the application's interfaces to the process-wide services behind them. A call on an
 * adapter goes straight to a singleton or a static function, so two adapters over the same service
 * act on the same state; names with orvane:: are the services, and the bare names are the
 * interfaces. Signals travel the other way, through connections that re-emit them on the adapter.
 * ServiceBindings owns the adapters, installs two hooks in the sync service and hands out a table
 * of pointers to its members.
 */
#include "app/binding/service_adapters.h"

#include "app/agent_host/agent_host.h"
#include "app/agent_host/host_io.h"

#include "_shared/orvane.h"

#include "app/app_scope.h"
#include "app/local/app_badge.h"
#include "app/local/app_log.h"
#include "app/local/attachment_service.h"
#include "app/local/background_replica.h"
#include "app/local/mac_life.h"
#include "app/local/small_stores.h"
#include "app/local/live_events.h"
#include "app/local/local_mode.h"
#include "app/local/net_watcher.h"
#include "app/local/preferences.h"
#include "app/local/remote_config.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"
#include "app/router/navigation.h"
#include "app/utils/external_links.h"
#include "app/utils/formatting.h"

#include <QApplication>
#include <QCoroSignal>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <QDateTime>
#include <QDir>
#include <QTimer>

namespace orvane::app {

// A store given to the constructor wins for the adapter's whole life; otherwise a store installed
// later is picked up by the next call.
Preferences &ServicePreferences::store() const { return m_store ? *m_store : orvane::preferences(); }

std::optional<QVariant> ServicePreferences::value(const QString &key) const { return store().value(key); }

void ServicePreferences::setValue(const QString &key, const QVariant &value) { store().setValue(key, value); }

void ServicePreferences::remove(const QString &key) { store().remove(key); }

QCoro::Task<void> ServiceAppLog::init() { co_await orvane::AppLog::instance().init(); }

void ServiceAppLog::append(const QString &line) { orvane::AppLog::instance().add(line); }

QCoro::Task<QStringList> ServiceAppLog::read()
{
    QCoro::Task<QStringList> reading = orvane::AppLog::instance().read();
    co_return co_await std::move(reading);
}

QString ServiceAppLog::memoryText() const { return orvane::AppLog::instance().memoryText(); }

std::optional<QString> ServiceAppLog::filePath() const { return orvane::AppLog::instance().filePath(); }

ServiceLocalMode::ServiceLocalMode(QObject *parent) : LocalMode(parent)
{
    // The services' local mode is static and has no object to connect to, so its notifier carries
    // the signal. With this adapter as the receiver, Qt drops the connection when the adapter is
    // destroyed.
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

void ServiceSync::resumed() { orvane::SyncService::instance().onResume(); }

QCoro::Task<void> ServiceSync::pokeAndAwaitSweep() { co_await orvane::SyncService::instance().pokeAndAwaitSweep(); }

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
    // Copied field by field because the service and the interface have separate types for the same
    // message.
    return RemoteForcePush{push->id, push->title, push->body, push->url};
}

qint64 LocalAccountActions::pendingOps()
{
    return orvane::SyncService::instance().pendingOps();
}

void LocalAccountActions::stopSync()
{
    // The same singleton that ServiceSync drives, so a stop through either adapter ends the sync
    // for the whole process.
    orvane::SyncService::instance().stop();
}

QCoro::Task<void> LocalAccountActions::deactivateLocalMode()
{
    // Neither this nor stopSync() calls the other, so the order of the two is up to the caller.
    co_await orvane::LocalMode::deactivate();
}

QCoro::Task<bool> LocalAccountActions::bootstrapNewDevice(QString email)
{
    const bool done = co_await orvane::SyncService::instance().bootstrapNewDevice(email);
    co_return done;
}

QCoro::Task<OrvaneUser> LocalAccountActions::serverWhoami()
{
    // Goes to the REST client even while local mode is on, so the answer is the server's and not
    // the replica's.
    Orvane &rest = cloudOrvane();
    co_return co_await rest.whoami();
}

QCoro::Task<void> LocalAccountActions::renameOnServer(QString name)
{
    Orvane &rest = cloudOrvane();
    // Named before the co_await: g++ 12 destroys a braced temporary of a
    // co_await expression twice, and the name's text with it.
    UserSettings settings{name};
    QCoro::Task<QString> updating = rest.updateSettings(settings);
    co_await std::move(updating);
}

QCoro::Task<void> LocalAccountActions::deleteAccountOnServer()
{
    Orvane &rest = cloudOrvane();
    // Concerns the account on the server; the local replica is left to deactivateLocalMode().
    co_await rest.deleteAccount();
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
        // The source is already a child of this stream and will be deleted with it. Without the
        // release, the unique_ptr would delete it at the end of this constructor and no event
        // would ever arrive.
        source.release();
    }
};

} // namespace

std::unique_ptr<LiveEventStream> ServiceLiveEvents::liveEvents()
{
    // Each call builds a new relay over a new source, so callers do not share a stream.
    return std::make_unique<RelayedLiveEventStream>(orvane::liveEvents());
}

QCoro::Task<void> ServiceHost::startNetWatcher() { co_await orvane::NetWatcher::instance().start(); }

namespace {

// The application's window as the place links open from: the first shown
// top-level widget whose scope has a navigator.
class WindowLinkNavigator final : public orvane::LinkNavigator {
public:
    // Searched again on each use instead of being remembered, because the window may be hidden or
    // destroyed between two calls. Null means that no visible window has a navigator yet.
    static QWidget *root()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            AppScope *scope = widget->isVisible() ? AppScope::find(widget) : nullptr;
            if (scope && scope->navigator())
                return widget;
        }
        return nullptr;
    }

    bool hasContext() const override { return root() != nullptr; }

    bool targetReady(const QString &link) const override
    {
        QWidget *window = root();
        AppScope *scope = window ? AppScope::find(window) : nullptr;
        return deepLinkTargetReady(scope ? scope->services().localMode : nullptr, link);
    }

    void navigate(const QString &link) override
    {
        // A link is dropped without a message when no window is there, so callers check
        // hasContext() or wait through afterNextFrame() first.
        if (QWidget *window = root())
            app::navigate(window, link);
    }

    // Until the window exists, looks again every 100 ms (at most a minute);
    // the step runs on the turn after it appeared.
    void afterNextFrame(std::function<void()> step) override
    {
        // Owned by the application object, so a wait that is still running ends with the
        // application.
        auto *timer = new QTimer(QCoreApplication::instance());
        auto tries = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, step = std::move(step)] {
            // The count goes up only on ticks that find no window. Ticks 1 to 599 return here; the
            // 600th, after 600 x 100 ms = 60 s, goes on and runs the step even though there is
            // still no window.
            if (!root() && ++*tries < 600)
                return;
            // Deleted later and not at once, because this lambda belongs to the timer's connection
            // and is still running. The step is copied into the single shot below, so it outlives
            // the timer.
            timer->deleteLater();
            QTimer::singleShot(0, step);
        });
        // With a window already there the interval is 0, which still waits for the event loop: the
        // step never runs inside this call.
        timer->start(root() ? 0 : 100);
    }
};

} // namespace

void ServiceHost::startBadge() { orvane::AppBadgeService::instance().start(); }

QCoro::Task<void> ServiceHost::clearNotifications() { co_await orvane::AppBadgeService::instance().clearNotifications(); }

HostedAgents::HostedAgents(std::function<agent_host::AgentService &()> service) : m_service(std::move(service)) {}

agent_host::AgentService &HostedAgents::service() const
{
    // Resolved at each call, so building a HostedAgents does not yet create or touch the agent
    // host.
    return m_service ? m_service() : orvane::agent_host::AgentHost::instance().agents();
}

QCoro::Task<QStringList> HostedAgents::startAll()
{
    QCoro::Task<QStringList> starting = service().startAll();
    co_return co_await std::move(starting);
}

QCoro::Task<void> HostedAgents::stopAll(QString reason)
{
    QCoro::Task<void> stopping = service().stopAllWithin(reason, std::chrono::milliseconds(4500));
    co_await std::move(stopping);
}

QCoro::Task<void> HostedAgents::stopBot(QString configPath, QString reason)
{
    // Unlike stopAll(), this passes no time limit, so the wait lasts as long as the service takes
    // to stop the bot.
    QCoro::Task<void> stopping = service().stopBot(configPath, reason);
    co_await std::move(stopping);
}

QCoro::Task<void> HostedAgents::retireBot(QString configPath)
{
    QCoro::Task<void> retiring = service().retireBot(configPath);
    co_await std::move(retiring);
}

bool HostedAgents::isRunning() const { return service().isRunning(); }

bool HostedAgents::isBotRunning(const QString &configPath) const { return service().isBotRunning(configPath); }

QCoro::Task<std::optional<bool>> ServiceHost::loginItemStatus()
{
    QCoro::Task<std::optional<bool>> asking = orvane::MacLife::instance().loginItemStatus();
    co_return co_await std::move(asking);
}

QCoro::Task<void> ServiceHost::loginItemSet(bool enabled)
{
    QCoro::Task<void> setting = orvane::MacLife::instance().loginItemSet(enabled);
    co_await std::move(setting);
}

QCoro::Task<void> ServiceHost::loadCaffeine()
{
    QCoro::Task<void> loading = orvane::agent_host::AgentHost::instance().caffeine().load();
    co_await std::move(loading);
}

QCoro::Task<void> ServiceHost::startDeviceHub()
{
    // Nothing is awaited, so the task is already complete when it is returned; it does not tell
    // whether the hub has connected.
    orvane::agent_host::AgentHost::instance().hub().start();
    co_return;
}

void ServiceHost::registerHostChannel()
{
    orvane::MacLife &life = orvane::MacLife::instance();
    // The run count is the agent service's, which lives as long as the process.
    life.setRunCount(std::shared_ptr<orvane::AgentRunCount>(&orvane::agent_host::AgentHost::instance().agents(),
                                                            [](orvane::AgentRunCount *) {}));
    life.setNavigator(std::make_shared<WindowLinkNavigator>());
    // Registered last, so the run count and the navigator are in place before the bridge can be
    // used.
    life.registerBridge();
}

ServiceThemeStore::ServiceThemeStore(QObject *parent) : ThemeStore(parent)
{
    connect(&orvane::ThemeStore::instance(), &orvane::ThemeStore::modeChanged, this,
            [this](ThemeMode mode) { emit modeChanged(mode); });
}

QCoro::Task<void> ServiceThemeStore::load()
{
    co_await orvane::ThemeStore::instance().load();
    // Emitted after every load, even when the mode did not change, so listeners connected before
    // the load learn the stored mode.
    emit modeChanged(mode());
}

ThemeMode ServiceThemeStore::mode() const { return orvane::ThemeStore::instance().mode(); }

void ServiceThemeStore::set(ThemeMode mode) { orvane::ThemeStore::instance().set(mode); }

QCoro::Task<bool> ServiceBackgroundTasks::updateStatusInBackground(QString taskId, QString status,
                                                                   std::optional<QString> performerId)
{
    QCoro::Task<bool> update = orvane::updateStatusInBackground(taskId, status, performerId);
    const bool done = co_await std::move(update);
    co_return done;
}

std::optional<AttachmentOutboxRow> ServiceAttachments::add(QString name, QByteArray bytes)
{
    return orvane::AttachmentService::instance().add({name, bytes});
}

void ServiceAttachments::bindTask(QStringList attachmentIds, QString taskId)
{
    orvane::AttachmentService::instance().bindTask(attachmentIds, taskId);
}

void ServiceAttachments::bindComment(QStringList attachmentIds, QString commentId, QString taskId)
{
    orvane::AttachmentService::instance().bindComment(attachmentIds, commentId, taskId);
}

void ServiceAttachments::unlistFromTask(QString taskId, QStringList keptIds)
{
    orvane::AttachmentService::instance().unlistFromTask(taskId, keptIds);
}

QCoro::Task<void> ServiceAttachments::open(AttachmentView attachment)
{
    co_await orvane::AttachmentService::instance().open(std::move(attachment));
}

AttachmentStore *ServiceAttachments::store()
{
    return orvane::AttachmentService::instance().ensure();
}

namespace {

// Qt's own folder dialog over the active window (through the desktop
// portal where there is one), opened without a nested event loop.
class DesktopFolderChooser final : public agent_host::FolderChooser {
public:
    QCoro::Task<std::optional<QString>> choose() override
    {
        // Deleted only after its answer is read: a dialog deleted on close
        // is gone before the awaited signal is delivered.
        QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setDirectory(QDir::homePath());
        dialog->open();
        const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
        // The dialog is a child of the active window and is destroyed with it. The QPointer then
        // reads null, and the answer is the same as for a cancelled dialog.
        if (!dialog)
            co_return std::nullopt;
        const QStringList chosen = dialog->selectedFiles();
        dialog->deleteLater();
        // The result code is tested as well as the list, because a dialog that was cancelled can
        // still name a folder.
        if (result != QDialog::Accepted || chosen.isEmpty())
            co_return std::nullopt;
        co_return chosen.first();
    }
};

// The bots screens' HostIo: the usual folders and the one the runner
// installation help installs into, and the desktop's folder dialog.
std::unique_ptr<agent_host::HostIo> makeHostIo()
{
    // HostIo gets only a raw pointer to the chooser, so the chooser is static and outlives every
    // HostIo made here.
    static DesktopFolderChooser chooser;
    agent_host::HostIo::Options options;
    // Put in front of the default folders, which stay in the list behind it.
    options.fallbackFolders.prepend(QDir::homePath() + QStringLiteral("/.local/bin"));
    options.chooser = &chooser;
    return std::make_unique<agent_host::HostIo>(options);
}

} // namespace

ServiceBindings::ServiceBindings() : urlOpener(std::make_unique<SystemUrlOpener>()), hostIo(makeHostIo())
{
    // Both hooks capture nothing and look up their targets when they run, so they stay valid in
    // the sync service after this object is gone.
    orvane::SyncService::instance().setConnectLiveSocket([] { orvane::connectLiveSocket(); });
    // A replica opened without its owner (rebuilt at open, or set up again
    // after damage) completes its bootstrap from the sync's first good
    // state; the device hub, whose start at start-up found no client then,
    // starts at that moment.
    orvane::SyncService::instance().setDeviceHubStart([] { orvane::agent_host::AgentHost::instance().hub().start(); });
}

ServiceBindings::~ServiceBindings() = default;

AppServices ServiceBindings::services()
{
    // The table holds plain pointers into this object, so the ServiceBindings must outlive every
    // copy of it.
    AppServices s;
    s.log = &log;
    s.localMode = &localMode;
    s.sync = &sync;
    s.themeStore = &themeStore;
    s.remoteConfig = &remoteConfig;
    s.agents = &agents;
    s.host = &host;
    s.liveEvents = &liveEvents;
    s.background = &background;
    s.attachments = &attachments;
    s.account = &account;
    s.urlOpener = urlOpener.get();
    s.preferences = &preferences;
    // A function and not a ready value: the REST client is first reached when the configuration is
    // asked for, not while the table is filled.
    s.fetchConfig = [] { return orvane::cloudOrvane().getConfig(); };
    s.syncStatus = &syncStatus;
    s.keepAwake = &keepAwake;
    s.cloudClient = []() -> OrvaneApi * { return &orvane::cloudOrvane(); };
    s.installedVersion = [] { return installedAppVersion(); };
    // Wall-clock time, which can jump when the system clock is set; it is not a measure of elapsed
    // time.
    s.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    s.hostIo = hostIo.get();
    return s;
}

ServiceSyncStatus::ServiceSyncStatus()
{
    // Both sources raise the same signal, so a listener reads syncState() and networkOk() again to
    // learn what changed.
    connect(&orvane::SyncService::instance(), &orvane::SyncService::states, this, &SyncStatus::changed);
    connect(&orvane::NetWatcher::instance(), &orvane::NetWatcher::stateChanged, this, &SyncStatus::changed);
}

std::optional<SyncState> ServiceSyncStatus::syncState() const
{
    // There is no engine while sync is not set up, and none is reported then instead of a made-up
    // state.
    if (SyncEngine *engine = orvane::SyncService::instance().engine())
        return engine->state();
    return std::nullopt;
}

bool ServiceSyncStatus::networkOk() const
{
    // Every watcher state other than ok counts as no network.
    return orvane::NetWatcher::instance().state() == NetWatchState::ok;
}

void ServiceKeepAwake::follow() const
{
    // Connects once, at the first question. Without this guard each call would add another pair of
    // connections, and after three calls one change would be signalled three times. A listener
    // hears of changes only after isOn(), overheated() or toggle() has been called once.
    if (m_following)
        return;
    m_following = true;
    auto &caffeine = orvane::agent_host::AgentHost::instance().caffeine();
    // The questions that lead here are const, but connect() needs a receiver that is not; for the
    // same reason the flag is mutable.
    auto *self = const_cast<ServiceKeepAwake *>(this);
    connect(&caffeine, &orvane::agent_host::CaffeineService::keepAwakeChanged, self, &KeepAwake::changed);
    connect(&caffeine, &orvane::agent_host::CaffeineService::overheatedChanged, self, &KeepAwake::changed);
}

bool ServiceKeepAwake::isOn() const
{
    follow();
    return orvane::agent_host::AgentHost::instance().caffeine().keepAwake();
}

bool ServiceKeepAwake::overheated() const
{
    follow();
    return orvane::agent_host::AgentHost::instance().caffeine().overheated();
}

QCoro::Task<bool> ServiceKeepAwake::toggle()
{
    // Connected before the switch, so the change made by this very call is signalled too.
    follow();
    QCoro::Task<bool> switching = orvane::agent_host::AgentHost::instance().caffeine().toggle();
    const bool switched = co_await std::move(switching);
    co_return switched;
}

} // namespace orvane::app
