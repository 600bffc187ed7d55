#include "_shared/product_folder.h"

#include <QtGlobal>

namespace orvane {

QString productFolder()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The base directory specification ignores a relative XDG_DATA_HOME.
    if (!dataHome.isEmpty() && dataHome.startsWith(QLatin1Char('/')))
        return dataHome + QStringLiteral("/Orvane");
    const QString home = qEnvironmentVariableIsSet("HOME") ? qEnvironmentVariable("HOME") : QStringLiteral(".");
    return home + QStringLiteral("/.local/share/Orvane");
}

} // namespace orvane
