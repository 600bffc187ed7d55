#pragma once

// The page of one bot: its name and e-mail, its rules and, when it is
// configured on this computer, its runner, provider, model, working folder
// and project context, the terminal command that starts its agent tool with
// the bot's MCP server, and the tail of its log.  From here the user renames
// the bot, edits its rules, changes its settings and deletes it.
//
// The terminal command is text for the user to paste into a shell; it is
// never run here.  Paths in it are single-quoted for the shell, and the MCP
// token is masked on screen (the copy carries it, and the toast says so).

#include "_shared/model.h"
#include "agent/agent_config.h"
#include "agent/model_provider.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvane::agent_host {
class HostIo;
}

namespace orvane::app {

class AgentsCubit;
class AppScope;
class LoadingButton;

// `text` as one word for a POSIX shell: in single quotes, each "'" written
// as "'\''".
QString shellQuote(const QString &text);

// The terminal command of a bot, as shown (the token masked) and as copied.
struct ConsoleCommand {
    QString shown;
    QString copied;
    bool holdsSecret = false;
};
// By the bot's runner: OpenCode with its "opencode.json", Codex with the
// MCP address and token of "codex-mcp.json" read through `io` (plain
// "codex" without a usable file or without `io`), Claude Code with
// "claude-mcp.json".
ConsoleCommand consoleCommand(const agent::MacBot &bot, const agent_host::HostIo *io);

// "initialProjectContextTokens" of the bot, else the account's default,
// else 30000.
qint64 effectiveContextTokens(const agent::MacBot &bot, std::optional<qint64> accountDefault);

class AgentDetailsPage : public QWidget {
    Q_OBJECT
public:
    // `cubit` is the bots page's; when it is gone (the bots page was built
    // again) the page keeps a container of its own.
    AgentDetailsPage(AppScope &scope, AgentView agent, std::optional<agent::MacBot> bot, QPointer<AgentsCubit> cubit,
                     QWidget *parent);
    ~AgentDetailsPage() override;

    // Re-reads the bot's configuration and log tail.
    void refresh();
    AgentsCubit *cubit() const;
    // The member as the bots state shows it now.
    AgentView member() const;
    const std::optional<agent::MacBot> &bot() const { return m_bot; }
    QString name() const { return m_name; }
    QString logTail() const { return m_logTail; }
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    const std::vector<agent::ModelProvider> &providers() const { return m_providers; }
    QString titleText() const;
    // The command shown in the console section (empty without a bot).
    QString shownCommand() const;

    // The actions behind the page's buttons (the dialogs they open).
    void startRename();
    void startEditRules();
    void startDelete();
    LoadingButton *settingsButton() const { return m_settingsButton; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void render();
    void showMessage(const QString &text);
    static QCoro::Task<void> loadProviders(QPointer<AgentDetailsPage> self);
    static QCoro::Task<void> rename(QPointer<AgentDetailsPage> self, QString name);
    static QCoro::Task<void> saveRules(QPointer<AgentDetailsPage> self, QString rules);
    static QCoro::Task<void> deleteBot(QPointer<AgentDetailsPage> self);

    AppScope &m_scope;
    AgentView m_agent;
    std::optional<agent::MacBot> m_bot;
    QPointer<AgentsCubit> m_cubit;
    AgentsCubit *m_ownCubit = nullptr;
    QString m_name;
    QString m_logTail;
    std::vector<agent::ModelProvider> m_providers;
    bool m_busy = false;
    bool m_started = false;
    QLabel *m_title = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyColumn = nullptr;
    QWidget *m_content = nullptr;
    LoadingButton *m_settingsButton = nullptr;
    QLabel *m_command = nullptr;
};

} // namespace orvane::app
