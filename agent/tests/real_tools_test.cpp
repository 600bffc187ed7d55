// The pinned agent tools (tools/agent_tools, installed by scripts/install-deps)
// started by the runner against the stand-in model service, with a HOME of
// their own, reading their event streams.  Skipped, saying so, when the tools
// are not installed.

#include "real_tools_support.h"

#include <QDir>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::agent;
using orvane::test::runTask;
using namespace std::chrono_literals;

using namespace orvane::test;

TEST(RealToolsTest, ClaudeCodeAnswersAndResumes)
{
    REQUIRE_TOOL("claude");
    // The second step carries a match on words from the second prompt, tying that answer to the
    // resumed run.
    test::ModelServiceProcess service(Json{{"title", "Title"},
                                           {"steps", Json::array({Json{{"text", "First answer from the stand-in"}},
                                                                  Json{{"text", "Second answer"}, {"match", "second question"}}})}});
    QTemporaryDir home, work;
    const QString mcp = home.path() + QStringLiteral("/claude-mcp.json");
    // A valid file with no servers: --mcp-config needs something to read, and this test calls no
    // tools.
    test::writeFile(mcp, R"({"mcpServers":{}})");
    const auto runner = AgentRunner::byName(QStringLiteral("claude"), mcp, std::nullopt, toolPath,
                                            standIn(QStringLiteral("anthropic"), service.baseUrl() + QLatin1Char('/')));
    // Both runs share these arguments, with --resume and the session id added only for the second.
    auto args = [&](const std::optional<QString> &resume) {
        QStringList a{QStringLiteral("-p")};
        if (resume)
            a << QStringLiteral("--resume") << *resume;
        a << QStringLiteral("--mcp-config") << mcp << QStringLiteral("--dangerously-skip-permissions") << QStringLiteral("--verbose")
          << QStringLiteral("--input-format") << QStringLiteral("stream-json") << QStringLiteral("--output-format")
          << QStringLiteral("stream-json") << QStringLiteral(R"(--settings={"env":{"ENABLE_TOOL_SEARCH":"false"},"disableAllHooks":true})");
        return a;
    };
    // One user message as a single JSON line, the form that stream-json input takes.
    auto message = [](const char *text) {
        return dumpCompact(Json{{"type", "user"}, {"message", Json{{"role", "user"}, {"content", text}}}}) + '\n';
    };
    const ToolRun first = runTool(*runner, args(std::nullopt), work.path(), isolated(home.path()), message("first question"));
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    const Json *result = firstOfType(first.events, "result");
    ASSERT_TRUE(result) << first.err.toStdString();
    EXPECT_EQ((*result)["result"], "First answer from the stand-in");
    // The id is read from the result event. An empty one would make the resume below meaningless,
    // so the test stops.
    const std::string session = (*result)["session_id"].get<std::string>();
    ASSERT_FALSE(session.empty());

    // A new process with the same home and work folders: Claude Code files its sessions under the
    // config folder by working directory, so changing either would lose the conversation.
    const ToolRun second = runTool(*runner, args(toQString(session)), work.path(), isolated(home.path()), message("second question"));
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    // The pointer is reused and now leads into the second run's events.
    result = firstOfType(second.events, "result");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["result"], "Second answer");
    // The resumed request carried the earlier conversation.
    const Json requests = service.requests();
    // The helper takes a list, so the last request is wrapped in one. This limits the search to
    // what the resumed run sent.
    EXPECT_TRUE(anyRequestContains(Json::array({requests.back()}), "First answer from the stand-in"));
}

