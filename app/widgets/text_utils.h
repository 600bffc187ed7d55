#pragma once

#include <QFont>
#include <QString>

class QHBoxLayout;
class QLabel;

namespace orvane::app {

// The text wrapped at `width` and cut after `maxLines` lines, the last one
// ending in an ellipsis when the text is longer.
QString elideLines(const QString &text, const QFont &font, int width, int maxLines);

// A row that centres a wrapped label and lets it take the row's width up to
// its maximum width, so its height follows the width it gets.
QHBoxLayout *centredRow(QLabel *label);

// A font like `base` with the given pixel size and weight.
QFont sizedFont(const QFont &base, int pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace orvane::app
