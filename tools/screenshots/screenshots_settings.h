#pragma once

#include "app/services/app_services.h"

#include <QCoroTask>
#include <QString>

namespace orvane::app {

// The settings page, the model providers section with its dialogs, the
// runner installation help and the bot set-up wizard's dialogs (light and
// dark, both languages) into `folder`, over a replica of this run's own and
// stand-in agent tools in a temporary folder; answers the number written.
QCoro::Task<int> writeSettingsScreenshots(QString folder, AppServices services);

} // namespace orvane::app
