/*
 * Builds a plain page from a bold heading above a wrapped, fainter detail line, and fills its
 * whole area with the theme's background when it paints.
 */
#include "app/page/placeholder/placeholder_page.h"

#include "app/l10n/app_localizations.h"
#include "app/theme/theme.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane::app {

PlaceholderPage::PlaceholderPage(const QString &name, const QString &title, const QString &detail, QWidget *parent)
    : QWidget(parent), m_title(title)
{
    setObjectName(name);
    // Looked up through the parent, once, at construction; paintEvent asks for the background anew
    // at each paint.
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setFont(sizedFont(font(), 22, QFont::Bold));
    setTextColor(heading, colors.textStrong);
    column->addWidget(heading);
    auto *line = new QLabel(detail, this);
    line->setWordWrap(true);
    line->setFont(sizedFont(font(), 14));
    setTextColor(line, colors.textFaint);
    column->addWidget(line);
    // Takes the spare height, so both labels stay at the top.
    column->addStretch(1);
}

void PlaceholderPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

} // namespace orvane::app
