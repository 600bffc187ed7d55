// The device hub over a real replica file: the device row and the
// heartbeat, the owner's keep-awake commands and their order, commands of
// other senders, drains asked for during a drain, and a command whose id was
// made by a device whose clock lags behind.

#include "agent_host_support.h"

#include "_shared/replica/ulid.h"
#include "_shared/tests/local_orvane_fixture.h"
#include "app/agent_host/device_hub.h"
#include "app/local/launch.h"

using namespace orvane;
using namespace orvane::agent_host;
using namespace orvane::agent_host::test;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

// Runs a DeviceHub on a real replica and client, with a fake switch and fake power source behind
// the keep-awake service. The hub reaches the replica and client through callbacks that read the
// fixture's pointers at call time, so a test can close one replica and open another under the same
// hub. Tests send commands through a client, then either let pump() deliver the changes to a
// started hub or await drain() themselves. Results are read from the device row, the hub's publish
// and drain counters, and the pokes and uncaught texts that the callbacks collect.
struct DeviceHubTest : orvane::test::LocalOrvaneFixture {
    FakeSwitch sw;
    FakePower power;
    std::unique_ptr<CaffeineService> caffeine;
    std::unique_ptr<DeviceHub> hub;
    QStringList uncaught;
    int pokes = 0;

