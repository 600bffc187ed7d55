/*
 * Draws the settings page, the model providers, the runner installation help and the bot set-up
 * wizard with the real widgets, and saves each state as a PNG for two languages and two themes. A
 * temporary folder is filled first with a replica, a providers file and small shell scripts that
 * act as the login shell and the agent tools. Each pass then opens four groups of windows in turn,
 * clicks their buttons and waits between steps for the event loop to catch up. The wizard group
 * depends on order: it rewrites one tool script between steps to turn a failing check into a
 * passing one, and removes it at the end so that the next pass starts alike.
 */
#include "tools/screenshots/screenshots_settings.h"
#include "tools/screenshots/screenshots.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "agent/agent_paths.h"
#include "agent/model_provider.h"
#include "app/agent_host/agent_service.h"
#include "app/agent_host/host_io.h"
#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/page/providers/providers_section.h"
#include "app/page/settings/settings_page.h"
#include "app/page/wizard/bot_setup_wizard.h"
#include "app/page/wizard/runner_install_help.h"
#include "app/router/screen_factory.h"
#include "app/theme/theme.h"
#include "app/theme/theme_controller.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/provider_model_picker.h"

#include <QComboBox>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace orvane::app {

namespace {

// Answers the folder question at once, with no system dialog that would wait for a person. The
// answer has to be set before the wizard's choose button is pressed.
class ShotChooser final : public agent_host::FolderChooser {
public:
    QString answer;
    QCoro::Task<std::optional<QString>> choose() override { co_return answer; }
};

// A page in the window's background colour holding one component.
class Backdrop : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up at each paint, so the backdrop follows the theme of the scope
    // attached to its window.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), themeOf(this).background); }
};

// Writes a shell script and makes it runnable. Writing to the same path again replaces the script,
// which is how the wizard steps change a tool's behaviour. A failed open leaves things as they
// were.
void writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write("#!/bin/sh\n" + body + "\n");
    // Closed before it is made executable: the bytes must be on disk, and Linux refuses to run a
    // file that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Finds an open dialog by object name and gives null when it is not there, so it also serves as
// the condition of the waiting loops below.
OrvaneAlertDialog *openDialog(QWidget *window, const char *name)
{
    for (OrvaneAlertDialog *d : OrvaneAlertDialog::openDialogs(window))
        if (d->objectName() == QLatin1String(name))
            return d;
    return nullptr;
}

void closeDialogs(QWidget *window)
{
    for (OrvaneAlertDialog *d : OrvaneAlertDialog::openDialogs(window))
        d->close(0);
}

// Accepts a null dialog, so it can be chained with openDialog: a step that never appeared gives no
// button instead of a crash.
QAbstractButton *buttonOf(OrvaneAlertDialog *dialog, const char *name)
{
    return dialog ? dialog->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
}

} // namespace

