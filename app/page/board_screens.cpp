// The screens of the projects list, the boards and the archive, as the routes
// and the home shell ask for them.

#include "app/router/screen_factory.h"

#include "_shared/local_orvane.h"
#include "app/app_scope.h"
#include "app/page/board/board_page.h"
#include "app/page/projects/projects_page.h"
#include "app/router/navigation.h"

namespace orvane::app {

// The parent is where the search for the application scope starts, so it must already lie under
// one; without a scope this throws rather than return null.
QWidget *ScreenFactory::projectsPage(const ProjectsPageArgs &args, QWidget *parent)
{
    AppScope *scope = AppScope::find(parent);
    if (!scope)
        throw Error("BUG: the projects page needs an application scope");
    return new ProjectsPage(*scope, args, redirectSignedOut, parent);
}

void ScreenFactory::updateProjectsSelection(QWidget *projectsPage, const std::optional<QString> &selectedKey,
                                            bool inboxSelected, bool botsSelected)
{
    // A null page is accepted and changes nothing.
    if (!projectsPage)
        return;
    // The properties are set on whatever widget was passed, while only a real ProjectsPage also
    // gets setSelection. No selected key is stored as an empty string.
    projectsPage->setProperty("selectedKey", selectedKey.value_or(QString()));
    projectsPage->setProperty("inboxSelected", inboxSelected);
    projectsPage->setProperty("botsSelected", botsSelected);
    if (auto *page = qobject_cast<ProjectsPage *>(projectsPage))
        page->setSelection(selectedKey, inboxSelected, botsSelected);
}

QWidget *ScreenFactory::boardPage(const BoardPageArgs &args, QWidget *parent)
{
    AppScope *scope = AppScope::find(parent);
    if (!scope)
        throw Error("BUG: the board page needs an application scope");
    BoardPageConfig config;
    config.taskKey = args.taskKey;
    config.commentId = args.commentId;
    config.projectId = args.projectId;
    config.embedded = args.embedded;
    if (args.botsBoard) {
        // The scope is kept as a plain pointer, so it must outlive the page's use of this source.
        AppScope *s = scope;
        config.source = [s]() -> QCoro::Task<BoardState> {
            // Local mode is looked up when the source runs, not when the page is made, so
            // switching it on or off in between counts. With local mode off or no client the
            // source throws, and the board gets no state from it.
            LocalMode *local = s->services().localMode;
            LocalOrvane *client = local && local->isOn() ? local->client() : nullptr;
            if (!client)
                throw Error("нет локального клиента");
            co_return co_await client->getBotsBoard();
        };
        config.title = app::tr(parent).botTasksTitle;
    }
    return new BoardPage(*scope, config, parent);
}

QWidget *ScreenFactory::archivePage(const ArchivePageArgs &args, QWidget *parent)
{
    AppScope *scope = AppScope::find(parent);
    if (!scope)
        throw Error("BUG: the archive page needs an application scope");
    // Unlike the board, the archive takes no project or source, but passes on the caller's close
    // handler.
    ArchivePageConfig config;
    config.taskKey = args.taskKey;
    config.commentId = args.commentId;
    config.embedded = args.embedded;
    config.onClose = args.onClose;
    return new ArchivePage(*scope, config, parent);
}

} // namespace orvane::app
