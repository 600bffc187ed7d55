#pragma once

// Where the bots of this computer live.
//
// The product folder is, on Linux, $XDG_DATA_HOME/Orvane (by default
// $HOME/.local/share/Orvane; "." stands for an unset HOME); the agents
// directory is its "agents" folder.  Both are computed at every call.

#include <QString>

namespace orvane::agent {

QString productFolder();
QString agentsDir();

// The configuration path of a new bot: agentsDir() + "/" + the part of `id`
// before its first "@" (all of it without one) + "/config.json".
QString newConfigPath(const QString &id);

// `path` with every backslash turned into "/".
QString forwardSlashes(QString path);

} // namespace orvane::agent
