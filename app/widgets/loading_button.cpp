/*
 * Shows a push button that gives way to a spinner while the coroutine started by a click is
 * running. The click launches press(), which wraps the action so that the cubit turns busy before
 * it and idle after it, whether it returns or throws. Each state change reaches render(), which
 * turns the stack to the matching page. The running coroutine holds its own copy of the action and
 * only a guarded pointer to the cubit, so it can outlast the widget.
 */
#include "app/widgets/loading_button.h"

#include "app/l10n/app_localizations.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>

namespace orvane::app {

void SaveButtonCubit::savingStarted()
{
    setState(State{true});
}

void SaveButtonCubit::savingFinished()
{
    setState(State{false});
}

LoadingButton::LoadingButton(std::optional<QString> label, std::function<QCoro::Task<void>()> action,
                             QWidget *parent, bool flat, std::optional<int> fontSize, bool enabled)
    : QWidget(parent), m_action(std::move(action)), m_cubit(new SaveButtonCubit(this)), m_label(std::move(label))
{
    setFixedHeight(40);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(this);
    if (flat) {
        textButtonStyle(m_button);
        raisedButtonStyle(m_button, QColor(Qt::transparent), std::nullopt, 0);
    } else {
        raisedButtonStyle(m_button);
        m_button->setFont(sizedFont(m_button->font(), 14, QFont::DemiBold));
    }
    // Applied after the style so that only the size changes: the weight set above, such as
    // DemiBold on a raised button, is read back and kept.
    if (fontSize)
        m_button->setFont(sizedFont(m_button->font(), *fontSize, m_button->font().weight()));
    m_button->setEnabled(enabled);
    auto *spinnerBox = new QWidget(this);
    auto *spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new OrvaneProgress(25, 2, spinnerBox);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_button);
    m_stack->addWidget(spinnerBox);
    connect(m_button, &QPushButton::clicked, this, [this] { launch(press()); });
    connect(m_cubit, &SaveButtonCubit::stateChanged, this, &LoadingButton::render);
    render(m_cubit->state());
}

LoadingButton::~LoadingButton()
{
    // The cubit is a child, deleted only after this body has run; closing it first keeps a late
    // state change from reaching render().
    m_cubit->close();
}

bool LoadingButton::isBusy() const
{
    return m_cubit->state().busy;
}

void LoadingButton::render(const SaveButtonCubit::State &state)
{
    // The text is filled in once, while still empty. The default needs localizations that may not
    // be found during construction, so showEvent() renders again.
    if (m_button->text().isEmpty()) {
        // A given label needs no texts; only the default "Save" does.
        if (m_label)
            m_button->setText(*m_label);
        else if (const AppLocalizations *texts = localizationsOf(this))
            m_button->setText(texts->save);
    }
    m_stack->setCurrentIndex(state.busy ? 1 : 0);
}

QCoro::Task<void> LoadingButton::press()
{
    QPointer<SaveButtonCubit> cubit(m_cubit);
    auto action = m_action;
    // Named before the co_await: g++ 12 destroys temporaries of a co_await
    // expression twice.
    std::function<QCoro::Task<void>()> run = [cubit, action]() -> QCoro::Task<void> {
        if (cubit)
            cubit->savingStarted();
        try {
            co_await action();
        } catch (...) {
            if (cubit)
                cubit->savingFinished();
            // Rethrown once the spinner is gone, so that alertIfFailSync still receives the
            // failure.
            throw;
        }
        if (cubit)
            cubit->savingFinished();
    };
    QPointer<QWidget> context(this);
    QCoro::Task<void> task = alertIfFailSync(context, run);
    co_await std::move(task);
}

} // namespace orvane::app

namespace orvane::app {

void LoadingButton::showEvent(QShowEvent *event)
{
    render(m_cubit->state());
    QWidget::showEvent(event);
}

} // namespace orvane::app
