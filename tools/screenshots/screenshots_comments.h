#pragma once

#include "app/services/app_services.h"

#include <QCoroTask>
#include <QString>

namespace orvane::app {

// The comment thread of a task with a long markdown discussion (lists with
// check boxes, code, a formula, mentions, attachments, a context card), over
// a replica of its own, light and dark, both languages, into `folder`;
// answers the number written.
QCoro::Task<int> writeCommentScreenshots(QString folder, AppServices services);

} // namespace orvane::app
