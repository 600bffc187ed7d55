#pragma once

#include "app/services/app_services.h"

#include <QCoroTask>
#include <QString>

namespace orvane::app {

// The board screens over the demo account's data (light and dark, both
// languages) into `folder`; answers the number written (0 without a demo
// server).
QCoro::Task<int> writeBoardScreenshots(QString folder, AppServices services);

} // namespace orvane::app
