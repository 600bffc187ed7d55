/*
 * Runs the start as one coroutine: the steps that later ones depend on are awaited, the background
 * work is launched and left to itself. It can end early, at a forced update or at a launch from a
 * notification action, and then the bots and the root are not started. Afterwards
 * LifecycleListener reacts to the application becoming active and stops the bots on an exit
 * request. Both classes hold a reference to the AppScope, which must outlive them.
 */
#include "app/startup/startup.h"

#include "app/app_scope.h"
#include "app/live/live_events.h"
#include "app/page/force_update/force_update.h"
#include "app/utils/uncaught.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace orvane::app {

LifecycleListener::LifecycleListener(AppScope &scope, QObject *parent) : QObject(parent), m_scope(scope)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

QCoro::Task<void> LifecycleListener::exitRequested()
{
    if (AgentService *agents = m_scope.services().agents)
    {
        QCoro::Task<void> stop = agents->stopAll(QStringLiteral("выход из приложения"));
        co_await std::move(stop);
    }
}

void LifecycleListener::resumed()
{
    if (HostServices *host = m_scope.services().host)
        launch(host->clearNotifications());
    if (SyncService *sync = m_scope.services().sync)
        sync->resumed();
}

bool LifecycleListener::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of other objects too, hence the check of
    // the receiver. The event is passed on in any case.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationStateChange) {
        if (QGuiApplication::applicationState() == Qt::ApplicationActive)
            resumed();
    }
    return QObject::eventFilter(watched, event);
}

AppStartup::AppStartup(AppScope &scope, Hooks hooks, QObject *parent)
    : QObject(parent), m_scope(scope), m_hooks(std::move(hooks))
{
}

AppStartup::~AppStartup()
{
    // The sink writes to the scope's log, which need not outlive this start.
    if (m_sinkInstalled)
        setUncaughtErrorSink({});
}

QCoro::Task<StartupOutcome> AppStartup::run()
{
    AppServices &services = m_scope.services();
    // The log first: everything after it may write to it.
    if (services.log)
        co_await services.log->init();
    AppLog *log = services.log;
    // The sink captures the log pointer and not this object, so the log must live until the
    // destructor takes the sink back.
    setUncaughtErrorSink([log](const QString &line) {
        if (log)
            log->append(line);
    });
    m_sinkInstalled = true;
    // The start line is not awaited and may follow later lines.
    QPointer<AppScope> scope(&m_scope);
    // The zero timer fires from the event loop, and not at all once the scope, its context object,
    // is destroyed.
    QTimer::singleShot(0, &m_scope, [scope] {
        if (scope && scope->services().installedVersion)
            scope->log(QStringLiteral("Старт: Orvane ") + scope->services().installedVersion() +
                       QStringLiteral(" (linux)"));
    });
    co_await initPushClient(m_scope);
    installToolkitErrorHandler();
    if (services.localMode)
        co_await services.localMode->init();
    if (services.themeStore)
        co_await services.themeStore->load();
    if (services.remoteConfig)
        co_await services.remoteConfig->load();
    // The gate judges by the configuration loaded just above, since the refresh is launched only
    // near the end.
    QCoro::Task<bool> gate = forceUpdateRequired(services.remoteConfig, services.installedVersion);
    if (co_await std::move(gate)) {
        const QString version = services.installedVersion ? services.installedVersion() : QString();
        if (m_hooks.showForceUpdate)
            m_hooks.showForceUpdate(version);
        co_return StartupOutcome::forceUpdate;
    }
    if (services.sync)
        launch(services.sync->start());
    if (HostServices *host = services.host) {
        host->startBadge();
        launch(host->clearNotifications());
        launch(host->startNetWatcher());
        host->registerHostChannel();
        launch(host->loadCaffeine());
        launch(host->startDeviceHub());
    }
    // Created after the gate, so lifecycle() is null until here and stays null after a forced
    // update.
    m_lifecycle = new LifecycleListener(m_scope, this);
    // By now sync, host services and the listener are running; only the bots, the root and the
    // refresh are skipped.
    if (co_await catchNotificationSetup(m_scope))
        co_return StartupOutcome::notificationAction;
    co_await setupActionsHandler(m_scope);
    startEmbeddedAgents();
    checkForDesktopUpdates();
    if (m_hooks.showRoot)
        m_root = m_hooks.showRoot();
    if (services.remoteConfig && services.fetchConfig)
        launch(services.remoteConfig->refresh(services.fetchConfig));
    // The task may still run when the window is gone; the guarded pointer then answers null.
    QPointer<QWidget> root(m_root);
    launch(showForcePushOnce(m_scope, [root]() -> QWidget * { return root; }));
    co_return StartupOutcome::ui;
}

void AppStartup::startEmbeddedAgents()
{
    AgentService *agents = m_scope.services().agents;
    if (!agents)
        return;
    AppScope *scope = &m_scope;
    // The pointers are parameters because a coroutine copies those into its frame. Captures would
    // die with the temporary lambda while startAll() is still awaited.
    launch([](AgentService *agents, AppScope *scope) -> QCoro::Task<void> {
        const QStringList failures = co_await agents->startAll();
        for (const QString &failure : failures)
            scope->diagnostic(QStringLiteral("agent: ") + failure);
    }(agents, scope));
}

void AppStartup::checkForDesktopUpdates()
{
    // There is no in-app updater on this platform: updates come with the
    // system's packages.
    m_scope.log(QStringLiteral("обновления: приходят через системный менеджер пакетов"));
}

} // namespace orvane::app
