// The Orvane desktop application.
//
//   orvane                      starts the application (or brings the running
//                               one to the front)
//   orvane orvane:///ABC-12     opens a link in the running application

#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/binding/service_adapters.h"
#include "app/binding/sign_in_binding.h"
#include "app/live/live_events.h"
#include "app/router/navigation.h"
#include "app/router/screen_factory.h"
#include "app/startup/startup.h"
#include "app/theme/appearance_portal.h"
#include "app/theme/theme_controller.h"
#include "app/utils/uncaught.h"
#include "app/widgets/accessible_children.h"
#include "app/widgets/accessible_events.h"
#include "app/widgets/dialogs.h"
#include "app/local/local_mode.h"
#include "app/page/projects/projects_page.h"
#include "app/local/sync_service.h"
#include "_shared/live_socket.h"
#include "_shared/replica/turns.h"
#include "host/app_channel.h"
#include "host/app_delegate.h"
#include "host/attachment_channel.h"
#include "host/desktop_notifier.h"
#include "host/linux/desktop_services.h"
#include "host/main_window.h"
#include "host/method_channel.h"
#include "host/program_window.h"
#include "host/quit_flow.h"
#include "host/quit_guard.h"
#include "host/single_instance.h"
#include "host/termination_signal.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QLibraryInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QTextStream>
#include <QTranslator>

using namespace orvane::app;

namespace {


// The question of the quit guard, drawn in the main window.
QCoro::Task<bool> confirmQuit(QPointer<orvane::host::MainWindow> window, QPointer<orvane::host::QuitFlow> flow,
                              qint64 runs)
{
    // The session is ending: nobody is asked any more.
    if (flow && flow->overruled())
        co_return false;
    if (!window || !window->content())
        co_return true;
    window->bringToFront();
    auto *dialog = new OrvaneAlertDialog(window->content(), orvane::host::QuitGuard::questionTitle(runs),
                                         dialogText(window->content(), orvane::host::QuitGuard::questionText()));
    dialog->setBarrierDismissible(false);
    auto quit = std::make_shared<bool>(false);
    dialog->addAction(orvane::host::QuitGuard::quitAnywayLabel(), [quit] { *quit = true; });
    dialog->addAction(orvane::host::QuitGuard::cancelLabel(), [] {});
    if (flow)
        QObject::connect(flow, &orvane::host::QuitFlow::closeQuestion, dialog, [dialog] { dialog->close(); });
    dialog->open();
    co_await dialog->answer();
    co_return *quit;
}

// With ORVANE_STARTUP_PROBE set the program prints "first window shown"
// when its window paints for the first time, then ends (for the start-up
// benchmark).  With ORVANE_STARTUP_PROBE=projects it waits instead for the
// first row of the projects page to paint and prints "projects page shown".
class StartupProbe : public QObject {
public:
    explicit StartupProbe(bool projects, QObject *parent = nullptr) : QObject(parent), m_projects(projects) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done && (!m_projects || isProjectRow(watched))) {
            m_done = true;
            QTextStream(stdout) << (m_projects ? "projects page shown" : "first window shown") << Qt::endl;
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static bool isProjectRow(QObject *watched)
    {
        auto *row = qobject_cast<QPushButton *>(watched);
        if (!row)
            return false;
        for (QObject *up = row->parent(); up; up = up->parent())
            if (auto *page = qobject_cast<ProjectsPage *>(up))
                return page->projectRows().contains(row);
        return false;
    }

    bool m_projects;
    bool m_done = false;
};

QStringList linkArguments(const QStringList &args)
{
    QStringList links;
    for (const QString &arg : args.mid(1)) {
        if (arg.startsWith(QStringLiteral("orvane:"), Qt::CaseInsensitive))
            links << arg;
    }
    return links;
}

QList<QUrl> urlsOf(const QStringList &links)
{
    QList<QUrl> urls;
    for (const QString &link : links)
        urls << QUrl(link, QUrl::StrictMode);
    return urls;
}

} // namespace

