/*
 * Draws small line icons in code and wraps them as a QIcon or as a ready flat button. The button
 * function asks pageIcon for the icon, which renders the same shape at two pixel densities through
 * the local paint function. Shapes are given as fractions of the icon's side, so one description
 * serves each size. The colour is baked into the pixmaps, so another colour needs a new icon.
 */
#include "app/widgets/page_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

#include <cmath>

namespace orvane::app {

namespace {

// Expects a painter whose logical area is w by w. The switch has no default, so a new PageIcon
// value draws nothing until it gets a case here.
void paint(QPainter &painter, PageIcon kind, qreal w, const QColor &color)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The line grows with the icon but never gets thinner than 1.3: a side of 20 gives about 1.8,
    // and below about 14 the minimum applies.
    const qreal stroke = std::max<qreal>(1.3, w / 11);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Both helpers scale fractions to the icon's side: with w = 20, pt(0.5, 0.25) is the point
    // (10, 5).
    const auto pt = [&](qreal x, qreal y) { return QPointF(x * w, y * w); };
    const auto r = [&](qreal x, qreal y, qreal rw, qreal rh) { return QRectF(x * w, y * w, rw * w, rh * w); };
    switch (kind) {
    case PageIcon::edit:
        // Five strokes that end where they began, at the pencil's point in the lower left.
        painter.drawLine(pt(0.2, 0.8), pt(0.3, 0.55));
        painter.drawLine(pt(0.3, 0.55), pt(0.68, 0.17));
        painter.drawLine(pt(0.68, 0.17), pt(0.83, 0.32));
        painter.drawLine(pt(0.83, 0.32), pt(0.45, 0.7));
        painter.drawLine(pt(0.45, 0.7), pt(0.2, 0.8));
        break;
    case PageIcon::trash:
    case PageIcon::remove:
        painter.drawLine(pt(0.18, 0.26), pt(0.82, 0.26));
        painter.drawLine(pt(0.4, 0.26), pt(0.42, 0.15));
        painter.drawLine(pt(0.42, 0.15), pt(0.58, 0.15));
        painter.drawLine(pt(0.58, 0.15), pt(0.6, 0.26));
        painter.drawRoundedRect(r(0.26, 0.3, 0.48, 0.56), w * 0.06, w * 0.06);
        painter.drawLine(pt(0.42, 0.42), pt(0.42, 0.74));
        painter.drawLine(pt(0.58, 0.42), pt(0.58, 0.74));
        break;
    case PageIcon::eye:
    case PageIcon::eyeOff: {
        QPainterPath eye;
        eye.moveTo(pt(0.08, 0.5));
        // The control points lie at 0.1 and 0.9, but a quadratic curve goes only halfway to them,
        // so the lids reach 0.3 and 0.7 and clear the pupil, which spans 0.38 to 0.62.
        eye.quadTo(pt(0.5, 0.1), pt(0.92, 0.5));
        eye.quadTo(pt(0.5, 0.9), pt(0.08, 0.5));
        painter.drawPath(eye);
        painter.drawEllipse(pt(0.5, 0.5), w * 0.12, w * 0.12);
        if (kind == PageIcon::eyeOff)
            painter.drawLine(pt(0.15, 0.15), pt(0.85, 0.85));
        break;
    }
    case PageIcon::network:
        painter.drawEllipse(r(0.12, 0.12, 0.76, 0.76));
        // Same height as the outer circle but narrower, so the two touch at the top and bottom
        // like a globe's meridian.
        painter.drawEllipse(r(0.34, 0.12, 0.32, 0.76));
        painter.drawLine(pt(0.12, 0.5), pt(0.88, 0.5));
        break;
    case PageIcon::folder: {
        QPainterPath p;
        p.moveTo(pt(0.1, 0.25));
        p.lineTo(pt(0.4, 0.25));
        p.lineTo(pt(0.48, 0.34));
        p.lineTo(pt(0.9, 0.34));
        p.lineTo(pt(0.9, 0.8));
        p.lineTo(pt(0.1, 0.8));
        p.closeSubpath();
        painter.drawPath(p);
        break;
    }
    case PageIcon::book:
        painter.drawLine(pt(0.5, 0.25), pt(0.5, 0.82));
        // The two pages meet at x = 0.5, where the spine is drawn.
        painter.drawRoundedRect(r(0.12, 0.2, 0.38, 0.6), w * 0.04, w * 0.04);
        painter.drawRoundedRect(r(0.5, 0.2, 0.38, 0.6), w * 0.04, w * 0.04);
        break;
    case PageIcon::refresh:
    case PageIcon::restart:
    case PageIcon::update: {
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // This one runs from 60 to 350 degrees, leaving a 70 degree gap at the right for the arrow
        // head.
        painter.drawArc(r(0.18, 0.18, 0.64, 0.64), 60 * 16, 290 * 16);
        // The arc's start: centre 0.5 and radius 0.32 at 60 degrees give x = 0.66 and y of about
        // 0.22. Changing the arc means moving this point too.
        const QPointF tip = pt(0.66, 0.22);
        painter.drawLine(tip, pt(0.66, 0.06));
        painter.drawLine(tip, pt(0.82, 0.24));
        if (kind == PageIcon::update)
            painter.drawLine(pt(0.5, 0.36), pt(0.5, 0.62));
        break;
    }
    case PageIcon::play: {
        painter.drawEllipse(r(0.1, 0.1, 0.8, 0.8));
        QPainterPath p;
        p.moveTo(pt(0.42, 0.33));
        p.lineTo(pt(0.68, 0.5));
        p.lineTo(pt(0.42, 0.67));
        p.closeSubpath();
        // Set after the ring is drawn, so only the triangle is filled.
        painter.setBrush(color);
        painter.drawPath(p);
        break;
    }
    case PageIcon::receipt:
        painter.drawRect(r(0.22, 0.12, 0.56, 0.76));
        painter.drawLine(pt(0.34, 0.32), pt(0.66, 0.32));
        painter.drawLine(pt(0.34, 0.5), pt(0.66, 0.5));
        painter.drawLine(pt(0.34, 0.68), pt(0.54, 0.68));
        break;
    case PageIcon::lock:
        painter.drawRoundedRect(r(0.2, 0.44, 0.6, 0.44), w * 0.06, w * 0.06);
        // The upper half of an ellipse whose centre is at y = 0.14 + 0.25 = 0.39; the two short
        // lines below carry its ends down to the body at 0.44.
        painter.drawArc(r(0.32, 0.14, 0.36, 0.5), 0, 180 * 16);
        painter.drawLine(pt(0.32, 0.39), pt(0.32, 0.44));
        painter.drawLine(pt(0.68, 0.39), pt(0.68, 0.44));
        break;
    case PageIcon::mail:
        painter.drawRoundedRect(r(0.1, 0.22, 0.8, 0.56), w * 0.06, w * 0.06);
        painter.drawLine(pt(0.12, 0.26), pt(0.5, 0.54));
        painter.drawLine(pt(0.5, 0.54), pt(0.88, 0.26));
        break;
    case PageIcon::logout:
        painter.drawLine(pt(0.45, 0.14), pt(0.16, 0.14));
        painter.drawLine(pt(0.16, 0.14), pt(0.16, 0.86));
        painter.drawLine(pt(0.16, 0.86), pt(0.45, 0.86));
        painter.drawLine(pt(0.4, 0.5), pt(0.88, 0.5));
        painter.drawLine(pt(0.72, 0.34), pt(0.88, 0.5));
        painter.drawLine(pt(0.72, 0.66), pt(0.88, 0.5));
        break;
    case PageIcon::openInNew:
        painter.drawLine(pt(0.45, 0.2), pt(0.2, 0.2));
        painter.drawLine(pt(0.2, 0.2), pt(0.2, 0.8));
        painter.drawLine(pt(0.2, 0.8), pt(0.8, 0.8));
        painter.drawLine(pt(0.8, 0.8), pt(0.8, 0.55));
        // The arrow leaves through the corner that the frame above keeps open.
        painter.drawLine(pt(0.5, 0.5), pt(0.84, 0.16));
        painter.drawLine(pt(0.6, 0.16), pt(0.84, 0.16));
        painter.drawLine(pt(0.84, 0.16), pt(0.84, 0.4));
        break;
    }
}

} // namespace

QIcon pageIcon(PageIcon kind, const QColor &color, int size)
{
    QIcon icon;
    // One pixmap for normal and one for double density screens: size 20 gives 20 and 40 pixels a
    // side, and QIcon picks the fitting one.
    for (const qreal dpr : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * dpr);
        // Must be set before the painter opens, so that it works in logical units and paint can
        // use the same size for both pixmaps.
        pixmap.setDevicePixelRatio(dpr);
        // A new pixmap's content is undefined until it is filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, kind, size, color);
        // Painting has to finish before the pixmap is handed to the icon; the painter would
        // otherwise still be active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QToolButton *pageIconButton(QWidget *parent, PageIcon kind, const QColor &color, const QString &tooltip, int size)
{
    auto *button = new QToolButton(parent);
    button->setIcon(pageIcon(kind, color, size));
    // Matches the rendered size, so the pixmaps are not scaled down to the style's default.
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    // The button has no text, so the tooltip also serves as its name for assistive technology.
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; background: transparent; }"));
    return button;
}

} // namespace orvane::app
