// The bots page over a real replica and real bot folders: bots grouped by
// host with presence, battery and another Mac's keep-awake; the banner and
// the status card; the reload after a burst of replica changes and after
// another replica; the login item; and, through the stand-in server, a
// second computer's row, its keep-awake switched by a device command and
// confirmed by its new row.

#include "bots_fixture.h"

#include "_shared/tests/synced_device.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/agent_host/caffeine_service.h"
#include "app/agent_host/device_hub.h"
#include "app/agent_host/platform.h"
#include "app/page/providers/providers_section.h"
#include "app/widgets/loading_button.h"
#include "_shared/sync/completion.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::test;
using namespace std::chrono_literals;

namespace {

// Both helpers ask the page for its headers on every call and keep none, because a reload may put
// new widgets in place of the ones a test already holds.
struct BotsPage : BotsFixture {
    // Titles come in page order, so comparing the whole list checks the grouping order as well as
    // the texts. A header without a title label adds an empty string instead of being skipped.
    QStringList headerTitles(AgentsPage *page)
    {
        QStringList out;
        for (QWidget *header : page->hostHeaders())
            out << textOf(header, QStringLiteral("hostTitle"));
        return out;
    }
    // Matches the id stored on the widget, not the visible title, which shows the device's name
    // once a row exists. Returns null when no such group is shown; child() and textOf() accept
    // that null.
    QWidget *header(AgentsPage *page, const QString &hostId)
    {
        for (QWidget *h : page->hostHeaders())
            if (h->property("hostId").toString() == hostId)
                return h;
        return nullptr;
    }
};

TEST_F(BotsPage, GroupsBotsByHostWithPresenceBatteryAndKeepAwake)
{
    const QString here = data->replica->deviceId();
    const QString onThis = member(QStringLiteral("Локальный"));
    const QString onMac = member(QStringLiteral("Студийный"));
    const QString onVm = member(QStringLiteral("Серверный"));
    const QString nowhere = member(QStringLiteral("Бездомный"));
    const QString stale = member(QStringLiteral("Старый"));
    // Four of the five bots get a host. The fifth, nowhere, is left without one on purpose and
    // must land in the last group.
    data->client->setMemberHost(onThis, here);
    data->client->setMemberHost(onMac, QStringLiteral("dev-mac"));
    data->client->setMemberHost(onVm, QStringLiteral("agent-vm1"));
    data->client->setMemberHost(stale, QStringLiteral("dev-old"));
    // The only configuration written on this computer. It is what replaces the setup banner with
    // the status card further down.
    localBot(QStringLiteral("local-this"), onThis);
    // Written 10 seconds ago, so the device counts as online and its battery level is shown.
    deviceRow(QStringLiteral("dev-mac"), QStringLiteral("mac-studio"), false, 21, nowMs - 10'000);
    // 3 * 86'400'000 ms is three days. The row still carries battery 90 and keep-awake on, yet the
    // page may show only the second: a charge that old says nothing about now.
    deviceRow(QStringLiteral("dev-old"), QStringLiteral("mac-old"), true, 90, nowMs - 3 * 86'400'000);

    AgentsPage *page = openBotsTab();
    ASSERT_TRUE(page);
    ASSERT_FALSE(page->showsProgress());
    // Hosts by id in code-unit order ("agent-vm1" < "dev-A" < "dev-mac" <
    // "dev-old"), bots without host last.
    EXPECT_EQ(headerTitles(page), (QStringList{QStringLiteral("🖥 VM agent-vm1"), QStringLiteral("💻 ") + here + " · this computer",
                                               QStringLiteral("💻 mac-studio"), QStringLiteral("💻 mac-old"),
                                               QStringLiteral("No device")}));
    // Tiles run in the same order as the headers, one bot under each, so the position of an id
    // also tells which group it fell into.
    QStringList tiles;
    for (QWidget *tile : page->agentTiles())
        tiles << tile->property("memberId").toString();
    EXPECT_EQ(tiles, (QStringList{onVm, onThis, onMac, stale, nowhere}));
    // Positions 1 and 2 are onThis and onMac by the order just checked; only the first is hosted
    // by this device.
    EXPECT_TRUE(page->agentTiles()[1]->property("onThisMachine").toBool());
    EXPECT_FALSE(page->agentTiles()[2]->property("onThisMachine").toBool());

    // This computer: always online, never a keep-awake row.
    QWidget *self = header(page, here);
    EXPECT_EQ(textOf(self, "hostPresence"), QStringLiteral("online"));
    EXPECT_FALSE(child<QPushButton>(self, "keepAwakeButton"));
    // Another Mac: online, battery 21 % (one bar, green), coffee off.
    QWidget *mac = header(page, QStringLiteral("dev-mac"));
    EXPECT_EQ(textOf(mac, "hostPresence"), QStringLiteral("online"));
    EXPECT_EQ(textOf(mac, "batteryPercent"), QStringLiteral("21%"));
    ASSERT_TRUE(child<BatteryIcon>(mac, "batteryIcon"));
    EXPECT_EQ(child<BatteryIcon>(mac, "batteryIcon")->bars(), 1);
    EXPECT_EQ(textOf(mac, "keepAwakeCaption"), QStringLiteral("coffee off"));
    EXPECT_EQ(child<QPushButton>(mac, "keepAwakeButton")->text(), QStringLiteral("Turn coffee on"));
    // A Mac not heard from for days: last seen, no battery, awake.
    QWidget *old = header(page, QStringLiteral("dev-old"));
    EXPECT_TRUE(textOf(old, "hostPresence").startsWith(QStringLiteral("last seen")));
    EXPECT_FALSE(child<BatteryIcon>(old, "batteryIcon"));
    EXPECT_EQ(child<QPushButton>(old, "keepAwakeButton")->text(), QStringLiteral("Put to sleep"));
    // A server daemon without a device row: never connected, nothing else.
    QWidget *vm = header(page, QStringLiteral("agent-vm1"));
    EXPECT_EQ(textOf(vm, "hostPresence"), QStringLiteral("never connected"));
    EXPECT_FALSE(child<QPushButton>(vm, "keepAwakeButton"));

    // With a configuration here: no banner, the status card.
    EXPECT_FALSE(child(page->list(), "macSetupBanner"));
    ASSERT_TRUE(child(page->list(), "daemonsActions"));
    // A configuration exists while the recording double reports that nothing runs, and this text
    // is the result. The start button test shows how it changes after startAll().
    EXPECT_EQ(textOf(page->list(), "daemonsStatus"), QStringLiteral("Bots failed to start — tasks are not picked up"));

    // The keep-awake button sends the command; the caption waits for the row.
    child<QPushButton>(mac, "keepAwakeButton")->click();
    settle(50);
    // The command is read back from the replica, so this checks what would be synced to the other
    // Mac and not merely that the button reacted.
    const std::vector<DeviceCmdRow> commands = data->replica->deviceCmdsFor(QStringLiteral("dev-mac"), QString());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].targetDeviceId, QStringLiteral("dev-mac"));
    EXPECT_EQ(commands[0].kind, QStringLiteral("caffeine_on"));
    EXPECT_EQ(lastToast(), QStringLiteral("Command sent — the computer will confirm when it hears (will turn on once the "
                                          "computer wakes up)"));
    // The condition is never true, so this simply lets 400 ms pass. That is longer than the 300 ms
    // of quiet before a reload, so a redraw caused by the command itself has happened by now. The
    // header is then looked up again, and the button must still offer "on" because no new row came
    // from dev-mac.
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(child<QPushButton>(header(page, QStringLiteral("dev-mac")), "keepAwakeButton")->text(),
              QStringLiteral("Turn coffee on"));
}

