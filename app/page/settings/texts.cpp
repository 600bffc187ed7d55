/*
 * Compares the locale name exactly with "ru"; a null widget or missing localizations give false.
 */
#include "app/page/settings/texts.h"

#include "app/l10n/app_localizations.h"

namespace orvane::app {

bool isRussian(const QWidget *widget)
{
    const AppLocalizations *texts = widget ? localizationsOf(widget) : nullptr;
    return texts && texts->localeName == QStringLiteral("ru");
}

} // namespace orvane::app
