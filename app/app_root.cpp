/*
 * Turns a matched route into a page widget and hosts those pages in the main window, or hosts a
 * single update page instead. AppRoot puts a stacked widget, a toast host and a Navigator
 * together, publishes the last two through the shared AppScope, and gives the Navigator a callback
 * that leads back to buildRoutePage. Its constructor requests no location, so start() has to
 * follow. A brightness change in the scope makes either root rebuild what it shows, and closing
 * AppRoot can be held back until an asynchronous exit hook has finished.
 */
#include "app/app_root.h"

#include "app/app_scope.h"
#include "app/page/force_update/force_update.h"
#include "app/page/home/home_shell.h"
#include "app/page/intro/intro_page.h"
#include "app/router/navigation.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/toast_host.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// Ensures a leading slash: "bots" becomes "/bots", "/bots" comes back unchanged, and an empty
// string becomes "/".
QString shellLocation(const QString &location)
{
    return location.startsWith(QLatin1Char('/')) ? location : QLatin1Char('/') + location;
}

} // namespace

// The width is judged once, from the size passed in. For bots, archive and a task with a key, a
// wide window gets a HomeShell that is handed the location, while a narrow one gets a page of its
// own. Each case must leave `page` non-null, because the properties at the end are set on it
// without a check.
QWidget *buildRoutePage(AppScope &scope, ScreenFactory &screens, const RouteMatch &match, QSize windowSize,
                        QWidget *parent)
{
    const bool wide = isWideSize(windowSize);
    QWidget *page = nullptr;
    switch (match.id) {
    case RouteId::login:
        page = screens.loginPage(parent);
        break;
    case RouteId::intro:
        page = new IntroPage(match.replay, parent);
        break;
    case RouteId::home:
        page = new HomeShell(screens, HomeTab::tasks, std::nullopt, parent);
        break;
    case RouteId::personal:
        page = new HomeShell(screens, HomeTab::settings, std::nullopt, parent);
        break;
    case RouteId::inbox:
        page = screens.boardPage(BoardPageArgs{}, parent);
        break;
    case RouteId::bots:
        if (wide) {
            page = new HomeShell(screens, HomeTab::tasks, shellLocation(match.location), parent);
        } else {
            BoardPageArgs args;
            args.botsBoard = true;
            page = screens.boardPage(args, parent);
        }
        break;
    case RouteId::logs:
        page = screens.logsPage(parent);
        break;
    case RouteId::archive:
        if (wide) {
            page = new HomeShell(screens, HomeTab::tasks, shellLocation(match.location), parent);
        } else {
            ArchivePageArgs args;
            args.taskKey = match.taskKey;
            args.commentId = match.commentId;
            page = screens.archivePage(args, parent);
        }
        break;
    case RouteId::task: {
        // Tested before the width, so a key made only of spaces opens the projects page in wide
        // and narrow windows alike.
        if (match.taskKey.trimmed().isEmpty()) {
            page = screens.projectsPage(ProjectsPageArgs{}, parent);
            break;
        }
        if (wide) {
            page = new HomeShell(screens, HomeTab::tasks, shellLocation(match.location), parent);
            break;
        }
        // In a narrow window the resolved path decides between two pages: exactly two segments
        // give the archive page, any other count gives the board. For the key "T7" the path passed
        // in is "/T7".
        const QString resolved = resolveTaskScreen(scope.services().localMode, QLatin1Char('/') + match.taskKey);
        if (pathSegments(resolved).size() == 2) {
            ArchivePageArgs args;
            args.taskKey = match.taskKey;
            args.commentId = match.commentId;
            page = screens.archivePage(args, parent);
        } else {
            BoardPageArgs args;
            args.taskKey = match.taskKey;
            args.commentId = match.commentId;
            // The type is tested first because toString() would also convert a number; an extra of
            // another type leaves the project unset.
            if (match.extra.typeId() == QMetaType::QString)
                args.projectId = match.extra.toString();
            page = screens.boardPage(args, parent);
        }
        break;
    }
    case RouteId::unknown:
        page = screens.notFoundPage(match.location, parent);
        break;
    }
    page->setProperty("routeLocation", match.location);
    page->setProperty("screenName", analyticsScreenName(match.path));
    return page;
}

AppRoot::AppRoot(AppScope &scope, ScreenFactory &screens, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_screens(screens)
{
    setObjectName(QStringLiteral("appRoot"));
    scope.attach(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_toasts = new ToastHost(this);
    m_toasts->makePrimary();
    scope.setToasts(m_toasts);
    AppScope *scopePtr = &scope;
    ScreenFactory *screensPtr = &screens;
    QStackedWidget *stack = m_stack;
    // The callback can run long after this constructor returns, so it captures copies of the
    // pointers, not references to locals. The scope and the factory must outlive the navigator.
    m_navigator = new Navigator(
        m_stack,
        [scopePtr, screensPtr, stack](const RouteMatch &match, QSize size) {
            return buildRoutePage(*scopePtr, *screensPtr, match, size, stack);
        },
        this);
    scope.setNavigator(m_navigator);
    connect(&scope, &AppScope::brightnessChanged, this, &AppRoot::rebuild);
}

AppRoot::~AppRoot()
{
    // The opener lives outside this object, so it is cleared here to keep it from being used once
    // the window is gone.
    shellPaneOpener() = nullptr;
}

void AppRoot::start(const QString &initialLocation)
{
    m_navigator->go(initialLocation);
}

void AppRoot::rebuild()
{
    m_navigator->rebuildAll();
    update();
}

void AppRoot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_navigator->windowResized(size());
}

void AppRoot::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

// With a hook set, the first close is ignored and starts the hook, and further closes while it
// runs are ignored too. The close() issued afterwards finds m_exitAllowed set and is accepted.
// m_exitRunning is not reset, so the hook runs at most once per window.
void AppRoot::closeEvent(QCloseEvent *event)
{
    if (m_exitAllowed || !m_exitHook) {
        event->accept();
        return;
    }
    event->ignore();
    if (!m_exitRunning) {
        m_exitRunning = true;
        launch(exitThenClose());
    }
}

QCoro::Task<void> AppRoot::exitThenClose()
{
    // The window may be destroyed while the hook is suspended, so members are touched after the
    // wait only through this guarded pointer. A hook that throws is reported and the window still
    // closes.
    QPointer<AppRoot> self(this);
    try {
        co_await m_exitHook();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
    if (!self)
        co_return;
    self->m_exitAllowed = true;
    // Closed from the event loop: the hook may have ended inside closeEvent.
    QTimer::singleShot(0, self, &QWidget::close);
}

ForceUpdateApp::ForceUpdateApp(AppScope &scope, const QString &version, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_version(version)
{
    setObjectName(QStringLiteral("forceUpdateApp"));
    scope.attach(this);
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    rebuild();
    connect(&scope, &AppScope::brightnessChanged, this, &ForceUpdateApp::rebuild);
}

void ForceUpdateApp::rebuild()
{
    // Deleting the old page also takes it out of the layout. On the first call, from the
    // constructor, m_page is null and the delete does nothing.
    delete m_page;
    m_page = new ForceUpdatePage(m_version, this);
    layout()->addWidget(m_page);
}

void ForceUpdateApp::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

} // namespace orvane::app
