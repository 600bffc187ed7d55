// The agent service over a real replica file: bots started from their
// configuration files (two at once, one hosted elsewhere, broken ones), the
// bot log and its mirror, re-binding after a rebuilt replica, bots moved to
// another device, overlapping starts, a failed start cleaned up, the run
// count, the scheduling class under keep-awake, and the exit request with
// real agent processes that ignore SIGTERM, and bots that end while their
// run waits on a download or a slow git command.

#include "agent_host_support.h"

#include "agent/private_file.h"
#include "app/agent_host/caffeine_service.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::test;
using namespace orvane::agent_host;
using namespace orvane::agent_host::test;
using namespace std::chrono_literals;
using orvane::test::waitUntil;

namespace {

// Drives AgentService from outside: the fixture hands it replica, client, clock, log and session
// starter as inputs, writes bot folders into a temporary directory, and reads the outcome back
// from agent.log, appLines, the replica and the recorded starter calls. A test sets `sessions`
// first if it needs its own starter, then builds the service from serviceInputs and awaits
// startAll. settleAll carries replica changes and daemon work forward between steps. The table
// test for re-binding needs no service, and BotEndTest builds on this fixture to end a bot while
// its run is suspended.
struct AgentServiceTest : DaemonFixture {
    QTemporaryDir agents;
    // The service reads this list through a lambda, so it gets the entries as they stand when it
    // asks. Running bots and failures are expected in the same order as the paths here.
    QStringList paths;
    // Lines the service mirrors to the application's log. They carry a "бот <folder>: " prefix and
    // no time stamp, unlike the same lines in agent.log.
    QStringList appLines;
    QString bot2;
    QString task3;
    std::vector<std::pair<qint64, bool>> classes;
    std::unique_ptr<AgentService> service;
    // Empty means that the base fixture's recording starter is used. The choice is made inside
    // serviceInputs, so a test has to set this before it calls that method.
    SessionStarter sessions;

    // The base comes first because client, shop and the first bot are its parts. The second bot
    // gets a task of its own, so that both bots have work as soon as they start.
    void SetUp() override
    {
        DaemonFixture::SetUp();
        bot2 = runTask(client->createAgent(QStringLiteral("Второй"))).agent.id;
        runTask(client->setProjectMember(shop, bot2, ProjectRoleType::employee));
        task3 = runTask(client->newTask(shop, QStringLiteral("k4"),
                                        TaskData{QStringLiteral("Склад"), QStringLiteral("-"), bot2, {}, {}}));
        // The order is applied by hand and then settled, so the task is complete before a service
        // looks at it.
        replica->applyAssignedOrders({{task3, 3}});
        settle();
    }

    // The bots are stopped and the service destroyed before the base fixture goes down, because
    // the service's lambdas return raw pointers to the base's replica and client. A test that made
    // no service passes straight through.
    void TearDown() override
    {
        if (service)
            runTask(service->stopAll(QStringLiteral("конец теста")));
        service.reset();
        DaemonFixture::TearDown();
    }

    // Builds the inputs with lambdas that capture the fixture, so replica, client and paths are
    // looked up on each call rather than frozen here. The session starter is the exception: it is
    // copied as it stands now.
    AgentServiceInputs serviceInputs(CaffeineService *caffeine = nullptr)
    {
        AgentServiceInputs in;
        in.replica = [this] { return replica.get(); };
        in.client = [this] { return client.get(); };
        in.configPaths = [this] { return paths; };
        in.startSession = sessions ? sessions : starter.starter();
        in.caffeine = caffeine;
        in.appLog = [this](const QString &line) { appLines << line; };
        // The clock is the fixture's, and adjustDaemon below gives the daemons the same one. That
        // is why the tests can compare whole log lines, time stamp 2026-03-02T09:05:00 included.
        in.clock = [this] { return clock; };
        // Requests are recorded instead of carried out, so the fixture changes no real process's
        // scheduling. The real function has its own test below.
        in.setSchedulingClass = [this](qint64 pid, bool low) -> QCoro::Task<void> {
            classes.emplace_back(pid, low);
            co_return;
        };
        in.adjustDaemon = [this](DaemonInputs &d) {
            d.clock = [this] { return clock; };
            d.stopLinkBase = QStringLiteral("https://orvane.example");
        };
        return in;
    }

    // Returns the path of the config.json, which is also the key by which the service knows the
    // bot in isBotRunning, daemon and stopBot. It is a copy, so it stays valid when more bots are
    // added.
    QString addBot(const QString &folder, const QString &memberId, const QString &extra = {})
    {
        paths << writeBot(agents.path(), folder, localConfig(memberId, workDir.path(), extra));
        return paths.back();
    }

