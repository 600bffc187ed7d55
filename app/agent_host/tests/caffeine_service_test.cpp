// The keep-awake service over a recording platform (the states, the poll,
// the run gate, remote commands and their order), and the Linux platform
// layer against python3-dbusmock's logind and UPower on a private bus and a
// fake /sys tree of thermal readings in a temporary folder.

#include "agent_host_support.h"

#include "app/agent_host/caffeine_service.h"
#include "app/agent_host/linux_platform.h"
#include "support/testing/private_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>

using namespace orvane;
using namespace orvane::agent_host;
using namespace orvane::agent_host::test;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

// Tests the keep-awake service by setting fields of the fake switch and readings, awaiting load,
// toggle, poll or applyCommand, and then checking its state, its signals and the marker calls. The
// default interval of 30 seconds outlasts a test, so the timer stays out of the way unless a test
// passes a shorter one. The Linux tests put the real logind and UPower classes on a private bus,
// each through a connection of its own, and run the thermal reading over files in a temporary
// folder.
struct CaffeineTest : ::testing::Test {
    FakeSwitch sw;
    FakePower power;
    // The values passed to the marker, in order. An empty list shows that the service did not
    // switch anything.
    std::vector<bool> marks;
    std::unique_ptr<CaffeineService> caffeine;

    // The service gets pointers to the fixture's fakes. Calling this again replaces the service
    // while the fakes keep their state, much like a restart of the application on the same
    // machine.
    void make(std::chrono::milliseconds interval = 30s)
    {
        CaffeineService::Options options;
        options.keepAwake = &sw;
        options.power = &power;
        options.pollInterval = interval;
        options.marker = [this](bool on) { marks.push_back(on); };
        caffeine = std::make_unique<CaffeineService>(options);
    }
    void drain()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};

TEST_F(CaffeineTest, LoadFollowsTheSettingAndThePollRunsOnlyWhileOn)
{
    make();
    runTask(caffeine->load());
    EXPECT_FALSE(caffeine->keepAwake());
    EXPECT_FALSE(caffeine->polling());

    // The switch is already on before the second service exists, so load has to discover it. It
    // takes over the state and starts polling, but must not call the marker.
    sw.on = true;
    power.lid = true;
    make();
    runTask(caffeine->load());
    EXPECT_TRUE(caffeine->keepAwake());
    EXPECT_TRUE(caffeine->lidClosed());
    EXPECT_TRUE(caffeine->polling());
    EXPECT_TRUE(caffeine->runnersLowPower());
    EXPECT_TRUE(marks.empty()) << "load switches nothing";
}

// Walks the gate through its states. A limit of 80 does nothing while keep-awake is off, closes
// the gate once it is on, and 100 opens it again. Then 70 closes it once more, so that switching
// off is what opens it the second time.
TEST_F(CaffeineTest, ThrottlingClosesTheRunGateOnlyWhileKeepAwakeIsOn)
{
    make();
    // Counts openings and not polls: the signal is due when a closed gate opens, so the whole test
    // ends with two.
    int opened = 0;
    QObject::connect(caffeine.get(), &CaffeineService::gateOpened, [&] { ++opened; });
    power.limit = 80;
    runTask(caffeine->poll());
    EXPECT_TRUE(caffeine->canStartRuns()) << "keep-awake off: the gate is always open";

    ASSERT_TRUE(runTask(caffeine->toggle()));
    runTask(caffeine->poll());
    EXPECT_TRUE(caffeine->overheated());
    EXPECT_FALSE(caffeine->canStartRuns());

    power.limit = std::nullopt; // the reading failed: the state stays
    runTask(caffeine->poll());
    EXPECT_FALSE(caffeine->canStartRuns());

    power.limit = 100;
    runTask(caffeine->poll());
    EXPECT_TRUE(caffeine->canStartRuns());
    EXPECT_EQ(opened, 1);

    power.limit = 70;
    runTask(caffeine->poll());
    ASSERT_TRUE(runTask(caffeine->toggle()));
    EXPECT_FALSE(caffeine->overheated()) << "switching off clears the reading";
    EXPECT_TRUE(caffeine->canStartRuns());
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(marks, (std::vector<bool>{true, false}));
}

