#pragma once

// The projects list's rule for a signed-out user: "/intro" when the intro
// was never shown, else "/login", clearing the stack.  With the sign-in
// module bound it decides (a stored token and local mode on); without it,
// nobody is signed in while local mode is off and no server client is bound.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

namespace orvane::app {

class AppScope;

// Runs once `page` is shown; does nothing when somebody is signed in or the
// page is gone.
QCoro::Task<void> redirectWhenSignedOut(QPointer<QWidget> page, AppScope &scope);

} // namespace orvane::app