// A bot hosted on another device is listed like any other, but it does not count as a setup of
// this computer: only a bot folder here does.
TEST_F(BotsPage, WithoutAConfigurationHereTheBannerLeadsAndThereIsNoStatusCard)
{
    const QString elsewhere = member(QStringLiteral("Чужой"));
    data->client->setMemberHost(elsewhere, QStringLiteral("dev-mac"));
    AgentsPage *page = openBotsTab();
    ASSERT_TRUE(page);
    ASSERT_TRUE(child(page->list(), "macSetupBanner"));
    EXPECT_FALSE(child(page->list(), "daemonsActions"));
    ASSERT_TRUE(child(page->list(), "vmBotButton"));
    EXPECT_EQ(page->agentTiles().size(), 1);
}

TEST_F(BotsPage, AnAccountWithoutBotsShowsTheBannerAndTheServerEntryOnly)
{
    AgentsPage *page = openBotsTab();
    ASSERT_TRUE(page);
    // Even this computer gets no header, because a group appears only when some bot belongs to it.
    EXPECT_TRUE(page->hostHeaders().isEmpty());
    EXPECT_TRUE(child(page->list(), "macSetupBanner"));
    EXPECT_TRUE(child(page->list(), "vmBotButton"));
}

TEST_F(BotsPage, ABurstOfChangesGivesOneReloadAndAnotherReplicaIsFollowed)
{
    AgentsPage *page = openBotsTab();
    ASSERT_TRUE(page);
    // Opening the tab has already loaded at least once, so the test compares with this count and
    // not with zero.
    const int before = page->cubit()->loads();
    // Five changes about 20 ms apart take roughly 100 ms. Each one restarts the quiet period, so
    // no reload may begin inside the loop.
    for (int i = 0; i < 5; ++i) {
        member(QStringLiteral("Бот %1").arg(i));
        data->replica->deliverPendingChanges();
        settle(20);
    }
    EXPECT_EQ(page->cubit()->loads(), before) << "nothing before 300 ms of quiet";
    ASSERT_TRUE(waitUntil([&] { return page->cubit()->loads() > before; }, 2000));
    // Waits past another quiet period, so that a second, unwanted reload would show in the count
    // below.
    settle(400);
    EXPECT_EQ(page->cubit()->loads(), before + 1);
    EXPECT_EQ(page->agentTiles().size(), 5);

    // A reset of the local data: another replica with its owner.
    ReplicaData fresh;
    runTask(fresh.client->createAgent(QStringLiteral("Новый")));
    // The replica and client are swapped before the signal, so whatever reacts to ownerReady
    // already finds the new ones.
    useLocal(fresh);
    emit localMode.ownerReady();
    // The five bots of the old replica give way to the single bot created in the new one.
    ASSERT_TRUE(waitUntil([&] { return page->agentTiles().size() == 1; }, 2000));
    EXPECT_EQ(page->cubit()->wiredReplica(), fresh.replica.get());
    // Being wired to the new replica is not enough; this second bot proves that its changes reach
    // the page.
    runTask(fresh.client->createAgent(QStringLiteral("Ещё")));
    fresh.replica->deliverPendingChanges();
    EXPECT_TRUE(waitUntil([&] { return page->agentTiles().size() == 2; }, 2000)) << "the new replica's changes reload";
    // fresh is a local of this test and dies before the fixture is torn down. The window with the
    // page that follows it must go first, and then the fixture's own data is put back for
    // TearDown().
    window.reset();
    app = nullptr;
    useLocal(*data);
}

