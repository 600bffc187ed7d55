// The pinned agent tools reach the bot's MCP server through the files written
// for them and call a tracker tool when the stand-in model asks; the call's
// effect lands in the replica.  Skipped when the tools are not installed.

#include "agent/mcp/local_mcp.h"
#include "agent/mcp/mcp_setup.h"
#include "agent/tests/mcp_test_support.h"
#include "real_tools_support.h"

namespace orvane::agent {
namespace {

using RealToolsMcpTest = test::McpReplicaFixture;
using orvane::test::runTask;

TEST_F(RealToolsMcpTest, ClaudeCodeCallsATrackerTool)
{
    const QString toolPath = orvane::test::realToolPath(QStringLiteral("claude"));
    if (toolPath.isEmpty())
        GTEST_SKIP() << "the agent tool claude is not installed (scripts/install-deps installs it unless "
                        "ORVANE_SKIP_AGENT_TOOLS=1)";
    // A local of the test, so it outlives the tool's run and is still there when the comments are
    // read.
    LocalMcp server(*botClient, [] { return QString(); }, [] { return std::optional<QString>(); });
    const McpEndpoint endpoint = server.start();
    // Two steps: the tool call, then the closing text. Claude Code names an MCP tool
    // mcp__server__tool, so the middle part has to equal the server's entry name in the config,
    // orvane.
    orvane::test::ModelServiceProcess service(Json{
        {"title", "Title"},
        {"steps", Json::array({Json{{"tool_call", Json{{"name", "mcp__orvane__add_comment"},
                                                        {"arguments", Json{{"task_key", "SHOP-1"},
                                                                           {"message", "Комментарий от Claude"}}}}}},
                               Json{{"text", "Готово"}}})}});
    // Separate folders for the tool's HOME, its working directory and the bot's config; each is
    // deleted when the test ends.
    QTemporaryDir home, work, bots;
    // The returned path is used twice below, by the runner and after --mcp-config. The first and
    // third arguments stay empty because the model and provider do not go through this file for
    // Claude Code; the OpenCode test fills both.
    const QString mcp = runTask(writeBotMcpConfig(std::nullopt, bots.filePath(QStringLiteral("config.json")),
                                                  std::nullopt, QStringLiteral("claude"),
                                                  QStringLiteral("http://127.0.0.1:%1").arg(endpoint.port),
                                                  endpoint.token));
    const auto runner =
        AgentRunner::byName(QStringLiteral("claude"), mcp, std::nullopt, toolPath,
                            orvane::test::standIn(QStringLiteral("anthropic"), service.baseUrl() + QLatin1Char('/')));
    // The strict option limits the tool to the servers in this file, so nothing configured
    // elsewhere joins in. Without the permissions option the call would need an approval that
    // nobody can give in -p mode, and -p with stream-json output requires --verbose. The settings
    // turn hooks off and keep MCP tools listed directly instead of behind a tool search.
    const QStringList args{QStringLiteral("-p"),
                           QStringLiteral("--mcp-config"),
                           mcp,
                           QStringLiteral("--strict-mcp-config"),
                           QStringLiteral("--dangerously-skip-permissions"),
                           QStringLiteral("--verbose"),
                           QStringLiteral("--input-format"),
                           QStringLiteral("stream-json"),
                           QStringLiteral("--output-format"),
                           QStringLiteral("stream-json"),
                           QStringLiteral(R"(--settings={"env":{"ENABLE_TOOL_SEARCH":"false"},"disableAllHooks":true})")};
    // The stream-json input is one JSON object per line, so the line break completes the message.
    const QByteArray message =
        dumpCompact(Json{{"type", "user"}, {"message", Json{{"role", "user"}, {"content", "Ответь в SHOP-1"}}}}) + '\n';
    const orvane::test::ToolRun run =
        orvane::test::runTool(*runner, args, work.path(), orvane::test::isolated(home.path()), message);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    const Json *result = orvane::test::firstOfType(run.events, "result");
    // Stops the test here, since the next check dereferences the pointer.
    ASSERT_TRUE(result) << run.err.toStdString();
    // This text belongs to the second step, so the tool must have gone back to the model after its
    // call.
    EXPECT_EQ((*result)["result"], "Готово");

    const QList<CommentView> comments = runTask(client->getTaskComments(task1));
    // Exactly one: a call that was repeated would fail here, and a missing one stops the test
    // before the indexing below.
    ASSERT_EQ(comments.size(), 1);
    EXPECT_EQ(comments[0].message, QStringLiteral("Комментарий от Claude"));
    // The comment carries the bot's identity even though it is read with the other client.
    EXPECT_EQ(comments[0].author.id, bot);
    // The tool result went back to the model.
    EXPECT_TRUE(orvane::test::anyRequestContains(service.requests(), "комментарий добавлен"));
}

} // namespace
} // namespace orvane::agent

