// What the three tool sessions make of the tools' output and of the bot's
// set-up: command lines, tail lines, answers, the Codex MCP file and the
// OpenCode prompt's model.

#include "agent/runner/claude_session.h"
#include "agent/runner/codex_session.h"
#include "agent/runner/opencode_session.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;

namespace {

// The flag and its JSON form one argument, joined by the equals sign, so the expected lists hold
// it as a single element. It's compared as text: another key order or an added space in
// claudeArgs() would fail the test.
const QString kSettings = QStringLiteral(R"(--settings={"env":{"ENABLE_TOOL_SEARCH":"false"},"disableAllHooks":true})");

// The arguments that close the command line in all three cases below, whatever the model or
// session. QStringList equality checks order too, so moving one of these flags in claudeArgs()
// breaks every case.
QStringList fixedClaudeTail()
{
    return {QStringLiteral("--dangerously-skip-permissions"), QStringLiteral("--verbose"),
            QStringLiteral("--input-format"), QStringLiteral("stream-json"),
            QStringLiteral("--output-format"), QStringLiteral("stream-json"), kSettings};
}


} // namespace

TEST(SessionLinesTest, ClaudeCommandLine)
{
    const QString mcp = QStringLiteral("/bots/claude-mcp.json");
    EXPECT_EQ(claudeArgs(mcp, QStringLiteral("sonnet"), std::nullopt),
              QStringList({QStringLiteral("-p"), QStringLiteral("--model"), QStringLiteral("sonnet"),
                           QStringLiteral("--mcp-config"), mcp}) + fixedClaudeTail());
    // A session id adds --resume and its value between the model and the MCP config; the rest of
    // the line stays the same.
    EXPECT_EQ(claudeArgs(mcp, QStringLiteral("sonnet"), QStringLiteral("s-1")),
              QStringList({QStringLiteral("-p"), QStringLiteral("--model"), QStringLiteral("sonnet"),
                           QStringLiteral("--resume"), QStringLiteral("s-1"), QStringLiteral("--mcp-config"), mcp}) +
                  fixedClaudeTail());
    // With no model the flag goes together with its value, so no --model is left to swallow the
    // next argument.
    EXPECT_EQ(claudeArgs(mcp, std::nullopt, std::nullopt),
              QStringList({QStringLiteral("-p"), QStringLiteral("--mcp-config"), mcp}) + fixedClaudeTail());
    EXPECT_EQ(claudeMessageLine(QStringLiteral("Привет \"мир\"\n")),
              QByteArray(R"({"type":"user","message":{"role":"user","content":"Привет \"мир\"\n"}})"));
}

TEST(SessionLinesTest, ClaudeTailLines)
{
    // 50 characters over the 200 that a text part may show, so the first case expects a leading
    // ellipsis and 200 letters.
    const std::string text250(250, 'a');
    // The 100 letters of the description push the dumped input past the 80 characters a tool call
    // may show.
    const Json bashInput{{"command", "ls    -la\n\t/tmp"}, {"description", std::string(100, 'd')}};
    // Dumping turns the newline and the tab into the escapes \n and \t, so simplified() finds only
    // the four spaces after ls to collapse. The test builds the text with the same dumpCompact()
    // and cuts it to 80 below.
    const QString bashShown = QString::fromUtf8(dumpCompact(bashInput)).simplified();
    struct Case {
        const char *name;
        Json event;
        // nullopt means that the event gives no line at all, which differs from an empty line.
        std::optional<QString> expected;
    };
    // Parts are joined by one space in list order. A long text loses its beginning, because its
    // end is the newest, while a long tool input loses its end. Parts that are blank, lack a text,
    // have another type or aren't objects are skipped, so "  one \n" and "two" with four such
    // parts between them give "one two". Events other than assistant ones give nothing, even when
    // they carry text.
    const Case cases[] = {
        {"long text then a tool call",
         Json{{"type", "assistant"},
              {"message", Json{{"content", Json::array({Json{{"type", "text"}, {"text", text250}},
                                                        Json{{"type", "tool_use"}, {"name", "Bash"}, {"input", bashInput}}})}}}},
         QStringLiteral("…") + QString(200, QLatin1Char('a')) + QStringLiteral(" 🔧 Bash ") + bashShown.left(80) +
             QStringLiteral("…")},
        {"texts trimmed, empty ones skipped",
         Json{{"type", "assistant"},
              {"message", Json{{"content", Json::array({Json{{"type", "text"}, {"text", "  one \n"}},
                                                        Json{{"type", "text"}, {"text", "   "}},
                                                        Json{{"type", "text"}},
                                                        Json{{"type", "thinking"}, {"thinking", "x"}},
                                                        "not an object",
                                                        Json{{"type", "text"}, {"text", "two"}}})}}}},
         QStringLiteral("one two")},
        {"tool call with a string input and none",
         Json{{"type", "assistant"},
              {"message", Json{{"content", Json::array({Json{{"type", "tool_use"}, {"name", "Read"}, {"input", " a   b "}},
                                                        Json{{"type", "tool_use"}, {"name", "Noop"}}})}}}},
         QStringLiteral("🔧 Read a b 🔧 Noop")},
        {"nothing to show", Json{{"type", "assistant"}, {"message", Json{{"content", Json::array()}}}}, std::nullopt},
        {"content not a list", Json{{"type", "assistant"}, {"message", Json{{"content", "text"}}}}, std::nullopt},
        {"a result event", Json{{"type", "result"}, {"result", "done"}}, std::nullopt},
        {"a user event", Json{{"type", "user"}, {"message", Json{{"content", Json::array({Json{{"type", "text"}, {"text", "hi"}}})}}}},
         std::nullopt},
    };
    for (const Case &c : cases) {
        // All cases fail on the same source line, so the trace is what names the broken one.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claudeTailLine(c.event), c.expected);
    }
}

