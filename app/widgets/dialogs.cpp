/*
 * Shows modal cards over a dimmed window, and builds the message, confirmation and failure dialogs
 * on top of them. A dialog is created, given actions and then opened; it ends through close(),
 * which stores the result, wakes answer() and schedules deletion. Dismissing by Escape or a click
 * outside goes through dismiss(), where a guard may step in. alertIfFailSync runs a task and turns
 * an exception into a dialog or a toast.
 */
#include "app/widgets/dialogs.h"

#include "app/l10n/failure_texts.h"

#include "_shared/orvane_api.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/layers.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::app {

namespace {
constexpr const char *kDialogProperty = "orvane.dialog";

class DialogCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themeOf(this).dialog);
        p.drawRoundedRect(rect(), 15, 15);
    }
};
} // namespace

// The content may be null; otherwise the card takes it over and deletes it with the dialog. A
// fixed width of 400 plus the side margins of 24 asks for a card of 448 pixels.
OrvaneAlertDialog::OrvaneAlertDialog(QWidget *context, const QString &title, QWidget *content, bool fixedWidth)
    : QWidget(context->window())
{
    setObjectName(QStringLiteral("orvaneAlertDialog"));
    setProperty(kDialogProperty, true);
    setFocusPolicy(Qt::StrongFocus);
    m_card = new DialogCard(this);
    m_card->setObjectName(QStringLiteral("dialogCard"));
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 22, 24, 12);
    column->setSpacing(14);
    m_title = new QLabel(title, m_card);
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_title->setWordWrap(true);
    m_title->setFont(sizedFont(font(), 18, QFont::DemiBold));
    m_title->setStyleSheet(
        QStringLiteral("color: %1;").arg(OrvaneThemeColors::of(context).textStrong.name(QColor::HexArgb)));
    m_title->setVisible(!title.isEmpty());
    column->addWidget(m_title);
    if (content) {
        content->setParent(m_card);
        if (fixedWidth)
            content->setFixedWidth(400);
        column->addWidget(content);
    }
    m_actionsRow = new QHBoxLayout;
    // The leading stretch pushes the buttons to the right, in the order in which addAction is
    // called.
    m_actionsRow->addStretch(1);
    m_actionsRow->setSpacing(4);
    column->addLayout(m_actionsRow);
    parentWidget()->installEventFilter(this);
    // The two callbacks differ: the first closes with 0 without asking the dismiss guard, while
    // the second respects m_barrierDismissible and goes through dismiss().
    m_layer = new LayerGuard(this, context, [this] { close(0); }, [this] {
        if (m_barrierDismissible)
            dismiss();
    });
    // Content that changes after opening (a list that arrives, a line that
    // appears) resizes the card.
    m_card->installEventFilter(this);
    hide();
}

