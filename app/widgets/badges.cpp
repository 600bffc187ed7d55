/*
 * Draws the small round markers for unread, total and mention counts. UnreadBadge picks its look
 * and text once in the constructor; sizeHint and paintEvent then only read them, so new counts
 * need a new badge. MentionBadge has a fixed size and no state.
 */
#include "app/widgets/badges.h"

#include "app/theme/theme.h"
#include "app/widgets/text_utils.h"

#include <QPainter>

namespace orvane::app {

// Unread wins over total: 3 unread of 10 shows "3" in the accent colour, 0 of 10 shows a grey
// "10", and 0 of 0 leaves the dot or nothing.
UnreadBadge::UnreadBadge(int unread, bool neverOpened, int total, QWidget *parent) : QWidget(parent)
{
    if (unread > 0) {
        m_look = Look::unreadPill;
        m_text = QString::number(unread);
    } else if (total < 1) {
        m_look = neverOpened ? Look::dot : Look::none;
    } else {
        m_look = Look::totalPill;
        m_text = QString::number(total);
    }
    // The look and text must be set before this line, because sizeHint reads both.
    setFixedSize(sizeHint());
    setVisible(m_look != Look::none);
}

QSize UnreadBadge::sizeHint() const
{
    switch (m_look) {
    case Look::none:
        return {0, 0};
    case Look::dot:
        return {10, 10};
    default: {
        const QFontMetrics metrics(sizedFont(font(), 10, QFont::Bold));
        // The minimum width equals the height, so a short number gives a circle. Text 20 pixels
        // wide gives a pill of 32 by 18. The font must match the one in paintEvent or the number
        // may not fit.
        return {std::max(18, metrics.horizontalAdvance(m_text) + 12), 18};
    }
    }
}

void UnreadBadge::paintEvent(QPaintEvent *)
{
    if (m_look == Look::none)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_look == Look::totalPill ? QColor::fromRgba(0xFF8E8E93) : accentColor());
    if (m_look == Look::dot) {
        p.drawEllipse(rect());
        return;
    }
    p.drawRoundedRect(rect(), 9, 9);
    p.setPen(Qt::white);
    p.setFont(sizedFont(font(), 10, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

MentionBadge::MentionBadge(QWidget *parent) : QWidget(parent)
{
    setFixedSize(16, 16);
}

void MentionBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(accentColor());
    p.drawEllipse(rect());
    p.setPen(Qt::white);
    p.setFont(sizedFont(font(), 10, QFont::Bold));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("@"));
}

} // namespace orvane::app
