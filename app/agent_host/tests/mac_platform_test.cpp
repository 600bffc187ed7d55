// The macOS platform layer: the readers of pmset and ioreg output, the
// argument vectors of each switch path (recorded by a stand-in runner), and
// the administrator script run for real by /bin/sh in a temporary folder
// with stand-ins of visudo and pmset.

#include "agent_host_support.h"

#include "app/agent_host/mac_platform.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane::agent_host;
using namespace orvane::agent_host::test;
using orvane::test::runTask;

namespace {

// Every row's text goes through all four readers, so a row also pins what the other three make of
// a line that isn't theirs. An empty optional means no value was found. The two boolean readers
// have no such third state, so a missing line reads as false there.
struct ReaderCase {
    const char *name;
    const char *text;
    std::optional<int> speed;
    bool closed;
    bool disabled;
    std::optional<int> battery;
};

// GoogleTest finds this overload through the argument's type and prints the row's name in failures
// instead of the raw bytes of the struct.
[[maybe_unused]] void PrintTo(const ReaderCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadersTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReadersTest, ReadTheirLine)
{
    const ReaderCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(parseSpeedLimit(text), c.speed);
    EXPECT_EQ(clamshellClosed(text), c.closed);
    EXPECT_EQ(sleepDisabled(text), c.disabled);
    EXPECT_EQ(batteryPercent(text), c.battery);
}

// In "Throttled" the scheduler limit of 100 comes before the speed limit of 80, so the reader has
// to go by the label and not take the first number. In the last row the first percentage is 150,
// out of range, and the result is none: the reader must not move on to the 50. Row names become
// test names, so they hold letters and digits without spaces.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ReadersTest,
    ::testing::Values(
        ReaderCase{"Empty", "", {}, false, false, {}},
        ReaderCase{"SleepDisabledOn", "System-wide power settings:\n SleepDisabled\t\t1\n", {}, false, true, {}},
        ReaderCase{"SleepDisabledOff", " SleepDisabled\t\t0\n", {}, false, false, {}},
        ReaderCase{"Throttled", "CPU Power notify\n\tCPU_Scheduler_Limit \t= 100\n\tCPU_Speed_Limit \t= 80\n", 80,
                   false, false, {}},
        ReaderCase{"NoThermalLine", "Note: No thermal warning level has been recorded\n", {}, false, false, {}},
        ReaderCase{"LidClosedQuoted", "  | \"AppleClamshellState\" = Yes\n", {}, true, false, {}},
        ReaderCase{"LidOpenQuoted", "  | \"AppleClamshellState\" = No\n", {}, false, false, {}},
        ReaderCase{"Battery87", "Now drawing from 'Battery Power'\n -InternalBattery-0 (id=1)\t87%; discharging", {},
                   false, false, 87},
        ReaderCase{"Battery100", "-InternalBattery-0\t100%; charged", {}, false, false, 100},
        ReaderCase{"FirstPercentOutOfRange", "150% then 50%", {}, false, false, {}}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

// Plays the command runner: it writes down each call and answers from a table. The runner captures
// this object's address, so a recorder has to outlive the object under test, which is why the
// tests declare it first.
struct Recorder {
    std::vector<QStringList> calls;
    // A program has one answer however often it is called, and a program without an entry fails as
    // not found.
    std::map<QString, CommandOutcome> answers; // by program
    CommandRunner runner()
    {
        // Program and arguments are taken by value, so the coroutine's frame owns its copies even
        // if the caller's temporaries are gone.
        return [this](QString program, QStringList args) -> QCoro::Task<CommandOutcome> {
            calls.push_back(QStringList{program} + args);
            const auto it = answers.find(program);
            if (it == answers.end()) {
                CommandOutcome failed;
                failed.error = "not found";
                co_return failed;
            }
            co_return it->second;
        };
    }
};

// The outcome of a program that did start and ended with this code. A refusal by sudo is such an
// outcome with code 1, unlike a program that isn't found.
CommandOutcome exited(int code, const QString &out = {})
{
    CommandOutcome o;
    o.started = true;
    o.exitCode = code;
    o.out = out;
    return o;
}

TEST(PmsetKeepAwakeTest, EachSwitchPathIssuesItsCommands)
{
    {
        Recorder r;
        // With sudo succeeding, one command must be enough: no user lookup and no password dialog.
        // The -n option makes sudo fail rather than ask for a password.
        r.answers["sudo"] = exited(0);
        PmsetKeepAwake sw(r.runner());
        EXPECT_TRUE(runTask(sw.set(true)));
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0], (QStringList{"sudo", "-n", "/usr/bin/pmset", "-a", "disablesleep", "1"}));
    }
    {
        Recorder r;
        r.answers["sudo"] = exited(1);
        // The line break that id prints has to be cut off, since the script expected below is
        // built from plain "alice".
        r.answers["id"] = exited(0, "alice\n");
        r.answers["osascript"] = exited(0);
        PmsetKeepAwake sw(r.runner());
        EXPECT_TRUE(runTask(sw.set(false)));
        // An assertion rather than an expectation, because the lines below index up to the third
        // call.
        ASSERT_EQ(r.calls.size(), 3u);
        EXPECT_EQ(r.calls[1], (QStringList{"id", "-un"}));
        EXPECT_EQ(r.calls[2].mid(0, 2), (QStringList{"osascript", "-e"}));
        EXPECT_EQ(r.calls[2][2], "do shell script " + appleScriptString(setupScript("alice", false)) +
                                     " with administrator privileges");
        // The expected text above is built by the same functions as the actual one, so this
        // literal is the independent check that the user's name gets into the script.
        EXPECT_TRUE(r.calls[2][2].contains("u=alice;"));
    }
    {
        Recorder r;
        r.answers["sudo"] = exited(1);
        // The space makes the name unfit for a rule. The dialog then runs the bare pmset command,
        // and its exit code 1 makes set() return false.
        r.answers["id"] = exited(0, "John Smith\n");
        r.answers["osascript"] = exited(1); // cancelled
        PmsetKeepAwake sw(r.runner());
        EXPECT_FALSE(runTask(sw.set(true)));
        EXPECT_EQ(r.calls.back(), (QStringList{"osascript", "-e",
                                               "do shell script \"/usr/bin/pmset -a disablesleep 1\" with "
                                               "administrator privileges"}))
            << "an unusual name installs nothing";
    }
    {
        Recorder r;
        r.answers["pmset"] = exited(0, " SleepDisabled\t\t1\n");
        PmsetKeepAwake sw(r.runner());
        EXPECT_EQ(runTask(sw.isOn()), std::optional<bool>(true));
        Recorder none;
        PmsetKeepAwake missing(none.runner());
        EXPECT_EQ(runTask(missing.isOn()), std::nullopt) << "pmset missing reads as none";
    }
}

