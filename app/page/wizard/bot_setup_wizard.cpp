/*
 * Leads the user through a chain of dialogs that ends with a new bot created, configured, checked
 * and started. showSetupWizard() keeps one Wizard alive while run() moves between the name,
 * working folder and runner steps, whose answers stay in m_name and m_workdir when the user goes
 * back. Once the runner is chosen, install() and installSteps() create the agent, write its config
 * and repeat an end-to-end check until it passes or the user gives up. The dialogs share the Form
 * helpers: content goes above the button row, and a shared slot lets buttons made before the
 * dialog close it. The page can vanish during a wait, so the steps hold it through a QPointer and
 * test it again at several points.
 */
#include "app/page/wizard/bot_setup_wizard.h"

#include "_shared/orvane_api.h"
#include "app/agent_host/agent_host.h"
#include "app/agent_host/host_io.h"
#include "app/app_scope.h"
#include "app/l10n/wizard_texts.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/page_icons.h"
#include "app/widgets/provider_model_picker.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QButtonGroup>
#include <QCoroSignal>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace orvane::app {

using agent::ModelProvider;

namespace {

// Text wraps at the width of its dialog. Without `monospace` the label keeps its own font family
// and only the size changes.
QLabel *textLine(QWidget *parent, const QString &text, int size, const QColor &color, bool monospace = false)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(monospace ? monospaceFont(size) : sizedFont(label->font(), size));
    setTextColor(label, color);
    return label;
}

QPushButton *accentTextButton(QWidget *parent, const QString &label, const char *name)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QString::fromLatin1(name));
    textButtonStyle(button);
    return button;
}

// A form with its column and, last, the row of its actions.
struct Form {
    QWidget *widget;
    QVBoxLayout *column;
    QHBoxLayout *actions;
    // The dialog, once it is open (the buttons close it).
    std::shared_ptr<QPointer<OrvaneAlertDialog>> dialog = std::make_shared<QPointer<OrvaneAlertDialog>>();
};

// The actions row is put into the column at once, so it is the last item before any content
// exists. Its leading stretch pushes buttons added later to the right edge. The widget has no
// parent until a dialog is built around it.
Form makeForm()
{
    auto *widget = new QWidget;
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    column->addLayout(actions, 0);
    return {widget, column, actions, std::make_shared<QPointer<OrvaneAlertDialog>>()};
}

// Puts `w` above the actions row.
void addContent(Form &form, QWidget *w)
{
    // The actions row must stay last, and count() includes it: in a new form the count is 1 and
    // the first widget goes to index 0, the second finds a count of 2 and goes to index 1, so
    // content keeps the order of the calls.
    form.column->insertWidget(form.column->count() - 1, w);
}

// Fills the form's shared slot before the dialog opens, so buttons from addPrimary() and
// addClosing() have something to close. Until this has run, their clicks find an empty slot and
// leave the dialog part out.
OrvaneAlertDialog *openDialog(QWidget *context, const QString &title, Form &form, const char *name,
                              bool fixedWidth = true)
{
    auto *dialog = new OrvaneAlertDialog(context, title, form.widget, fixedWidth);
    dialog->setObjectName(QString::fromLatin1(name));
    *form.dialog = dialog;
    dialog->open();
    return dialog;
}

// The accent loading button at the end of the actions; it closes the dialog
// with 1.
LoadingButton *addPrimary(Form &form, const QString &label, const char *name)
{
    // The button is made before the dialog, so the lambda captures the shared slot and looks
    // inside it only on a click. As the slot holds a QPointer, it also reads as null once the
    // dialog is destroyed.
    auto slot = form.dialog;
    auto *button = new LoadingButton(label, [slot]() -> QCoro::Task<void> {
        if (*slot)
            (*slot)->close(1);
        co_return;
    }, form.widget);
    button->button()->setObjectName(QString::fromLatin1(name));
    accentButtonStyle(button->button());
    form.actions->addWidget(button);
    return button;
}

// A text button of the actions that closes the dialog with `result`, first
// raising `flag` when one is given.
QPushButton *addClosing(Form &form, const QString &label, const char *name, int result,
                        std::shared_ptr<bool> flag = nullptr)
{
    // `flag` lets two buttons share one result: Back closes with 1 just like Next, and the caller
    // reads the flag to tell them apart. It has to be raised before close(), because closing is
    // what lets the waiting step go on.
    QPushButton *button = accentTextButton(form.widget, label, name);
    auto slot = form.dialog;
    QObject::connect(button, &QPushButton::clicked, form.widget, [slot, result, flag] {
        if (flag)
            *flag = true;
        if (*slot)
            (*slot)->close(result);
    });
    form.actions->addWidget(button);
    return button;
}

// Tells whether a result may still be put in front of the user: the page must exist and be
// visible, so a page that is alive but hidden counts as not shown.
bool shown(const QPointer<QWidget> &page)
{
    return page && page->isVisible();
}

