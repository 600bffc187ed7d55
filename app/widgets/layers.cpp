#include "app/widgets/layers.h"

#include "app/app_scope.h"
#include "app/router/navigator.h"

#include <QApplication>
#include <QEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

namespace orvane::app {

namespace {
constexpr const char *kPageProperty = "orvane.page";
constexpr const char *kNoticeProperty = "orvane.notice";

bool isNotice(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w->property(kNoticeProperty).toBool())
            return true;
    return false;
}

bool takesTab(const QWidget *w)
{
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() && !w->focusProxy();
}
} // namespace

void markAsPage(QWidget *page)
{
    if (page)
        page->setProperty(kPageProperty, true);
}

QWidget *owningPage(QWidget *context)
{
    if (!context)
        return nullptr;
    AppScope *scope = AppScope::find(context);
    Navigator *navigator = scope ? scope->navigator() : nullptr;
    const QWidget *stack = navigator ? navigator->stack() : nullptr;
    for (QWidget *w = context; w && !w->isWindow(); w = w->parentWidget()) {
        if (LayerGuard *guard = LayerGuard::of(w))
            return guard->page();
        if (w->property(kPageProperty).toBool() || (stack && w->parentWidget() == stack))
            return w;
    }
    // Opened from the window itself: the page shown now.
    if (navigator && stack && stack->window() == context->window())
        return navigator->topPage();
    return nullptr;
}

QWidget *lastingContext(QWidget *context)
{
    if (!context)
        return nullptr;
    QWidget *page = owningPage(context);
    return page ? page : context->window();
}

LayerGuard::LayerGuard(QWidget *layer, QWidget *context, std::function<void()> close, std::function<void()> escape)
    : QObject(layer), m_layer(layer), m_page(owningPage(context)), m_close(std::move(close)), m_escape(std::move(escape))
{
    setObjectName(QStringLiteral("orvaneLayerGuard"));
    if (m_page) {
        m_page->installEventFilter(this);
        // The page goes: so does the layer, with whatever it holds of it.
        connect(m_page, &QObject::destroyed, this, &LayerGuard::closeOnce);
    }
    // A layer opened from inside another goes with it.
    for (QWidget *w = context; w && !w->isWindow(); w = w->parentWidget()) {
        if (of(w) && w != layer) {
            connect(w, &QObject::destroyed, this, &LayerGuard::closeOnce);
            break;
        }
    }
    connect(qApp, &QApplication::focusChanged, this, &LayerGuard::onFocusChanged);
    layer->installEventFilter(this);
    // Escape closes the layer that holds the focus, and only that one.
    auto *escapeKey = new QShortcut(QKeySequence(Qt::Key_Escape), layer);
    escapeKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escapeKey, &QShortcut::activated, this, [this] {
        if (topLayer(m_layer->window()) != m_layer)
            return;
        if (m_escape)
            m_escape();
        else if (m_close)
            m_close();
    });
}

void LayerGuard::closeOnce()
{
    if (!m_closing && m_close) {
        m_closing = true;
        m_close();
    }
}

LayerGuard *LayerGuard::of(const QWidget *layer)
{
    if (!layer)
        return nullptr;
    return layer->findChild<LayerGuard *>(QStringLiteral("orvaneLayerGuard"), Qt::FindDirectChildrenOnly);
}

QWidget *LayerGuard::topLayer(const QWidget *window)
{
    if (!window)
        return nullptr;
    // Children are kept in stacking order, the top last.
    const QObjectList &children = window->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto *w = qobject_cast<QWidget *>(*it);
        if (w && w->isVisible() && !w->isWindow() && of(w))
            return w;
    }
    return nullptr;
}

void LayerGuard::opened(QWidget *focusTarget)
{
    QWidget *target = focusTarget ? focusTarget : m_layer;
    m_lastFocus = target;
    // Opened while its page is covered (work that ended while the user was
    // on another tab): it waits, hidden, for the page.
    if (m_page && !m_page->isVisible() && m_page->window()->isVisible()) {
        m_hiddenWithPage = true;
        m_layer->hide();
        return;
    }
    target->setFocus(Qt::PopupFocusReason);
    raiseNotices(m_layer->window());
}

void LayerGuard::closing()
{
    m_closing = true;
    m_hiddenWithPage = false;
}

void LayerGuard::showWithPage()
{
    m_hiddenWithPage = false;
    if (m_closing)
        return;
    QWidget *window = m_layer->window();
    m_layer->show();
    // Above the pages again, each layer where it stood among the others (the
    // layers of one page come back one by one, in no set order).
    const QObjectList children = window->children(); // raise() reorders them
    for (QObject *child : children)
        if (auto *w = qobject_cast<QWidget *>(child); w && !w->isWindow() && of(w))
            w->raise();
    raiseNotices(window);
    if (topLayer(window) == m_layer)
        restoreFocus();
}

bool LayerGuard::focusNext(bool next)
{
    // A layer that is going hands the focus on as Qt does.
    if (!m_layer->isVisible())
        return false;
    QList<QWidget *> chain;
    for (QWidget *w = m_layer->nextInFocusChain(); w && w != m_layer; w = w->nextInFocusChain())
        if (m_layer->isAncestorOf(w) && takesTab(w))
            chain << w;
    if (chain.isEmpty())
        return true; // nothing to move to; the focus stays in the layer
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype to;
    if (at < 0)
        to = next ? 0 : chain.size() - 1;
    else
        to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void LayerGuard::onFocusChanged(QWidget *, QWidget *now)
{
    if (!now || m_closing || !m_layer->isVisible())
        return;
    if (m_layer->isAncestorOf(now) || now == m_layer) {
        m_lastFocus = now;
        return;
    }
    // Pop-ups of the layer (a menu, a combo box's list) are windows of their
    // own; so is every other window.
    if (now->window() != m_layer->window() || isNotice(now))
        return;
    if (topLayer(m_layer->window()) != m_layer)
        return;
    // The page or a layer below took the focus: back into this layer.
    restoreFocus();
}

void LayerGuard::restoreFocus()
{
    QWidget *back = m_lastFocus && m_layer->isAncestorOf(m_lastFocus) && m_lastFocus->isVisible()
                        ? m_lastFocus.data()
                        : m_layer;
    back->setFocus(Qt::OtherFocusReason);
}

bool LayerGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_layer && event->type() == QEvent::Hide) {
        // The layer below, if any, has the keyboard again.
        QWidget *window = m_layer->window();
        QTimer::singleShot(0, window, [window = QPointer<QWidget>(window)] {
            if (QWidget *top = window ? topLayer(window) : nullptr)
                if (LayerGuard *guard = of(top))
                    guard->restoreFocus();
        });
    }
    if (watched == m_page && !event->spontaneous()) {
        // A route pushed over the page covers its layers too; they come back
        // with the page.
        if (event->type() == QEvent::Hide && m_layer->isVisible() && !m_page->window()->isHidden()) {
            m_hiddenWithPage = true;
            m_layer->hide();
        } else if (event->type() == QEvent::Show && m_hiddenWithPage) {
            showWithPage();
        }
    }
    return QObject::eventFilter(watched, event);
}

void markAsNotice(QWidget *notice)
{
    notice->setProperty(kNoticeProperty, true);
    notice->setFocusPolicy(Qt::NoFocus);
}

void raiseNotices(QWidget *window)
{
    if (!window)
        return;
    const QObjectList children = window->children(); // raise() reorders them
    for (QObject *child : children) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w && w->property(kNoticeProperty).toBool())
            w->raise();
    }
}

} // namespace orvane::app
