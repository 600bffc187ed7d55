/*
 * Turns link paths into screen changes. navigate() is the centre: it checks the link, redirects
 * finished tasks to the archive, checks that the project is available, and then either hands the
 * path to the shell's pane or changes the navigator's stack. The path helpers before it decide
 * what kind of link or screen a path is, using its segments and the set of fixed routes. Deep
 * links first wait in awaitDeepLinkTarget() for the local data and then take the same way through
 * navigate().
 */
#include "app/router/navigation.h"

#include "_shared/local_orvane.h"
#include "_shared/model.h"
#include "_shared/orvane_api.h"
#include "_shared/replica/replica.h"
#include "_shared/task_search.h"
#include "app/app_scope.h"
#include "app/router/navigator.h"
#include "app/router/routes.h"
#include "app/local/preferences.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/dialogs.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace orvane::app {

// Returns a reference to one shared slot, so callers both set and read the opener through it.
// While it is empty, navigate() uses the navigator alone.
std::function<void(const QString &)> &shellPaneOpener()
{
    static std::function<void(const QString &)> opener;
    return opener;
}

// Without preferences, or with no stored value, the intro counts as not shown.
bool introShown(Preferences *preferences)
{
    if (!preferences)
        return false;
    try {
        return preferences->getBool(QString::fromLatin1(kIntroShownKey)).value_or(false);
    } catch (...) {
        return true; // a failing store never leads to the intro
    }
}

void openSearchHit(QWidget *context, const TaskSearchHit &hit, const std::function<void()> &beforeNavigate)
{
    if (!context)
        return;
    if (QWidget *focused = context->window()->focusWidget())
        focused->clearFocus();
    // The window is remembered before the callback runs, because the callback may close the widget
    // that `context` points to. If the window goes too, the navigation is dropped.
    QPointer<QWidget> window = context->window();
    if (beforeNavigate)
        beforeNavigate();
    if (window)
        navigate(window, hit.link());
}

namespace {

bool isFixed(const QString &segment)
{
    return fixedRouteSegments().contains(segment);
}

Navigator *navigatorOf(QWidget *context)
{
    AppScope *scope = AppScope::find(context);
    return scope ? scope->navigator() : nullptr;
}

} // namespace

// Looks only at the first segment. An empty path and fixed routes pass because they hold no key to
// parse.
bool linkKeyParses(const QString &path)
{
    const QStringList s = pathSegments(path);
    if (s.isEmpty() || isFixed(s[0]))
        return true;
    try {
        parseTaskKey(s[0]);
        return true;
    } catch (const FormatError &) {
        return false;
    }
}

// Sends a closed or declined task to its archive screen and returns other paths unchanged. For a
// closed task, "/ABC-12?comment_id=7" becomes "/ABC-12/archive?comment_id=7"; other query values
// are not carried over.
QString resolveTaskScreen(const LocalMode *localMode, const QString &path)
{
    if (!localMode || !localMode->replica())
        return path;
    const QStringList s = pathSegments(path);
    if (s.size() != 1)
        return path;
    TaskKey key;
    try {
        key = parseTaskKey(s[0]);
    } catch (const FormatError &) {
        return path;
    }
    if (!key.number)
        return path;
    const auto task = localMode->replica()->taskByKeyOrder(key.projectKey, *key.number);
    if (!task || (task->status != QLatin1String("closed") && task->status != QLatin1String("declined")))
        return path;
    QString result = QLatin1Char('/') + key.projectKey + QLatin1Char('-') + QString::number(*key.number) +
                     QStringLiteral("/archive");
    if (const auto comment = queryValue(path, QStringLiteral("comment_id")))
        result += QStringLiteral("?comment_id=") + QString::fromUtf8(QUrl::toPercentEncoding(*comment));
    return result;
}

// Gives the project of a project, task or archive link, and nothing for other paths. It lets
// FormatError through, so the key must have been checked before; navigate() does that with
// linkKeyParses().
std::optional<QString> linkProjectKey(const QString &path)
{
    const QStringList s = pathSegments(path);
    if (s.isEmpty() || isFixed(s[0]))
        return std::nullopt;
    if (s.size() == 1 || (s.size() == 2 && s[1] == QLatin1String("archive")))
        return parseTaskKey(s[0]).projectKey;
    return std::nullopt;
}

// True for "/ABC-12", false for "/ABC" and "/ABC-12/archive".
bool isBoardLink(const QString &path)
{
    const QStringList s = pathSegments(path);
    return s.size() == 1 && s[0].contains(QLatin1Char('-')) && !isFixed(s[0]);
}

bool isBoardScreenPath(const QString &location)
{
    const QStringList s = pathSegments(location);
    if (s.isEmpty())
        return false;
    if (s.size() == 2)
        return s[1] == QLatin1String("archive") && !isFixed(s[0]);
    // The inbox and the bots page are named before the fixed-route test, so they count as board
    // screens even if that set contains them.
    if (s.size() == 1)
        return s[0] == QLatin1String("inbox") || s[0] == QLatin1String("bots") || !isFixed(s[0]);
    return false;
}

QString topRoutePath(QWidget *context)
{
    Navigator *navigator = navigatorOf(context);
    return navigator ? navigator->topLocation() : QString();
}

bool onBoardScreen(QWidget *context)
{
    return isBoardScreenPath(topRoutePath(context));
}

