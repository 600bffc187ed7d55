#pragma once

// The files through which each agent tool finds the bot's MCP server:
// "claude-mcp.json" (Claude Code, "--mcp-config"), "codex-mcp.json" (read back
// by the Codex session for its command line) and "opencode.json" (OpenCode,
// through OPENCODE_CONFIG; it also carries an OpenAI-compatible provider).
// They hold the server's token (and a provider's key), so they are written
// owner-only from the first byte.

#include "agent/model_provider.h"
#include "support/json.h"

#include <QString>
#include <QStringList>

#include <optional>

#include <QCoroTask>

namespace orvane::agent {

Json claudeMcpFile(const QString &base, const QString &token);
Json openCodeMcpLayer(const QString &base, const QString &token);
Json mergeOpenCodeProvider(const Json &layer, const QString &apiKey, QString baseURL, const QString &providerId,
                           const QStringList &models, const QString &name);

// Writes the runner's file into the folder of `configPath` and returns its path.
QCoro::Task<QString> writeBotMcpConfig(std::optional<QString> model, QString configPath,
                                       std::optional<ModelProvider> provider, QString runner, QString base,
                                       QString token);

// A TOML basic string (quoted, with escapes) for a `-c key=value` option,
// so a value cannot end the string and add keys of its own.
QString tomlString(const QString &value);

} // namespace orvane::agent
