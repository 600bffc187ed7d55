#pragma once

// A reader asks for a widget's children by index, with a count it read
// before: over the accessibility bus the question comes in later, and the
// widget may have lost children in between (a board's columns or cards built
// again).  The toolkit's own interface of a plain widget then reads past the
// end of its list of children and dies.  `GuardedAccessibleWidget` answers no
// child for an index out of range; the program's plain widgets get it
// instead of the toolkit's.

#include <QAccessibleWidget>
#include <QList>

namespace orvane::app {

class GuardedAccessibleWidget : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
    QAccessibleInterface *child(int index) const override;
};

// Gives the widgets that would get the toolkit's plain widget or scroll
// area interface a guarded one, once per process; later calls do nothing.
void installGuardedWidgetAccessibility();

// Puts `widgets`, children of one parent, in that order among the parent's
// children (the order a reader meets them in); only those out of place move.
void orderChildren(const QList<QWidget *> &widgets);

} // namespace orvane::app
