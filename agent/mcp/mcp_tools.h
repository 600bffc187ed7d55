#pragma once

// The ten tracker tools a bot's agent tool sees over MCP: their names,
// descriptions and input schemas, and `callMcpTool`, which answers one call
// through the bot's own local client (so on the replica).  Texts are Russian.
//
// A bot reaches only the projects it is a participant of: the project list
// is narrowed to them, and a key or identifier that names a task or board
// elsewhere reads as not found.

#include "_shared/local_orvane.h"
#include "support/json.h"

#include <QString>

#include <functional>
#include <optional>

#include <QCoroTask>

namespace orvane::agent {

struct McpToolSpec {
    QString name;
    QString description;
    Json inputSchema;

    Json toJson() const;
};

// The tool table, in the order the server lists it.
const QList<McpToolSpec> &mcpToolSpecs();

using McpCharter = std::function<QString()>;
using McpRules = std::function<std::optional<QString>()>;

// Runs one call; never fails (a failure becomes an error result).
QCoro::Task<Json> callMcpTool(QString name, Json arguments, McpCharter charter, LocalOrvane &client,
                              McpRules rules);

// A required text argument, returned untrimmed.
QString mcpArg(const Json &arguments, const char *name);
Json mcpText(const QString &text);
Json mcpError(const QString &text);

QCoro::Task<BoardState> mcpBoardByKey(LocalOrvane &client, QString key);
QCoro::Task<TaskView> mcpTaskByKey(LocalOrvane &client, QString key);

// Comment markers shared with the bot runtime and the screens.
inline const QString kContextCardMarker = QStringLiteral("📌 Контекст");
inline const QString kDraftPulseMarker = QStringLiteral("⏳ Готовлю ответ…");
bool isContextCardMessage(const QString &text);
QString withContextCardMarker(const QString &body);
QString contextCardBodyOf(const QString &text);
bool isDraftPulseMessage(const QString &text);

} // namespace orvane::agent
