/*
 * Draws a column or a row of tab entries and reports which one was pressed. The base class holds
 * the entries, the selected index and a transparent button for each entry, while the two bars
 * supply the entry rectangles and the background. Button placement, hit testing and painting all
 * take their geometry from itemRect, so they stay aligned. A press only emits tapped; the
 * highlight moves when setSelected is called.
 */
#include "app/widgets/nav_bars.h"

#include "app/theme/theme.h"
#include "app/widgets/text_utils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace orvane::app {

NavBar::NavBar(QList<NavItem> items, int selected, QWidget *parent)
    : QWidget(parent), m_items(std::move(items)), m_selected(selected)
{
    setCursor(Qt::PointingHandCursor);
    // Each entry has a button of its own that draws only the keyboard's
    // focus ring: Tab reaches it, Enter, Return or Space press it, and
    // assistive technology finds it by its label and presses it.
    for (int i = 0; i < m_items.size(); ++i) {
        // A child of the bar lies above what the bar paints, so the icon and label show through
        // only because the button's background is transparent.
        auto *button = new QPushButton(this);
        button->setObjectName(QStringLiteral("navEntry"));
        button->setAccessibleName(m_items[i].label);
        // Focus comes by Tab only, so a mouse click leaves no ring on the entry.
        button->setFocusPolicy(Qt::TabFocus);
        button->setCursor(Qt::PointingHandCursor);
        // The program's button sizes (at least 88 wide plus padding) would
        // make the button wider than the rail and cut its ring off at the
        // rail's edge: the entry takes exactly its box, the ring inset in it.
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; min-width: 0;"
                                             " min-height: 0; padding: 0; margin: 0 4px; }"
                                             " QPushButton:focus { border: 2px solid %1; border-radius: 12px; }")
                                  .arg(accentColor().name()));
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, i] { emit tapped(i); });
        // Kept in the order of m_items: resizeEvent places button i on the box of entry i.
        m_entryButtons << button;
    }
}

bool NavBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *button = qobject_cast<QPushButton *>(watched);
        // QPushButton presses on Space by itself, but on Enter or Return only when it is a default
        // button, so those two become a click here. Repeats of a held key are not turned into
        // further clicks.
        if (button && m_entryButtons.contains(button) && !key->isAutoRepeat() &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The buttons are placed here and not in the constructor, because itemRect is pure virtual in
// NavBar and the derived part does not exist yet at that point.
void NavBar::resizeEvent(QResizeEvent *)
{
    for (int i = 0; i < m_entryButtons.size(); ++i)
        m_entryButtons[i]->setGeometry(itemRect(i));
}

// Emits nothing, and an index outside the list, such as -1, simply leaves no entry highlighted.
void NavBar::setSelected(int index)
{
    m_selected = index;
    update();
}

void NavBar::mouseReleaseEvent(QMouseEvent *event)
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (itemRect(i).contains(event->position().toPoint())) {
            emit tapped(i);
            return;
        }
    }
}

void NavBar::paintItems(QPainter &p, const QColor &unselected, int iconTop, int labelTop)
{
    for (int i = 0; i < m_items.size(); ++i) {
        const QRect box = itemRect(i);
        const bool current = i == m_selected;
        const QColor color = current ? accentColor() : unselected;
        paintIcon(p, m_items[i].icon, QRectF(box.center().x() - 12, box.top() + iconTop, 24, 24), color, current);
        p.setPen(color);
        p.setFont(sizedFont(font(), 12, current ? QFont::DemiBold : QFont::Normal));
        p.drawText(QRect(box.left(), box.top() + labelTop, box.width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                   m_items[i].label);
    }
}

NavigationRail::NavigationRail(QList<NavItem> items, int selected, QWidget *parent)
    : NavBar(std::move(items), selected, parent)
{
    setObjectName(QStringLiteral("home-rail"));
    setFixedWidth(88);
}

QRect NavigationRail::itemRect(int index) const
{
    // Entries are 64 high with 8 between them: index 2 starts at 12 + 144 = 156 and ends at 220,
    // and index 3 starts at 228.
    return QRect(0, 12 + index * 72, width(), 64);
}

void NavigationRail::paintEvent(QPaintEvent *)
{
    const OrvaneTheme theme = themeOf(this);
    QPainter p(this);
    p.fillRect(rect(), theme.rail);
    if (m_selected >= 0 && m_selected < m_items.size()) {
        // The pill behind the current entry's icon.
        const QRect box = itemRect(m_selected);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.highlight);
        // Painted before paintItems, or it would cover the icon. The pill starts 4 below the
        // entry's top and the 24 high icon 8 below, which leaves 4 free above and below the icon.
        p.drawRoundedRect(QRectF(box.center().x() - 28, box.top() + 4, 56, 32), 16, 16);
    }
    paintItems(p, OrvaneThemeColors::forTheme(theme).textSecondary, 8, 40);
}

BottomNavBar::BottomNavBar(QList<NavItem> items, int selected, QWidget *parent)
    : NavBar(std::move(items), selected, parent)
{
    setObjectName(QStringLiteral("home-bottom-bar"));
    setFixedHeight(60);
}

QRect BottomNavBar::itemRect(int index) const
{
    // At least 1, so that an empty list does not divide by zero.
    const int n = std::max<int>(1, int(m_items.size()));
    // Whole pixels only: 362 wide with 4 entries gives 90 each, and the last 2 pixels belong to no
    // entry.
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
    paintItems(p, theme.bottomBarUnselected, 8, 36);
}

} // namespace orvane::app
