/*
 * Builds the install help panel and runs the installation behind its "Run" buttons. The position
 * of a spec in runnerInstallSpecs() serves as tab, page, progress and widget index alike. A run
 * starts in install(), which sends its commands one after another through runCli(); their output
 * passes through appendOutput() into m_progress, and renderTab() copies that state to the widgets.
 * The coroutines can outlive the panel, so they hold a shared copy of m_alive and look at it after
 * each wait before they touch a member again.
 */
#include "app/page/wizard/runner_install_help.h"

#include "app/l10n/wizard_texts.h"
#include "app/startup/restart.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/page_icons.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace orvane::app {

namespace {

// Splits arriving bytes into whole lines, keeping a partial last line.
struct LineBuffer {
    // Bytes after the last newline seen so far. They stay undecoded, so a UTF-8 character split
    // between two reads is decoded whole.
    QByteArray pending;
    // Returns the lines completed by `bytes`. "ab\ncd" gives "ab" and keeps "cd"; a following
    // "e\n" then gives "cde". With `flush`, a remainder without a newline is returned as a last
    // line, which is right only once no more bytes can come.
    QStringList take(const QByteArray &bytes, bool flush = false)
    {
        pending += bytes;
        QStringList lines;
        qsizetype at;
        while ((at = pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending.left(at));
            pending.remove(0, at + 1);
        }
        if (flush && !pending.isEmpty()) {
            lines << QString::fromUtf8(pending);
            pending.clear();
        }
        return lines;
    }
};

} // namespace

// The list is built on the first call and then shared. Its order is the tab order, and the panel
// sizes its per-tab vectors from it, so a new entry here gets a tab without further changes.
const std::vector<RunnerInstallSpec> &runnerInstallSpecs()
{
    // The versions tools/agent_tools/package.json pins (the ones the tests
    // drive).
    static const std::vector<RunnerInstallSpec> specs{
        {QStringLiteral("Codex (OpenAI)"), QStringLiteral("codex"), QStringLiteral("@openai/codex"),
         QStringLiteral("0.177.3")},
        {QStringLiteral("Claude Code"), QStringLiteral("claude"), QStringLiteral("@anthropic-ai/claude-code"),
         QStringLiteral("2.1.328")},
        {QStringLiteral("OpenCode"), QStringLiteral("opencode"), QStringLiteral("opencode-ai"),
         QStringLiteral("1.19.5")},
    };
    return specs;
}

