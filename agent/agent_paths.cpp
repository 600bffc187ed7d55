#include "agent/agent_paths.h"

#include "agent/agent_error.h"

#include <QtGlobal>

namespace orvane::agent {

QString productFolder()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The base directory specification ignores a relative XDG_DATA_HOME.
    if (!dataHome.isEmpty() && dataHome.startsWith(QLatin1Char('/')))
        return dataHome + QStringLiteral("/Orvane");
    const QString home = qEnvironmentVariableIsSet("HOME") ? qEnvironmentVariable("HOME") : QStringLiteral(".");
    return home + QStringLiteral("/.local/share/Orvane");
}

QString agentsDir() { return productFolder() + QStringLiteral("/agents"); }

QString newConfigPath(const QString &id)
{
    const qsizetype at = id.indexOf(QLatin1Char('@'));
    const QString name = at < 0 ? id : id.left(at);
    // The name becomes one folder of the agents directory and nothing else.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        throw AgentError(QStringLiteral("Недопустимое имя папки бота: «%1»").arg(name));
    return agentsDir() + QLatin1Char('/') + name + QStringLiteral("/config.json");
}

QString forwardSlashes(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

} // namespace orvane::agent
