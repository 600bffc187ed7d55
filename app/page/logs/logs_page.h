#pragma once

// The logs screen ("/logs"): the application log or the "agent.log" of one
// bot of this computer, chosen by a chip, shown line by line; copied,
// saved into a chosen folder under its export name, or shared.  This
// desktop has no share sheet: sharing saves the log under its export name
// into the product folder's "shared" folder and offers to show it in the
// file manager (FileManager1 over D-Bus, an argument vector, no shell).

#include "_shared/model.h"
#include "agent/agent_config.h"
#include "app/utils/state_container.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QListView;
class QStringListModel;
class QStackedLayout;

namespace orvane::app {

class AppScope;
class Chip;

// The name of a bot's matching member (trimmed, not blank), else its
// folder name.
QString botLogChipLabel(const agent::MacBot &bot, const QList<AgentView> &agents);
// "orvane-app.log" without a bot; else the chip label with every run of
// "/", "\" and ":" made one "-", followed by "-agent.log".
QString logExportFileName(const std::optional<agent::MacBot> &bot, const QList<AgentView> &agents);

// Shows a file selected in the desktop's file manager: FileManager1's
// ShowItems over the session bus, else xdg-open of its folder.  Throws
// when neither worked.
QCoro::Task<void> showInFileManager(QString path);

class LogsPage : public QWidget {
    Q_OBJECT
public:
    LogsPage(AppScope &scope, QWidget *parent);
    ~LogsPage() override;

    // The configuration path of the chosen bot; none: the application log.
    const std::optional<QString> &selected() const { return m_selected; }
    void select(const std::optional<QString> &configPath);
    QStringList lines() const { return m_lines; }
    bool loading() const { return m_loading; }
    bool showsEmpty() const;
    QList<Chip *> chips() const;
    QListView *view() const { return m_view; }

    QCoro::Task<void> load();
    QCoro::Task<void> copy();
    QCoro::Task<void> exportLog();
    QCoro::Task<void> share();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void renderChips();
    void renderBody();
    std::optional<agent::MacBot> selectedBot() const;
    void message(const QString &text, int ms = 3000);
    static QCoro::Task<void> loadAgentNames(QPointer<LogsPage> self);

    AppScope &m_scope;
    std::optional<QString> m_selected;
    QStringList m_lines;
    bool m_loading = true;
    std::optional<QList<AgentView>> m_agents;
    bool m_started = false;
    LoadSequence m_loads;
    QWidget *m_chipStrip = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_empty = nullptr;
    QListView *m_view = nullptr;
    QStringListModel *m_model = nullptr;
};

} // namespace orvane::app