// "OK" that closes the dialog.
void addOk(Form &form, OrvaneAlertDialog *dialog, const QWidget *context)
{
    // Takes the open dialog itself rather than the form's slot, so it is called after
    // openDialog(), unlike the other button helpers.
    QPushButton *ok = accentTextButton(form.widget, wizardTr(context).ok, "wizardOk");
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->close(1); });
    form.actions->addWidget(ok);
}

agent_host::HostIo &defaultIo()
{
    // Built on the first call and kept until the program ends, so the plain pointer that a Wizard
    // takes from it stays valid.
    static agent_host::HostIo io = [] {
        agent_host::HostIo::Options options;
        // Where the installation help puts the tools.
        options.fallbackFolders.prepend(QDir::homePath() + QStringLiteral("/.local/bin"));
        return agent_host::HostIo(options);
    }();
    return io;
}

// Answer of the runner step. With `back` set the strings are empty and must not be used.
// askRunner() fills it by position, and as four neighbouring members are all strings, a changed
// order would still compile but mix up the values.
struct RunnerChoice {
    bool back = false;
    QString model, provider, runner, runnerPath;
};

// Answer of the folder step. `cancelled` ends the wizard, while `back` returns to the name step
// and still carries the chosen folder, so that it isn't lost.
struct WorkdirResult {
    bool back = false;
    bool cancelled = false;
    std::optional<QString> workdir;
};

enum class FixChoice { fix, abort };

// State and steps of one wizard run. The steps are coroutines that use `this` after their waits,
// so the object has to outlive run(); showSetupWizard() sees to that.
class Wizard {
public:
    // m_io reads m_options, not the moved-from parameter. This works because m_options is declared
    // before m_io and members are initialized in the order of their declaration.
    Wizard(QWidget *context, BotSetupWizardOptions options)
        : m_page(context), m_options(std::move(options)),
          m_io(m_options.io ? m_options.io : &defaultIo())
    {
    }

    QCoro::Task<void> run();

private:
    QCoro::Task<std::optional<QString>> askName();
    QCoro::Task<WorkdirResult> askWorkdir();
    QCoro::Task<std::optional<RunnerChoice>> askRunner();
    QCoro::Task<void> install(QString name, RunnerChoice choice);
    QCoro::Task<void> installSteps(AppScope *scope, QString name, RunnerChoice choice);
    QCoro::Task<agent_host::VerifyOutcome> runVerifyStep(QString configPath, RunnerChoice choice, QString token);
    QCoro::Task<FixChoice> askFixAfterFailedVerify(QString output);
    QCoro::Task<void> showRolledBack(QString error);
    QCoro::Task<void> showDone(OrvaneUser agent, bool running);
    QCoro::Task<void> showError(QString error);
    QString writeConfig(const QString &memberId, const QString &name, const RunnerChoice &choice);
    // The service given in the options wins; otherwise the one of the process-wide AgentHost is
    // used.
    agent_host::AgentService *agents() const
    {
        return m_options.agents ? m_options.agents : &agent_host::AgentHost::instance().agents();
    }
    // Runs the caller's callback, if there is one, after an agent or its config has been added,
    // changed or removed.
    void reload() const
    {
        if (m_options.reload)
            m_options.reload();
    }
    QString providersPath() const
    {
        return m_options.providersPath.isEmpty() ? agent::providersFilePath() : m_options.providersPath;
    }

    // Becomes null when the page is destroyed, which can happen during any co_await. A plain
    // pointer copied from it before a wait has to be checked through m_page again after it.
    QPointer<QWidget> m_page;
    BotSetupWizardOptions m_options;
    // Not owned: it belongs to the caller of the wizard or is the shared default.
    agent_host::HostIo *m_io;
    // Holds the text as typed, spaces included; run() trims it only when it hands it to install().
    QString m_name;
    QString m_workdir;
};

// Runs the steps as a small state machine. Cancelling any of them ends the run before an agent has
// been created, since nothing outside the dialogs is changed until install().
QCoro::Task<void> Wizard::run()
{
    enum class Step { name, workdir, runner } step = Step::name;
    while (m_page) {
        if (step == Step::name) {
            QCoro::Task<std::optional<QString>> asking = askName();
            const std::optional<QString> name = co_await std::move(asking);
            if (!name)
                co_return;
            m_name = *name;
            step = Step::workdir;
        } else if (step == Step::workdir) {
            QCoro::Task<WorkdirResult> asking = askWorkdir();
            const WorkdirResult result = co_await std::move(asking);
            if (result.cancelled)
                co_return;
            // Stored before the direction is looked at, so a folder picked before pressing Back is
            // offered again on the next visit.
            m_workdir = result.workdir.value_or(m_workdir);
            step = result.back ? Step::name : Step::runner;
        } else {
            QCoro::Task<std::optional<RunnerChoice>> asking = askRunner();
            const std::optional<RunnerChoice> choice = co_await std::move(asking);
            if (!choice)
                co_return;
            // `continue` goes back to the loop condition, so the page is tested again before the
            // folder dialog opens.
            if (choice->back) {
                step = Step::workdir;
                continue;
            }
            QCoro::Task<void> installing = install(m_name.trimmed(), *choice);
            co_await std::move(installing);
            co_return;
        }
    }
}

