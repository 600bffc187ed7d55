/*
 * Keeps a list of entries beside a QStackedWidget and makes the page of the last entry the current
 * one. A location becomes a page through build(), which matches the route and calls the page
 * builder; pushWidget() stores a builder of its own in the entry instead. Going, replacing and
 * popping make the new top current before the old page is dropped, and changed() goes out last,
 * when list and widget agree again.
 */
#include "app/router/navigator.h"

#include "runemark/view/selection_area.h"

#include <QStackedWidget>
#include <QWidget>

namespace orvane::app {

namespace {

// A page goes on the stack with a selection of its own: text is selected
// across the page's components, never into a page underneath.
void addPage(QStackedWidget *stack, QWidget *page)
{
    // An entry without a page stays in the list; show() then leaves the current widget as it is.
    if (!page)
        return;
    new runemark::SelectionArea(page);
    stack->addWidget(page);
}

} // namespace

Navigator::Navigator(QStackedWidget *stack, PageBuilder builder, QObject *parent)
    : QObject(parent), m_stack(stack), m_builder(std::move(builder)), m_wide(isWideSize(stack->window()->size()))
{
}

Navigator::~Navigator()
{
    // If the stack died first it deleted its child pages, so the QPointers are null and drop()
    // does nothing.
    for (Entry &entry : m_entries)
        drop(entry);
}

Navigator::Entry Navigator::build(const QString &location, const QVariant &extra)
{
    Entry entry;
    entry.match = matchRoute(location, extra);
    const QSize size = m_stack->window()->size();
    entry.builtWide = isWideSize(size);
    entry.page = m_builder(entry.match, size);
    addPage(m_stack, entry.page);
    return entry;
}

Navigator::Entry Navigator::rebuilt(const Entry &entry)
{
    if (!entry.builder)
        return build(entry.match.location, entry.match.extra);
    Entry fresh = entry;
    fresh.page = entry.builder(m_stack);
    addPage(m_stack, fresh.page);
    return fresh;
}

void Navigator::pushWidget(const QString &name, WidgetBuilder builder)
{
    Entry entry;
    // The match id stays unknown, so a resize leaves this page alone and only rebuildAll() makes
    // it again.
    entry.match.location = name;
    entry.match.path = name;
    entry.builder = std::move(builder);
    entry.builtWide = isWideSize(m_stack->window()->size());
    entry.page = entry.builder(m_stack);
    addPage(m_stack, entry.page);
    m_entries.push_back(entry);
    show();
    emit changed();
}

void Navigator::popPage(QWidget *page)
{
    // A late call from a page that is covered or already popped must not close another page.
    if (page && topPage() == page)
        pop();
}

void Navigator::drop(Entry &entry)
{
    if (entry.page) {
        m_stack->removeWidget(entry.page);
        // The call may come from the page's own signal handler, so deletion waits for the event
        // loop. Until then the page is still a child of the stack and has to be hidden.
        entry.page->deleteLater();
        entry.page->hide();
    }
}

void Navigator::go(const QString &location, const QVariant &extra)
{
    // Going where the router already is keeps the page.
    if (m_entries.size() == 1 && m_entries.front().match.location == location &&
        m_entries.front().match.extra == extra && m_entries.front().page)
        return;
    // With entries [/, /ABC-12], going to "/" also lands here and leaves one fresh page.
    replaceAll(location, extra);
}

void Navigator::replaceAll(const QString &location, const QVariant &extra)
{
    std::vector<Entry> old = std::move(m_entries);
    m_entries.clear();
    m_entries.push_back(build(location, extra));
    show();
    // Removing the current page before show() would make the stack pick another old page.
    for (Entry &entry : old)
        drop(entry);
    emit changed();
}

void Navigator::goAfresh(const QString &location)
{
    replaceAll(location, {});
}

void Navigator::push(const QString &location, const QVariant &extra)
{
    m_entries.push_back(build(location, extra));
    show();
    emit changed();
}

void Navigator::pushReplacement(const QString &location, const QVariant &extra)
{
    if (m_entries.empty()) {
        go(location, extra);
        return;
    }
    Entry old = m_entries.back();
    m_entries.back() = build(location, extra);
    show();
    drop(old);
    emit changed();
}

void Navigator::pop()
{
    if (m_entries.size() < 2)
        return;
    Entry old = m_entries.back();
    m_entries.pop_back();
    show();
    drop(old);
    emit changed();
}

QString Navigator::topLocation() const
{
    return m_entries.empty() ? QString() : m_entries.back().match.location;
}

RouteId Navigator::topRoute() const
{
    return m_entries.empty() ? RouteId::unknown : m_entries.back().match.id;
}

QWidget *Navigator::topPage() const
{
    return m_entries.empty() ? nullptr : m_entries.back().page.data();
}

QStringList Navigator::locations() const
{
    QStringList list;
    for (const Entry &entry : m_entries)
        list << entry.match.location;
    return list;
}

void Navigator::show()
{
    if (QWidget *page = topPage())
        m_stack->setCurrentWidget(page);
}

void Navigator::rebuildAll()
{
    for (Entry &entry : m_entries) {
        // A page already destroyed casts to null, so its successor is built without carried state.
        const auto *before = dynamic_cast<const CarriesState *>(entry.page.data());
        const QVariant carried = before ? before->carriedState() : QVariant();
        Entry fresh = rebuilt(entry);
        drop(entry);
        if (auto *after = dynamic_cast<CarriesState *>(fresh.page.data()); after && carried.isValid())
            after->takeCarriedState(carried);
        entry = fresh;
    }
    show();
    emit changed();
}

void Navigator::windowResized(QSize size)
{
    const bool wide = isWideSize(size);
    if (wide == m_wide)
        return;
    m_wide = wide;
    bool rebuilt = false;
    for (Entry &entry : m_entries) {
        // A page built after the window changed but before this call already has the right look.
        // From 1100x800 to 900x1000 a task page built wide is made again, while an inbox page
        // stays.
        if (!routeUsesWidePane(entry.match.id) || entry.builtWide == wide)
            continue;
        Entry fresh = build(entry.match.location, entry.match.extra);
        drop(entry);
        entry = fresh;
        rebuilt = true;
    }
    if (rebuilt) {
        show();
        emit changed();
    }
}

} // namespace orvane::app
