#include "app/local/product_paths.h"

#include <QtGlobal>

namespace orvane {

QString productFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            home = QStringLiteral(".");
        base = home + QStringLiteral("/.local/share");
    }
    return base + QStringLiteral("/Orvane");
}

QString appSupportDirectory() { return productFolder(); }

} // namespace orvane