TEST_F(CaffeineTest, PollNoticesSleepAllowedAgainAndFollowsTheLid)
{
    // The short interval lets the timer do the polling, since the lid changes without an explicit
    // poll.
    make(20ms);
    ASSERT_TRUE(runTask(caffeine->toggle()));
    power.lid = true;
    ASSERT_TRUE(waitUntil([&] { return caffeine->lidClosed(); }, 2000)) << "the timer polls";
    EXPECT_EQ(power.blanks, 1) << "closing the lid blanks the display once";
    runTask(caffeine->poll());
    // The lid is still closed in this poll, so the count stays at 1: blanking belongs to the
    // change from open to closed.
    EXPECT_EQ(power.blanks, 1);

    // The outer optional is set, so it replaces the switch's own answer, and the inner one is
    // empty, which stands for a failed reading.
    sw.reading = std::optional<bool>(); // cannot be read: nothing changes
    runTask(caffeine->poll());
    EXPECT_TRUE(caffeine->keepAwake());
    // The switch itself is still on, but the system now reports that sleep is allowed. The service
    // follows the system and stops polling.
    sw.reading = std::optional<bool>(false);
    runTask(caffeine->poll());
    EXPECT_FALSE(caffeine->keepAwake());
    EXPECT_FALSE(caffeine->polling());
    EXPECT_TRUE(caffeine->lidClosed()) << "the lid keeps its last reading";
}

// When the platform refuses, the service must keep its old state, start no poll and call no
// marker. The remote command meets the same refusal and ends without an exception.
TEST_F(CaffeineTest, ARefusedSwitchChangesNothing)
{
    make();
    sw.refuse = true;
    EXPECT_FALSE(runTask(caffeine->toggle()));
    EXPECT_FALSE(caffeine->keepAwake());
    EXPECT_FALSE(caffeine->polling());
    EXPECT_TRUE(marks.empty());
    runTask(caffeine->applyCommand(true, {}));
    EXPECT_FALSE(caffeine->keepAwake());
}

// Switching off by a remote command has a fixed order: the state changes and is announced, the
// push is awaited, and after that the switch is released. A machine allowed to sleep earlier might
// do so before the news had gone out.
TEST_F(CaffeineTest, RemoteOffClearsFirstWaitsForThePushThenSwitches)
{
    make();
    runTask(caffeine->applyCommand(false, {}));
    EXPECT_TRUE(sw.sets.empty()) << "off while off does nothing";

    runTask(caffeine->applyCommand(true, {}));
    EXPECT_TRUE(caffeine->keepAwake());
    runTask(caffeine->applyCommand(true, {}));
    EXPECT_EQ(sw.sets, std::vector<bool>{true}) << "on while on does nothing";

    std::vector<QString> order;
    QObject::connect(caffeine.get(), &CaffeineService::keepAwakeChanged,
                     [&](bool on) { order.push_back(on ? "on" : "off"); });
    auto wait = [&]() -> QCoro::Task<void> {
        // Notes the switch's state at the moment of the wait, which is what proves the order.
        order.push_back(QStringLiteral("wait, switch still ") + (sw.on ? "on" : "off"));
        // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the task and comes out where the task is awaited.
        throw std::runtime_error("push timed out");
        co_return;
    };
    // The failure still reaches the caller, but the checks below show that the switch and the
    // marker were turned off all the same.
    EXPECT_THROW(runTask(caffeine->applyCommand(false, wait)), std::runtime_error);
    EXPECT_EQ(order, (std::vector<QString>{"off", "wait, switch still on"}));
    EXPECT_FALSE(sw.on) << "switched off although the wait failed";
    EXPECT_EQ(marks, (std::vector<bool>{true, false}));
}

