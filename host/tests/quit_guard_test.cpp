// The quit guard's question, its time limit, the keep-awake undo and the
// command runner it uses (real child processes).

#include "host/quit_guard.h"
#include "host_doubles.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

using namespace std::chrono_literals;

// The quit decision is tested without touching the machine's sleep settings: commands go to a
// recorder that keeps each command line and returns prepared text. In the guard tests a scripted
// reply to activeRunCount leads to a question or straight to quitting, and a quit runs the
// keep-awake undo through the recorder. The undo is then tested alone over a table of reasons and
// outputs. The last tests start real child processes to check the runner's own results.
struct RecordingRunner {
    QStringList commands;
    QString pmsetOutput;
    // The returned function keeps a pointer to this recorder, so the recorder must stay in place
    // and outlive whatever runs commands through it.
    KeepAwakeUndo::Runner runner()
    {
        return [this](QString program, QStringList args) -> QCoro::Task<std::optional<QString>> {
            // Program and arguments are joined by spaces, giving lines such as "/usr/bin/pmset -g"
            // that the tests compare whole.
            commands << (QStringList{program} + args).join(' ');
            std::optional<QString> out;
            // Only a direct pmset call gets output. When sudo runs pmset the program is sudo, so
            // the result is nullopt, the same value runProcess gives for a failure.
            if (program.endsWith("pmset"))
                out = pmsetOutput;
            co_return out;
        };
    }
};

struct Guard : ::testing::Test {
    MethodChannel channel{QStringLiteral("orvane.app")};
    ScriptedApp app{channel};
    RecordingRunner commands;
    bool setByUs = true;
    // Declared after commands and before guard, because it uses the recorder and the guard is
    // given its address. Members are destroyed in reverse order, so each outlives its user.
    KeepAwakeUndo undo{KeepAwakeUndo::Options{commands.runner(), [this] { return setByUs; }}};
    QList<qint64> asked;
    bool answerQuit = false;
    std::unique_ptr<QuitGuard> guard;

    void SetUp() override
    {
        // Reports sleep as disabled, so with setByUs true a quit has something to undo.
        commands.pmsetOutput = " SleepDisabled\t\t1\n";
        QuitGuard::Options options;
        options.confirm = [this](qint64 runs) -> QCoro::Task<bool> {
            asked << runs;
            const bool quit = answerQuit;
            co_return quit;
        };
        options.undo = &undo;
        // Much shorter than the default limit, so the test with a silent application ends quickly.
        options.answerLimit = 200ms;
        guard = std::make_unique<QuitGuard>(options);
        guard->setChannel(&channel);
    }
    // The list is searched for the whole command line, so a changed flag or path makes this false.
    bool ranUndo() const { return commands.commands.contains("/usr/bin/sudo -n /usr/bin/pmset -a disablesleep 0"); }
};

TEST_F(Guard, ActiveRunsAskAndCancelKeepsRunning)
{
    app.answers["activeRunCount"] = {ChannelReply::of(qint64(3))};
    EXPECT_FALSE(runTask(guard->shouldTerminate(QuitReason::user)));
    EXPECT_EQ(asked, QList<qint64>{3});
    // After Cancel not even the reading command runs: the undo belongs to a quit that goes ahead.
    EXPECT_TRUE(commands.commands.isEmpty()) << "sleep settings untouched";
    EXPECT_EQ(QuitGuard::questionTitle(3), "Идут прогоны агентов: 3");
    EXPECT_FALSE(QuitGuard::questionText().contains("не сохранятся")) << "interrupted runs are answered at the next start";
}

TEST_F(Guard, QuitAnywayQuitsAndUndoesKeepAwake)
{
    app.answers["activeRunCount"] = {ChannelReply::of(qint64(3))};
    answerQuit = true;
    EXPECT_TRUE(runTask(guard->shouldTerminate(QuitReason::user)));
    // The exact list also fixes the order: the setting is read first and cleared only after it
    // reads 1.
    EXPECT_EQ(commands.commands, (QStringList{"/usr/bin/pmset -g", "/usr/bin/sudo -n /usr/bin/pmset -a disablesleep 0"}));
}

// Replies that must not open a question. Only a positive integer counts as active runs, so the
// text "3" and the double 3.0 are not converted, and an error or a missing reply does not block
// the quit.
struct QuietAnswer {
    const char *name;
    ChannelReply reply;
};
void PrintTo(const QuietAnswer &a, std::ostream *os) { *os << a.name; }

struct GuardAnswers : Guard, ::testing::WithParamInterface<QuietAnswer> {};

