#pragma once

// Shared looks of the stock widgets.

#include <QColor>
#include <QString>

#include <optional>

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
// The colour as a style-sheet value.
QString cssColor(const QColor &color);
// "color: ...;" for a label.
void setTextColor(QWidget *widget, const QColor &color);

} // namespace orvane::app
