#pragma once

// What a screen reader is told of the widgets as they change.  Every change
// of a widget becomes an event on the accessibility bus, sent from the
// program's D-Bus thread; a screen that makes hundreds of widgets at once
// would queue hundreds of them before the first one the user can see.  So:
//
// - a widget that does not show sends nothing (its name, state and parent
//   are read from the tree once it shows; its hiding and its end still go
//   out, for a reader that saw it before);
// - a part being built can be made quiet (`QuietAccessibility`): the widgets
//   inside it send nothing while it lasts, and the part announces itself
//   once at its end, as one change of its children.

#include <QAccessible>
#include <QPointer>
#include <QWidget>

namespace orvane::app {

// Puts the rules above between the widgets and the accessibility bus, once
// per process; later calls do nothing.
void installAccessibleEventFilter();

// Where the events that pass go instead of the bus (tests record them
// there); none to send them to the bus again.
void setAccessibleEventSink(QAccessible::UpdateHandler sink);

// Whether the rules let that event through.
bool accessibleEventPasses(QAccessibleEvent *event);

// While it lives, the widgets inside `root` (not `root` itself) send
// nothing; at its end `root` sends one change of its children, when it
// shows and something was made or shown inside it.
class QuietAccessibility {
public:
    explicit QuietAccessibility(QWidget *root);
    ~QuietAccessibility();
    QuietAccessibility(const QuietAccessibility &) = delete;
    QuietAccessibility &operator=(const QuietAccessibility &) = delete;

private:
    QPointer<QWidget> m_root;
};

} // namespace orvane::app
