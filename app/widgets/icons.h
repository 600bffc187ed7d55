#pragma once

// The few icons of the shell, drawn from plain shapes in a given colour (the
// desktop's icon theme is not relied on).

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

namespace orvane::app {

enum class IconKind { clipboard, robot, gear, systemUpdate, close, copy, person, check, laptop, phone, globe, sync,
                      search, archive, back, plus, coffee, attach, save, share };

// Paints the icon into `box`.
void paintIcon(QPainter &painter, IconKind kind, const QRectF &box, const QColor &color, bool filled = false);
QPixmap iconPixmap(IconKind kind, const QColor &color, int size, bool filled = false, qreal dpr = 1.0);
QIcon makeIcon(IconKind kind, const QColor &color, int size, bool filled = false);

} // namespace orvane::app
