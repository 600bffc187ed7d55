#include "app/widgets/accessible_children.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QWidget>

namespace orvane::app {

namespace {

// A scroll area's children, as the toolkit lists them: the viewport, the
// scroll bars' containers and the corner widget while they show.
class GuardedScrollArea final : public GuardedAccessibleWidget {
public:
    explicit GuardedScrollArea(QAbstractScrollArea *area) : GuardedAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList list = parts();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(parts().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (QWidget *part : parts())
            if (QAccessibleInterface *c = QAccessible::queryAccessibleInterface(part); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }

private:
    QAbstractScrollArea *scrollArea() const { return static_cast<QAbstractScrollArea *>(widget()); }

    QWidgetList parts() const
    {
        QWidgetList list;
        const QAbstractScrollArea *area = scrollArea();
        if (!area)
            return list;
        if (QWidget *viewport = area->viewport())
            list.append(viewport);
        for (const QScrollBar *bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget())
                list.append(bar->parentWidget());
        if (QWidget *corner = area->cornerWidget(); corner && corner->isVisible())
            list.append(corner);
        return list;
    }
};

// Asked for each class of the widget from its own up to QWidget, before the
// toolkit's own factory: "QWidget" is reached when no interface of a more
// particular class was found (the plain widget's), "QScrollArea" and
// "QAbstractScrollArea" for scroll areas of no more particular kind.
QAccessibleInterface *guardedWidgetFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea"))
        return new GuardedScrollArea(static_cast<QAbstractScrollArea *>(object));
    if (className == QLatin1String("QWidget"))
        return new GuardedAccessibleWidget(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

QAccessibleInterface *GuardedAccessibleWidget::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    return QAccessibleWidget::child(index);
}

void installGuardedWidgetAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(guardedWidgetFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void orderChildren(const QList<QWidget *> &widgets)
{
    if (widgets.size() < 2)
        return;
    QWidget *parent = widgets.front()->parentWidget();
    if (!parent)
        return;
    QSet<const QObject *> wanted(widgets.cbegin(), widgets.cend());
    QList<QWidget *> order; // the widgets in the parent's order now
    order.reserve(widgets.size());
    for (QObject *child : parent->children())
        if (wanted.contains(child))
            order << static_cast<QWidget *>(child);
    // The first i are in place; the widget wanted at i goes just before the
    // one there now.
    for (qsizetype i = 0; i < widgets.size() && i < order.size(); ++i) {
        if (order[i] == widgets[i])
            continue;
        widgets[i]->stackUnder(order[i]);
        order.removeOne(widgets[i]);
        order.insert(i, widgets[i]);
    }
}

} // namespace orvane::app
