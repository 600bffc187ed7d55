#pragma once

// The sign-in screen of "/login": an e-mail address, then the one-time code
// the server mailed to it.  A verified code replaces the whole stack with
// "/".  The screen's state lives in LoginCubit.

#include "app/services/sign_in.h"
#include "app/utils/state_container.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace orvane::app {

class LoadingButton;

enum class LoginStep { email, code };

struct LoginState {
    LoginStep step = LoginStep::email;
    QString email;
    QString trackId;
    QString code;
    int resendIn = 0;

    // E-mail step: the trimmed e-mail is not empty; code step: six characters.
    bool canSubmit() const;
    LoginState setEmail(const QString &text) const;
    LoginState setCode(const QString &text) const;
    LoginState withResend(int seconds) const;
    bool operator==(const LoginState &) const = default;
};

class LoginCubit : public StateContainer<LoginState> {
    Q_OBJECT
public:
    explicit LoginCubit(QObject *parent = nullptr);
    ~LoginCubit() override;

    void updateEmail(const QString &text);
    void updateCode(const QString &text);
    // The code step with a countdown of 60 seconds.
    void codeSent(const QString &trackId);
    void backToEmail();
    void close();

    // One second of the countdown (the timer calls it every second).
    void tick();
    bool countdownRunning() const;

signals:
    void stateChanged(const orvane::app::LoginState &state);

private:
    void announce() override { emit stateChanged(state()); }
    void cancelCountdown();
    QTimer *m_countdown = nullptr;
};

// The logo, hopping three times whenever `bounce` turns on.
class BouncingLogo : public QWidget {
    Q_OBJECT
public:
    explicit BouncingLogo(QWidget *parent = nullptr);
    void setBounce(bool bounce);
    bool isHopping() const { return m_hops.state() == QAbstractAnimation::Running; }
    // How far above its place the logo is drawn at progress t.
    static double liftAt(double t);
    QSize sizeHint() const override { return {96, 126}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_bounce = false;
    QVariantAnimation m_hops;
};

class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(QWidget *parent = nullptr);
    ~LoginPage() override;

    LoginCubit *cubit() const { return m_cubit; }
    BouncingLogo *logo() const { return m_logo; }
    // The current step's widgets (none when not on that step).
    QLineEdit *emailField() const;
    QLineEdit *codeField() const;
    LoadingButton *submitButton() const;
    QPushButton *resendButton() const;
    QPushButton *changeEmailButton() const;
    // How far the first sync has got while a verified code waits for it
    // (hidden until the sync tells).
    QLabel *syncProgressLabel() const;
    QProgressBar *syncProgressBar() const;
    // Work for the window's thread while a verified code waits for the first
    // sync (the screens that follow loading ahead), run once it starts.
    void setWhileSyncing(std::function<void()> work) { m_whileSyncing = std::move(work); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render(const LoginState &state);
    void buildStep(const LoginState &state);
    void renderResend(int seconds);
    void renderSyncProgress();
    QCoro::Task<void> requestCode();
    QCoro::Task<void> verifyCode();
    void showError(OtpLoginError error);
    SignInService *service() const;

    LoginCubit *m_cubit;
    BouncingLogo *m_logo;
    QVBoxLayout *m_stepLayout;
    QWidget *m_step = nullptr;
    std::optional<LoginStep> m_builtStep;
    QPointer<QLineEdit> m_emailField;
    QPointer<QLineEdit> m_codeField;
    QPointer<LoadingButton> m_submit;
    QPointer<QPushButton> m_resend;
    QPointer<QPushButton> m_changeEmail;
    QPointer<QLabel> m_syncProgress;
    QPointer<QProgressBar> m_syncBar;
    std::function<void()> m_whileSyncing;
};

} // namespace orvane::app
