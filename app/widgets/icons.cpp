/*
 * Turns an icon kind into strokes and fills laid out in fractions of the box's width, so one set
 * of numbers serves all sizes. paintIcon draws with a painter the caller owns; iconPixmap gives it
 * a transparent pixmap to draw on, and makeIcon puts two such pixmaps in one icon. Nothing is
 * cached, so each call draws again. The colour is fixed in the pixels, and a new colour needs a
 * new pixmap or icon.
 */
#include "app/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace orvane::app {

namespace {

// Walks once round the centre in 16 steps of 22.5 degrees, even steps on the outer radius and odd
// ones on the inner. Step 0 runs from -11.25 to 11.25 degrees, so one tooth points straight right.
// A step starts at the angle where the last one ended, so the line between them is the tooth's
// radial side.
QPainterPath gearPath(const QRectF &b)
{
    const QPointF c = b.center();
    const qreal outer = b.width() * 0.46, inner = b.width() * 0.34;
    QPainterPath p;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const qreal r = i % 2 == 0 ? outer : inner;
        const QPointF p0(c.x() + r * std::cos(a0), c.y() + r * std::sin(a0));
        const QPointF p1(c.x() + r * std::cos(a1), c.y() + r * std::sin(a1));
        if (i == 0)
            p.moveTo(p0);
        else
            p.lineTo(p0);
        p.lineTo(p1);
    }
    p.closeSubpath();
    return p;
}

} // namespace