// Says whether waiting for more data is pointless or done. Without a replica, and for fixed routes
// or keys that do not parse, the answer is true at once. A task link is ready when its task is in
// the replica, a project link when its project is.
bool deepLinkTargetReady(const LocalMode *localMode, const QString &path)
{
    Replica *replica = localMode ? localMode->replica() : nullptr;
    if (!replica)
        return true;
    const QStringList s = pathSegments(path);
    if (s.isEmpty() || isFixed(s[0]))
        return true;
    TaskKey key;
    try {
        key = parseTaskKey(s[0]);
    } catch (const FormatError &) {
        return true;
    }
    if (key.number)
        return replica->taskByKeyOrder(key.projectKey, *key.number).has_value();
    if (s.size() == 1 || (s.size() == 2 && s[1] == QLatin1String("archive")))
        return replica->projectByKey(key.projectKey).has_value();
    return true;
}

namespace {

void closePopUps(QWidget *context)
{
    // A local copy of the list, walked from its end, so closing a dialog does not disturb the
    // loop.
    const QList<OrvaneAlertDialog *> dialogs = OrvaneAlertDialog::openDialogs(context->window());
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        (*it)->close(0);
    for (BottomSheet *sheet : context->window()->findChildren<BottomSheet *>(QString(), Qt::FindDirectChildrenOnly))
        sheet->close();
}

} // namespace

void popUntilProjects(QWidget *context)
{
    if (!context)
        return;
    closePopUps(context);
    if (Navigator *navigator = navigatorOf(context))
        navigator->go(QStringLiteral("/"));
}

// Does the same as popUntilProjects() except that it reaches the projects through goAfresh().
void leaveToProjects(QWidget *context)
{
    if (!context)
        return;
    closePopUps(context);
    if (Navigator *navigator = navigatorOf(context))
        navigator->goAfresh(QStringLiteral("/"));
}

void navigate(QWidget *context, const QString &rawPath, const NavigateOptions &options)
{
    AppScope *scope = AppScope::find(context);
    Navigator *navigator = scope ? scope->navigator() : nullptr;
    if (!scope || !navigator)
        return;
    QString path = rawPath;
    // With clearStack the path is used as given: no key check, no archive redirect and no project
    // check.
    if (!options.clearStack) {
        if (!linkKeyParses(path)) {
            alert(context, scope->localizations().failed, scope->localizations().invalidLinkPrefix + path);
            return;
        }
        path = resolveTaskScreen(scope->services().localMode, path);
        LocalMode *local = scope->services().localMode;
        if (local && local->replica()) {
            if (const auto key = linkProjectKey(path)) {
                // The client's list of account projects decides if there is a client; otherwise
                // the replica does. A missing project ends in a message, and the current screen
                // stays.
                const bool missing = local->client() ? !local->client()->accountHasProject(*key)
                                                     : !local->replica()->projectByKey(*key).has_value();
                if (missing) {
                    alert(context, scope->localizations().failed,
                          NotFoundException(QStringLiteral("Проект ") + *key).message());
                    return;
                }
            }
        }
    }
    const QStringList s = pathSegments(path);
    const bool taskLink = s.size() == 1 && s[0].contains(QLatin1Char('-'));
    const bool archiveLink = s.size() == 2 && s[1] == QLatin1String("archive");
    if (shellPaneOpener() && !options.clearStack && (taskLink || archiveLink)) {
        // Going back to the projects may replace or clear the registered opener. The one
        // registered afterwards is preferred, and this copy remains callable if there is none.
        const auto opener = shellPaneOpener();
        popUntilProjects(context);
        if (shellPaneOpener())
            shellPaneOpener()(path);
        else
            opener(path);
        return;
    }
    if (options.clearStack) {
        navigator->go(path, options.extra);
        return;
    }
    // A task opened from a board screen replaces it: "/ABC-12" over "/ABC-7" adds no entry to the
    // stack, while "/ABC" is pushed.
    if (!options.replace && (!isBoardLink(path) || !isBoardScreenPath(navigator->topLocation()))) {
        navigator->push(path, options.extra);
        return;
    }
    navigator->pushReplacement(path, options.extra);
}

void navigateToArchive(QWidget *context, const QString &taskKey)
{
    navigate(context, QLatin1Char('/') + taskKey + QStringLiteral("/archive"));
}

// Returns at once when there is no sync service, as nothing could bring the target.
QCoro::Task<void> awaitDeepLinkTarget(AppScope &scope, QString link)
{
    SyncService *sync = scope.services().sync;
    if (!sync)
        co_return;
    LocalMode *local = scope.services().localMode;
    // Named before the co_await: g++ 12 destroys temporaries of a co_await
    // expression twice.
    std::function<bool()> ready = [local, link] {
        // This comes first because deepLinkTargetReady() answers true when there is no replica,
        // which would end the wait too early during bootstrapping.
        if (local && local->isBootstrapping())
            return false;
        return deepLinkTargetReady(local, link);
    };
    QCoro::Task<void> wait = sync->awaitDeepLinkSync(ready);
    co_await std::move(wait);
}

QCoro::Task<void> openDeepLink(AppScope &scope, QWidget *root, QString link)
{
    // The wait can be long enough for the window or the scope to go away. Both are guarded, and
    // the link is then dropped without a message.
    QPointer<QWidget> guard(root);
    QPointer<AppScope> scopeGuard(&scope);
    QCoro::Task<void> wait = awaitDeepLinkTarget(scope, link);
    co_await std::move(wait);
    if (guard && scopeGuard && scopeGuard->navigator())
        navigate(guard, link);
}

} // namespace orvane::app
