/*
 * Builds the paths of bot folders and normalises their separators.
 */
#include "agent/agent_paths.h"

#include "agent/agent_error.h"

namespace orvane::agent {

QString agentsDir() { return productFolder() + QStringLiteral("/agents"); }

// "anna@example" gives ".../agents/anna/config.json", and "@example" leaves an empty name and
// throws. The checks run on the part before the at sign, since that part alone enters the path.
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
