#include "app/widgets/accessible_events.h"

#include <QList>

namespace orvane::app {

namespace {

struct QuietPart {
    QPointer<QWidget> root;
    int depth = 0;
    bool touched = false;
};

QList<QuietPart> &quietParts()
{
    static QList<QuietPart> parts;
    return parts;
}

QAccessible::UpdateHandler g_sink = nullptr;
bool g_installed = false;

QuietPart *quietPartOf(QWidget *root)
{
    for (QuietPart &part : quietParts())
        if (part.root == root)
            return &part;
    return nullptr;
}

// The quiet part that holds the widget (below its root), if any.
QuietPart *quietPartAround(const QWidget *widget)
{
    if (quietParts().isEmpty())
        return nullptr;
    for (const QWidget *w = widget->parentWidget(); w; w = w->parentWidget())
        for (QuietPart &part : quietParts())
            if (part.root == w)
                return &part;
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
    if (QuietPart *part = quietPartOf(root)) {
        ++part->depth;
        return;
    }
    quietParts().push_back(QuietPart{root, 1, false});
}

QuietAccessibility::~QuietAccessibility()
{
    QList<QuietPart> &parts = quietParts();
    // Parts whose root went meanwhile are forgotten.
    parts.removeIf([](const QuietPart &part) { return !part.root; });
    if (!m_root)
        return;
    QuietPart *part = quietPartOf(m_root);
    if (!part || --part->depth > 0)
        return;
    const bool touched = part->touched;
    parts.removeIf([this](const QuietPart &p) { return p.root == m_root; });
    if (touched && m_root->isVisible() && QAccessible::isActive()) {
        QAccessibleEvent event(m_root.data(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace orvane::app
