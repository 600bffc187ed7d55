// What a bot's runs leave behind: the record of agent process groups, and
// seeded cycles of start, stop, crash (the process hosting the daemon killed
// outright), resume and restart over a real repository with a bare origin,
// after which no worktree, branch, run folder or agent process is left that
// no run or rule accounts for.

#include "agent/daemon/agent_processes.h"
#include "daemon_test_support.h"
#include "process_test_support.h"

#include <QProcess>
#include <QRandomGenerator>

#include <csignal>
#include <random>
#include <sys/wait.h>

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::test;
using orvane::test::waitUntil;

namespace {

QString daemonHostPath() { return orvane::test::binaryDir() + QStringLiteral("/tools/daemon_host/daemon_host"); }

// The processes whose program (the first word of the command line) holds `marker`.
QList<qint64> processesWith(const QString &marker)
{
    QList<qint64> out;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = cmdline.readAll();
        const QByteArray text = all.left(all.indexOf('\0'));
        QFile stat("/proc/" + entry + "/stat");
        stat.open(QIODevice::ReadOnly);
        const QByteArray state = stat.readAll();
        const qsizetype close = state.lastIndexOf(')');
        if (close > 0 && state.mid(close + 2, 1) == "Z")
            continue; // a zombie waiting for its parent is no running agent
        if (text.contains(marker.toUtf8()))
            out << pid;
    }
    return out;
}

} // namespace

TEST(AgentProcessRecordTest, LeftoversAreTheRecordedGroupsCheckedByTheLeadersStartTime)
{
    const std::vector<RecordedAgent> record{{100, "5000"}, {200, "6000"}, {300, "7000"}};
    const std::vector<ProcessInfo> listing{
        {100, 1, 100, "5000"}, // leader still there
        {101, 1, 100, "5100"}, // its child
        {150, 1, 100, "4000"}, // older than the leader: not of this life
        {201, 1, 200, "6100"}, // leader 200 gone, the group lives on
        {300, 1, 300, "9999"}, // number reused by another process
        {301, 1, 300, "9999"},
        {400, 1, 400, "1"},
    };
    const ProcessTree targets = AgentProcessRecord::leftovers(record, listing);
    const ProcessTree expected{{100, "5000"}, {101, "5100"}, {201, "6100"}};
    EXPECT_EQ(targets, expected);
}

TEST(AgentProcessRecordTest, OrphansAreAgentsOfTheScopeWhoseHostIsGone)
{
    const std::vector<ProcessInfo> listing{
        {10, 1, 10, "100"},  // a living host
        {21, 1, 21, "300"},  // agent of the dead host 20
        {22, 1, 21, "310"},  // its child
        {31, 10, 31, "400"}, // agent of the living host 10
        {41, 1, 41, "500"},  // agent of host 20 in another bot's scope
        {51, 1, 51, "600"},  // agent of this program
        {61, 1, 61, "700"},  // host 10's number with another start time: that host is gone
        {71, 1, 71, "800"},  // a malformed value
        {81, 1, 81, "900"},  // no variable
    };
    const std::map<qint64, QString> variables{
        {21, "20:200:/bots/a"}, {22, "20:200:/bots/a"}, {31, "10:100:/bots/a"}, {41, "20:200:/bots/b"},
        {51, "5:50:/bots/a"},   {61, "10:99:/bots/a"},  {71, "garbage"},
    };
    const ProcessTree found =
        AgentProcessRecord::orphans("5:50", "/bots/a", listing, [&](qint64 pid) -> std::optional<QString> {
            const auto it = variables.find(pid);
            return it == variables.end() ? std::nullopt : std::optional<QString>(it->second);
        });
    const ProcessTree expected{{21, "300"}, {22, "310"}, {61, "700"}};
    EXPECT_EQ(found, expected);
}

TEST(AgentProcessRecordTest, TheRecordFollowsTheRunningProcessesAndIsClearedByTheStop)
{
    QTemporaryDir dir;
    AgentProcessRecord record = AgentProcessRecord::forConfig(dir.filePath("config.json"));
    EXPECT_EQ(record.path(), dir.filePath("agent-processes.json"));
    record.write({11, 12}, {{11, 1, 11, "500"}, {13, 1, 13, "600"}});
    EXPECT_EQ(record.load(), (std::vector<RecordedAgent>{{11, "500"}}));
    record.write({}, {});
    EXPECT_FALSE(QFileInfo::exists(record.path()));
    orvane::test::writeFile(record.path(), "[{\"pid\":1,\"start\":\"x\"},{\"pid\":\"7\"},42,{\"pid\":77,\"start\":\"9\"}]");
    EXPECT_EQ(record.load(), (std::vector<RecordedAgent>{{77, "9"}})) << "init and malformed entries are dropped";
}