// Both per-tab vectors get their full size here, before a tab is built, so the reference `w` taken
// in the loop stays valid. The output list, result line and restart button start hidden;
// renderTab() shows them when there is something to show.
RunnerHelpPanel::RunnerHelpPanel(RunnerHelpOptions options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_progress(runnerInstallSpecs().size()),
      m_tabWidgets(runnerInstallSpecs().size())
{
    setObjectName(QStringLiteral("runnerHelpPanel"));
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("runnerTabs"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDrawBase(false);
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { color: %1; padding: 6px 12px; border: none; "
                                         "background: transparent; } QTabBar::tab:selected { color: %2; "
                                         "border-bottom: 2px solid %2; }")
                              .arg(cssColor(colors.textSecondary), cssColor(accentColor())));
    m_pages = new QStackedWidget(this);
    // Each page scrolls inside this fixed height, so the output list appearing during a run does
    // not resize the dialog.
    m_pages->setFixedHeight(300);
    const auto &specs = runnerInstallSpecs();
    for (int index = 0; index < int(specs.size()); ++index) {
        m_tabs->addTab(specs[size_t(index)].title);
        auto *scroll = new QScrollArea(m_pages);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *page = new QWidget(scroll);
        page->setObjectName(QStringLiteral("runnerTab%1").arg(index));
        auto *pageColumn = new QVBoxLayout(page);
        pageColumn->setContentsMargins(0, 4, 8, 4);
        pageColumn->setSpacing(8);
        auto *step = new QLabel(wizardTr(parent).installStep, page);
        step->setWordWrap(true);
        step->setFont(sizedFont(step->font(), 13, QFont::Medium));
        setTextColor(step, colors.textStrong);
        pageColumn->addWidget(step);
        auto *commands = new QLabel(manualCommands(index), page);
        commands->setObjectName(QStringLiteral("manualCommands"));
        commands->setTextInteractionFlags(Qt::TextSelectableByMouse);
        commands->setWordWrap(true);
        commands->setFont(monospaceFont(11));
        setOwnStyle(commands, QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 8px;")
                                    .arg(cssColor(colors.textBody), cssColor(colors.inputPlaque)));
        pageColumn->addWidget(commands);
        TabWidgets &w = m_tabWidgets[size_t(index)];
        w.run = new LoadingButton(wizardTr(parent).run, [this, index]() -> QCoro::Task<void> {
            // The task is a named variable and not a temporary of the co_await expression, because
            // g++ 12 destroys such temporaries twice.
            QCoro::Task<void> running = install(index);
            co_await std::move(running);
        }, page);
        w.run->button()->setObjectName(QStringLiteral("runInstall"));
        accentButtonStyle(w.run->button());
        auto *runRow = new QHBoxLayout;
        runRow->addWidget(w.run);
        runRow->addStretch(1);
        pageColumn->addLayout(runRow);
        w.output = new QListWidget(page);
        w.output->setObjectName(QStringLiteral("installOutput"));
        w.output->setFixedHeight(110);
        w.output->setFont(monospaceFont(10));
        w.output->setStyleSheet(QStringLiteral("QListWidget { color: %1; background: %2; border: none; "
                                               "border-radius: 8px; }")
                                    .arg(cssColor(colors.textSecondary), cssColor(colors.inputPlaque)));
        w.output->hide();
        pageColumn->addWidget(w.output);
        w.result = new QLabel(page);
        w.result->setObjectName(QStringLiteral("installResult"));
        w.result->setWordWrap(true);
        w.result->setFont(sizedFont(w.result->font(), 12));
        w.result->hide();
        pageColumn->addWidget(w.result);
        auto *restart = new QPushButton(wizardTr(parent).restartApp, page);
        restart->setObjectName(QStringLiteral("restartApp"));
        textButtonStyle(restart);
        restart->setIcon(pageIcon(PageIcon::restart, accentColor(), 16));
        restart->setFont(sizedFont(restart->font(), 12));
        restart->hide();
        // A restart function from the options takes the place of the real restart, so a caller can
        // see the click without the application ending.
        connect(restart, &QPushButton::clicked, this, [this] {
            if (m_options.restart)
                m_options.restart(this);
            else
                launch(restartApplication(this));
        });
        w.restart = restart;
        auto *restartRow = new QHBoxLayout;
        restartRow->addWidget(restart);
        restartRow->addStretch(1);
        pageColumn->addLayout(restartRow);
        pageColumn->addStretch(1);
        // The scroll area takes ownership of the page. This comes after the page's layout has been
        // set and filled, as QScrollArea requires for the content to be shown.
        scroll->setWidget(page);
        m_pages->addWidget(scroll);
    }
    // Tabs and pages were added in the same loop, so the tab index can be used directly as the
    // page index.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    column->addWidget(m_tabs);
    column->addWidget(m_pages);
    for (const QString &text : {wizardTr(parent).providerStep, wizardTr(parent).wizardStep}) {
        auto *line = new QLabel(text, this);
        line->setWordWrap(true);
        line->setFont(sizedFont(line->font(), 13, QFont::Medium));
        setTextColor(line, colors.textBody);
        column->addWidget(line);
    }
}

// Tells coroutines still waiting on a process that the panel is gone. The flag itself lives on as
// long as one of them holds its shared pointer, so reading it stays valid after this.
RunnerHelpPanel::~RunnerHelpPanel()
{
    *m_alive = false;
}

int RunnerHelpPanel::currentTab() const
{
    return m_tabs->currentIndex();
}

void RunnerHelpPanel::selectTab(int index)
{
    m_tabs->setCurrentIndex(index);
}

LoadingButton *RunnerHelpPanel::runButton(int index) const
{
    return m_tabWidgets[size_t(index)].run;
}

QLabel *RunnerHelpPanel::resultLine(int index) const
{
    return m_tabWidgets[size_t(index)].result;
}

QWidget *RunnerHelpPanel::restartButton(int index) const
{
    return m_tabWidgets[size_t(index)].restart;
}

QString RunnerHelpPanel::prefix() const
{
    return m_options.npmPrefix.isEmpty() ? QDir::homePath() + QStringLiteral("/.local") : m_options.npmPrefix;
}

QString RunnerHelpPanel::manualCommands(int index) const
{
    const RunnerInstallSpec &spec = runnerInstallSpecs()[size_t(index)];
    return QStringLiteral("sudo apt-get install nodejs npm   # Node.js — только если его нет\n")
           + QStringLiteral("npm install -g --prefix ~/.local ") + spec.packageSpec();
}

// An environment from the options is used exactly as given, without the prefix's "bin" being
// added. Otherwise that directory goes first in PATH, so a tool in the prefix is found before one
// of the same name elsewhere.
QProcessEnvironment RunnerHelpPanel::environment() const
{
    if (m_options.environment)
        return *m_options.environment;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString path = env.value(QStringLiteral("PATH"));
    // "/usr/bin" becomes "<prefix>/bin:/usr/bin". With an empty PATH the colon is left out, since
    // an empty entry in a search path stands for the current directory.
    env.insert(QStringLiteral("PATH"), prefix() + QStringLiteral("/bin") + (path.isEmpty() ? QString() : QStringLiteral(":") + path));
    return env;
}

// Takes one or more lines, drops one trailing carriage return from each and skips those left
// empty. The text is stored in m_progress first and shown from there.
void RunnerHelpPanel::appendOutput(int index, const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
        if (!trimmed.isEmpty())
            m_progress[size_t(index)].lines << trimmed;
    }
    renderTab(index);
    QListWidget *output = m_tabWidgets[size_t(index)].output;
    QPointer<QListWidget> guarded(output);
    // Scrolling waits for the next turn of the event loop, when the new rows can be laid out. The
    // list is the timer's context object, so the call is dropped if the list is deleted first.
    QTimer::singleShot(0, output, [guarded] {
        if (guarded && guarded->isVisible())
            guarded->scrollToBottom();
    });
}

