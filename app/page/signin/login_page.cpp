/*
 * Drives sign-in by e-mail and one-time code as a loop between a state holder and a page. Edits
 * and button presses go to LoginCubit, which replaces its LoginState and announces it;
 * LoginPage::render then brings the widgets in line and rebuilds the form when the step differs
 * from the one built. The requests run as coroutines in the page, and a sent code comes back
 * through codeSent, which also starts the resend countdown. The page is tested after each wait,
 * since it can be gone by then. Sync progress bypasses the cubit and is written straight to its
 * label and bar.
 */
#include "app/page/signin/login_page.h"

#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/router/navigation.h"
#include "app/services/app_services.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::app {

// ---- state ----

bool LoginState::canSubmit() const
{
    // The e-mail is only checked for something besides spaces, not for its form. With five
    // characters of the code the button stays off, with six it turns on.
    return step == LoginStep::email ? !email.trimmed().isEmpty() : code.size() == 6;
}

LoginState LoginState::setEmail(const QString &text) const
{
    LoginState copy = *this;
    copy.email = text;
    return copy;
}

LoginState LoginState::setCode(const QString &text) const
{
    LoginState copy = *this;
    copy.code = text;
    return copy;
}

LoginState LoginState::withResend(int seconds) const
{
    LoginState copy = *this;
    copy.resendIn = seconds;
    return copy;
}

LoginCubit::LoginCubit(QObject *parent) : StateContainer(parent) {}

LoginCubit::~LoginCubit() { close(); }

void LoginCubit::updateEmail(const QString &text) { setState(state().setEmail(text)); }

void LoginCubit::updateCode(const QString &text) { setState(state().setCode(text)); }

// Stops at once but deletes later, because tick calls this while the timer's own timeout signal is
// still being delivered. The null pointer ends a repeated call at the check and is what
// countdownRunning reads.
void LoginCubit::cancelCountdown()
{
    if (!m_countdown)
        return;
    m_countdown->stop();
    m_countdown->deleteLater();
    m_countdown = nullptr;
}

// Reached after a wait for the server, hence the check for a closed cubit. A running countdown is
// cancelled first, or two timers would tick and the seconds would drop twice as fast.
void LoginCubit::codeSent(const QString &trackId)
{
    if (isClosed())
        return;
    cancelCountdown();
    setState(LoginState{LoginStep::code, state().email, trackId, QString(), 60});
    m_countdown = new QTimer(this);
    m_countdown->setInterval(1000);
    connect(m_countdown, &QTimer::timeout, this, &LoginCubit::tick);
    m_countdown->start();
}

void LoginCubit::backToEmail()
{
    cancelCountdown();
    setState(LoginState{LoginStep::email, state().email, QString(), QString(), 0});
}

// Starting from 60, the first 59 ticks lower the figure to 1; the sixtieth takes the other branch,
// which ends the timer and sets 0, the value that enables the resend button.
void LoginCubit::tick()
{
    if (state().resendIn > 1) {
        setState(state().withResend(state().resendIn - 1));
        return;
    }
    cancelCountdown();
    setState(state().withResend(0));
}

bool LoginCubit::countdownRunning() const { return m_countdown != nullptr; }

void LoginCubit::close()
{
    cancelCountdown();
    markClosed();
}

// ---- logo ----

BouncingLogo::BouncingLogo(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bouncingLogo"));
    // The size is 96 by 126: the 80-pixel square with 8 pixels around it and 30 more above for the
    // hops.
    setFixedSize(sizeHint());
    m_hops.setStartValue(0.0);
    m_hops.setEndValue(1.0);
    m_hops.setDuration(1400);
    m_hops.setEasingCurve(QEasingCurve::Linear);
    connect(&m_hops, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// The sine runs through three half waves as t goes from 0 to 1; its absolute value makes each a
// hop, and 1 - t shrinks them. At t = 1/6 the lift is 30 * 5/6 = 25, at 1/2 it is 15, at 5/6 it is
// 5, and at 1 it is 0.
double BouncingLogo::liftAt(double t)
{
    return 30.0 * std::abs(std::sin(3.0 * std::numbers::pi * t)) * (1.0 - t);
}

// render calls this on each state change, so the hops start only on the turn from off to on;
// otherwise typing or a countdown tick would begin them anew.
void BouncingLogo::setBounce(bool bounce)
{
    const bool starts = bounce && !m_bounce;
    m_bounce = bounce;
    if (starts) {
        // Turning the bounce off leaves the animation running, and start does nothing on a running
        // one, so it is stopped first to begin at zero.
        m_hops.stop();
        m_hops.start();
    }
}

void BouncingLogo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double lift = isHopping() ? liftAt(m_hops.currentValue().toDouble()) : 0.0;
    // At rest the square reaches from 38 to 118 of the 126 pixels. The lift stays below 30, so the
    // top does not rise above 8.
    const QRectF box(8, 30 - lift + 8, 80, 80);
    p.setPen(Qt::NoPen);
    p.setBrush(accentColor());
    p.drawRoundedRect(box, 22, 22);
    p.setPen(Qt::white);
    p.setFont(sizedFont(font(), 46, QFont::Black));
    p.drawText(box, Qt::AlignCenter, QStringLiteral("O"));
}

// ---- page ----

namespace {

QLineEdit *styledEdit(QLineEdit *edit)
{
    // The accent cursor (the caret follows the text colour's palette role).
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Highlight, accentColor());
    edit->setPalette(palette);
    edit->setStyleSheet(edit->styleSheet() + QStringLiteral(" QLineEdit { selection-background-color: %1; }")
                                                 .arg(cssColor(accentColor())));
    return edit;
}

} // namespace

