#pragma once

// What a failure says to the user.  The common failures of the local
// database, the network and the reading of the server's answers come as
// the libraries' English texts ("database or disk is full", "Connection
// refused", `missing field "accepted"`); they are told in the user's
// language instead.  Any other text stays as it is.

#include <QString>

class QWidget;

namespace orvane::app {

QString readableFailure(const QString &raw, bool russian);
// In the language of the scope above `context` (English without one).
QString readableFailure(const QString &raw, const QWidget *context);

} // namespace orvane::app
