// The settings screen, as the route "/personal" and the home shell's Settings
// tab ask for it.

#include "app/router/screen_factory.h"

#include "support/error.h"
#include "app/app_scope.h"
#include "app/page/settings/settings_page.h"

namespace orvane::app {

QWidget *ScreenFactory::personalPage(QWidget *parent)
{
    AppScope *scope = AppScope::find(parent);
    if (!scope)
        throw Error("BUG: the settings page needs an application scope");
    return new PersonalPage(*scope, PersonalPageOptions{}, parent);
}

} // namespace orvane::app
