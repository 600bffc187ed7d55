/*
 * Forwards to productFolder(), so both names give the same path.
 */
#include "app/local/product_paths.h"

namespace orvane {

QString appSupportDirectory() { return productFolder(); }

} // namespace orvane