// ---- Linux platform ----

// A connection of the test's own to its private bus.  The process's session
// bus connection stays bound to the first bus it was made for, which an
// earlier test of the same process may already have shut down.
struct BusConnection {
    // QtDBus keeps connections by name, so the counter gives each one a new name. `name` is
    // declared before `connection` and so is ready when connectToBus uses it.
    explicit BusConnection(const orvane::test::PrivateBus &bus)
        : name(QStringLiteral("linux-platform-test-%1").arg(++made)),
          connection(QDBusConnection::connectToBus(bus.address(), name))
    {
    }
    ~BusConnection() { QDBusConnection::disconnectFromBus(name); }
    // A copy would disconnect the shared name in its destructor and cut off the other object.
    BusConnection(const BusConnection &) = delete;
    BusConnection &operator=(const BusConnection &) = delete;

    static inline int made = 0;
    QString name;
    QDBusConnection connection;
};

// Counts the blocking inhibitors held under the name Orvane for exactly the given kinds. A failed
// call gives -1, which keeps it apart from 0, the answer when none is held.
int inhibitors(QDBusConnection bus, const QString &what)
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "ListInhibitors");
    const QDBusMessage answer = bus.call(call, QDBus::Block, 5000);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return -1;
    const QDBusArgument list = answer.arguments().first().value<QDBusArgument>();
    int n = 0;
    list.beginArray();
    while (!list.atEnd()) {
        QString kinds, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        // The fields have to be read in the order logind sends them, four strings and two numbers,
        // even though just three are compared.
        list >> kinds >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        if (kinds == what && mode == "block" && who == "Orvane")
            ++n;
    }
    list.endArray();
    return n;
}

// Objects made by python3-dbusmock offer this extra interface, through which a test changes their
// properties while they run.
QDBusMessage mockCall(QDBusConnection bus, const QString &service, const QString &path, const QString &method,
                      const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, 5000);
}

// Joins the real logind switch with fake readings. Toggling must leave exactly one inhibitor for
// both kinds together, and a limit of 90 must then close the gate.
TEST(LinuxPlatformTest, KeepAwakeHoldsASleepAndLidInhibitorAndTheGateFollowsIt)
{
    orvane::test::PrivateBus bus;
    // The mock is not started if the bus is missing. Machines without these tools skip the test
    // instead of failing it.
    if (!bus.ok() || !bus.startMock("logind", "org.freedesktop.login1"))
        GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    BusConnection own(bus);
    LogindKeepAwake keepAwake(own.connection);
    FakePower power;
    CaffeineService caffeine({&keepAwake, &power, 30s, {}});
    runTask(caffeine.load());
    EXPECT_FALSE(caffeine.keepAwake());
    ASSERT_TRUE(runTask(caffeine.toggle()));
    EXPECT_EQ(inhibitors(own.connection, "sleep:handle-lid-switch"), 1);
    power.limit = 90;
    runTask(caffeine.poll());
    EXPECT_FALSE(caffeine.canStartRuns());
    ASSERT_TRUE(runTask(caffeine.toggle()));
    // Logind ties an inhibitor to an open file descriptor and drops it when that is closed. The
    // other side may notice this a little later, so the test waits.
    EXPECT_TRUE(waitUntil([&] { return inhibitors(own.connection, "sleep:handle-lid-switch") == 0; }, 3000));
    EXPECT_TRUE(caffeine.canStartRuns());
}

// The bus runs, but nothing on it owns logind's name, so the inhibitor cannot be taken and the
// toggle must report false.
TEST(LinuxPlatformTest, WithoutLogindKeepAwakeCannotBeSwitchedOn)
{
    orvane::test::PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon";
    BusConnection own(bus);
    LogindKeepAwake keepAwake(own.connection);
    CaffeineService caffeine({&keepAwake, nullptr, 30s, {}});
    EXPECT_FALSE(runTask(caffeine.toggle()));
    EXPECT_FALSE(caffeine.keepAwake());
}

