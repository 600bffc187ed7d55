// Stopping whole process trees, with real child processes.

#include "agent/runner/agent_process.h"
#include "agent/runner/agent_runner.h"
#include "agent/runner/process_tree.h"
#include "agent_test_support.h"
#include "process_test_support.h"

#include <QElapsedTimer>

#include <csignal>
#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using orvane::test::AnnouncedProcesses;
using orvane::test::runTask;
using orvane::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// The stand-in's tree: root, child, grandchild, orphan (re-parented),
// detached (own session); all ignore SIGTERM.
struct TreeRun {
    std::unique_ptr<AgentProcess> process = std::make_unique<AgentProcess>();
    AnnouncedProcesses announced;

    TreeRun()
    {
        QObject::connect(process.get(), &AgentProcess::standardOutput, [this](const QString &piece) { announced.add(piece); });
        runTask(process->start({test::agentStandinPath(), QStringLiteral("tree"), QStringLiteral("--max-seconds"), QStringLiteral("60")}, QDir::tempPath()));
        EXPECT_TRUE(waitUntil([this] { return announced.count() == 5; }, 5000)) << announced.count();
    }
    ~TreeRun()
    {
        // Leave nothing behind even when a check failed.
        for (const QString &role : {QStringLiteral("root"), QStringLiteral("child"), QStringLiteral("grandchild"), QStringLiteral("orphan"), QStringLiteral("detached")})
            if (announced.survivors().contains(role))
                orvane::test::killStarted(announced.pid(role));
    }
};

std::vector<ProcessInfo> listing(std::initializer_list<ProcessInfo> rows) { return rows; }

} // namespace

TEST(ProcessTreeTest, WalksDescendantsDepthFirst)
{
    const auto rows = listing({{1, 0, 1, "s1"}, {10, 1, 10, "a"}, {11, 10, 10, "b"}, {12, 10, 10, "c"}, {13, 11, 13, "d"},
                               {20, 1, 10, "orphan"}, {30, 1, 30, "x"}});
    EXPECT_EQ(treeStarts(rows, 10), (ProcessTree{{10, "a"}, {12, "c"}, {11, "b"}, {13, "d"}}));
    EXPECT_TRUE(treeStarts(rows, 99).empty());
    // The group adds the re-parented member.
    EXPECT_EQ(treeAndGroup(rows, 10, 10).back(), (std::pair<qint64, QString>{20, "orphan"}));
    // Root reaped: only the group members that remain.
    const auto reaped = listing({{1, 0, 1, "s1"}, {11, 1, 10, "b"}, {12, 11, 10, "c"}, {20, 1, 10, "orphan"}});
    EXPECT_EQ(treeAndGroup(reaped, 0, 10), (ProcessTree{{11, "b"}, {12, "c"}, {20, "orphan"}}));
    // Root reaped and its number given to a new group leader: not ours.
    const auto reused = listing({{10, 1, 10, "stranger"}, {11, 10, 10, "stranger child"}});
    EXPECT_TRUE(treeAndGroup(reused, 0, 10).empty());
}

TEST(ProcessTreeTest, ParsesPsOutput)
{
    const auto rows = PsProcessTable::parse(QStringLiteral("    1     0     1 Thu Dec 17 00:59:01 2026\n"
                                                           "  412     1   412 Thu Dec 17 01:02:03 2026  \n"
                                                           "garbage line\n\n"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].pid, 412);
    EXPECT_EQ(rows[1].ppid, 1);
    EXPECT_EQ(rows[1].pgid, 412);
    EXPECT_EQ(rows[1].start, QStringLiteral("Thu Dec 17 01:02:03 2026"));
}

