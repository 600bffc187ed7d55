#pragma once

// Where the application keeps its files on this computer.

#include <QString>

namespace orvane {

// The product folder: $XDG_DATA_HOME/Orvane, by default
// ~/.local/share/Orvane (with no HOME variable the home directory is ".").
// It holds the replica, its backups, the attachment files and the agents
// directory.  Read at every call.
QString productFolder();

// The application's support directory, where "logs/app.log" lives: the
// product folder.
QString appSupportDirectory();

} // namespace orvane