// An agent that kills its own keeper leaves what it started outside every
// tree; what still carries this host's variable is ended as a stray.
TEST(AgentProcessRecordTest, WhatAnAgentThatKilledItsKeeperLeftIsEndedAsStrays)
{
    if (!AgentProcess::keepsTrees())
        GTEST_SKIP() << "agents run under keepers only on Linux";
    QTemporaryDir scope;
    AgentProcess::setHostScope(scope.path());
    const QByteArray tag = orvane::test::escapeTag();
    const QByteArray nap = "3600." + tag;
    auto process = std::make_unique<AgentProcess>();
    bool escaped = false;
    QObject::connect(process.get(), &AgentProcess::standardOutput,
                     [&](const QString &piece) { escaped = escaped || piece.contains(QStringLiteral("escaped")); });
    runTask(process->start({orvane::test::agentStandinPath(), QStringLiteral("escape"), QStringLiteral("--tag"),
                            QString::fromLatin1(tag), QStringLiteral("--max-seconds"), QStringLiteral("60")},
                           QDir::tempPath()));
    ASSERT_TRUE(waitUntil([&] { return escaped && orvane::test::processesNaming(nap).size() == 7; }, 5000));
    ProcfsProcessTable table;
    EXPECT_EQ(runTask(AgentProcessRecord::stopStrays(table)), 0) << "a live run's processes are no strays";
    EXPECT_EQ(orvane::test::processesNaming(nap).size(), 7);

    // The agent kills its keeper (the root of its run).
    ::kill(pid_t(process->pid()), SIGKILL);
    EXPECT_EQ(runTask(process->finished()), -9);
    EXPECT_FALSE(orvane::test::processesNaming(nap).isEmpty()) << "nothing escaped: the case shows nothing";
    EXPECT_GE(runTask(AgentProcessRecord::stopStrays(table)), 1);
    // What started with an empty environment (env -i) carries nothing to be
    // known by; everything else is gone.
    EXPECT_TRUE(waitUntil([&] { return orvane::test::processesNaming(nap).size() <= 1; }, 5000))
        << orvane::test::processesNaming(nap).size() << " survived";
    for (const qint64 pid : orvane::test::processesNaming(nap))
        orvane::test::killStarted(pid);
}

namespace {

struct HostFixture : ::testing::Test {
    QTemporaryDir tmp;
    QString root, repo, replicaPath, configPath, bot, marker;
    QStringList keys;

    void SetUp() override
    {
        root = QDir(tmp.path()).canonicalPath();
        repo = makeRepoWithOrigin(root, "app");
        replicaPath = root + "/replica.sqlite3";
        QDir().mkpath(root + "/bot");
        configPath = root + "/bot/config.json";
        marker = "orvane-hygiene-" + QString::number(QRandomGenerator::global()->generate64(), 16);
        // The standin's path carries the marker, so its processes can be found.
        const QString standin = root + "/" + marker;
        ASSERT_TRUE(QFile::link(orvane::test::agentStandinPath(), standin));
        standinPath = standin;

        std::unique_ptr<Replica> replica = Replica::open(replicaPath, "dev-host");
        const QString owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("owner@example.com"));
        LocalOrvane client(*replica, owner);
        bot = runTask(client.createAgent("Бот")).agent.id;
        const QString project = runTask(client.createProject(
            ProjectData{ProjectViewData{QStringLiteral("HYG"), QStringLiteral("Гигиена")}, {}, {}}));
        runTask(client.setProjectMember(project, bot, ProjectRoleType::employee));
        std::vector<std::pair<QString, qint64>> orders;
        for (int n = 1; n <= 3; ++n) {
            const QString id = runTask(client.newTask(project, "k" + QString::number(n),
                                                      TaskData{"Задача " + QString::number(n), "-", bot, {}, {}}));
            orders.emplace_back(id, n);
            keys << "HYG-" + QString::number(n);
        }
        replica->applyAssignedOrders(orders);
        replica->close();
    }

    QString standinPath;

    struct Host {
        std::unique_ptr<QProcess> process;
        QStringList lines;

        bool waitFor(const QString &prefix, int timeoutMs = 20000)
        {
            bool found = false;
            waitUntil(
                [&] {
                    readLines();
                    for (qsizetype i = 0; i < lines.size(); ++i)
                        if (lines[i].startsWith(prefix)) {
                            lines = lines.mid(i + 1);
                            found = true;
                            return true;
                        }
                    return process->state() == QProcess::NotRunning && !process->canReadLine();
                },
                timeoutMs);
            return found;
        }
        void send(const QString &line) { process->write((line + "\n").toUtf8()); }
        void readLines()
        {
            while (process->canReadLine()) {
                const QString line = QString::fromUtf8(process->readLine()).trimmed();
                lines << line;
                all << line;
            }
        }

