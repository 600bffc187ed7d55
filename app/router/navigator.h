#pragma once

// The navigator: a stack of routed pages over a QStackedWidget.  Every page
// is built anew from its location by the page builder; a page covered by
// another stays alive underneath.  When the window crosses the wide rule the
// pages whose look depends on it are built again.

#include "app/router/routes.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <vector>

class QStackedWidget;
class QWidget;

namespace orvane::app {

// A page whose state outlives its rebuilding after a theme change: the
// navigator hands what `carriedState` gives to the page built in its place.
class CarriesState {
public:
    virtual ~CarriesState() = default;
    virtual QVariant carriedState() const = 0;
    virtual void takeCarriedState(const QVariant &state) = 0;
};

class Navigator : public QObject {
    Q_OBJECT
public:
    // Builds the page of a match for the given window size.
    using PageBuilder = std::function<QWidget *(const RouteMatch &match, QSize windowSize)>;

    Navigator(QStackedWidget *stack, PageBuilder builder, QObject *parent = nullptr);
    ~Navigator() override;

    // Replaces the whole stack with the location.
    void go(const QString &location, const QVariant &extra = {});
    // The same, building the page anew even where the router already is.
    void goAfresh(const QString &location);
    void push(const QString &location, const QVariant &extra = {});
    // Replaces the top page.
    void pushReplacement(const QString &location, const QVariant &extra = {});
    bool canPop() const { return m_entries.size() > 1; }
    void pop();

    QString topLocation() const;
    RouteId topRoute() const;
    QWidget *topPage() const;
    int depth() const { return int(m_entries.size()); }
    QStringList locations() const;
    QStackedWidget *stack() const { return m_stack; }

    // Builds every page of the stack again from its location (after a theme
    // change); the stack itself stays, and so does what each page carries
    // over (`CarriesState`).
    void rebuildAll();
    // Rebuilds pages after a resize across the wide rule.
    void windowResized(QSize size);

    // --- Pages that are not routes (the bot details page) ---
    // Makes the page in `parent` (again after a theme change).
    using WidgetBuilder = std::function<QWidget *(QWidget *parent)>;
    // Pushes a page made by `builder`; `name` is its entry in locations().
    void pushWidget(const QString &name, WidgetBuilder builder);
    // Pops the top page when it is `page`.
    void popPage(QWidget *page);

signals:
    void changed();

private:
    struct Entry {
        RouteMatch match;
        QPointer<QWidget> page;
        bool builtWide = false;
        WidgetBuilder builder; // a page that is not a route
    };
    Entry build(const QString &location, const QVariant &extra);
    void replaceAll(const QString &location, const QVariant &extra);
    Entry rebuilt(const Entry &entry);
    void show();
    void drop(Entry &entry);

    QStackedWidget *m_stack;
    PageBuilder m_builder;
    std::vector<Entry> m_entries;
    bool m_wide = false;
};

} // namespace orvane::app
