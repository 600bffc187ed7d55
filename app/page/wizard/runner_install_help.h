#pragma once

// The help dialog on installing an agent tool (the bot's "runner") and
// connecting models by subscription.  One tab per tool shows the command to
// type and a "Run" button that runs it here, with the output live.
//
// Every tool is installed with npm at the version this repository pins for
// it (tools/agent_tools), into the user's own prefix (~/.local), so no
// administrator rights are asked and no downloaded script is run by a shell.
// Node.js itself comes from the system's package manager: the dialog shows
// the command but does not run it.

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QTabBar;
class QStackedWidget;

namespace orvane::app {

class LoadingButton;
class OrvaneAlertDialog;

struct RunnerInstallSpec {
    QString title;   // "Codex (OpenAI)", "Claude Code", "OpenCode"
    QString command; // the tool's executable name
    QString package; // the npm package
    QString version; // pinned
    QString packageSpec() const { return package + QLatin1Char('@') + version; }
};

// The three tabs, in order: Codex, Claude Code, OpenCode.
const std::vector<RunnerInstallSpec> &runnerInstallSpecs();

struct InstallProgress {
    QStringList lines;
    bool busy = false;
    std::optional<bool> ok;
};

struct RunnerHelpOptions {
    // The environment of the commands; empty: the program's own, with the
    // npm prefix's "bin" in front of PATH.
    std::optional<QProcessEnvironment> environment;
    // Where npm installs; empty: $HOME/.local.
    QString npmPrefix;
    // "Restart the app"; empty: restartApplication.
    std::function<void(QWidget *context)> restart;
};

// The content of the dialog (tabs, steps, actions), kept by the dialog.
class RunnerHelpPanel : public QWidget {
    Q_OBJECT
public:
    RunnerHelpPanel(RunnerHelpOptions options, QWidget *parent);
    ~RunnerHelpPanel() override;

    const InstallProgress &progress(int index) const { return m_progress[size_t(index)]; }
    int currentTab() const;
    void selectTab(int index);
    QTabBar *tabBar() const { return m_tabs; }
    // The "Run" button of a tab.
    LoadingButton *runButton(int index) const;
    QLabel *resultLine(int index) const;
    QWidget *restartButton(int index) const;
    // The command line shown for typing by hand.
    QString manualCommands(int index) const;

    // Runs the installation of tab `index`; completes when it has ended.
    QCoro::Task<void> install(int index);

signals:
    void progressChanged(int index);

private:
    QCoro::Task<int> runCli(int index, QString program, QStringList arguments);
    void appendOutput(int index, const QString &text);
    void renderTab(int index);
    QProcessEnvironment environment() const;
    QString prefix() const;

    RunnerHelpOptions m_options;
    std::vector<InstallProgress> m_progress;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;
    struct TabWidgets {
        LoadingButton *run = nullptr;
        QListWidget *output = nullptr;
        QLabel *result = nullptr;
        QWidget *restart = nullptr;
    };
    std::vector<TabWidgets> m_tabWidgets;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Shows the dialog over `context`; completes when it is closed.  Closing it
// does not stop a running installation; nothing more of it is shown.
QCoro::Task<void> showRunnerHelpDialog(QWidget *context, RunnerHelpOptions options = {});

} // namespace orvane::app