QCoro::Task<std::optional<QString>> Wizard::askName()
{
    QWidget *context = m_page;
    // Suggests the computer's name without its domain: "desk.example.org" has its first dot at 4
    // and gives "desk", while "desk" has none (-1) and is kept whole. A name already entered
    // survives a return to this step; a blank one is replaced by the suggestion again.
    if (m_name.trimmed().isEmpty()) {
        const QString host = m_options.hostName.isEmpty() ? QHostInfo::localHostName() : m_options.hostName;
        const qsizetype dot = host.indexOf(QLatin1Char('.'));
        m_name = dot >= 0 ? host.left(dot) : host;
    }
    Form form = makeForm();
    auto *field = new DecoratedField(mainColorDecoration(wizardTr(context).botName), form.widget);
    field->edit()->setObjectName(QStringLiteral("wizardNameField"));
    field->edit()->setText(m_name);
    addContent(form, field);
    // Every change counts: typed, pasted or set through assistive technology.
    QObject::connect(field->edit(), &QLineEdit::textChanged, form.widget, [this](const QString &text) { m_name = text; });
    addPrimary(form, wizardTr(context).next, "wizardNext");
    OrvaneAlertDialog *d = openDialog(context, wizardTr(context).setUpBot, form, wizard_names::nameStep);
    field->edit()->setFocus();
    // The answer is then taken from m_name, which the textChanged handler keeps current, so the
    // field isn't read after the dialog has closed.
    const int result = co_await d->answer();
    if (result != 1)
        co_return std::nullopt;
    co_return m_name;
}

QCoro::Task<WorkdirResult> Wizard::askWorkdir()
{
    QWidget *context = m_page;
    const OrvaneThemeColors colors = OrvaneThemeColors::of(context);
    // Shared by this coroutine and the button handlers. It works on a copy, so cancelling the step
    // leaves m_workdir as it was.
    auto path = std::make_shared<QString>(m_workdir);
    Form form = makeForm();
    addContent(form, textLine(form.widget, wizardTr(context).workdirIntro, 13, colors.textSecondary));
    auto *shownPath = textLine(form.widget, QString(), 13, colors.textStrong);
    shownPath->setObjectName(QStringLiteral("wizardWorkdir"));
    addContent(form, shownPath);
    QPushButton *choose = accentTextButton(form.widget, wizardTr(context).choose, "wizardChoose");
    choose->setIcon(pageIcon(PageIcon::folder, accentColor(), 16));
    auto *chooseRow = new QWidget(form.widget);
    auto *chooseLine = new QHBoxLayout(chooseRow);
    chooseLine->setContentsMargins(0, 0, 0, 0);
    chooseLine->addWidget(choose);
    chooseLine->addStretch(1);
    addContent(form, chooseRow);

    // Back and Next both close with 1, which leaves the other results to mean that the dialog was
    // dismissed.
    auto back = std::make_shared<bool>(false);
    addClosing(form, wizardTr(context).back, "wizardBack", 1, back);
    LoadingButton *next = addPrimary(form, wizardTr(context).next, "wizardNext");
    const QString notSet = wizardTr(context).notSet;
    // Keeps the path text, its font and the Next button in agreement. Next is enabled only with a
    // path, so going forward means a folder has been set.
    const auto render = [=] {
        shownPath->setText(path->isEmpty() ? notSet : *path);
        shownPath->setFont(path->isEmpty() ? sizedFont(QFont(), 13) : monospaceFont(13));
        next->button()->setEnabled(!path->isEmpty());
    };
    // Needed once before the dialog opens, so that a first visit starts with Next disabled and a
    // return visit shows the earlier folder.
    render();
    agent_host::HostIo *io = m_io;
    // The folder chooser can outlast this form. The guard is tested after that wait, because
    // render() touches the label and the button, which are gone with the form.
    QPointer<QWidget> guard(form.widget);
    QObject::connect(choose, &QPushButton::clicked, form.widget, [io, path, render, guard] {
        // The inner lambda captures nothing and gets its values as parameters, because a coroutine
        // copies its parameters into its own frame. Captures would live in the temporary lambda
        // object and be gone after the first suspension.
        launch([](agent_host::HostIo *io, std::shared_ptr<QString> path, std::function<void()> render,
                  QPointer<QWidget> guard) -> QCoro::Task<void> {
            std::optional<QString> chosen;
            try {
                chosen = co_await io->pickDirectory();
            } catch (...) {
                co_return; // a failing chooser changes nothing
            }
            // A chooser closed without a choice, or one that returns an empty path, leaves the
            // earlier folder in place.
            if (!chosen || chosen->isEmpty() || !guard)
                co_return;
            *path = *chosen;
            render();
        }(io, path, render, guard));
    });
    OrvaneAlertDialog *d = openDialog(context, wizardTr(context).workdirTitle, form, wizard_names::workdirStep);
    const int result = co_await d->answer();
    if (result != 1)
        co_return WorkdirResult{false, true, std::nullopt};
    // The path is returned for Back as well as for Next, and run() stores it in both cases.
    co_return WorkdirResult{*back, false, *path};
}

