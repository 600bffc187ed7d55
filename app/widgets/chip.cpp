/*
 * Draws a pill-shaped label that can be clicked. Its setters only store state and ask for a
 * repaint; paintEvent then takes the colours from the current theme. The chip does not toggle
 * itself on a click: the owner listens to clicked() and calls setSelected.
 */
#include "app/widgets/chip.h"

#include "app/theme/theme.h"
#include "app/widgets/text_utils.h"

#include <QMouseEvent>
#include <QPainter>

namespace orvane::app {

Chip::Chip(const QString &text, QWidget *parent, bool selected) : QWidget(parent), m_text(text), m_selected(selected)
{
    setFont(sizedFont(font(), 12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setText(const QString &text)
{
    m_text = text;
    // The width depends on the text and the size policy is fixed, so the layout has to ask for
    // sizeHint again; a repaint alone would leave the old width.
    updateGeometry();
    update();
}

void Chip::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void Chip::setError(bool error)
{
    m_error = error;
    update();
}

QSize Chip::sizeHint() const
{
    return {QFontMetrics(font()).horizontalAdvance(m_text) + 24, 26};
}

void Chip::paintEvent(QPaintEvent *)
{
    const OrvaneTheme theme = themeOf(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::forTheme(theme);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(m_selected ? Qt::NoPen : QPen(colors.lineColor, 1));
    p.setBrush(m_selected ? theme.highlight : colors.inputPlaque);
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    // An error colours the text even on a selected chip, whose highlight fill stays.
    p.setPen(m_error ? colors.errorText : m_selected ? accentColor() : colors.textSecondary);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

void Chip::mouseReleaseEvent(QMouseEvent *event)
{
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace orvane::app