TEST(SessionLinesTest, ShortInput)
{
    // A null input, as for a call without one, gives an empty text. QString() compares equal to
    // any empty string, so this doesn't tell null from empty.
    EXPECT_EQ(shortInput(Json()), QString());
    // A JSON string is shown bare, without its quotes, and each run of whitespace becomes one
    // space.
    EXPECT_EQ(shortInput(Json("  two\n\nlines ")), QStringLiteral("two lines"));
    // Other values are shown as compact JSON.
    EXPECT_EQ(shortInput(Json{{"a", 1}}), QStringLiteral(R"({"a":1})"));
    // 80 characters is the longest input left whole. At 81 the last one is dropped and the
    // ellipsis takes its place, so the result is again 81 characters long.
    EXPECT_EQ(shortInput(Json(std::string(80, 'x'))), QString(80, QLatin1Char('x')));
    EXPECT_EQ(shortInput(Json(std::string(81, 'x'))), QString(80, QLatin1Char('x')) + QStringLiteral("…"));
}

TEST(SessionLinesTest, CodexMcpFile)
{
    struct Case {
        const char *name;
        const char *text;
        // Both members point to string literals, so they stay valid for the whole test. nullopt
        // stands for a file that must be refused as a whole, not returned half filled.
        std::optional<std::pair<const char *, const char *>> expected; // token, url
    };
    // Only the server named orvane counts, and both url and token must be non-empty. The "Bearer "
    // prefix is cut if present and not required: "Bearer abc" and "abc" both give abc, while
    // "Bearer " alone leaves an empty token and is refused. Broken JSON and a list at the top give
    // nullopt as well.
    const Case cases[] = {
        {"bearer token", R"({"mcpServers":{"orvane":{"url":"http://127.0.0.1:5/mcp","headers":{"Authorization":"Bearer abc"}}}})",
         std::make_pair("abc", "http://127.0.0.1:5/mcp")},
        {"token without the prefix", R"({"mcpServers":{"orvane":{"url":"u","headers":{"Authorization":"abc"}}}})",
         std::make_pair("abc", "u")},
        {"empty url", R"({"mcpServers":{"orvane":{"url":"","headers":{"Authorization":"Bearer abc"}}}})", std::nullopt},
        {"only the prefix", R"({"mcpServers":{"orvane":{"url":"u","headers":{"Authorization":"Bearer "}}}})", std::nullopt},
        {"no headers", R"({"mcpServers":{"orvane":{"url":"u"}}})", std::nullopt},
        {"another server", R"({"mcpServers":{"other":{"url":"u","headers":{"Authorization":"a"}}}})", std::nullopt},
        {"not JSON", "{mcpServers", std::nullopt},
        {"a list", "[]", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CodexMcp> mcp = parseCodexMcp(QByteArray(c.text));
        // ASSERT and not EXPECT: the block below reads c.expected whenever mcp has a value, which
        // would be undefined if the case expected none. A mismatch therefore ends the test and the
        // later cases don't run.
        ASSERT_EQ(mcp.has_value(), c.expected.has_value());
        if (mcp) {
            EXPECT_EQ(mcp->token, QString::fromUtf8(c.expected->first));
            EXPECT_EQ(mcp->url, QString::fromUtf8(c.expected->second));
        }
    }
}

TEST(SessionLinesTest, CodexCommandLine)
{
    ModelProvider provider;
    provider.id = QStringLiteral("corp");
    // The quotes in the name check the escaping: the value goes into a quoted config string and
    // must come out as "Corp \"AI\"".
    provider.name = QStringLiteral("Corp \"AI\"");
    provider.kind = QStringLiteral("openai-compatible");
    // The closing slash is there to be dropped: the expected base_url ends in /v1.
    provider.baseURL = QStringLiteral("https://models.example/v1/");
    const QStringList args = codexArgs(QStringLiteral("http://127.0.0.1:7/mcp"), QStringLiteral("gpt-x"), provider,
                                       QStringLiteral("thread-1"));
    // Each setting is a -c followed by key=value, the value in double quotes. The MCP token and
    // the provider key appear only as names of environment variables, so neither value is part of
    // the command line. The resume subcommand and its thread id come after all the options.
    const QStringList expected{
        QStringLiteral("exec"), QStringLiteral("--json"), QStringLiteral("--skip-git-repo-check"),
        QStringLiteral("--dangerously-bypass-approvals-and-sandbox"),
        QStringLiteral("-c"), QStringLiteral(R"(mcp_servers.orvane.url="http://127.0.0.1:7/mcp")"),
        QStringLiteral("-c"), QStringLiteral(R"(mcp_servers.orvane.bearer_token_env_var="ORVANE_MCP_TOKEN")"),
        QStringLiteral("-c"), QStringLiteral(R"(mcp_servers.orvane.default_tools_approval_mode="approve")"),
        QStringLiteral("-c"), QStringLiteral(R"(model_provider="corp")"),
        QStringLiteral("-c"), QStringLiteral(R"(model_providers.corp.name="Corp \"AI\"")"),
        QStringLiteral("-c"), QStringLiteral(R"(model_providers.corp.base_url="https://models.example/v1")"),
        QStringLiteral("-c"), QStringLiteral(R"(model_providers.corp.env_key="ORVANE_PROVIDER_KEY")"),
        QStringLiteral("-c"), QStringLiteral(R"(model_providers.corp.wire_api="responses")"),
        QStringLiteral("--model"), QStringLiteral("gpt-x"), QStringLiteral("resume"), QStringLiteral("thread-1")};
    EXPECT_EQ(args, expected);
    // mid(0, 4) keeps exec and the three fixed flags. Everything after them depends on an
    // argument, so four nullopts must leave no -c, --model or resume behind.
    EXPECT_EQ(codexArgs(std::nullopt, std::nullopt, std::nullopt, std::nullopt), expected.mid(0, 4));
}

TEST(SessionLinesTest, CodexTailLines)
{
    // Wraps an item in the event that carries it, so a case states only the event type and the
    // item's own fields.
    auto item = [](const char *type, Json item) { return Json{{"type", type}, {"item", std::move(item)}}; };
    struct Case {
        const char *name;
        Json event;
        std::optional<QString> expected;
    };
    // Messages keep their last 200 characters and commands their first 80, so 201 and 81 letters
    // each lose just one. Reasoning and the tool's error notices give no line. Other items still
    // leave a mark: an MCP call without usable names falls back to mcp, an unknown item shows its
    // type, and one without a type shows a question mark.
    const Case cases[] = {
        {"agent message", item("item.completed", Json{{"type", "agent_message"}, {"text", "  Готово  "}}), QStringLiteral("Готово")},
        {"long agent message", item("item.completed", Json{{"type", "agent_message"}, {"text", std::string(201, 'm')}}),
         QStringLiteral("…") + QString(200, QLatin1Char('m'))},
        {"empty agent message", item("item.completed", Json{{"type", "agent_message"}, {"text", " "}}), std::nullopt},
        {"reasoning", item("item.completed", Json{{"type", "reasoning"}, {"text", "hmm"}}), std::nullopt},
        {"a notice of the tool", item("item.completed", Json{{"type", "error"}, {"message", "no model metadata"}}),
         std::nullopt},
        {"command started", item("item.started", Json{{"type", "command_execution"}, {"command", " make test "}}),
         QStringLiteral("🔧 make test")},
        {"long command", item("item.started", Json{{"type", "command_execution"}, {"command", std::string(81, 'c')}}),
         QStringLiteral("🔧 ") + QString(80, QLatin1Char('c')) + QStringLiteral("…")},
        {"MCP call", item("item.completed", Json{{"type", "mcp_tool_call"}, {"server", "orvane"}, {"tool", "get_task"}}),
         QStringLiteral("🔧 orvane/get_task")},
        {"MCP call without names", item("item.completed", Json{{"type", "mcp_tool_call"}, {"server", 1}}), QStringLiteral("🔧 mcp")},
        {"other item", item("item.completed", Json{{"type", "file_change"}}), QStringLiteral("🔧 file_change")},
        {"item without a type", item("item.completed", Json::object()), QStringLiteral("🔧 ?")},
        {"item not an object", item("item.completed", Json("x")), std::nullopt},
        {"turn event", Json{{"type", "turn.completed"}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codexTailLine(c.event), c.expected);
    }
}

TEST(SessionLinesTest, CodexTurnTextIsTheLastAgentMessage)
{
    // A null text leaves the key out of the item, so message(..., Json()) builds an agent message
    // without text, a different case from a blank one.
    auto message = [](const char *type, Json text) {
        Json item{{"type", "agent_message"}};
        if (!text.is_null())
            item["text"] = std::move(text);
        return Json{{"type", type}, {"item", item}};
    };
    // A turn without events gives an empty text, not a failure.
    EXPECT_EQ(codexTurnText({}), QString());
    // " second " replaces "first" and is trimmed. The three events after it must not displace it:
    // one is blank, one has no text and one has only started, so its text may still change.
    EXPECT_EQ(codexTurnText({message("item.completed", "first"), message("item.completed", " second "),
                             message("item.completed", "  "), message("item.completed", Json()),
                             message("item.started", "not finished")}),
              QStringLiteral("second"));
}

TEST(SessionLinesTest, OpenCodeModel)
{
    // Without a provider of its own, the model name is split at the first slash.
    EXPECT_EQ(modelInfo(QStringLiteral("anthropic/claude-x"), std::nullopt),
              (Json{{"providerID", "anthropic"}, {"modelID", "claude-x"}}));
    // Only the first slash splits: a becomes the provider and b/c stays whole as the model.
    EXPECT_EQ(modelInfo(QStringLiteral("a/b/c"), std::nullopt), (Json{{"providerID", "a"}, {"modelID", "b/c"}}));
    // With no slash the providerID key is left out, not set to an empty string.
    EXPECT_EQ(modelInfo(QStringLiteral("plain"), std::nullopt), (Json{{"modelID", "plain"}}));
    // A given provider turns the splitting off: the a of a/b is then part of the model's name and
    // not a provider.
    EXPECT_EQ(modelInfo(QStringLiteral("a/b"), QStringLiteral("corp")), (Json{{"providerID", "corp"}, {"modelID", "a/b"}}));
}

TEST(SessionLinesTest, OpenCodeEventTexts)
{
    const QString tail = QStringLiteral(" — headless-прогону некому ответить, инструмент висел бы вечно (молчание до "
                                        "сторожа). Разрешите доступ в конфиге опенкода и переспросите в треде.");
    // The permission comes first, then the patterns joined by a comma and a space.
    EXPECT_EQ(permissionAskReason(Json{{"permission", "bash"}, {"patterns", Json::array({"rm -rf x", "git push"})}}),
              QStringLiteral("Прогон запросил разрешение opencode (bash rm -rf x, git push)") + tail);
    // A single pattern string is accepted in place of the patterns list, and a missing permission
    // leaves no gap before it.
    EXPECT_EQ(permissionAskReason(Json{{"pattern", "*.env"}}),
              QStringLiteral("Прогон запросил разрешение opencode (*.env)") + tail);
    // With neither a permission nor a pattern the parentheses disappear too.
    EXPECT_EQ(permissionAskReason(Json{{"permission", ""}, {"patterns", Json::array()}}),
              QStringLiteral("Прогон запросил разрешение opencode") + tail);

    EXPECT_EQ(opencodeTailLine(Json{{"part", Json{{"type", "text"}, {"text", " Ответ "}}}}), QStringLiteral("Ответ"));
    // The same limit as for the other two tools: the last 200 characters of a text, after an
    // ellipsis.
    EXPECT_EQ(opencodeTailLine(Json{{"part", Json{{"type", "text"}, {"text", std::string(300, 'z')}}}}),
              QStringLiteral("…") + QString(200, QLatin1Char('z')));
    EXPECT_EQ(opencodeTailLine(Json{{"part", Json{{"type", "tool"}, {"tool", "orvane_add_comment"}}}}),
              QStringLiteral("🔧 orvane_add_comment"));
    // A tool part without a name still shows the mark, with no space after it.
    EXPECT_EQ(opencodeTailLine(Json{{"part", Json{{"type", "tool"}}}}), QStringLiteral("🔧"));
    EXPECT_EQ(opencodeTailLine(Json{{"part", Json{{"type", "step-start"}}}}), std::nullopt);
    EXPECT_EQ(opencodeTailLine(Json{{"part", Json{{"type", "text"}, {"text", ""}}}}), std::nullopt);
    EXPECT_EQ(opencodeTailLine(Json::object()), std::nullopt);

    // The run's error: what the provider said, never its reply headers.
    const Json refused{{"sessionID", "ses_1"},
                       {"error", Json{{"name", "APIError"},
                                      {"data", Json{{"message", "Incorrect API key"},
                                                    {"statusCode", 401},
                                                    {"isRetryable", false},
                                                    {"responseHeaders", Json{{"set-cookie", "secret"}}},
                                                    {"responseBody", "{\"error\":\"secret body\"}"}}}}}};
    // Built from the error's name, the status code in parentheses and the message. The headers and
    // the body must stay out, as this text is meant to be read by people.
    EXPECT_EQ(opencodeErrorText(refused), QStringLiteral("Прогон opencode упал с ошибкой: APIError (HTTP 401): Incorrect API key"));
    // With neither name nor message the error object itself is shown as compact JSON.
    // responseHeaders must be removed before the dump, or the cookie would end up in the text;
    // fields such as code stay.
    const Json bare{{"sessionID", "ses_1"},
                    {"error", Json{{"data", Json{{"responseHeaders", Json{{"set-cookie", "secret"}}}, {"code", 7}}}}}};
    EXPECT_EQ(opencodeErrorText(bare), QStringLiteral("Прогон opencode упал с ошибкой: {\"data\":{\"code\":7}}"));
    // Without an error object the whole event is dumped, so the reader still gets something to go
    // on.
    EXPECT_EQ(opencodeErrorText(Json{{"sessionID", "ses_1"}}),
              QStringLiteral("Прогон opencode упал с ошибкой: {\"sessionID\":\"ses_1\"}"));

    // Whether an event counts as progress depends on its type: an error does, a bare status change
    // doesn't.
    EXPECT_TRUE(progressEvent(Json{{"type", "message.updated"}}));
    EXPECT_TRUE(progressEvent(Json{{"type", "session.error"}}));
    EXPECT_FALSE(progressEvent(Json{{"type", "session.status"}}));
}

TEST(SessionLinesTest, OpenCodeAnswerIsTheNewestAssistantMessage)
{
    // Builds a message in the server's shape: role and creation time sit under info, the parts
    // beside it.
    auto message = [](const char *role, double created, Json parts) {
        return Json{{"info", Json{{"role", role}, {"time", Json{{"created", created}}}}}, {"parts", std::move(parts)}};
    };
    auto text = [](const char *t) { return Json{{"type", "text"}, {"text", t}}; };
    const Json tool{{"type", "tool"}, {"tool", "bash"}};
    struct Case {
        const char *name;
        Json messages;
        std::optional<QString> expected;
    };
    // The creation time decides, not the place in the list, so both list orders give the same
    // answer. Without times the later entry wins. A newest message that holds only tool parts is
    // passed over for an older one with text. Within a message the texts are joined by newlines,
    // and tool parts and empty texts add no blank line: " a", tool, "", "b " gives "a\nb". User
    // messages never count, even when nothing else has text.
    const Case cases[] = {
        {"oldest first, as the server lists them",
         Json::array({message("user", 1, Json::array({text("q1")})), message("assistant", 2, Json::array({text("first")})),
                      message("user", 3, Json::array({text("q2")})), message("assistant", 4, Json::array({text("second")}))}),
         QStringLiteral("second")},
        {"newest first", Json::array({message("assistant", 9, Json::array({text("new")})), message("assistant", 2, Json::array({text("old")}))}),
         QStringLiteral("new")},
        {"only tool parts in the newest",
         Json::array({message("assistant", 1, Json::array({text("with text")})), message("assistant", 2, Json::array({tool}))}),
         QStringLiteral("with text")},
        {"texts joined and trimmed",
         Json::array({message("assistant", 1, Json::array({text(" a"), tool, text(""), text("b ")}))}), QStringLiteral("a\nb")},
        {"no times: the later in the list",
         Json::array({Json{{"info", Json{{"role", "assistant"}}}, {"parts", Json::array({text("x")})}},
                      Json{{"info", Json{{"role", "assistant"}}}, {"parts", Json::array({text("y")})}}}),
         QStringLiteral("y")},
        {"no assistant text", Json::array({message("user", 1, Json::array({text("q")})), message("assistant", 2, Json::array({tool}))}),
         std::nullopt},
        {"not a list", Json::object(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(newestAssistantText(c.messages), c.expected);
    }
}