TEST(LinuxPlatformTest, LidFromLogindAndBatteryFromUPower)
{
    orvane::test::PrivateBus bus;
    if (!bus.ok() || !bus.startMock("logind", "org.freedesktop.login1") ||
        !bus.startMock("upower", "org.freedesktop.UPower"))
        GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    BusConnection own(bus);
    // The same private connection is passed for both buses. The folder does not exist, so the
    // speed limit at the end has no readings to work from.
    LinuxPowerReadings power(own.connection, own.connection, "/nonexistent");
    EXPECT_EQ(runTask(power.lidClosed()), std::nullopt) << "this logind has no LidClosed";
    // The value is wrapped in a QDBusVariant because the method expects a variant and not a plain
    // boolean.
    const QDBusMessage added = mockCall(own.connection, "org.freedesktop.login1", "/org/freedesktop/login1", "AddProperty",
             {"org.freedesktop.login1.Manager", "LidClosed", QVariant::fromValue(QDBusVariant(false))});
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    EXPECT_EQ(runTask(power.lidClosed()), std::optional<bool>(false));
    // Changes the property on the running mock, so the second answer shows that the lid is read
    // anew and not remembered.
    mockCall(own.connection, "org.freedesktop.login1", "/org/freedesktop/login1", "UpdateProperties",
             {"org.freedesktop.login1.Manager", QVariantMap{{"LidClosed", true}}});
    EXPECT_EQ(runTask(power.lidClosed()), std::optional<bool>(true));

    EXPECT_EQ(runTask(power.batteryPercent()), std::nullopt) << "no battery yet";
    mockCall(own.connection, "org.freedesktop.UPower", "/org/freedesktop/UPower", "AddDischargingBattery",
             {"mock_BAT", "Mock Battery", 87.0, qint64(3600)});
    const QDBusMessage setup = mockCall(own.connection, "org.freedesktop.UPower", "/org/freedesktop/UPower", "SetupDisplayDevice",
             {uint(2), uint(2), 87.0, 40.0, 80.0, 2.5, qint64(3600), qint64(0), true, "battery-good-symbolic",
              uint(1)});
    ASSERT_EQ(setup.type(), QDBusMessage::ReplyMessage) << setup.errorMessage().toStdString();
    EXPECT_EQ(runTask(power.batteryPercent()), std::optional<int>(87));
    EXPECT_EQ(runTask(power.speedLimit()), std::optional<int>(100)) << "no thermal readings: no limit";
}