// Brings the widgets of one tab in line with its InstallProgress, then emits progressChanged. Rows
// are matched by count and not by text, which works because lines are only appended or cleared all
// at once. Whoever clears them must render before adding new ones, as install() does, or old rows
// would stay.
void RunnerHelpPanel::renderTab(int index)
{
    const InstallProgress &p = m_progress[size_t(index)];
    TabWidgets &w = m_tabWidgets[size_t(index)];
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    w.run->button()->setText(p.busy ? QStringLiteral("…") : wizardTr(this).run);
    w.run->button()->setEnabled(!p.busy);
    // After a reset from twelve lines to none, this loop removes all twelve rows. takeItem() hands
    // over ownership, so the item has to be deleted here.
    while (w.output->count() > p.lines.size())
        delete w.output->takeItem(w.output->count() - 1);
    for (int i = w.output->count(); i < p.lines.size(); ++i)
        w.output->addItem(p.lines[i]);
    w.output->setVisible(!p.lines.isEmpty());
    // `ok` has no value before the first run and during a run, so the result line appears only
    // with an outcome.
    w.result->setVisible(p.ok.has_value());
    if (p.ok) {
        w.result->setText(*p.ok ? wizardTr(this).installed : wizardTr(this).installFailed);
        setTextColor(w.result, *p.ok ? QColor(0x2E, 0x9E, 0x4F) : colors.errorText);
    }
    w.restart->setVisible(p.ok.value_or(false));
    emit progressChanged(index);
}