int main(int argc, char **argv)
{
    // The window's thread asks for short turns on the processor: where it
    // shares one with other busy programs, input then waits for a shorter
    // turn of theirs.
    orvane::turns::askForShortTimeSlices();
    QApplication app(argc, argv);
    orvane::host::prepareProgram(app, QStringLiteral(ORVANE_VERSION));
    orvane::app::installAccessibleEventFilter();
    orvane::app::installGuardedWidgetAccessibility();

    const QStringList args = QCoreApplication::arguments();
    // One running program: a second start hands its links over and ends.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(orvane::host::programIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("orvane"));
    const QStringList links = linkArguments(args);
    orvane::host::SingleInstance instance;
    if (!instance.claim(links))
        return 0;
    // The live socket's first connection finds the TLS backend loaded.
    orvane::LiveSocket::loadTlsInBackground();

    ServiceBindings bindings;
    LocalSessionServices::Hooks sessionHooks;
    sessionHooks.agents = &bindings.agents;
    sessionHooks.startDeviceHub = [&bindings] { orvane::launch(bindings.host.startDeviceHub()); };
    SignInBindings signIn(&bindings.preferences, sessionHooks);
    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    QDBusConnection systemBus = QDBusConnection::systemBus();
    orvane::host::DBusNotifications notifications(sessionBus);
    orvane::host::DesktopLocalNotifications localNotifications(&notifications);
    AppServices services = bindings.services();
    services.signIn = &signIn.auth;
    services.notifications = &localNotifications;
    AppScope scope(services);
    const QString language = chooseLanguage(QLocale::system().uiLanguages());
    scope.setLanguage(language);
    // Qt's own texts (the text fields' menus, the file dialog) in the same
    // language.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    AppearancePortal portal;
    ThemeController theme(scope, &portal);
    theme.apply();
    orvane::launch(portal.start());
    ScreenFactory screens;
    screens.redirectSignedOut = true;

    // The host: the window, the two channels and the desktop's services.
    orvane::host::MethodChannel appChannel(QStringLiteral("orvane.app"));
    orvane::host::MethodChannel attachments(QStringLiteral("orvane/attachments"));
    orvane::host::wireAttachmentChannel(attachments);
    orvane::host::UnityLauncherBadge badge(sessionBus);
    orvane::host::XdgAutostart autostart(orvane::host::XdgAutostart::userFolder(),
                                         QCoreApplication::applicationFilePath());
    orvane::host::LogindActivities activities(systemBus);
    orvane::host::MainWindow window;
    orvane::host::carryScope(window, scope);
    const bool probeProjects = qgetenv("ORVANE_STARTUP_PROBE") == "projects";
    StartupProbe probe(probeProjects);
    if (probeProjects)
        app.installEventFilter(&probe);
    else if (qEnvironmentVariableIsSet("ORVANE_STARTUP_PROBE"))
        window.installEventFilter(&probe);
    orvane::host::AppDelegate::Platform platform;
    platform.badge = &badge;
    platform.loginItem = &autostart;
    platform.notifications = &notifications;
    platform.activities = &activities;
    platform.windows = &window;
    orvane::host::AppDelegate delegate(platform);
    activities.watchWake([&delegate] { delegate.woke(); });
    // The application's services reach the delegate through "orvane.app"
    // (badge, login item, notifications, early link) and answer its calls
    // through MacLife, which start-up registers.  The host's end is wired
    // first, so the application's first calls find it.
    orvane::installHostChannel(std::make_shared<orvane::host::ApplicationChannel>(&appChannel));
    const auto uninstallChannel = qScopeGuard([] { orvane::installHostChannel(nullptr); });
    delegate.wireApp(&appChannel);
    // The keep-awake service marks the system-wide setting it switched on;
    // the undo touches nothing else.
    orvane::Preferences *preferences = &bindings.preferences;
    orvane::host::KeepAwakeUndo keepAwakeUndo({{}, [preferences] {
                                                   try {
                                                       return preferences->getBool(QStringLiteral(
                                                                  "orvane.caffeine.setByThisProgram"))
                                                           .value_or(false);
                                                   } catch (...) {
                                                       return false;
                                                   }
                                               }});
    orvane::host::QuitFlow quitFlow;
    orvane::host::QuitGuard::Options guardOptions;
    QPointer<orvane::host::MainWindow> windowGuard(&window);
    QPointer<orvane::host::QuitFlow> flowGuard(&quitFlow);
    guardOptions.confirm = [windowGuard, flowGuard](qint64 runs) { return confirmQuit(windowGuard, flowGuard, runs); };
    guardOptions.undo = &keepAwakeUndo;
    orvane::host::QuitGuard guard(guardOptions);
    guard.setChannel(&appChannel);
    if (!links.isEmpty())
        delegate.openUrls(urlsOf(links));
    QObject::connect(&instance, &orvane::host::SingleInstance::activated, &delegate,
                     [&delegate](const QStringList &handed) {
                         if (handed.isEmpty())
                             delegate.reopen();
                         else
                             delegate.openUrls(urlsOf(handed));
                     });

    // New comments while the window is away go to the desktop.
    orvane::host::DesktopNotifier::Options notifierOptions;
    notifierOptions.show = [&notifications](const QString &title, const QString &body,
                                            const QList<QPair<QString, QString>> &actions, const QString &payload) {
        orvane::launch([](orvane::host::DBusNotifications *to, QString title, QString body,
                  QList<QPair<QString, QString>> actions, QString payload) -> QCoro::Task<void> {
            co_await to->show(title, body, actions, payload);
        }(&notifications, title, body, actions, payload));
    };
    notifierOptions.windowInFront = [&window] {
        return window.isVisible() && !window.isMinimized() && window.isActiveWindow();
    };
    notifierOptions.open = [&scope, &window](const orvane::NotificationMessageData &data) {
        window.bringToFront();
        orvane::launch(onNotificationTap(scope, window.content(), data));
    };
    orvane::host::DesktopNotifier notifier(scope, notifierOptions);
    QObject::connect(&notifications, &orvane::host::DBusNotifications::actionInvoked, &notifier,
                     &orvane::host::DesktopNotifier::actionInvoked);

    AppStartup *startupPtr = nullptr;
    quitFlow.setOptions({[&guard](orvane::host::QuitReason reason) { return guard.shouldTerminate(reason); },
                         [&startupPtr]() -> QCoro::Task<void> {
                             if (startupPtr && startupPtr->lifecycle())
                                 co_await startupPtr->lifecycle()->exitRequested();
                         },
                         [&window] {
                             window.allowClose();
                             QCoreApplication::quit();
                         }});
    window.setQuitRequest([&quitFlow] { orvane::launch(quitFlow.request(orvane::host::QuitReason::user)); });
    activities.watchShutdown([&quitFlow](std::unique_ptr<orvane::host::ActivityHold> delay) {
        orvane::launch(quitFlow.request(orvane::host::QuitReason::shutdown, std::move(delay)));
    });
    orvane::host::TerminationSignal terminated(
        [&quitFlow] { orvane::launch(quitFlow.request(orvane::host::QuitReason::logout)); });
    const bool russian = scope.localizations().localeName == QLatin1String("ru");
    window.installTrayIcon(QStringLiteral("Orvane"), russian ? QStringLiteral("Выйти") : QStringLiteral("Quit"));
    window.setHiddenNotice([&notifications, russian] {
        const QString title = russian ? QStringLiteral("orvane работает в фоне") : QStringLiteral("orvane keeps running");
        const QString body = russian ? QStringLiteral("Уведомления и боты продолжают работать. Чтобы вернуть окно, снова "
                                                      "запустите orvane; выйти — Ctrl+Q в окне.")
                                     : QStringLiteral("Notifications and bots keep working. Start orvane again to bring "
                                                      "the window back; Ctrl+Q in the window quits.");
        orvane::launch([](orvane::host::DBusNotifications *to, QString title, QString body) -> QCoro::Task<void> {
            const QList<QPair<QString, QString>> noActions;
            auto showing = to->show(title, body, noActions, QString());
            co_await showing;
        }(&notifications, title, body));
    });

    AppStartup::Hooks hooks;
    hooks.showRoot = [&]() -> QWidget * {
        orvane::host::showAppRoot(window, scope, screens, &attachments);
        return &window;
    };
    hooks.showForceUpdate = [&](const QString &version) {
        orvane::host::carryScope(window, scope);
        window.setContent(new ForceUpdateApp(scope, version));
        window.showInitial();
    };
    // A damaged local copy: found later, the sync stops while it is set
    // aside and fetched again; either way the user is told once the window
    // shows.
    const auto tellDamaged = [&window, &scope] {
        if (!window.content() || !orvane::LocalMode::takeRecoveredNotice())
            return;
        const auto &texts = scope.localizations();
        auto *dialog = new OrvaneAlertDialog(window.content(), texts.replicaDamagedTitle,
                                             dialogText(window.content(), texts.replicaDamagedText));
        dialog->addAction(texts.ok, [] {});
        dialog->open();
    };
    QObject::connect(&orvane::LocalMode::notifier(), &orvane::LocalModeNotifier::damageFound, &window,
                     [] { orvane::launch(orvane::SyncService::instance().recoverDamagedReplica()); });
    QObject::connect(&orvane::LocalMode::notifier(), &orvane::LocalModeNotifier::recovered, &window, tellDamaged);
    AppStartup startup(scope, hooks);
    startupPtr = &startup;
    orvane::launch([](AppStartup &startup, std::function<void()> tellDamaged) -> QCoro::Task<void> {
        const StartupOutcome outcome = co_await startup.run();
        if (outcome == StartupOutcome::ui)
            tellDamaged();
        // A launch from a notification's action button shows no interface.
        // (Queued: a start-up that got here before the event loop runs
        // would otherwise ask a loop that is not there yet.)
        if (outcome == StartupOutcome::notificationAction)
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    }(startup, tellDamaged));
    const int status = app.exec();
    // Whichever way the event loop ended (the window's or the tray's Quit,
    // SIGTERM, the end of a session, an exit asked for by the program
    // itself), the sync stops, local mode closes and the pieces of work
    // still waiting for a turn have it while everything they refer to lives:
    // a coroutine among them (a pulled page's apply) finds its owner stopped
    // and ends, freeing its frame and the page it holds; nothing of them is
    // left to the destructors of statics and thread-locals, which run in no
    // order that suits them.
    bindings.sync.stop();
    orvane::LocalMode::close();
    orvane::turns::finish(std::chrono::seconds(2));
    return status;
}
