#pragma once

// The product folder: where the application keeps its files on this
// computer (the replica, its backups, the attachments, the preferences, the
// logs and the bots' agents directory).  On Linux it is
// $XDG_DATA_HOME/Orvane (by default $HOME/.local/share/Orvane; "." stands
// for an unset HOME), computed at every call.

#include <QString>

namespace orvane {

QString productFolder();

} // namespace orvane
