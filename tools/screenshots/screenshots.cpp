/*
 * Walks a real window through the intro, sign-in, home, dialog and narrow-width states and grabs
 * each as a PNG, once for each pair of language and theme. After these passes it hands over to the
 * board, bots, settings and comment writers and adds their counts to its own. Each pass and each
 * writer gets new in-memory preferences and new service bindings, so no state carries over between
 * them. Each change of page, size or text is followed by a wait before the grab, so the code must
 * run as a coroutine under a live event loop.
 */
#include "tools/screenshots/screenshots.h"

#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/binding/service_adapters.h"
#include "app/local/preferences.h"
#include "app/page/home/home_shell.h"
#include "app/page/intro/intro_page.h"
#include "app/page/signin/login_page.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/theme/theme_controller.h"
#include "app/local/preferences.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/toast_host.h"
#include "tools/screenshots/screenshots_boards.h"
#include "tools/screenshots/screenshots_bots.h"
#include "tools/screenshots/screenshots_comments.h"
#include "tools/screenshots/screenshots_settings.h"

#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTextStream>

#include <chrono>

namespace orvane::app {

// The wait is a fixed time and checks nothing about the screen. A step with a longer animation
// must pass its own time, as the 1600 after codeSent does.
QCoro::Task<void> settle(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// The folder is taken by value, so the coroutine frame keeps its own copy across the many
// suspensions below.
QCoro::Task<int> writeScreenshots(QString folder)
{
    // Also makes missing parent folders, since saving a pixmap does not create any.
    QDir().mkpath(folder);
    // The run closes and opens windows one after the other.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Counts files really saved, not screens visited; main.cpp exits with 1 when its total is 0.
    int written = 0;
    // Two languages by two themes give four passes, and everything built in the loop body is made
    // anew in each.
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            // Appended to the screen's name by save: "alert" in the first pass becomes
            // alert-en-<theme>.png, so the passes do not overwrite each other's files.
            const QString suffix = QLatin1Char('-') + language + QLatin1Char('-') + themeModeName(mode) +
                                   QStringLiteral(".png");
            // Preferences in memory: the run reads and keeps none of the user's.
            orvane::installPreferences(std::make_shared<orvane::MemoryPreferences>());
            // Declared ahead of the scope, theme and screens: locals go in reverse order, so the
            // bindings outlive what is built on their services.
            ServiceBindings bindings;
            AppServices services = bindings.services();
            services.fetchConfig = nullptr;
            AppScope scope(services);
            scope.setLanguage(language);
            ThemeController theme(scope, nullptr);
            // The pass sets the theme itself, so the picture agrees with the theme in its file
            // name.
            theme.forceMode(mode);
            ScreenFactory screens;
            // grab() renders the widget with its children rather than the screen, so other windows
            // in front do not matter. A failed save is left out of the count and the run goes on.
            const auto save = [&](QWidget *widget, const QString &name) {
                if (widget->grab().save(QDir(folder).filePath(name + suffix)))
                    ++written;
            };

            {
                // The block destroys this window before the force-update window opens on the same
                // scope.
                AppRoot root(scope, screens);
                root.resize(1200, 800);
                root.show();
                root.start(QStringLiteral("/intro"));
                co_await settle();
                // Null if another page is on top; the loop condition then skips the intro
                // pictures.
                auto *intro = qobject_cast<IntroPage *>(root.navigator()->topPage());
                for (int page = 0; intro && page < IntroPage::kPageCount; ++page) {
                    intro->pager()->jumpTo(page);
                    co_await settle(300);
                    // Pages count from 0 and file names from 1, so page 0 is saved as intro-1.
                    save(&root, QStringLiteral("intro-%1").arg(page + 1));
                }
                root.navigator()->go(QStringLiteral("/login"));
                co_await settle();
                if (auto *login = qobject_cast<LoginPage *>(root.navigator()->topPage())) {
                    save(&root, QStringLiteral("signin-email-empty"));
                    login->emailField()->setText(QStringLiteral("demo@orvane.test"));
                    co_await settle(100);
                    save(&root, QStringLiteral("signin-email"));
                    // The code step is reached by calling the cubit directly, not by submitting
                    // the address, so no reply has to be awaited here.
                    login->cubit()->codeSent(QStringLiteral("screenshot"));
                    co_await settle(1600); // the logo's hops
                    login->codeField()->setText(QStringLiteral("123"));
                    co_await settle(100);
                    save(&root, QStringLiteral("signin-code"));
                    // Sixty ticks in a row bring up the resend state at once instead of after a
                    // minute of waiting.
                    for (int second = 0; second < 60; ++second)
                        login->cubit()->tick();
                    login->codeField()->setText(QStringLiteral("123456"));
                    co_await settle(100);
                    save(&root, QStringLiteral("signin-code-resend"));
                    alert(&root, scope.localizations().errorTitle, translate(scope.localizations(), OtpLoginError::wrongCode));
                    co_await settle();
                    save(&root, QStringLiteral("signin-error"));
                    // No pointer to the alert was kept, so it is found through its root and closed
                    // before the next picture.
                    for (OrvaneAlertDialog *dialog : OrvaneAlertDialog::openDialogs(&root))
                        dialog->close();
                    root.resize(480, 600);
                    co_await settle();
                    save(&root, QStringLiteral("signin-smallest"));
                    // Back to the wide size, or the home-wide pictures below would be taken at 480
                    // by 600.
                    root.resize(1200, 800);
                }
                root.navigator()->go(QStringLiteral("/"));
                co_await settle();
                save(&root, QStringLiteral("home-wide"));
                if (auto *shell = qobject_cast<HomeShell *>(root.navigator()->topPage())) {
                    shell->onTab(1);
                    co_await settle();
                    save(&root, QStringLiteral("home-wide-bots"));
                    shell->onTab(2);
                    co_await settle();
                    save(&root, QStringLiteral("home-wide-settings"));
                }
                // The shell was left on tab 2. Going by way of /logs makes "/" a real change of
                // route; there is no wait in between, as /logs itself is not saved here.
                root.navigator()->go(QStringLiteral("/logs"));
                root.navigator()->go(QStringLiteral("/"));
                co_await settle();
                const AppLocalizations &texts = scope.localizations();
                auto *message = new OrvaneAlertDialog(&root, texts.updateRequired,
                                                      dialogText(&root, texts.versionNoLongerSupported(
                                                                            QStringLiteral("1.0.0"))));
                message->addAction(texts.openLink, {}, false);
                message->addAction(texts.gotIt, {});
                message->open();
                co_await settle();
                save(&root, QStringLiteral("one-time-message"));
                message->close();
                // The body is the same fixed text in each pass; only the title follows the
                // language.
                alert(&root, texts.failed, QStringLiteral("Ничего не найдено: Проект XYZ"));
                co_await settle();
                save(&root, QStringLiteral("alert"));
                for (OrvaneAlertDialog *dialog : OrvaneAlertDialog::openDialogs(&root))
                    dialog->close();
                root.toasts()->showBanner(QStringLiteral("DEMO-12 · Anna"),
                                          QStringLiteral("Looks good to me — merging after the tests pass."), {});
                root.toasts()->showToast(texts.copiedToClipboard);
                co_await settle();
                save(&root, QStringLiteral("banner-and-toast"));

                // Removed by hand so that neither shows in the narrow pictures; delete does
                // nothing on a null pointer.
                delete root.toasts()->currentBanner();
                delete root.toasts()->currentToast();
                // The width picks the layout: 700 for the narrow one, 900 below for the rail
                // without a split, 1200 above for the wide one.
                root.resize(700, 900);
                root.navigator()->go(QStringLiteral("/logs"));
                root.navigator()->go(QStringLiteral("/"));
                co_await settle();
                save(&root, QStringLiteral("home-narrow"));
                root.resize(900, 1000);
                co_await settle();
                save(&root, QStringLiteral("home-rail-no-split"));
                root.resize(700, 900);
                root.navigator()->go(QStringLiteral("/intro"));
                co_await settle();
                save(&root, QStringLiteral("intro-narrow"));
                root.close();
            }
            {
                ForceUpdateApp app(scope, QStringLiteral("1.4.2+15"));
                app.resize(900, 700);
                app.show();
                co_await settle();
                save(&app, QStringLiteral("force-update"));
            }
        }
    }
    {
        // Outside the language and theme loops, because the board writer runs its own four passes.
        // The bindings stay alive until the awaited writer is done.
        orvane::installPreferences(std::make_shared<orvane::MemoryPreferences>());
        ServiceBindings bindings;
        const AppServices services = bindings.services();
        written += co_await writeBoardScreenshots(folder, services);
    }
    // The bots and logs screens.
    {
        orvane::installPreferences(std::make_shared<orvane::MemoryPreferences>());
        ServiceBindings bindings;
        const AppServices services = bindings.services();
        written += co_await writeBotsScreenshots(folder, services);
    }
    // The settings, provider and bot set-up screens.
    {
        orvane::installPreferences(std::make_shared<orvane::MemoryPreferences>());
        ServiceBindings bindings;
        const AppServices services = bindings.services();
        written += co_await writeSettingsScreenshots(folder, services);
    }
    // The comment thread screens.
    {
        orvane::installPreferences(std::make_shared<orvane::MemoryPreferences>());
        ServiceBindings bindings;
        const AppServices services = bindings.services();
        written += co_await writeCommentScreenshots(folder, services);
    }
    co_return written;
}

} // namespace orvane::app
