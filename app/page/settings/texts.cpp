#include "app/page/settings/texts.h"

#include "app/l10n/app_localizations.h"

#include <QFontDatabase>

namespace orvane::app {

bool isRussian(const QWidget *widget)
{
    const AppLocalizations *texts = widget ? localizationsOf(widget) : nullptr;
    return texts && texts->localeName == QStringLiteral("ru");
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace orvane::app
