// The Orvane desktop application.
//
//   orvane                      starts the application
//   orvane --screenshots DIR    writes a PNG of every screen into DIR and exits

#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/binding/service_adapters.h"
#include "app/router/screen_factory.h"
#include "app/screenshots.h"
#include "app/startup/startup.h"
#include "app/theme/appearance_portal.h"
#include "app/theme/theme_controller.h"
#include "app/utils/uncaught.h"
#include "runemark/view/code_field.h"

#include <QApplication>
#include <QLocale>
#include <QTextStream>

using namespace orvane::app;

namespace {

// Runs inside the event loop that main() starts afterwards. The exit code is 0 if at least one
// picture was written and 1 if none was.
QCoro::Task<void> screenshots(QString folder)
{
    const int written = co_await writeScreenshots(folder);
    QTextStream(stdout) << "screenshots: " << written << " written to " << folder << "\n";
    QCoreApplication::exit(written > 0 ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setOrganizationName(QStringLiteral("Orvane"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    app.setProperty("orvane.buildNumber", QString::fromUtf8(qgetenv("ORVANE_BUILD_NUMBER")));
    // Fenced code blocks that no screen builds itself show the renderer's
    // code field with syntax colouring.
    runemark::installCodeField();

    const QStringList args = QCoreApplication::arguments();
    // This mode is handled before the services and the scope below are created, so it uses none of
    // them.
    const qsizetype shots = args.indexOf(QStringLiteral("--screenshots"));
    if (shots >= 0) {
        // The folder is the argument right after the switch. For "orvane --screenshots out" the
        // switch is at 1 and the list has 3 entries, so entry 2 is taken; without a folder the
        // program ends with code 2.
        if (shots + 1 >= args.size()) {
            QTextStream(stderr) << "usage: orvane --screenshots <folder>\n";
            return 2;
        }
        launch(screenshots(args.at(shots + 1)));
        return app.exec();
    }

    // The order of these locals matters: they are destroyed in reverse, so the startup and the
    // window go before the screens, theme and scope they refer to.
    ServiceBindings bindings;
    AppScope scope(bindings.services());
    scope.setLanguage(chooseLanguage(QLocale::system().uiLanguages()));
    AppearancePortal portal;
    ThemeController theme(scope, &portal);
    theme.apply();
    launch(portal.start());
    ScreenFactory screens;
    screens.redirectSignedOut = true;

    std::unique_ptr<QWidget> window;
    // The hooks are needed to construct AppStartup, yet showRoot needs the finished object. It
    // captures this pointer by reference and sees the value set after construction.
    AppStartup *startupPtr = nullptr;
    AppStartup::Hooks hooks;
    hooks.showRoot = [&]() -> QWidget * {
        auto *root = new AppRoot(scope, screens);
        root->setWindowTitle(QStringLiteral("Orvane"));
        root->resize(1200, 800);
        if (startupPtr && startupPtr->lifecycle()) {
            LifecycleListener *lifecycle = startupPtr->lifecycle();
            root->setExitHook([lifecycle] { return lifecycle->exitRequested(); });
        }
        root->show();
        root->start();
        // The previous window, if there is one, is deleted only now that the new one is visible.
        window.reset(root);
        return root;
    };
    hooks.showForceUpdate = [&](const QString &version) {
        auto *page = new ForceUpdateApp(scope, version);
        page->setWindowTitle(QStringLiteral("Orvane"));
        page->resize(900, 700);
        page->show();
        window.reset(page);
    };
    AppStartup startup(scope, hooks);
    startupPtr = &startup;
    // The lambda captures nothing and gets the startup as a parameter. Parameters are kept in the
    // coroutine frame, while captures would vanish with the temporary lambda at the end of this
    // statement.
    launch([](AppStartup &startup) -> QCoro::Task<void> {
        const StartupOutcome outcome = co_await startup.run();
        // A launch from a notification's action button shows no interface.
        if (outcome == StartupOutcome::notificationAction)
            QCoreApplication::quit();
    }(startup));
    return app.exec();
}