namespace {

// The dialog shown while the runners are looked for (which takes seconds):
// one row per tool, "looking…" until its search ends, then its path or "not
// found".  It cannot be dismissed and closes when the search is over.
class RunnerSearchDialog {
public:
    // Without a context no dialog is built and no rows are added; progress() then returns a
    // callback that finds nothing to update, and close() does nothing.
    explicit RunnerSearchDialog(QWidget *context)
    {
        if (!context)
            return;
        const OrvaneThemeColors colors = OrvaneThemeColors::of(context);
        const WizardTexts texts = wizardTr(context);
        m_looking = texts.runnerLooking;
        m_notFound = texts.runnerNotFound;
        Form form = makeForm();
        addContent(form, textLine(form.widget, texts.runnerSearch, 13, colors.textSecondary));
        // These names are the keys that progress() compares with the reported tool name; a tool
        // reported under another name changes no row.
        for (const char *name : {"opencode", "claude", "codex"}) {
            auto *title = textLine(form.widget, QString::fromLatin1(name), 13, colors.textStrong);
            auto *state = textLine(form.widget, m_looking, 11, colors.textSecondary, true);
            state->setObjectName(QStringLiteral("wizardRunnerSearch_") + QString::fromLatin1(name));
            state->setContentsMargins(12, 0, 0, 4);
            state->setTextInteractionFlags(Qt::TextSelectableByMouse);
            addContent(form, title);
            addContent(form, state);
            m_rows.emplace_back(QString::fromLatin1(name), state);
        }
        auto *dialog = new OrvaneAlertDialog(context, texts.runnerSearchTitle, form.widget, true);
        dialog->setObjectName(QString::fromLatin1(wizard_names::runnerSearch));
        // The search can't be stopped from here, so a click outside must not close the dialog
        // while askRunner() is still waiting.
        dialog->setBarrierDismissible(false);
        dialog->open();
        m_dialog = dialog;
    }
    // Closes the dialog on the paths that leave askRunner() early, including an exception during
    // the search.
    ~RunnerSearchDialog() { close(); }
    // A copy would hold the same dialog, and its destructor would close it while the first object
    // still needs it.
    RunnerSearchDialog(const RunnerSearchDialog &) = delete;
    RunnerSearchDialog &operator=(const RunnerSearchDialog &) = delete;

    // Shows one tool's outcome; safe once the dialog is gone.
    agent_host::RunnerProgress progress() const
    {
        // The callback gets its own copy of the rows instead of `this`, so it may be called after
        // this object is gone; the QPointers inside turn null along with their labels.
        std::vector<std::pair<QString, QPointer<QLabel>>> rows = m_rows;
        const QString notFound = m_notFound;
        return [rows, notFound](const QString &name, const std::optional<QString> &path) {
            for (const auto &[tool, label] : rows)
                if (tool == name && label)
                    label->setText(path.value_or(notFound));
        };
    }
    void close()
    {
        // May be called repeatedly: the pointer is cleared, so the destructor does nothing after
        // an explicit close.
        if (m_dialog)
            m_dialog->close(1);
        m_dialog = nullptr;
    }

private:
    QPointer<OrvaneAlertDialog> m_dialog;
    std::vector<std::pair<QString, QPointer<QLabel>>> m_rows;
    QString m_looking, m_notFound;
};

} // namespace

