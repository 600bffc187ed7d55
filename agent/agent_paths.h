#pragma once

// Where the bots of this computer live: the agents directory is the
// "agents" folder of the product folder (_shared/product_folder.h),
// computed at every call.

#include "_shared/product_folder.h"

#include <QString>

namespace orvane::agent {

using orvane::productFolder;
QString agentsDir();

// The configuration path of a new bot: agentsDir() + "/" + the part of `id`
// before its first "@" (all of it without one) + "/config.json".
QString newConfigPath(const QString &id);

// `path` with every backslash turned into "/".
QString forwardSlashes(QString path);

} // namespace orvane::agent
