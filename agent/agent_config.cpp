/*
 * Reads, checks and writes the JSON configuration of a bot. AgentConfig::load and loadSync go
 * through readWhole and decodeObject to fromJson, which is strict: a missing necessity or a wrong
 * type ends in an exception. MacBot::parse reads the same keys for display, and gives nothing for
 * text that does not decode to an object instead of failing. New files are built by
 * newBotConfigJson and written through writeMacBotConfig, while setBotConfigMember edits a file in
 * place. The functions share no state, so each call works from the file or object it is given.
 */
#include "agent/agent_config.h"

#include "_shared/base_url.h"
#include "_shared/local_orvane.h"
#include "agent/agent_paths.h"
#include "agent/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace orvane::agent {

namespace {

// A text key by the missing-text rule: absent, null or blank is none; a
// present text is trimmed.  Another JSON type is an error.
std::optional<QString> nonEmpty(const Json &object, const char *key)
{
    // The trimmed text is what callers get: "  opus " becomes "opus", and "   " becomes none, so
    // an optional that is set holds at least one visible character.
    const std::optional<QString> value = optString(object, key);
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// An integer key that must be a JSON integer when present.
std::optional<qint64> strictInt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // A number with a fraction, such as 10.0, is refused too, because JSON decoding keeps it as a
    // floating-point value. Null and an absent key have already left as none.
    if (!it->is_number_integer())
        throw JsonError(std::string("field \"") + key + "\" must be an integer");
    return int64Value(*it, key);
}

// The same rule for booleans: absent or null is none, while 0, 1 or "true" is an error instead of
// being converted.
std::optional<bool> strictBool(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_boolean())
        throw JsonError(std::string("field \"") + key + "\" must be a boolean");
    return it->get<bool>();
}