// Looks for runners, then asks for one together with a model. An empty optional means cancelled,
// while a choice with `back` set means the previous step. The installer calls it too, when a
// failed check sends the user back to the settings.
QCoro::Task<std::optional<RunnerChoice>> Wizard::askRunner()
{
    const QString title = wizardTr(m_page).runnerAndModel;
    const QString helpText = wizardTr(m_page).installHelp;
    // Only Retry leads to another pass, which searches from the start, so a tool installed in the
    // meantime can be found. The other paths return.
    for (;;) {
        if (!m_page)
            co_return std::nullopt;
        QWidget *context = m_page;
        const OrvaneThemeColors colors = OrvaneThemeColors::of(context);
        agent_host::HostIo *io = m_io;
        RunnerSearchDialog searching(context);
        QCoro::Task<agent_host::DetectedRunners> detecting = io->detectRunnersDetailed(searching.progress());
        agent_host::DetectedRunners detected = co_await std::move(detecting);
        // The search takes time and the page may have been closed; `context` and the colors taken
        // from it are used further down only after this test.
        if (!m_page)
            co_return std::nullopt;
        RunnerHelpOptions help = m_options.help;
        if (detected.found.empty()) {
            searching.close();
            Form form = makeForm();
            addContent(form, textLine(form.widget, wizardTr(context).noRunnerFound, 13, colors.textSecondary));
            if (!detected.notes.isEmpty()) {
                // Made without a parent because QScrollArea::setWidget() takes ownership of it.
                // The scroll area limits the height, so long notes can't push the buttons off the
                // dialog.
                auto *notes = textLine(nullptr, detected.notes.join(QLatin1Char('\n')), 10, colors.textBody, true);
                notes->setObjectName(QStringLiteral("wizardRunnerNotes"));
                setOwnStyle(notes, QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 8px;")
                                       .arg(cssColor(colors.textBody), cssColor(colors.inputPlaque)));
                auto *scroll = new QScrollArea(form.widget);
                scroll->setWidgetResizable(true);
                scroll->setFrameShape(QFrame::NoFrame);
                scroll->setMaximumHeight(160);
                scroll->setWidget(notes);
                addContent(form, scroll);
            }
            QToolButton *book = pageIconButton(form.widget, PageIcon::book, accentColor(), helpText, 20);
            book->setObjectName(QStringLiteral("wizardHelp"));
            // Index 0 lies before the stretch of the row, so the help button sits at the left edge
            // and Cancel and Retry stay at the right.
            form.actions->insertWidget(0, book);
            addClosing(form, wizardTr(context).cancel, "wizardCancel", 0);
            addPrimary(form, wizardTr(context).retry, "wizardRetry");
            QPointer<QWidget> formGuard(form.widget);
            QObject::connect(book, &QToolButton::clicked, form.widget, [formGuard, help] {
                if (formGuard)
                    launch(showRunnerHelpDialog(formGuard, help));
            });
            OrvaneAlertDialog *d = openDialog(context, title, form, wizard_names::noRunner);
            const int result = co_await d->answer();
            if (result != 1)
                co_return std::nullopt;
            continue;
        }

        QStringList runnerModels;
        // Only opencode is asked for its models; if it wasn't found, the list stays empty.
        // `detected` lives in the coroutine frame, so the references from this loop stay valid
        // across the wait.
        for (const auto &[name, path] : detected.found)
            if (name == QStringLiteral("opencode"))
                runnerModels = co_await io->runnerModels(path);
        std::vector<ModelProvider> providers;
        std::optional<QString> providersError;
        try {
            providers = co_await agent::loadProvidersFrom(providersPath());
        } catch (...) {
            // The dialog still opens (without providers) and says why.
            providersError = errorText(std::current_exception());
        }
        if (!m_page)
            co_return std::nullopt;
        // The search dialog stays up while the models and providers load as well, so the user
        // isn't left without any dialog between the two.
        searching.close();

        // Index into the found runners and also the id of the checked radio button; the two stay
        // in step because the buttons get their loop index as id.
        auto selected = std::make_shared<int>(0);
        // Used as it is if the picker never reports a change: no provider, an empty model, valid.
        auto choice = std::make_shared<ProviderModelChoice>(ProviderModelChoice{std::nullopt, QString(), true});
        Form form = makeForm();
        auto *radios = new QWidget(form.widget);
        auto *radioColumn = new QVBoxLayout(radios);
        radioColumn->setContentsMargins(0, 0, 0, 0);
        radioColumn->setSpacing(2);
        auto *group = new QButtonGroup(radios);
        for (int i = 0; i < int(detected.found.size()); ++i) {
            const auto &[name, path] = detected.found[size_t(i)];
            auto *radio = new QRadioButton(name, radios);
            radio->setObjectName(QStringLiteral("wizardRunner_") + name);
            // The first runner is checked before idToggled is connected, so this doesn't reach the
            // handler. Both `selected` and the picker start with that runner anyway.
            radio->setChecked(i == 0);
            radio->setStyleSheet(QStringLiteral("QRadioButton { color: %1; font-weight: 600; }")
                                     .arg(cssColor(colors.textStrong)));
            group->addButton(radio, i);
            radioColumn->addWidget(radio);
            auto *sub = textLine(radios, path, 11, colors.textSecondary, true);
            sub->setContentsMargins(24, 0, 0, 4);
            radioColumn->addWidget(sub);
        }
        addContent(form, radios);
        // front() is allowed here because an empty list was dealt with above and never gets this
        // far.
        const QString firstRunner = detected.found.front().first;
        if (providersError) {
            auto *note = textLine(form.widget, *providersError, 12, colors.warnOrange);
            note->setObjectName(QStringLiteral("wizardProvidersError"));
            addContent(form, note);
        }
        ProviderModelPickerConfig pickerConfig;
        pickerConfig.providers = providers;
        pickerConfig.runner = firstRunner;
        pickerConfig.runnerModels = runnerModels;
        // The default model is preselected only when opencode comes first and lists it. With
        // claude first and opencode second the field starts empty, even if opencode knows that
        // model.
        pickerConfig.initialModel =
            firstRunner == QStringLiteral("opencode") && runnerModels.contains(QString::fromLatin1(kOpenCodeDefaultModel))
                ? QString::fromLatin1(kOpenCodeDefaultModel)
                : QString();
        pickerConfig.providersPath = providersPath();
        pickerConfig.fetchModels = m_options.fetchModels;
        // The picker's callback is made before the Next button, so it reaches the button through
        // this slot, which is filled once the button exists.
        auto nextSlot = std::make_shared<QPointer<QPushButton>>();
        pickerConfig.onChanged = [choice, nextSlot](const ProviderModelChoice &c) {
            *choice = c;
            if (*nextSlot)
                (*nextSlot)->setEnabled(c.valid);
        };
        auto *picker = new ProviderModelPicker(pickerConfig, form.widget);
        addContent(form, picker);
        QPushButton *helpButton = accentTextButton(form.widget, helpText, "wizardHelp");
        helpButton->setFont(sizedFont(helpButton->font(), 12));
        auto *helpRow = new QWidget(form.widget);
        auto *helpLine = new QHBoxLayout(helpRow);
        helpLine->setContentsMargins(0, 0, 0, 0);
        helpLine->addWidget(helpButton);
        helpLine->addStretch(1);
        addContent(form, helpRow);
        const std::vector<std::pair<QString, QString>> found = detected.found;
        // A radio turned on in any way (a click, the keyboard, an accessible
        // "Toggle") picks its runner.
        QObject::connect(group, &QButtonGroup::idToggled, form.widget,
                         [selected, picker, found, runnerModels](int id, bool on) {
                             // Changing the choice from 0 to 1 signals twice, once for id 0 going
                             // off and once for id 1 going on; only the second may count. The
                             // range test protects the index into `found`.
                             if (!on || id < 0 || size_t(id) >= found.size() || *selected == id)
                                 return;
                             *selected = id;
                             picker->setRunner(found[size_t(id)].first, runnerModels);
                         });
        QPointer<QWidget> formGuard(form.widget);
        QObject::connect(helpButton, &QPushButton::clicked, form.widget, [formGuard, help] {
            if (formGuard)
                launch(showRunnerHelpDialog(formGuard, help));
        });

        auto back = std::make_shared<bool>(false);
        addClosing(form, wizardTr(context).back, "wizardBack", 1, back);
        *nextSlot = addPrimary(form, wizardTr(context).next, "wizardNext")->button();
        OrvaneAlertDialog *d = openDialog(context, title, form, wizard_names::runnerStep);
        const int result = co_await d->answer();
        if (result != 1)
            co_return std::nullopt;
        if (*back)
            co_return RunnerChoice{true, {}, {}, {}, {}};
        // `found` is this function's own copy and *selected is only set to a tested id, so the
        // index is valid after the dialog has closed.
        const auto &[runner, runnerPath] = found[size_t(*selected)];
        co_return RunnerChoice{false, choice->model, choice->providerId.value_or(QString()), runner, runnerPath};
    }
}