    // The base SetUp comes first because the replica and client the callbacks hand out are its
    // members. The keep-awake service must exist before the hub, which is given a raw pointer to
    // it.
    void SetUp() override
    {
        LocalOrvaneFixture::SetUp();
        caffeine = std::make_unique<CaffeineService>(CaffeineService::Options{&sw, &power, 30s, {}});
        DeviceHub::Inputs in;
        in.replica = [this] { return replica.get(); };
        in.client = [this] { return client.get(); };
        in.caffeine = caffeine.get();
        in.power = &power;
        in.hostName = [] { return QStringLiteral("studio"); };
        in.pokeSync = [this] { ++pokes; };
        in.uncaught = [this](const QString &e) { uncaught << e; };
        in.clock = [this] { return QDateTime::fromMSecsSinceEpoch(now); };
        // Turning keep-awake off waits for a push before it touches the switch. These short limits
        // keep that wait far below the 3000 ms the test allows for it.
        in.pushWait = 60ms;
        in.pushPoll = 10ms;
        hub = std::make_unique<DeviceHub>(in);
    }
    // The hub goes before the base tears down, since its callbacks still point at the fixture's
    // replica and client.
    void TearDown() override
    {
        hub.reset();
        LocalOrvaneFixture::TearDown();
    }
    // Reads the stored rows again on each call, so two calls in one test may differ. Gives nullopt
    // while this device has no row, which is why the first test asserts it before using the arrow
    // operator.
    std::optional<DeviceRow> row()
    {
        for (const DeviceRow &d : replica->deviceRows())
            if (d.id == replica->deviceId())
                return d;
        return std::nullopt;
    }
    void pump()
    {
        // Delivering a change can queue event loop work, and that work can write further changes,
        // so one pass is not enough. The rounds are bounded; work that waits on a timer needs
        // waitUntil instead.
        for (int i = 0; i < 5; ++i) {
            replica->deliverPendingChanges();
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(DeviceHubTest, PublishesTheRowAtStartAndBeatsOnlyWhileABotIsHostedHere)
{
    hub->start();
    pump();
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->name, QStringLiteral("studio"));
    EXPECT_FALSE(row()->caffeine);
    const int atStart = hub->publishes();
    EXPECT_EQ(atStart, 1) << "no bot hosted here: the first heartbeat publishes nothing";

    runTask(hub->heartbeat());
    EXPECT_EQ(hub->publishes(), atStart);
    const QString bot = runTask(client->createAgent(QStringLiteral("Бот"))).agent.id;
    // Creating the bot is not enough; it must be hosted on this device. The next heartbeat then
    // takes the count from 1 to 2 and writes the battery value read at that time.
    client->setMemberHost(bot, replica->deviceId());
    power.battery = 42;
    runTask(hub->heartbeat());
    EXPECT_EQ(hub->publishes(), atStart + 1);
    EXPECT_EQ(row()->battery, 42);

    // No heartbeat runs between the toggle and the check, so the row can only have changed because
    // the value did.
    ASSERT_TRUE(runTask(caffeine->toggle()));
    EXPECT_TRUE(row()->caffeine) << "a keep-awake change is published";
}

TEST_F(DeviceHubTest, OwnersKeepAwakeCommandsRunInOrderAndOthersAreIgnored)
{
    hub->start();
    pump();
    client->sendDeviceCmd(replica->deviceId(), device_cmd_kind::caffeineOn);
    pump();
    ASSERT_TRUE(waitUntil([&] { return caffeine->keepAwake(); }, 2000));
    EXPECT_TRUE(row()->caffeine);

    // Off: the row says off first, then the push wait, then the switch.
    std::vector<QString> order;
    // The slot reads the row at the moment the signal fires, so each entry records which came
    // first. A row published after the signal would give "value off, row on".
    QObject::connect(caffeine.get(), &CaffeineService::keepAwakeChanged, [&](bool on) {
        order.push_back(QStringLiteral("value ") + (on ? "on" : "off") + ", row " +
                        (row() && row()->caffeine ? "on" : "off"));
    });
    const int before = hub->publishes();
    client->sendDeviceCmd(replica->deviceId(), device_cmd_kind::caffeineOff);
    pump();
    // Waits for the switch, the last step of the off command. Waiting for keepAwake() would return
    // too early, as the value is already off during the push wait.
    ASSERT_TRUE(waitUntil([&] { return !sw.on; }, 3000));
    pump();
    EXPECT_EQ(order, std::vector<QString>{"value off, row off"});
    EXPECT_GE(pokes, 1) << "the sync is asked to push";
    EXPECT_EQ(hub->publishes(), before + 2) << "once when the value changed, once after the command";
    EXPECT_FALSE(row()->caffeine);

    // A bot's client is not the owner: its command is consumed unrun.
    const QString bot = runTask(client->createAgent(QStringLiteral("Бот"))).agent.id;
    // A second client on the same replica, acting as the bot, so the command differs from the
    // owner's by its sender alone.
    LocalOrvane botClient(*replica, bot);
    botClient.sendDeviceCmd(replica->deviceId(), device_cmd_kind::caffeineOn);
    pump();
    // Awaiting a drain makes the next check mean something: without it keep-awake might be off
    // merely because the command had not been looked at yet.
    runTask(hub->drain());
    EXPECT_FALSE(caffeine->keepAwake());
    EXPECT_TRUE(uncaught.isEmpty());
}

TEST_F(DeviceHubTest, RequestsDuringADrainGiveExactlyOneMoreDrain)
{
    auto gate = std::make_shared<Completion>();
    int runs = 0;
    hub->registerCmd(device_cmd_kind::runStop, [&, gate](DeviceCmdRow) -> QCoro::Task<void> {
        ++runs;
        co_await Completion::wait(gate);
    });
    client->sendDeviceCmd(replica->deviceId(), device_cmd_kind::runStop, QStringLiteral("SHOP-1"));
    settle();
    // A QCoro task starts running when it is called, so this drain is already under way, held at
    // the gate inside the handler. The task is kept so that it can be awaited once the gate opens.
    QCoro::Task<void> first = hub->drain();
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }, 2000));
    for (int i = 0; i < 3; ++i)
        launch(hub->drain());
    // The three requests neither start a drain beside the running one nor queue one each: the
    // total ends at 2, not 4.
    EXPECT_EQ(hub->drains(), 1);
    gate->complete();
    runTask(std::move(first));
    ASSERT_TRUE(waitUntil([&] { return hub->drains() == 2; }, 2000));
    // Gives a wrongly queued third drain the chance to run before the count is checked again.
    pump();
    EXPECT_EQ(hub->drains(), 2);
    EXPECT_EQ(runs, 1) << "a consumed command does not run again";
}

