#include "_shared/base_url.h"

#include <QtGlobal>

namespace orvane {

QString builtInBaseUrl() { return QStringLiteral("https://orvane.app"); }

QString orvaneBaseUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("ORVANE_API_URL");
    return fromEnvironment.isEmpty() ? builtInBaseUrl() : fromEnvironment;
}

} // namespace orvane
