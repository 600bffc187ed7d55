// The desktop bot wizard over a real replica (the local client is the
// current client), real bot folders in a temporary agents directory, a real
// agent service and the host's tool detection through a stand-in login
// shell.  The last test drives the pinned Claude Code against the stand-in
// model service: the wizard's check, then a task the new bot answers.

#include "app/page/wizard/bot_setup_wizard.h"

#include "agent/agent_paths.h"
#include "agent/runner/agent_process.h"
#include "agent/tests/real_tools_support.h"
#include "app/agent_host/agent_service.h"
#include "app/agent_host/host_io.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/provider_model_picker.h"
#include "app_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAccessible>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>

namespace orvane::app::test {
namespace {

using namespace std::chrono_literals;
using agent_host::AgentService;
using agent_host::AgentServiceInputs;
using agent_host::HostIo;

// Writes an executable shell script, replacing the content of an existing file. The ASSERT needs a
// void function and leaves only this one: the caller carries on after a failure, with the test
// marked as failed.
void writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // Without the execute permission the shell would refuse to run the file as a tool.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Answers at once, without a window, with whatever `answer` holds when the wizard asks. No value
// means that the user cancelled, so tests set it just before they press "wizardChoose".
class FixedChooser final : public agent_host::FolderChooser {
public:
    std::optional<QString> answer;
    QCoro::Task<std::optional<QString>> choose() override { co_return answer; }
};

// The wizard runs as a coroutine beside the test, which plays the user: it waits for a dialog by
// name, presses a button and waits for the next one. A test first prepares tools, flags and
// `writeConfig`, then calls start(), and ends by waiting for `finished`. Members are destroyed in
// reverse order, so `chooser` outlives `io`, which points at it, and `rd` outlives the service
// that uses its replica.
struct Wizard : AppFixture {
    QTemporaryDir data, tools, work;
    // Read while the fixture is constructed, before SetUp() overwrites the variable.
    QByteArray oldData = qgetenv("XDG_DATA_HOME");
    ReplicaData rd;
    FixedChooser chooser;
    std::unique_ptr<HostIo> io;
    std::unique_ptr<AgentService> service;
    QStringList appLines;
    int reloads = 0;
    bool finished = false;
    // Empty by default. A test that sets it before start() replaces the step that writes the bot's
    // configuration.
    std::function<QString(const agent::NewBotSettings &)> writeConfig;
    // Takes the replica and the client away from the agent service only; the wizard itself still
    // works on `rd`.
    bool serviceWithoutClient = false;