// Expects a square box: both axes scale by the width, while some icons are placed around the box's
// centre, and the two agree only when width and height are equal.
void paintIcon(QPainter &painter, IconKind kind, const QRectF &box, const QColor &color, bool filled)
{
    // Pairs with the restore() at the end, which gives the caller back its pen, brush, hints and
    // transform whatever a case has changed.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = box.width();
    // A box 24 wide gets a line of 2; one 12 wide would get 1 and is held at 1.2, so small icons
    // keep a visible line.
    const qreal stroke = std::max<qreal>(1.2, w / 12);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(filled ? QBrush(color) : Qt::NoBrush);
    const auto r = [&](qreal x, qreal y, qreal rw, qreal rh) {
        return QRectF(box.x() + x * w, box.y() + y * w, rw * w, rh * w);
    };
    const auto pt = [&](qreal x, qreal y) { return QPointF(box.x() + x * w, box.y() + y * w); };
    switch (kind) {
    case IconKind::clipboard: {
        painter.drawRoundedRect(r(0.2, 0.16, 0.6, 0.74), w * 0.08, w * 0.08);
        painter.setBrush(filled ? QBrush(color) : Qt::NoBrush);
        painter.drawRoundedRect(r(0.35, 0.08, 0.3, 0.16), w * 0.04, w * 0.04);
        // On a filled board the lines are white, since in the icon's own colour they would vanish.
        painter.setPen(QPen(filled ? QColor(Qt::white) : color, stroke, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(pt(0.33, 0.45), pt(0.67, 0.45));
        painter.drawLine(pt(0.33, 0.62), pt(0.67, 0.62));
        painter.drawLine(pt(0.33, 0.77), pt(0.55, 0.77));
        break;
    }
    case IconKind::robot: {
        painter.drawLine(pt(0.5, 0.1), pt(0.5, 0.24));
        painter.drawEllipse(pt(0.5, 0.1), w * 0.04, w * 0.04);
        painter.drawRoundedRect(r(0.18, 0.26, 0.64, 0.52), w * 0.12, w * 0.12);
        painter.drawLine(pt(0.1, 0.45), pt(0.1, 0.62));
        painter.drawLine(pt(0.9, 0.45), pt(0.9, 0.62));
        // The eyes and mouth are plain fills; an outline would thicken such small shapes.
        painter.setPen(Qt::NoPen);
        painter.setBrush(filled ? QColor(Qt::white) : color);
        painter.drawEllipse(pt(0.38, 0.48), w * 0.06, w * 0.06);
        painter.drawEllipse(pt(0.62, 0.48), w * 0.06, w * 0.06);
        painter.drawRect(r(0.38, 0.62, 0.24, 0.05));
        painter.setBrush(filled ? QBrush(color) : Qt::NoBrush);
        // The pen comes back because a line drawn without one leaves no mark.
        painter.setPen(pen);
        painter.drawLine(pt(0.36, 0.86), pt(0.64, 0.86));
        break;
    }
    case IconKind::gear: {
        QPainterPath gear = gearPath(r(0.05, 0.05, 0.9, 0.9));
        QPainterPath hole;
        hole.addEllipse(box.center(), w * 0.13, w * 0.13);
        if (filled) {
            painter.setPen(Qt::NoPen);
            // The hole is cut out of the shape rather than painted over, so whatever lies behind
            // the icon shows through it.
            painter.drawPath(gear.subtracted(hole));
        } else {
            painter.drawPath(gear);
            painter.drawPath(hole);
        }
        break;
    }
    case IconKind::systemUpdate: {
        painter.drawRoundedRect(r(0.25, 0.05, 0.5, 0.9), w * 0.08, w * 0.08);
        painter.drawLine(pt(0.5, 0.3), pt(0.5, 0.66));
        painter.drawLine(pt(0.38, 0.55), pt(0.5, 0.67));
        painter.drawLine(pt(0.62, 0.55), pt(0.5, 0.67));
        painter.drawLine(pt(0.42, 0.82), pt(0.58, 0.82));
        break;
    }
    case IconKind::close:
        painter.drawLine(pt(0.25, 0.25), pt(0.75, 0.75));
        painter.drawLine(pt(0.75, 0.25), pt(0.25, 0.75));
        break;
    case IconKind::copy:
        painter.drawRoundedRect(r(0.32, 0.28, 0.5, 0.6), w * 0.06, w * 0.06);
        // Only the left and top edges of the sheet behind are drawn; a polyline is not filled,
        // even with a brush set.
        painter.drawPolyline(QPolygonF({pt(0.2, 0.72), pt(0.2, 0.14), pt(0.66, 0.14)}));
        break;
    case IconKind::person:
        painter.drawEllipse(pt(0.5, 0.34), w * 0.17, w * 0.17);
        // Angles are in sixteenths of a degree. The upper half of the ellipse gives shoulders from
        // 0.6 down to a flat base at 0.9, so the rectangle's reach to 1.2 is never painted.
        painter.drawChord(r(0.18, 0.6, 0.64, 0.6), 0, 180 * 16);
        break;
    case IconKind::check:
        painter.drawPolyline(QPolygonF({pt(0.2, 0.52), pt(0.42, 0.74), pt(0.82, 0.3)}));
        break;
    case IconKind::laptop:
        painter.drawRoundedRect(r(0.16, 0.2, 0.68, 0.46), w * 0.04, w * 0.04);
        painter.drawLine(pt(0.05, 0.78), pt(0.95, 0.78));
        break;
    case IconKind::phone:
        painter.drawRoundedRect(r(0.3, 0.08, 0.4, 0.84), w * 0.08, w * 0.08);
        painter.drawLine(pt(0.45, 0.8), pt(0.55, 0.8));
        break;
    case IconKind::globe:
        painter.drawEllipse(box.center(), w * 0.42, w * 0.42);
        painter.drawEllipse(box.center(), w * 0.18, w * 0.42);
        painter.drawLine(pt(0.08, 0.5), pt(0.92, 0.5));
        break;
    case IconKind::search:
        // The lens stays an open ring even when a filled icon is asked for.
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(r(0.16, 0.16, 0.5, 0.5));
        painter.drawLine(pt(0.6, 0.6), pt(0.86, 0.86));
        break;
    case IconKind::archive:
        painter.drawRoundedRect(r(0.12, 0.18, 0.76, 0.18), w * 0.03, w * 0.03);
        // Only the lid takes the fill; the box below stays hollow so that its slot line can be
        // seen.
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r(0.18, 0.36, 0.64, 0.48));
        painter.drawLine(pt(0.4, 0.52), pt(0.6, 0.52));
        break;
    case IconKind::back:
        painter.drawLine(pt(0.2, 0.5), pt(0.82, 0.5));
        painter.drawLine(pt(0.2, 0.5), pt(0.46, 0.24));
        painter.drawLine(pt(0.2, 0.5), pt(0.46, 0.76));
        break;
    case IconKind::plus:
        painter.drawLine(pt(0.5, 0.18), pt(0.5, 0.82));
        painter.drawLine(pt(0.18, 0.5), pt(0.82, 0.5));
        break;
    case IconKind::coffee:
        painter.drawRoundedRect(r(0.16, 0.36, 0.5, 0.46), w * 0.08, w * 0.08);
        painter.setBrush(Qt::NoBrush);
        // From the bottom counterclockwise to the top: the right half of the ellipse, as the cup's
        // handle.
        painter.drawArc(r(0.56, 0.44, 0.26, 0.24), -90 * 16, 180 * 16);
        painter.drawLine(pt(0.32, 0.12), pt(0.32, 0.26));
        painter.drawLine(pt(0.48, 0.12), pt(0.48, 0.26));
        break;
    case IconKind::attach: {
        // A paperclip, drawn upright on a grid of 24 units.
        const QPointF c = box.center();
        const qreal u = w / 24;
        const auto at = [&](qreal x, qreal y) { return c + QPointF(x * u, y * u); };
        QPainterPath clip;
        clip.moveTo(at(5, -4));
        clip.lineTo(at(5, 5));
        // Starts at (5, 5), where the line ended, and a negative sweep runs clockwise through the
        // bottom to (-5, 5). The next arc goes the same way over the top, from (-5, -6) to (2,
        // -6).
        clip.arcTo(QRectF(at(-5, 0), QSizeF(10 * u, 10 * u)), 0, -180);
        clip.lineTo(at(-5, -6));
        clip.arcTo(QRectF(at(-5, -9.5), QSizeF(7 * u, 7 * u)), 180, -180);
        clip.lineTo(at(2, 4));
        // Leaning right, as a paperclip is drawn.
        painter.translate(c);
        // Turning between the two translations makes the box's centre the pivot; alone, it would
        // swing the clip round the painter's origin.
        painter.rotate(40);
        painter.translate(-c);
        // The path is open, and a brush would fill it as if its ends were joined.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(clip);
        break;
    }
    case IconKind::save: {
        // A diskette: the body with its clipped corner, the shutter at the
        // top and the label below.
        painter.drawPolygon(QPolygonF({pt(0.14, 0.14), pt(0.7, 0.14), pt(0.86, 0.3), pt(0.86, 0.86), pt(0.14, 0.86)}));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r(0.3, 0.14, 0.34, 0.2));
        painter.drawEllipse(pt(0.5, 0.63), w * 0.1, w * 0.1);
        break;
    }
    case IconKind::share: {
        // Three dots joined by two lines, as share is drawn.
        const qreal dot = w * 0.1;
        const QPointF top = pt(0.72, 0.22), left = pt(0.28, 0.5), bottom = pt(0.72, 0.78);
        painter.drawLine(left, top);
        painter.drawLine(left, bottom);
        // The dots are solid whether or not a filled icon is asked for.
        painter.setBrush(color);
        painter.drawEllipse(top, dot, dot);
        painter.drawEllipse(left, dot, dot);
        painter.drawEllipse(bottom, dot, dot);
        break;
    }
    case IconKind::sync:
        // The arcs cover 30 to 180 and 210 to 360 degrees, leaving two gaps of 30. The arrowheads
        // sit at the 30 and 210 degree ends, the second being the first turned half round the
        // centre.
        painter.drawArc(r(0.15, 0.15, 0.7, 0.7), 30 * 16, 150 * 16);
        painter.drawArc(r(0.15, 0.15, 0.7, 0.7), 210 * 16, 150 * 16);
        painter.drawPolyline(QPolygonF({pt(0.72, 0.12), pt(0.82, 0.31), pt(0.62, 0.34)}));
        painter.drawPolyline(QPolygonF({pt(0.28, 0.88), pt(0.18, 0.69), pt(0.38, 0.66)}));
        break;
    }
    painter.restore();
}

// The size is in logical pixels: 20 at a ratio of 2 makes a pixmap of 40 by 40.
QPixmap iconPixmap(IconKind kind, const QColor &color, int size, bool filled, qreal dpr)
{
    QPixmap pixmap(QSize(size, size) * dpr);
    // Set before the painter opens, so that it works in logical units and a box of size by size
    // covers the whole pixmap.
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined, and the icon covers only part of it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintIcon(painter, kind, QRectF(0, 0, size, size), color, filled);
    return pixmap;
}

// Holds the icon at both ratios, so that QIcon can pick the sharper pixmap on a high-density
// screen.
QIcon makeIcon(IconKind kind, const QColor &color, int size, bool filled)
{
    QIcon icon;
    icon.addPixmap(iconPixmap(kind, color, size, filled, 1.0));
    icon.addPixmap(iconPixmap(kind, color, size, filled, 2.0));
    return icon;
}

} // namespace orvane::app
