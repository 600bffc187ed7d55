// The runner installation help with stand-in node and npm programs on the
// commands' search path: the pinned npm install into the user's prefix, the
// missing Node.js, a failing npm, the restart through the bots' stop.

#include "app/page/wizard/runner_install_help.h"

#include "app/startup/restart.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app_fixture.h"
#include "support/json.h"
#include "support/testing/project_paths.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>

namespace orvane::app::test {
namespace runner_install_help {

// The function returns void because ASSERT macros need that; a failed open leaves only this
// helper, not the test. Truncating lets a later call replace a script, and the owner's execute bit
// is what allows it to be started.
void writeScript(const QString &path, const QString &body)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The programs, the install prefix and npm's log all lie in a temporary folder, so the machine's
// own installation stays untouched.
struct RunnerHelp : AppFixture {
    QTemporaryDir dir;
    QString bin = dir.path() + "/bin";
    QString prefix = dir.path() + "/prefix";
    QString npmLog = dir.path() + "/npm.log";
    RunnerHelpPanel *panel = nullptr;
    int restarts = 0;

    // The folder must exist before tools() writes scripts into it.
    void SetUp() override
    {
        AppFixture::SetUp();
        QDir().mkpath(bin);
    }
    // node prints its version; npm logs its arguments, puts the tool into
    // the prefix and ends with `npmExit`.
    void tools(bool withNode, int npmExit)
    {
        if (withNode)
            writeScript(bin + "/node", "echo v22.1.0");
        writeScript(bin + "/npm", QStringLiteral("echo \"$@\" >> '%1'\n"
                                                 "echo 'added 3 packages'\n"
                                                 "echo 'npm warn something' >&2\n"
                                                 "last=''; for a in \"$@\"; do last=\"$a\"; done\n"
                                                 "tool=codex; case \"$last\" in *claude*) tool=claude;; "
                                                 "*opencode*) tool=opencode;; esac\n"
                                                 "mkdir -p '%2/bin'\n"
                                                 "printf '#!/bin/sh\\necho %s 9.9.9\\n' \"$tool\" > '%2/bin/'$tool\n"
                                                 "chmod +x '%2/bin/'$tool\n"
                                                 "exit %3")
                                      .arg(npmLog, prefix)
                                      .arg(npmExit));
    }
    // The system folders only when the test has a node of its own (the
    // machine's node lies there too).
    void open(bool systemFolders = true)
    {
        // The environment starts empty instead of being copied from the test process, so only the
        // PATH and HOME set here can affect the commands.
        QProcessEnvironment env;
        env.insert("PATH", systemFolders ? bin + ":/usr/bin:/bin" : bin);
        env.insert("HOME", dir.path());
        RunnerHelpOptions options;
        options.environment = env;
        options.npmPrefix = prefix;
        options.restart = [this](QWidget *) { ++restarts; };
        panel = new RunnerHelpPanel(options, root.data());
        panel->resize(420, 600);
        showWindow();
        panel->show();
    }
    // A result must be present and the run must be over. For a second run in the same tab this
    // relies on the click itself clearing the old result or marking the tab busy; otherwise the
    // wait would end at once with the earlier outcome.
    bool finished(int index)
    {
        return waitUntil([&] { return panel->progress(index).ok.has_value() && !panel->progress(index).busy; }, 10000);
    }
};

TEST_F(RunnerHelp, InstallsThePinnedPackageIntoTheUserPrefix)
{
    tools(true, 0);
    open();
    EXPECT_EQ(panel->currentTab(), 0);
    // The commands to copy name ~/.local, while the run below uses the prefix from the options.
    EXPECT_EQ(panel->manualCommands(0), "sudo apt-get install nodejs npm   # Node.js — только если его нет\n"
                                        "npm install -g --prefix ~/.local @openai/codex@0.177.3");
    EXPECT_FALSE(panel->manualCommands(0).contains("curl"));
    panel->runButton(0)->button()->click();
    ASSERT_TRUE(finished(0));
    // This is a copy, compared again at the end to show that the run in the other tab added
    // nothing here.
    const QStringList lines = panel->progress(0).lines;
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], "> node --version");
    EXPECT_EQ(lines[1], "v22.1.0");
    EXPECT_EQ(lines[2], "> npm install -g --prefix " + prefix + " --no-audit --no-fund @openai/codex@0.177.3");
    // From here on only presence is checked, because standard output and standard error are
    // separate streams whose lines may arrive in either order.
    EXPECT_TRUE(lines.contains("added 3 packages"));
    EXPECT_TRUE(lines.contains("npm warn something")) << "standard error is shown too";
    // The installed tool is started by its full path, since the prefix's bin folder is not on the
    // PATH given to the panel.
    EXPECT_TRUE(lines.contains("> " + prefix + "/bin/codex --version"));
    EXPECT_TRUE(lines.contains("codex 9.9.9"));
    EXPECT_EQ(panel->progress(0).ok, std::optional<bool>(true));
    EXPECT_TRUE(panel->resultLine(0)->text().startsWith("Installed."));
    EXPECT_TRUE(panel->restartButton(0)->isVisibleTo(panel));
    qobject_cast<QPushButton *>(panel->restartButton(0))->click();
    EXPECT_EQ(restarts, 1);