// Turns the answers into bot settings. A model or provider that is blank or only spaces is left
// unset instead of being written as an empty value. A writer given in the options replaces the
// standard one; both return the path of the config, which later identifies the bot for checking
// and deletion.
QString Wizard::writeConfig(const QString &memberId, const QString &name, const RunnerChoice &choice)
{
    agent::NewBotSettings settings;
    settings.memberId = memberId;
    settings.name = name;
    settings.runner = choice.runner;
    settings.runnerPath = choice.runnerPath;
    if (!choice.model.trimmed().isEmpty())
        settings.model = choice.model;
    if (!choice.provider.trimmed().isEmpty())
        settings.provider = choice.provider;
    settings.workdir = m_workdir;
    return m_options.writeConfig ? m_options.writeConfig(settings) : agent::writeMacBotConfig(settings);
}

// Outer shell of the installation: exceptions that leave installSteps() end here and become an
// error dialog. Name and choice are taken by value so that they live in the coroutine frame across
// the waits.
QCoro::Task<void> Wizard::install(QString name, RunnerChoice choice)
{
    QPointer<QWidget> page = m_page;
    AppScope *scope = page ? AppScope::find(page) : nullptr;
    if (!scope)
        co_return;
    if (scope->toasts())
        scope->toasts()->showToast(wizardTr(page).settingUp);
    // C++ doesn't allow co_await inside a catch handler, so the text is kept and the dialog is
    // awaited after the block.
    std::optional<QString> failure;
    try {
        QCoro::Task<void> steps = installSteps(scope, name, choice);
        co_await std::move(steps);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure && shown(page)) {
        QCoro::Task<void> telling = showError(*failure);
        co_await std::move(telling);
    }
}

