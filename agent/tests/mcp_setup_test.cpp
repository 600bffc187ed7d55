/*
 * Checks the settings that hand the bot's MCP server to the claude, codex and opencode
 * command-line tools. The first two tests run the writer in a temporary directory and read the
 * file back, comparing its name, mode or contents; the last two call the JSON merge and the TOML
 * quoting directly on values. Most expectations are exact text, so a change of key order or
 * spacing fails them even when the JSON means the same.
 */
#include "agent/mcp/mcp_setup.h"

#include "agent/private_file.h"
#include "support/testing/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

using test::runTask;

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. A file
// that fails to open yields an empty array, so the caller's comparison fails as well.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Only `kind` varies between callers. The trailing slash of `baseURL` matters: the opencode test
// expects it to be stripped.
ModelProvider provider(const QString &kind)
{
    ModelProvider p;
    p.id = QStringLiteral("local-llm");
    p.name = QStringLiteral("Мой сервер");
    p.kind = kind;
    p.baseURL = QStringLiteral("http://127.0.0.1:9000/v1/");
    p.apiKey = QStringLiteral("sk-1");
    p.models = {QStringLiteral("qwen")};
    return p;
}

TEST(McpSetup, ClaudeAndCodexFilesAreOwnerOnlyAndReplaceEarlierOnes)
{
    QTemporaryDir dir;
    // The test never creates this file; its path tells the writer which directory to put its own
    // files in.
    const QString config = dir.filePath(QStringLiteral("config.json"));
    QFile old(dir.filePath(QStringLiteral("claude-mcp.json")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Widens the old file to 0604. A writer that only replaced the contents would keep that mode,
    // so the 0600 check below covers the permissions as well as the text.
    old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

    const QString path = runTask(writeBotMcpConfig(std::nullopt, config, std::nullopt, QStringLiteral("claude"),
                                                   QStringLiteral("http://127.0.0.1:4321"), QStringLiteral("t0k")));
    EXPECT_EQ(path, dir.filePath(QStringLiteral("claude-mcp.json")));
    EXPECT_EQ(filePermissionBits(path), 0600);
    // The writer appends `/mcp` to the server address and ends the file without a newline.
    const QByteArray expected = "{\n  \"mcpServers\": {\n    \"orvane\": {\n      \"type\": \"http\",\n      \"url\": "
                                "\"http://127.0.0.1:4321/mcp\",\n      \"headers\": {\n        \"Authorization\": "
                                "\"Bearer t0k\"\n      }\n    }\n  }\n}";
    EXPECT_EQ(readAll(path), expected);

    // A provider is passed here, yet the expected bytes are the same as for claude: it leaves no
    // trace in this file.
    const QString codex = runTask(writeBotMcpConfig(std::nullopt, config, provider("openai-compatible"),
                                                    QStringLiteral("codex"), QStringLiteral("http://127.0.0.1:4321"),
                                                    QStringLiteral("t0k")));
    EXPECT_EQ(codex, dir.filePath(QStringLiteral("codex-mcp.json")));
    EXPECT_EQ(readAll(codex), expected);
    EXPECT_EQ(filePermissionBits(codex), 0600);
}

TEST(McpSetup, OpenCodeFileCarriesAnOpenAiCompatibleProvider)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.json"));
    // The model name is trimmed and added after the provider's own, so " llama " and `qwen` give
    // `{"qwen":{},"llama":{}}`.
    const QString path = runTask(writeBotMcpConfig(QStringLiteral(" llama "), config, provider("openai-compatible"),
                                                   QStringLiteral("opencode"), QStringLiteral("http://127.0.0.1:1"),
                                                   QStringLiteral("tok")));
    EXPECT_EQ(filePermissionBits(path), 0600);
    EXPECT_EQ(dumpCompact(parseJson(readAll(path))),
              QByteArray(R"({"mcp":{"orvane":{"type":"remote","url":"http://127.0.0.1:1/mcp","headers":{"Authorization":"Bearer tok"}}},)"
                         R"("provider":{"local-llm":{"npm":"@ai-sdk/openai-compatible","name":"Мой сервер","options":{"baseURL":"http://127.0.0.1:9000/v1","apiKey":"sk-1"},"models":{"qwen":{},"llama":{}}}}})"));

    // A provider of another kind gets no section at all, even though one is passed.
    const QString other = runTask(writeBotMcpConfig(std::nullopt, config, provider("anthropic"),
                                                    QStringLiteral("opencode"), QStringLiteral("http://127.0.0.1:1"),
                                                    QStringLiteral("tok")));
    EXPECT_FALSE(parseJson(readAll(other)).contains("provider"));
}

TEST(McpSetup, MergeLeavesOutAnEmptyKeyAndModelList)
{
    const Json layer = openCodeMcpLayer(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("t"));
    // An empty key and an empty model list drop `apiKey` and `models` altogether, instead of
    // writing them as empty values.
    const Json once = mergeOpenCodeProvider(layer, {}, QStringLiteral("https://x/"), QStringLiteral("a"), {},
                                            QStringLiteral("A"));
    EXPECT_EQ(dumpCompact(once["provider"]),
              QByteArray(R"({"a":{"npm":"@ai-sdk/openai-compatible","name":"A","options":{"baseURL":"https://x"}}})"));
    // Merging a second provider under another id adds to the section: "a" stays beside "b", and
    // the `mcp` part survives.
    const Json twice = mergeOpenCodeProvider(once, QStringLiteral("k"), QStringLiteral("https://y"),
                                             QStringLiteral("b"), {QStringLiteral("m")}, QStringLiteral("B"));
    EXPECT_EQ(twice["provider"].size(), 2u);
    EXPECT_EQ(twice.begin().key(), "mcp");
}

TEST(McpSetup, TomlStringsCannotEndEarly)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("plain"), QStringLiteral("\"plain\"")},
        {QStringLiteral("a\"b"), QStringLiteral("\"a\\\"b\"")},
        {QStringLiteral("c:\\path"), QStringLiteral("\"c:\\\\path\"")},
        {QStringLiteral("x\"\nother=1"), QStringLiteral("\"x\\\"\\nother=1\"")},
        {QStringLiteral("\x01"), QStringLiteral("\"\\u0001\"")},
        {QStringLiteral("ключ"), QStringLiteral("\"ключ\"")},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(tomlString(in), out) << in.toStdString();
}

} // namespace
} // namespace orvane::agent