// Builds the frame that outlives the steps: the logo and a centred holder whose layout takes the
// step widget. The first render is called by hand, since connecting announces nothing, and comes
// last because it uses the logo and that layout.
LoginPage::LoginPage(QWidget *parent) : QWidget(parent), m_cubit(new LoginCubit(this))
{
    setObjectName(QStringLiteral("loginPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(30, 0, 30, 0);
    outer->setSpacing(0);
    outer->addStretch(1);
    m_logo = new BouncingLogo(this);
    outer->addWidget(m_logo, 0, Qt::AlignHCenter);
    outer->addSpacing(24);
    auto *holder = new QWidget(this);
    holder->setMaximumWidth(420);
    m_stepLayout = new QVBoxLayout(holder);
    m_stepLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(holder, 0, Qt::AlignHCenter);
    holder->setMinimumWidth(360);
    outer->addStretch(1);
    connect(m_cubit, &LoginCubit::stateChanged, this, &LoginPage::render);
    render(m_cubit->state());
}

LoginPage::~LoginPage() { m_cubit->close(); }

QLineEdit *LoginPage::emailField() const { return m_emailField; }
QLineEdit *LoginPage::codeField() const { return m_codeField; }
LoadingButton *LoginPage::submitButton() const { return m_submit; }
QPushButton *LoginPage::resendButton() const { return m_resend; }
QPushButton *LoginPage::changeEmailButton() const { return m_changeEmail; }
QLabel *LoginPage::syncProgressLabel() const { return m_syncProgress; }
QProgressBar *LoginPage::syncProgressBar() const { return m_syncBar; }

SignInService *LoginPage::service() const
{
    AppScope *scope = AppScope::find(this);
    return scope ? scope->services().signIn : nullptr;
}

void LoginPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

// Rebuilds the form only when the step changes; doing so at each keystroke would throw away the
// field being typed in, with its caret and focus. m_builtStep starts empty and so differs from
// either step, which makes the first call build.
void LoginPage::render(const LoginState &state)
{
    m_logo->setBounce(state.step == LoginStep::code);
    if (m_builtStep != state.step)
        buildStep(state);
    if (m_submit)
        m_submit->button()->setEnabled(state.canSubmit());
    renderResend(state.resendIn);
}

void LoginPage::buildStep(const LoginState &state)
{
    // The old step is hidden at once so that it does not show beside the new one, and deleted
    // later because this can run inside the click signal of one of its own buttons, as when
    // changeEmail calls backToEmail.
    if (m_step) {
        m_step->hide();
        m_step->deleteLater();
    }
    m_builtStep = state.step;
    const AppLocalizations &texts = app::tr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    m_step = new QWidget;
    auto *column = new QVBoxLayout(m_step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<LoginPage> self(this);

    DecoratedField *field = nullptr;
    if (state.step == LoginStep::email) {
        field = new DecoratedField(mainColorDecoration(texts.enterYourEmail), m_step);
        m_emailField = styledEdit(field->edit());
        m_emailField->setObjectName(QStringLiteral("emailField"));
        m_emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                          Qt::ImhNoPredictiveText);
        // Set before textChanged is connected, so that filling the field from the state does not
        // send an edit back to the cubit.
        m_emailField->setText(state.email);
        connect(m_emailField, &QLineEdit::textChanged, m_cubit, &LoginCubit::updateEmail);
        connect(m_emailField, &QLineEdit::returnPressed, this, [self] {
            if (self && self->m_submit && self->m_submit->button()->isEnabled())
                self->m_submit->button()->click();
        });
        column->addWidget(field);
        // The old widgets live on until their deferred deletion, so the pointers are cleared by
        // hand; renderResend goes by m_resend being null.
        m_codeField = nullptr;
        m_resend = nullptr;
        m_changeEmail = nullptr;
    } else {
        auto *sent = new QLabel(texts.codeSentToPrefix + state.email, m_step);
        sent->setObjectName(QStringLiteral("codeSentLabel"));
        sent->setAlignment(Qt::AlignCenter);
        sent->setWordWrap(true);
        sent->setFont(sizedFont(sent->font(), 15));
        setTextColor(sent, colors.textBody);
        column->addSpacing(10);
        column->addWidget(sent);
        column->addSpacing(10);
        field = new DecoratedField(mainColorDecoration(texts.codeFromEmail), m_step);
        m_codeField = styledEdit(field->edit());
        m_codeField->setObjectName(QStringLiteral("codeField"));
        m_codeField->setInputMethodHints(Qt::ImhDigitsOnly);
        m_codeField->setMaxLength(6);
        m_codeField->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_codeField));
        m_codeField->setText(state.code);
        connect(m_codeField, &QLineEdit::textChanged, m_cubit, &LoginCubit::updateCode);
        connect(m_codeField, &QLineEdit::returnPressed, this, [self] {
            if (self && self->m_submit && self->m_submit->button()->isEnabled())
                self->m_submit->button()->click();
        });
        column->addWidget(field);
        m_emailField = nullptr;
    }
    column->addSpacing(30);
    std::function<QCoro::Task<void>()> action;
    if (state.step == LoginStep::email)
        action = [self]() -> QCoro::Task<void> {
            if (self)
                co_await self->requestCode();
        };
    else
        action = [self]() -> QCoro::Task<void> {
            if (self)
                co_await self->verifyCode();
        };
    m_submit = new LoadingButton(texts.signInButton, action, m_step, true, 17, state.canSubmit());
    m_submit->setObjectName(QStringLiteral("signInButton"));
    column->addWidget(m_submit);

    if (state.step == LoginStep::code) {
        // The wait after a verified code: how far the first sync has got.
        m_syncProgress = new QLabel(m_step);
        m_syncProgress->setObjectName(QStringLiteral("syncProgressLabel"));
        m_syncProgress->setAlignment(Qt::AlignCenter);
        m_syncProgress->setFont(sizedFont(m_syncProgress->font(), 13));
        setTextColor(m_syncProgress, colors.textBody);
        m_syncProgress->hide();
        m_syncBar = new QProgressBar(m_step);
        m_syncBar->setObjectName(QStringLiteral("syncProgressBar"));
        m_syncBar->setRange(0, 1000);
        m_syncBar->setTextVisible(false);
        m_syncBar->setFixedHeight(6);
        m_syncBar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                                " QProgressBar::chunk { border-radius: 3px; background: %2; }")
                                     .arg(cssColor(colors.textFaint), cssColor(accentColor())));
        m_syncBar->hide();
        column->addSpacing(10);
        column->addWidget(m_syncProgress);
        column->addSpacing(6);
        column->addWidget(m_syncBar);
        column->addSpacing(8);
        m_resend = new QPushButton(m_step);
        m_resend->setObjectName(QStringLiteral("resendButton"));
        m_resend->setFlat(true);
        m_resend->setCursor(Qt::PointingHandCursor);
        connect(m_resend, &QPushButton::clicked, this, [self] {
            if (self)
                launch(self->requestCode());
        });
        column->addWidget(m_resend, 0, Qt::AlignHCenter);
        m_changeEmail = new QPushButton(texts.changeEmail, m_step);
        m_changeEmail->setObjectName(QStringLiteral("changeEmailButton"));
        m_changeEmail->setFlat(true);
        m_changeEmail->setCursor(Qt::PointingHandCursor);
        m_changeEmail->setFont(sizedFont(m_changeEmail->font(), 12));
        m_changeEmail->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; "
                                                    "padding: 6px 10px; }")
                                         .arg(cssColor(colors.textStrong)));
        connect(m_changeEmail, &QPushButton::clicked, m_cubit, &LoginCubit::backToEmail);
        column->addWidget(m_changeEmail, 0, Qt::AlignHCenter);
    }
    m_stepLayout->addWidget(m_step);
    // One of the two pointers is set here, as each branch clears the other. The zero timer sets
    // the focus after the current event, and having the field as its context drops the call if the
    // field is deleted first.
    QLineEdit *focus = m_emailField ? m_emailField.data() : m_codeField.data();
    if (focus)
        QTimer::singleShot(0, focus, [focus] { focus->setFocus(Qt::OtherFocusReason); });
}

