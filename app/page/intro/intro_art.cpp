/*
 * Paints one of four illustrations in fixed coordinates on a canvas of 300 by 210. paintEvent()
 * reads the theme on each paint, fits the canvas to the widget through the painter's transform and
 * then draws the branch for m_kind, so the helpers need not know the widget's size. The helpers
 * leave their pen and brush set on the painter, so whatever is drawn next must set its own.
 */
#include "app/page/intro/intro_art.h"

#include "app/theme/theme.h"
#include "app/widgets/icons.h"
#include "app/widgets/text_utils.h"

#include <QPainter>

namespace orvane::app {

IntroArt::IntroArt(Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

namespace {

void tile(QPainter &p, const QRectF &box, const OrvaneTheme &theme, const OrvaneThemeColors &colors)
{
    p.setPen(QPen(colors.lineColor, 1));
    p.setBrush(theme.card);
    p.drawRoundedRect(box, 14, 14);
}

// A corner radius of half the height gives the bar round ends.
void bar(QPainter &p, const QRectF &box, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

// Draws a line with a head at both ends. From (97,108) to (113,108) d is (8,0) and n is (0,5), so
// the head at b runs back to (105,113) and (105,103). The two points must differ, as their
// distance is a divisor.
void arrowLine(QPainter &p, QPointF a, QPointF b, const QColor &color)
{
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
    const QPointF d = (b - a) / std::hypot(b.x() - a.x(), b.y() - a.y()) * 8;
    const QPointF n(-d.y() / 1.6, d.x() / 1.6);
    p.drawLine(b, b - d + n);
    p.drawLine(b, b - d - n);
    p.drawLine(a, a + d + n);
    p.drawLine(a, a + d - n);
}

} // namespace

void IntroArt::paintEvent(QPaintEvent *)
{
    const OrvaneTheme theme = themeOf(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::forTheme(theme);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is made for 300 x 210 and scaled down to fit, never up.
    const double scale = std::min({1.0, width() / 300.0, height() / 210.0});
    // The shift comes before the scale, so it counts in widget pixels. A widget of 150 by 210 has
    // scale 0.5 and moves the drawing down by (210 - 105) / 2 = 52.5.
    p.translate((width() - 300 * scale) / 2, (height() - 210 * scale) / 2);
    p.scale(scale, scale);
    const QColor accent = accentColor();
    switch (m_kind) {
    case Kind::logo: {
        QRectF logo(110, 6, 80, 80);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(logo, 22, 22);
        p.setPen(Qt::white);
        p.setFont(sizedFont(font(), 46, QFont::Black));
        p.drawText(logo, Qt::AlignCenter, QStringLiteral("O"));
        const IconKind kinds[] = {IconKind::person, IconKind::clipboard, IconKind::robot};
        // The boxes start at 30, 116 and 202 and end at 270, which centres the row on the canvas.
        for (int i = 0; i < 3; ++i) {
            QRectF box(30 + i * 86, 112, 68, 68);
            tile(p, box, theme, colors);
            paintIcon(p, kinds[i], box.adjusted(18, 18, -18, -18), i == 2 ? accent : colors.textSecondary, false);
        }
        break;
    }
    case Kind::board: {
        // Columns of 80 start at 18, 110 and 202, leaving a margin of 18 on both sides.
        for (int c = 0; c < 3; ++c) {
            QRectF column(18 + c * 92, 10, 80, 190);
            p.setPen(Qt::NoPen);
            p.setBrush(colors.inputPlaque);
            p.drawRoundedRect(column, 12, 12);
            bar(p, QRectF(column.x() + 10, 20, 40, 8), colors.textFaint);
            const int cards = c == 1 ? 2 : 3;
            for (int k = 0; k < cards; ++k) {
                // The third card spans 140 to 182 and so stays inside the column, which ends at
                // 200. A fourth would not fit.
                QRectF card(column.x() + 8, 40 + k * 50, 64, 42);
                const bool done = c == 2;
                p.setPen(QPen(colors.lineColor, 1));
                p.setBrush(done ? colors.terminalCell : theme.card);
                p.drawRoundedRect(card, 8, 8);
                bar(p, QRectF(card.x() + 8, card.y() + 10, 44, 6), done ? colors.terminalText : colors.textSecondary);
                bar(p, QRectF(card.x() + 8, card.y() + 24, 30, 6), done ? colors.terminalText : colors.textFaint);
                if (done)
                    paintIcon(p, IconKind::check, QRectF(card.right() - 22, card.y() + 18, 16, 16), accent);
            }
        }
        break;
    }
    case Kind::agents: {
        QRectF bot(116, 4, 68, 68);
        tile(p, bot, theme, colors);
        paintIcon(p, IconKind::robot, bot.adjusted(14, 14, -14, -14), accent, true);
        QRectF card(50, 88, 200, 114);
        tile(p, card, theme, colors);
        // The first two rows are ticked with faint text; the last has an open box and a shorter,
        // stronger bar. Rows start at 106, 138 and 170, within a card that ends at 202.
        for (int r = 0; r < 3; ++r) {
            const double y = card.y() + 18 + r * 32;
            QRectF box(card.x() + 18, y, 20, 20);
            p.setPen(QPen(r < 2 ? accent : colors.textTertiary, 2));
            p.setBrush(r < 2 ? accent : Qt::transparent);
            p.drawRoundedRect(box, 5, 5);
            if (r < 2)
                paintIcon(p, IconKind::check, box.adjusted(2, 2, -2, -2), Qt::white);
            bar(p, QRectF(card.x() + 50, y + 6, r == 2 ? 90 : 120, 8), r < 2 ? colors.textFaint : colors.textSecondary);
        }
        break;
    }
    case Kind::devices: {
        const QRectF boxes[] = {QRectF(0, 60, 92, 96), QRectF(118, 76, 64, 64), QRectF(208, 60, 92, 96)};
        const IconKind kinds[] = {IconKind::laptop, IconKind::phone, IconKind::globe};
        for (int i = 0; i < 3; ++i) {
            tile(p, boxes[i], theme, colors);
            // Leaves 14 around the icon on the shorter side: 64 for the outer boxes and 36 for the
            // phone.
            const double side = std::min(boxes[i].width(), boxes[i].height()) - 28;
            QRectF icon(boxes[i].center().x() - side / 2, boxes[i].center().y() - side / 2, side, side);
            paintIcon(p, kinds[i], icon, colors.textSecondary);
        }
        // The gaps between boxes are 26 wide, so each arrow of 16 keeps 5 free at either end. The
        // height 108 is the centre of the three boxes.
        arrowLine(p, QPointF(97, 108), QPointF(113, 108), accent);
        arrowLine(p, QPointF(187, 108), QPointF(203, 108), accent);
        paintIcon(p, IconKind::sync, QRectF(136, 14, 28, 28), accent);
        break;
    }
    }
}

} // namespace orvane::app
