// The screens of the bots tab and of the logs route, as the home shell and
// the routes ask for them.

#include "app/router/screen_factory.h"

#include "app/app_scope.h"
#include "app/page/bots/agents_page.h"
#include "app/page/logs/logs_page.h"

namespace orvane::app {

QWidget *ScreenFactory::agentsPage(QWidget *parent)
{
    AppScope *scope = AppScope::find(parent);
    if (!scope)
        throw Error("BUG: the bots page needs an application scope");
    return new AgentsPage(*scope, parent);
}

QWidget *ScreenFactory::logsPage(QWidget *parent)
{
    AppScope *scope = AppScope::find(parent);
    if (!scope)
        throw Error("BUG: the logs page needs an application scope");
    return new LogsPage(*scope, parent);
}

} // namespace orvane::app