// With 12 seconds left the button is disabled and shows 12 between the two text parts; at 0 it is
// enabled, takes the accent colour and offers to send the code again.
void LoginPage::renderResend(int seconds)
{
    if (!m_resend)
        return;
    const AppLocalizations &texts = app::tr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    const bool waiting = seconds > 0;
    m_resend->setEnabled(!waiting);
    m_resend->setText(waiting ? texts.resendInPrefix + QString::number(seconds) + texts.resendInSuffix
                              : texts.sendCodeAgain);
    m_resend->setFont(sizedFont(m_resend->font(), 12));
    m_resend->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 6px 10px; }")
            .arg(cssColor(waiting ? colors.textTertiary : accentColor())));
}

void LoginPage::renderSyncProgress()
{
    AppScope *scope = AppScope::find(this);
    SyncStatus *status = scope ? scope->services().syncStatus : nullptr;
    const std::optional<SyncState> state = status ? status->syncState() : std::nullopt;
    // Between the pull's pages and the end of the sign-in the last figure stays.
    if (!state || !state->pull || !m_syncProgress || !m_syncBar)
        return;
    const PullProgress &pull = *state->pull;
    m_syncProgress->setText(app::tr(this).syncProgress(pull.received, pull.total));
    m_syncProgress->show();
    if (pull.total && *pull.total > 0) {
        // Multiplied before dividing, as integer division would otherwise give 0 until the end: 30
        // of 40 becomes 30000 / 40 = 750 on the bar's scale of 1000. The clamp covers more
        // received than the total foretold.
        m_syncBar->setValue(int(std::clamp<qint64>(pull.received * 1000 / *pull.total, 0, 1000)));
        m_syncBar->show();
    } else {
        m_syncBar->hide();
    }
}

