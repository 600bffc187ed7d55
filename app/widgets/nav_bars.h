#pragma once

// The home shell's tab bars: the navigation rail on the left edge of a wide
// window and the bottom navigation bar of a narrow one.

#include "app/widgets/icons.h"

#include <QList>
#include <QString>
#include <QWidget>

class QPushButton;

namespace orvane::app {

struct NavItem {
    IconKind icon;
    QString label;
};

// What both bars share: the entries, the selected one and taps.
class NavBar : public QWidget {
    Q_OBJECT
public:
    NavBar(QList<NavItem> items, int selected, QWidget *parent);
    void setSelected(int index);
    int selected() const { return m_selected; }
    // The rectangle of the entry at `index`.
    virtual QRect itemRect(int index) const = 0;

signals:
    void tapped(int index);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Paints each entry: its icon `iconTop` below the entry's top, its label
    // `labelTop` below it.
    void paintItems(QPainter &p, const QColor &unselected, int iconTop, int labelTop);

    QList<NavItem> m_items;
    int m_selected;
    QList<QPushButton *> m_entryButtons;
};

class NavigationRail : public NavBar {
    Q_OBJECT
public:
    NavigationRail(QList<NavItem> items, int selected, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {88, 300}; }
    QRect itemRect(int index) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class BottomNavBar : public NavBar {
    Q_OBJECT
public:
    BottomNavBar(QList<NavItem> items, int selected, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {360, 60}; }
    QRect itemRect(int index) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace orvane::app
