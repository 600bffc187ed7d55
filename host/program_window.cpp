/*
 * Prepares the process-wide settings, then puts the application's root into the main window. The
 * scope is attached before the root is built from it, and the window is shown before the channel
 * is wired.
 */
#include "host/program_window.h"

#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/widgets/markdown_glue.h"
#include "host/main_window.h"
#include "runemark/view/code_field.h"

#include <QCoreApplication>

namespace orvane::host {

void prepareProgram(QCoreApplication &app, const QString &version)
{
    QCoreApplication::setApplicationName(QStringLiteral("Orvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationVersion(version);
    // Without the variable the property holds an empty text.
    app.setProperty("orvane.buildNumber", QString::fromUtf8(qgetenv("ORVANE_BUILD_NUMBER")));
    runemark::installCodeField();
    app::installMarkdownComponents();
}

void carryScope(MainWindow &window, app::AppScope &scope)
{
    scope.attach(&window);
    scope.attachToApplication();
}

app::AppRoot *showAppRoot(MainWindow &window, app::AppScope &scope, app::ScreenFactory &screens,
                          MethodChannel *attachments, const std::optional<QString> &location)
{
    // main() has already done this for the same window, so attaching has to bear repetition.
    carryScope(window, scope);
    auto *root = new app::AppRoot(scope, screens);
    window.setContent(root);
    window.showInitial();
    if (attachments)
        window.attachChannel(attachments);
    // Without a location, start() is not called here.
    if (location)
        root->start(*location);
    return root;
}

} // namespace orvane::host