// The provider dialog stays usable while the page takes in changes: an
// operation from another device redraws the bots, not the providers section
// the dialog was opened from, so "Check", the eye, a refused save and a good
// save all reach a living section (before, the list was rebuilt whole and the
// dialog's handlers ran on the freed section).
TEST_F(BotsPage, TheProviderDialogOutlivesARedrawOfTheList)
{
    AgentsPage *page = openBotsTab();
    ASSERT_TRUE(page);
    // A QPointer becomes null when its object is deleted, so the later checks on section and
    // dialog detect a rebuilt list instead of reading freed memory.
    QPointer<ProvidersSection> section = page->list()->findChild<ProvidersSection *>();
    ASSERT_TRUE(section);
    section->addButton()->click();
    QPointer<OrvaneAlertDialog> dialog = lastDialog();
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->titleText(), QStringLiteral("New provider"));
    EXPECT_EQ(dialog->page(), page) << "the dialog belongs to the bots page";

    // Another device's operation: the page loads again and shows the bot.
    const int loads = page->cubit()->loads();
    member(QStringLiteral("С другого устройства"));
    data->replica->deliverPendingChanges();
    // Both conditions are needed: the load count shows that a new load ended, and the tile count
    // shows that its result is on screen.
    ASSERT_TRUE(waitUntil([&] { return page->cubit()->loads() > loads && page->agentTiles().size() == 1; }, 3000));
    // Lets the event loop run a little longer, so that a deletion queued by the redraw would have
    // taken effect before the dialog and the section are checked.
    settle(50);
    ASSERT_TRUE(dialog) << "the dialog stays open while its page lives";
    EXPECT_EQ(page->list()->findChild<ProvidersSection *>(), section.data()) << "the section was not rebuilt";

    const ProviderDialogParts parts = providerDialogParts(dialog);
    const auto edit = [](QWidget *w) { return qobject_cast<QLineEdit *>(w); };
    edit(parts.nameField)->setText(QStringLiteral("Локальный"));
    edit(parts.baseUrlField)->setText(QStringLiteral("http://127.0.0.1:9/v1"));
    parts.checkButton->click();
    // Only the end of the check matters: the button is enabled again and some status is shown.
    // Whether the address answered is not tested.
    ASSERT_TRUE(waitUntil([&] { return parts.checkButton->isEnabled() && !parts.checkStatus->text().isEmpty(); }));
    parts.keyEye->trigger();
    EXPECT_EQ(edit(parts.keyField)->echoMode(), QLineEdit::Normal);
    // An ftp address is refused on save. The dialog has to stay open with the error visible, since
    // the same fields are corrected and saved again below.
    edit(parts.baseUrlField)->setText(QStringLiteral("ftp://127.0.0.1/v1"));
    parts.saveButton->click();
    ASSERT_TRUE(waitUntil([&] { return !parts.saveError->isHidden(); }));

    // Another redraw, then a good save: the section on screen lists it.
    member(QStringLiteral("Ещё один"));
    data->replica->deliverPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return page->agentTiles().size() == 2; }, 3000));
    edit(parts.baseUrlField)->setText(QStringLiteral("http://127.0.0.1:9/v1"));
    parts.saveButton->click();
    // The dialog counts as closed whether it was already deleted, which makes the pointer null, or
    // is only hidden and awaiting deletion.
    ASSERT_TRUE(waitUntil([&] { return !dialog || dialog->isHidden(); }, 3000));
    ASSERT_TRUE(section);
    // Exactly one row: the refused save must have added nothing, and the good one must reach the
    // section that was there from the start.
    ASSERT_TRUE(waitUntil([&] { return section->rowTexts().size() == 1; }));
    EXPECT_TRUE(section->rowTexts()[0].startsWith(QStringLiteral("Локальный"))) << section->rowTexts()[0].toStdString();
}

