/*
 * Builds the bar at the top of a screen as one row: back button, title, actions. The row starts
 * with just a stretch, which keeps actions at the right until setTitle replaces it with a title
 * that stretches itself. Set the title before the header tap, because setHeaderTap changes how the
 * title handles the mouse at that moment.
 */
#include "app/widgets/board_app_bar.h"

#include "app/l10n/app_localizations.h"
#include "app/theme/theme.h"
#include "app/widgets/icons.h"
#include "app/widgets/styles.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace orvane::app {

QPushButton *appBarIconButton(QWidget *parent, IconKind kind, const char *name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(22, 22));
    button->setIcon(makeIcon(kind, OrvaneThemeColors::of(parent).textStrong, 22));
    // The hover colour fills %1 and the size rule fills %2, although %2 comes first in the text.
    // The radius of 18 is half of the 36-pixel side, which makes the hover background a circle.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 18px; %2 }"
                                         "QPushButton:hover { background: %1; }")
                              .arg(cssColor(themeOf(parent).hover), exactSizeStyle(button->size())));
    return button;
}

BoardAppBar::BoardAppBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("boardAppBar"));
    setFixedHeight(56);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(8, 0, 12, 0);
    m_row->setSpacing(4);
    m_row->addStretch(1);
    m_actionsAt = 1;
}

void BoardAppBar::setBack(std::function<void()> onBack)
{
    m_back = appBarIconButton(this, IconKind::back, "backButton");
    m_back->setToolTip(app::tr(this).backAction);
    m_back->setAccessibleName(app::tr(this).backAction);
    // The button is shown even for an empty callback; the check keeps a click from calling an
    // empty function.
    connect(m_back, &QPushButton::clicked, this, [onBack] {
        if (onBack)
            onBack();
    });
    m_row->insertWidget(0, m_back);
    ++m_actionsAt;
}

void BoardAppBar::setTitle(QWidget *title)
{
    m_title = title;
    // The title goes right after the back button, if there is one. With a back button the row is
    // back, title, stretch, so the stretch is found at index 2.
    const int at = m_back ? 1 : 0;
    m_row->insertWidget(at, title, 1);
    // The stretch after the title goes: the title takes the room.
    if (QLayoutItem *item = m_row->itemAt(at + 1); item && item->spacerItem())
        delete m_row->takeAt(at + 1);
    else
        ++m_actionsAt;
}

void BoardAppBar::setHeaderTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    // An empty callback turns the tap off again: the arrow cursor returns and the title receives
    // its own mouse events.
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // While a tap is set, the title lets mouse events through, so that a click on it reaches
    // mouseReleaseEvent of the bar.
    if (m_title)
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents, bool(m_onTap));
}

void BoardAppBar::addAction(QWidget *action)
{
    m_row->addWidget(action);
}

void BoardAppBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_onTap)
        m_onTap();
}

void BoardAppBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const OrvaneTheme theme = themeOf(this);
    p.fillRect(rect(), theme.topBarBackground);
    p.fillRect(QRect(0, height() - 1, width(), 1), theme.divider);
}

} // namespace orvane::app
