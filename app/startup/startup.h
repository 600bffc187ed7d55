#pragma once

// The application's start-up: brings up the log, the uncaught-error
// handlers, local mode, the theme and the cached remote configuration in a
// fixed order; then either shows only the force-update screen or starts the
// background services, installs the lifecycle hooks, handles a launch from a
// notification action, starts the bots of this computer and shows the root.

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace orvane::app {

class AppScope;

enum class StartupOutcome { ui, forceUpdate, notificationAction };

// The lifecycle listener: on resume the delivered notifications are cleared
// and the sync service hears of it (a stale live connection is reopened);
// on an exit request all bots are stopped before the exit is allowed.
class LifecycleListener : public QObject {
    Q_OBJECT
public:
    explicit LifecycleListener(AppScope &scope, QObject *parent = nullptr);
    // Awaits the stop of every bot; then the application may exit.
    QCoro::Task<void> exitRequested();
    void resumed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppScope &m_scope;
};

class AppStartup : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Shows the application root (the router at "/"); answers its window.
        std::function<QWidget *()> showRoot;
        // Shows the force-update screen as the whole interface.
        std::function<void(const QString &version)> showForceUpdate;
    };

    AppStartup(AppScope &scope, Hooks hooks, QObject *parent = nullptr);
    // Takes back the error sink it gave the log.
    ~AppStartup() override;

    QCoro::Task<StartupOutcome> run();
    LifecycleListener *lifecycle() const { return m_lifecycle; }
    QWidget *root() const { return m_root; }

private:
    void startEmbeddedAgents();
    void checkForDesktopUpdates();

    AppScope &m_scope;
    Hooks m_hooks;
    LifecycleListener *m_lifecycle = nullptr;
    QWidget *m_root = nullptr;
    bool m_sinkInstalled = false;
};

} // namespace orvane::app