    // The log lies beside the configuration file. A log that does not exist reads as an empty
    // list, so a test can also assert that nothing was written. On the result, contains compares a
    // whole line with its time stamp, while filter looks for a part of it.
    QStringList botLog(const QString &path) const
    {
        return readText(QFileInfo(path).dir().filePath("agent.log")).split('\n', Qt::SkipEmptyParts);
    }

    // One step often causes the next: a delivered change wakes a daemon, whose work writes a new
    // change. Several rounds let such a chain run out. It is a fixed number of rounds and not a
    // condition, so tests that depend on slower work add a waitUntil.
    void settleAll()
    {
        for (int i = 0; i < 6; ++i) {
            replica->deliverPendingChanges();
            QCoreApplication::processEvents();
            if (service)
                for (const QString &p : service->runningPaths())
                    if (Daemon *d = service->daemon(p))
                        runTask(d->idle());
        }
    }
};

// Follows the number of sessions: two after the start, one for each local bot, and three after a
// new message to the first bot. The crash script is used up by one run, so the third run ends
// normally and posts its answer.
TEST_F(AgentServiceTest, StartsEachLocalBotWithItsLogAndMarksItHostedHere)
{
    const QString one = addBot("local-one", bot);
    const QString two = addBot("local-two", bot2);
    // A bot with a remote server is no failure: it must be missing from both the failure list and
    // the running paths.
    paths << writeBot(agents.path(), "remote", R"({"server":"https://tracker.example","token":"t","runner":"claude"})");
    // The first bot's agent crashes on its first run.
    SessionScript crash;
    // The crashed run has an error and no final text, so the later "Готово: сделал" on task2 can
    // come only from the second run.
    crash.finalText.clear();
    crash.error = QStringLiteral("процесс упал (код 139)");
    starter.scripts.push_back(crash);
    service = std::make_unique<AgentService>(serviceInputs());
    const QStringList failures = runTask(service->startAll());
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    EXPECT_EQ(service->runningPaths(), (QStringList{one, two})) << "the server bot is passed over";
    EXPECT_EQ(replica->member(bot)->host, QStringLiteral("dev-A"));
    EXPECT_EQ(replica->member(bot2)->host, QStringLiteral("dev-A"));

    const QStringList lines = botLog(one);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.contains("[2026-03-02T09:05:00] ▲ Поднимаю бота в приложении (локальный)"));
    EXPECT_TRUE(appLines.contains("бот local-two: ▲ Поднимаю бота в приложении (локальный)"));
    EXPECT_TRUE(QFile::exists(QFileInfo(one).dir().filePath("claude-mcp.json")));
    EXPECT_EQ(filePermissionBits(QFileInfo(one).dir().filePath("agent.log")), 0600) << "task titles are in it";

    // Both bots run their assigned tasks; the first one's agent crashed.
    settleAll();
    ASSERT_EQ(starter.calls.size(), 2u) << botLog(one).join("\n").toStdString() << "\n--\n"
                                         << botLog(two).join("\n").toStdString();
    EXPECT_TRUE(service->isBotRunning(one)) << "a crashed agent leaves its bot running";
    EXPECT_TRUE(messages(task3).contains("Готово: сделал"));
    // The message goes to the task of the bot whose agent crashed, which shows that the daemon
    // still listens and did not merely stay in the list.
    say(task2, "Ещё раз");
    settleAll();
    EXPECT_EQ(starter.calls.size(), 3u) << "the bot whose agent crashed takes the next message";
    EXPECT_TRUE(messages(task2).contains("Готово: сделал"));

    runTask(service->stopAll(QStringLiteral("выход из аккаунта")));
    EXPECT_FALSE(service->isRunning());
    // The reason given to stopAll ends up in the bot's own log after the ⏹ sign.
    EXPECT_TRUE(botLog(two).contains("[2026-03-02T09:05:00] ⏹ выход из аккаунта"));
}

// Covers the host rule at both moments. The second bot already belongs to dev-B when the service
// starts, so it is skipped with a log line and no failure. The first is moved while it runs, and
// the service has to stop it without being told.
TEST_F(AgentServiceTest, BotHostedOnAnotherDeviceIsPassedOverAndAMoveStopsIt)
{
    const QString one = addBot("local-one", bot);
    const QString two = addBot("local-two", bot2);
    client->setMemberHost(bot2, QStringLiteral("dev-B"));
    // The new host must have reached the replica before startAll reads it, otherwise the bot would
    // still look free to start.
    settle();
    service = std::make_unique<AgentService>(serviceInputs());
    EXPECT_TRUE(runTask(service->startAll()).isEmpty());
    EXPECT_EQ(service->runningPaths(), QStringList{one});
    EXPECT_TRUE(botLog(two).contains("[2026-03-02T09:05:00] ⏸ Бот работает на dev-B — embed не поднимаю"));
    EXPECT_TRUE(botLog(two).filter("▲").isEmpty());

    client->setMemberHost(bot, QStringLiteral("dev-C"));
    settleAll();
    // Nobody here awaits the stop that the move sets off, so the test has to wait for its result.
    ASSERT_TRUE(waitUntil([&] { return !service->isRunning(); }, 3000));
    EXPECT_TRUE(botLog(one).contains("[2026-03-02T09:05:00] ⏹ бот переехал на dev-C — останавливаю embed-раннер"));
}

// Three different failures surround one good bot: text that is not JSON, a configuration without a
// member, and an unknown provider. The good one stands third in the list, so it starts after two
// failures and before another.
TEST_F(AgentServiceTest, FailuresNameTheirFoldersAndOthersStillStart)
{
    paths << writeBot(agents.path(), "broken-json", "{nope");
    paths << writeBot(agents.path(), "no-member", R"({"server":"local","runner":"claude"})");
    const QString good = addBot("local-one", bot);
    // This configuration names a real member, so the check at the end can show that a failed start
    // leaves that member's host unset.
    paths << writeBot(agents.path(), "bad-provider",
                      localConfig(bot2, workDir.path(), R"(,"provider":"missing-provider")"));
    service = std::make_unique<AgentService>(serviceInputs());
    const QStringList failures = runTask(service->startAll());
    ASSERT_EQ(failures.size(), 3) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].startsWith("broken-json: "));
    EXPECT_TRUE(failures[1].startsWith("no-member: "));
    EXPECT_TRUE(failures[2].startsWith("bad-provider: "));
    EXPECT_EQ(service->runningPaths(), QStringList{good});
    EXPECT_FALSE(replica->member(bot2)->host) << "a bot whose start failed is not marked as hosted";
}

