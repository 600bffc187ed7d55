#pragma once

// Folders and files that only their owner may read or change: the product
// folder, the bots' folders, the logs.  Another user of the computer must not
// read task titles and answers from a log, nor swap a bot's configuration
// (whose runner path is executed).  The modes hold whatever the umask is.

#include <QFile>
#include <QString>

namespace orvane {

// Creates `folder` and its missing parents, each level it creates 0700; a
// folder that exists keeps its mode.  Whether `folder` exists now.
bool makePrivateFolders(const QString &folder);

// Opens `file`'s path for appending, creating it 0600 (an existing file is
// narrowed to 0600); never through a symbolic link.  Whether it opened.
bool openPrivateAppend(QFile &file);

} // namespace orvane
