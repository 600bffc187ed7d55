#pragma once

// The home shell's tab bars: the navigation rail on the left edge of a wide
// window and the bottom navigation bar of a narrow one.

#include "app/widgets/icons.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace orvane::app {

struct NavItem {
    IconKind icon;
    QString label;
};

class NavigationRail : public QWidget {
    Q_OBJECT
public:
    NavigationRail(QList<NavItem> items, int selected, QWidget *parent = nullptr);
    void setSelected(int index);
    int selected() const { return m_selected; }
    QSize sizeHint() const override { return {88, 300}; }
    // The rectangle of the entry at `index`.
    QRect itemRect(int index) const;

signals:
    void tapped(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QList<NavItem> m_items;
    int m_selected;
};

class BottomNavBar : public QWidget {
    Q_OBJECT
public:
    BottomNavBar(QList<NavItem> items, int selected, QWidget *parent = nullptr);
    void setSelected(int index);
    int selected() const { return m_selected; }
    QSize sizeHint() const override { return {360, 60}; }
    QRect itemRect(int index) const;

signals:
    void tapped(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QList<NavItem> m_items;
    int m_selected;
};

} // namespace orvane::app
