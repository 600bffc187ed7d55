// The bot daemon over a real replica file, real git repositories and
// scripted agent sessions: inbox to runs, slots, budget and gate with
// injected time, recovery after a restart, the progress comment, the answer,
// attachments and the driving of sessions.

#include "daemon_test_support.h"

#include "_shared/device_cmd.h"
#include "agent/daemon/run_texts.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::test;
using orvane::test::waitUntil;
using orvane::test::writeFile;

namespace {

// A parameterised case's name: its name field.
template <typename Case>
std::string nameOf(const ::testing::TestParamInfo<Case> &info)
{
    // GoogleTest appends this string to the generated test's name, so names must differ within one
    // suite and hold nothing but letters, digits and underscores.
    return info.param.name;
}

// Steps shared by the tests below. They prepare state for a daemon that is not running yet: call
// botTask and holdFirstSession before startDaemon, because the first session takes its script as
// it starts.
struct DaemonTest : DaemonFixture {
    // A task assigned to the bot in SHOP with the given number.
    QString botTask(const QString &title, qint64 number, const QString &project = QString())
    {
        // An empty project stands for SHOP. The task is assigned to the bot on creation, so a
        // daemon started later finds it waiting in its inbox.
        const QString id = runTask(client->newTask(project.isEmpty() ? shop : project, QStringLiteral("k") + title,
                                                   TaskData{title, QStringLiteral("-"), bot, {}, {}}));
        // The new task gets its number here, and the number makes its key: 3 in SHOP gives SHOP-3,
        // which the log lines and pendingKeys then show.
        replica->applyAssignedOrders({{id, number}});
        settle();
        return id;
    }

    // The first session stays live, without a finished turn, until the test ends it.
    void holdFirstSession()
    {
        // Zero turns and a hold together keep the run open: nothing counts as answered, and the
        // session stays until a test ends or kills it. Queued scripts are used up first, and later
        // sessions play starter.fallback.
        SessionScript held;
        held.turns = 0;
        held.hold = true;
        starter.scripts.push_back(held);
    }

    // Progress comments are told from ordinary ones by their text alone, so a test can count
    // placeholders while other comments stand in the same thread. No placeholder gives an empty
    // list.
    QStringList progressComments(const QString &taskId)
    {
        QStringList out;
        for (const CommentView &c : comments(taskId))
            if (isDraftPulseMessage(c.message))
                out << c.message;
        return out;
    }
};

} // namespace