TEST(MacPowerReadingsTest, ReadingsUseTheirCommands)
{
    Recorder r;
    r.answers["ioreg"] = exited(0, "\"AppleClamshellState\" = Yes");
    // The text holds no speed limit, so 100, full speed, is supplied by the readings class. The
    // parser itself reports none for such text, as the reader rows show.
    r.answers["pmset"] = exited(0, "no limit here");
    MacPowerReadings power(r.runner());
    EXPECT_EQ(runTask(power.lidClosed()), std::optional<bool>(true));
    EXPECT_EQ(runTask(power.speedLimit()), std::optional<int>(100));
    EXPECT_EQ(r.calls[0], (QStringList{"ioreg", "-r", "-k", "AppleClamshellState", "-d", "4"}));
    EXPECT_EQ(r.calls[1], (QStringList{"pmset", "-g", "therm"}));
    // The same answer holds no percentage either, but here nothing is filled in: an unknown
    // battery level stays none.
    EXPECT_EQ(runTask(power.batteryPercent()), std::nullopt);
    EXPECT_EQ(r.calls[2], (QStringList{"pmset", "-g", "batt"}));
}

// The administrator script, run by /bin/sh against a folder of its own.
struct SetupScriptTest : ::testing::Test {
    QTemporaryDir dir;
    // Points the script at the temporary folder and the substitute programs, so that no real
    // sudoers file or power setting is touched.
    SudoersPaths paths;
    QString rules;

