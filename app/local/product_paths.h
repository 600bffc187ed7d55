#pragma once

// Where the application keeps its files on this computer: the product
// folder (_shared/product_folder.h) holds the replica, its backups, the
// attachment files and the agents directory.

#include "_shared/product_folder.h"

#include <QString>

namespace orvane {

// The application's support directory, where "logs/app.log" lives: the
// product folder.
QString appSupportDirectory();

} // namespace orvane