TEST_F(BotsPage, StartButtonStartsTheBotsAndTheLoginItemSwitchFollowsTheHost)
{
    // The login switch and the start button sit on the status card, which needs a configuration on
    // this computer.
    localBot(QStringLiteral("local-x"), member(QStringLiteral("Бот")));
    // Must be set before the page opens. Left without a value, the host could not tell its state
    // and the switch would be hidden.
    loginHost.status = false;
    bots.failures = {QStringLiteral("local-y: нет memberId")};
    AgentsPage *page = openBotsTab();
    ASSERT_TRUE(page);
    auto *toggle = child<LoginItemToggle>(page->list(), "loginItemToggle");
    ASSERT_TRUE(toggle);
    // The state is read asynchronously, so the switch has no value at first. Clicking earlier
    // would test a switch that does not yet know its position.
    ASSERT_TRUE(waitUntil([&] { return toggle->value().has_value(); }));
    EXPECT_FALSE(toggle->box()->isChecked());
    toggle->box()->click();
    ASSERT_TRUE(waitUntil([&] { return toggle->value() == true; }));
    EXPECT_EQ(loginHost.sets, std::vector<bool>{true});

    // Assistive technology's "Toggle" (no click) sets it too.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(toggle->box());
    ASSERT_TRUE(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(waitUntil([&] { return toggle->value() == false; }));
    EXPECT_EQ(loginHost.sets, (std::vector<bool>{true, false}));
    // Back to on, so that the refused change below asks for off and has a value to preserve.
    toggle->box()->click();
    ASSERT_TRUE(waitUntil([&] { return toggle->value() == true; }));

    // A refused change keeps the switch and shows the failure.
    loginHost.refuse = true;
    toggle->box()->click();
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    EXPECT_EQ(lastDialog()->titleText(), QStringLiteral("Failed"));
    EXPECT_EQ(toggle->value(), true);
    lastDialog()->close();

    auto *start = child<LoadingButton>(page->list(), "startBotsButton");
    ASSERT_TRUE(start);
    start->button()->click();
    ASSERT_TRUE(waitUntil([&] { return calls.calls.contains(QStringLiteral("startAll")); }));
    // startAll() returns the list of failures, and its single entry appears as the toast. The
    // double still counts as running afterwards, so the status changes although one bot failed.
    ASSERT_TRUE(waitUntil([&] { return lastToast() == QStringLiteral("local-y: нет memberId"); }));
    EXPECT_EQ(textOf(page->list(), "daemonsStatus"), QStringLiteral("Bots run inside orvane and stop together with it"));
    EXPECT_FALSE(child(page->list(), "startBotsButton")) << "no start button while bots run";
}

// The login host double starts without a status, and this test leaves it so. The switch is still
// created, but it stays hidden and without a value.
TEST_F(BotsPage, AHostThatCannotTellTheLoginItemHidesTheSwitch)
{
    localBot(QStringLiteral("local-x"), member(QStringLiteral("Бот")));
    AgentsPage *page = openBotsTab();
    ASSERT_TRUE(page);
    auto *toggle = child<LoginItemToggle>(page->list(), "loginItemToggle");
    ASSERT_TRUE(toggle);
    // Nothing is expected to change, so there is no condition to wait for; the pause gives the
    // asynchronous reading time to finish.
    settle(50);
    EXPECT_FALSE(toggle->value());
    EXPECT_TRUE(toggle->isHidden());
}

// The local client whose bot lists answer when the test says.
class GatedClient final : public LocalOrvane {
public:
    using LocalOrvane::LocalOrvane;
    // The list is read before the wait, so a held answer carries the older state and not the one
    // at the time its gate opens. Each call adds its own gate in call order, which lets a test
    // release the second answer before the first.
    QCoro::Task<MyAgents> getMyAgents() override
    {
        auto gate = std::make_shared<Completion>();
        gates.push_back(gate);
        QCoro::Task<MyAgents> reading = LocalOrvane::getMyAgents();
        MyAgents answer = co_await std::move(reading);
        co_await Completion::wait(gate);
        co_return answer;
    }
    std::vector<std::shared_ptr<Completion>> gates;
};

// The first load reads no bots and is held. A bot is added, and the second load reads one bot and
// is released first. When the first is released at last, its empty list must be dropped and the
// state must keep one bot.
TEST_F(BotsPage, ASlowEarlierLoadNeverReplacesANewerState)
{
    GatedClient gated(*data->replica, data->owner);
    // The cubit reaches the client through localMode, so the gated one has to be in place before
    // the first fetch.
    localMode.clientPtr = &gated;
    AgentsCubit cubit(*scope);
    QCoro::Task<void> older = cubit.fetch();
    ASSERT_TRUE(waitUntil([&] { return gated.gates.size() == 1; }));
    member(QStringLiteral("Новый"));
    QCoro::Task<void> newer = cubit.fetch();
    ASSERT_TRUE(waitUntil([&] { return gated.gates.size() == 2; }));
    gated.gates[1]->complete();
    runTask(std::move(newer));
    ASSERT_EQ(cubit.state().agents->size(), 1);
    gated.gates[0]->complete();
    runTask(std::move(older));
    EXPECT_EQ(cubit.state().agents->size(), 1) << "the load started first is dropped";
    // Only the load whose answer was applied is counted; the dropped one leaves the count at 1.
    EXPECT_EQ(cubit.loads(), 1);
    // gated dies with this test while localMode lives on in the fixture, so the cubit is closed
    // and the usual client restored before the scope ends.
    cubit.close();
    localMode.clientPtr = data->client.get();
}

// The embedded bots whose start answers when the test says.
class GatedAgents final : public AgentService {
public:
    // Stays suspended until the gate opens, which gives a test time to destroy the caller. The
    // returned failure is a mark that shows whether the result still gets through.
    QCoro::Task<QStringList> startAll() override
    {
        co_await Completion::wait(gate);
        co_return QStringList{QStringLiteral("bot: failed")};
    }
    QCoro::Task<void> stopAll(QString) override { co_return; }
    std::shared_ptr<Completion> gate = std::make_shared<Completion>();
};

TEST_F(BotsPage, ThePageGoneWhileTheBotsStartEndsTheStartWithoutLoading)
{
    GatedAgents gated;
    // The extra binding runs after the fixture's own, so the gated service replaces the recording
    // one.
    bind([&](AppServices &s) { s.agents = &gated; });
    auto cubit = std::make_unique<AgentsCubit>(*scope);
    QCoro::Task<QStringList> starting = cubit->startDaemons();
    // The cubit is destroyed while its start is suspended at the gate. Once released, the
    // coroutine must not touch the cubit again, so it skips the reload but still hands the
    // failures to its caller.
    cubit.reset();
    gated.gate->complete();
    EXPECT_EQ(runTask(std::move(starting)), QStringList{QStringLiteral("bot: failed")});
}

// ---------------------------------------------------------------------------
// Two computers through the stand-in server

class Switch final : public agent_host::KeepAwakeSwitch {
public:
    bool on = false;
    QCoro::Task<bool> set(bool value) override
    {
        on = value;
        co_return true;
    }
    QCoro::Task<std::optional<bool>> isOn() override
    {
        std::optional<bool> value = on;
        co_return value;
    }
};

// Fixed readings of a computer with its lid open. The battery value 64 travels through the device
// row and must come out as "64%" in the other computer's header.
class Power final : public agent_host::PowerReadings {
public:
    QCoro::Task<std::optional<bool>> lidClosed() override { co_return false; }
    QCoro::Task<std::optional<int>> speedLimit() override { co_return 100; }
    QCoro::Task<std::optional<int>> batteryPercent() override { co_return 64; }
    void blankDisplay() override {}
};

TEST(BotsPageServer, AnotherComputersRowAndItsKeepAwakeThroughTheServer)
{
    orvane::test::TrackerServerProcess server({"--token", "tok"});
    QTemporaryDir dir;
    orvane::test::SyncedDevice studio(dir.filePath("studio.sqlite3"), "dev-studio", server.baseUrl());
    const QString owner = LocalOrvane::ensureOwner(*studio.replica, QStringLiteral("owner@example.com"));
    LocalOrvane onStudio(*studio.replica, owner);
    const QString bot = runTask(onStudio.createAgent(QStringLiteral("Студийный"))).agent.id;
    onStudio.setMemberHost(bot, QStringLiteral("dev-studio"));
    // Sends the bot and its host to the server, so the laptop will find a group for this computer.
    studio.sync();

    Switch sw;
    Power power;
    agent_host::CaffeineService caffeine({&sw, &power, 30s, {}});
    agent_host::DeviceHub::Inputs hubIn;
    // The hub gets the replica and client through functions that refer to locals of this test, so
    // those locals are declared before the hub and outlive it.
    hubIn.replica = [&] { return studio.replica.get(); };
    hubIn.client = [&] { return &onStudio; };
    hubIn.caffeine = &caffeine;
    hubIn.power = &power;
    hubIn.hostName = [] { return QStringLiteral("studio"); };
    hubIn.pokeSync = [&] { studio.engine->poke(); };
    hubIn.pushWait = 2s;
    hubIn.pushPoll = 20ms;
    agent_host::DeviceHub hub(hubIn);
    hub.start();
    // One heartbeat is run to its end so that the studio's device row exists before the sync that
    // sends it. Waiting for the hub's own timing would make the test slow and uncertain.
    runTask(hub.heartbeat());
    studio.sync();

    // This computer: its replica from the server, the bots page over it.
    orvane::test::SyncedDevice laptop(dir.filePath("laptop.sqlite3"), "dev-laptop", server.baseUrl());
    // The sync has to come before the client is built: the owner is taken from the laptop's own
    // replica, which has nothing to offer until the server's operations arrive.
    laptop.sync();
    LocalOrvane onLaptop(*laptop.replica, LocalOrvane::ensureOwnerFromJournal(*laptop.replica));
    // The fixture is used here as a plain object inside another test. The empty TestBody() makes
    // the class concrete, and SetUp() and TearDown() are called by hand because the test framework
    // does not run them for it.
    struct Shell : BotsFixture {
        void TestBody() override {}
    } shell;
    shell.SetUp();
    // Redirected after SetUp(), which prepares the fixture's own data, and before openBotsTab(),
    // which starts the app. The page therefore reads the laptop's replica from its first load.
    shell.localMode.replicaPtr = laptop.replica.get();
    shell.localMode.clientPtr = &onLaptop;
    AgentsPage *page = shell.openBotsTab();
    ASSERT_TRUE(page);
    QWidget *studioHeader = nullptr;
    for (QWidget *h : page->hostHeaders())
        if (h->property("hostId") == QStringLiteral("dev-studio"))
            studioHeader = h;
    ASSERT_TRUE(studioHeader);
    EXPECT_EQ(BotsFixture::textOf(studioHeader, "hostTitle"), QStringLiteral("💻 studio"));
    EXPECT_EQ(BotsFixture::textOf(studioHeader, "hostPresence"), QStringLiteral("online"));
    EXPECT_EQ(BotsFixture::textOf(studioHeader, "batteryPercent"), QStringLiteral("64%"));
    EXPECT_EQ(BotsFixture::textOf(studioHeader, "keepAwakeCaption"), QStringLiteral("coffee off"));

    // "Turn coffee on": the command travels, the studio obeys and its new row
    // comes back; the page redraws from the replica change.
    BotsFixture::child<QPushButton>(studioHeader, "keepAwakeButton")->click();
    // The order follows the command: the laptop sends it up, the studio fetches it, and the wait
    // lets the hub act. The studio then sends its new row and the laptop fetches that. Without the
    // wait, the studio's second sync could run before there was a new row to send.
    laptop.sync();
    studio.sync();
    ASSERT_TRUE(waitUntil([&] { return sw.on; }, 5000));
    studio.sync();
    laptop.sync();
    QString caption;
    // Headers are looked up on every try, because the redraw may replace the one clicked above.
    // The caption is kept outside so that a failure prints the last text seen.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget *h : page->hostHeaders())
                if (h->property("hostId") == QStringLiteral("dev-studio"))
                    caption = BotsFixture::textOf(h, "keepAwakeCaption");
            return caption == QStringLiteral("awake ☕ — control from your phone");
        },
        3000))
        << caption.toStdString();
    shell.TearDown();
}

} // namespace