namespace orvane::agent {
namespace {

// The Codex variant: the written config is not handed to the tool as a file. The test reads the
// address and token back from it and passes them on as -c options and an environment variable, so
// it also checks that the file holds usable values.
TEST_F(RealToolsMcpTest, CodexCallsATrackerTool)
{
    const QString toolPath = orvane::test::realToolPath(QStringLiteral("codex"));
    if (toolPath.isEmpty())
        GTEST_SKIP() << "the agent tool codex is not installed (scripts/install-deps installs it unless "
                        "ORVANE_SKIP_AGENT_TOOLS=1)";
    LocalMcp server(*botClient, [] { return QString(); }, [] { return std::optional<QString>(); });
    const McpEndpoint endpoint = server.start();
    // Here the tool name comes in two parts, the bare name and a namespace made from the server's
    // entry name, unlike the single joined name in the Claude Code script.
    orvane::test::ModelServiceProcess service(Json{
        {"steps", Json::array({Json{{"tool_call", Json{{"name", "add_comment"},
                                                        {"namespace", "mcp__orvane"},
                                                        {"arguments", Json{{"task_key", "SHOP-1"},
                                                                           {"message", "Комментарий от Codex"}}}}}},
                               Json{{"text", "Готово"}}})}});
    QTemporaryDir home, work, bots;
    const QString file = runTask(writeBotMcpConfig(std::nullopt, bots.filePath(QStringLiteral("config.json")),
                                                   std::nullopt, QStringLiteral("codex"),
                                                   QStringLiteral("http://127.0.0.1:%1").arg(endpoint.port),
                                                   endpoint.token));
    // The address and the token come back out of the written file.
    QFile f(file);
    // Reading an unopened file would give empty data, and the lookups below need both keys to
    // exist.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json entry = parseJson(f.readAll())["mcpServers"]["orvane"];
    const QString url = toQString(entry["url"].get<std::string>());
    // Drops the scheme in front of the token: "Bearer " is six letters and a space, so "Bearer
    // abc" becomes "abc". The option below wants the bare token.
    const QString token = toQString(entry["headers"]["Authorization"].get<std::string>()).mid(7);
    const ModelProvider provider = orvane::test::standIn(QStringLiteral("openai-compatible"),
                                                         service.baseUrl() + QStringLiteral("/v1/"));
    // The model has to be given, because codexExecArgs receives *runner->model() and an empty
    // optional must not be dereferenced.
    const auto runner =
        AgentRunner::byName(QStringLiteral("codex"), file, QStringLiteral("standin-model"), toolPath, provider);
    // The extra options are a flat list of key, value, key, value. Only the name of the token's
    // variable goes on the command line, not the token, and the approve mode lets the call run
    // with nobody to confirm it.
    const QStringList args = orvane::test::codexExecArgs(
        provider, *runner->model(),
        {QStringLiteral("mcp_servers.orvane.url"), url, QStringLiteral("mcp_servers.orvane.bearer_token_env_var"),
         QStringLiteral("ORVANE_MCP_TOKEN"), QStringLiteral("mcp_servers.orvane.default_tools_approval_mode"),
         QStringLiteral("approve")},
        std::nullopt);
    AgentProcess::Environment env = orvane::test::isolated(home.path());
    // The name must equal the bearer_token_env_var value above, or Codex finds no token for the
    // server.
    env.push_back({QStringLiteral("ORVANE_MCP_TOKEN"), token});
    // No prompt is among the arguments, so codex exec takes it from standard input, as plain text
    // rather than JSON.
    const orvane::test::ToolRun run = orvane::test::runTool(*runner, args, work.path(), env, "Ответь в SHOP-1");
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    ASSERT_TRUE(orvane::test::firstOfType(run.events, "turn.completed")) << run.err.toStdString();

    const QList<CommentView> comments = runTask(client->getTaskComments(task1));
    ASSERT_EQ(comments.size(), 1) << run.err.toStdString();
    EXPECT_EQ(comments[0].message, QStringLiteral("Комментарий от Codex"));
    EXPECT_EQ(comments[0].author.id, bot);
    EXPECT_TRUE(orvane::test::anyRequestContains(service.requests(), "комментарий добавлен"));
}

} // namespace
} // namespace orvane::agent

