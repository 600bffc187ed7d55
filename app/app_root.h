#pragma once

// The application root: the router's stack of pages, the toast and banner
// host, and the page builder of the nine routes.  `ForceUpdateApp` is the
// root shown instead when the installed version is below the minimum.

#include "app/router/routes.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QStackedWidget;

namespace orvane::app {

class AppScope;
class Navigator;
class ScreenFactory;
class ToastHost;

// The page of a route for a window of the given size.
QWidget *buildRoutePage(AppScope &scope, ScreenFactory &screens, const RouteMatch &match, QSize windowSize,
                        QWidget *parent);

class AppRoot : public QWidget {
    Q_OBJECT
public:
    AppRoot(AppScope &scope, ScreenFactory &screens, QWidget *parent = nullptr);
    ~AppRoot() override;

    Navigator *navigator() const { return m_navigator; }
    ToastHost *toasts() const { return m_toasts; }
    // Starts the router at "/".
    void start(const QString &initialLocation = QStringLiteral("/"));
    // Builds every page again (the theme changed).
    void rebuild();

    // Asked before the window closes: the window closes once it completes.
    void setExitHook(std::function<QCoro::Task<void>()> hook) { m_exitHook = std::move(hook); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> exitThenClose();
    AppScope &m_scope;
    ScreenFactory &m_screens;
    QStackedWidget *m_stack;
    Navigator *m_navigator;
    ToastHost *m_toasts;
    std::function<QCoro::Task<void>()> m_exitHook;
    bool m_exitAllowed = false;
    bool m_exitRunning = false;
};

class ForceUpdateApp : public QWidget {
    Q_OBJECT
public:
    ForceUpdateApp(AppScope &scope, const QString &version, QWidget *parent = nullptr);
    void rebuild();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppScope &m_scope;
    QString m_version;
    QWidget *m_page = nullptr;
};

} // namespace orvane::app
