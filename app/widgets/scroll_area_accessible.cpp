#include "app/widgets/scroll_area_accessible.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace orvane::app {

namespace {

class ScrollAreaInterface final : public QAccessibleWidget {
public:
    explicit ScrollAreaInterface(QAbstractScrollArea *area) : QAccessibleWidget(area, QAccessible::Client) {}

    int childCount() const override { return int(parts().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList shown = parts();
        if (index < 0 || index >= shown.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(shown.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        auto *part = qobject_cast<QWidget *>(child->object());
        return part ? int(parts().indexOf(part)) : -1;
    }

private:
    // The viewport, the containers of the shown scroll bars, the shown
    // corner widget: what the area shows, in that order.
    QWidgetList parts() const
    {
        QWidgetList shown;
        auto *area = qobject_cast<QAbstractScrollArea *>(object());
        if (!area)
            return shown;
        if (QWidget *viewport = area->viewport())
            shown << viewport;
        for (QScrollBar *bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget() && bar->parentWidget() != area)
                shown << bar->parentWidget();
        if (QWidget *corner = area->cornerWidget(); corner && corner->isVisible())
            shown << corner;
        return shown;
    }
};

QAccessibleInterface *scrollAreaInterface(const QString &className, QObject *object)
{
    // Only the classes Qt gives its plain scroll area interface; the item
    // views, text edits and other areas keep their own.
    if ((className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea")) && object
        && object->isWidgetType())
        return new ScrollAreaInterface(static_cast<QAbstractScrollArea *>(object));
    return nullptr;
}

} // namespace

void installScrollAreaAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(scrollAreaInterface);
        return true;
    }();
    (void)installed;
}

} // namespace orvane::app
