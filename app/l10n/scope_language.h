#pragma once

// The choice between the English and the Russian table of a screen's texts.

#include "app/l10n/app_localizations.h"

namespace orvane::app {

// `russian` when the scope above `widget` is Russian, else `english` (also
// without a scope).
template <class Texts>
const Texts &inScopeLanguage(const QWidget *widget, const Texts &english, const Texts &russian)
{
    const AppLocalizations *texts = localizationsOf(widget);
    return texts && texts->localeName == QLatin1String("ru") ? russian : english;
}

} // namespace orvane::app
