/*
 * Pairs each distinct font of the two pages with each specimen text and works the list off through
 * a chain of zero timers, so other events get their turn between pieces.
 */
#include "app/page/home_fonts.h"

#include "app/page/board/board_page.h"
#include "app/page/projects/projects_page.h"
#include "app/widgets/text_utils.h"

#include <QFont>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace orvane::app {

namespace {

using Piece = std::pair<QFont, QString>;

void warmNext(const QPointer<QObject> &context, const std::shared_ptr<QList<Piece>> &pieces)
{
    // A destroyed context ends the chain and drops the remaining pieces.
    if (!context || pieces->isEmpty())
        return;
    const Piece piece = pieces->takeFirst();
    warmUpFont(piece.first, piece.second);
    if (!pieces->isEmpty())
        QTimer::singleShot(0, context, [context, pieces] { warmNext(context, pieces); });
}

} // namespace

void warmUpHomeFonts(QObject *context)
{
    static bool warmed = false;
    // A null context returns before the flag is set, so a later call can still do the work.
    if (warmed || !context)
        return;
    warmed = true;
    QList<QFont> fonts;
    for (const QList<QFont> &some : {ProjectsPage::fontsInUse(), BoardPage::fontsInUse()})
        for (const QFont &font : some)
            if (!fonts.contains(font))
                fonts.append(font);
    // Shared because the list must outlive this function; the last pending timer's copy frees it.
    auto pieces = std::make_shared<QList<Piece>>();
    for (const QFont &font : std::as_const(fonts))
        for (const QString &text : fontSpecimens())
            pieces->append({font, text});
    const QPointer<QObject> guard(context);
    QTimer::singleShot(0, context, [guard, pieces] { warmNext(guard, pieces); });
}

} // namespace orvane::app