namespace orvane::agent {
namespace {

// The OpenCode variant: server, model and provider all travel in the one config file, so neither
// the command line nor the runner's provider argument repeats them.
TEST_F(RealToolsMcpTest, OpenCodeCallsATrackerTool)
{
    const QString toolPath = orvane::test::realToolPath(QStringLiteral("opencode"));
    if (toolPath.isEmpty())
        GTEST_SKIP() << "the agent tool opencode is not installed (scripts/install-deps installs it unless "
                        "ORVANE_SKIP_AGENT_TOOLS=1)";
    LocalMcp server(*botClient, [] { return QString(); }, [] { return std::optional<QString>(); });
    const McpEndpoint endpoint = server.start();
    // OpenCode joins server and tool with a single underscore and no mcp prefix, hence
    // orvane_add_comment.
    orvane::test::ModelServiceProcess service(Json{
        {"title", "A title"},
        {"steps", Json::array({Json{{"tool_call", Json{{"name", "orvane_add_comment"},
                                                        {"arguments", Json{{"task_key", "SHOP-1"},
                                                                           {"message", "Комментарий от OpenCode"}}}}}},
                               Json{{"text", "Готово"}}})}});
    QTemporaryDir home, work, bots;
    ModelProvider provider = orvane::test::standIn(QStringLiteral("openai-compatible"),
                                                   service.baseUrl() + QStringLiteral("/v1/"));
    // The bare model name m and the provider are both passed here; the file is the only place the
    // tool learns the model service's address from.
    const QString config = runTask(writeBotMcpConfig(QStringLiteral("m"), bots.filePath(QStringLiteral("config.json")),
                                                     provider, QStringLiteral("opencode"),
                                                     QStringLiteral("http://127.0.0.1:%1").arg(endpoint.port),
                                                     endpoint.token));
    // The model is now written as provider id, slash, model: standIn sets the id standin, which
    // gives standin/m. The provider is left empty because the config already carries it.
    const auto runner = AgentRunner::byName(QStringLiteral("opencode"), config, QStringLiteral("standin/m"), toolPath,
                                            std::nullopt);
    // The prompt is the last argument, so runTool's input keeps its empty default and standard
    // input is closed at once.
    const orvane::test::ToolRun run = orvane::test::runTool(
        *runner,
        {QStringLiteral("run"), QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-m"),
         QStringLiteral("standin/m"), QStringLiteral("Ответь в SHOP-1")},
        work.path(), orvane::test::isolated(home.path()));
    EXPECT_EQ(run.code, 0) << run.err.toStdString();

    const QList<CommentView> comments = runTask(client->getTaskComments(task1));
    // Guards the indexing below; the tool's error output is printed because a call that was not
    // made shows up first here.
    ASSERT_EQ(comments.size(), 1) << run.err.toStdString();
    EXPECT_EQ(comments[0].message, QStringLiteral("Комментарий от OpenCode"));
    EXPECT_EQ(comments[0].author.id, bot);
}

} // namespace
} // namespace orvane::agent