void LoginPage::showError(OtpLoginError error)
{
    const AppLocalizations &texts = app::tr(this);
    alert(this, texts.errorTitle, translate(texts, error));
}

// Serves both the first request and the resend button. The e-mail is trimmed here because the
// state holds it as typed. An error opens a dialog and leaves the step alone, a track id moves on
// to the code step, and a reply with neither changes nothing.
QCoro::Task<void> LoginPage::requestCode()
{
    QPointer<LoginPage> self(this);
    SignInService *signIn = service();
    if (!signIn)
        co_return;
    const QString email = m_cubit->state().email.trimmed();
    const OtpRequest request = co_await signIn->requestOtp(email);
    if (!self)
        co_return;
    if (request.error) {
        showError(*request.error);
        co_return;
    }
    if (request.trackId)
        m_cubit->codeSent(*request.trackId);
}

// Sends a copy of the state's track id and code, so edits during the wait do not matter.
// Afterwards the page is tested before a member is touched; an error then leaves the code step
// open for another try.
QCoro::Task<void> LoginPage::verifyCode()
{
    QPointer<LoginPage> self(this);
    SignInService *signIn = service();
    if (!signIn)
        co_return;
    const LoginState state = m_cubit->state();
    // The first sync runs inside the verification: its progress shows
    // meanwhile (the page's end ends the connection).
    QMetaObject::Connection follow;
    AppScope *scope = AppScope::find(this);
    if (SyncStatus *status = scope ? scope->services().syncStatus : nullptr)
        follow = connect(status, &SyncStatus::changed, this, &LoginPage::renderSyncProgress);
    // The window's thread waits here: work for later screens runs meanwhile.
    if (m_whileSyncing)
        m_whileSyncing();
    const std::optional<OtpLoginError> error = co_await signIn->verifyOtp(state.trackId, state.code);
    if (!self)
        co_return;
    // Without this, another try would connect the signal a second time, and later sync changes
    // would bring the hidden figures back. With no sync status the connection is empty and nothing
    // happens.
    disconnect(follow);
    if (m_syncProgress)
        m_syncProgress->hide();
    if (m_syncBar)
        m_syncBar->hide();
    if (error) {
        showError(*error);
        co_return;
    }
    // Desktop notifications need no permission here.
    navigate(this, QStringLiteral("/"), NavigateOptions{true, false, {}});
}

} // namespace orvane::app
