/*
 * Turns colours, sizes and declarations into Qt style-sheet text and applies it to widgets. Some
 * helpers give the widget a sheet of its own; the text and accent looks set just the dynamic
 * property `orvaneLook` and a cursor, leaving the drawing to whatever style matches that property.
 */
#include "app/widgets/styles.h"

#include "app/widgets/text_utils.h"

#include <QLabel>
#include <QPushButton>

namespace orvane::app {

// Red at alpha 128 becomes "rgba(255,0,0,0.502)". The decimal mark is a point in every system
// language, because `%4` without an L formats in the C locale.
QString cssColor(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

QString exactSizeStyle(QSize size)
{
    return QStringLiteral("min-width: %1px; max-width: %1px; min-height: %2px; max-height: %2px; padding: 0;")
        .arg(size.width())
        .arg(size.height());
}

void raisedButtonStyle(QPushButton *button, std::optional<QColor> background, std::optional<QColor> foreground,
                       int horizontalPadding)
{
    // In a style sheet the padding comes on top of `min-width`, so it is subtracted first: padding
    // 16 gives 88 + 32 = 120. Padding above 60 would make the value negative, so it stops at 0.
    QString style = QStringLiteral("QPushButton { min-width: %1px; min-height: 40px; padding: 0 %2px;"
                                   " border-radius: 12px; border: none;")
                        .arg(120 - 2 * horizontalPadding > 0 ? 120 - 2 * horizontalPadding : 0)
                        .arg(horizontalPadding);
    if (background)
        style += QStringLiteral(" background: %1;").arg(cssColor(*background));
    if (foreground)
        style += QStringLiteral(" color: %1;").arg(cssColor(*foreground));
    style += QStringLiteral(" }");
    button->setStyleSheet(style);
    button->setCursor(Qt::PointingHandCursor);
}

void textButtonStyle(QPushButton *button)
{
    button->setProperty("orvaneLook", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
}

void accentButtonStyle(QPushButton *button)
{
    button->setProperty("orvaneLook", QStringLiteral("accent"));
    button->setCursor(Qt::PointingHandCursor);
}

void flatButtonStyle(QPushButton *button, const QColor &color)
{
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }").arg(cssColor(color)));
}

QString ownStyle(const QWidget *widget, const QString &declarations)
{
    // A class selector with a leading dot matches that class only, not its
    // subclasses (a menu is a widget too); namespaces are written "--".
    QString name = QString::fromLatin1(widget->metaObject()->className());
    // `orvane::app::SectionCard` becomes ".orvane--app--SectionCard". A class without Q_OBJECT
    // reports its base's name, so an `EllipsisLabel` is matched as ".QLabel".
    name.replace(QStringLiteral("::"), QStringLiteral("--"));
    return QStringLiteral(".%1 { %2 }").arg(name, declarations);
}

// This replaces the widget's whole style sheet: of two calls on one widget, `setTextColor`
// included, the last one wins.
void setOwnStyle(QWidget *widget, const QString &declarations)
{
    widget->setStyleSheet(ownStyle(widget, declarations));
}

void setTextColor(QWidget *widget, const QColor &color)
{
    setOwnStyle(widget, QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
}

QLabel *textLabel(const QString &text, int size, const QColor &color, QWidget *parent, QFont::Weight weight)
{
    auto *label = new QLabel(text, parent);
    label->setFont(sizedFont(label->font(), size, weight));
    setTextColor(label, color);
    label->setWordWrap(true);
    return label;
}

} // namespace orvane::app
