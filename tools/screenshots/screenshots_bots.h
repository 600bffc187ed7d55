#pragma once

#include "app/services/app_services.h"

#include <QCoroTask>
#include <QString>

namespace orvane::app {

// The bots page (with bots and empty), a bot's details, its settings
// dialog, the server bot set-up and the logs screen with its share dialog,
// over a replica and bot folders of their own (light and dark, both
// languages) into `folder`; answers the number written.
QCoro::Task<int> writeBotsScreenshots(QString folder, AppServices services);

} // namespace orvane::app