// The speed limit follows what the kernel reports as thermal throttling in a
// fake /sys tree; a frequency ceiling set by the user is not overheating.
TEST(LinuxPlatformTest, SpeedLimitIsThermalThrottlingNotAFrequencyCap)
{
    QTemporaryDir root;
    // Creates the folders as needed and adds the newline with which the kernel ends such values,
    // so the parser sees realistic text.
    const auto put = [&](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(root.filePath(path)).path());
        orvane::test::writeFile(root.filePath(path), text + "\n");
    };
    // Holds the throttle counts from one call to the next. Every call of `limit` shares it,
    // because throttling is recognised by growth and not by the count itself.
    ThrottleCounts counts;
    const auto limit = [&] { return thermalSpeedLimit(root.path(), counts); };
    EXPECT_EQ(limit(), 100) << "nothing to read";

    // A cap at 40 % of the maximum, as cpupower, TLP or no_turbo leave it.
    put("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3000000");
    put("sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "1200000");
    put("sys/devices/system/cpu/intel_pstate/no_turbo", "1");
    // A zone below its passive trip point, with an active (fan) trip below it.
    put("sys/class/thermal/thermal_zone0/temp", "70000");
    put("sys/class/thermal/thermal_zone0/trip_point_0_type", "active");
    put("sys/class/thermal/thermal_zone0/trip_point_0_temp", "60000");
    put("sys/class/thermal/thermal_zone0/trip_point_1_type", "passive");
    // Kernel temperatures are in thousandths of a degree. The zone at 70000 is past its active
    // trip of 60000 but 25 degrees short of this one.
    put("sys/class/thermal/thermal_zone0/trip_point_1_temp", "95000");
    put("sys/class/thermal/thermal_zone0/trip_point_2_type", "critical");
    put("sys/class/thermal/thermal_zone0/trip_point_2_temp", "105000");
    // An unused passive trip (0) and an idle processor cooling device.
    put("sys/class/thermal/thermal_zone1/temp", "50000");
    put("sys/class/thermal/thermal_zone1/trip_point_0_type", "passive");
    // If this 0 counted as a real trip point, the zone at 50000 would seem far past it.
    put("sys/class/thermal/thermal_zone1/trip_point_0_temp", "0");
    put("sys/class/thermal/cooling_device0/type", "Processor");
    put("sys/class/thermal/cooling_device0/cur_state", "0");
    put("sys/class/thermal/cooling_device0/max_state", "10");
    put("sys/class/thermal/cooling_device1/type", "Fan");
    // The fan runs at 1 of 1, its highest state. Counted like a processor's cooling, it would
    // bring the limit down to nothing.
    put("sys/class/thermal/cooling_device1/cur_state", "1");
    put("sys/class/thermal/cooling_device1/max_state", "1");
    // These counts are nonzero when first seen. They only set the starting point, since they may
    // stem from long before.
    put("sys/devices/system/cpu/cpu0/thermal_throttle/core_throttle_count", "7");
    put("sys/devices/system/cpu/cpu1/thermal_throttle/package_throttle_count", "2");
    EXPECT_EQ(limit(), 100) << "a configured cap, a fan and old throttle counts are not throttling";
    // The second call now has stored counts to compare with, and equal counts must still mean no
    // throttling.
    EXPECT_EQ(limit(), 100);

    struct Case {
        const char *name;
        // The files to write before the limit is read. An empty list reads the tree again as the
        // previous case left it.
        QList<std::pair<const char *, QByteArray>> files;
        int expected;
    };
    // The cases build on one another in this order, because the files and the stored counts are
    // kept. Cooling at 3 of 10 takes 30 from 100 and gives 70. A zone exactly at its trip, or a
    // count grown from 7 to 9, has no such measure and gives 99. With 9 stored, the next reading
    // is 100 again.
    const std::vector<Case> cases = {
        {"zone at its passive trip", {{"sys/class/thermal/thermal_zone0/temp", "95000"}}, 99},
        {"zone cooled again", {{"sys/class/thermal/thermal_zone0/temp", "80000"}}, 100},
        {"zone switched off", {{"sys/class/thermal/thermal_zone0/temp", "99000"}, {"sys/class/thermal/thermal_zone0/mode", "disabled"}}, 100},
        {"processor cooling at 3 of 10", {{"sys/class/thermal/cooling_device0/cur_state", "3"}}, 70},
        {"processor cooling back at rest", {{"sys/class/thermal/cooling_device0/cur_state", "0"}}, 100},
        {"core throttle count grew", {{"sys/devices/system/cpu/cpu0/thermal_throttle/core_throttle_count", "9"}}, 99},
        {"counts unchanged since", {}, 100},
        {"package throttle count grew", {{"sys/devices/system/cpu/cpu1/thermal_throttle/package_throttle_count", "3"}}, 99},
    };
    for (const Case &c : cases) {
        // Adds the case's name to a failure message, as all cases share the same check.
        SCOPED_TRACE(c.name);
        for (const auto &[path, text] : c.files)
            put(QString::fromUtf8(path), text);
        EXPECT_EQ(limit(), c.expected);
    }
}

} // namespace