    // Another tab runs on its own; the first keeps its output.
    panel->selectTab(1);
    panel->runButton(1)->button()->click();
    ASSERT_TRUE(finished(1));
    EXPECT_TRUE(panel->progress(1).lines.contains(
        "> npm install -g --prefix " + prefix + " --no-audit --no-fund @anthropic-ai/claude-code@2.1.328"));
    EXPECT_EQ(panel->progress(0).lines, lines);
}

TEST_F(RunnerHelp, WithoutNodeNothingIsInstalled)
{
    // npm is present and only node is missing, so the failure has to come from the node step.
    tools(false, 0);
    // Without the system folders, a node installed on the machine cannot be found by accident.
    open(false);
    panel->runButton(2)->button()->click();
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(panel->progress(2).ok, std::optional<bool>(false));
    EXPECT_EQ(panel->progress(2).lines[0], "> node --version");
    EXPECT_FALSE(QFile::exists(npmLog)) << "npm did not run";
    EXPECT_EQ(panel->resultLine(2)->text(), "Failed — see command output above.");
    EXPECT_FALSE(panel->restartButton(2)->isVisibleTo(panel));
}

TEST_F(RunnerHelp, AFailingNpmIsAFailureWithoutRestart)
{
    tools(true, 1);
    open();
    panel->runButton(1)->button()->click();
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(panel->progress(1).ok, std::optional<bool>(false));
    // A version run would leave a line ending in "/bin/claude --version" and then "claude 9.9.9",
    // which joined gives "--version\nclaude". The node step does not match, as "v22.1.0" follows
    // it.
    EXPECT_FALSE(panel->progress(1).lines.join("\n").contains("--version\nclaude")) << "no version run";
    EXPECT_FALSE(panel->restartButton(1)->isVisibleTo(panel));
    // "Run" again starts over with empty output.
    tools(true, 0);
    // The scripts were replaced under the same paths, so the open panel picks up the new npm
    // without being rebuilt.
    panel->runButton(1)->button()->click();
    ASSERT_TRUE(finished(1));
    // The first line is again the node command, so the output of the failed run was removed and
    // not continued.
    EXPECT_EQ(panel->progress(1).lines[0], "> node --version");
    EXPECT_EQ(panel->progress(1).ok, std::optional<bool>(true));
}

TEST(RunnerInstallSpecs, AreTheVersionsTheRepositoryPins)
{
    QFile file(orvane::test::sourceDir() + "/tools/agent_tools/package.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Versions are compared as exact strings, so a range such as one with a leading "^" in the
    // package file would fail here.
    const Json pins = parseJson(file.readAll())["dependencies"];
    ASSERT_EQ(runnerInstallSpecs().size(), 3u);
    for (const RunnerInstallSpec &spec : runnerInstallSpecs()) {
        // Asserted before the value is read, so a package absent from the file stops the test with
        // its name in the message.
        ASSERT_TRUE(pins.contains(spec.package.toStdString())) << spec.package.toStdString();
        EXPECT_EQ(QString::fromStdString(pins[spec.package.toStdString()].get<std::string>()), spec.version);
    }
}

TEST_F(RunnerHelp, TheDialogClosesWithItsButton)
{
    bool done = false;
    // The context and the flag are passed as parameters, not captured: parameters are copied into
    // the coroutine's frame, while the lambda object is gone at the end of this statement, before
    // the dialog closes.
    launch([](QWidget *ctx, bool *done) -> QCoro::Task<void> {
        co_await showRunnerHelpDialog(ctx);
        *done = true;
    }(root.data(), &done));
    showWindow();
    // No wait comes first, so the dialog has to be open by the time the launched coroutine first
    // suspends.
    ASSERT_EQ(OrvaneAlertDialog::openDialogs(root.data()).size(), 1);
    OrvaneAlertDialog *dialog = OrvaneAlertDialog::openDialogs(root.data())[0];
    EXPECT_EQ(dialog->titleText(), "How to install a client and connect models");
    auto *tabs = dialog->findChild<QTabBar *>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Codex (OpenAI)");
    dialog->actions()[0]->click();
    // The flag is set only after the awaited dialog call returns, so this shows that the button
    // ends the coroutine as well.
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

TEST_F(RunnerHelp, RestartStopsTheBotsFirst)
{
    QStringList order;
    // The launcher is replaced so that the test records the launch instead of starting a new
    // process.
    setRestartLauncher([&] { order << "launch"; });
    // Calls recorded while the fixture was set up are dropped, so the comparison below covers the
    // restart alone.
    calls.calls.clear();
    runTask(restartApplication(root.data()));
    // The replacement refers to a local variable and would outlive it, so it is removed before the
    // test ends.
    setRestartLauncher({});
    EXPECT_EQ(calls.calls, QStringList{"agents.stopAll:перезапуск приложения"});
    EXPECT_EQ(order, QStringList{"launch"});
}

} // namespace runner_install_help
} // namespace orvane::app::test
