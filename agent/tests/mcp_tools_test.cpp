/*
 * Exercises the bot's MCP tools without HTTP, by calling them through the fixture and comparing
 * the text they answer. The specs are checked first, then a table of answers and refusals, then
 * the tools that write, whose effects are read back through the owner's client. Further tests
 * cover who may edit a context card and which project answers when two share a key. Each TEST_F
 * starts from a freshly set up replica, so the writes of one test do not reach the next.
 */
#include "agent/mcp/mcp_tools.h"

#include "agent/tests/mcp_test_support.h"

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

using orvane::test::runTask;

using McpToolsTest = test::McpReplicaFixture;

// Looks at the first content item only, which must be present and hold text.
QString textOf(const Json &result) { return toQString(result["content"][0]["text"].get<std::string>()); }
// A result without the field counts as a success.
bool isError(const Json &result) { return result.value("isError", false); }

// The order is part of what is checked: the lines below, and the SDK client test, pick tools by
// position.
TEST_F(McpToolsTest, ToolTableListsTenToolsInOrderWithTheirSchemas)
{
    QStringList names;
    for (const McpToolSpec &s : mcpToolSpecs())
        names.push_back(s.name);
    EXPECT_EQ(names, (QStringList{"orvane_guide", "list_projects", "get_board", "get_task", "get_comments",
                                  "add_comment", "update_status", "create_task", "get_context", "update_context"}));
    // A tool without arguments still has an object schema, with empty `properties` and no
    // `required` list.
    EXPECT_EQ(dumpCompact(mcpToolSpecs()[0].inputSchema), QByteArray(R"({"type":"object","properties":{}})"));
    EXPECT_EQ(dumpCompact(mcpToolSpecs()[6].inputSchema["properties"]["status"]),
              QByteArray(R"({"type":"string","enum":["backlog","open","in_progress","need_info","solved","closed","declined"]})"));
    // `assign_self` is not in the list, so a call may leave it out.
    EXPECT_EQ(dumpCompact(mcpToolSpecs()[7].inputSchema["required"]),
              QByteArray(R"(["project_key","title","description"])"));
    const Json spec = mcpToolSpecs()[5].toJson();
    // "inputSchema" would sort before "name", so this holds only while the JSON type keeps keys in
    // insertion order.
    EXPECT_EQ(spec.begin().key(), "name");
    EXPECT_EQ(dumpCompact(spec["inputSchema"]),
              QByteArray(R"({"type":"object","properties":{"task_key":{"type":"string","description":"Ключ задачи, например SHOP-42"},"message":{"type":"string","description":"Текст комментария в markdown"}},"required":["task_key","message"]})"));
}

// One row of the table below. `args` is JSON source in an owning string, because some rows are put
// together at run time from ids the fixture generated.
struct ToolCase {
    const char *name;
    const char *tool;
    std::string args;
    bool error;
    QString text; // exact; a leading "~" means "contains"
};

