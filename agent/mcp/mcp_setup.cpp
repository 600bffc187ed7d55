/*
 * Builds the JSON that leads an agent tool to the bot's MCP server and writes it to a private
 * file. writeBotMcpConfig picks the file name and the JSON shape from the runner; both shapes wrap
 * the same server entry, and a model provider is merged only into the OpenCode one. tomlString
 * stands apart from that path, and nothing here keeps state between calls.
 */
#include "agent/mcp/mcp_setup.h"

#include "agent/private_file.h"

#include <QFileInfo>

namespace orvane::agent {

namespace {

// `base` must carry no trailing slash, since "/mcp" is appended as it stands.
Json serverEntry(const char *type, const QString &base, const QString &token)
{
    return Json{{"type", type},
                {"url", base + QStringLiteral("/mcp")},
                {"headers", Json{{"Authorization", QStringLiteral("Bearer ") + token}}}};
}

} // namespace

Json claudeMcpFile(const QString &base, const QString &token)
{
    return Json{{"mcpServers", Json{{"orvane", serverEntry("http", base, token)}}}};
}

Json openCodeMcpLayer(const QString &base, const QString &token)
{
    return Json{{"mcp", Json{{"orvane", serverEntry("remote", base, token)}}}};
}

// Works on a copy of `layer`, so its other keys survive; an entry already stored under
// `providerId` is replaced whole.
Json mergeOpenCodeProvider(const Json &layer, const QString &apiKey, QString baseURL, const QString &providerId,
                           const QStringList &models, const QString &name)
{
    if (baseURL.endsWith(QLatin1Char('/')))
        baseURL.chop(1);
    // contains() has to come first: reading a missing key through a const Json is undefined.
    Json providers = layer.contains("provider") && layer["provider"].is_object() ? layer["provider"] : Json::object();
    Json options = {{"baseURL", baseURL}};
    if (!apiKey.isEmpty())
        options["apiKey"] = apiKey;
    Json entry = {{"npm", "@ai-sdk/openai-compatible"}, {"name", name}, {"options", options}};
    if (!models.isEmpty()) {
        // Models are keys with empty objects as values, so a name listed twice ends up once.
        Json list = Json::object();
        for (const QString &m : models)
            list[toStdString(m)] = Json::object();
        entry["models"] = list;
    }
    providers[toStdString(providerId)] = entry;
    Json out = layer;
    out["provider"] = providers;
    return out;
}

QCoro::Task<QString> writeBotMcpConfig(std::optional<QString> model, QString configPath,
                                       std::optional<ModelProvider> provider, QString runner, QString base,
                                       QString token)
{
    const QString folder = QFileInfo(configPath).absolutePath();
    QString path;
    Json content;
    if (runner == QLatin1String("opencode")) {
        path = folder + QStringLiteral("/opencode.json");
        content = openCodeMcpLayer(base, token);
        if (provider && provider->kind == QLatin1String("openai-compatible")) {
            const QString m = model.value_or(QString()).trimmed();
            // The chosen model must be among the provider's: with models a and b and the model " c
            // ", the file lists a, b and c.
            QStringList models = provider->models;
            if (!m.isEmpty() && !models.contains(m))
                models.push_back(m);
            content = mergeOpenCodeProvider(content, provider->apiKey, provider->baseURL, provider->id, models,
                                            provider->name);
        }
    } else {
        // Any runner other than "opencode" and "codex" falls through to the Claude file name; the
        // content is the same for both.
        path = folder + (runner == QLatin1String("codex") ? QStringLiteral("/codex-mcp.json")
                                                          : QStringLiteral("/claude-mcp.json"));
        content = claudeMcpFile(base, token);
    }
    // 0600 from the first byte, replaced by rename (no chmod afterwards).
    writePrivateFile(path, dumpPretty(content), false);
    co_return path;
}

QString tomlString(const QString &value)
{
    QString out = QStringLiteral("\"");
    for (const QChar ch : value) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        case u'\b': out += QStringLiteral("\\b"); break;
        case u'\f': out += QStringLiteral("\\f"); break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
            else
                out += ch;
        }
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace orvane::agent