    void SetUp() override
    {
        paths.folder = dir.filePath("sudoers.d");
        QDir().mkpath(paths.folder);
        paths.visudo = dir.filePath("visudo");
        paths.pmset = dir.filePath("pmset");
        rules = paths.folder + "/orvane-caffeine";
        // Exits with 0 while the file "visudo-fails" is absent and with 1 once it exists, so a
        // test makes the check fail by creating that file.
        script(paths.visudo, "[ ! -f " + dir.filePath("visudo-fails").toUtf8() + " ]\n");
        // Appends its arguments as one line per call, which lets the tests count the switches and
        // see their order.
        script(paths.pmset, "echo \"$@\" >> " + dir.filePath("pmset.log").toUtf8() + "\n");
    }
    void script(const QString &path, const QByteArray &body)
    {
        orvane::test::writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    int run(const QString &user, bool value)
    {
        QProcess sh;
        sh.start("/bin/sh", {"-c", setupScript(user, value, paths)});
        sh.waitForFinished(10000);
        return sh.exitCode();
    }
    // Written out in full rather than taken from the code under test. The rule names
    // /usr/bin/pmset even though the script runs the substitute from the paths.
    static QString line(const QString &user)
    {
        return user + " ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 0, /usr/bin/pmset -a disablesleep 1";
    }
    QStringList ruleLines() const { return readText(rules).split('\n', Qt::SkipEmptyParts); }
    // The pattern needs a dot after "orvane", so it finds the script's temporary files but not the
    // installed "orvane-caffeine".
    QStringList leftovers() const
    {
        return QDir(paths.folder).entryList({"orvane.*"}, QDir::Files);
    }
};

TEST_F(SetupScriptTest, InstallsTheExactLineOnceAndKeepsOtherUsers)
{
    EXPECT_EQ(run("alice", true), 0);
    EXPECT_EQ(ruleLines(), QStringList{line("alice")});
    struct stat st {};
    ASSERT_EQ(::stat(rules.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits. 0440 lets owner and group read and nobody write, the
    // usual mode of a sudoers file.
    EXPECT_EQ(st.st_mode & 0777, 0440u);
    EXPECT_EQ(run("alice", false), 0);
    EXPECT_EQ(ruleLines(), QStringList{line("alice")}) << "a second install adds no line";

    // "al" is part of "alice" but not the same user.
    QFile::setPermissions(rules, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(run("al", true), 0);
    EXPECT_EQ(ruleLines(), (QStringList{line("alice"), line("al")})) << "other users' rules are kept";
    EXPECT_TRUE(leftovers().isEmpty()) << "the temporary file is removed";
    // Three runs give three lines: the switch happens on each run, including the second one, which
    // had no rule to add.
    EXPECT_EQ(readText(dir.filePath("pmset.log")).split('\n', Qt::SkipEmptyParts),
              (QStringList{"-a disablesleep 1", "-a disablesleep 0", "-a disablesleep 1"}));
}

TEST_F(SetupScriptTest, AFailedCheckInstallsNothingButStillSwitches)
{
    orvane::test::writeFile(dir.filePath("visudo-fails"), "");
    // The exit code stays 0 because the switch itself worked. The refused rule shows in the
    // missing file, not in the result.
    EXPECT_EQ(run("bob", true), 0);
    EXPECT_FALSE(QFile::exists(rules));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(readText(dir.filePath("pmset.log")), "-a disablesleep 1\n");
}

} // namespace
