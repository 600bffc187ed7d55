// The sign-in screen and the page of a location no route matches, as the
// routes ask for them.

#include "app/router/screen_factory.h"

#include "app/l10n/app_localizations.h"
#include "app/page/home_fonts.h"
#include "app/page/placeholder/placeholder_page.h"
#include "app/page/signin/login_page.h"

namespace orvane::app {

QWidget *ScreenFactory::loginPage(QWidget *parent)
{
    auto *page = new LoginPage(parent);
    page->setWhileSyncing([page] { warmUpHomeFonts(page); });
    return page;
}

QWidget *ScreenFactory::notFoundPage(const QString &location, QWidget *parent)
{
    return new PlaceholderPage(QStringLiteral("notFoundPage"), app::tr(parent).pageNotFound, location, parent);
}

} // namespace orvane::app
