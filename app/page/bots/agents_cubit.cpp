/*
 * Gathers what the bots page shows and applies its pure rules. A load joins the account's bots
 * from the current client with the configurations, running flag and device rows known here, and
 * emits them as one new state. Replica changes and a new replica owner restart a one-shot timer
 * that ends in a quiet load, while starting or deleting bots loads directly. After a wait the
 * closed state is checked before members are used, so a late answer changes nothing.
 */
#include "app/page/bots/agents_cubit.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "app/agent_host/host_io.h"
#include "app/app_scope.h"
#include "app/l10n/bots_texts.h"
#include "app/services/current_client.h"
#include "app/utils/uncaught.h"

#include <algorithm>

namespace orvane::app {

namespace {

// A load nobody shows the failure of.
QCoro::Task<void> quietly(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

AgentsCubit::AgentsCubit(AppScope &scope, QObject *parent) : StateContainer(parent), m_scope(scope)
{
    // Each start() sets the timer back, so a burst ends in one load: changes at 0, 100 and 200 ms
    // give a single fetch at 500 ms.
    m_reload.setSingleShot(true);
    m_reload.setInterval(kReloadDelayMs);
    connect(&m_reload, &QTimer::timeout, this, [this] {
        if (isClosed())
            return;
        // A failed reload is not shown; the page keeps what it has.
        launch(quietly(fetch()));
    });
    // Another replica announces its owner: follow it.
    if (LocalMode *local = scope.services().localMode)
        connect(local, &LocalMode::ownerReady, this, [this] {
            if (isClosed())
                return;
            wireReplica();
            // The switch itself need not bring a change from the new replica, so the load is asked
            // for here.
            m_reload.start();
        });
    wireReplica();
}

AgentsCubit::~AgentsCubit()
{
    close();
}

void AgentsCubit::wireReplica()
{
    LocalMode *local = m_scope.services().localMode;
    followReplica(local && local->isOn() ? local->replica() : nullptr, [this](const ReplicaChange &) {
        m_reload.start();
    });
}

QCoro::Task<void> AgentsCubit::fetch()
{
    if (isClosed())
        co_return;
    wireReplica();
    // Taken before the first wait: `life` tells afterwards whether the container was closed,
    // `load` whether another fetch has begun since.
    const Lifetime life = lifetime();
    const quint64 load = startLoad();
    std::optional<MyAgents> mine;
    try {
        OrvaneApi &api = orvane(m_scope);
        QCoro::Task<MyAgents> asking = api.getMyAgents();
        mine = co_await std::move(asking);
    } catch (...) {
        // `life` is asked first, so a closed container's state is not read. With bots on hand the
        // failure is swallowed and `mine` stays empty; the load goes on and still refreshes the
        // local bots and the running flag.
        if (!life.isOpen() || !state().agents)
            throw;
    }
    if (!life.isOpen() || !isLatestLoad(load))
        co_return;
    AgentsState next;
    next.agents = mine ? std::optional<QList<AgentView>>(mine->agents) : state().agents;
    if (agent_host::HostIo *io = m_scope.services().hostIo)
        next.localBots = io->localMacBots();
    next.running = m_scope.services().agents && m_scope.services().agents->isRunning();
    next.initialProjectContextTokens = mine && mine->initialProjectContextTokens
                                           ? mine->initialProjectContextTokens
                                           : state().initialProjectContextTokens;
    LocalMode *local = m_scope.services().localMode;
    LocalOrvane *client = local && local->isOn() ? local->client() : nullptr;
    if (client) {
        try {
            for (const DeviceRow &row : client->devices())
                next.devices.insert(row.id, row);
        } catch (...) {
        }
    }
    next.thisDeviceId = state().thisDeviceId;
    if (!next.thisDeviceId && client && local->replica())
        next.thisDeviceId = local->replica()->deviceId();
    // Counts the loads that reach the state, not the overtaken ones or a failed first one.
    ++m_loads;
    setState(std::move(next));
}

QCoro::Task<QStringList> AgentsCubit::startDaemons()
{
    const Lifetime life = lifetime();
    QStringList failures;
    if (AgentService *agents = m_scope.services().agents) {
        QCoro::Task<QStringList> starting = agents->startAll();
        failures = co_await std::move(starting);
    }
    if (life.isOpen()) {
        QCoro::Task<void> loading = fetch();
        co_await std::move(loading);
    }
    co_return failures;
}

QCoro::Task<void> AgentsCubit::deleteAgent(QString memberId)
{
    const Lifetime life = lifetime();
    OrvaneApi &api = orvane(m_scope);
    QCoro::Task<void> deleting = api.deleteAgent(memberId);
    co_await std::move(deleting);
    if (!life.isOpen())
        co_return;
    QCoro::Task<void> loading = fetch();
    co_await std::move(loading);
}

void AgentsCubit::close()
{
    // The page closes the container and the destructor does so again; the second call ends here.
    if (!markClosed())
        return;
    m_reload.stop();
}

// ---------------------------------------------------------------------------
// Rules of the page

QList<HostGroup> groupAgentsByHost(const QList<AgentView> &agents)
{
    // Hosts b, none, B, b give B with one bot, b with two, then the homeless one. Keeping the
    // homeless apart also lets the sort below dereference each hostId.
    QList<HostGroup> groups;
    HostGroup homeless;
    for (const AgentView &agent : agents) {
        if (!agent.host) {
            homeless.agents << agent;
            continue;
        }
        auto found = std::find_if(groups.begin(), groups.end(),
                                  [&](const HostGroup &g) { return g.hostId == agent.host; });
        if (found == groups.end())
            groups << HostGroup{agent.host, {agent}};
        else
            found->agents << agent;
    }
    // Code-unit order of the ids ("B" before "a").
    std::stable_sort(groups.begin(), groups.end(), [](const HostGroup &a, const HostGroup &b) {
        return QString::compare(*a.hostId, *b.hostId, Qt::CaseSensitive) < 0;
    });
    if (!homeless.agents.isEmpty())
        groups << homeless;
    return groups;
}

int batteryBars(qint64 percent)
{
    // The limits are exclusive and tested from the top: 85 gives 5 bars, 86 gives 6, and 5 or less
    // gives none.
    if (percent > 85)
        return 6;
    if (percent > 70)
        return 5;
    if (percent > 55)
        return 4;
    if (percent > 40)
        return 3;
    if (percent > 25)
        return 2;
    if (percent > 5)
        return 1;
    return 0;
}

bool hostIsMac(const std::optional<DeviceRow> &device, bool isThisMac)
{
    return isThisMac || (device && device->platform == QLatin1String("mac"));
}

QString hostLabel(const QString &hostId, const std::optional<DeviceRow> &device, const BotsTexts &texts)
{
    // The id's prefix wins over a name in the device row.
    if (hostId.startsWith(QLatin1String("agent-")))
        return texts.vmPrefix + QLatin1Char(' ') + hostId;
    if (device && device->name && !device->name->isEmpty())
        return *device->name;
    return hostId;
}

} // namespace orvane::app
