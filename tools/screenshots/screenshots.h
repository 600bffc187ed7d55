#pragma once

#include <QCoroTask>
#include <QString>

namespace orvane::app {

// Writes a PNG of every screen of this build, in light and dark and in both
// languages, into `folder` ("<screen>-<language>-<theme>.png"); answers the
// number written.
QCoro::Task<int> writeScreenshots(QString folder);

// Lets the event loop run for `ms` so the screen in front has laid itself out
// and painted before it is grabbed.
QCoro::Task<void> settle(int ms = 350);

} // namespace orvane::app
