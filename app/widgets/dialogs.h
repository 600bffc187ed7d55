#pragma once

// The standard dialog and its uses: a message with OK, the yes/no
// confirmation and the failure alert of an action.
//
// Dialogs are drawn inside the window over a dimmed page (so they follow the
// theme and take part in the window's screenshots) and are modal within it.

#include "support/wake.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace orvane::app {

class LayerGuard;

// A dialog belongs to the page it was opened from (`owningPage` of its
// context): it hides while that page is covered, closes when the page goes,
// keeps the focus while it is on top, and Escape closes it alone.
class OrvaneAlertDialog : public QWidget {
    Q_OBJECT
public:
    // Shown over `context`'s window.  `fixedWidth` puts the content in a box
    // 400 wide.
    OrvaneAlertDialog(QWidget *context, const QString &title, QWidget *content, bool fixedWidth = false);

    // A text button in the accent colour; `closes` closes the dialog first.
    QPushButton *addAction(const QString &label, std::function<void()> onPressed, bool closes = true);
    void setBarrierDismissible(bool dismissible) { m_barrierDismissible = dismissible; }
    // Called instead of closing when the user dismisses the dialog (escape or
    // a click outside it); the guard decides whether to close.
    void setDismissGuard(std::function<void()> guard) { m_dismissGuard = std::move(guard); }
    void open();
    void close(int result = 0);
    // The result of close(), awaited: `co_await dialog->answer()`.  A dialog
    // that goes without closing (its window or screen freed first) gives 0,
    // as a dismissal does, so the coroutine waiting for it ends instead of
    // waiting for ever; it must check what it touches next still lives.
    QCoro::Task<int> answer();

    QString titleText() const;
    // The page the dialog belongs to; none outside a window with a router.
    QWidget *page() const;
    QList<QPushButton *> actions() const { return m_actions; }

    // Every dialog open over the window of `widget` (newest last).
    static QList<OrvaneAlertDialog *> openDialogs(const QWidget *widget);

signals:
    void finished(int result);

protected:
    void paintEvent(QPaintEvent *event) override;
    // Shown again with its page: placed over the window as it is now.
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void place();
    void dismiss();
    LayerGuard *m_layer = nullptr;
    QWidget *m_card;
    QLabel *m_title;
    QHBoxLayout *m_actionsRow;
    QList<QPushButton *> m_actions;
    bool m_barrierDismissible = true;
    std::function<void()> m_dismissGuard;
    bool m_closed = false;
    bool m_placing = false;
    std::shared_ptr<int> m_result = std::make_shared<int>(0);
    Wake m_answered; // answer()'s wait for close()
};

// While `*dirty` is true, dismissing the dialog (escape, a click outside it)
// first asks "There are unsaved changes"; "Yes" closes it.
void guardUnsavedChanges(OrvaneAlertDialog *dialog, std::shared_ptr<bool> dirty, QWidget *context);

// A text label for a dialog's content.
QLabel *dialogText(QWidget *context, const QString &text);

// The message, the title and one "OK" button that closes it.
OrvaneAlertDialog *alert(QWidget *context, const QString &title, const QString &message);

// The text of a failed action: a refusal's bare message, else the error's
// text form.
QString failureMessage(std::exception_ptr error);

// Awaits the action; on failure shows "Failed" with the failure message (a
// toast when `context` is gone), then rethrows unless told not to.
QCoro::Task<void> alertIfFailSync(QPointer<QWidget> context, std::function<QCoro::Task<void>()> action,
                                  bool rethrowOnError = true);

// The yes/no dialog: "Yes" closes it and then runs the action under the
// failure alert; "No" closes it.  Returns at once.
OrvaneAlertDialog *showAreYouSure(QWidget *context, const QString &question,
                                  std::function<QCoro::Task<void>()> action,
                                  const std::optional<QString> &details = std::nullopt);

} // namespace orvane::app
