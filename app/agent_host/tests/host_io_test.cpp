// The agent host's work on the computer: bot files (log tail, changed
// settings, deleting a bot's folder with links and paths outside the agents
// directory), the folder choice, finding the agent tools through a login
// shell and the usual folders, a tool's models, and the end-to-end check of
// a new bot with the stand-in tool.

#include "agent_host_support.h"

#include "agent/agent_paths.h"
#include "app/agent_host/host_io.h"

#include <QFile>

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::agent_host;
using namespace orvane::agent_host::test;
using namespace std::chrono_literals;
using orvane::test::runTask;

namespace {

// Checks HostIo against real files and real child processes, all kept in temporary folders. Shell
// scripts made by writeScript, with the first line and execute bit they need to be started, play
// the login shell and the agent tools. The fixture moves the data directory before it asks for the
// agents directory, so bot folders are created under the temporary one. A test writes a bot's
// config or a tool script, calls a HostIo built by io(), then compares the returned value and what
// is left on disk.
void writeScript(const QString &path, const QByteArray &body)
{
    orvane::test::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Where a script is placed decides how it can be found: the tools folder comes first on the fake
// login shell's path, while the fallback folder is known to HostIo only through its options.
struct HostIoTest : ::testing::Test {
    QTemporaryDir data;
    QTemporaryDir tools;
    QTemporaryDir fallback;
    // Initialised when the fixture is constructed, before SetUp changes the variable, so TearDown
    // has the earlier value to put back.
    QByteArray oldData = qgetenv("XDG_DATA_HOME");
    QString agents;

    void SetUp() override
    {
        // Must come before agentsDir(), or the tests would create and delete bot folders under the
        // user's own data directory.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        agents = agentsDir();
        QDir().mkpath(agents);
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", oldData); }

    // A login shell whose search path is the tools folder.
    QString shell()
    {
        const QString path = tools.filePath("login-shell");
        // Sets the path, drops the flags and runs the command that follows: "-l -c 'which claude'"
        // becomes /bin/sh -c "which claude" and prints the script in the tools folder. The flags
        // have to arrive as separate words with -l first. The system folders stay on the path so
        // that commands such as which still work, but come last so that a scripted tool wins.
        writeScript(path, "PATH=\"" + tools.path().toUtf8() +
                              ":/usr/bin:/bin\"; export PATH\n[ \"$1\" = -l ] && shift\n[ \"$1\" = -c ] && shift\n"
                              "exec /bin/sh -c \"$1\"\n");
        return path;
    }
    // Each call writes the shell script again and returns a new HostIo, so successive calls in a
    // test share nothing but the files on disk.
    HostIo io()
    {
        HostIo::Options options;
        options.shell = shell();
        options.fallbackFolders = {fallback.path()};
        options.versionLimit = 5s;
        options.verifyLimit = 20s;
        return HostIo(options);
    }
};

TEST_F(HostIoTest, LogTailGivesTheLastLines)
{
    const QString config = writeBot(agents, "local-a", "{}");
    EXPECT_EQ(io().macBotLogTail(config), QString()) << "no log yet";
    QByteArray text;
    for (int i = 1; i <= 100; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    // The caller passes the config path, and the log is looked up beside it in the bot's folder.
    orvane::test::writeFile(QFileInfo(config).dir().filePath("agent.log"), text);
    const QStringList tail = io().macBotLogTail(config).split('\n');
    // Of 100 lines the default keeps the last 40, which start at 100 - 40 + 1 = 61. The newline
    // that ends the log must not count as a line, or the last entry would be empty.
    ASSERT_EQ(tail.size(), 40);
    EXPECT_EQ(tail.front(), "line 61");
    EXPECT_EQ(tail.back(), "line 100");
    // A limit above the number of lines returns them all, without padding.
    EXPECT_EQ(io().macBotLogTail(config, 500).split('\n').size(), 100);
}

TEST_F(HostIoTest, UpdateSetsTrimsRemovesAndKeepsTheRest)
{
    const QString config = writeBot(
        agents, "local-a",
        R"({"server":"local","memberId":"M1","runner":"claude","workdir":"/w","model":"x","initialProjectContextTokens":500,"pollSeconds":10})");
    // Each field has three outcomes: left unset it keeps the stored key, with text it stores the
    // trimmed text, and blank it removes the key. So "  gpt-5  " is stored as "gpt-5", while three
    // spaces drop workdir.
    HostIo::Update update;
    update.runner = "codex";
    update.model = "  gpt-5  ";
    update.workdir = "   ";
    io().updateMacBotConfig(config, update);
    Json object = parseJson(readText(config).toUtf8());
    EXPECT_EQ(object["runner"], "codex");
    EXPECT_EQ(object["model"], "gpt-5");
    EXPECT_FALSE(object.contains("workdir")) << "an empty folder removes the key";
    EXPECT_EQ(object["initialProjectContextTokens"], 500) << "no number and no reset: untouched";
    EXPECT_EQ(object["memberId"], "M1");
    EXPECT_EQ(object["pollSeconds"], 10);

    // The same update is applied again with one flag added, so the key's removal is due to the
    // flag and not to the missing number.
    update.resetContextTokens = true;
    io().updateMacBotConfig(config, update);
    EXPECT_FALSE(parseJson(readText(config).toUtf8()).contains("initialProjectContextTokens"));

    EXPECT_THROW(io().updateMacBotConfig(agents + "/missing/config.json", update), AgentError);
    // This is valid JSON but not an object, so parsing alone does not catch it. The type has to be
    // checked before the file is opened for writing, or the old content would be lost.
    const QString array = writeBot(agents, "local-b", "[1]");
    EXPECT_THROW(io().updateMacBotConfig(array, update), AgentError);
    EXPECT_EQ(readText(array), "[1]") << "nothing written";
}

// A stored session belongs to the folder and the tool it was made in: a
// change of either forgets the bot's sessions, any other change keeps them.
TEST_F(HostIoTest, AChangedWorkdirOrRunnerForgetsTheStoredSessions)
{
    struct Case {
        const char *name;
        const char *runner;
        const char *workdir;
        bool forgotten;
    };
    const Case cases[] = {{"model only", "claude", "/w", false},
                          {"another workdir", "claude", "/w2", true},
                          {"another runner", "opencode", "/w", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This config names no runner, yet the first case sets "claude" and must count as
        // unchanged: a missing runner is taken as claude. Config and sessions are written anew for
        // each case, so one that forgets them does not affect the next.
        const QString config =
            writeBot(agents, "local-s", R"({"server":"local","memberId":"M1","workdir":"/w","model":"x"})");
        const QString sessions = QFileInfo(config).dir().filePath("sessions.json");
        orvane::test::writeFile(sessions, "{\n  \"WEB-1\": \"ses-1\"\n}\n");
        HostIo::Update update;
        update.runner = c.runner;
        update.workdir = c.workdir;
        // The model changes in every case, so the first one shows that a new model alone keeps the
        // sessions.
        update.model = "y";
        io().updateMacBotConfig(config, update);
        const Json stored = parseJson(readText(sessions).toUtf8());
        EXPECT_EQ(stored.empty(), c.forgotten) << readText(sessions).toStdString();
    }
}

TEST_F(HostIoTest, DeletingABotRemovesOnlyItsOwnFolderInsideTheAgentsDirectory)
{
    QTemporaryDir outside;
    orvane::test::writeFile(outside.filePath("keep.txt"), "mine");
    const QString own = writeBot(agents, "local-a", "{}");
    // A bot folder that is a link to a folder elsewhere.
    QFile::link(outside.path(), agents + "/local-link");
    // A path that climbs out of the agents directory.
    const QString climbing = agents + "/local-a/../../" + QDir(outside.path()).dirName() + "/config.json";
    // This folder lies beside the agents directory and holds a real config.json, so "/../victim"
    // leads to something that could be deleted. The refusal must come from where the folder is,
    // not from a file that fails to exist.
    QDir().mkpath(data.filePath("Orvane/victim"));
    const QString sibling = data.filePath("Orvane/victim/config.json");
    orvane::test::writeFile(sibling, "{}");

    // As text this path is inside the agents directory; only looking at the link itself shows that
    // the files are elsewhere.
    EXPECT_FALSE(io().deleteMacBot(agents + "/local-link/config.json"));
    EXPECT_TRUE(QFile::exists(outside.filePath("keep.txt"))) << "the link's target is kept";
    EXPECT_FALSE(io().deleteMacBot(climbing));
    EXPECT_FALSE(io().deleteMacBot(agents + "/../victim/config.json"));
    EXPECT_TRUE(QFile::exists(sibling));
    // The folder of this config is the agents directory. A check that accepted the directory as
    // lying inside itself would delete every bot at once.
    EXPECT_FALSE(io().deleteMacBot(agents + "/config.json")) << "never the agents directory itself";
    EXPECT_TRUE(QDir(agents).exists());
    // A folder that does not exist gives false, the same answer as a refusal, so true means that
    // something was removed.
    EXPECT_FALSE(io().deleteMacBot(agents + "/gone/config.json"));

    // The one accepted form: a real folder directly inside the agents directory. It comes last, so
    // the refusals above are tested while the bot still exists.
    EXPECT_TRUE(io().deleteMacBot(own));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(own).absolutePath()));
}

// Replies at once with whatever the test has stored. No value stands for a cancelled dialog, which
// differs from an empty path.
class FixedChooser final : public FolderChooser {
public:
    std::optional<QString> answer;
    QCoro::Task<std::optional<QString>> choose() override { co_return answer; }
};

TEST_F(HostIoTest, PickedFolderLosesItsTrailingSlash)
{
    FixedChooser chooser;
    HostIo::Options options;
    options.chooser = &chooser;
    HostIo host(options);
    // The first answer ends in a slash and a newline, as a command's printed output would, and
    // loses both. "/" is stripped to an empty string but is still an answer, whereas a cancelled
    // choice must stay without a value.
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases{
        {QStringLiteral("/home/u/code/\n"), QStringLiteral("/home/u/code")},
        {QStringLiteral("/"), QString()},
        {std::nullopt, std::nullopt}};
    for (const auto &[given, expected] : cases) {
        chooser.answer = given;
        EXPECT_EQ(runTask(host.pickDirectory()), expected) << given.value_or("(cancelled)").toStdString();
    }
}

TEST_F(HostIoTest, DetectsToolsThroughTheLoginShellAndTheUsualFolders)
{
    writeScript(tools.filePath("claude"), "echo '2.0.1 (Claude Code)'\n");
    writeScript(tools.filePath("codex"), "echo 'codex-cli 0.9' >&2\nexit 1\n");
    // OpenCode is not on the shell's path, only in a usual folder.
    writeScript(fallback.filePath("opencode"), "echo 0.15.0\n");
    // By now the three tools cover three ways to be found: claude on the path with a normal
    // version, codex on the path with exit code 1 but some output, and opencode in the fallback
    // folder alone.
    HostIo host = io();
    QMap<QString, std::optional<QString>> heard;
    // Called once a tool's search ends, with its path or with no value if the tool was not
    // accepted. Keyed by name, so the checks do not depend on which search ends first.
    const auto hear = [&](const QString &name, const std::optional<QString> &path) { heard.insert(name, path); };
    const DetectedRunners detected = runTask(host.detectRunnersDetailed(hear));
    ASSERT_EQ(detected.found.size(), 3u) << detected.notes.join('\n').toStdString();
    EXPECT_EQ(heard.size(), 3) << "each tool is reported as its search ends";
    EXPECT_EQ(heard.value("opencode"), fallback.filePath("opencode"));
    EXPECT_EQ(heard.value("claude"), tools.filePath("claude"));
    // The result is checked by index: opencode, claude, codex. That order is fixed and must not
    // follow the order in which the searches end.
    EXPECT_EQ(detected.found[0], std::make_pair(QStringLiteral("opencode"), fallback.filePath("opencode")));
    EXPECT_EQ(detected.found[1], std::make_pair(QStringLiteral("claude"), tools.filePath("claude")));
    EXPECT_EQ(detected.found[2].first, QStringLiteral("codex"));
    // The whole list is compared, so claude, found without trouble, must add no note. The other
    // two are noted although both count as found: one needed the fallback folder, the other was
    // accepted for its output despite the exit code.
    EXPECT_EQ(detected.notes,
              (QStringList{"opencode: «which» через " + shell() + " ничего не нашёл",
                           "codex: --version вернул код 1 — включаю по выводу: codex-cli 0.9"}));

    // A tool that fails without a word is left out.
    QFile::remove(tools.filePath("claude"));
    // Exit code 3 with nothing printed, unlike codex above, whose text on the error stream was
    // enough to accept it.
    writeScript(tools.filePath("claude"), "exit 3\n");
    // Drops the path heard in the first round, which could otherwise pass for a report from the
    // second.
    heard.clear();
    const DetectedRunners again = runTask(host.detectRunnersDetailed(hear));
    EXPECT_EQ(again.found.size(), 2u);
    // The default text separates two cases that would look alike: a tool reported with no path, as
    // wanted here, and a tool never reported at all.
    EXPECT_EQ(heard.value("claude", QStringLiteral("(unheard)")), std::nullopt);
    EXPECT_TRUE(again.notes.contains("claude: запускается, но --version упал (код 3) без вывода"));
}

TEST_F(HostIoTest, ModelsAreTheSortedLinesThatNameAProvider)
{
    // The script exits with 2 unless its first argument is "models", so the test also fixes how
    // the tool is called. Of its three lines the heading has no slash and is dropped, "
    // openai/gpt-5  " is trimmed, and sorting puts anthropic first.
    writeScript(tools.filePath("opencode"),
                "[ \"$1\" = models ] || exit 2\necho 'Available models:'\necho '  openai/gpt-5  '\n"
                "echo 'anthropic/claude-sonnet'\n");
    // The line it prints would be a valid model, so an empty result shows that the exit code
    // overrules the output.
    writeScript(tools.filePath("broken"), "echo 'x/y'\nexit 1\n");
    HostIo host = io();
    EXPECT_EQ(runTask(host.runnerModels(tools.filePath("opencode"))),
              (QStringList{"anthropic/claude-sonnet", "openai/gpt-5"}));
    EXPECT_TRUE(runTask(host.runnerModels(tools.filePath("broken"))).isEmpty());
    // A tool that cannot even be started gives an empty list as well, not an exception.
    EXPECT_TRUE(runTask(host.runnerModels(tools.filePath("missing"))).isEmpty());
}

TEST_F(HostIoTest, EndToEndCheckAsksTheToolOneQuestion)
{
    QTemporaryDir work;
    AgentProcess::setHostScope(agents);
    const QString config = writeBot(agents, "local-a", "{}");
    HostIo host = io();
    // Passes a blank string where the next call passes nothing; the check has to succeed with
    // both.
    const VerifyOutcome ok = runTask(host.verifyBotEndToEnd(config, QStringLiteral("  "), std::nullopt,
                                                            QStringLiteral("claude"), orvane::test::agentStandinPath(),
                                                            QStringLiteral("agent-token"), work.path()));
    EXPECT_TRUE(ok.ok) << ok.output.toStdString();
    EXPECT_FALSE(ok.output.isEmpty());
    // The tool's MCP settings are written into the bot's folder, not into the work folder.
    EXPECT_TRUE(QFile::exists(QFileInfo(config).dir().filePath("claude-mcp.json")));

    const VerifyOutcome codex = runTask(host.verifyBotEndToEnd(config, std::nullopt, std::nullopt,
                                                               QStringLiteral("codex"), orvane::test::agentStandinPath(),
                                                               QStringLiteral("agent-token"), work.path()));
    EXPECT_TRUE(codex.ok) << codex.output.toStdString();
    EXPECT_TRUE(QFile::exists(QFileInfo(config).dir().filePath("codex-mcp.json")));

    // A path with no tool behind it must come back as an outcome with a text to show, not as an
    // exception.
    const VerifyOutcome missing = runTask(host.verifyBotEndToEnd(config, std::nullopt, std::nullopt,
                                                                 QStringLiteral("claude"), work.filePath("no-tool"),
                                                                 QStringLiteral("agent-token"), work.path()));
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.output.isEmpty());
}

TEST(HostIoErrorLineTest, FirstErrorLineOfAToolsErrorOutput)
{
    struct Case {
        const char *name;
        QString output;
        QString expected;
    };
    // 7 characters and 80 times 5 make 407, above the limit of 300. The spaces sit at 6, 11, 16
    // and so on, so the last one not past 300 is at 296: the result is the first 296 characters,
    // ending on a whole word, plus the ellipsis.
    const QString longLine = QStringLiteral("Error: ") + QString(QStringLiteral("word ")).repeated(80);
    // Together the cases fix an order of choice. Colour codes are removed first; then a line that
    // reports an error wins over earlier warnings; a panic line ending in a colon is joined with
    // the message below it; without an error word the first line of real text is used. Blank
    // lines, drawn rules and stack frames never qualify, so output made of nothing else gives an
    // empty string.
    const std::vector<Case> cases = {
        {"claude as root", "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons\n",
         "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons"},
        {"rust error with colours and a backtrace",
         "\x1b[2m2025-01-01T00:00:00Z\x1b[0m \x1b[33mWARN\x1b[0m falling back\n\x1b[31mError:\x1b[0m failed to "
         "initialize rollout recorder: Permission denied (os error 13)\n\nStack backtrace:\n   0: anyhow::error::<impl "
         "anyhow::Error>::msg\n   1: codex_core::rollout\n             at /rustc/abc/library/core/src/ops.rs:250:5\n",
         "Error: failed to initialize rollout recorder: Permission denied (os error 13)"},
        {"panic message on the next line",
         "thread 'main' panicked at codex-rs/cli/src/main.rs:42:9:\nno home directory\nnote: run with "
         "`RUST_BACKTRACE=1` environment variable to display a backtrace\n",
         "thread 'main' panicked at codex-rs/cli/src/main.rs:42:9: no home directory"},
        {"node warnings before the error",
         "(node:123) ExperimentalWarning: something\n(Use `node --trace-warnings ...` to show where)\nwarning: old "
         "config\nAPI Error: 401 invalid x-api-key\n",
         "API Error: 401 invalid x-api-key"},
        {"no error word: the first line", "\n  ───\nsomething odd happened\nand more\n", "something odd happened"},
        {"nothing but noise", "\n\n   \n  0: frame\n", ""},
        {"long line cut between words", longLine, longLine.left(longLine.lastIndexOf(' ', 300)) + QStringLiteral("…")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HostIo::firstErrorLine(c.output), c.expected);
    }
}

// A check that fails shows the tool's first error line: alone when the tool
// ended without an answer or an error, after the exit code in place of the
// raw tail of its error output.
TEST_F(HostIoTest, AFailedCheckShowsTheToolsFirstErrorLine)
{
    QTemporaryDir work;
    AgentProcess::setHostScope(agents);
    const QString config = writeBot(agents, "local-a", "{}");
    const QByteArray rootRefusal =
        "--dangerously-skip-permissions cannot be used with root/sudo privileges for security reasons";
    writeScript(tools.filePath("claude-root"), "echo '" + rootRefusal + "' >&2\nexit 1\n");
    QByteArray backtrace;
    // Twelve frames of 118 characters or more put over 1400 characters between the error line and
    // the end of the output. A short tail of it would show frames alone, so the expected text can
    // only come from a search for the error line.
    for (int i = 0; i < 12; ++i)
        backtrace += "   " + QByteArray::number(i) + ": codex_core::frame_number_" + QByteArray::number(i) +
                     "::with_a_long_name\n             at /rustc/0123/library/core/src/ops/function.rs:250:5\n";
    // printf turns \033 into real colour codes, while the quoted 'EOF' makes the shell copy the
    // frames without expanding them. The frames end in a newline, which leaves the closing EOF on
    // a line of its own.
    writeScript(tools.filePath("codex-broken"),
                "printf '\\033[31mError:\\033[0m failed to initialize rollout recorder: Permission denied (os error "
                "13)\\n\\nStack backtrace:\\n' >&2\ncat >&2 <<'EOF'\n" +
                    backtrace + "EOF\nexit 1\n");
    HostIo host = io();
    struct Case {
        const char *name;
        const char *runner;
        const char *tool;
        QString expected;
    };
    const std::vector<Case> cases = {
        // The check asks the session to finish at once, so an exit code
        // alone is no error: the tool ends without an answer or an error.
        {"claude refuses to run", "claude", "claude-root", QString::fromUtf8(rootRefusal)},
        {"codex fails with a backtrace", "codex", "codex-broken",
         QStringLiteral("Агент завершился с кодом 1: Error: failed to initialize rollout recorder: Permission denied "
                        "(os error 13)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome, not an exception, carries the failure. Both tools exit with 1, yet only the
        // codex case expects the exit code in its text.
        const VerifyOutcome outcome =
            runTask(host.verifyBotEndToEnd(config, std::nullopt, std::nullopt, QString::fromUtf8(c.runner),
                                           tools.filePath(c.tool), QStringLiteral("agent-token"), work.path()));
        EXPECT_FALSE(outcome.ok);
        // Compared in full, so leftover colour codes, a stack frame or a second copy of the error
        // would fail the case. Both sides are turned into std::string so that a mismatch is
        // printed as readable text.
        EXPECT_EQ(outcome.output.toStdString(), c.expected.toStdString());
    }
}

} // namespace
