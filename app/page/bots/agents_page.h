#pragma once

// The bots tab: the account's bots grouped by the device that hosts them,
// with each host's presence and battery and, for another Mac, its
// keep-awake switched by a device command; the set-up banner and the add
// button of the desktop wizard, the model providers section, the entry of
// a bot on a server, and the status card of the bots running inside the
// application with the login-item switch.  A bot's row opens its details.

#include "_shared/model.h"
#include "_shared/replica/rows.h"
#include "app/page/bots/agents_cubit.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvane::app {

class AppScope;

// A label and its value side by side, the label in a column 110 wide.
class AgentSettingRow : public QWidget {
    Q_OBJECT
public:
    AgentSettingRow(const QString &label, const QString &value, bool mono, QWidget *parent);
    QString labelText() const;
    QString valueText() const;

private:
    QLabel *m_label;
    QLabel *m_value;
};

// The battery icon: an outline with 0 to 6 bars.
class BatteryIcon : public QWidget {
    Q_OBJECT
public:
    BatteryIcon(int bars, const QColor &color, QWidget *parent);
    int bars() const { return m_bars; }
    QSize sizeHint() const override { return {22, 13}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_bars;
    QColor m_color;
};

class AgentsPage : public QWidget {
    Q_OBJECT
public:
    AgentsPage(AppScope &scope, QWidget *parent);
    ~AgentsPage() override;

    AgentsCubit *cubit() const { return m_cubit; }
    // The parts on screen now (tests and the screenshot run).
    bool showsProgress() const;
    QWidget *list() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    // Header widgets in order (object name "hostHeader", property "hostId").
    QList<QWidget *> hostHeaders() const;
    // Bot rows in order (object name "agentTile", property "memberId").
    QList<QWidget *> agentTiles() const;
    // Opens the details page of the bot (a row's tap).
    void openDetails(const AgentView &agent);
    // Starts the server bot set-up (the "Bot on a VM" entry).
    void startVmBotSetup();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    QWidget *hostHeader(const std::optional<QString> &hostId, QWidget *parent);
    QWidget *agentTile(const AgentView &agent, QWidget *parent);
    QWidget *setupBanner(QWidget *parent);
    QWidget *daemonsCard(QWidget *parent);
    void placeAddButton();
    static QCoro::Task<void> firstLoad(QPointer<AgentsPage> self);
    static QCoro::Task<void> sendKeepAwake(QPointer<AgentsPage> self, QString deviceId, bool turnOn);

    AppScope &m_scope;
    AgentsCubit *m_cubit;
    bool m_started = false;
    QVBoxLayout *m_bodyColumn = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_progress = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    // The parts of the list (made with it).
    QVBoxLayout *m_listColumn = nullptr;
    QVBoxLayout *m_bannerSlot = nullptr;
    QVBoxLayout *m_groupsSlot = nullptr;
    QVBoxLayout *m_daemonsSlot = nullptr;
    QPointer<QWidget> m_banner, m_groups, m_providers, m_daemons;
    QString m_groupsPrint;
    std::optional<bool> m_daemonsShown;
};

// The login-item switch: hidden until the host has answered.
class LoginItemToggle : public QWidget {
    Q_OBJECT
public:
    LoginItemToggle(AppScope &scope, QWidget *parent);
    std::optional<bool> value() const { return m_value; }
    bool busy() const { return m_busy; }
    QCheckBox *box() const { return m_box; }

private:
    static QCoro::Task<void> read(QPointer<LoginItemToggle> self);
    static QCoro::Task<void> change(QPointer<LoginItemToggle> self, bool on);
    void show_();

    AppScope &m_scope;
    std::optional<bool> m_value;
    bool m_busy = false;
    QCheckBox *m_box;
};

} // namespace orvane::app
