#pragma once

// The program's window tree, built the same way by the program and by every
// test that shows screens: the host's main window carries the application's
// scope (so the window, the dialogs drawn over it and forms built before they
// are placed all find the texts, the theme and the current client), with the
// application's content inside it.

#include <QString>

#include <optional>

class QCoreApplication;

namespace orvane::app {
class AppRoot;
class AppScope;
class ScreenFactory;
} // namespace orvane::app

namespace orvane::host {

class MainWindow;
class MethodChannel;

// What a program showing the application's screens sets first: the
// application's name and organisation, `version` and the build number
// (ORVANE_BUILD_NUMBER), and the markdown components (fenced code blocks
// that no screen builds itself show the renderer's code field with syntax
// colouring; formulas show through the math component).
void prepareProgram(QCoreApplication &app, const QString &version);

// Makes `window`, and the application with it, carry `scope`.
void carryScope(MainWindow &window, app::AppScope &scope);

// The application's root put into `window`, which is shown at its first
// frame, the attachment channel wired when there is one, and the router
// started at `location` (none: the caller starts it).
app::AppRoot *showAppRoot(MainWindow &window, app::AppScope &scope, app::ScreenFactory &screens,
                          MethodChannel *attachments = nullptr,
                          const std::optional<QString> &location = QStringLiteral("/"));

} // namespace orvane::host
