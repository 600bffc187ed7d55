#include "app/widgets/accessible_events.h"

#include <QHash>

namespace orvane::app {

namespace {

struct QuietPart {
    QPointer<QWidget> root;
    int depth = 0;
    bool touched = false;
};

// The quiet parts by their root (a part is forgotten when its root goes).
QHash<const QWidget *, QuietPart> &quietParts()
{
    static QHash<const QWidget *, QuietPart> parts;
    return parts;
}

QAccessible::UpdateHandler g_sink = nullptr;
bool g_installed = false;

// The quiet part that holds the widget (below its root), if any.
QuietPart *quietPartAround(const QWidget *widget)
{
    QHash<const QWidget *, QuietPart> &parts = quietParts();
    if (parts.isEmpty())
        return nullptr;
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget())
        if (auto it = parts.find(w); it != parts.end() && it->root)
            return &it.value();
    return nullptr;
}

void forward(QAccessibleEvent *event);

void filterEvent(QAccessibleEvent *event)
{
    if (accessibleEventPasses(event))
        forward(event);
}

void forward(QAccessibleEvent *event)
{
    if (g_sink) {
        g_sink(event);
        return;
    }
    // To the bus: the toolkit's own way, with this filter out of it for the
    // moment.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&filterEvent);
}

} // namespace

void installAccessibleEventFilter()
{
    if (g_installed)
        return;
    g_installed = true;
    QAccessible::installUpdateHandler(&filterEvent);
}

void setAccessibleEventSink(QAccessible::UpdateHandler sink)
{
    g_sink = sink;
}

bool accessibleEventPasses(QAccessibleEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(event->object());
    if (!widget)
        return true;
    if (QuietPart *part = quietPartAround(widget)) {
        part->touched = true;
        return false;
    }
    if (widget->isVisible())
        return true;
    // A widget that does not show: only the hiding of a branch that showed
    // goes out, once, from its top (its parent still shows, or it is a
    // window).
    if (event->type() == QAccessible::ObjectHide) {
        const QWidget *parent = widget->parentWidget();
        return widget->isWindow() || !parent || parent->isVisible();
    }
    return false;
}

QuietAccessibility::QuietAccessibility(QWidget *root) : m_root(root)
{
    if (!root)
        return;
    QuietPart &part = quietParts()[root];
    if (part.root != root) // new, or left by a widget that went at this address
        part = QuietPart{root, 0, false};
    ++part.depth;
}

QuietAccessibility::~QuietAccessibility()
{
    QHash<const QWidget *, QuietPart> &parts = quietParts();
    // Parts whose root went meanwhile are forgotten.
    parts.removeIf([](const QHash<const QWidget *, QuietPart>::iterator &it) { return !it->root; });
    if (!m_root)
        return;
    auto it = parts.find(m_root.data());
    if (it == parts.end() || --it->depth > 0)
        return;
    const bool touched = it->touched;
    parts.erase(it);
    if (touched && m_root->isVisible() && QAccessible::isActive()) {
        QAccessibleEvent event(m_root.data(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace orvane::app