// The order matters: the agent has to exist first, because its id goes into the config and its
// token into the check. If createAgent() throws, nothing has been made yet and install() reports
// the error.
QCoro::Task<void> Wizard::installSteps(AppScope *scope, QString name, RunnerChoice choice)
{
    QPointer<QWidget> page = m_page;
    OrvaneApi &client = orvane(*scope);
    const CreatedAgent created = co_await client.createAgent(name);
    QString configPath;
    // Carries the failure out of the handler, since undoing the agent needs co_await.
    std::optional<QString> writeFailure;
    try {
        configPath = writeConfig(created.agent.id, name, choice);
    } catch (...) {
        writeFailure = errorText(std::current_exception());
    }
    if (writeFailure) {
        OrvaneApi &again = orvane(*scope);
        // An agent without a config could not be run from here, so it is removed again, whether or
        // not the page is still there to show the reason.
        co_await again.deleteAgent(created.agent.id);
        reload();
        if (shown(page)) {
            QCoro::Task<void> telling = showRolledBack(*writeFailure);
            co_await std::move(telling);
        }
        co_return;
    }
    reload();
    // Each pass checks the current config. The agent and its token stay the same throughout; only
    // `choice` and `configPath` change between passes.
    for (;;) {
        QCoro::Task<agent_host::VerifyOutcome> checking = runVerifyStep(configPath, choice, created.token);
        const agent_host::VerifyOutcome outcome = co_await std::move(checking);
        if (outcome.ok) {
            agent_host::AgentService *service = agents();
            co_await service->startAll();
            reload();
            if (shown(page)) {
                // A passed check doesn't prove that the bot has started, so the service is asked,
                // and showDone() picks its wording by the answer.
                QCoro::Task<void> telling = showDone(created.agent, service->isBotRunning(configPath));
                co_await std::move(telling);
            }
            co_return;
        }
        bool retry = false;
        // Stays with the question until there are new settings. Cancelling or going back in the
        // runner dialog asks again, without repeating a check whose settings haven't changed.
        while (!retry) {
            // With the page gone there is nobody to ask, so the installation stops and the agent
            // and its config stay as they are.
            if (!m_page)
                co_return;
            QCoro::Task<FixChoice> asking = askFixAfterFailedVerify(outcome.output);
            const FixChoice answer = co_await std::move(asking);
            // Giving up removes both halves, first the local config and then the agent it refers
            // to.
            if (answer == FixChoice::abort) {
                m_io->deleteMacBot(configPath);
                OrvaneApi &again = orvane(*scope);
                co_await again.deleteAgent(created.agent.id);
                reload();
                co_return;
            }
            QCoro::Task<std::optional<RunnerChoice>> asking2 = askRunner();
            const std::optional<RunnerChoice> fixed = co_await std::move(asking2);
            if (!fixed || fixed->back)
                continue;
            choice = *fixed;
            // The config is written again under the same member id, and the returned path replaces
            // the old one, because the next check and a later deletion both use it.
            configPath = writeConfig(created.agent.id, name, choice);
            reload();
            retry = true;
        }
    }
}

// Reports problems through the outcome instead of throwing: an exception from loading the
// providers or from the check becomes a failed outcome with its text, so the caller can offer to
// fix the settings.
QCoro::Task<agent_host::VerifyOutcome> Wizard::runVerifyStep(QString configPath, RunnerChoice choice, QString token)
{
    QWidget *context = m_page;
    // The page may be gone by now: the check still runs, without its dialog.
    OrvaneAlertDialog *d = nullptr;
    if (context) {
        Form form = makeForm();
        addContent(form,
                   textLine(form.widget, wizardTr(context).checkSent, 13, OrvaneThemeColors::of(context).textSecondary));
        d = new OrvaneAlertDialog(context, wizardTr(context).checkingBot, form.widget, true);
        d->setObjectName(QString::fromLatin1(wizard_names::check));
        // The dialog has no buttons and ignores clicks outside; this function closes it when the
        // check ends.
        d->setBarrierDismissible(false);
        d->open();
    }
    // The dialog can be destroyed along with the page during the check, so it is closed only if
    // this pointer is still set.
    QPointer<OrvaneAlertDialog> dialog(d);
    agent_host::VerifyOutcome outcome;
    try {
        std::optional<ModelProvider> provider;
        // The choice holds only the provider's id, while the check takes the whole entry, so the
        // list is read again. An id that is no longer in it leaves `provider` empty, and the check
        // runs without one.
        if (!choice.provider.isEmpty()) {
            const std::vector<ModelProvider> providers = co_await agent::loadProvidersFrom(providersPath());
            for (const ModelProvider &p : providers)
                if (p.id == choice.provider) {
                    provider = p;
                    break;
                }
        }
        const std::optional<QString> model =
            choice.model.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(choice.model);
        agent_host::HostIo *io = m_io;
        outcome = co_await io->verifyBotEndToEnd(configPath, model, provider, choice.runner, choice.runnerPath, token,
                                                 m_workdir);
    } catch (...) {
        // Reading the providers failed (or the check threw): a failed check.
        outcome = agent_host::VerifyOutcome{false, errorText(std::current_exception())};
    }
    // Only this dialog closes; whatever else is open stays.
    if (dialog)
        dialog->close(1);
    co_return outcome;
}