        QStringList all; // every line, in order
    };

    // What each task's last finished run said of its worktree: kept or not.
    std::map<QString, bool> keptByRuns;

    void noteRuns(Host &host)
    {
        host.readLines();
        const QString done = QStringLiteral("log: ✔ ");
        for (const QString &line : host.all)
            if (line.startsWith(done)) {
                const QString key = line.mid(done.size()).section(' ', 0, 0);
                keptByRuns[key] = line.endsWith(QStringLiteral(", worktree оставлен (есть незакоммиченное)"));
            }
    }

    Host startHost(const QString &mode, bool dirty, int runMs)
    {
        Host host;
        host.process = std::make_unique<QProcess>();
        host.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{"--replica", replicaPath, "--device", "dev-host", "--bot", bot, "--config", configPath,
                         "--workdir", repo, "--standin", standinPath, "--mode", mode, "--run-ms",
                         QString::number(runMs)};
        if (dirty)
            args << "--dirty";
        host.process->start(daemonHostPath(), args);
        EXPECT_TRUE(host.process->waitForStarted(5000));
        return host;
    }

    void crash(Host &host)
    {
        // A host that has already exited has no number (0 would be this
        // test's own process group, the test runner's too).
        orvane::test::killStarted(host.process->processId());
        host.process->waitForFinished(5000);
        noteRuns(host);
    }

    void stopCleanly(Host &host)
    {
        host.send("stop");
        const bool stopped = host.waitFor("stopped");
        EXPECT_TRUE(stopped) << host.lines.join('\n').toStdString();
        host.process->closeWriteChannel();
        host.process->waitForFinished(10000);
        noteRuns(host);
    }
};

} // namespace

TEST_F(HostFixture, AKilledHostsAgentGroupIsStoppedAtTheNextStart)
{
    Host host = startHost("group", false, 60000);
    ASSERT_TRUE(host.waitFor("started"));
    host.send("say HYG-1 начни");
    ASSERT_TRUE(host.waitFor("run "));
    // The three assigned tasks run at once, each a leader and its child.
    ASSERT_TRUE(waitUntil(
        [&] { return processesWith(marker).size() == 6 && QFileInfo::exists(root + "/bot/agent-processes.json"); },
        5000))
        << processesWith(marker).size() << "\n" << host.lines.join('\n').toStdString();
    crash(host);
    // The leaders and the children they left in their groups die with their host.
    ASSERT_TRUE(waitUntil([&] { return processesWith(marker).isEmpty(); }, 5000));

    Host next = startHost("group", false, 50);
    ASSERT_TRUE(next.waitFor("started"));
    EXPECT_TRUE(waitUntil([&] { return processesWith(marker).isEmpty(); }, 5000));
    next.send("idle");
    ASSERT_TRUE(next.waitFor("idle"));
    stopCleanly(next);
    EXPECT_TRUE(processesWith(marker).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + "/bot/agent-processes.json"));
}