// A QCoro task runs at once up to its first suspension, so the second startAll begins while the
// first may still be half way. Both calls must succeed, and the single ▲ line in each log shows
// that neither bot was started twice.
TEST_F(AgentServiceTest, OverlappingStartsStartEachBotOnce)
{
    const QString one = addBot("local-one", bot);
    const QString two = addBot("local-two", bot2);
    service = std::make_unique<AgentService>(serviceInputs());
    QCoro::Task<QStringList> first = service->startAll();
    QCoro::Task<QStringList> second = service->startAll();
    EXPECT_TRUE(runTask(std::move(first)).isEmpty());
    EXPECT_TRUE(runTask(std::move(second)).isEmpty());
    EXPECT_EQ(service->runningPaths(), (QStringList{one, two}));
    EXPECT_EQ(botLog(one).filter("▲").size(), 1);
    EXPECT_EQ(botLog(two).filter("▲").size(), 1);
}

// The bot is configured but was not started. Stopping it must not even create a log line, neither
// in its folder nor in the application's log.
TEST_F(AgentServiceTest, StopBotOfABotThatDoesNotRunDoesNothing)
{
    const QString one = addBot("local-one", bot);
    service = std::make_unique<AgentService>(serviceInputs());
    runTask(service->stopBot(one, QStringLiteral("удаление бота")));
    EXPECT_TRUE(botLog(one).isEmpty());
    EXPECT_TRUE(appLines.isEmpty());
}

// The held session stays open until something ends it, which makes the count of 1 observable.
// stopRun is given a task key and no bot, so the service itself must get the stop to the right
// daemon.
TEST_F(AgentServiceTest, RunCountAndStopRunReachTheDaemons)
{
    addBot("local-one", bot);
    starter.fallback.hold = true;
    service = std::make_unique<AgentService>(serviceInputs());
    runTask(service->startAll());
    settleAll();
    ASSERT_TRUE(waitUntil([&] { return service->runningRuns() == 1; }, 3000));
    const QString key = QStringLiteral("SHOP-2");
    service->stopRun(key);
    settleAll();
    EXPECT_TRUE(waitUntil([&] { return service->runningRuns() == 0; }, 5000));
}

