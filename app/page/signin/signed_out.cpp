/*
 * Decides, once a page is shown, whether nobody is signed in, asking the sign-in module when there
 * is one, and then navigates away.
 */
#include "app/page/signin/signed_out.h"

#include "app/app_scope.h"
#include "app/router/navigation.h"
#include "app/services/app_services.h"

#include <QCoroTimer>

#include <chrono>

namespace orvane::app {

QCoro::Task<void> redirectWhenSignedOut(QPointer<QWidget> page, AppScope &scope)
{
    // Taken before the first wait: the reference alone could not tell afterwards that the scope is
    // gone.
    QPointer<AppScope> scopeGuard(&scope);
    Preferences *prefs = scope.services().preferences;
    bool signedOut = !(scope.services().localMode && scope.services().localMode->isOn()) &&
                     !scope.services().cloudClient;
    if (SignInService *signIn = scope.services().signIn)
        signedOut = !(co_await signIn->isLoggedIn());
    // After the page is shown, so the navigation does not run inside its build.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!signedOut || !page || !scopeGuard)
        co_return;
    navigate(page, introShown(prefs) ? QStringLiteral("/login") : QStringLiteral("/intro"),
             NavigateOptions{true, false, {}});
}

} // namespace orvane::app