TEST(ProcessTreeTest, AStaleStartTimeIsNeverSignalled)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const qint64 pid = sleeper.processId();
    ProcfsProcessTable table;
    // The same identifier with another start time stands for a reused one.
    EXPECT_EQ(runTask(signalVerified(table, {{pid, QStringLiteral("1")}}, SIGKILL)), 0);
    EXPECT_FALSE(sleeper.waitForFinished(200));
    const QString start = test::procState(pid).second;
    EXPECT_EQ(runTask(signalVerified(table, {{pid, start}}, SIGKILL)), 1);
    EXPECT_TRUE(sleeper.waitForFinished(3000));
}

TEST(ProcessTreeTest, SoftStopLeavesNoSurvivors)
{
    for (const bool withPs : {false, true}) {
        SCOPED_TRACE(withPs ? "ps listing" : "/proc listing");
        TreeRun run;
        EXPECT_EQ(run.announced.survivors().size(), 5);
        ProcessTreeControl control(withPs ? std::shared_ptr<ProcessTable>(std::make_shared<PsProcessTable>()) : ProcessTable::platformDefault());
        control.softGrace = 300ms;
        QElapsedTimer timer;
        timer.start();
        runTask(control.softStop(run.process.get()));
        // The grace period is waited out (Qt's coarse timers may fire up to 5 % early).
        EXPECT_GE(timer.elapsed(), 285);
        EXPECT_TRUE(waitUntil([&] { return run.process->exited(); }, 3000));
        EXPECT_EQ(run.process->exitCode(), -9); // the root ignored SIGTERM
        EXPECT_TRUE(waitUntil([&] { return run.announced.survivors().isEmpty(); }, 3000)) << run.announced.survivors().join(", ").toStdString();
    }
}

TEST(ProcessTreeTest, SoftStopOfAPoliteProcessEndsItWithSigterm)
{
    AgentProcess process;
    runTask(process.start({test::agentStandinPath(), QStringLiteral("silent")}, QDir::tempPath()));
    ProcessTreeControl control;
    control.softGrace = 200ms;
    runTask(control.softStop(&process));
    EXPECT_EQ(process.exitCode(), -15);
}

TEST(ProcessTreeTest, SoftStopAfterTheRootExitedFindsTheGroup)
{
    TreeRun run;
    // The root goes first; its descendants stay (the orphan and the child's
    // line are re-parented, the detached one has its own session).
    orvane::test::killStarted(run.announced.pid(QStringLiteral("root")));
    ASSERT_TRUE(waitUntil([&] { return run.process->exited(); }, 3000));
    EXPECT_EQ(run.process->pid(), 0);
    ProcessTreeControl control;
    control.softGrace = 200ms;
    runTask(control.softStop(run.process.get()));
    // Everyone is gone, also the process that left the group and lost its
    // parent before the stop began: the agent's keeper held it.
    EXPECT_TRUE(waitUntil([&] { return run.announced.survivors().isEmpty(); }, 3000))
        << run.announced.survivors().join(", ").toStdString();
}

TEST(ProcessTreeTest, HardStopKillsAtOnce)
{
    TreeRun run;
    ProcessTreeControl control;
    QElapsedTimer timer;
    timer.start();
    runTask(control.hardStop(run.process.get()));
    EXPECT_LT(timer.elapsed(), 2500); // did not wait the 3 seconds
    EXPECT_EQ(run.process->exitCode(), -9);
    EXPECT_TRUE(waitUntil([&] { return run.announced.survivors().isEmpty(); }, 3000)) << run.announced.survivors().join(", ").toStdString();
}

TEST(ProcessTreeTest, RunnerKeepsTheIdentifiersOfRunningProcesses)
{
    const auto runner = AgentRunner::byName(QStringLiteral("claude"), {}, {}, test::agentStandinPath(), {});
    std::unique_ptr<AgentProcess> first = runner->newProcess();
    std::unique_ptr<AgentProcess> second = runner->newProcess();
    runTask(runner->start(*first, {QStringLiteral("silent")}, QDir::tempPath()));
    runTask(runner->start(*second, {QStringLiteral("echo")}, QDir::tempPath()));
    EXPECT_EQ(runner->pids().front(), first->pid());
    ASSERT_TRUE(waitUntil([&] { return second->exited(); }, 3000));
    EXPECT_EQ(runner->pids(), std::vector<qint64>{first->pid()});
    runTask(ProcessTreeControl().hardStop(first.get()));
    EXPECT_TRUE(runner->pids().empty());
}

