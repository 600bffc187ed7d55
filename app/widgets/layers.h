#pragma once

// What the dialogs and sheets drawn inside the window share: each is a layer
// over the page it was opened from.
//
// - A layer belongs to its page: it hides while the page is covered by
//   another (a pushed route, another tab of the home shell), shows again
//   when the page comes back (one opened meanwhile waits for it), and closes
//   when the page goes (a rebuild, a move to another route).  Nothing in a
//   layer may outlive the page it edits.
// - The top layer keeps the focus: Tab cycles inside it, and a focus that
//   would land in the page or a layer below is brought back.
// - Escape closes the top layer only.
// - Toasts and banners ("notices") stay above every layer.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace orvane::app {

// The page a layer opened from `context` belongs to: the nearest widget
// around `context` that is a page (a route's page, a page marked with
// `markAsPage`), the page of the layer `context` is in, else the page on top
// of the router.  None outside a window with a router.
QWidget *owningPage(QWidget *context);

// Marks a widget that its owner rebuilds (the home shell's pane) as a page.
void markAsPage(QWidget *page);

// What work and layers started from `context` (a card, a column that a
// redraw replaces) keep of it: its page, so that a layer opened later hides
// and comes back with that page and goes with it; the window where there is
// no page.
QWidget *lastingContext(QWidget *context);

class LayerGuard : public QObject {
    Q_OBJECT
public:
    // `layer` is a direct child of the window; `close` closes it for good;
    // `escape` answers Escape (`close` unless given).
    LayerGuard(QWidget *layer, QWidget *context, std::function<void()> close, std::function<void()> escape = {});

    QWidget *page() const { return m_page; }
    // The layer was shown: it takes the focus (`focusTarget`) and the
    // notices are raised above it.
    void opened(QWidget *focusTarget);
    // Tab and Backtab inside the layer; true when handled (false while the
    // layer is hidden).
    bool focusNext(bool next);
    // The focus back on the layer's widget that had it last.
    void restoreFocus();
    // The layer closes for good: it no longer comes back with its page.
    void closing();

    // The guard of a layer; none for other widgets.
    static LayerGuard *of(const QWidget *layer);
    // The visible layer on top of `window`'s layers; none without one.
    static QWidget *topLayer(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onFocusChanged(QWidget *old, QWidget *now);
    void showWithPage();
    // The layer closes for good, unless it already does.
    void closeOnce();
    QWidget *m_layer;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_lastFocus;
    std::function<void()> m_close;
    std::function<void()> m_escape;
    bool m_hiddenWithPage = false;
    bool m_closing = false;
};

// Marks a toast or banner: it stays above the layers of its window.
void markAsNotice(QWidget *notice);
// Raises the notices of `window` above everything else in it.
void raiseNotices(QWidget *window);

} // namespace orvane::app