TEST_F(McpToolsTest, AnswersAndErrors)
{
    // Starts with the closing quote of the argument's name, so a row writes `"Аргумент
    // 'project_key" + argText` and leaves the quote open. A missing, a blank and a non-string
    // value all get this same message.
    const QString argText = QStringLiteral("' обязателен и должен быть непустой строкой (схема — в tools/list)");
    // All rows share one replica. The rows for writing tools are all refused, so no row changes
    // what a later one sees. Refusals do not reveal what the bot may not see: HR-1, which exists,
    // is answered like SHOP-9, which does not, and the id of a task in HR is answered like the
    // malformed key NOPE.
    const std::vector<ToolCase> cases = {
        {"guide_charter_only", "orvane_guide", "{}", false, "УСТАВ"},
        {"list_projects_member_only", "list_projects", "{}", false, "~- SHOP: Проект SHOP"},
        {"board_lists_tasks", "get_board", R"({"project_key":"SHOP"})", false,
         "~- [open] Оплата (id=" + task2 + ") исполнитель id=" + bot},
        {"board_of_foreign_project", "get_board", R"({"project_key":"HR"})", true, "Ничего не найдено: Проект HR"},
        {"board_bad_key", "get_board", R"({"project_key":"shop; DROP"})", true, "~Ключ проекта должен"},
        {"board_missing_arg", "get_board", "{}", true, "Аргумент 'project_key" + argText},
        {"task_by_key", "get_task", R"({"task_key":"SHOP-1"})", false,
         "# Корзина\n\nОписание\n\nстатус: open, автор id=" + owner + ", исполнитель: null"},
        {"task_by_id", "get_task", "{\"task_key\":\"" + task2.toStdString() + "\"}", false, "~# Оплата"},
        {"task_blank_key", "get_task", R"({"task_key":"  "})", true, "Аргумент 'task_key" + argText},
        {"task_key_not_text", "get_task", R"({"task_key":42})", true, "Аргумент 'task_key" + argText},
        {"task_missing_number", "get_task", R"({"task_key":"SHOP-9"})", true, "Ничего не найдено: Задача SHOP-9"},
        {"task_in_foreign_project", "get_task", R"({"task_key":"HR-1"})", true, "Ничего не найдено: Задача HR-1"},
        {"foreign_task_by_id", "get_task", "{\"task_key\":\"" + secretTask.toStdString() + "\"}", true,
         "Ключ задачи должен быть вида SHOP-42 (или ULID-id), получили '" + secretTask + "'"},
        {"task_unknown_id", "get_task", R"({"task_key":"NOPE"})", true,
         "Ключ задачи должен быть вида SHOP-42 (или ULID-id), получили 'NOPE'"},
        {"task_key_breaks_key_rule", "get_task", R"({"task_key":"sh'op-1"})", true,
         "Ключ задачи должен быть вида SHOP-42 (или ULID-id), получили 'sh'op-1'"},
        {"comments_empty", "get_comments", R"({"task_key":"SHOP-1"})", false, ""},
        {"context_without_card", "get_context", R"({"task_key":"SHOP-1"})", false, "null"},
        {"status_outside_list", "update_status", R"({"task_key":"SHOP-1","status":"idea"})", true,
         "~Аргумент 'status' должен быть одним из"},
        {"create_in_foreign_project", "create_task", R"({"project_key":"HR","title":"x","description":"y"})", true,
         "Ничего не найдено: Проект HR"},
        {"create_without_description", "create_task", R"({"project_key":"SHOP","title":"x"})", true,
         "Аргумент 'description" + argText},
        {"unknown_tool", "list_resources", "{}", true, "Неизвестный инструмент list_resources"},
    };
    for (const ToolCase &c : cases) {
        // Puts the row's name into any failure message from the loop.
        SCOPED_TRACE(c.name);
        const Json result = call(QString::fromUtf8(c.tool), parseJson(std::string_view(c.args)));
        EXPECT_EQ(isError(result), c.error);
        // `mid(1)` drops the "~" marker, so only the rest is searched for; rows without it must
        // match in full.
        if (c.text.startsWith(QLatin1Char('~')))
            EXPECT_TRUE(textOf(result).contains(c.text.mid(1))) << textOf(result).toStdString();
        else
            EXPECT_EQ(textOf(result), c.text);
    }
}

// Blank rules add no heading, so with an empty charter the whole answer is empty. Real rules are
// trimmed, and the blank line before the heading stays even when there is no charter above it.
TEST_F(McpToolsTest, GuideAddsTheRulesUnderTheirHeading)
{
    charterText.clear();
    rulesText = QStringLiteral("   ");
    EXPECT_EQ(textOf(call(QStringLiteral("orvane_guide"))), QString());
    rulesText = QStringLiteral(" Пиши кратко \n");
    EXPECT_EQ(textOf(call(QStringLiteral("orvane_guide"))),
              QStringLiteral("\n\n# Правила этого бота (поверх устава)\n\nПиши кратко"));
}

TEST_F(McpToolsTest, WritesLandInTheReplica)
{
    EXPECT_EQ(textOf(call(QStringLiteral("add_comment"), Json{{"task_key", "SHOP-1"}, {"message", "Готово"}})),
              QStringLiteral("комментарий добавлен"));
    // Read through the owner's client, which shows that the write reached the shared replica and
    // carries the bot as its author.
    const QList<CommentView> comments = runTask(client->getTaskComments(task1));
    ASSERT_EQ(comments.size(), 1);
    EXPECT_EQ(comments[0].message, QStringLiteral("Готово"));
    EXPECT_EQ(comments[0].author.id, bot);
    EXPECT_TRUE(textOf(call(QStringLiteral("get_comments"), Json{{"task_key", "SHOP-1"}}))
                    .startsWith(QStringLiteral("**Бот** (")));

    EXPECT_EQ(textOf(call(QStringLiteral("update_status"), Json{{"task_key", "SHOP-2"}, {"status", "solved"}})),
              QStringLiteral("статус обновлён"));
    const TaskView t = *client->taskById(task2);
    EXPECT_EQ(t.status, QStringLiteral("solved"));
    // The task was the bot's from SetUp; changing the status must leave the performer alone.
    EXPECT_EQ(t.performerId, std::optional<QString>(bot));
}

// The text "true" is accepted without an error but assigns nobody; only the JSON boolean makes the
// bot the performer.
TEST_F(McpToolsTest, CreateTaskAssignsOnlyForTrue)
{
    const Json asText = call(QStringLiteral("create_task"),
                             Json{{"project_key", "SHOP"}, {"title", "Новая"}, {"description", "d"}, {"assign_self", "true"}});
    ASSERT_FALSE(isError(asText)) << textOf(asText).toStdString();
    EXPECT_TRUE(textOf(asText).startsWith(QStringLiteral("✓ Создана задача «Новая» (id=")));
    // A new task has no number until a sync, so the answer has to hand out its id for further
    // calls.
    EXPECT_TRUE(textOf(asText).endsWith(QStringLiteral(") — номер появится после синка, до этого обращайся по id")));
    const Json asBool = call(QStringLiteral("create_task"),
                             Json{{"project_key", "SHOP"}, {"title", "Моя"}, {"description", "d"}, {"assign_self", true}});
    // Counts the matches, since the checks inside the loop would not run at all if the task were
    // missing from the board.
    int assigned = 0;
    for (const BoardTask &bt : runTask(client->getBoardByKey(QStringLiteral("SHOP"), shop, std::nullopt)).tasks) {
        if (bt->title == QStringLiteral("Новая")) {
            EXPECT_FALSE(bt->performerId);
        }
        if (bt->title == QStringLiteral("Моя")) {
            EXPECT_EQ(bt->performerId, std::optional<QString>(bot));
            ++assigned;
        }
    }
    EXPECT_EQ(assigned, 1);
    EXPECT_FALSE(isError(asBool));
}