// The open failure carries the path and the system's reason, since the caller shows the message to
// the user as it stands.
QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AgentError(QStringLiteral("Не удалось прочитать %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// Valid JSON of another kind, such as a list, is refused here, so fromJson and setBotConfigMember
// can look up keys without checking first.
Json decodeObject(const QByteArray &text, const QString &path)
{
    Json object = parseJson(text);
    if (!object.is_object())
        throw JsonError(QStringLiteral("%1: конфиг должен быть JSON-объектом").arg(path));
    return object;
}

} // namespace

// Checks come before the optional keys, so a config that could not work fails with the message
// that tells the user what to do. `path` serves the message alone; nothing is read from it.
AgentConfig AgentConfig::fromJson(const Json &object, const QString &path)
{
    AgentConfig config;
    // The server text is compared untrimmed: "local" selects the local branch, but " local" is
    // taken as a server address and then needs a token.
    config.server = optString(object, "server").value_or(builtInBaseUrl());
    config.isLocal = config.server == QStringLiteral("local");
    config.memberId = nonEmpty(object, "memberId");
    if (config.isLocal) {
        if (!config.memberId)
            throw AgentError(QStringLiteral("Локальный конфиг %1 без memberId (ULID бота в реплике). Создайте бота в "
                                            "приложении — оно пишет конфиг целиком.")
                                 .arg(path));
        config.name = nonEmpty(object, "name");
    } else {
        // The token is checked for presence here and not kept in the record. A variable that is
        // set wins even when it is empty, so an empty ORVANE_AGENT_TOKEN hides a good "token" key
        // and leads to the error below.
        QString token;
        if (qEnvironmentVariableIsSet("ORVANE_AGENT_TOKEN"))
            token = qEnvironmentVariable("ORVANE_AGENT_TOKEN");
        else
            token = optString(object, "token").value_or(QString());
        if (token.trimmed().isEmpty())
            throw AgentError(QStringLiteral("В конфиге нет токена агента (поле token или переменная "
                                            "ORVANE_AGENT_TOKEN).\nТокен выдаётся один раз при создании агента в "
                                            "настройках приложения."));
    }
    config.runner = optString(object, "runner").value_or(QStringLiteral("claude"));
    config.runnerPath = nonEmpty(object, "runnerPath");
    config.model = nonEmpty(object, "model");
    config.provider = nonEmpty(object, "provider");
    config.workdir = nonEmpty(object, "workdir");
    // Only the type is checked, not the range: zero or a negative number passes through, and the
    // daemon raises it to its own minimum where it computes a pause.
    config.pollSeconds = std::chrono::seconds(strictInt(object, "pollSeconds").value_or(10));
    config.projectSlots = strictInt(object, "projectSlots");
    config.dailyRunBudget = strictInt(object, "dailyRunBudget").value_or(100);
    config.initialProjectContextTokens = strictInt(object, "initialProjectContextTokens");
    config.rules = nonEmpty(object, "rules");
    config.notify = strictBool(object, "notify").value_or(true);
    return config;
}

AgentConfig AgentConfig::loadSync(const QString &path)
{
    // Tested before reading so that a missing file, or a folder of that name, gives set-up advice
    // instead of a bare read error.
    if (!QFileInfo(path).isFile())
        throw AgentError(QStringLiteral("Нет конфига %1. На macOS настройте бота в приложении (Настройки → Боты), "
                                        "иначе создайте конфиг по образцу в README.")
                             .arg(path));
    return fromJson(decodeObject(readWhole(path), path), path);
}

QCoro::Task<AgentConfig> AgentConfig::load(QString path)
{
    // A small local file: read in one step of the event loop.
    co_return loadSync(path);
}

// Broken JSON gives none, so one damaged file need not stop a list of bots. The text keys still
// throw JsonError on a wrong type, outside the try block.
std::optional<MacBot> MacBot::parse(const QString &path, const QByteArray &text)
{
    Json object;
    try {
        object = parseJson(text);
    } catch (const JsonError &) {
        return std::nullopt;
    }
    if (!object.is_object())
        return std::nullopt;
    MacBot bot;
    bot.path = path;
    const QString normalised = forwardSlashes(path);
    // The bot's name is its folder: "/x/agents/local-AB/config.json" gives folder
    // "/x/agents/local-AB" and name "local-AB". Without any slash lastIndexOf gives -1, max turns
    // that into 0, and both are empty.
    const QString folder = normalised.left(std::max<qsizetype>(0, normalised.lastIndexOf(QLatin1Char('/'))));
    bot.name = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
    bot.runner = optString(object, "runner").value_or(QStringLiteral("claude"));
    bot.model = nonEmpty(object, "model");
    bot.provider = nonEmpty(object, "provider");
    bot.runnerPath = nonEmpty(object, "runnerPath");
    bot.workdir = nonEmpty(object, "workdir");
    bot.rules = nonEmpty(object, "rules");
    bot.memberId = nonEmpty(object, "memberId");
    // Unlike fromJson, an unusable count is dropped instead of thrown: 0, -5, 2.5 and "100" all
    // leave the field empty.
    const auto tokens = object.find("initialProjectContextTokens");
    // An unsigned value beyond the signed range is no count of tokens either.
    if (tokens != object.end() && tokens->is_number_integer()
        && !(tokens->is_number_unsigned() && tokens->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        && tokens->get<qint64>() >= 1)
        bot.initialProjectContextTokens = tokens->get<qint64>();
    // A "server" of another type simply means not local here, with no exception.
    const auto server = object.find("server");
    bot.isLocal = server != object.end() && server->is_string() && server->get<std::string>() == "local";
    return bot;
}

QString MacBot::folderPath() const
{
    const QString normalised = forwardSlashes(path);
    const qsizetype slash = normalised.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : normalised.left(slash);
}

QString MacBot::logPath() const { return folderPath() + QStringLiteral("/agent.log"); }

QString MacBot::email() const { return name + QLatin1Char('@') + LocalOrvane::agentEmailDomain(); }

// An agents directory that does not exist is the normal state before the first bot and gives an
// empty list; one that exists but cannot be listed is an error.
QStringList namedAgentConfigs()
{
    const QString root = agentsDir();
    const QFileInfo rootInfo(root);
    if (!rootInfo.exists())
        return {};
    QDir dir(root);
    if (!rootInfo.isDir() || !rootInfo.isReadable())
        throw AgentError(QStringLiteral("Не удалось прочитать папку ботов %1").arg(root));
    QStringList paths;
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString config = forwardSlashes(entry.filePath()) + QStringLiteral("/config.json");
        if (QFileInfo(config).isFile())
            paths << config;
    }
    // The listing was requested unsorted, so this sort alone gives callers a stable order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A missing runnerPath or workdir is written as null, which nonEmpty reads back as missing, while
// a blank name, model or provider leaves its key out.
Json newBotConfigJson(const NewBotSettings &settings)
{
    auto textOrNull = [](const std::optional<QString> &value) { return value ? Json(*value) : Json(nullptr); };
    Json object = Json::object();
    object["server"] = "local";
    object["memberId"] = settings.memberId;
    if (settings.name && !settings.name->trimmed().isEmpty())
        object["name"] = settings.name->trimmed();
    object["runner"] = textOrNull(settings.runner);
    object["runnerPath"] = textOrNull(settings.runnerPath);
    if (settings.model && !settings.model->trimmed().isEmpty())
        object["model"] = settings.model->trimmed();
    if (settings.provider && !settings.provider->trimmed().isEmpty())
        object["provider"] = settings.provider->trimmed();
    object["workdir"] = textOrNull(settings.workdir);
    object["pollSeconds"] = 10;
    return object;
}

QString writeMacBotConfig(const NewBotSettings &settings)
{
    // A member id ending in "4MNPQRSTVWX" gives the folder "local-MNPQRSTVWX"; an id shorter than
    // ten characters is used whole. newConfigPath throws when the result cannot be a single folder
    // name.
    const QString path = newConfigPath(QStringLiteral("local-") + settings.memberId.right(10));
    writeBotConfigFile(path, newBotConfigJson(settings));
    return path;
}

void writeBotConfigFile(const QString &path, const Json &object) { writePrivateFile(path, dumpPretty(object)); }

void setBotConfigMember(const QString &path, const QString &memberId, const std::optional<QString> &name)
{
    // The whole object is read, changed and written back, so keys this code does not know survive.
    // A missing file or one that is not an object throws before anything is written.
    Json object = decodeObject(readWhole(path), path);
    object["memberId"] = memberId;
    if (name)
        object["name"] = *name;
    writePrivateFile(path, dumpPretty(object), false);
}

} // namespace orvane::agent