// Follows one task through its whole life: assignment, worktree, prompt, answer, cleanup, and then
// a second run that resumes the first one's session. The later tests each vary one step of this
// path.
TEST_F(DaemonTest, AnAssignedTaskRunsInItsWorktreeAndTheAnswerReplacesTheProgressComment)
{
    const QString repo = makeRepoWithOrigin(workDir.path(), "app");
    config.workdir = repo;
    // The blanks at both ends and the line break matter: the posted answer is trimmed but keeps
    // its two lines, while the log shows just the first of them.
    starter.fallback.finalText = "  Сделал оплату картой.\nПодробности в ветке. ";
    startDaemon();

    EXPECT_TRUE(logged("✉ Назначена SHOP-2: Оплата"));
    EXPECT_TRUE(logged("Workdir " + repo + ": репозиториев 1 (app)"));
    ASSERT_EQ(starter.calls.size(), 1u);
    // Folder and branch both take the task key in lower case, so SHOP-2 works in runs/shop-2 on
    // branch shop-2.
    const QString runDir = workDir.path() + "/runs/shop-2";
    EXPECT_EQ(starter.calls[0].workdir, runDir);
    EXPECT_EQ(starter.calls[0].resume, std::nullopt);
    EXPECT_TRUE(starter.calls[0].prompt.contains("\n\n# Задача SHOP-2: Оплата\n\nКарты\n\n## Контекст-карточка"));
    EXPECT_TRUE(starter.calls[0].prompt.contains("- Работай в каталоге `" + runDir +
                                                 "` (ветка `shop-2`, git worktree проекта)."));
    EXPECT_TRUE(starter.calls[0].prompt.contains("- Отметь задачу in_progress")) << "the bot is the performer";

    // Comparing the whole list also proves that the progress comment is gone, since a leftover one
    // would be a second entry.
    EXPECT_EQ(messages(task2), QStringList{"Сделал оплату картой.\nПодробности в ветке."});
    EXPECT_TRUE(logged("▶ Прогон SHOP-2: Оплата"));
    EXPECT_TRUE(logged("✔ SHOP-2 завершён"));
    EXPECT_TRUE(logged("  итог: Сделал оплату картой."));
    // The clean worktree is gone, its branch stays; the session is kept for the next run.
    EXPECT_FALSE(QFileInfo::exists(runDir));
    EXPECT_EQ(worktreeList(repo), QStringList{QDir(repo).canonicalPath()});
    // With --quiet and --verify git prints the hash of an existing ref and nothing for a missing
    // one, so non-empty output means the branch is there.
    EXPECT_FALSE(git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/shop-2"}).isEmpty());
    EXPECT_EQ(daemon->sessions()["SHOP-2"], "sess-0123456789");
    EXPECT_EQ(daemon->runsToday(), 1);
    EXPECT_EQ(daemon->runningCount(), 0);

    // Answered and nobody wrote since: the assignment does not bring it back.
    say(task1, "другое");
    idle();
    EXPECT_EQ(starter.calls.size(), 1u);

    // A new message of the owner does, and the stored session is resumed.
    say(task2, "А возвраты?");
    idle();
    ASSERT_EQ(starter.calls.size(), 2u);
    EXPECT_EQ(starter.calls[1].resume, "sess-0123456789");
    // Log lines shorten a session identifier to its first eight characters: sess-0123456789
    // becomes sess-012.
    EXPECT_TRUE(logged("↻ SHOP-2: продолжаю сессию sess-012"));
    // The prompt lists just what came after the bot's last answer, so the new question stands
    // there alone.
    EXPECT_TRUE(starter.calls[1].prompt.contains("## Новые сообщения (ожидают ответа)\nЯ: А возвраты?\n\n"));
    EXPECT_TRUE(persisted.has_value());
}

TEST_F(DaemonTest, AWorktreeWithUncommittedChangesStays)
{
    const QString repo = makeRepoWithOrigin(workDir.path(), "app");
    config.workdir = repo;
    // The script's onStart receives the run's directory and plays the agent's work, here a new
    // file that git does not track yet. That is enough for the worktree to count as unsaved.
    starter.fallback.onStart = [](const QString &dir) { writeFile(dir + "/wip.txt", "не закоммичено"); };
    startDaemon();
    EXPECT_TRUE(logged("✔ SHOP-2 завершён, worktree оставлен (есть незакоммиченное)"));
    EXPECT_TRUE(QFileInfo::exists(workDir.path() + "/runs/shop-2/wip.txt"));
    // The two entries are the repository's own checkout and the run's worktree. After a clean run
    // there would be one.
    EXPECT_EQ(worktreeList(repo).size(), 2);
}

// An absent slotCount means no limit, while 0 is a real limit that admits nothing. The two must
// not be folded into one another.
struct SlotCase {
    const char *name;
    std::optional<qint64> slotCount;
    size_t startedAtOnce;
};

[[maybe_unused]] void PrintTo(const SlotCase &c, std::ostream *out)
{
    *out << c.name;
}

class DaemonSlotTest : public DaemonTest, public ::testing::WithParamInterface<SlotCase> {};

// SHOP-2 from the fixture and SHOP-3 from botTask compete for the slots of one project. Sessions
// are held, so an admitted run keeps its slot while the counts are checked.
TEST_P(DaemonSlotTest, ProjectSlotsBoundTheRunsOfOneProject)
{
    config.projectSlots = GetParam().slotCount;
    botTask("Третья", 3);
    starter.fallback.hold = true;
    startDaemon();
    EXPECT_EQ(starter.calls.size(), GetParam().startedAtOnce);
    EXPECT_EQ(size_t(daemon->runningCount()), GetParam().startedAtOnce);
    EXPECT_EQ(size_t(daemon->projectRuns("SHOP")), GetParam().startedAtOnce);
    // What was not started must still be waiting: with one slot 2 - 1 = 1 key is pending, with
    // zero slots 2 - 0 = 2. The subtraction is unsigned, so a case may not expect more than two
    // starts.
    EXPECT_EQ(size_t(daemon->pendingKeys().size()), 2 - GetParam().startedAtOnce);
    if (GetParam().startedAtOnce == 1) {
        // The first run ends: the waiting task of the project is admitted.
        starter.last()->setHold(false);
        starter.last()->end();
        idle();
        // The second session is held as well, so two calls mean that the freed slot was given to
        // the waiting task and not that both ran from the start.
        EXPECT_EQ(starter.calls.size(), 2u);
        EXPECT_TRUE(daemon->pendingKeys().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, DaemonSlotTest,
                         ::testing::Values(SlotCase{"no_limit", std::nullopt, 2}, SlotCase{"one_slot", 1, 1},
                                           SlotCase{"zero_slots", 0, 0}),
                         nameOf<SlotCase>);

// Three tasks meet a budget of two. The runs finish at once, so it is the day's count and not a
// busy slot that keeps SHOP-4 waiting.
TEST_F(DaemonTest, TheDailyBudgetHoldsWithinALocalDayAndRollsOverAtMidnight)
{
    config.dailyRunBudget = 2;
    botTask("Третья", 3);
    botTask("Четвёртая", 4);
    // The budget's day is a local day, so the injected time is built as local time. In UTC the
    // step over midnight could fall elsewhere, depending on the machine's time zone.
    clock = QDateTime(QDate(2026, 3, 2), QTime(23, 58), Qt::LocalTime);
    startDaemon();
    EXPECT_EQ(starter.calls.size(), 2u);
    EXPECT_EQ(daemon->runsToday(), 2);
    EXPECT_TRUE(logged("Дневной бюджет прогонов исчерпан — SHOP-4 не запускается"));
    EXPECT_EQ(daemon->pendingKeys(), QStringList{"SHOP-4"});

    clock = clock.addSecs(180); // 00:01 the next day
    // The message serves to make the daemon sweep again after the clock has moved; SHOP-1 itself
    // gets no run from it.
    say(task1, "разбудить свип");
    idle();
    EXPECT_EQ(starter.calls.size(), 3u);
    // The count starts again from zero on the new date: the two runs of the evening are dropped
    // and the run of SHOP-4 makes it 1, not 3.
    EXPECT_EQ(daemon->runsToday(), 1);
    EXPECT_TRUE(daemon->pendingKeys().isEmpty());
}

TEST_F(DaemonTest, ATaskRefusedByTheGateKeepsItsPlaceAndRunsWhenTheGateOpens)
{
    // With a single slot, a refused task that went on holding it would block the project, and the
    // run expected at the end could not start.
    config.projectSlots = 1;
    config.pollSeconds = std::chrono::seconds(1);
    gateOpen = false;
    startDaemon();
    EXPECT_TRUE(logged("Гейт запуска закрыт (хост перегрет) — SHOP-2 ждёт следующего свипа"));
    // A refusal must cost nothing: the budget and the slot are both given back, and the key stays
    // pending so that the task is not lost.
    EXPECT_EQ(daemon->runsToday(), 0);
    EXPECT_EQ(daemon->projectRuns("SHOP"), 0);
    EXPECT_EQ(daemon->pendingKeys(), QStringList{"SHOP-2"});
    EXPECT_TRUE(starter.calls.empty());
    // No retry storm while the gate stays closed: further sweeps do not ask again.
    const int asked = gateAsks;
    say(task1, "свип");
    idle();
    EXPECT_EQ(gateAsks, asked);

    // The pause ends by itself after pollSeconds; the gate is still closed.
    ASSERT_TRUE(waitUntil([&] { return gateAsks > asked; }, 3000));
    idle();
    EXPECT_TRUE(starter.calls.empty());

    gateOpen = true;
    // Changing the flag alters what the gate answers but tells the daemon nothing. gateOpened
    // makes it try the waiting key now instead of after the next pause.
    daemon->gateOpened();
    idle();
    ASSERT_EQ(starter.calls.size(), 1u);
    EXPECT_EQ(daemon->runsToday(), 1);
    EXPECT_EQ(messages(task2).value(0), "Готово: сделал");
}

// Shows both ends of a message sent into a running session: how it gets there, and how it is saved
// when the session ends before a turn has dealt with it.
TEST_F(DaemonTest, AMessageForALiveSessionGoesIntoItAndATailWithoutATurnRunsAgain)
{
    holdFirstSession();
    startDaemon();
    ASSERT_TRUE(daemon->hasLiveSession("SHOP-2"));
    FakeSession *session = starter.last();

    say(task2, "Ещё: добавь Apple Pay\nи Google Pay");
    idle();
    // The session receives the text behind a fixed prefix, while sentIn keeps the owner's bare
    // words. The bare form is needed later, when the tail is quoted in a new prompt.
    EXPECT_EQ(session->sent, QStringList{kSendIntoSessionPrefix + "Ещё: добавь Apple Pay\nи Google Pay"});
    EXPECT_EQ(daemon->sentIn("SHOP-2"), QStringList{"Ещё: добавь Apple Pay\nи Google Pay"});
    // A message that went into the session is in neither waiting list. Were it also queued, it
    // would be answered twice.
    EXPECT_TRUE(daemon->queued("SHOP-2").isEmpty());
    EXPECT_TRUE(daemon->pendingKeys().isEmpty());
    EXPECT_TRUE(logged("➡ SHOP-2: досылка в идущий прогон — Ещё: добавь Apple Pay"));
    EXPECT_TRUE(notifications.empty()) << "written on this computer";

    // The session ends without a turn after the message: the tail is queued
    // and the task runs again with it.
    session->setHold(false);
    session->end();
    idle();
    EXPECT_TRUE(logged("↩ SHOP-2: 1 досланных без хода после них — хвост в очередь, подниму прогон заново"));
    ASSERT_EQ(starter.calls.size(), 2u);
    // The new run shows the message as still awaiting an answer, with both of its lines, although
    // the first session had already received it.
    EXPECT_TRUE(starter.calls[1].prompt.contains("(ожидают ответа)\nЯ: Ещё: добавь Apple Pay\nи Google Pay\n\n"));
}

// The counterpart of the previous test: here a turn is finished after the message, which counts as
// its answer, so the end of the session must not bring the task back.
TEST_F(DaemonTest, AFinishedTurnClearsTheSentMessagesAndFinishesOnlyWhenNothingIsQueued)
{
    holdFirstSession();
    startDaemon();
    FakeSession *session = starter.last();
    say(task2, "вопрос");
    idle();
    session->turn();
    idle();
    EXPECT_TRUE(daemon->sentIn("SHOP-2").isEmpty());
    // The finished turn found nothing waiting, so the session was asked once to finish. The hold
    // keeps it open in spite of that, which lets the test look at the state in between.
    EXPECT_EQ(session->finishCalls, 1);
    session->setHold(false);
    session->end();
    idle();
    EXPECT_EQ(starter.calls.size(), 1u) << "the message was answered by the turn";
}

// The device field is the identifier the daemon runs under. The owner's client writes as dev-A, so
// dev-A stands for a message typed on the daemon's own computer and dev-B for one from elsewhere.
struct NotifyCase {
    const char *name;
    bool notify;
    const char *device;
    bool expected;
};

[[maybe_unused]] void PrintTo(const NotifyCase &c, std::ostream *out)
{
    *out << c.name;
}

class DaemonNotifyTest : public DaemonTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(DaemonNotifyTest, OnlyMessagesFromAnotherDeviceNotifyWhenNotifyIsOn)
{
    config.notify = GetParam().notify;
    deviceId = GetParam().device;
    startDaemon();
    say(task2, "Срочно");
    idle();
    if (GetParam().expected) {
        // Exactly one notification also shows that the assignment found at start raised none. The
        // size is asserted first because the next lines index into the list.
        ASSERT_EQ(notifications.size(), 1u);
        EXPECT_EQ(notifications[0].first, "orvane: SHOP-2");
        EXPECT_EQ(notifications[0].second, "Оплата: Срочно");
    } else {
        EXPECT_TRUE(notifications.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Notify, DaemonNotifyTest,
                         ::testing::Values(NotifyCase{"this_device", true, "dev-A", false},
                                           NotifyCase{"other_device", true, "dev-B", true},
                                           NotifyCase{"other_device_notify_off", false, "dev-B", false}),
                         nameOf<NotifyCase>);

// The progress comment doubles as the mark of an unfinished run. Stopping the daemon leaves it in
// the thread, and the next start finds it, deletes it and takes the run up again.
TEST_F(DaemonTest, ARestartDeletesTheLeftPlaceholderAndResumesTheInterruptedRun)
{
    holdFirstSession();
    startDaemon();
    ASSERT_EQ(progressComments(task2).size(), 1);
    runTask(daemon->stop());
    // The pointer is null once the session object has been destroyed, so either state proves that
    // the process behind it did not outlive the daemon.
    EXPECT_TRUE(starter.sessions[0].isNull() || starter.sessions[0]->killed);
    idle();
    EXPECT_TRUE(logged("run SHOP-2: остановлен вместе с демоном — оставлен для подхвата при старте"));
    EXPECT_EQ(progressComments(task2).size(), 1) << "left for the next start";

    // Lines of the first daemon are dropped so that the checks below can be met by the second one
    // alone.
    logLines.clear();
    // Hands the watermark saved by the first daemon to the second, as a real restart would. The
    // interrupted run must be found even though the watermark may already have passed its inbox
    // item.
    storedWatermark = persisted;
    startDaemon();
    EXPECT_TRUE(logged("↻ SHOP-2: прогон прерван рестартом — подхватываю"));
    EXPECT_TRUE(logged("↻ SHOP-2: продолжаю сессию sess-012"));
    ASSERT_EQ(starter.calls.size(), 2u);
    EXPECT_EQ(starter.calls[1].resume, "sess-0123456789");
    EXPECT_TRUE(progressComments(task2).isEmpty());
    // The thread ends with one answer: neither the old placeholder nor that of the resumed run
    // remains.
    EXPECT_EQ(messages(task2), QStringList{"Готово: сделал"});
}

TEST_F(DaemonTest, AtStartInboxItemsWithoutAnUnansweredOwnerMessageOnlyMoveTheWatermark)
{
    // The order matters: the bot's comment comes after the owner's message, which makes the
    // message answered before the daemon sees either.
    say(task2, "вопрос");
    runTask(botClient->comment(task2, "ответ"));
    settle();
    startDaemon();
    EXPECT_TRUE(starter.calls.empty()) << "answered, and the assignment is void once the bot commented";
    EXPECT_TRUE(persisted.has_value());
    EXPECT_FALSE(loggedStart("⏳ После простоя"));

    // With an unanswered message it waits for a run.
    daemon.reset();
    say(task2, "и ещё");
    // Without a watermark the start goes through the inbox from the beginning. The older question
    // comes up again, but the count in the log is 1, since the bot's comment already answered it.
    storedWatermark = std::nullopt;
    startDaemon();
    EXPECT_TRUE(logged("⏳ После простоя SHOP-2: ждёт ответа (1 сообщ.)"));
    EXPECT_EQ(starter.calls.size(), 1u);
}

struct WorkdirCase {
    const char *name;
    bool configured;
    const char *expectedState; // %1 is the configured path
};

[[maybe_unused]] void PrintTo(const WorkdirCase &c, std::ostream *out)
{
    *out << c.name;
}

class DaemonWorkdirTest : public DaemonTest, public ::testing::WithParamInterface<WorkdirCase> {};

// A run without a usable directory still ends with a comment for the owner, who would otherwise
// see an assigned task with no sign of life.
TEST_P(DaemonWorkdirTest, WithoutAWorkdirTheTaskGetsTheWorkdirCommentAndCountsAgainstTheBudget)
{
    const QString missing = workDir.path() + "/missing";
    config.workdir = GetParam().configured ? std::optional<QString>(missing) : std::nullopt;
    startDaemon();
    EXPECT_TRUE(starter.calls.empty());
    // The two arg calls work in sequence: the first puts the state into the sentence, and the
    // second fills the %1 that the state may have brought along. For "не задан" no marker is left
    // and the text stays as it is.
    EXPECT_EQ(messages(task2),
              QStringList{QStringLiteral("Демон: workdir %1. Задайте каталог в конфиге (поле workdir) — "
                                         "git-репозиторий, каталог с ними или просто рабочие файлы. Задача не "
                                         "запущена.")
                              .arg(QString::fromUtf8(GetParam().expectedState).arg(missing))});
    // The refused run is counted although no session started, so a wrong workdir uses up the daily
    // budget as real runs do.
    EXPECT_EQ(daemon->runsToday(), 1);
}

INSTANTIATE_TEST_SUITE_P(Workdir, DaemonWorkdirTest,
                         ::testing::Values(WorkdirCase{"not_configured", false, "не задан"},
                                           WorkdirCase{"missing", true, "%1 не существует"}),
                         nameOf<WorkdirCase>);

struct AnswerCase {
    const char *name;
    const char *posted;    // what the agent posts through the tools, or empty
    const char *finalText; // the session's final text
    QStringList expected;  // the thread afterwards, newest first
};

[[maybe_unused]] void PrintTo(const AnswerCase &c, std::ostream *out)
{
    *out << c.name;
}

class DaemonAnswerTest : public DaemonTest, public ::testing::WithParamInterface<AnswerCase> {};

// The final text is a fallback: it is posted when the agent has not answered in the thread by
// itself, so that the owner gets one answer and not two.
TEST_P(DaemonAnswerTest, TheFinalTextIsPostedUnlessTheAgentAnsweredThroughTheTools)
{
    const QString posted = QString::fromUtf8(GetParam().posted);
    starter.fallback.finalText = QString::fromUtf8(GetParam().finalText);
    // An empty string means that the agent posts nothing. Otherwise its comment is written as the
    // session starts, before the final text is considered.
    if (!posted.isEmpty())
        starter.fallback.onStart = [this, posted](const QString &) {
            const QString message = posted;
            runTask(botClient->comment(task2, message));
        };
    startDaemon();
    EXPECT_EQ(messages(task2), GetParam().expected);
}

namespace {

// What the agent posts and answers, and the thread it leaves.
const std::vector<AnswerCase> &answerCases()
{
    // A local static is built on the first call and lives until the program ends, so the returned
    // reference stays valid. A context card does not count as an answer, hence two entries in its
    // case, and a text of mere blanks counts as empty and gives the warning.
    static const std::vector<AnswerCase> cases = {
        AnswerCase{"final_text", "", "Ответ", {"Ответ"}},
        AnswerCase{"answered_through_tools", "Ответил в треде", "Итог", {"Ответил в треде"}},
        AnswerCase{"context_card_is_no_answer", "📌 Контекст\nкарта", "Итог", {"Итог", "📌 Контекст\nкарта"}},
        AnswerCase{"empty_text", "", "  \n", {kEmptyAnswerWarning}},
        AnswerCase{"empty_text_but_answered", "Ответил", "", {"Ответил"}},
    };
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Answers, DaemonAnswerTest, ::testing::ValuesIn(answerCases()), nameOf<AnswerCase>);

TEST_F(DaemonTest, TheOwnersStopEndsTheRunWithItsComment)
{
    // Held sessions without a turn leave the run with no end of its own, so whatever ends it below
    // is the owner's stop.
    starter.fallback.hold = true;
    starter.fallback.turns = 0;
    startDaemon();
    daemon->stopRun("SHOP-1"); // not running: nothing, no line
    EXPECT_FALSE(loggedStart("⏹ SHOP-1"));
    daemon->stopRun("SHOP-2");
    idle();
    EXPECT_TRUE(starter.sessions[0].isNull() || starter.sessions[0]->killed);
    EXPECT_TRUE(logged("⏹ SHOP-2: прогон остановлен владельцем (кнопка run_stop)"));
    EXPECT_TRUE(logged("run SHOP-2: ⏹ Прогон остановлен владельцем"));
    // The stop's comment stands alone: the progress comment was removed and no final text or error
    // was posted for the killed session.
    EXPECT_EQ(messages(task2), QStringList{"⏹ Прогон остановлен владельцем"});
    // The request does not outlive the run.
    starter.fallback.hold = false;
    starter.fallback.turns = 1;
    // The fallback now finishes normally. A stop request left over from the first run would end
    // this one too, and its comment would be the newest instead of the answer.
    say(task2, "давай ещё раз");
    idle();
    EXPECT_EQ(messages(task2).value(0), "Готово: сделал");
}

// Sends the same stop command three times with different writers and payloads. The two that must
// be ignored come first, while the run is still alive to show that they had no effect.
TEST_F(DaemonTest, TheStopLinkCountsOnlyAsTheOwnersDeviceCommand)
{
    starter.fallback.hold = true;
    starter.fallback.turns = 0;
    startDaemon();
    ASSERT_TRUE(daemon->hasLiveSession("SHOP-2"));
    // QPointer becomes null when its daemon is destroyed, and the handlers get the list through a
    // function, so they read it when a command arrives and not when they are built.
    std::vector<QPointer<Daemon>> daemons{daemon.get()};
    const DeviceCmdHandlers handlers = runStopHandlers([&] { return daemons; });
    // One pass over the commands addressed to dev-A. It returns the watermark to start the next
    // pass from, so a command that was rejected is not looked at again.
    auto drain = [&](const QString &watermark) {
        // A coroutine lambda reads its captures from the lambda object and not from a copy of its
        // own. The fetch object must therefore live until the task is done, which holds here
        // because runTask waits for it.
        DeviceCmdFetch fetch = [this, watermark]() -> QCoro::Task<std::vector<DeviceCmdRow>> {
            co_return deviceCmdsFor(*replica, QStringLiteral("dev-A"), watermark);
        };
        return runTask(client->drainDeviceCmds(fetch, handlers, QDateTime::fromMSecsSinceEpoch(now), watermark));
    };
    // Written by the bot's own client (as any page could make it do): consumed, not obeyed.
    botClient->sendDeviceCmd("dev-A", device_cmd_kind::runStop, "SHOP-2");
    const QString watermark = drain(QString());
    idle();
    EXPECT_TRUE(daemon->hasLiveSession("SHOP-2"));
    // A payload that is no task key is ignored.
    client->sendDeviceCmd("dev-A", device_cmd_kind::runStop, "../SHOP-2");
    // The owner wrote this one, but the payload must be a task key as a whole; SHOP-2 inside a
    // longer string is not picked out.
    const QString second = drain(watermark);
    EXPECT_TRUE(daemon->hasLiveSession("SHOP-2"));
    client->sendDeviceCmd("dev-A", device_cmd_kind::runStop, "SHOP-2");
    drain(second);
    idle();
    EXPECT_FALSE(daemon->hasLiveSession("SHOP-2"));
    EXPECT_EQ(messages(task2), QStringList{"⏹ Прогон остановлен владельцем"});
}

// A failure ends in a comment with the error in a code block, and the session identifier is kept
// so that the next run can go on from where it broke off.
TEST_F(DaemonTest, AFailedSessionIsReportedAndItsSessionStillStored)
{
    starter.fallback.error = "Агент завершился с кодом 3";
    starter.fallback.sessionId = "failed-session-1";
    startDaemon();
    EXPECT_TRUE(logged("run SHOP-2: Агент завершился с кодом 3"));
    EXPECT_EQ(messages(task2), QStringList{"⚠ Прогон упал с ошибкой:\n\n```\nАгент завершился с кодом 3\n```"});
    EXPECT_EQ(daemon->sessions()["SHOP-2"], "failed-session-1");

    // A session that cannot start fails the run the same way.
    starter.startFailure = "нет такой программы";
    say(task2, "ещё");
    idle();
    EXPECT_EQ(messages(task2).value(0), "⚠ Прогон упал с ошибкой:\n\n```\nнет такой программы\n```");
    EXPECT_TRUE(progressComments(task2).isEmpty());
}

TEST_F(DaemonTest, AnIdentifierTheToolReportsWhileRunningIsStoredAtOnce)
{
    // Known only once the tool runs (Claude Code's init line, Codex's
    // thread.started), and kept then, so a crash of the host resumes it.
    starter.fallback.sessionId = std::nullopt;
    starter.fallback.reports = QStringLiteral("reported-session-1");
    starter.fallback.hold = true;
    startDaemon();
    ASSERT_TRUE(daemon->hasLiveSession("SHOP-2"));
    EXPECT_EQ(daemon->sessions()["SHOP-2"], "reported-session-1");
    // The file is checked as well as the memory, because after a crash the file is all that a new
    // daemon can read.
    EXPECT_TRUE(orvane::test::readFile(botDir.filePath("sessions.json")).contains("reported-session-1"));

    // The session ends naming none (the tool failed before going anywhere):
    // nothing is left to resume.
    ASSERT_TRUE(starter.last());
    starter.last()->end(QStringLiteral("API Error: 402"));
    idle();
    EXPECT_FALSE(daemon->hasLiveSession("SHOP-2"));
    // The entry is removed and not left as it was, so the next run of the task starts a new
    // session.
    EXPECT_EQ(daemon->sessions()["SHOP-2"], std::nullopt);
    EXPECT_EQ(messages(task2).value(0), "⚠ Прогон упал с ошибкой:\n\n```\nAPI Error: 402\n```");
}

// firstError, firstText and firstTurns describe how the resumed session ends, and starts is the
// number of sessions that follow from it. With storeKept the old identifier stays; otherwise that
// of the cold session replaces it.
struct DriveCase {
    const char *name;
    std::optional<const char *> firstError;
    const char *firstText;
    int firstTurns;
    size_t starts;
    const char *logLine;
    bool storeKept;
};

[[maybe_unused]] void PrintTo(const DriveCase &c, std::ostream *out)
{
    *out << c.name;
}

class DaemonDriveTest : public DaemonTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DaemonDriveTest, AResumedSessionThatCannotGoOnFallsBackToAColdStart)
{
    // A stored session from an earlier run.
    writeFile(botDir.filePath("sessions.json"), R"({"SHOP-2":"stored-session-99"})");
    SessionScript first;
    first.turns = GetParam().firstTurns;
    first.finalText = GetParam().firstText;
    first.sessionId = "stored-session-99";
    if (GetParam().firstError)
        first.error = QString::fromUtf8(*GetParam().firstError);
    // The queued script plays the resumed session. A cold start, if one follows, plays the
    // fallback, whose identifier sess-0123456789 is what tells the two apart at the end.
    starter.scripts.push_back(first);
    startDaemon();
    ASSERT_EQ(starter.calls.size(), GetParam().starts);
    EXPECT_EQ(starter.calls[0].resume, "stored-session-99");
    if (GetParam().starts == 2) {
        EXPECT_EQ(starter.calls[1].resume, std::nullopt);
        // A cold session knows nothing of the earlier conversation, so it needs everything the
        // first call was given, not a shortened follow-up.
        EXPECT_EQ(starter.calls[1].prompt, starter.calls[0].prompt) << "the full prompt again";
    }
    EXPECT_TRUE(logged(QString::fromUtf8(GetParam().logLine))) << logLines.join('\n').toStdString();
    EXPECT_EQ(daemon->sessions()["SHOP-2"].has_value(), true);
    if (GetParam().storeKept)
        EXPECT_EQ(daemon->sessions()["SHOP-2"], "stored-session-99");
    else
        EXPECT_EQ(daemon->sessions()["SHOP-2"], "sess-0123456789");
}

namespace {

// A stored session that cannot go on, by how it fails.
const std::vector<DriveCase> &driveCases()
{
    // An error before a finished turn means that the resume failed. A finished turn whose text
    // says the prompt is too long means a full context, even without an error. An error after a
    // turn is an ordinary failed run: one start, and the identifier stays.
    static const std::vector<DriveCase> cases = {
        DriveCase{"resume_refused", "No conversation found", "", 0, 2,
                  "↻ SHOP-2: сессия stored-s не возобновилась (No conversation found) — холодный старт", false},
        DriveCase{"context_exhausted", std::nullopt, "Error: PROMPT is Too Long", 1, 2,
                  "↻ SHOP-2: сессия stored-s исчерпала контекстное окно — холодный старт", false},
        DriveCase{"failed_after_a_turn", "сломался", "", 1, 1, "run SHOP-2: сломался", true},
    };
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Drive, DaemonDriveTest, ::testing::ValuesIn(driveCases()), nameOf<DriveCase>);

// Attachment names come from outside and may clash or contain paths. The test checks where the
// copies land, how they are renamed, and that cleanup takes the copies and leaves the user's file.
TEST_F(DaemonTest, AttachmentsAreCopiedUnderBaseNamesBesideTheUsersOwnFiles)
{
    const QString folder = workDir.path() + "/attachments/shop-2";
    QDir().mkpath(folder);
    writeFile(folder + "/report.pdf", "мой собственный");
    QTemporaryDir sources;
    // The declared size is separate from the bytes on disk. For a1 it is 2048 while the content is
    // 12 bytes long, so the "2.0 КБ" in the prompt shows that the declared value is used.
    auto attach = [&](const QString &id, const QString &name, const QByteArray &bytes, std::optional<qint64> size) {
        const QString path = sources.filePath(id);
        writeFile(path, bytes);
        fetcher->files[id] = path;
        client->attachUploaded(id, task2, std::nullopt, name, std::nullopt, size.value_or(bytes.size()), std::nullopt);
    };
    // Both names come down to report.pdf, which the user's file already holds, so the copies
    // become "report (2).pdf" and "report (3).pdf" in the order of arrival.
    attach("a1", "report.pdf", "первый", 2048);
    attach("a2", "dir/report.pdf", "второй", std::nullopt);
    // Just the last part of the name is used, so the file lands in the attachments folder as
    // evil.sh. The four steps up would otherwise lead out of the work directory.
    attach("a3", "../../../../evil.sh", "#!/bin/sh", std::nullopt);
    // The fetcher has no file for this identifier. The attachment is left out of the prompt, and
    // the run starts without it.
    client->attachUploaded("a4", task2, std::nullopt, "gone.txt", std::nullopt, 1, std::nullopt); // not fetchable
    settle();
    // The copies exist only while the run lasts, so their contents are compared from inside the
    // session. The later check of the call count proves that this code was reached.
    starter.fallback.onStart = [&](const QString &) {
        EXPECT_EQ(orvane::test::readFile(folder + "/report (2).pdf"), "первый");
        EXPECT_EQ(orvane::test::readFile(folder + "/report (3).pdf"), "второй");
        EXPECT_EQ(orvane::test::readFile(folder + "/evil.sh"), "#!/bin/sh");
    };
    startDaemon();
    ASSERT_EQ(starter.calls.size(), 1u);
    const QString &prompt = starter.calls[0].prompt;
    EXPECT_TRUE(prompt.contains("- " + folder + "/report (2).pdf (2.0 КБ)")) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains("- " + folder + "/evil.sh (9 Б)"));
    EXPECT_FALSE(prompt.contains("gone.txt"));
    // The copies went at the end; the user's file stayed untouched.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"report.pdf"});
    EXPECT_EQ(orvane::test::readFile(folder + "/report.pdf"), "мой собственный");
    EXPECT_FALSE(QFileInfo::exists(workDir.path() + "/evil.sh"));
}

// Each write of the comment is an operation in the replica, so the test counts operations to see a
// rewrite that would leave the text looking the same.
TEST_F(DaemonTest, TheProgressCommentIsRewrittenOnlyWhenItsTextChanged)
{
    pulseInterval = std::chrono::milliseconds(40);
    starter.fallback.hold = true;
    starter.fallback.turns = 0;
    starter.fallback.tails = QStringList{"читаю код"};
    startDaemon();
    const QString link = "https://orvane.example/cmd/run-stop?task=SHOP-2";
    // The clock is part of the expected text. As the injected time stands still, the text settles
    // and later ticks have nothing new to say.
    ASSERT_TRUE(waitUntil([&] { return progressComments(task2) == QStringList{pulseTick(clock, "читаю код", link)}; }));
    const qint64 ops = opCount();
    waitUntil([] { return false; }, 200); // five ticks with nothing new
    EXPECT_EQ(opCount(), ops) << "unchanged text is not written again";
    clock = clock.addSecs(60);
    ASSERT_TRUE(waitUntil([&] { return progressComments(task2) == QStringList{pulseTick(clock, "читаю код", link)}; }));
    // A minute on the clock changes the text once, so exactly one operation is added however many
    // ticks pass meanwhile.
    EXPECT_EQ(opCount(), ops + 1);
    starter.last()->setHold(false);
    starter.last()->end();
    idle();
    EXPECT_TRUE(progressComments(task2).isEmpty());
}

// The key becomes a folder and a branch name, so a key with path parts in it must stop the task
// before a directory or worktree is made.
TEST_F(DaemonTest, ATaskWhoseKeyBreaksTheProjectKeyRuleNeverBecomesAFolderOrBranch)
{
    const QString repo = makeRepoWithOrigin(workDir.path(), "app");
    config.workdir = repo;
    // A project key as a hostile server might send it.
    Statement s = replica->db().prepare("UPDATE project SET key = ? WHERE id = ?");
    s.bindList({SqlValue(QStringLiteral("../../X")), SqlValue(shop)});
    s.step();
    // One message is written before the start and one after it, so both the catch-up at start and
    // the live inbox have to turn the key down.
    say(task2, "запусти");
    startDaemon();
    say(task2, "ещё раз");
    idle();
    EXPECT_TRUE(loggedStart("инбокс: сообщение задачи без годного ключа пропущено")) << logLines.join('\n').toStdString();
    EXPECT_TRUE(starter.calls.empty());
    EXPECT_FALSE(QFileInfo::exists(workDir.path() + "/runs"));
    EXPECT_EQ(worktreeList(repo).size(), 1);
}

TEST_F(DaemonTest, AttachmentsOfAMessageForALiveSessionJoinTheRunsFolder)
{
    holdFirstSession();
    startDaemon();
    FakeSession *session = starter.last();
    ASSERT_NE(session, nullptr);
    QTemporaryDir sources;
    const QString source = sources.filePath("log.txt");
    writeFile(source, "строка лога");
    fetcher->files["f1"] = source;
    const QString comment = say(task2, "Вот лог");
    // The attachment is tied to the comment by its identifier and written before the event loop
    // runs again, so it is there when the daemon handles the comment. The declared 20 bytes are
    // what the line shows, although the text itself takes 21.
    client->attachUploaded("f1", task2, comment, "log.txt", std::nullopt, 20, std::nullopt);
    idle();
    const QString copy = workDir.path() + "/attachments/shop-2/log.txt";
    // The comment brings its attachment, and the attachment's own inbox item
    // lists the same copy again without copying it twice.
    const QString line = "\n\nНовые вложения (положены в каталог прогона):\n- " + copy + " (20 Б)";
    ASSERT_EQ(session->sent.size(), 2) << session->sent.join("|").toStdString();
    // Both sides are turned into std::string so that a mismatch prints readable text.
    EXPECT_EQ(session->sent[0].toStdString(), (kSendIntoSessionPrefix + "Вот лог" + line).toStdString());
    EXPECT_EQ(session->sent[1].toStdString(), (kSendIntoSessionPrefix + "📎 вложение «log.txt»" + line).toStdString());
    EXPECT_EQ(QDir(workDir.path() + "/attachments/shop-2").entryList(QDir::Files), QStringList{"log.txt"});
    EXPECT_EQ(orvane::test::readFile(copy), "строка лога");
    // The hold is lifted before the turn. The finished turn can then end the session and with it
    // the run, which is when the copies are removed.
    session->setHold(false);
    session->turn();
    idle();
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the run's copies go with the run";
}

TEST_F(DaemonTest, StartRefusesAMemberThatIsNoBotAndWarnsOfAMissingRunner)
{
    // Starts from the usual inputs and swaps in the owner's client, so the member's kind is the
    // one reason left for the refusal.
    DaemonInputs asOwner = inputs();
    asOwner.client = client.get();
    Daemon notABot(asOwner);
    // The catch makes the message itself checkable, and FAIL covers the case in which start
    // returns normally.
    try {
        runTask(notABot.start());
        FAIL() << "started";
    } catch (const AgentError &e) {
        EXPECT_EQ(e.message(),
                  "Токен не агентский: owner@example.com. Возьмите токен, выданный при создании агента.");
    }

    // A configured runner that is missing gives a warning and does not prevent the start: the
    // second line below names the runner found instead.
    config.runnerPath = workDir.path() + "/moved/claude";
    startDaemon();
    EXPECT_TRUE(logged("⚠ Раннер не найден: " + workDir.path() +
                       "/moved/claude — раннер переставлен? Обновите runnerPath в config.json."));
    EXPECT_TRUE(logged("Агент Бот слушает https://tracker.example (сборка 3.0.0-638, раннер " +
                       orvane::test::agentStandinPath() + ", workdir " + workDir.path() + ")"));
}

// A killed session that was resumed and had no turn looks just like a resume that failed, which
// normally leads to a cold start. The owner's request has to win, or the stop would start a new
// session.
TEST_F(DaemonTest, AnOwnersStopOfAResumedSessionBeforeItsFirstTurnStartsNoColdSession)
{
    writeFile(botDir.filePath("sessions.json"), R"({"SHOP-2":"stored-session-99"})");
    holdFirstSession();
    startDaemon();
    ASSERT_EQ(starter.calls.size(), 1u);
    daemon->stopRun("SHOP-2");
    idle();
    EXPECT_EQ(starter.calls.size(), 1u);
    // The line about a cold start is still logged, with the kill showing as code -9, but the call
    // count above proves that no session followed.
    EXPECT_TRUE(logged("↻ SHOP-2: сессия stored-s не возобновилась (Агент завершился с кодом -9) — холодный старт"));
    EXPECT_EQ(messages(task2), QStringList{"⏹ Прогон остановлен владельцем"});
}

// A run cut off after the agent wrote its context card (and before the next
// pulse) still stands as its placeholder: the next start takes it up, and the
// owner's message before the card still waits for its answer.
TEST_F(DaemonTest, ARunCutOffAfterTheContextCardIsTakenUpAgain)
{
    // Written before the start and before the card, this is the message that must still count as
    // unanswered after the restart, although a newer comment of the bot follows it.
    say(task2, "Сделай оплату");
    SessionScript carded;
    carded.turns = 0;
    carded.hold = true;
    carded.onStart = [this](const QString &) { runTask(botClient->comment(task2, "📌 Контекст\nоплата картой")); };
    starter.scripts.push_back(carded);
    startDaemon();
    ASSERT_EQ(progressComments(task2).size(), 1);
    ASSERT_EQ(messages(task2).value(0), "📌 Контекст\nоплата картой") << "the card is the bot's newest comment";
    // The host goes without its daemon's stop (a crash, a kill -9), and its
    // agent's session ends with it: the run that waited on the session ends
    // (it finds its daemon gone) instead of waiting for ever.
    QPointer<FakeSession> first = starter.sessions[0];
    daemon.reset();
    ASSERT_TRUE(first);
    first->kill();
    idle();
    EXPECT_TRUE(first.isNull()) << "the run that held the session is over";

    logLines.clear();
    storedWatermark = persisted;
    startDaemon();
    EXPECT_TRUE(logged("↻ SHOP-2: прогон прерван рестартом — подхватываю (1 сообщ.)"))
        << logLines.join('\n').toStdString();
    ASSERT_EQ(starter.calls.size(), 2u);
    EXPECT_TRUE(starter.calls[1].prompt.contains("## Новые сообщения (ожидают ответа)\nЯ: Сделай оплату\n\n"))
        << starter.calls[1].prompt.toStdString();
    // The card goes into its own section without its first line, so the marker that identifies it
    // in the thread is not repeated in the prompt.
    EXPECT_TRUE(starter.calls[1].prompt.contains("## Контекст-карточка\nоплата картой"));
    EXPECT_EQ(messages(task2), (QStringList{"Готово: сделал", "📌 Контекст\nоплата картой", "Сделай оплату"}));
}

// A bot deleted while it works: its runs end as the owner's stop ends them,
// their clean worktrees go, and nothing starts any more.
TEST_F(DaemonTest, RetiringEndsTheRunsAsTheOwnersStopAndRemovesTheirCleanWorktrees)
{
    // A real repository is needed here, since removal of the worktree and survival of the branch
    // are both read back from git.
    const QString repo = makeRepoWithOrigin(workDir.path(), "app");
    config.workdir = repo;
    holdFirstSession();
    startDaemon();
    ASSERT_TRUE(daemon->hasLiveSession("SHOP-2"));
    ASSERT_TRUE(QFileInfo::exists(workDir.path() + "/runs/shop-2"));
    runTask(daemon->retire());
    idle();
    EXPECT_TRUE(logged("⏹ SHOP-2: прогон остановлен — бот удаляется"));
    EXPECT_TRUE(logged("run SHOP-2: ⏹ Прогон остановлен владельцем"));
    EXPECT_EQ(messages(task2), QStringList{"⏹ Прогон остановлен владельцем"}) << "the progress comment is gone";
    EXPECT_EQ(worktreeList(repo), QStringList{QDir(repo).canonicalPath()});
    EXPECT_FALSE(git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/shop-2"}).isEmpty());
    // The owner's message would normally bring the task back, as in the stop test above, so an
    // unchanged call count shows that retiring is final.
    say(task2, "ещё");
    idle();
    EXPECT_EQ(starter.calls.size(), 1u) << "a retired daemon starts nothing";
    EXPECT_EQ(daemon->runningCount(), 0);
}

// The workdir is looked at by every run: one deleted while its catalog is
// cached is reported, not made again, and a new catalog is made once it is
// back.
TEST_F(DaemonTest, AWorkdirDeletedAfterItsCatalogWasMadeIsReportedAndNotMadeAgain)
{
    // The workdir is a folder that contains repositories and not a repository itself, so the
    // daemon has to make a catalog of what lies inside.
    const QString folder = workDir.path() + "/projects";
    QDir().mkpath(folder);
    makeRepoWithOrigin(folder, "app");
    config.workdir = folder;
    startDaemon();
    ASSERT_EQ(starter.calls.size(), 1u);
    EXPECT_TRUE(logged("Workdir " + folder + ": репозиториев 1 (app)"));

    // The first run has finished by now, and the catalog still names app. The next run must notice
    // the missing folder in spite of that.
    QDir(folder).removeRecursively();
    say(task2, "ещё раз");
    idle();
    EXPECT_EQ(starter.calls.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the run made the folder again";
    EXPECT_EQ(messages(task2).value(0),
              QStringLiteral("Демон: workdir %1 не существует. Задайте каталог в конфиге (поле workdir) — "
                             "git-репозиторий, каталог с ними или просто рабочие файлы. Задача не запущена.")
                  .arg(folder));

    QDir().mkpath(folder);
    // A repository with another name tells a new catalog from the cached one, which would still
    // list app.
    makeRepoWithOrigin(folder, "shop");
    say(task2, "папка вернулась");
    idle();
    ASSERT_EQ(starter.calls.size(), 2u);
    EXPECT_TRUE(logged("Workdir " + folder + ": репозиториев 1 (shop)")) << "the catalog is made anew";
    EXPECT_TRUE(starter.calls[1].prompt.contains(folder + "/shop")) << starter.calls[1].prompt.toStdString();
}

// A failed run's worktree goes when it holds nothing to look at; one with
// changes or commits stays.
TEST_F(DaemonTest, AFailedRunsWorktreeGoesOnlyWhenItHoldsNothing)
{
    const QString repo = makeRepoWithOrigin(workDir.path(), "app");
    config.workdir = repo;
    const QString runDir = workDir.path() + "/runs/shop-2";
    // Three runs of the same task fail with the same error and differ just in what they leave
    // behind: nothing, an uncommitted file, and a commit.
    SessionScript clean;
    clean.error = QStringLiteral("Агент завершился с кодом 1");
    SessionScript dirty = clean;
    dirty.onStart = [](const QString &dir) { writeFile(dir + "/half.txt", "начато"); };
    SessionScript committed = clean;
    // This run works in the worktree the second one left. It deletes half.txt first, so the commit
    // is the one thing that can keep the directory.
    committed.onStart = [](const QString &dir) {
        QFile::remove(dir + "/half.txt");
        writeFile(dir + "/done.txt", "сделано");
        git(dir, {"add", "done.txt"});
        // The identity is given on the command line so that the commit works on a machine without
        // a git user set up.
        git(dir, {"-c", "user.email=a@b", "-c", "user.name=a", "commit", "-q", "-m", "Сделано"});
    };
    starter.scripts = {clean, dirty, committed};
    startDaemon();
    EXPECT_TRUE(loggedStart("run SHOP-2: Агент завершился с кодом 1"));
    EXPECT_TRUE(logged("🧹 SHOP-2: worktree прогона убран — в нём ничего не сделано"));
    EXPECT_EQ(worktreeList(repo), QStringList{QDir(repo).canonicalPath()});
    // Removing the worktree does not remove the branch, so the next run of the task still finds
    // it.
    EXPECT_FALSE(git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/shop-2"}).isEmpty());

    // Cleared so that the missing cleanup line below speaks for the second and third runs and is
    // not hidden by the first one's.
    logLines.clear();
    say(task2, "ещё");
    idle();
    ASSERT_EQ(starter.calls.size(), 2u);
    EXPECT_TRUE(QFileInfo::exists(runDir + "/half.txt")) << "uncommitted work stays";
    EXPECT_FALSE(loggedStart("🧹 SHOP-2"));

    say(task2, "и ещё");
    idle();
    ASSERT_EQ(starter.calls.size(), 3u);
    EXPECT_TRUE(QFileInfo::exists(runDir + "/done.txt")) << "a worktree with commits stays";
    EXPECT_FALSE(loggedStart("🧹 SHOP-2"));
}
