#pragma once

// Shared looks of the stock widgets.

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace orvane::app {

// A filled button: the given colours (none keeps the theme's), at least
// 120 x 40, `horizontalPadding` left and right, corners of radius 12.
void raisedButtonStyle(QPushButton *button, std::optional<QColor> background = std::nullopt,
                       std::optional<QColor> foreground = std::nullopt, int horizontalPadding = 16);
// A text button in the accent colour.
void textButtonStyle(QPushButton *button);
// A filled button in the accent colour with white text.
void accentButtonStyle(QPushButton *button);
// A flat button (an icon and its text) in `color`, at least 40 high.
void flatButtonStyle(QPushButton *button, const QColor &color);
// The colour as a style-sheet value.
QString cssColor(const QColor &color);
// Style-sheet declarations that hold a button at exactly `size`, for an icon
// button that must undo the program's button sizes (at least 88 x 40): a
// style sheet's "min-width: 0" replaces the widget's own minimum, so the
// size given to setFixedSize alone is lost and a layout squeezes the button
// to its icon.
QString exactSizeStyle(QSize size);
// Style-sheet declarations for the widget alone: a selector of its exact
// class wraps them, so they never cascade into the pop-ups it opens (a
// context menu, a combo box's list), which a bare declaration list
// reaches and paints over (a transparent menu is a black box).
QString ownStyle(const QWidget *widget, const QString &declarations);
void setOwnStyle(QWidget *widget, const QString &declarations);
// "color: ...;" for a label.
void setTextColor(QWidget *widget, const QColor &color);
// A wrapping label of this pixel size, colour and weight.
QLabel *textLabel(const QString &text, int size, const QColor &color, QWidget *parent = nullptr,
                  QFont::Weight weight = QFont::Normal);

} // namespace orvane::app