TEST_F(DeviceHubTest, ACommandMadeByALaggingClockIsStillReceivedOnce)
{
    QStringList stopped;
    hub->registerCmd(device_cmd_kind::runStop, [&](DeviceCmdRow row) -> QCoro::Task<void> {
        stopped << row.payload;
        co_return;
    });
    client->sendDeviceCmd(replica->deviceId(), device_cmd_kind::runStop, QStringLiteral("SHOP-1"));
    runTask(hub->drain());
    ASSERT_EQ(stopped, QStringList{"SHOP-1"});
    // A device whose clock runs two minutes ahead sent the last command.
    const QString ahead = UlidFactory::encodeInt(quint64(QDateTime::currentMSecsSinceEpoch() + 120000), 10) +
                          QStringLiteral("0000000000000000");
    // Ten characters of time and sixteen of filler make the 26 of a ULID. An id made at the
    // present time sorts below this one, so fetching only ids above the watermark would miss
    // SHOP-2.
    replica->setMeta(kDeviceCmdWatermarkKey, ahead);
    client->sendDeviceCmd(replica->deviceId(), device_cmd_kind::runStop, QStringLiteral("SHOP-2"));
    runTask(hub->drain());
    EXPECT_EQ(stopped, (QStringList{"SHOP-1", "SHOP-2"})) << "its id sorts before the watermark";
    // The watermark cannot prevent a repeat here, because SHOP-2 still sorts below it; the hub has
    // to know by other means that the command was handled.
    runTask(hub->drain());
    EXPECT_EQ(stopped, (QStringList{"SHOP-1", "SHOP-2"})) << "each command runs once";
    // Handling an older id must not move the watermark back.
    EXPECT_EQ(replica->getMeta(kDeviceCmdWatermarkKey), ahead);
}

TEST_F(DeviceHubTest, AFailingHandlerKeepsTheWatermarkAndReachesTheUncaughtHandler)
{
    int calls = 0;
    hub->registerCmd(device_cmd_kind::runStop, [&](DeviceCmdRow) -> QCoro::Task<void> {
        if (++calls == 1)
            throw std::runtime_error("boom");
        co_return;
    });
    client->sendDeviceCmd(replica->deviceId(), device_cmd_kind::runStop, QStringLiteral("SHOP-1"));
    // The awaited drain itself does not throw: the handler's exception ends up as text in the
    // uncaught callback.
    runTask(hub->drain());
    EXPECT_EQ(uncaught, QStringList{"boom"});
    // This was the first command, so an unmoved watermark means there is still none stored, and
    // the next drain finds the command again.
    EXPECT_FALSE(replica->getMeta(kDeviceCmdWatermarkKey));
    runTask(hub->drain());
    EXPECT_EQ(calls, 2) << "fetched again and run again";
}

TEST_F(DeviceHubTest, AfterSignOutAndANewSignInChangesDrainAgain)
{
    hub->start();
    pump();
    const int before = hub->drains();
    // Sign-out: the replica closes; sign-in opens another one.
    client.reset();
    // The client holds on to the replica, so it is dropped first. The hub lives on, and its
    // callbacks return null until the new pair is in place.
    replica->close();
    replica.reset();
    QTemporaryDir second;
    replica = Replica::open(second.filePath("replica.sqlite3"), QStringLiteral("dev-A"), [this] { return now; });
    owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("owner@example.com"));
    client = std::make_unique<LocalOrvane>(*replica, owner);
    pump();
    hub->start();
    pump();
    // Taken after start() and its own drains, so a higher count later must come from the change
    // made by createAgent.
    const int afterStart = hub->drains();
    EXPECT_GT(afterStart, before);
    runTask(client->createAgent(QStringLiteral("Бот")));
    pump();
    EXPECT_TRUE(waitUntil([&] { return hub->drains() > afterStart; }, 2000)) << "the new replica's changes drain";
    // The temporary folder is a local and is deleted when the test body ends, before TearDown
    // runs. The replica inside it must be closed by then.
    client.reset();
    replica->close();
    replica.reset();
}

TEST(DeviceHubIdleTest, WithoutReplicaEverythingIsANoOp)
{
    // Default inputs offer no replica, client or service. The awaited calls must still finish
    // rather than wait for something that cannot come.
    DeviceHub hub(DeviceHub::Inputs{});
    hub.start();
    runTask(hub.heartbeat());
    runTask(hub.drain());
    runTask(hub.waitPushed());
    EXPECT_EQ(hub.publishes(), 0);
}

} // namespace
