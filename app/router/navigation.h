#pragma once

// The shared entry of every screen to the other screens: in-app links and
// deep links (the current client is app/services/current_client.h).
//
// Every in-app path (a tapped task, a search hit, a link in a comment, a
// banner, a deep link) goes through `navigate`.  Navigation only reads: a
// link never changes data.

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

namespace orvane {
class Preferences;
struct TaskSearchHit;
} // namespace orvane

namespace orvane::app {

class AppScope;
class LocalMode;

// The home shell's pane opener while its split pane is shown; empty
// otherwise.
std::function<void(const QString &)> &shellPaneOpener();

inline const char *const kIntroShownKey = "intro.shown";

// The preference "intro.shown": false when absent, true when the store fails.
bool introShown(Preferences *preferences);

struct NavigateOptions {
    bool clearStack = false;
    bool replace = false;
    QVariant extra;
};

// Opens an in-app path from the screen of `context`.  A link whose key does
// not parse, or whose project the account cannot see, is refused with the
// "Failed" alert; nothing throws.
void navigate(QWidget *context, const QString &path, const NavigateOptions &options = {});
// A hit of a task search: removes the focus, calls `beforeNavigate`, then
// opens the hit's link.
void openSearchHit(QWidget *context, const TaskSearchHit &hit, const std::function<void()> &beforeNavigate = {});
void navigateToArchive(QWidget *context, const QString &taskKey);
// Closes the pop-ups over the window and goes to "/".
void popUntilProjects(QWidget *context);
// The same after the user left a project: "/" is built anew even where the
// router already is, so no pane keeps showing the project's board.
void leaveToProjects(QWidget *context);

bool isBoardLink(const QString &path);
// Whether a location is a board screen ("/inbox", "/bots", a key, an archive).
bool isBoardScreenPath(const QString &location);
bool onBoardScreen(QWidget *context);
QString topRoutePath(QWidget *context);

// A task link of a closed or declined task becomes its archive link (with
// only "comment_id" kept); anything else comes back unchanged.
QString resolveTaskScreen(const LocalMode *localMode, const QString &path);
// The project key of a project, task or archive link; none for other shapes
// and fixed screens.  Throws orvane::FormatError for a number that is not one.
std::optional<QString> linkProjectKey(const QString &path);
// True when no replica is open, for fixed screens and other shapes, and when
// the link's task or project is in the replica.  A key that does not parse
// counts as ready (navigate refuses it).
bool deepLinkTargetReady(const LocalMode *localMode, const QString &path);
// Whether the key segment of a link parses (true for fixed screens).
bool linkKeyParses(const QString &path);

// Waits (bounded, through the sync service) until the link's target is in
// the replica; a running bootstrap counts as not ready.
QCoro::Task<void> awaitDeepLinkTarget(AppScope &scope, QString link);

// A deep link handed over by the system: waits for the sync to bring its
// target (bounded) and then navigates from the root.
QCoro::Task<void> openDeepLink(AppScope &scope, QWidget *root, QString link);

} // namespace orvane::app