TEST(ProcessTreeTest, ASoftStopNobodyWaitsForStillFinishes)
{
    TreeRun run;
    {
        ProcessTreeControl control;
        control.softGrace = 200ms;
        control.softStop(run.process.get()); // not awaited; the control goes at once
    }
    EXPECT_TRUE(waitUntil([&] { return run.announced.survivors().isEmpty() && run.process->exited(); }, 5000))
        << run.announced.survivors().join(", ").toStdString();
    EXPECT_EQ(run.process->exitCode(), -9);
}

namespace {

// What ends a run whose agent left children that try to outlive it.
enum class RunEnd { softStop, hardStop, agentExits, rootKill, processDestroyed };

struct EscapeCase {
    const char *name;
    RunEnd end;
};

std::vector<EscapeCase> escapeCases()
{
    return {{"SoftStop", RunEnd::softStop},
            {"HardStop", RunEnd::hardStop},
            {"AgentExitsByItself", RunEnd::agentExits},
            {"SigkillToTheRoot", RunEnd::rootKill},
            {"ProcessObjectDestroyed", RunEnd::processDestroyed}};
}

void PrintTo(const EscapeCase &c, std::ostream *out) { *out << c.name; }
std::string escapeName(const ::testing::TestParamInfo<EscapeCase> &info) { return info.param.name; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

} // namespace

// `sleep &`, `sh -c 'sleep & sleep'`, a child ignoring SIGTERM, a double
// fork into its own session and `env -i setsid …`: whichever way the run
// ends, none of them survives it.
TEST_P(EscapeTest, NoChildOutlivesTheRun)
{
    const EscapeCase c = GetParam();
    const QByteArray tag = orvane::test::escapeTag();
    const QByteArray nap = "3600." + tag;
    auto process = std::make_unique<AgentProcess>();
    bool escaped = false;
    QObject::connect(process.get(), &AgentProcess::standardOutput,
                     [&](const QString &piece) { escaped = escaped || piece.contains(QStringLiteral("escaped")); });
    const QString seconds = c.end == RunEnd::agentExits ? QStringLiteral("1") : QStringLiteral("60");
    runTask(process->start({test::agentStandinPath(), QStringLiteral("escape"), QStringLiteral("--tag"),
                            QString::fromLatin1(tag), QStringLiteral("--max-seconds"), seconds},
                           QDir::tempPath()));
    // Six sleeps and the shell that waits for one of them.
    ASSERT_TRUE(waitUntil([&] { return escaped && orvane::test::processesNaming(nap).size() == 7; }, 5000))
        << orvane::test::processesNaming(nap).size();

    ProcessTreeControl control;
    control.softGrace = 300ms;
    switch (c.end) {
    case RunEnd::softStop:
        runTask(control.softStop(process.get()));
        break;
    case RunEnd::hardStop:
        runTask(control.hardStop(process.get()));
        break;
    case RunEnd::agentExits:
        EXPECT_EQ(runTask(process->finished()), 0) << "the agent's own exit code comes through";
        break;
    case RunEnd::rootKill:
        process->signalRoot(SIGKILL);
        EXPECT_EQ(runTask(process->finished()), -9);
        break;
    case RunEnd::processDestroyed:
        process.reset();
        break;
    }
    EXPECT_TRUE(waitUntil([&] { return orvane::test::processesNaming(nap).isEmpty(); }, 5000))
        << orvane::test::processesNaming(nap).size() << " survived";
    for (const qint64 pid : orvane::test::processesNaming(nap))
        orvane::test::killStarted(pid);
}

INSTANTIATE_TEST_SUITE_P(Ends, EscapeTest, ::testing::ValuesIn(escapeCases()), escapeName);
