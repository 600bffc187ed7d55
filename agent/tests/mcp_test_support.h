/*
 * Gives the MCP tests a common starting state and a way to call a tool as the bot. SetUp writes
 * the data through the owner's `client`, then opens `botClient` on the same replica, so what a
 * tool writes as the bot can be read back through the owner's side.
 */
#pragma once

// A replica with the account owner, a bot, two projects the bot takes part in
// (SHOP with tasks 1 and 2, ART) and one it does not (HR with task 1).

#include "agent/mcp/mcp_tools.h"

#include "_shared/tests/local_orvane_fixture.h"

namespace orvane::test {

using namespace orvane::agent;

using orvane::test::runTask;

inline ProjectData mcpProjectData(const QString &key)
{
    return ProjectData{ProjectViewData{key, QStringLiteral("Проект ") + key}, {}, {}};
}

struct McpReplicaFixture : orvane::test::LocalOrvaneFixture {
    QString bot, shop, art, secret, task1, task2, secretTask;
    std::unique_ptr<LocalOrvane> botClient;
    QString charterText = QStringLiteral("УСТАВ");
    std::optional<QString> rulesText;

    void SetUp() override
    {
        LocalOrvaneFixture::SetUp();
        bot = runTask(client->createAgent(QStringLiteral("Бот"))).agent.id;
        shop = runTask(client->createProject(mcpProjectData(QStringLiteral("SHOP"))));
        art = runTask(client->createProject(mcpProjectData(QStringLiteral("ART"))));
        secret = runTask(client->createProject(mcpProjectData(QStringLiteral("HR"))));
        // The bot joins SHOP and ART but not HR; the tests of refused access depend on that gap.
        runTask(client->setProjectMember(shop, bot, ProjectRoleType::employee));
        runTask(client->setProjectMember(art, bot, ProjectRoleType::employee));
        task1 = runTask(client->newTask(shop, QStringLiteral("k1"),
                                        TaskData{QStringLiteral("Корзина"), QStringLiteral("Описание"), {}, {}, {}}));
        task2 = runTask(client->newTask(shop, QStringLiteral("k2"),
                                        TaskData{QStringLiteral("Оплата"), QStringLiteral("Карты"), bot, {}, {}}));
        secretTask = runTask(client->newTask(secret, QStringLiteral("k3"),
                                             TaskData{QStringLiteral("Зарплаты"), QStringLiteral("-"), {}, {}, {}}));
        // Gives the tasks the numbers that keys such as SHOP-1 are made of. Numbers count per
        // project, so SHOP and HR both have a 1.
        replica->applyAssignedOrders({{task1, 1}, {task2, 2}, {secretTask, 1}});
        botClient = std::make_unique<LocalOrvane>(*replica, bot);
        settle();
    }

    void TearDown() override
    {
        // Built on `*replica`, so it is dropped before the base fixture tears down.
        botClient.reset();
        LocalOrvaneFixture::TearDown();
    }

    // The callbacks read `charterText` and `rulesText` from the fixture, so a test can change
    // either between two calls.
    Json call(const QString &name, Json args = Json::object())
    {
        return runTask(callMcpTool(
            name, std::move(args), [this] { return charterText; }, *botClient, [this] { return rulesText; }));
    }
};

} // namespace orvane::test