QPushButton *OrvaneAlertDialog::addAction(const QString &label, std::function<void()> onPressed, bool closes)
{
    auto *button = new QPushButton(label, m_card);
    button->setProperty("orvaneLook", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    // A closing button gives the result 1 whichever one it is, so the result tells a button from a
    // dismissal but not which button was pressed. The dialog closes before the callback runs;
    // since deletion is only scheduled, this lambda is still intact when it calls onPressed.
    connect(button, &QPushButton::clicked, this, [this, onPressed = std::move(onPressed), closes] {
        QPointer<OrvaneAlertDialog> self(this);
        if (closes)
            close(1);
        if (onPressed)
            onPressed();
        Q_UNUSED(self);
    });
    m_actionsRow->addWidget(button);
    m_actions << button;
    return button;
}

QString OrvaneAlertDialog::titleText() const
{
    return m_title->text();
}

void OrvaneAlertDialog::open()
{
    place();
    show();
    raise();
    // The first text field takes the keys typed right away; a dialog
    // without one takes them itself.
    QWidget *target = nullptr;
    for (QWidget *child : m_card->findChildren<QWidget *>()) {
        const auto *line = qobject_cast<QLineEdit *>(child);
        const auto *plain = qobject_cast<QPlainTextEdit *>(child);
        const auto *rich = qobject_cast<QTextEdit *>(child);
        const bool editable = (line && !line->isReadOnly()) || (plain && !plain->isReadOnly()) ||
                              (rich && !rich->isReadOnly());
        // isVisibleTo asks whether the field would show along with the dialog, so a field its form
        // has hidden is passed over and does not receive the focus.
        if (editable && child->isEnabled() && child->focusPolicy() != Qt::NoFocus && child->isVisibleTo(this)) {
            target = child;
            break;
        }
    }
    m_layer->opened(target);
}

QWidget *OrvaneAlertDialog::page() const
{
    return m_layer->page();
}

bool OrvaneAlertDialog::focusNextPrevChild(bool next)
{
    return m_layer->focusNext(next) || QWidget::focusNextPrevChild(next);
}

// Only the first call counts: close(1) followed by close(0) leaves 1. The result is written before
// m_answered fires because the waiting answer() reads it on waking, and deletion comes last so
// that handlers of finished() still have a live dialog.
void OrvaneAlertDialog::close(int result)
{
    if (m_closed)
        return;
    m_closed = true;
    *m_result = result;
    m_layer->closing();
    hide();
    m_answered.fire();
    emit finished(result);
    deleteLater();
}

// Gives the result of close(), at once if the dialog has already closed, since waiting then would
// miss the signal. After the wait only the local copy of the result is used, not the dialog.
QCoro::Task<int> OrvaneAlertDialog::answer()
{
    if (m_closed)
        co_return *m_result;
    // The result outlives the dialog, which close() frees right after.
    const std::shared_ptr<int> result = m_result;
    auto closed = m_answered.wait();
    if (!co_await closed)
        co_return 0; // gone without closing
    co_return *result;
}

QList<OrvaneAlertDialog *> OrvaneAlertDialog::openDialogs(const QWidget *widget)
{
    QList<OrvaneAlertDialog *> result;
    if (!widget)
        return result;
    // Dialogs are drawn over the window of the widget that opened them.
    for (QObject *child : widget->window()->children()) {
        auto *dialog = qobject_cast<OrvaneAlertDialog *>(child);
        // A closed dialog remains a child of the window until its scheduled deletion runs, so it
        // has to be left out here.
        if (dialog && !dialog->m_closed)
            result << dialog;
    }
    return result;
}

// In a window 1000 wide the card may be 320 to 560 pixels wide. At 300 the limit would be 252 but
// is raised to 280, and the minimum drops to 280 with it. The height is held 48 pixels below that
// of the window.
void OrvaneAlertDialog::place()
{
    setGeometry(parentWidget()->rect());
    const int maxWidth = std::max(280, std::min(560, width() - 48));
    m_card->setMaximumWidth(maxWidth);
    m_card->setMinimumWidth(std::min(maxWidth, 320));
    m_card->adjustSize();
    const QSize s = m_card->sizeHint().boundedTo(QSize(maxWidth, height() - 48)).expandedTo(m_card->minimumSize());
    m_card->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void OrvaneAlertDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The event filter ignores window resizes while the dialog is hidden, so its geometry may be
    // stale when it is shown again.
    place();
}

void OrvaneAlertDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

void OrvaneAlertDialog::mousePressEvent(QMouseEvent *event)
{
    if (m_barrierDismissible && !m_card->geometry().contains(event->position().toPoint()))
        dismiss();
}

// A guard replaces the closing entirely: unless it calls close() itself, the dialog stays open.
// Buttons and direct calls to close() do not pass through it.
void OrvaneAlertDialog::dismiss()
{
    if (m_dismissGuard)
        m_dismissGuard();
    else
        close(0);
}

void OrvaneAlertDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_barrierDismissible) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OrvaneAlertDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    // Several layout requests before the timer fires lead to one placement, because m_placing
    // stays set until then. Placing waits for the event loop instead of resizing the card while it
    // is handling the request, and the timer is dropped if the dialog is deleted first.
    if (watched == m_card && event->type() == QEvent::LayoutRequest && isVisible() && !m_placing) {
        m_placing = true;
        QTimer::singleShot(0, this, [this] {
            place();
            m_placing = false;
        });
    }
    return QWidget::eventFilter(watched, event);
}