// The starter below is suspended when the stop arrives, so there is no session yet that could be
// killed. The stop has to be remembered and applied once the session exists.
TEST_F(AgentServiceTest, AStopThatArrivesWhileTheRunIsStartingIsNotLost)
{
    // Shared between the test and the waiting coroutine, so it lives as long as either needs it.
    auto release = std::make_shared<Completion>();
    bool starting = false;
    // A QPointer turns null when its object is destroyed, so the test can see that the session was
    // dropped without owning it.
    QPointer<FakeSession> started;
    SessionStarter fake = starter.starter();
    sessions = [&, release, fake](AgentRunner &runner, QString prompt, QString workdir,
                                  std::function<void(const QString &)> onTail,
                                  std::optional<QString> resume) -> QCoro::Task<std::unique_ptr<RunnerSession>> {
        starting = true;
        co_await Completion::wait(release);
        // The recording starter is called only after the release. A recorded call therefore means
        // that a session really came up after the stop.
        QCoro::Task<std::unique_ptr<RunnerSession>> making = fake(runner, prompt, workdir, onTail, resume);
        std::unique_ptr<RunnerSession> session = co_await std::move(making);
        started = static_cast<FakeSession *>(session.get());
        co_return session;
    };
    starter.fallback.hold = true;
    const QString one = addBot("local-one", bot);
    service = std::make_unique<AgentService>(serviceInputs());
    runTask(service->startAll());
    // Without this wait the stop could come before the run had reached the starter, and the test
    // would check a different case.
    ASSERT_TRUE(waitUntil([&] { return starting; }, 3000));
    service->stopRun(QStringLiteral("SHOP-2"));
    release->complete();
    ASSERT_TRUE(waitUntil([&] { return service->runningRuns() == 0; }, 5000));
    EXPECT_EQ(starter.calls.size(), 1u);
    EXPECT_FALSE(started) << "the session that came up after the stop was ended and dropped";
    EXPECT_FALSE(service->daemon(one)->hasLiveSession(QStringLiteral("SHOP-2")));
    EXPECT_TRUE(botLog(one).filter("⏹ SHOP-2").size() == 1);
}

// A stored session belongs to the folder and the tool it was made in: the
// bot started again with the same ones resumes it, with another workdir it
// starts afresh.
TEST_F(AgentServiceTest, ABotStartedAgainInAnotherWorkdirForgetsItsSessions)
{
    const QString one = addBot("local-one", bot);
    service = std::make_unique<AgentService>(serviceInputs());
    runTask(service->startAll());
    settleAll();
    ASSERT_EQ(starter.calls.size(), 1u);
    ASSERT_EQ(service->daemon(one)->sessions()["SHOP-2"], "sess-0123456789");

    // Stopping the bot keeps its stored session on disk, so the next start with an unchanged
    // configuration can hand "sess-0123456789" to the new run.
    runTask(service->stopBot(one, QStringLiteral("перезапуск: применились новые настройки")));
    runTask(service->startAll());
    say(task2, "ещё");
    settleAll();
    ASSERT_EQ(starter.calls.size(), 2u);
    EXPECT_EQ(starter.calls[1].resume, "sess-0123456789") << "same folder, same tool";

    QTemporaryDir other;
    runTask(service->stopBot(one, QStringLiteral("перезапуск: применились новые настройки")));
    // Overwrites the file in the same folder, so `one` still names this bot and its log and stored
    // sessions stay where they are. The workdir is all that differs.
    writeBot(agents.path(), "local-one", localConfig(bot, other.path()));
    runTask(service->startAll());
    // Checked before the new message arrives: the sessions are forgotten during the start, not
    // when the next run would need them.
    EXPECT_TRUE(service->daemon(one)->sessions().entries().empty());
    EXPECT_FALSE(botLog(one).filter("🧹 Сессии задач забыты: сменился workdir или раннер").isEmpty());
    say(task2, "в новой папке");
    settleAll();
    ASSERT_EQ(starter.calls.size(), 3u);
    // No resume value means a fresh session, and the workdir on the next line shows that it runs
    // in the new folder.
    EXPECT_EQ(starter.calls[2].resume, std::nullopt);
    EXPECT_EQ(starter.calls[2].workdir, other.path());
}

// A deleted bot's runs end before its member goes, as the owner's stop ends
// them: no progress comment stays behind with a stop link nobody can obey.
TEST_F(AgentServiceTest, RetiringABotEndsItsRunsAsOwnersStops)
{
    const QString one = addBot("local-one", bot);
    starter.fallback.hold = true;
    starter.fallback.turns = 0;
    service = std::make_unique<AgentService>(serviceInputs());
    runTask(service->startAll());
    settleAll();
    ASSERT_TRUE(waitUntil([&] { return service->runningRuns() == 1; }, 3000));
    // retireBot has ended the runs by the time it returns, while the bot's member still exists.
    // stopBot comes afterwards and finds no run left to end.
    runTask(service->retireBot(one));
    EXPECT_EQ(service->runningRuns(), 0);
    runTask(service->stopBot(one, QStringLiteral("удаление бота")));
    // The whole list is compared, so a leftover progress comment would fail the test. The task
    // shows the owner's stop text, while the log line below gives the deletion as the reason.
    EXPECT_EQ(messages(task2), QStringList{"⏹ Прогон остановлен владельцем"});
    EXPECT_FALSE(botLog(one).filter("⏹ SHOP-2: прогон остановлен — бот удаляется").isEmpty());
}