TEST_F(McpToolsTest, ContextCardIsEditedOnlyWhenTheBotWroteIt)
{
    // A person's comment with the card marker must not be taken for the bot's card. The first
    // `update_context` therefore creates a card, and the second edits that one.
    runTask(client->comment(task1, withContextCardMarker(QStringLiteral("от человека"))));
    EXPECT_EQ(textOf(call(QStringLiteral("update_context"), Json{{"task_key", "SHOP-1"}, {"body", "шаг 1"}})),
              QStringLiteral("карточка создана"));
    now += 1000;
    EXPECT_EQ(textOf(call(QStringLiteral("update_context"), Json{{"task_key", "SHOP-1"}, {"body", "шаг 2"}})),
              QStringLiteral("карточка обновлена"));
    // One comment from the person and one card from the bot: the second update added nothing.
    EXPECT_EQ(runTask(client->getTaskComments(task1)).size(), 2);
    EXPECT_EQ(textOf(call(QStringLiteral("get_context"), Json{{"task_key", "SHOP-1"}})), QStringLiteral("шаг 2"));
}

TEST_F(McpToolsTest, SharedProjectKeyReadsTheFirstCandidateTheBotBelongsTo)
{
    // A second SHOP arrives from the server, with the bot (and not the owner) in it.
    ProjectRow other;
    other.id = QStringLiteral("p-remote");
    other.key = QStringLiteral("SHOP");
    other.name = QStringLiteral("Other shop");
    other.createdAt = now + 100;
    other.setVersion(HlcVersion{now + 100, 0, QStringLiteral("dev-B")});
    ProjectMemberRow member;
    member.projectId = other.id;
    member.memberId = bot;
    member.role = QStringLiteral("employee");
    // The counter 1 orders the membership after the project, which has counter 0 at the same time.
    member.setVersion(HlcVersion{now + 100, 1, QStringLiteral("dev-B")});
    replica->applyRemote({other.toOp(QStringLiteral("upsert_project"), owner, QStringLiteral("op-p")),
                          member.toOp(QStringLiteral("set_project_member"), owner, QStringLiteral("op-m"))});
    settle();

    // Both are the bot's: the first candidate (the local SHOP) answers.
    Json board = call(QStringLiteral("get_board"), Json{{"project_key", "SHOP"}});
    EXPECT_FALSE(isError(board)) << textOf(board).toStdString();
    // This task exists only in the local SHOP, so its title tells which of the two projects
    // answered.
    EXPECT_TRUE(textOf(board).contains(QStringLiteral("Корзина")));

    // Without the bot in the local SHOP, the remote one answers (it has no tasks).
    runTask(client->editProject(shop, ProjectData{ProjectViewData{QStringLiteral("SHOP"), QStringLiteral("Проект SHOP")},
                                                  {}, {bot}}));
    board = call(QStringLiteral("get_board"), Json{{"project_key", "SHOP"}});
    EXPECT_FALSE(isError(board)) << textOf(board).toStdString();
    // An empty board is a success with empty text, unlike a project that is not found, which is an
    // error.
    EXPECT_EQ(textOf(board), QString());
    // The key now leads to the remote SHOP, which has no task 1. The local SHOP-1 still exists,
    // but the bot no longer reaches it.
    EXPECT_TRUE(isError(call(QStringLiteral("get_task"), Json{{"task_key", "SHOP-1"}})));
}

// Adding the marker trims only the end of the text, so the two leading spaces stay; taking the
// body out trims both ends.
TEST(McpMarkers, ContextCardAndDraftPulse)
{
    EXPECT_EQ(withContextCardMarker(QStringLiteral("  тело \n")), QStringLiteral("📌 Контекст\n  тело"));
    EXPECT_TRUE(isContextCardMessage(QStringLiteral("📌 Контекст\nx")));
    EXPECT_EQ(contextCardBodyOf(QStringLiteral("📌 Контекст\n тело ")), QStringLiteral("тело"));
    EXPECT_TRUE(isDraftPulseMessage(QStringLiteral("⏳ Готовлю ответ… 1")));
    // Three dots are not the single "…" character, so this text is not recognised as a pulse.
    EXPECT_FALSE(isDraftPulseMessage(QStringLiteral("⏳ Готовлю ответ...")));
}

} // namespace
} // namespace orvane::agent
