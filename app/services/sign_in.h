#pragma once

// What the sign-in screen, the projects list and the settings page use of the
// sign-in module: ask for a one-time code, check it, sign out, tear down after
// an account deletion, and whether somebody is signed in.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace orvane::app {

class AppLocalizations;

// The failures of a sign-in that the user can act on.
enum class OtpLoginError { invalidEmail, wrongCode, tooManyAttempts, expiredCode, network };

struct OtpRequest {
    std::optional<QString> trackId;
    std::optional<OtpLoginError> error;
};

class SignInService {
public:
    virtual ~SignInService() = default;
    // Other failures than those of OtpLoginError reach the caller as
    // exceptions.
    virtual QCoro::Task<OtpRequest> requestOtp(QString email) = 0;
    // None: signed in and the session is running.
    virtual QCoro::Task<std::optional<OtpLoginError>> verifyOtp(QString trackId, QString code) = 0;
    virtual QCoro::Task<bool> isLoggedIn() = 0;
    virtual QCoro::Task<void> signOut() = 0;
    virtual QCoro::Task<void> deleteAccount() = 0;
};

// The user's text of a failure in the texts' language.
QString translate(const AppLocalizations &texts, OtpLoginError error);

} // namespace orvane::app
