#pragma once

#include <QCoroTask>
#include <QString>

namespace orvane::app {

// Writes a PNG of every screen of this build, in light and dark and in both
// languages, into `folder` ("<screen>-<language>-<theme>.png"); answers the
// number written.
QCoro::Task<int> writeScreenshots(QString folder);

} // namespace orvane::app