TEST_F(AgentServiceTest, KeepAwakeWithTheLidClosedLowersTheSchedulingClass)
{
    // The switch and the readings are declared before the service that holds pointers to them, so
    // they are destroyed after it.
    FakeSwitch sw;
    FakePower power;
    // The 30 second interval is far longer than the test, so the lid is read when poll is called
    // and not by the timer in between.
    CaffeineService caffeine({&sw, &power, 30s, {}});
    addBot("local-one", bot);
    service = std::make_unique<AgentService>(serviceInputs(&caffeine));
    runTask(service->startAll());
    EXPECT_FALSE(AgentRunner::lowPower());
    power.lid = true;
    ASSERT_TRUE(runTask(caffeine.toggle()));
    runTask(caffeine.poll());
    QCoreApplication::processEvents();
    EXPECT_TRUE(caffeine.runnersLowPower());
    // lowPower is a static state of AgentRunner and so shared by the whole process. Opening the
    // lid at the end also puts it back for the tests that follow.
    EXPECT_TRUE(waitUntil([] { return AgentRunner::lowPower(); }, 2000)) << "new agents start low";
    power.lid = false;
    runTask(caffeine.poll());
    EXPECT_TRUE(waitUntil([] { return !AgentRunner::lowPower(); }, 2000)) << "opening the lid moves them back";
}

// Uses a plain sleep process as the agent and asks the kernel for its class after each call. Linux
// lets an ordinary user move a process between these two classes in both directions, so the test
// needs no special rights.
TEST(SchedulingClassTest, LinuxMovesAnAgentIntoTheBatchClassAndBack)
{
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(5000));
    const qint64 pid = child.processId();
    runTask(defaultSchedulingClass(pid, true));
    EXPECT_EQ(sched_getscheduler(pid_t(pid)), SCHED_BATCH);
    runTask(defaultSchedulingClass(pid, false));
    EXPECT_EQ(sched_getscheduler(pid_t(pid)), SCHED_OTHER);
    child.kill();
    child.waitForFinished(5000);
}

// One row of the re-binding rule: the name in the configuration and the members of the replica go
// in, and the resulting member, the write and the failure text are expected out.
struct RebindCase {
    const char *name;
    // Unset stands for a configuration file without a name.
    std::optional<QString> configName;
    const char *participants; // "id=name;id=name"
    std::optional<QString> memberAfter;               // none: fails
    // When set, one write with this name and one log line are expected. When unset, there must be
    // neither a write nor a log line.
    std::optional<QString> written;                   // the name written, "" for none
    const char *failure;
};

class RebindTest : public ::testing::TestWithParam<RebindCase> {};

// Calls the static rule directly, with lambdas that record what it would log and write. Every case
// starts from member id OLD, so whether the list of participants contains OLD decides which half
// of the rule applies.
TEST_P(RebindTest, FollowsTheRule)
{
    const RebindCase &c = GetParam();
    AgentConfig config;
    config.isLocal = true;
    config.server = "local";
    config.memberId = QStringLiteral("OLD");
    config.name = c.configName;
    config.rules = QStringLiteral("правила");
    config.model = QStringLiteral("sonnet");
    QList<OrvaneUser> participants;
    for (const QString &pair : QString::fromUtf8(c.participants).split(';', Qt::SkipEmptyParts)) {
        // The id is the part before the first "=" and the name is everything after it.
        // "NEW=Бот;X=Другой" gives two members, NEW named Бот and X named Другой.
        const QString id = pair.section('=', 0, 0);
        participants << OrvaneUser{id, id + "@bots", pair.section('=', 1), {}, true, false, false};
    }
    QStringList logs;
    // The outer optional tells whether a write happened at all, the inner one whether it carried a
    // name.
    std::optional<std::pair<QString, std::optional<QString>>> write;
    auto logFn = [&](const QString &t) { logs << t; };
    auto writeFn = [&](const QString &id, const std::optional<QString> &name) { write = {id, name}; };
    if (!c.memberAfter) {
        try {
            AgentService::rebindStaleMember(config, logFn, writeFn, participants);
            FAIL() << "no failure";
        } catch (const AgentError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.failure));
        }
        // A failure must leave the configuration file as it was, so no write may come before the
        // exception.
        EXPECT_FALSE(write);
        return;
    }
    const AgentConfig out = AgentService::rebindStaleMember(config, logFn, writeFn, participants);
    EXPECT_EQ(out.memberId, c.memberAfter);
    // Re-binding may change who the bot is, but must carry its other settings over.
    EXPECT_EQ(out.rules, config.rules);
    EXPECT_EQ(out.model, config.model);
    if (c.written) {
        ASSERT_TRUE(write);
        EXPECT_EQ(write->first, *c.memberAfter);
        EXPECT_EQ(write->second, c.written);
        EXPECT_EQ(logs.size(), 1);
    } else {
        EXPECT_FALSE(write);
        EXPECT_TRUE(logs.isEmpty());
    }
}