    void SetUp() override
    {
        // Set before agentsDir() is first asked for, so that bot folders land in the temporary
        // folder and not in the user's own.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        QDir().mkpath(agent::agentsDir());
        agent::AgentProcess::setHostScope(agent::agentsDir());
        AppFixture::SetUp();
        // Makes the test's replica and client the current ones before the window is shown.
        localMode.replicaPtr = rd.replica.get();
        localMode.clientPtr = rd.client.get();
        const QString shell = tools.filePath("login-shell");
        // A call such as `login-shell -l -c "claude --version"` drops -l and -c and runs the rest
        // with /bin/sh. The path is `tools` first, then /usr/bin and /bin, so the developer's own
        // path and shell start-up files play no part in what is found.
        writeScript(shell, "PATH=\"" + tools.path().toUtf8() +
                               ":/usr/bin:/bin\"; export PATH\n[ \"$1\" = -l ] && shift\n[ \"$1\" = -c ] && shift\n"
                               "exec /bin/sh -c \"$1\"\n");
        HostIo::Options options;
        options.shell = shell;
        // Without this the search could also look in the usual install folders and find tools the
        // test did not put on the path.
        options.fallbackFolders = {};
        options.chooser = &chooser;
        options.versionLimit = 10s;
        // Shorter than the 170 s for which the last test waits for the result, so a check that
        // runs into this limit ends before that wait does.
        options.verifyLimit = 150s;
        io = std::make_unique<HostIo>(options);
        showWindow();
    }
    void TearDown() override
    {
        // Bots that still run use the replica and the client, so they stop first, then the service
        // goes, then the window and the rest of the app.
        if (service)
            runTask(service->stopAll(QStringLiteral("конец теста")));
        service.reset();
        AppFixture::TearDown();
        qputenv("XDG_DATA_HOME", oldData);
    }
    void makeService()
    {
        AgentServiceInputs in;
        // Both lookups read the flag at each call and not once here, so the flag also counts for a
        // service that already exists.
        in.replica = [this]() -> Replica * { return serviceWithoutClient ? nullptr : rd.replica.get(); };
        in.client = [this]() -> LocalOrvane * { return serviceWithoutClient ? nullptr : rd.client.get(); };
        in.appLog = [this](const QString &line) { appLines << line; };
        service = std::make_unique<AgentService>(in);
    }
    // A stand-in "claude" on the login shell's path: its --version answers;
    // the session is the stand-in tool's (or `failing`: exits 1 at once).
    void claudeOnPath(bool failing = false)
    {
        // The name may be a link to the tool. Writing a script through it would overwrite the tool
        // itself, and QFile::link() fails when the name is taken.
        QFile::remove(tools.filePath("claude"));
        if (failing)
            // The failing run takes a moment, so that the check's dialog is
            // still open when a test looks for it.
            writeScript(tools.filePath("claude"), "[ \"$1\" = --version ] && { echo 2.1.328; exit 0; }\nsleep 2\nexit 1");
        else
            QFile::link(orvane::test::agentStandinPath(), tools.filePath("claude"));
    }
    // Opens the wizard and returns without waiting for its end. The service is made on the first
    // call and kept, so a test may run the wizard several times, but it must reset `finished`
    // itself before each further run.
    void start()
    {
        if (!service)
            makeService();
        BotSetupWizardOptions options;
        options.reload = [this] { ++reloads; };
        options.io = io.get();
        options.agents = service.get();
        // The suggested bot name is the first part of this, "studio".
        options.hostName = QStringLiteral("studio.example.org");
        options.writeConfig = writeConfig;
        // The closure is gone once this statement ends, while the coroutine lives on. Everything
        // it needs therefore comes in as parameters, which are kept in the coroutine's frame;
        // captures would dangle.
        launch([](QWidget *page, BotSetupWizardOptions options, bool *finished) -> QCoro::Task<void> {
            co_await showSetupWizard(page, std::move(options));
            *finished = true;
        }(root.data(), options, &finished));
    }
    // Waits until a dialog with this object name is open and returns it, or null when the time
    // runs out; it does not fail the test itself. A timeout of 0 asks about the present moment,
    // which suits checks that a dialog is not there. The pointer is good only while that dialog
    // stays open, so tests ask again after each step.
    OrvaneAlertDialog *dialog(const char *name, int timeoutMs = 10000)
    {
        OrvaneAlertDialog *found = nullptr;
        waitUntil(
            [&] {
                for (OrvaneAlertDialog *d : OrvaneAlertDialog::openDialogs(root.data()))
                    if (d->objectName() == QLatin1String(name))
                        found = d;
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }
    static QAbstractButton *button(OrvaneAlertDialog *d, const char *name)
    {
        // Accepts a null dialog, so the result of dialog() can be passed straight in.
        return d ? d->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
    }
    // Clicks a button of the dialog; the dialog must be there.
    void press(const char *dialogName, const char *buttonName)
    {
        OrvaneAlertDialog *d = dialog(dialogName);
        ASSERT_NE(d, nullptr) << dialogName;
        QAbstractButton *b = button(d, buttonName);
        ASSERT_NE(b, nullptr) << buttonName;
        // click() on a disabled button does nothing. Without this check the mistake would only
        // show as a timeout at the next dialog.
        ASSERT_TRUE(b->isEnabled()) << buttonName;
        b->click();
    }
    // The name step must be open: a null dialog is not caught here.
    QLineEdit *nameField() { return dialog(wizard_names::nameStep)->findChild<QLineEdit *>("wizardNameField"); }
    // Each bot has its own folder, so the length of this list is the number of bots on disk.
    QStringList configs() { return QDir(agent::agentsDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // Counts the bots in the replica, leaving out people and deleted members. Together with
    // configs() it shows whether the member and its folder were created or undone together.
    int bots()
    {
        int n = 0;
        for (const MemberRow &m : rd.replica->members())
            n += m.kind == QLatin1String("agent") && !m.deleted;
        return n;
    }
    // Name and working directory, then the runner dialog.
    void throughFirstSteps(const QString &name = QStringLiteral("Robo"))
    {
        // Needs a freshly started wizard at its name step. It ends with the click that starts the
        // search for runners, so the runner dialog, or the one saying there is none, still has to
        // be waited for.
        nameField()->setText(name);
        press(wizard_names::nameStep, "wizardNext");
        // The trailing slash is there on purpose: the wizard must drop it, and later checks
        // compare with work.path().
        chooser.answer = work.path() + "/";
        press(wizard_names::workdirStep, "wizardChoose");
        // The folder arrives through a coroutine, and "Next" is enabled only once it is there.
        ASSERT_TRUE(waitUntil([&] { return button(dialog(wizard_names::workdirStep), "wizardNext")->isEnabled(); }));
        press(wizard_names::workdirStep, "wizardNext");
    }
};

TEST_F(Wizard, CancellingAStepCreatesNothing)
{
    claudeOnPath();
    // Step 0 cancels at the name, step 1 at the working directory and step 2 at the runner; each
    // round goes through the earlier steps first.
    for (int step = 0; step < 3; ++step) {
        // Left over as true from the round before, it would end the wait below at once.
        finished = false;
        start();
        if (step >= 1) {
            press(wizard_names::nameStep, "wizardNext");
            if (step == 2) {
                chooser.answer = work.path();
                press(wizard_names::workdirStep, "wizardChoose");
                ASSERT_TRUE(waitUntil([&] { return button(dialog(wizard_names::workdirStep), "wizardNext")->isEnabled(); }));
                press(wizard_names::workdirStep, "wizardNext");
            }
        }
        const char *names[] = {wizard_names::nameStep, wizard_names::workdirStep, wizard_names::runnerStep};
        OrvaneAlertDialog *d = dialog(names[step]);
        ASSERT_NE(d, nullptr) << step;
        d->close(0); // a click outside
        ASSERT_TRUE(waitUntil([&] { return finished; })) << step;
    }
    // Checked after all three rounds, so nothing may be left by any of them, neither a member nor
    // a folder.
    EXPECT_EQ(bots(), 0);
    EXPECT_TRUE(configs().isEmpty());
}

TEST_F(Wizard, BackKeepsTheValuesAndABlankNameBecomesTheHostName)
{
    claudeOnPath();
    start();
    // "studio.example.org" is cut at the first dot.
    EXPECT_EQ(nameField()->text(), "studio");
    nameField()->setText("Robo");
    press(wizard_names::nameStep, "wizardNext");
    OrvaneAlertDialog *workdir = dialog(wizard_names::workdirStep);
    EXPECT_EQ(workdir->findChild<QLabel *>("wizardWorkdir")->text(), "not set");
    // There is no default folder, and the step cannot be left without one.
    EXPECT_FALSE(button(workdir, "wizardNext")->isEnabled());
    chooser.answer = std::nullopt; // a cancelled chooser changes nothing
    press(wizard_names::workdirStep, "wizardChoose");
    chooser.answer = work.path() + "/";
    press(wizard_names::workdirStep, "wizardChoose");
    // The same dialog stays open through both choices and shows the folder without the trailing
    // slash.
    ASSERT_TRUE(waitUntil([&] { return workdir->findChild<QLabel *>("wizardWorkdir")->text() == work.path(); }));
    press(wizard_names::workdirStep, "wizardNext");
    OrvaneAlertDialog *runner = dialog(wizard_names::runnerStep);
    ASSERT_NE(runner, nullptr);
    auto *radio = runner->findChild<QRadioButton *>("wizardRunner_claude");
    ASSERT_NE(radio, nullptr) << "only claude is installed, and chosen";
    EXPECT_TRUE(radio->isChecked());
    press(wizard_names::runnerStep, "wizardBack");
    // Going back opens the step anew, so the folder must come from the wizard's kept values and
    // not from the old dialog.
    EXPECT_EQ(dialog(wizard_names::workdirStep)->findChild<QLabel *>("wizardWorkdir")->text(), work.path());
    press(wizard_names::workdirStep, "wizardBack");
    EXPECT_EQ(nameField()->text(), "Robo");
    // Two spaces are not an empty text, so the wizard has to trim before it decides that the name
    // is blank. After "Next" and "Back" the field shows the name it fell back to.
    nameField()->setText("  ");
    press(wizard_names::nameStep, "wizardNext");
    press(wizard_names::workdirStep, "wizardBack");
    EXPECT_EQ(nameField()->text(), "studio");
    dialog(wizard_names::nameStep)->close(0);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

TEST_F(Wizard, NoRunnerThenRetryAfterInstallingOne)
{
    // No tool has been put on the path, so the search ends with nothing to choose from.
    start();
    throughFirstSteps();
    OrvaneAlertDialog *none = dialog(wizard_names::noRunner);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->titleText(), "Runner and model");
    // The help opens over it and closes again.
    press(wizard_names::noRunner, "wizardHelp");
    OrvaneAlertDialog *help = dialog("runnerHelpDialog");
    ASSERT_NE(help, nullptr);
    help->actions()[0]->click();
    // The tool appears only after the first search has ended. "Retry" must therefore search again
    // and not repeat its earlier result.
    claudeOnPath();
    press(wizard_names::noRunner, "wizardRetry");
    ASSERT_NE(dialog(wizard_names::runnerStep), nullptr);
    dialog(wizard_names::runnerStep)->close(0);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

// The search for the runners takes seconds: a dialog lists each tool as its
// search ends, and gives way to the runner dialog when all have ended.
TEST_F(Wizard, TheRunnerSearchListsTheToolsAsTheyAreFound)
{
    claudeOnPath();
    // Codex answers its --version only once the test lets it (bounded).
    const QByteArray release = work.filePath("codex-may-answer").toUtf8();
    // Asked for its version, the script looks for the release file every 0.05 s, at most 600
    // times, and then answers in any case. That is about 30 s, so a failed test leaves no process
    // waiting for ever. Any other call ends with code 2.
    writeScript(tools.filePath("codex"), "[ \"$1\" = --version ] || exit 2\ni=0\nwhile [ ! -e '" + release +
                                             "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\necho codex-cli 0.9\n");
    start();
    throughFirstSteps();
    OrvaneAlertDialog *search = dialog(wizard_names::runnerSearch);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->titleText(), "Looking for runners");
    // A missing row becomes a text, so a failure shows it and does not crash. The lambda uses
    // `search`, so it may be called only while that dialog is open.
    const auto row = [&](const char *tool) -> QString {
        QLabel *label = search ? search->findChild<QLabel *>(QStringLiteral("wizardRunnerSearch_") + tool) : nullptr;
        return label ? label->text() : QStringLiteral("(no row)");
    };
    // Two searches have ended while the third is still held back: a found tool shows its path, a
    // missing one "not found".
    ASSERT_TRUE(waitUntil([&] { return row("claude") == tools.filePath("claude") && row("opencode") == "not found"; }))
        << row("claude").toStdString() << " / " << row("opencode").toStdString();
    EXPECT_EQ(row("codex"), "looking…");
    // Asks once, without waiting: a longer wait would use up the time in which codex is still held
    // back.
    EXPECT_EQ(dialog(wizard_names::runnerStep, 0), nullptr);

    // The script sees the file on its next turn and prints its version, which ends the last
    // search.
    orvane::test::writeFile(QString::fromUtf8(release), "");
    OrvaneAlertDialog *runner = dialog(wizard_names::runnerStep, 30000);
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(dialog(wizard_names::runnerSearch, 0), nullptr) << "the search dialog has closed";
    EXPECT_NE(runner->findChild<QRadioButton *>("wizardRunner_codex"), nullptr);
    EXPECT_NE(runner->findChild<QRadioButton *>("wizardRunner_claude"), nullptr);
    runner->close(0);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

TEST_F(Wizard, AFailedCheckAsksAgainAfterBackAndCancelCreationUndoesEverything)
{
    // The tool answers --version, so it is offered as a runner, but a session ends with code 1 and
    // no output.
    claudeOnPath(true);
    start();
    throughFirstSteps();
    press(wizard_names::runnerStep, "wizardNext");
    OrvaneAlertDialog *check = dialog(wizard_names::check);
    ASSERT_NE(check, nullptr);
    OrvaneAlertDialog *question = dialog(wizard_names::fixQuestion, 60000);
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(root.data()).size() == 1) << "the check closed its own dialog";
    const QString output = question->findChild<QLabel *>("wizardVerifyOutput")->text();
    EXPECT_EQ(output, "The bot gave no answer.") << "a tool that ends without a word";
    // The member and its folder are made before the check runs, which is why giving up later has
    // something to undo.
    EXPECT_EQ(bots(), 1);
    EXPECT_EQ(configs().size(), 1);
    // "Fix settings", then "Back": the same question again.
    press(wizard_names::fixQuestion, "wizardFix");
    // Coming from "Fix settings", "Back" leads to the question again and not to the working
    // directory step.
    press(wizard_names::runnerStep, "wizardBack");
    // The question was closed and opened again, so the old pointer must not be used.
    question = dialog(wizard_names::fixQuestion);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel *>("wizardVerifyOutput")->text(), output);
    // Creating the bot may already have caused reloads, so only the growth after the abort counts.
    const int reloadsBefore = reloads;
    press(wizard_names::fixQuestion, "wizardAbort");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(bots(), 0);
    EXPECT_TRUE(configs().isEmpty()) << configs().join(",").toStdString() << " "
                                     << QDir(agent::agentsDir() + "/" + configs().value(0)).entryList().join(",").toStdString();
    EXPECT_GT(reloads, reloadsBefore);
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(root.data()).isEmpty());
}

// Choices made through assistive technology count as clicks do: a name set
// as editable text (no key typed) names the bot, and a runner radio turned
// on by an accessible "Toggle" is the runner written.
TEST_F(Wizard, ChoicesMadeWithoutTheMouseAreTheOnesUsed)
{
    claudeOnPath(true);
    // Fails its session just as claude does: whichever runner is chosen, the check ends at the
    // same question.
    writeScript(tools.filePath("codex"), "[ \"$1\" = --version ] && { echo 0.98.0; exit 0; }\nsleep 2\nexit 1");
    start();
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(nameField());
    ASSERT_TRUE(field && field->editableTextInterface());
    // Replaces the whole suggestion: for "studio" that is the range from 0 to 6. No key event is
    // sent, so the wizard must read the text of the field and not rely on typing.
    field->editableTextInterface()->replaceText(0, int(nameField()->text().size()), QStringLiteral("Claude Bot"));
    press(wizard_names::nameStep, "wizardNext");
    chooser.answer = work.path() + "/";
    press(wizard_names::workdirStep, "wizardChoose");
    ASSERT_TRUE(waitUntil([&] { return button(dialog(wizard_names::workdirStep), "wizardNext")->isEnabled(); }));
    press(wizard_names::workdirStep, "wizardNext");
    OrvaneAlertDialog *runner = dialog(wizard_names::runnerStep);
    ASSERT_NE(runner, nullptr);
    QRadioButton *claude = runner->findChild<QRadioButton *>("wizardRunner_claude");
    QRadioButton *codex = runner->findChild<QRadioButton *>("wizardRunner_codex");
    ASSERT_TRUE(claude && codex);
    // Takes the radio that is not preselected, so the test does not depend on which runner is the
    // default and cannot pass without the toggle taking effect.
    QRadioButton *other = claude->isChecked() ? codex : claude;
    const QString wanted = other == codex ? QStringLiteral("codex") : QStringLiteral("claude");
    QAccessibleInterface *radio = QAccessible::queryAccessibleInterface(other);
    ASSERT_TRUE(radio && radio->actionInterface());
    radio->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(other->isChecked());
    press(wizard_names::runnerStep, "wizardNext");
    // The configuration is written before the check ends, so it can be read while the check still
    // runs.
    ASSERT_TRUE(waitUntil([&] { return configs().size() == 1; }, 20000));
    QFile file(agent::agentsDir() + "/" + configs()[0] + "/config.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(config.value("runner").toString(), wanted);
    EXPECT_EQ(config.value("name").toString(), QStringLiteral("Claude Bot"));
    // The wizard is still in its check; it has to reach the question before it can be ended.
    OrvaneAlertDialog *question = dialog(wizard_names::fixQuestion, 60000);
    ASSERT_NE(question, nullptr);
    press(wizard_names::fixQuestion, "wizardAbort");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

// The check ends with another dialog open above the page (the help, say):
// only the check's own dialog closes.
TEST_F(Wizard, TheCheckClosesOnlyItsOwnDialog)
{
    claudeOnPath(true);
    start();
    throughFirstSteps();
    press(wizard_names::runnerStep, "wizardNext");
    // The help may open only after the check's dialog, so that it lies on top when the check ends.
    ASSERT_NE(dialog(wizard_names::check), nullptr);
    bool helpDone = false;
    // As in start(), the coroutine outlives the closure and so gets its values as parameters.
    launch([](QWidget *ctx, bool *done) -> QCoro::Task<void> {
        co_await showRunnerHelpDialog(ctx);
        *done = true;
    }(root.data(), &helpDone));
    ASSERT_NE(dialog(wizard_names::fixQuestion, 60000), nullptr);
    // If the check closed the topmost dialog and not its own, the help would be gone here and
    // `helpDone` would be true.
    EXPECT_NE(dialog("runnerHelpDialog"), nullptr);
    EXPECT_FALSE(helpDone);
    dialog("runnerHelpDialog")->close(0);
    press(wizard_names::fixQuestion, "wizardAbort");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

// The providers file turns unreadable between the choice and the check: the
// check fails with the reason (its dialog does not stay), and the runner
// dialog opens all the same, saying why it has no providers.
TEST_F(Wizard, AnUnreadableProvidersFileStillLeavesAWayOut)
{
    claudeOnPath();
    agent::ModelProvider provider;
    provider.id = "p";
    provider.name = "P";
    provider.kind = "anthropic";
    // Saved before the wizard opens, so that its picker can offer the provider.
    agent::saveProvidersSyncTo(agent::providersFilePath(), {provider});
    start();
    throughFirstSteps();
    OrvaneAlertDialog *runner = dialog(wizard_names::runnerStep);
    auto *picker = runner->findChild<ProviderModelPicker *>();
    ASSERT_NE(picker, nullptr);
    // With a provider chosen, the check has to read the providers file again, and that read is the
    // one that fails.
    picker->pickProvider("p");
    picker->setModelText("m");
    QFile::remove(agent::providersFilePath());
    // A folder now stands where the file was. Reading it fails for every user, whereas taking away
    // the read permission would not stop root.
    QDir().mkpath(agent::providersFilePath());
    press(wizard_names::runnerStep, "wizardNext");
    OrvaneAlertDialog *question = dialog(wizard_names::fixQuestion, 30000);
    ASSERT_NE(question, nullptr);
    // Only the question is open: the check closed its dialog although it ended with an error.
    EXPECT_EQ(OrvaneAlertDialog::openDialogs(root.data()).size(), 1);
    const QString output = question->findChild<QLabel *>("wizardVerifyOutput")->text();
    // The reason names the path, so the user can tell which file to look at.
    EXPECT_TRUE(output.contains(agent::providersFilePath())) << output.toStdString();
    press(wizard_names::fixQuestion, "wizardFix");
    runner = dialog(wizard_names::runnerStep);
    ASSERT_NE(runner, nullptr);
    EXPECT_NE(runner->findChild<QLabel *>("wizardProvidersError"), nullptr);
    press(wizard_names::runnerStep, "wizardBack");
    // "Back" returned to the question, and from there the wizard can still be left.
    press(wizard_names::fixQuestion, "wizardAbort");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(bots(), 0);
}

TEST_F(Wizard, AFailedWriteRemovesTheMemberAndSaysWhy)
{
    claudeOnPath();
    writeConfig = [](const agent::NewBotSettings &) -> QString {
        // The wizard adds the member first and writes the file second. This error falls between
        // the two, so the member must be removed again.
        throw agent::AgentError(QStringLiteral("диск полон"));
    };
    start();
    throughFirstSteps();
    press(wizard_names::runnerStep, "wizardNext");
    OrvaneAlertDialog *rolled = dialog(wizard_names::rolledBack);
    ASSERT_NE(rolled, nullptr);
    // The text of the error reaches the user unchanged.
    EXPECT_EQ(rolled->findChild<QLabel *>("wizardReason")->text(), "диск полон");
    EXPECT_EQ(bots(), 0);
    press(wizard_names::rolledBack, "wizardOk");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

TEST_F(Wizard, ACheckThatPassesButABotThatDoesNotStartIsSavedNotStarted)
{
    claudeOnPath();
    // The check runs the tool through `io` and passes. The service finds no replica and no client,
    // so the bot cannot start afterwards.
    serviceWithoutClient = true;
    start();
    throughFirstSteps();
    press(wizard_names::runnerStep, "wizardNext");
    OrvaneAlertDialog *done = dialog(wizard_names::done, 60000);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->titleText(), "Bot saved, not started");
    // Unlike after an abort, the bot and its folder stay: only the start failed.
    EXPECT_EQ(bots(), 1);
    ASSERT_EQ(configs().size(), 1);
    const QString config = agent::agentsDir() + "/" + configs()[0] + "/config.json";
    const Json written = parseJson(orvane::test::readFile(config));
    EXPECT_EQ(written["server"], "local");
    EXPECT_EQ(written["name"], "Robo");
    EXPECT_EQ(written["runner"], "claude");
    EXPECT_EQ(written["workdir"], work.path().toStdString());
    // No provider was picked, and the key is left out and not written as an empty value.
    EXPECT_FALSE(written.contains("provider"));
    press(wizard_names::done, "wizardOk");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
}

// One tool with the provider it is tested against; `kind` is the provider type under which the
// model service is saved for it.
struct RealToolCase {
    const char *tool;
    const char *kind;
    const char *suffix; // of the stand-in's address for the provider
};
// GoogleTest finds this function through the namespace of the type. Without it, a failure would
// print the bytes of the struct and not the tool's name.
void PrintTo(const RealToolCase &c, std::ostream *os) { *os << c.tool; }

class WizardRealTool : public Wizard, public ::testing::WithParamInterface<RealToolCase> {};

// The whole road with each pinned real tool: the wizard's check asks the
// stand-in model service through it, the bot starts, and a task given to
// the bot gets its answer as a comment.
TEST_P(WizardRealTool, CreatesABotThatAnswersATask)
{
    const RealToolCase tool = GetParam();
    const QString real = orvane::test::realToolPath(tool.tool);
    // The tools are an optional install, so a missing one skips its case and does not fail it.
    if (real.isEmpty())
        GTEST_SKIP() << "the agent tool " << tool.tool << " is not installed (scripts/install-deps)";
    QTemporaryDir home;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    for (const auto &[name, value] : orvane::test::isolated(home.path())) {
        const QByteArray key = name.toUtf8();
        // An unset variable is kept apart from an empty one, so that it can be unset again and not
        // left behind as empty.
        saved.emplace_back(key, qEnvironmentVariableIsSet(key) ? std::optional(qgetenv(key)) : std::nullopt);
        qputenv(key, value.toUtf8());
    }
    // Runs on every way out of the test, also when an ASSERT returns early. It is declared after
    // `home`, so the old values are back before that folder is deleted.
    const auto restore = qScopeGuard([&] {
        for (const auto &[key, value] : saved)
            value ? qputenv(key, *value) : qunsetenv(key);
    });
    // The default text matters below: the search for the bot's comment looks for "ответ бота на
    // задачу", which is a part of it.
    orvane::test::ModelServiceProcess model(
        Json{{"models", Json::array({"m-standin"})},
             {"title", "Заголовок"},
             {"steps", Json::array({Json{{"text", "готово"}, {"match", "тестовая проверка"}}})},
             {"default", Json{{"text", "Сделано: ответ бота на задачу"}}}});
    // The suffix goes behind the base address: codex and opencode get one ending in "/v1", claude
    // the bare address.
    agent::saveProvidersSyncTo(agent::providersFilePath(),
                               {orvane::test::standIn(tool.kind, model.baseUrl() + tool.suffix)});
    // The detection finds the tool through this link, and the path of the link is what the
    // configuration later holds as "runnerPath".
    QFile::link(real, tools.filePath(tool.tool));

    start();
    throughFirstSteps(QStringLiteral("Настоящий"));
    // The runner step comes when the detection of the real tools ends; a
    // tool's first start in a fresh home can take seconds.
    OrvaneAlertDialog *runner = dialog(wizard_names::runnerStep, 120000);
    ASSERT_NE(runner, nullptr);
    auto *picker = runner->findChild<ProviderModelPicker *>();
    ASSERT_NE(picker, nullptr);
    // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the test
    // emits it itself. Entry 1 is the provider saved above, as the written configuration shows.
    picker->providerBox()->activated(1);
    // The model list is fetched from the service; until it is there, modelBox() may be null.
    ASSERT_TRUE(waitUntil([&] { return picker->modelBox() != nullptr && !picker->isLoading(); }, 20000));
    EXPECT_FALSE(button(runner, "wizardNext")->isEnabled()) << "a provider without a model";
    picker->modelBox()->activated(0);
    ASSERT_TRUE(waitUntil([&] { return button(runner, "wizardNext")->isEnabled(); }));
    press(wizard_names::runnerStep, "wizardNext");

    // Longer than the 150 s limit of the check, so that the check's own end is seen first.
    OrvaneAlertDialog *done = dialog(wizard_names::done, 170000);
    if (!done) {
        // The check has probably ended in its question by now. Its output says more than a
        // timeout, so it becomes the failure message.
        OrvaneAlertDialog *question = dialog(wizard_names::fixQuestion, 0);
        FAIL() << (question ? question->findChild<QLabel *>("wizardVerifyOutput")->text().toStdString()
                            : std::string("no dialog"));
    }
    EXPECT_EQ(done->titleText(), "Bot configured and running");
    press(wizard_names::done, "wizardOk");
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_EQ(configs().size(), 1);
    const QString config = agent::agentsDir() + "/" + configs()[0] + "/config.json";
    // The service knows its bots by the path of their config.json.
    EXPECT_TRUE(service->isBotRunning(config));
    const Json written = parseJson(orvane::test::readFile(config));
    EXPECT_EQ(written["provider"], "standin");
    EXPECT_EQ(written["model"], "m-standin");
    EXPECT_EQ(written["runner"], tool.tool);
    EXPECT_EQ(written["runnerPath"], tools.filePath(tool.tool).toStdString());

    // A task for the bot: it answers through the real tool.
    const QString botId = QString::fromStdString(written["memberId"].get<std::string>());
    const QString project = rd.project(QStringLiteral("SHOP"));
    // The bot joins the project before a task there names it as the performer.
    runTask(rd.client->setProjectMember(project, botId, ProjectRoleType::employee));
    TaskData task;
    task.title = QStringLiteral("Проверь корзину");
    task.description = QStringLiteral("Ответь одним предложением");
    task.performerId = botId;
    const QString taskId = runTask(rd.client->newTask(project, newUlid(), task));
    rd.replica->applyAssignedOrders({{taskId, 1}});
    const bool answered = waitUntil(
        [&] {
            // Each turn delivers the pending changes itself and then reads the comments, so the
            // wait both moves the work on and looks for its result.
            rd.replica->deliverPendingChanges();
            for (const CommentView &c : runTask(rd.client->getTaskComments(taskId)))
                if (c.author.id == botId && c.message.contains(QStringLiteral("ответ бота на задачу")))
                    return true;
            return false;
        },
        150000);
    // On failure the bot's own log, which lies next to its configuration, is printed.
    EXPECT_TRUE(answered) << orvane::test::readFile(QFileInfo(config).dir().filePath("agent.log")).toStdString();
    // The reply is a fixed text, so it proves little about the task by itself. The title found in
    // a request shows that the task went to the model.
    EXPECT_TRUE(orvane::test::anyRequestContains(model.requests(), "Проверь корзину"));
}

// The last argument names each case after its tool, for example
// "Tools/WizardRealTool.CreatesABotThatAnswersATask/codex". GoogleTest wants these names unique
// and without special characters.
INSTANTIATE_TEST_SUITE_P(Tools, WizardRealTool,
                         ::testing::Values(RealToolCase{"claude", "anthropic", ""},
                                           RealToolCase{"codex", "openai-compatible", "/v1"},
                                           RealToolCase{"opencode", "openai-compatible", "/v1"}),
                         [](const auto &info) { return std::string(info.param.tool); });

} // namespace
} // namespace orvane::app::test