TEST_P(GuardAnswers, QuitsWithoutAQuestion)
{
    app.answers["activeRunCount"] = {GetParam().reply};
    EXPECT_TRUE(runTask(guard->shouldTerminate(QuitReason::user)));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(ranUndo());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, GuardAnswers,
    ::testing::Values(QuietAnswer{"Zero", ChannelReply::of(qint64(0))},
                      QuietAnswer{"Negative", ChannelReply::of(qint64(-2))}, QuietAnswer{"Null", ChannelReply::none()},
                      QuietAnswer{"Text", ChannelReply::of(QStringLiteral("3"))},
                      QuietAnswer{"Double", ChannelReply::of(3.0)},
                      QuietAnswer{"Error", ChannelReply::error("x", "broken")},
                      QuietAnswer{"NotImplemented", ChannelReply::notImplemented()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Guard, ASilentApplicationGetsItsTimeLimitThenTheProgramQuits)
{
    app.silent = {"activeRunCount"};
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(runTask(guard->shouldTerminate(QuitReason::user)));
    // The limit is 200 ms; the lower bound of 150 leaves room for timer inaccuracy, and the wide
    // upper bound for a slow machine.
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(asked.isEmpty());
    // The fixture overrides the limit, so the default is checked on its own.
    EXPECT_EQ(QuitGuard::kAnswerLimit, 3000ms);
}

TEST_F(Guard, NoChannelQuitsAtOnce)
{
    // With no channel there is nobody to ask, yet the undo still has to run.
    guard->setChannel(nullptr);
    EXPECT_TRUE(runTask(guard->shouldTerminate(QuitReason::user)));
    EXPECT_TRUE(app.calls.isEmpty());
    EXPECT_TRUE(ranUndo());
}

// The two expectations mark how far the undo gets. Another reason than a user's quit, or a setting
// not made by this program, stops it before pmset is asked; after that, the SleepDisabled value
// decides about sudo.
struct UndoCase {
    const char *name;
    QuitReason reason;
    bool setByUs;
    const char *pmset;
    bool sudo;
    bool asksPmset;
};
void PrintTo(const UndoCase &c, std::ostream *os) { *os << c.name; }

struct KeepAwake : ::testing::TestWithParam<UndoCase> {};

TEST_P(KeepAwake, Undo)
{
    const UndoCase c = GetParam();
    RecordingRunner commands;
    commands.pmsetOutput = QString::fromUtf8(c.pmset);
    // The callback refers to the local case, which is fine because runTask finishes the undo
    // before the scope ends.
    KeepAwakeUndo undo({commands.runner(), [&] { return c.setByUs; }});
    runTask(undo.run(c.reason));
    EXPECT_EQ(commands.commands.contains("/usr/bin/pmset -g"), c.asksPmset);
    EXPECT_EQ(commands.commands.contains("/usr/bin/sudo -n /usr/bin/pmset -a disablesleep 0"), c.sudo);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepAwake,
    ::testing::Values(
        UndoCase{"UserQuitSleepDisabled", QuitReason::user, true, "Sleep 1\n SleepDisabled   1\n", true, true},
        UndoCase{"TabsBetween", QuitReason::user, true, "SleepDisabled\t1", true, true},
        UndoCase{"SleepDisabledZero", QuitReason::user, true, " SleepDisabled 0\n", false, true},
        UndoCase{"NoSuchLine", QuitReason::user, true, " hibernatemode 3\n", false, true},
        UndoCase{"NotSetByThisProgram", QuitReason::user, false, " SleepDisabled 1\n", false, false},
        UndoCase{"Shutdown", QuitReason::shutdown, true, " SleepDisabled 1\n", false, false},
        UndoCase{"Logout", QuitReason::logout, true, " SleepDisabled 1\n", false, false},
        UndoCase{"Restart", QuitReason::restart, true, " SleepDisabled 1\n", false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunProcess, OutputOfBothStreamsIsReadWhileWaiting)
{
    // 1 MiB on the error stream would fill a pipe nobody reads.
    const std::optional<QString> out = runTask(runProcess(
        "/bin/sh", {"-c", "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero | tr '\\0' a; echo; echo done"}));
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->endsWith("\ndone\n"));
    // The output is 1048576 letters, one newline from the bare echo and the five characters of
    // "done" with its newline, hence plus 6. The error stream's zeros are not part of it.
    EXPECT_EQ(out->size(), 1048576 + 6);
}

// Every kind of failure gives nullopt, so a caller cannot tell them apart, and output printed
// before a failing exit is dropped.
TEST(RunProcess, FailuresGiveNothing)
{
    EXPECT_EQ(runTask(runProcess("/bin/sh", {"-c", "echo x; exit 3"})), std::nullopt) << "status other than 0";
    EXPECT_EQ(runTask(runProcess("/no/such/program", {})), std::nullopt) << "cannot start";
    // The bytes 0xFF and 0xFE never occur in valid UTF-8. The command itself succeeds, so only the
    // decoding can fail here.
    EXPECT_EQ(runTask(runProcess("/bin/sh", {"-c", "printf '\\377\\376'"})), std::nullopt) << "not UTF-8";
    EXPECT_EQ(runTask(runProcess("/bin/sh", {"-c", "sleep 30"}, 200ms)), std::nullopt) << "killed after its limit";
    // The semicolon comes back as text: echo received the whole string as one argument and no
    // shell split it.
    EXPECT_EQ(runTask(runProcess("/bin/echo", {"a b; rm -rf /"})), std::optional<QString>("a b; rm -rf /\n"))
        << "arguments are not a shell string";
}

} // namespace
} // namespace orvane::host::test