// If OLD is present, it is kept, and the name is written only when the configuration has none and
// the member's name is not blank. If OLD is gone, the name decides: "NEW=Бот;X=Другой" has one
// match and leads to NEW, while no match, or two as in "A=Бот;B=Бот", fails because no single bot
// can be picked.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebindTest,
    ::testing::Values(
        RebindCase{"FoundWithNameInConfig", QStringLiteral("Бот"), "OLD=Бот", QStringLiteral("OLD"), {}, ""},
        RebindCase{"FoundWithoutNameWritesIt", {}, "OLD=Бот", QStringLiteral("OLD"), QStringLiteral("Бот"), ""},
        RebindCase{"FoundWithoutNameAndBlankParticipantName", {}, "OLD=  ", QStringLiteral("OLD"), {}, ""},
        RebindCase{"StaleReboundToTheOneOfThatName", QStringLiteral("Бот"), "NEW=Бот;X=Другой",
                   QStringLiteral("NEW"), QStringLiteral("Бот"), ""},
        RebindCase{"StaleWithoutName", {}, "NEW=Бот", {}, {},
                   "Члена OLD нет в реплике, имени бота в конфиге тоже — пересоздайте бота на экране «Агенты»"},
        RebindCase{"StaleAndNoneOfThatName", QStringLiteral("Бот"), "X=Другой", {}, {},
                   "Бота «Бот» нет в реплике — пересоздайте его на экране «Агенты»"},
        RebindCase{"StaleAndTwoOfThatName", QStringLiteral("Бот"), "A=Бот;B=Бот", {}, {},
                   "В реплике несколько ботов «Бот» — удалите дубликат или переименуйте, потом перезапустите ботов"}),
    [](const ::testing::TestParamInfo<RebindCase> &info) { return std::string(info.param.name); });

// The same rule through the whole service: the stored id is unknown to the replica, but the name
// Бот is that of the fixture's bot, so the start succeeds.
TEST_F(AgentServiceTest, RebuiltReplicaRebindsTheConfigFileByName)
{
    const QString one = addBot("local-one", QStringLiteral("01OLDMEMBERID0000000000000"), R"(,"name":"Бот","rules":"свои")");
    service = std::make_unique<AgentService>(serviceInputs());
    EXPECT_TRUE(runTask(service->startAll()).isEmpty());
    ASSERT_TRUE(service->isBotRunning(one));
    // Read again from disk, because the new id has to survive in the file. The bot's own rules
    // must still be there after the rewrite.
    const AgentConfig reread = AgentConfig::loadSync(one);
    EXPECT_EQ(reread.memberId, bot);
    EXPECT_EQ(reread.rules, QStringLiteral("свои"));
    EXPECT_TRUE(botLog(one).filter("🩹 Перепривязал бота к пересобранной реплике: 01OLDMEMBERID0000000000000 → " + bot).size() == 1);
    EXPECT_FALSE(appLines.filter("🩹").size()) << "re-binding lines are not mirrored";
}

// A session whose agent is a real process group that ignores SIGTERM and
// whose kill only asks politely: the exit request must still end it.
class StubbornSession final : public RunnerSession {
public:
    // The session owns the process object; the test keeps just the group id, which stays usable
    // after the session is gone.
    std::unique_ptr<AgentProcess> process;
    void send(const QString &) override {}
    QCoro::Task<void> finish() override { co_return; }
    void kill() override { process->signalRoot(SIGTERM); }
    // Its stream closes once its tool has exited, as a real session's does.
    QCoro::Task<void> killTree() override
    {
        kill();
        // The wait of 20 seconds is longer than the limit the exit test gives to stopAllWithin.
        // Waiting for this session to finish by itself would therefore miss the limit.
        co_await process->waitForExit(20s);
        closeEvents();
    }
    std::optional<QString> sessionId() const override { return std::nullopt; }
};

// Searches /proc for a process of the given group, so it also finds children that outlived the
// agent's root process. Zombies do not count, since they have ended and merely wait to be reaped.
bool groupAlive(qint64 group)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        entry.toLongLong(&ok);
        if (!ok)
            continue;
        // A process may vanish between the listing and this read. The text is then empty, no
        // bracket is found and the entry is skipped.
        const QString stat = readText(proc.filePath(entry) + QStringLiteral("/stat"));
        // The command name stands in brackets and may itself contain spaces or brackets, so the
        // fields are counted from the last one. "12 (a b) S 1 12 ..." leaves "S 1 12 ...": state,
        // parent and process group.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QStringList fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toLongLong() == group)
            return true;
    }
    return false;
}