// Each pass can save 18 pictures: five of the settings page, four of the providers, two of the
// runner help and seven of the wizard. Four passes give 72. A dialog or page that did not open is
// usually skipped, so a lower number points to a step that went missing.
QCoro::Task<int> writeSettingsScreenshots(QString folder, AppServices baseServices)
{
    // Saving a picture does not create folders, so without this each save into a new folder would
    // fail.
    QDir().mkpath(folder);
    // Holds all that the run writes besides the pictures, and is declared first so that it is
    // deleted after the objects that use it.
    QTemporaryDir dir;
    // A replica of this run: the settings page reads its owner.
    std::unique_ptr<Replica> replica =
        Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("screenshots-settings"));
    const QString owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("demo@orvane.test"));
    LocalOrvane client(*replica, owner);
    // Stand-in agent tools on a login shell's path: one that answers the
    // check, one that takes a while and then fails it.
    const QString tools = dir.filePath(QStringLiteral("tools"));
    QDir().mkpath(tools);
    const QString shell = dir.filePath(QStringLiteral("login-shell"));
    // Puts the tools folder first on PATH, drops a leading -l and then -c, and gives the rest to
    // /bin/sh. Called with -l, -c and "opencode --version", the two shifts leave the command as
    // the first argument, and the script in the tools folder answers it.
    writeScript(shell, "PATH=\"" + tools.toUtf8() +
                           ":/usr/bin:/bin\"; export PATH\n[ \"$1\" = -l ] && shift\n[ \"$1\" = -c ] && shift\n"
                           "exec /bin/sh -c \"$1\"\n");
    // Answers the two questions it knows, its version and its models, and fails on anything else.
    // It is the one tool present when the wizard first looks.
    writeScript(tools + QStringLiteral("/opencode"),
                "[ \"$1\" = --version ] && { echo 1.19.5; exit 0; }\n"
                "[ \"$1\" = models ] && { echo zai-coding-plan/glm-5.3; echo openai/gpt-5; exit 0; }\nexit 1");
    // Made for real, as the wizard is given this path as the chosen working folder.
    const QString workdir = dir.filePath(QStringLiteral("work/shop"));
    QDir().mkpath(workdir);
    const QString providers = dir.filePath(QStringLiteral("providers.json"));
    {
        std::vector<agent::ModelProvider> list;
        agent::ModelProvider zai;
        zai.id = QStringLiteral("z-ai-glm-claude");
        zai.name = QStringLiteral("Z.AI GLM (Claude)");
        zai.kind = QStringLiteral("anthropic");
        zai.baseURL = QStringLiteral("https://api.z.ai/api/anthropic");
        zai.apiKey = QStringLiteral("sk-screenshot");
        zai.models = {QStringLiteral("glm-4.6"), QStringLiteral("glm-5"), QStringLiteral("glm-5.3")};
        agent::ModelProvider ollama;
        ollama.id = QStringLiteral("ollama");
        ollama.name = QStringLiteral("Ollama (локально)");
        ollama.baseURL = QStringLiteral("http://127.0.0.1:11434/v1");
        // The order is used below by index: the first entry, with a key and models, is opened for
        // editing, and the second is the one asked to be deleted. The second has no models, so its
        // list comes back empty.
        list = {zai, ollama};
        // A failed save does not stop the run. The edit and delete steps check how many buttons
        // there are before they click one.
        try {
            agent::saveProvidersSyncTo(providers, list);
        } catch (...) {
        }
    }
    // The model lists of the screenshots come from the file, never the network.
    const auto cachedModels = [](agent::ModelProvider provider) -> QCoro::Task<QStringList> {
        // The provider is a parameter taken by value, so it lives in the coroutine's own frame and
        // stays valid however late the list is read.
        co_return provider.models;
    };

    int written = 0;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            const QString suffix = QLatin1Char('-') + language + QLatin1Char('-') + themeModeName(mode) +
                                   QStringLiteral(".png");
            // The scope reaches the replica and the client through this object, so it is declared
            // before the scope and outlives it.
            FixedLocalMode local;
            local.replica_ = replica.get();
            local.client_ = &client;
            AppServices services = baseServices;
            services.localMode = &local;
            services.signIn = nullptr;
            services.fetchConfig = nullptr;
            AppScope scope(services);
            scope.setLanguage(language);
            ThemeController theme(scope, nullptr);
            theme.forceMode(mode);
            ScreenFactory screens;
            const auto save = [&](QWidget *widget, const QString &name) {
                if (widget->grab().save(QDir(folder).filePath(name + suffix)))
                    ++written;
            };

            // The settings page and its dialogs.
            {
                AppRoot root(scope, screens);
                root.resize(1200, 800);
                root.show();
                root.start(QStringLiteral("/personal"));
                co_await settle(600);
                save(&root, QStringLiteral("settings"));
                PersonalPage *page = nullptr;
                // The tree may hold more than one such page, so the visible one is picked; dialogs
                // opened on a hidden page would not belong to the picture.
                for (PersonalPage *p : root.findChildren<PersonalPage *>())
                    if (p->isVisible())
                        page = p;
                // The state has to be loaded first, because the account dialog below takes the
                // user's address from it.
                if (page && page->cubit()->state()) {
                    page->showRenameDialog();
                    co_await settle();
                    save(&root, QStringLiteral("settings-rename"));
                    closeDialogs(&root);
                    page->showRemoveAccountDialog(page->cubit()->state()->user.email);
                    co_await settle();
                    save(&root, QStringLiteral("settings-delete-account"));
                    closeDialogs(&root);
                    // Started without awaiting it: the question must stay open for the picture,
                    // and nobody would answer it if the run waited here.
                    launch(page->resetLocalData());
                    co_await settle();
                    save(&root, QStringLiteral("settings-reset"));
                    closeDialogs(&root);
                }
                root.resize(600, 900);
                co_await settle(500);
                save(&root, QStringLiteral("settings-narrow"));
                root.close();
            }

            // The model providers section, the provider dialog, the delete
            // question.
            {
                Backdrop window;
                // Attached before the section is created, so that its widgets can find their scope
                // from the start.
                scope.attach(&window);
                window.resize(900, 760);
                auto *column = new QVBoxLayout(&window);
                column->setContentsMargins(24, 24, 24, 24);
                ProvidersOptions options;
                options.providersPath = providers;
                // Reports the second provider as used by one bot and the others as free, so the
                // delete question opened below concerns a provider in use.
                options.botsUsingProvider = [](const QString &id) {
                    return id == QStringLiteral("ollama") ? QStringList{QStringLiteral("local-8f3a2c41d0")} : QStringList{};
                };
                options.fetchModels = cachedModels;
                auto *section = new ProvidersSection(&window, options);
                column->addWidget(section);
                // The stretch takes up the spare height and keeps the section at the top of the
                // window.
                column->addStretch(1);
                window.show();
                co_await settle();
                save(&window, QStringLiteral("providers-section"));
                section->addButton()->click();
                co_await settle();
                // value(0) gives null for an empty list, so if the dialog did not open the picture
                // is left out.
                if (OrvaneAlertDialog *d = OrvaneAlertDialog::openDialogs(&window).value(0)) {
                    const ProviderDialogParts parts = providerDialogParts(d);
                    if (auto *presets = qobject_cast<QComboBox *>(parts.presetBox)) {
                        // Setting the index in code does not emit activated, which Qt keeps for a
                        // choice made by the user. It is emitted by hand so that the dialog reacts
                        // as it would to a real pick.
                        presets->setCurrentIndex(6);
                        presets->activated(6);
                    }
                    if (auto *key = qobject_cast<QLineEdit *>(parts.keyField))
                        key->setText(QStringLiteral("sk-0123456789abcdef"));
                    co_await settle();
                    save(&window, QStringLiteral("provider-new"));
                }
                closeDialogs(&window);
                if (!section->editButtons().isEmpty()) {
                    section->editButtons()[0]->click();
                    co_await settle();
                    if (OrvaneAlertDialog *d = OrvaneAlertDialog::openDialogs(&window).value(0)) {
                        const ProviderDialogParts parts = providerDialogParts(d);
                        if (parts.checkButton)
                            parts.checkButton->click();
                        co_await settle();
                        save(&window, QStringLiteral("provider-edit"));
                    }
                    closeDialogs(&window);
                }
                // Needs at least two rows, since index 1 is the provider that a bot uses.
                if (section->deleteButtons().size() > 1) {
                    section->deleteButtons()[1]->click();
                    co_await settle();
                    save(&window, QStringLiteral("provider-delete"));
                    closeDialogs(&window);
                }
                window.close();
            }

            // The runner installation help, one tab after a failed run.
            {
                Backdrop window;
                scope.attach(&window);
                window.resize(900, 800);
                window.show();
                RunnerHelpOptions help;
                // Starts empty and gets PATH alone, which names the tools folder. At this point
                // opencode is the one script in it, because each pass removes claude at its end.
                QProcessEnvironment env;
                env.insert(QStringLiteral("PATH"), tools);
                help.environment = env;
                // Lies inside the temporary folder, so the help panel is never pointed at the
                // machine's own npm prefix.
                help.npmPrefix = dir.filePath(QStringLiteral("prefix"));
                // Not awaited, as the dialog has to stay open while its tabs are pictured.
                launch(showRunnerHelpDialog(&window, help));
                co_await settle();
                save(&window, QStringLiteral("runner-help"));
                if (auto *panel = window.findChild<RunnerHelpPanel *>()) {
                    panel->selectTab(1);
                    // Awaited to the end, so the picture shows the finished output and not a run
                    // in progress.
                    co_await panel->install(1);
                    co_await settle();
                    save(&window, QStringLiteral("runner-help-output"));
                }
                closeDialogs(&window);
                window.close();
            }

            // The set-up wizard over a page of its own.
            {
                Backdrop window;
                scope.attach(&window);
                window.resize(1000, 800);
                window.show();
                // The wizard gets pointers to the chooser, the host access, the bot service and
                // the finished flag, all of them locals of this block. That is why the block waits
                // for the wizard at its end.
                ShotChooser chooser;
                chooser.answer = workdir;
                agent_host::HostIo::Options ioOptions;
                // Tools are found through the script above alone: with no fallback folders,
                // nothing installed on the machine can slip into the pictures.
                ioOptions.shell = shell;
                ioOptions.fallbackFolders = {};
                ioOptions.chooser = &chooser;
                // Twenty seconds, well above the two-second sleep of the failing tool, so that
                // check ends through the tool's own exit and not through this limit.
                ioOptions.verifyLimit = std::chrono::milliseconds(20000);
                agent_host::HostIo io(ioOptions);
                agent_host::AgentServiceInputs inputs;
                // No replica for the bots: they stay stopped in this run.
                inputs.replica = []() -> Replica * { return nullptr; };
                inputs.client = []() -> LocalOrvane * { return nullptr; };
                inputs.appLog = [](const QString &) {};
                agent_host::AgentService agents(inputs);
                BotSetupWizardOptions options;
                options.io = &io;
                options.agents = &agents;
                options.hostName = QStringLiteral("studio.local");
                options.providersPath = providers;
                options.fetchModels = cachedModels;
                bool finished = false;
                // The lambda captures nothing on purpose. The closure is a temporary that is gone
                // after this statement, while the coroutine lives on; parameters are copied into
                // its frame and stay valid. The options are a copy, and the flag tells the block
                // when the wizard has ended.
                launch([](QWidget *page, BotSetupWizardOptions options, bool *finished) -> QCoro::Task<void> {
                    co_await showSetupWizard(page, std::move(options));
                    *finished = true;
                }(&window, options, &finished));
                co_await settle();
                save(&window, QStringLiteral("wizard-name"));
                // Does nothing when the dialog or the button is missing, so a step that failed to
                // open does not stop the later ones.
                const auto press = [&](const char *dialogName, const char *buttonName) {
                    if (QAbstractButton *b = buttonOf(openDialog(&window, dialogName), buttonName))
                        b->click();
                };
                // No name is typed: the step is accepted as it opened.
                press(wizard_names::nameStep, "wizardNext");
                co_await settle();
                press(wizard_names::workdirStep, "wizardChoose");
                co_await settle();
                save(&window, QStringLiteral("wizard-workdir"));
                press(wizard_names::workdirStep, "wizardNext");
                co_await settle(2500); // detection through the login shell
                save(&window, QStringLiteral("wizard-runner"));
                if (OrvaneAlertDialog *runner = openDialog(&window, wizard_names::runnerStep)) {
                    if (auto *picker = runner->findChild<ProviderModelPicker *>()) {
                        picker->pickProvider(QStringLiteral("z-ai-glm-claude"));
                        co_await settle();
                        save(&window, QStringLiteral("wizard-runner-provider"));
                        picker->pickProvider(QString());
                        co_await settle(100);
                    }
                }
                // The check with a tool that fails it after a while.
                writeScript(tools + QStringLiteral("/claude"),
                            "[ \"$1\" = --version ] && { echo 2.1.328; exit 0; }\nsleep 2\nexit 1");
                // Going back and forward opens the runner step again, so the tools are looked up
                // anew and the claude script written just above is found.
                press(wizard_names::runnerStep, "wizardBack");
                co_await settle();
                press(wizard_names::workdirStep, "wizardNext");
                co_await settle(2500);
                if (OrvaneAlertDialog *runner = openDialog(&window, wizard_names::runnerStep)) {
                    // Picks the tool that fails its check. The lookup is by plain QWidget, so each
                    // match is cast to a button before it is clicked.
                    for (QWidget *radio : runner->findChildren<QWidget *>(QStringLiteral("wizardRunner_claude")))
                        if (auto *button = qobject_cast<QAbstractButton *>(radio))
                            button->click();
                }
                co_await settle(100);
                press(wizard_names::runnerStep, "wizardNext");
                // Shorter than the tool's two-second sleep, so the picture catches the check while
                // it is still going on.
                co_await settle(800);
                save(&window, QStringLiteral("wizard-check"));
                // Waits in short rounds, at most 40 of 250, or ten seconds, and stops as soon as
                // the question appears. The picture is taken either way.
                for (int i = 0; i < 40 && !openDialog(&window, wizard_names::fixQuestion); ++i)
                    co_await settle(250);
                save(&window, QStringLiteral("wizard-fix"));
                // "Fix settings" with a tool that answers: the done dialog.
                writeScript(tools + QStringLiteral("/claude"),
                            "[ \"$1\" = --version ] && { echo 2.1.328; exit 0; }\n"
                            "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"shot\"}'\n"
                            "echo '{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"готово\",\"session_id\":\"shot\",\"num_turns\":1}'\n"
                            "cat >/dev/null");
                // Pressed after the script is replaced, so the next lookup and check meet the new
                // one. It prints a start and a result event with the same session id, and the
                // closing cat reads the input to its end, so the side that writes the prompt does
                // not hit a closed pipe.
                press(wizard_names::fixQuestion, "wizardFix");
                co_await settle(2500);
                // The wizard is back at the runner step, which opened anew, so the tool is chosen
                // again before going on.
                if (OrvaneAlertDialog *runner = openDialog(&window, wizard_names::runnerStep)) {
                    for (QWidget *radio : runner->findChildren<QWidget *>(QStringLiteral("wizardRunner_claude")))
                        if (auto *button = qobject_cast<QAbstractButton *>(radio))
                            button->click();
                }
                co_await settle(100);
                press(wizard_names::runnerStep, "wizardNext");
                // At most 80 rounds of 250, which is 20 seconds, the same as the check's own
                // limit.
                for (int i = 0; i < 80 && !openDialog(&window, wizard_names::done); ++i)
                    co_await settle(250);
                save(&window, QStringLiteral("wizard-done"));
                press(wizard_names::done, "wizardOk");
                // Gives the wizard's coroutine up to four seconds to finish, since it works with
                // objects that go away at the end of this block.
                for (int i = 0; i < 40 && !finished; ++i)
                    co_await settle(100);
                closeDialogs(&window);
                // Leaves opencode as the only tool again, so the next pass shows the same runner
                // list and goes through the same steps as this one.
                QFile::remove(tools + QStringLiteral("/claude"));
                window.close();
            }
        }
    }
    // Closed before the return, at which point the temporary folder with the database file is
    // deleted.
    replica->close();
    co_return written;
}

} // namespace orvane::app