// Only the fix button closes with 1. Dismissing the dialog in another way counts as abort, and the
// caller then deletes the config and the agent.
QCoro::Task<FixChoice> Wizard::askFixAfterFailedVerify(QString output)
{
    QWidget *context = m_page;
    Form form = makeForm();
    // A tool that ends without a word still gets a line.
    if (output.trimmed().isEmpty())
        output = wizardTr(context).emptyAnswer;
    auto *text = textLine(form.widget, output, 12, OrvaneThemeColors::of(context).errorText);
    text->setObjectName(QStringLiteral("wizardVerifyOutput"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addContent(form, text);
    QPushButton *abort = addClosing(form, wizardTr(context).cancelCreation, "wizardAbort", 0);
    setOwnStyle(abort, QStringLiteral("color: %1;").arg(cssColor(OrvaneThemeColors::of(context).errorText)));
    addPrimary(form, wizardTr(context).fixSettings, "wizardFix");
    OrvaneAlertDialog *d = openDialog(context, wizardTr(context).noAnswer, form, wizard_names::fixQuestion);
    const int result = co_await d->answer();
    co_return result == 1 ? FixChoice::fix : FixChoice::abort;
}

// Shown after the agent has been deleted again, with the reason the config could not be written.
// The answer is only waited for, as there is nothing left to decide.
QCoro::Task<void> Wizard::showRolledBack(QString error)
{
    QWidget *context = m_page;
    const OrvaneThemeColors colors = OrvaneThemeColors::of(context);
    Form form = makeForm();
    addContent(form, textLine(form.widget, wizardTr(context).rolledBack, 13, colors.textSecondary));
    auto *reason = textLine(form.widget, error, 12, colors.errorText);
    reason->setObjectName(QStringLiteral("wizardReason"));
    addContent(form, reason);
    OrvaneAlertDialog *d = openDialog(context, wizardTr(context).error, form, wizard_names::rolledBack);
    addOk(form, d, context);
    co_await d->answer();
}

// `running` selects both the title and the hint: the bot is either reported as running or only as
// saved. Name and address come from the agent as the server returned it.
QCoro::Task<void> Wizard::showDone(OrvaneUser agent, bool running)
{
    QWidget *context = m_page;
    const OrvaneThemeColors colors = OrvaneThemeColors::of(context);
    Form form = makeForm();
    auto *name = textLine(form.widget, displayName(agent), 16, colors.textStrong);
    name->setObjectName(QStringLiteral("wizardBotName"));
    name->setFont(sizedFont(name->font(), 16, QFont::DemiBold));
    addContent(form, name);
    auto *email = textLine(form.widget, agent.email, 13, colors.textBody, true);
    email->setObjectName(QStringLiteral("wizardBotEmail"));
    email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addContent(form, email);
    const WizardTexts &texts = wizardTr(context);
    addContent(form, textLine(form.widget, running ? texts.emailHint : texts.checkFailedHint, 13, colors.textSecondary));
    OrvaneAlertDialog *d = openDialog(context, running ? texts.doneRunning : texts.doneSaved, form, wizard_names::done);
    addOk(form, d, context);
    co_await d->answer();
}

// Last stop for failures caught by install(), which calls it only while the page is visible.
QCoro::Task<void> Wizard::showError(QString error)
{
    QWidget *context = m_page;
    Form form = makeForm();
    auto *text = textLine(form.widget, error, 13, OrvaneThemeColors::of(context).textBody);
    text->setObjectName(QStringLiteral("wizardErrorText"));
    addContent(form, text);
    OrvaneAlertDialog *d = openDialog(context, wizardTr(context).error, form, wizard_names::error);
    addOk(form, d, context);
    co_await d->answer();
}

} // namespace

QCoro::Task<void> showSetupWizard(QWidget *context, BotSetupWizardOptions options)
{
    // The shared pointer lives in this coroutine's frame, so the Wizard exists until run() has
    // finished, which its steps and the name field's handler rely on.
    auto wizard = std::make_shared<Wizard>(context, std::move(options));
    QCoro::Task<void> running = wizard->run();
    co_await std::move(running);
}

} // namespace orvane::app