TEST_F(AgentServiceTest, ExitStopsAllBotsWithinFiveSecondsLeavingNoProcess)
{
    std::vector<qint64> groups;
    sessions = [&groups](AgentRunner &runner, QString, QString workdir, std::function<void(const QString &)>,
                         std::optional<QString>) -> QCoro::Task<std::unique_ptr<RunnerSession>> {
        auto session = std::make_unique<StubbornSession>();
        session->process = runner.newProcess();
        QStringList args{QStringLiteral("group")};
        QCoro::Task<void> starting = runner.start(*session->process, args, workdir);
        co_await std::move(starting);
        // The group id exists once the process has started, so it is noted after the awaited
        // start.
        groups.push_back(session->process->groupId());
        co_return std::unique_ptr<RunnerSession>(std::move(session));
    };
    addBot("local-one", bot);
    addBot("local-two", bot2);
    service = std::make_unique<AgentService>(serviceInputs());
    ASSERT_TRUE(runTask(service->startAll()).isEmpty());
    settle();
    // Both agents must really be running before the clock starts, or the exit would have nothing
    // stubborn to end.
    ASSERT_TRUE(waitUntil([&] { return service->runningRuns() == 2 && groups.size() == 2; }, 10000));
    QElapsedTimer clockOf;
    clockOf.start();
    // The service gets 4 seconds and the test allows 5, which leaves one second for the work
    // around the limit.
    runTask(service->stopAllWithin(QStringLiteral("выход из приложения"), 4s));
    EXPECT_LT(clockOf.elapsed(), 5000);
    EXPECT_FALSE(service->isRunning());
    // The groups are checked separately from the service's own state, with a little time for
    // killed processes to disappear.
    for (qint64 group : groups)
        EXPECT_TRUE(waitUntil([&] { return !groupAlive(group); }, 2000)) << "group " << group << " survived";
}

} // namespace

namespace {

// A download that waits until the test lets it go.
class HeldFetcher final : public AttachmentFetcher {
public:
    // The waiting coroutine takes its own share of this, so the wait does not depend on the
    // fetcher staying alive.
    std::shared_ptr<Completion> release = std::make_shared<Completion>();
    QString file;
    // Counts the requests that have arrived, while `answered` counts those that got past the wait.
    // The difference is the number of runs still held.
    int asked = 0;
    int answered = 0;
    QCoro::Task<std::optional<QString>> localFile(AttachmentView) override
    {
        ++asked;
        std::shared_ptr<Completion> held = release;
        co_await Completion::wait(held);
        ++answered;
        co_return file;
    }
};

// A download suspends the run inside this process; a worktree suspends it on a child process. The
// two resume by different routes.
enum class Waits { download, worktree };
// The bot is stopped by a call, stopped by the service because its member moved, or stopped and
// started again under the same path.
enum class Ends { stop, move, restart };

struct EndCase {
    const char *name;
    Waits waits;
    Ends ends;
};

std::vector<EndCase> endCases()
{
    return {{"StopDuringDownload", Waits::download, Ends::stop},
            {"MoveDuringDownload", Waits::download, Ends::move},
            {"RestartDuringDownload", Waits::download, Ends::restart},
            {"StopDuringWorktreeAdd", Waits::worktree, Ends::stop},
            {"MoveDuringWorktreeAdd", Waits::worktree, Ends::move},
            {"RestartDuringWorktreeAdd", Waits::worktree, Ends::restart}};
}

// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const EndCase &c, std::ostream *out) { *out << c.name; }

std::string endCaseName(const ::testing::TestParamInfo<EndCase> &info) { return info.param.name; }

// Children of this process whose command is `name` (running or not yet reaped).
int childrenNamed(const QByteArray &name)
{
    int found = 0;
    const QDir proc(QStringLiteral("/proc"));
    const QString self = QString::number(::getpid());
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString stat = readText(proc.filePath(entry) + QStringLiteral("/stat"));
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        // After the last bracket come the state and then the parent's id. For "42 (git) S 7 ..."
        // the command is "git" and fields[1] is "7", which is compared with this process's own id.
        // Zombies are counted on purpose: zero means that git has also been reaped.
        const QStringList fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self && stat.mid(open + 1, close - open - 1).toUtf8() == name)
            ++found;
    }
    return found;
}

struct BotEndTest : AgentServiceTest, ::testing::WithParamInterface<EndCase> {
    void SetUp() override
    {
        // Freed memory is overwritten, so a run that touches its freed
        // daemon or client after resuming fails at once.
        mallopt(M_PERTURB, 0x5a);
        AgentServiceTest::SetUp();
    }
    void TearDown() override
    {
        // The pattern is switched off after the fixture has gone down, so memory freed during the
        // teardown is overwritten too.
        AgentServiceTest::TearDown();
        mallopt(M_PERTURB, 0);
    }
};

} // namespace

