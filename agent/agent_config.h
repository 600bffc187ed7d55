#pragma once

// The bot configuration file: "config.json" in a bot's own folder under the
// agents directory.  AgentConfig is the record a bot's daemon and runner are
// built from; MacBot the lighter view of the bots screens.
//
// Text keys ("memberId", "name", "runnerPath", "model", "provider", "workdir",
// "rules") count as missing when absent, null or blank, and are kept trimmed;
// "runner" and "server" are taken as they stand.  Integer keys and "notify"
// must have exactly their JSON type.
//
// Every write goes through writePrivateFile: mode 0600 from the first byte,
// replaced atomically.

#include "agent/agent_error.h"
#include "support/json.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace orvane::agent {

struct AgentConfig {
    QString server;
    QString runner;
    std::optional<QString> runnerPath;
    std::optional<QString> model;
    std::optional<QString> provider;
    std::optional<QString> workdir;
    std::chrono::seconds pollSeconds{10};
    std::optional<qint64> projectSlots;
    qint64 dailyRunBudget = 100;
    std::optional<qint64> initialProjectContextTokens;
    std::optional<QString> rules;
    bool notify = true;
    bool isLocal = false;
    std::optional<QString> memberId;
    std::optional<QString> name;

    // Reads the file at `path`; throws AgentError with the user-facing message
    // for a missing file, a local file without "memberId" and a server file
    // without an agent token, JsonError for text that is not a JSON object or
    // a key of the wrong type.  ORVANE_AGENT_TOKEN, when set, stands in for
    // "token".
    static QCoro::Task<AgentConfig> load(QString path);
    static AgentConfig loadSync(const QString &path);
    // The same rules over the decoded file.
    static AgentConfig fromJson(const Json &object, const QString &path);
};

struct MacBot {
    QString path;
    QString name;
    QString runner;
    std::optional<QString> model;
    std::optional<QString> provider;
    std::optional<QString> runnerPath;
    std::optional<QString> workdir;
    std::optional<qint64> initialProjectContextTokens;
    std::optional<QString> rules;
    bool isLocal = false;
    std::optional<QString> memberId;

    // Nothing for text that is not a JSON object; throws JsonError for a text
    // key of the wrong type.
    static std::optional<MacBot> parse(const QString &path, const QByteArray &text);

    QString folderPath() const;
    QString logPath() const;
    QString email() const;
};

// Paths of every "<agents dir>/<folder>/config.json" that exists, sorted.
// Throws AgentError when the agents directory exists but cannot be read.
QStringList namedAgentConfigs();

// The settings of a new local bot, as the set-up wizard passes them.
struct NewBotSettings {
    QString memberId;
    std::optional<QString> name;
    std::optional<QString> runner;
    std::optional<QString> runnerPath;
    std::optional<QString> model;
    std::optional<QString> provider;
    std::optional<QString> workdir;
};

// The JSON object of a new local bot, keys in the file's order: "server",
// "memberId", "name" (when not blank), "runner", "runnerPath" (null when
// none), "model" and "provider" (when not blank), "workdir", "pollSeconds".
Json newBotConfigJson(const NewBotSettings &settings);

// Writes a new local bot's configuration into "local-<last ten characters of
// the member id>" and gives its path.
QString writeMacBotConfig(const NewBotSettings &settings);

// Writes `object` to a bot configuration path (two-space indentation).
void writeBotConfigFile(const QString &path, const Json &object);

// Sets "memberId", and "name" when given, in an existing configuration file,
// keeping every other key and its position.
void setBotConfigMember(const QString &path, const QString &memberId, const std::optional<QString> &name);

} // namespace orvane::agent
