#pragma once

// Builds the screens that the routes and the home shell show.  Screens that
// are not part of this library yet come as placeholder pages; a program that
// has them overrides the matching method.

#include "_shared/model.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orvane::app {

// What the home shell hands to the projects list.
struct ProjectsPageArgs {
    bool inShell = false; // the shell's callbacks below are set
    std::optional<int> width;
    std::function<void(std::optional<QString> key, std::optional<QString> projectId)> onOpenBoard;
    std::function<void()> onOpenBots;
    std::function<void(const QList<ProjectView> &projects)> onProjectsLoaded;
    std::optional<QString> selectedKey;
    bool inboxSelected = false;
    bool botsSelected = false;
};

struct BoardPageArgs {
    std::optional<QString> taskKey; // none: the personal board "My Tasks"
    std::optional<QString> commentId;
    std::optional<QString> projectId;
    bool embedded = false;
    bool botsBoard = false; // the local client's bots board, "Bot Tasks"
};

struct ArchivePageArgs {
    QString taskKey;
    std::optional<QString> commentId;
    bool embedded = false;
    std::function<void()> onClose;
};

class ScreenFactory {
public:
    virtual ~ScreenFactory() = default;
    // While the projects list is a placeholder, it applies the list's rule
    // for a signed-out user ("/intro" when the intro was never shown, else
    // "/login", clearing the stack): the sign-in module's isLoggedIn when one
    // is bound, else nobody is signed in while local mode is off and no
    // server client is bound.
    bool redirectSignedOut = false;
    virtual QWidget *loginPage(QWidget *parent);
    virtual QWidget *projectsPage(const ProjectsPageArgs &args, QWidget *parent);
    // The shell's pane changed: the list marks the new selection.
    virtual void updateProjectsSelection(QWidget *projectsPage, const std::optional<QString> &selectedKey,
                                         bool inboxSelected, bool botsSelected);
    virtual QWidget *boardPage(const BoardPageArgs &args, QWidget *parent);
    virtual QWidget *archivePage(const ArchivePageArgs &args, QWidget *parent);
    virtual QWidget *logsPage(QWidget *parent);
    virtual QWidget *personalPage(QWidget *parent);
    virtual QWidget *agentsPage(QWidget *parent);
    virtual QWidget *notFoundPage(const QString &location, QWidget *parent);
};

} // namespace orvane::app
