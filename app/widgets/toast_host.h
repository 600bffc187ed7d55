#pragma once

// The window's host of toast messages (a short text near the bottom) and of
// top-of-window notification banners.  Both are drawn over the host widget
// but are children of its top-level window, above every dialog and sheet.

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QLabel;

namespace orvane::app {

class TopBanner : public QFrame {
    Q_OBJECT
public:
    TopBanner(const QString &title, const QString &body, QWidget *parent);
    QString titleText() const { return m_title; }
    QString bodyText() const { return m_body; }

signals:
    void tapped();
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayoutTexts();
    QString m_title, m_body;
    QLabel *m_titleLabel;
    QLabel *m_bodyLabel;
    QPoint m_pressPos;
    bool m_pressed = false;
};

class ToastHost : public QObject {
    Q_OBJECT
public:
    explicit ToastHost(QWidget *window);
    ~ToastHost() override;

    // The host of the application's main window, for code whose own screen
    // is gone.
    static ToastHost *primary();
    void makePrimary();

    QWidget *window() const { return m_window; }
    void showToast(const QString &text, int durationMs = 2500);
    // Shows a banner for `durationMs` (10 s); a tap dismisses it and calls
    // `onTap`.
    TopBanner *showBanner(const QString &title, const QString &body, std::function<void()> onTap,
                          int durationMs = 10'000);

    QWidget *currentToast() const { return m_toast; }
    TopBanner *currentBanner() const { return m_banner; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QWidget *surface() const;
    // The surface, its resizes watched (as the host's own widget's are).
    QWidget *watchedSurface();
    QPointer<QWidget> m_window;
    bool m_watchingSurface = false;
    QPointer<QWidget> m_toast;
    QPointer<TopBanner> m_banner;
};

// A toast through the toast host of the scope of `context`, else the
// primary host (the screen that asked may be gone).
void showToastFrom(QWidget *context, const QString &text);

} // namespace orvane::app