// The caller shares the dirty flag and updates it while the user edits; it is read at the moment
// of dismissal. It must not be null.
void guardUnsavedChanges(OrvaneAlertDialog *dialog, std::shared_ptr<bool> dirty, QWidget *context)
{
    QPointer<OrvaneAlertDialog> guarded(dialog);
    QPointer<QWidget> ctx(context);
    // The question is fetched while the context is known to exist; the guard may run after it has
    // gone.
    const QString question = app::tr(context).unsavedChanges;
    dialog->setDismissGuard([guarded, dirty, ctx, question] {
        if (!guarded)
            return;
        if (!*dirty) {
            guarded->close(0);
            return;
        }
        // The question opens over the context, or over the dialog itself if the context has gone.
        // Only the yes action closes the guarded dialog, with 0 like any other dismissal.
        showAreYouSure(ctx ? ctx.data() : guarded.data(), question, [guarded]() -> QCoro::Task<void> {
            if (guarded)
                guarded->close(0);
            co_return;
        });
    });
}

// The label has no parent yet. Passing it as content to OrvaneAlertDialog hands it to the card;
// other callers must take care of it themselves.
QLabel *dialogText(QWidget *context, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(sizedFont(label->font(), 14));
    setOwnStyle(label,
        QStringLiteral("color: %1;").arg(OrvaneThemeColors::of(context).textBody.name(QColor::HexArgb)));
    return label;
}

// The returned dialog is already open and deletes itself after closing, so a caller that keeps the
// pointer should hold it in a QPointer.
OrvaneAlertDialog *alert(QWidget *context, const QString &title, const QString &message)
{
    auto *dialog = new OrvaneAlertDialog(context, title, dialogText(context, message));
    dialog->addAction(app::tr(context).ok, {});
    dialog->open();
    return dialog;
}

// Rethrowing is the way to find the type behind an exception_ptr. The pointer must not be null. A
// ForbiddenException supplies its own detail text; everything else goes through errorText.
QString failureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ForbiddenException &e) {
        return e.detail();
    } catch (...) {
        return errorText(std::current_exception());
    }
}

// The parameters are taken by value so that they live in the coroutine frame for as long as the
// action runs.
QCoro::Task<void> alertIfFailSync(QPointer<QWidget> context, std::function<QCoro::Task<void>()> action,
                                  bool rethrowOnError)
{
    // The texts are taken now: the context may be gone when the action ends.
    const AppLocalizations *texts = context ? localizationsOf(context) : nullptr;
    const QString failedTitle = texts ? texts->failed : QString();
    const bool russian = texts && texts->localeName == QLatin1String("ru");
    std::exception_ptr error;
    try {
        co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    const QString message = readableFailure(failureMessage(error), russian);
    // A context that is deleted or merely hidden gets no dialog; the message goes to the primary
    // toast host instead. Without a host nothing is shown.
    if (context && context->isVisible())
        alert(context, failedTitle, message);
    else if (ToastHost *toasts = ToastHost::primary())
        toasts->showToast(message);
    // The error goes on to the awaiting code only after the message has been issued, so the user
    // is told in either case.
    if (rethrowOnError)
        std::rethrow_exception(error);
}

// The question becomes the title, and the body is the details or else the standard confirmation
// text. The action runs only from the yes button, as a launched task, and its failure is both
// reported and rethrown.
OrvaneAlertDialog *showAreYouSure(QWidget *context, const QString &question,
                                  std::function<QCoro::Task<void>()> action, const std::optional<QString> &details)
{
    const AppLocalizations &texts = app::tr(context);
    auto *dialog = new OrvaneAlertDialog(context, question, dialogText(context, details.value_or(texts.areYouSure)));
    // The action may take longer than the context lives, so the button holds a QPointer and not
    // the bare pointer.
    QPointer<QWidget> ctx(context);
    dialog->addAction(texts.yes, [ctx, action] { launch(alertIfFailSync(ctx, action, true)); });
    dialog->addAction(texts.no, {});
    dialog->open();
    return dialog;
}

} // namespace orvane::app
