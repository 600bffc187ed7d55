// The inbox sweep of a bot's daemon, which runs after every replica change:
// a replica with 10 projects of 100 tasks assigned to the bot, 20 comments
// each (20,000 in all; the owner's and another member's, the bot's answer
// last), built once per run in a temporary folder.
//
//   BM_SweepSteady       the sweep after every message was seen (the common case)
//   BM_SweepNewMessage   the sweep that finds one new message of the owner
//                        for a task whose run the gate then refuses
//   BM_InboxFirstRead    the inbox read from watermark "0" (a bot's first start)

#include "agent/daemon/daemon.h"
#include "support/testing/run_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

using namespace orvane;
using namespace orvane::agent;
using orvane::test::runTask;

namespace {

constexpr int kProjects = 10;
constexpr int kTasksPerProject = 100;
constexpr int kCommentsPerTask = 20;

struct World {
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> owner;
    std::unique_ptr<LocalOrvane> bot;
    std::unique_ptr<AgentRunner> runner;
    std::unique_ptr<Daemon> daemon;
    QString firstTask;
    QString watermark;
    int logLines = 0;

    World()
    {
        replica = Replica::open(dir.filePath("replica.sqlite3"), "dev-A");
        const QString ownerId = LocalOrvane::ensureOwner(*replica, "owner@example.com");
        owner = std::make_unique<LocalOrvane>(*replica, ownerId);
        const QString botId = runTask(owner->createAgent("Бот")).agent.id;
        const QString other = runTask(owner->createAgent("Коллега")).agent.id;
        bot = std::make_unique<LocalOrvane>(*replica, botId);
        LocalOrvane colleague(*replica, other);
        std::vector<std::pair<QString, qint64>> orders;
        for (int p = 0; p < kProjects; ++p) {
            const QString key = "P" + QString::number(p);
            const QString project = runTask(owner->createProject(ProjectData{ProjectViewData{key, key}, {}, {}}));
            runTask(owner->setProjectMember(project, botId, ProjectRoleType::employee));
            for (int t = 0; t < kTasksPerProject; ++t) {
                const QString task = runTask(owner->newTask(
                    project, key + QString::number(t), TaskData{"Задача " + QString::number(t), "-", botId, {}, {}}));
                orders.emplace_back(task, t + 1);
                if (firstTask.isEmpty())
                    firstTask = task;
                for (int c = 0; c + 1 < kCommentsPerTask; ++c) {
                    LocalOrvane &author = c % 3 == 2 ? colleague : *owner;
                    runTask(author.comment(task, "Сообщение номер " + QString::number(c) + " про задачу"));
                }
                runTask(bot->comment(task, "Ответ бота"));
            }
        }
        replica->applyAssignedOrders(orders);
        replica->deliverPendingChanges();

        runner = AgentRunner::byName("claude", QString(), std::nullopt, QString("/bin/false"), std::nullopt);
        DaemonInputs in;
        in.config.server = "local";
        in.config.workdir = dir.path();
        in.client = bot.get();
        in.runner = runner.get();
        in.log = [this](const QString &) { ++logLines; };
        in.deviceId = "dev-A";
        in.runGate = []() -> QCoro::Task<bool> { co_return false; };
        in.configPath = dir.filePath("bot/config.json");
        AgentProcess::setHostScope(dir.path());
        in.persistWatermark = [this](const QString &w) { watermark = w; };
        daemon = std::make_unique<Daemon>(in);
        runTask(daemon->start());
        runTask(daemon->idle());
    }
};

World &world()
{
    static World w;
    return w;
}

void BM_SweepSteady(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state)
        runTask(w.daemon->sweepNow());
    state.counters["pending"] = double(w.daemon->pendingKeys().size());
}
BENCHMARK(BM_SweepSteady)->Unit(benchmark::kMillisecond);

void BM_SweepNewMessage(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state) {
        state.PauseTiming();
        runTask(w.owner->comment(w.firstTask, "Новый вопрос"));
        w.daemon->gateOpened();
        state.ResumeTiming();
        runTask(w.daemon->sweepNow());
    }
}
BENCHMARK(BM_SweepNewMessage)->Unit(benchmark::kMillisecond);

void BM_InboxFirstRead(benchmark::State &state)
{
    World &w = world();
    qint64 items = 0;
    for (auto _ : state)
        items = runTask(w.bot->getAgentInbox("0")).items.size();
    state.counters["items"] = double(items);
}
BENCHMARK(BM_InboxFirstRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
