#pragma once

// The state container of the bots page: the account's bots through the
// current client, the bot configurations of this computer, whether bots run
// inside the application, and the device rows of the replica.  It loads
// again 300 ms after the last replica change, and follows the new replica
// when local mode opens another one (a sign-in, "Reset local data").  Only
// the load started last is shown, so a slow earlier load never replaces a
// newer state.
//
// The pure rules of the page sit beside it: grouping by host, the battery
// bars and the host label; the matching of a bot to its configuration here
// is app/utils/local_bots.h.

#include "_shared/model.h"
#include "_shared/replica/rows.h"
#include "agent/agent_config.h"
#include "app/utils/local_bots.h"
#include "app/utils/state_container.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace orvane {
class Replica;
}

namespace orvane::app {

class AppScope;
struct BotsTexts;

struct AgentsState {
    // None until the first successful load.
    std::optional<QList<AgentView>> agents;
    std::vector<agent::MacBot> localBots;
    bool running = false;
    std::optional<qint64> initialProjectContextTokens;
    QMap<QString, DeviceRow> devices;
    std::optional<QString> thisDeviceId;
};

class AgentsCubit : public StateContainer<AgentsState> {
    Q_OBJECT
public:
    static constexpr int kReloadDelayMs = 300;

    explicit AgentsCubit(AppScope &scope, QObject *parent = nullptr);
    ~AgentsCubit() override;

    AppScope &scope() const { return m_scope; }

    // Loads and emits a new state.  The first load's failure reaches the
    // caller; later ones keep the previous bots.
    QCoro::Task<void> fetch();
    // Starts the bots of this computer, then loads; the failed bots' lines.
    QCoro::Task<QStringList> startDaemons();
    // Deletes the bot member through the current client, then loads.
    QCoro::Task<void> deleteAgent(QString memberId);
    // Follows the change stream of the replica open now.
    void wireReplica();
    void close();
    Replica *wiredReplica() const { return followedReplica(); }
    QTimer &reloadTimer() { return m_reload; }
    int loads() const { return m_loads; }

signals:
    void stateChanged(const orvane::app::AgentsState &state);

private:
    void announce() override { emit stateChanged(state()); }

    AppScope &m_scope;
    QTimer m_reload;
    int m_loads = 0;
};

// One host group of the page: the bots of one device (none: without host).
struct HostGroup {
    std::optional<QString> hostId;
    QList<AgentView> agents;
};
// Groups by host keeping the bots' order; hosts by id in code-unit order,
// the group without host last.
QList<HostGroup> groupAgentsByHost(const QList<AgentView> &agents);

// The bars of the battery icon: 6 above 85 %, 5 above 70, 4 above 55, 3
// above 40, 2 above 25, 1 above 5, else 0.
int batteryBars(qint64 percent);
// The battery is drawn green above 20 %, red otherwise.
inline bool batteryOk(qint64 percent) { return percent > 20; }

// A Mac: its device row says "mac", or it is this computer.
bool hostIsMac(const std::optional<DeviceRow> &device, bool isThisMac);
// "VM <id>" for a server daemon ("agent-..."), else the device's name when
// it has one, else the id.
QString hostLabel(const QString &hostId, const std::optional<DeviceRow> &device, const BotsTexts &texts);

} // namespace orvane::app