// The prompts go in as plain text on standard input, and the options, provider included, come from
// codexExecArgs.
TEST(RealToolsTest, CodexAnswersAndResumes)
{
    REQUIRE_TOOL("codex");
    test::ModelServiceProcess service(Json{{"steps", Json::array({Json{{"text", "Codex heard you"}},
                                                                  Json{{"text", "Codex again"}, {"match", "second question"}}})}});
    QTemporaryDir home, work;
    const ModelProvider provider = standIn(QStringLiteral("openai-compatible"), service.baseUrl() + QStringLiteral("/v1/"));
    // The config path is only named, not written: this test passes no MCP options and the provider
    // travels on the command line.
    const auto runner = AgentRunner::byName(QStringLiteral("codex"), home.path() + QStringLiteral("/codex-mcp.json"),
                                            QStringLiteral("standin-model"), toolPath, provider);
    auto args = [&](const std::optional<QString> &resume) { return codexExecArgs(provider, *runner->model(), {}, resume); };
    const ToolRun first = runTool(*runner, args(std::nullopt), work.path(), isolated(home.path()), "first question");
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    // Codex announces the thread id in its own event at the start, not in the final one as Claude
    // Code does.
    const Json *thread = firstOfType(first.events, "thread.started");
    ASSERT_TRUE(thread) << first.err.toStdString();
    bool answered = false;
    // Items of several kinds can complete, so the item's type is tested before its text is read;
    // && keeps the lookup away from events without an item. Each agent message overwrites the
    // flag, so the last one decides.
    for (const Json &e : first.events)
        if (e.value("type", std::string()) == "item.completed" && e["item"].value("type", std::string()) == "agent_message")
            answered = e["item"]["text"] == "Codex heard you";
    EXPECT_TRUE(answered);
    ASSERT_TRUE(firstOfType(first.events, "turn.completed"));

    const ToolRun second = runTool(*runner, args(toQString((*thread)["thread_id"].get<std::string>())), work.path(),
                               isolated(home.path()), "second question");
    EXPECT_EQ(second.code, 0) << second.err.toStdString();
    ASSERT_TRUE(firstOfType(second.events, "turn.completed"));
    // The requests are fetched again after the second run, so the last one belongs to the resumed
    // thread.
    EXPECT_TRUE(anyRequestContains(Json::array({service.requests().back()}), "Codex heard you"));
}

// Needs no session id for a second run, so it checks only that an id is present in the stream.
TEST(RealToolsTest, OpenCodeAnswers)
{
    REQUIRE_TOOL("opencode");
    // One default answer instead of steps, so the reply is not tied to a position in a sequence.
    test::ModelServiceProcess service(Json{{"title", "A title"}, {"default", Json{{"text", "OpenCode heard you"}}}});
    QTemporaryDir home, work;
    const QString config = home.path() + QStringLiteral("/opencode.json");
    // The provider's key standin and the model's key m together form the name standin/m used for
    // the default model and on the command line. A change to either key has to be made in all
    // these places.
    const Json file{{"provider", Json{{"standin", Json{{"npm", "@ai-sdk/openai-compatible"},
                                                      {"name", "Stand-in"},
                                                      {"options", Json{{"baseURL", (service.baseUrl() + QStringLiteral("/v1")).toStdString()},
                                                                       {"apiKey", "sk-standin"}}},
                                                      {"models", Json{{"m", Json{{"tool_call", true}}}}}}}}},
                    {"model", "standin/m"}};
    test::writeFile(config, dumpPretty(file));
    // No provider is passed, since the file already holds the address and key.
    const auto runner = AgentRunner::byName(QStringLiteral("opencode"), config, QStringLiteral("standin/m"), toolPath, std::nullopt);
    const ToolRun run = runTool(*runner, {QStringLiteral("run"), QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-m"),
                                      QStringLiteral("standin/m"), QStringLiteral("say hello")},
                            work.path(), isolated(home.path()));
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    // The type stands at the top of an event, but the text itself lies one level down, under part.
    const Json *text = firstOfType(run.events, "text");
    ASSERT_TRUE(text) << run.err.toStdString();
    EXPECT_EQ((*text)["part"]["text"], "OpenCode heard you");
    EXPECT_FALSE((*text)["sessionID"].get<std::string>().empty());
    // The answer alone does not show that the step ended; this event does.
    EXPECT_TRUE(firstOfType(run.events, "step_finish"));
}