// The bot ends while its run waits on a download or on a slow
// "git worktree add": the stop does not wait for the run, and the run, when
// it resumes, leaves without touching the freed daemon or client.
TEST_P(BotEndTest, ARunThatOutlivesItsDaemonLeavesQuietly)
{
    const EndCase c = GetParam();
    QTemporaryDir marks;
    auto held = std::make_shared<HeldFetcher>();
    QString workdir = workDir.path();
    if (c.waits == Waits::worktree) {
        workdir = makeRepoWithOrigin(workDir.path(), QStringLiteral("shop"));
        // Git runs this hook at the end of "git worktree add" and waits for it. The hook reports
        // through the file `started` and then loops until `release` appears, which keeps git, and
        // the run behind it, waiting as long as the test wants.
        const QString hook = workdir + QStringLiteral("/.git/hooks/post-checkout");
        orvane::test::writeFile(hook, QStringLiteral("#!/bin/sh\ntouch '%1/started'\n"
                                                     "while [ ! -e '%1/release' ]; do sleep 0.02; done\n")
                                          .arg(marks.path())
                                          .toUtf8());
        // Git skips a hook that is not executable, and the run would then not wait at all.
        QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        held->file = workDir.filePath(QStringLiteral("report.txt"));
        orvane::test::writeFile(held->file, "отчёт");
        // The attachment on the bot's task is what makes the run ask the fetcher for a file.
        client->attachUploaded("a1", task2, std::nullopt, "report.txt", std::nullopt, 10, std::nullopt);
    }
    const QString path = addBot(QStringLiteral("local-one"), bot);
    // addBot has written the fixture's workdir. This puts in the chosen one, which in the worktree
    // case is the repository with the hook.
    orvane::test::writeFile(path, localConfig(bot, workdir));
    AgentServiceInputs in = serviceInputs();
    in.fetcher = held;
    // The fixture's adjustment is kept and called first, so the daemon still gets the fixed clock
    // and the stop link base.
    const auto adjust = in.adjustDaemon;
    in.adjustDaemon = [adjust](DaemonInputs &d) {
        adjust(d);
        d.admissionsWait = 50ms;
    };
    service = std::make_unique<AgentService>(in);
    ASSERT_TRUE(runTask(service->startAll()).isEmpty());
    // The daemon never settles while its run waits, so the test waits on the run.
    const auto waiting = [&] {
        replica->deliverPendingChanges();
        // Either sign means that the run is suspended at the intended place: its request reached
        // the fetcher, or git reached the hook.
        return c.waits == Waits::download ? held->asked > 0 : QFileInfo::exists(marks.filePath("started"));
    };
    ASSERT_TRUE(waitUntil(waiting, 10000));
    // Points at this very daemon. After a restart service->daemon(path) returns the new one, so
    // that call could not tell whether the old one is gone.
    const QPointer<Daemon> old = service->daemon(path);
    ASSERT_TRUE(old);

    switch (c.ends) {
    case Ends::stop:
        runTask(service->stopBot(path, QStringLiteral("остановлен")));
        break;
    case Ends::move:
        // No stop is called here: the service has to react to the change once it is delivered, so
        // the test waits for the bot to disappear.
        client->setMemberHost(bot, QStringLiteral("dev-C"));
        replica->deliverPendingChanges();
        ASSERT_TRUE(waitUntil([&] { return !service->isBotRunning(path); }, 5000));
        break;
    case Ends::restart:
        runTask(service->stopBot(path, QStringLiteral("настройки изменены")));
        // The download or hook is still held at this point, so the new daemon's run can get stuck
        // in the same place as the old one.
        orvane::test::writeFile(path, localConfig(bot, workdir, QStringLiteral(R"(,"pollSeconds":20)")));
        ASSERT_TRUE(runTask(service->startAll()).isEmpty());
        break;
    }
    EXPECT_TRUE(c.ends == Ends::restart || !service->isBotRunning(path));
    // The old daemon must be gone before anything is released. Otherwise the run would resume into
    // a living daemon and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !old; }, 5000)) << "the stop does not wait for the run";

    // The waits end; the old run resumes into its freed daemon.
    held->release->complete();
    orvane::test::writeFile(marks.filePath("release"), "");
    // The old run has resumed once its download has answered (it goes on in
    // the same turn) or its git has been reaped and the loop has turned.
    const int downloads = c.ends == Ends::restart ? 2 : 1;
    ASSERT_TRUE(waitUntil([&] { return c.waits == Waits::worktree || held->answered == downloads; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return childrenNamed("git") == 0; }, 10000));
    // Gives the old run a chance to go wrong: if it went on to start a session, that would show in
    // the counts below.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    if (c.ends == Ends::restart) {
        // Only the new daemon's run goes on to its session.
        ASSERT_TRUE(waitUntil([&] { return starter.calls.size() == 1; }, 10000));
        // The count is checked again after more rounds, so a late second session from the old run
        // would be noticed.
        settleAll();
        EXPECT_EQ(starter.calls.size(), 1u);
        EXPECT_TRUE(service->isBotRunning(path));
    } else {
        EXPECT_TRUE(starter.calls.empty()) << "a run of the stopped bot started a session";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, BotEndTest, ::testing::ValuesIn(endCases()), endCaseName);