TEST_F(HostFixture, SeededCyclesOfStartStopCrashResumeAndRestartLeaveNoOrphans)
{
    const int cycles = qEnvironmentVariableIntValue("ORVANE_HYGIENE_CYCLES") > 0
                           ? qEnvironmentVariableIntValue("ORVANE_HYGIENE_CYCLES")
                           : 200;
    const int seed = qEnvironmentVariableIntValue("ORVANE_HYGIENE_SEED");
    std::mt19937 random(seed > 0 ? unsigned(seed) : 20261217u);
    int crashedDuringRuns = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const bool dirty = random() % 4 == 0;
        const QString mode = random() % 2 ? "group" : "silent";
        Host host = startHost(mode, dirty, 20 + int(random() % 60));
        ASSERT_TRUE(host.waitFor("started")) << host.lines.join('\n').toStdString();
        host.send("say " + keys[int(random() % keys.size())] + " цикл-" + QString::number(cycle));
        switch (random() % 4) {
        case 0: // crash while an agent runs
            if (host.waitFor("run ", 5000))
                ++crashedDuringRuns;
            crash(host);
            break;
        case 1: // crash at a random moment
            waitUntil([] { return false; }, int(random() % 80));
            crash(host);
            break;
        case 2: // crash after the runs settled
            host.send("idle");
            ASSERT_TRUE(host.waitFor("idle"));
            crash(host);
            break;
        default: // a clean stop, possibly while an agent runs
            if (random() % 2) {
                host.send("idle");
                ASSERT_TRUE(host.waitFor("idle"));
            }
            stopCleanly(host);
            break;
        }
    }
    EXPECT_GT(crashedDuringRuns, cycles / 10);

    // The last start takes up whatever was interrupted and ends cleanly.
    Host last = startHost("silent", false, 20);
    ASSERT_TRUE(last.waitFor("started"));
    last.send("idle");
    ASSERT_TRUE(last.waitFor("idle"));
    stopCleanly(last);

    // No agent process of any run is left.
    EXPECT_TRUE(waitUntil([&] { return processesWith(marker).isEmpty(); }, 5000)) << processesWith(marker).size();
    EXPECT_FALSE(QFileInfo::exists(root + "/bot/agent-processes.json"));

    // Every worktree git knows is a run folder that holds uncommitted work,
    // and every run folder is such a worktree.
    QStringList worktrees = worktreeList(repo);
    worktrees.removeAll(QDir(repo).canonicalPath());
    QStringList runFolders;
    for (const QString &name : QDir(root + "/runs").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        runFolders << root + "/runs/" + name;
    worktrees.sort();
    EXPECT_EQ(worktrees, runFolders);
    for (const QString &dir : worktrees)
        EXPECT_FALSE(git(dir, {"status", "--porcelain"}).isEmpty()) << dir.toStdString() << " is clean yet kept";
    // And they are exactly the worktrees the tasks' last runs said they kept.
    QStringList recorded;
    for (const auto &[key, kept] : keptByRuns)
        if (kept)
            recorded << root + "/runs/" + key.toLower();
    recorded.sort();
    EXPECT_EQ(worktrees, recorded);
    EXPECT_EQ(keptByRuns.size(), size_t(keys.size())) << "every task ran";
    RecordProperty("kept_worktrees", int(worktrees.size()));
    EXPECT_FALSE(git(repo, {"worktree", "list", "--porcelain"}).contains("prunable"));
    // Branches: main and the tasks' branches, kept for review.
    const QStringList branches = git(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads"}).split('\n');
    for (const QString &b : branches)
        EXPECT_TRUE(b == "main" || b == "hyg-1" || b == "hyg-2" || b == "hyg-3") << b.toStdString();

    // No progress comment is left in any task.
    std::unique_ptr<Replica> replica = Replica::open(replicaPath, "dev-host");
    const QString owner = LocalOrvane::ensureOwner(*replica);
    LocalOrvane client(*replica, owner);
    for (const QString &key : keys) {
        const TaskView task = runTask(client.getTaskByKey("HYG", parseTaskKey(key).number.value_or(0)));
        for (const CommentView &c : runTask(client.getTaskComments(task.taskId())))
            EXPECT_FALSE(isDraftPulseMessage(c.message)) << key.toStdString();
    }
    replica->close();
}

namespace {

struct HostEndCase {
    const char *name;
    bool killed; // the host killed outright, else stopped cleanly
};

std::vector<HostEndCase> hostEndCases() { return {{"CleanStops", false}, {"KilledHosts", true}}; }
void PrintTo(const HostEndCase &c, std::ostream *out) { *out << c.name; }
std::string hostEndName(const ::testing::TestParamInfo<HostEndCase> &info) { return info.param.name; }

struct HostEndTest : HostFixture, ::testing::WithParamInterface<HostEndCase> {};

} // namespace

// Each run's agent leaves children that try to outlive it (in the
// background, double-forked into their own session, with a cleared
// environment, ignoring SIGTERM); after every stop of the host, and after
// every kill -9 of it, none of them is left running.
TEST_P(HostEndTest, NoAgentProcessOutlivesItsHost)
{
    const HostEndCase c = GetParam();
    const int cycles = 10;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        const QByteArray tag = orvane::test::escapeTag();
        const QByteArray nap = "3600." + tag;
        Host host = startHost("escape --tag " + QString::fromLatin1(tag), false, 60000);
        ASSERT_TRUE(host.waitFor("started"));
        host.send("say HYG-1 начни");
        // Three runs at once, each with six sleeps and a waiting shell.
        ASSERT_TRUE(waitUntil([&] { return orvane::test::processesNaming(nap).size() == 21; }, 10000))
            << orvane::test::processesNaming(nap).size() << "\n" << host.lines.join('\n').toStdString();
        if (c.killed) {
            crash(host);
        } else {
            stopCleanly(host);
        }
        EXPECT_TRUE(waitUntil([&] { return orvane::test::processesNaming(nap).isEmpty(); }, 5000))
            << orvane::test::processesNaming(nap).size() << " survived";
        for (const qint64 pid : orvane::test::processesNaming(nap))
            orvane::test::killStarted(pid);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, HostEndTest, ::testing::ValuesIn(hostEndCases()), hostEndName);
