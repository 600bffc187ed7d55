// The fixture gallery: a PNG of every screen, in light and dark and in both
// languages, built from fixtures rather than walked to (scripts/screenshots
// runs it for the states the real program cannot be walked to on cue).
//
//   orvane_screenshots DIR      writes the PNGs into DIR and exits

#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/binding/service_adapters.h"
#include "app/local/preferences.h"
#include "app/router/screen_factory.h"
#include "app/theme/theme_controller.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "host/main_window.h"
#include "host/program_window.h"
#include "host/quit_guard.h"
#include "tools/screenshots/screenshots.h"

#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QLabel>
#include <QTextStream>

#include <chrono>

using namespace orvane::app;

namespace {

// The host's window at its first frame on this screen, with the sign-in
// screen and with the quit guard's question.
QCoro::Task<int> hostScreenshots(QString folder)
{
    int written = 0;
    orvane::installPreferences(std::make_shared<orvane::MemoryPreferences>());
    ServiceBindings bindings;
    AppServices services = bindings.services();
    services.fetchConfig = nullptr;
    AppScope scope(services);
    scope.setLanguage(QStringLiteral("en"));
    ThemeController theme(scope, nullptr);
    theme.forceMode(ThemeMode::light);
    ScreenFactory screens;
    orvane::host::MainWindow window;
    AppRoot *root = orvane::host::showAppRoot(window, scope, screens, nullptr, QStringLiteral("/login"));
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    if (window.grab().save(QDir(folder).filePath(QStringLiteral("main-window-en-light.png"))))
        ++written;
    auto *dialog = new OrvaneAlertDialog(root, orvane::host::QuitGuard::questionTitle(3),
                                         dialogText(root, orvane::host::QuitGuard::questionText()));
    dialog->addAction(orvane::host::QuitGuard::quitAnywayLabel(), {});
    dialog->addAction(orvane::host::QuitGuard::cancelLabel(), {});
    dialog->open();
    co_await QCoro::sleepFor(std::chrono::milliseconds(400));
    if (window.grab().save(QDir(folder).filePath(QStringLiteral("quit-question-en-light.png"))))
        ++written;
    dialog->close();
    window.allowClose();
    window.close();
    co_return written;
}

QCoro::Task<void> screenshots(QString folder)
{
    int written = co_await writeScreenshots(folder);
    written += co_await hostScreenshots(folder);
    QTextStream(stdout) << "screenshots: " << written << " written to " << folder << "\n";
    QCoreApplication::exit(written > 0 ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    orvane::host::prepareProgram(app, QStringLiteral(ORVANE_VERSION));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: orvane_screenshots <folder>\n";
        return 2;
    }
    orvane::launch(screenshots(args.at(1)));
    return app.exec();
}