// Runs one command without a shell and returns its exit code, or -1 if it is not found, does not
// start or crashes. The parameters are taken by value because they must survive the waits inside
// the coroutine.
QCoro::Task<int> RunnerHelpPanel::runCli(int index, QString program, QStringList arguments)
{
    // Copied before the first wait: afterwards m_alive may no longer be read, as it belongs to the
    // panel.
    std::shared_ptr<bool> alive = m_alive;
    appendOutput(index, QStringLiteral("> ") + QStringList(QStringList{program} + arguments).join(QLatin1Char(' ')));
    const QProcessEnvironment env = environment();
    // The program is looked up on the commands' own search path.
    const QString executable =
        program.contains(QLatin1Char('/'))
            ? program
            : QStandardPaths::findExecutable(program, env.value(QStringLiteral("PATH")).split(QLatin1Char(':'),
                                                                                            Qt::SkipEmptyParts));
    // findExecutable() gives an empty string when no directory in PATH holds the program. The
    // message goes to the output like a shell's would, and no process is created.
    if (executable.isEmpty()) {
        appendOutput(index, program + QStringLiteral(": command not found"));
        co_return -1;
    }
    auto process = std::make_shared<QProcess>();
    process->setProcessEnvironment(env);
    process->setProgram(executable);
    process->setArguments(arguments);
    // A command that tries to read input gets end of file at once and does not wait for an answer
    // nobody can type.
    process->setStandardInputFile(QProcess::nullDevice());
    // Each stream has its own buffer, so a partial line of one is never joined with bytes of the
    // other.
    auto out = std::make_shared<LineBuffer>();
    auto err = std::make_shared<LineBuffer>();
    QPointer<RunnerHelpPanel> self(this);
    // Output may still arrive after the dialog has closed. It is then read and dropped, while the
    // process runs on.
    const auto forward = [self, alive, index](const QStringList &lines) {
        if (*alive && self)
            for (const QString &line : lines)
                self->appendOutput(index, line);
    };
    // The handler holds a plain pointer to the process. A shared one would be stored in the
    // process's own connection and keep it alive for good; as its own context object, the process
    // cannot be gone when the handler runs.
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(), [p = process.get(), out, forward] {
        forward(out->take(p->readAllStandardOutput()));
    });
    QObject::connect(process.get(), &QProcess::readyReadStandardError, process.get(), [p = process.get(), err, forward] {
        forward(err->take(p->readAllStandardError()));
    });
    process->start();
    const bool started = co_await qCoro(process.get()).waitForStarted();
    if (!started) {
        if (*alive && self)
            appendOutput(index, process->errorString());
        co_return -1;
    }
    // A short command such as "node --version" may have ended by now. Its finished signal would
    // then not come again, and waiting for it would never end.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process.get(), &QProcess::finished);
    // Collects what was not yet read and flushes a last line that has no newline.
    forward(out->take(process->readAllStandardOutput(), true));
    forward(err->take(process->readAllStandardError(), true));
    // After a crash the exit code has no meaning, so the crash is reported as -1.
    if (process->exitStatus() != QProcess::NormalExit)
        co_return -1;
    co_return process->exitCode();
}

// Checks for Node.js, installs the package with npm, then asks the new tool for its version. A
// step starts only when the one before has succeeded, and the outcome is stored and rendered at
// the end.
QCoro::Task<void> RunnerHelpPanel::install(int index)
{
    std::shared_ptr<bool> alive = m_alive;
    const RunnerInstallSpec spec = runnerInstallSpecs()[size_t(index)];
    // Clears the previous run and marks the tab busy. The render that follows disables the button,
    // which keeps a second click from starting a parallel run.
    m_progress[size_t(index)] = InstallProgress{{}, true, std::nullopt};
    renderTab(index);
    // Starts as a failure, so the path without Node.js needs no assignment of its own.
    std::optional<bool> ok = false;
    try {
        QCoro::Task<int> nodeCheck = runCli(index, QStringLiteral("node"), {QStringLiteral("--version")});
        const int node = co_await std::move(nodeCheck);
        // The panel may have been destroyed during the wait. Nothing of `this` may be used before
        // this check, and the same holds after each later wait.
        if (!*alive)
            co_return;
        if (node != 0) {
            appendOutput(index, wizardTr(this).nodeMissing);
        } else {
            QCoro::Task<int> npm = runCli(index, QStringLiteral("npm"),
                                          {QStringLiteral("install"), QStringLiteral("-g"), QStringLiteral("--prefix"),
                                           prefix(), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                                           spec.packageSpec()});
            const int installed = co_await std::move(npm);
            if (!*alive)
                co_return;
            if (installed == 0) {
                QCoro::Task<int> version = runCli(index, prefix() + QStringLiteral("/bin/") + spec.command,
                                                  {QStringLiteral("--version")});
                // The version only goes into the output. Its exit code is ignored, and success
                // depends on npm alone.
                co_await std::move(version);
                if (!*alive)
                    co_return;
            }
            ok = installed == 0;
        }
    } catch (...) {
        if (!*alive)
            co_return;
        appendOutput(index, errorText(std::current_exception()));
        ok = false;
    }
    m_progress[size_t(index)].busy = false;
    m_progress[size_t(index)].ok = ok;
    renderTab(index);
}

// The panel becomes the content of the dialog, and the coroutine ends with the dialog's answer,
// not with the end of an installation.
QCoro::Task<void> showRunnerHelpDialog(QWidget *context, RunnerHelpOptions options)
{
    auto *panel = new RunnerHelpPanel(std::move(options), context);
    auto *dialog = new OrvaneAlertDialog(context, wizardTr(context).installHelp, panel, true);
    dialog->setObjectName(QStringLiteral("runnerHelpDialog"));
    dialog->addAction(wizardTr(context).close, {});
    dialog->open();
    co_await dialog->answer();
}

} // namespace orvane::app
