#include "app/widgets/nav_bars.h"

#include "app/theme/theme.h"
#include "app/widgets/text_utils.h"

#include <QMouseEvent>
#include <QPainter>

namespace orvane::app {

NavigationRail::NavigationRail(QList<NavItem> items, int selected, QWidget *parent)
    : QWidget(parent), m_items(std::move(items)), m_selected(selected)
{
    setObjectName(QStringLiteral("home-rail"));
    setFixedWidth(88);
    setCursor(Qt::PointingHandCursor);
}

void NavigationRail::setSelected(int index)
{
    m_selected = index;
    update();
}

QRect NavigationRail::itemRect(int index) const
{
    return QRect(0, 12 + index * 72, width(), 64);
}

void NavigationRail::paintEvent(QPaintEvent *)
{
    const OrvaneTheme theme = themeOf(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::forTheme(theme);
    QPainter p(this);
    p.fillRect(rect(), theme.rail);
    for (int i = 0; i < m_items.size(); ++i) {
        const QRect box = itemRect(i);
        const bool current = i == m_selected;
        const QColor color = current ? accentColor() : colors.textSecondary;
        if (current) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme.highlight);
            p.drawRoundedRect(QRectF(box.center().x() - 28, box.top() + 4, 56, 32), 16, 16);
        }
        paintIcon(p, m_items[i].icon, QRectF(box.center().x() - 12, box.top() + 8, 24, 24), color, current);
        p.setPen(color);
        p.setFont(sizedFont(font(), 12, current ? QFont::DemiBold : QFont::Normal));
        p.drawText(QRect(box.left(), box.top() + 40, box.width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                   m_items[i].label);
    }
}

void NavigationRail::mouseReleaseEvent(QMouseEvent *event)
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (itemRect(i).contains(event->position().toPoint())) {
            emit tapped(i);
            return;
        }
    }
}

BottomNavBar::BottomNavBar(QList<NavItem> items, int selected, QWidget *parent)
    : QWidget(parent), m_items(std::move(items)), m_selected(selected)
{
    setObjectName(QStringLiteral("home-bottom-bar"));
    setFixedHeight(60);
    setCursor(Qt::PointingHandCursor);
}

void BottomNavBar::setSelected(int index)
{
    m_selected = index;
    update();
}

QRect BottomNavBar::itemRect(int index) const
{
    const int n = std::max<qsizetype>(1, m_items.size());
    const int w = width() / n;
    return QRect(index * w, 0, w, height());
}

void BottomNavBar::paintEvent(QPaintEvent *)
{
    const OrvaneTheme theme = themeOf(this);
    QPainter p(this);
    p.fillRect(rect(), theme.bottomBar);
    p.setPen(theme.divider);
    p.drawLine(0, 0, width(), 0);
    for (int i = 0; i < m_items.size(); ++i) {
        const QRect box = itemRect(i);
        const bool current = i == m_selected;
        const QColor color = current ? accentColor() : theme.bottomBarUnselected;
        paintIcon(p, m_items[i].icon, QRectF(box.center().x() - 12, 8, 24, 24), color, current);
        p.setPen(color);
        p.setFont(sizedFont(font(), 12, current ? QFont::DemiBold : QFont::Normal));
        p.drawText(QRect(box.left(), 36, box.width(), 18), Qt::AlignHCenter | Qt::AlignTop, m_items[i].label);
    }
}

void BottomNavBar::mouseReleaseEvent(QMouseEvent *event)
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (itemRect(i).contains(event->position().toPoint())) {
            emit tapped(i);
            return;
        }
    }
}

} // namespace orvane::app
