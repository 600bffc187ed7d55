#pragma once

// Where the application keeps its files on this computer.  The product
// folder ($XDG_DATA_HOME/Orvane, by default ~/.local/share/Orvane) is the
// parent of the bots' agents directory and is answered by the agent
// runtime's productFolder(); it holds the replica, its backups, the
// attachment files and the agents directory.

#include "agent/agent_paths.h"

#include <QString>

namespace orvane {

using agent::productFolder;

// The application's support directory, where "logs/app.log" lives: the
// product folder.
QString appSupportDirectory();

} // namespace orvane
