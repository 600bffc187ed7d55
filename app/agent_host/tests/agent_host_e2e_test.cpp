// End to end through the stand-in tracker server: the computer that hosts a
// bot (agent service, device hub, keep-awake) and the owner's second device.
// The second device sees this computer's row with its battery and
// keep-awake state, switches keep-awake on and off, and stops a run.

#include "agent_host_support.h"

#include "_shared/sync/sync_engine.h"
#include "_shared/tests/synced_device.h"
#include "_shared/tests/tracker_server_process.h"
#include "_shared/token_provider.h"
#include "app/agent_host/device_hub.h"

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::test;
using namespace orvane::agent_host;
using namespace orvane::agent_host::test;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

struct Device : orvane::test::SyncedDevice {
    using SyncedDevice::SyncedDevice;

    // Reads the replica afresh on each call and returns a copy, so a row fetched before a sync
    // keeps its old values and must be fetched again.
    std::optional<DeviceRow> row(const QString &id)
    {
        for (const DeviceRow &d : replica->deviceRows())
            if (d.id == id)
                return d;
        return std::nullopt;
    }
};

TEST(AgentHostEndToEndTest, ASecondDeviceSeesThisComputerAndCommandsIt)
{
    // Both devices have their own database and meet only through this server, so whatever one
    // should learn of the other needs a sync on each side.
    orvane::test::TrackerServerProcess server({"--token", "tok"});
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    Device host(root + "/host.sqlite3", "dev-host", server.baseUrl());
    const QString owner = LocalOrvane::ensureOwner(*host.replica, QStringLiteral("owner@example.com"));
    LocalOrvane ownerOnHost(*host.replica, owner);
    const QString bot = runTask(ownerOnHost.createAgent(QStringLiteral("Бот"))).agent.id;
    const QString project = runTask(ownerOnHost.createProject(
        ProjectData{ProjectViewData{QStringLiteral("WEB"), QStringLiteral("Сайт")}, {}, {}}));
    runTask(ownerOnHost.setProjectMember(project, bot, ProjectRoleType::employee));
    // The first task of project WEB, assigned to the bot, gives the service something to run; the
    // stop command below names it as WEB-1.
    runTask(ownerOnHost.newTask(project, QStringLiteral("k1"),
                                TaskData{QStringLiteral("Долгая"), QStringLiteral("-"), bot, {}, {}}));
    host.sync();

    // The host: keep-awake, hub and the bot, whose run stays up.
    FakeSwitch sw;
    FakePower power;
    power.battery = 64;
    // The hub and the bot service share this one object, so a command arriving through the hub
    // shows on the fake switch. The inputs hold pointers and references to locals, which must be
    // declared before their users so that they are destroyed after them.
    CaffeineService caffeine({&sw, &power, 30s, {}});
    DeviceHub::Inputs hubIn;
    hubIn.replica = [&] { return host.replica.get(); };
    hubIn.client = [&] { return &ownerOnHost; };
    hubIn.caffeine = &caffeine;
    hubIn.power = &power;
    hubIn.hostName = [] { return QStringLiteral("studio"); };
    hubIn.pokeSync = [&] { host.engine->poke(); };
    hubIn.pushWait = 3s;
    hubIn.pushPoll = 20ms;
    DeviceHub hub(hubIn);
    QTemporaryDir agents;
    QTemporaryDir work;
    AgentProcess::setHostScope(agents.path());
    const QString config = writeBot(agents.path(), "local-bot", localConfig(bot, work.path()));
    FakeStarter starter;
    // Keeps the run from finishing by itself; otherwise the later wait for zero runs could pass
    // without the stop command having worked.
    starter.fallback.hold = true;
    AgentServiceInputs in;
    in.replica = [&] { return host.replica.get(); };
    in.client = [&] { return &ownerOnHost; };
    in.configPaths = [&] { return QStringList{config}; };
    in.startSession = starter.starter();
    in.caffeine = &caffeine;
    in.hub = &hub;
    in.appLog = [](const QString &) {};
    AgentService service(in);
    ASSERT_TRUE(runTask(service.startAll()).isEmpty());
    hub.start();
    // The run need not be up when startAll() returns, so the test waits for it before going on.
    ASSERT_TRUE(waitUntil([&] { return service.runningRuns() == 1; }, 5000));
    // The heartbeat is run by hand and then synced, so the phone's first sync finds the row
    // already on the server with the battery at 64.
    runTask(hub.heartbeat());
    host.sync();

    // The phone sees the computer: present, its battery, keep-awake off.
    Device phone(root + "/phone.sqlite3", "dev-phone", server.baseUrl());
    phone.sync();
    LocalOrvane ownerOnPhone(*phone.replica, LocalOrvane::ensureOwnerFromJournal(*phone.replica));
    // Stops the test here if the row is missing, since the lines below dereference the optional.
    ASSERT_TRUE(phone.row("dev-host"));
    EXPECT_EQ(phone.row("dev-host")->name, QStringLiteral("studio"));
    EXPECT_EQ(phone.row("dev-host")->battery, 64);
    EXPECT_FALSE(phone.row("dev-host")->caffeine);
    EXPECT_EQ(phone.replica->member(bot)->host, QStringLiteral("dev-host"));

    // One round trip: the phone pushes the command, the host pulls it, and the wait lets the host
    // act on it. The last two syncs carry the result back in the same order; without them the
    // phone's row would still show the old state.
    auto deliver = [&](const QString &kind, const QString &payload, std::function<bool()> until) {
        ownerOnPhone.sendDeviceCmd(QStringLiteral("dev-host"), kind, payload);
        phone.sync();
        host.sync();
        EXPECT_TRUE(waitUntil(until, 5000)) << kind.toStdString();
        host.sync();
        phone.sync();
    };
    deliver(device_cmd_kind::caffeineOn, {}, [&] { return caffeine.keepAwake(); });
    EXPECT_TRUE(sw.on);
    EXPECT_TRUE(phone.row("dev-host")->caffeine);

    // Waits on the switch itself, then checks that the service and the phone's row agree with it.
    deliver(device_cmd_kind::caffeineOff, {}, [&] { return !sw.on; });
    EXPECT_FALSE(caffeine.keepAwake());
    EXPECT_FALSE(phone.row("dev-host")->caffeine);

    // The payload picks the run by its task, and the wait ends when the service counts no runs.
    deliver(device_cmd_kind::runStop, QStringLiteral("WEB-1"), [&] { return service.runningRuns() == 0; });
    EXPECT_TRUE(service.isBotRunning(config)) << "the bot goes on; only the run stopped";

    // Stopping the run left the service up, so it is shut down here, while the objects it refers
    // to still exist.
    runTask(service.stopAllWithin(QStringLiteral("выход из приложения"), 4500ms));
    EXPECT_FALSE(service.isRunning());
}

} // namespace
