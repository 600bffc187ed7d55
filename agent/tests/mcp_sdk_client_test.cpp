// The reference MCP client (tools/mcp_sdk_client) against the bot's server on
// a real replica: initialise, list the tools, call each one, and be refused
// with a wrong or a missing token.

#include "agent/mcp/local_mcp.h"
#include "agent/tests/mcp_test_support.h"

#include "support/testing/project_paths.h"

#include <QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

using McpSdkClientTest = test::McpReplicaFixture;
using orvane::test::runTask;

// Runs check.mjs and the like under node, returning stdout and putting stderr in `*errors`. `args`
// is taken by value so the coroutine keeps its own copy across suspensions; `errors` is a bare
// pointer, so the caller's string must outlive the task.
QCoro::Task<QByteArray> runNode(QStringList args, QString *errors)
{
    QProcess node;
    node.setWorkingDirectory(orvane::test::sourceDir() + QStringLiteral("/tools/mcp_sdk_client"));
    co_await qCoro(node).start(QStandardPaths::findExecutable(QStringLiteral("node")), args);
    // Awaited instead of blocking, since the server node talks to lives in this same process.
    // After 60 seconds the wait ends either way and whatever node has printed is returned; the
    // caller asserts that this is not empty.
    co_await qCoro(node).waitForFinished(std::chrono::seconds(60));
    *errors = QString::fromUtf8(node.readAllStandardError());
    co_return node.readAllStandardOutput();
}

TEST_F(McpSdkClientTest, ReferenceClientListsAndCallsEveryTool)
{
    const QString folder = orvane::test::sourceDir() + QStringLiteral("/tools/mcp_sdk_client");
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        GTEST_SKIP() << "node is not installed";
    if (!QFileInfo::exists(folder + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json")))
        GTEST_SKIP() << "the MCP client package is not installed (scripts/install-deps, tools/mcp_sdk_client)";

    // The second callback gives no rules, so the guide answers with the charter alone and can be
    // compared exactly below.
    LocalMcp server(*botClient, [] { return QStringLiteral("УСТАВ"); }, [] { return std::optional<QString>(); });
    const McpEndpoint endpoint = server.start();
    // Results are checked by position, so the order matters: `update_context` must precede
    // `get_context`, and the one call expected to fail, on a project the bot is not in, must stay
    // last.
    const Json calls = Json::array({
        Json{{"name", "orvane_guide"}, {"arguments", Json::object()}},
        Json{{"name", "list_projects"}, {"arguments", Json::object()}},
        Json{{"name", "get_board"}, {"arguments", {{"project_key", "SHOP"}}}},
        Json{{"name", "get_task"}, {"arguments", {{"task_key", "SHOP-1"}}}},
        Json{{"name", "add_comment"}, {"arguments", {{"task_key", "SHOP-1"}, {"message", "Привет из SDK"}}}},
        Json{{"name", "get_comments"}, {"arguments", {{"task_key", "SHOP-1"}}}},
        Json{{"name", "update_status"}, {"arguments", {{"task_key", "SHOP-1"}, {"status", "in_progress"}}}},
        Json{{"name", "create_task"},
             {"arguments", {{"project_key", "ART"}, {"title", "Эскиз"}, {"description", "d"}, {"assign_self", true}}}},
        Json{{"name", "update_context"}, {"arguments", {{"task_key", "SHOP-1"}, {"body", "шаг 1"}}}},
        Json{{"name", "get_context"}, {"arguments", {{"task_key", "SHOP-1"}}}},
        Json{{"name", "get_task"}, {"arguments", {{"task_key", "HR-1"}}}},
    });
    QTemporaryDir tmp;
    const QString callsPath = tmp.filePath(QStringLiteral("calls.json"));
    {
        // The inner scope closes the file, which flushes the calls to disk before node opens them
        // by path.
        QFile f(callsPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(dumpCompact(calls));
    }
    QString errors;
    const QByteArray out = runTask(runNode({QStringLiteral("check.mjs"),
                                            QStringLiteral("http://127.0.0.1:%1/mcp").arg(endpoint.port),
                                            endpoint.token, callsPath},
                                           &errors));
    ASSERT_FALSE(out.trimmed().isEmpty()) << errors.toStdString();
    const Json seen = parseJson(out.trimmed());
    EXPECT_EQ(seen["server"]["name"], "orvane");
    // Eleven calls but ten tools, because `get_task` is called twice. Indexes into `tools` follow
    // the server's list, not the calls: `add_comment` is tool 5 but call 4.
    ASSERT_EQ(seen["tools"].size(), 10u);
    EXPECT_EQ(seen["tools"][7]["name"], "create_task");
    EXPECT_EQ(dumpCompact(seen["tools"][5]["required"]), QByteArray(R"(["task_key","message"])"));
    const Json &results = seen["calls"];
    ASSERT_EQ(results.size(), calls.size());
    // `i + 1 < size` stops before the last result: with eleven results it checks 0 to 9 and leaves
    // 10 for the error check below.
    for (size_t i = 0; i + 1 < results.size(); ++i)
        EXPECT_FALSE(results[i]["isError"].get<bool>()) << results[i].dump();
    EXPECT_EQ(results[0]["text"], "УСТАВ");
    EXPECT_EQ(results[4]["text"], "комментарий добавлен");
    EXPECT_EQ(results[9]["text"], "шаг 1");
    EXPECT_TRUE(results[10]["isError"].get<bool>());
    EXPECT_TRUE(seen["wrongTokenRefused"].get<bool>());
    EXPECT_TRUE(seen["missingTokenRefused"].get<bool>());

    // The calls' effects are in the replica.
    const TaskView t = *client->taskById(task1);
    EXPECT_EQ(t.status, QStringLiteral("in_progress"));
    const QList<CommentView> comments = runTask(client->getTaskComments(task1));
    // `update_context` stores its card as a comment too, hence two. The one `add_comment` wrote
    // earlier sits at index 1.
    ASSERT_EQ(comments.size(), 2);
    EXPECT_EQ(comments[1].message, QStringLiteral("Привет из SDK"));
    EXPECT_EQ(comments[1].author.id, bot);
}

} // namespace
} // namespace orvane::agent
