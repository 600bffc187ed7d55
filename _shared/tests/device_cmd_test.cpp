// The device row, device commands and their drain.

#include "reads_fixture.h"

#include "_shared/device_cmd.h"
#include "_shared/replica/ulid.h"

#include <stdexcept>

using namespace orvane;
using namespace orvane::test;

namespace {

struct DeviceCmdTest : ReadsFixture {
    // Each entry is kind, colon, payload, in the order the handlers ran, so one comparison checks
    // both the choice of commands and their sequence.
    QStringList ran;

    // Builds handlers for two kinds only; a command of another kind, such as the "reboot" below,
    // finds no entry in the map. The lambdas write through `this`, so they must not outlive the
    // fixture.
    DeviceCmdHandlers recording()
    {
        DeviceCmdHandlers handlers;
        for (const QString &kind : {device_cmd_kind::caffeineOn, device_cmd_kind::runStop}) {
            handlers[kind] = [this](DeviceCmdRow row) -> QCoro::Task<void> {
                ran.push_back(row.kind + QLatin1Char(':') + row.payload);
                co_return;
            };
        }
        return handlers;
    }

    // Stands in for the server's answer by reading the local replica. Target and bound are
    // captured by copy because the lambda runs after this call has returned.
    DeviceCmdFetch fetchFor(const QString &target, const QString &after)
    {
        return [this, target, after]() -> QCoro::Task<std::vector<DeviceCmdRow>> {
            co_return deviceCmdsFor(*replica, target, after);
        };
    }

    // The watermark is used twice: as the lower bound of the fetch, and as the value the drain
    // hands back when nothing is fetched. The two must agree for the result to mean "drained up to
    // here".
    QString drain(const QString &watermark, const QString &target = QStringLiteral("dev-A"))
    {
        return run(client->drainDeviceCmds(fetchFor(target, watermark), recording(),
                                           QDateTime::fromMSecsSinceEpoch(now), watermark));
    }

    // A command that reached this replica from the server, written by `actor`.
    QString remoteCmd(const QString &actor, const QString &kind, qint64 ms)
    {
        // The payload stays unset, so a recorded entry for such a command ends with the colon, as
        // in "run_stop:". The row gets no sender either: only the operation's actor tells the
        // owner from a stranger.
        DeviceCmdRow row;
        row.id = newUlid();
        row.targetDeviceId = QStringLiteral("dev-A");
        row.kind = kind;
        row.setVersion(HlcVersion{ms, 0, QStringLiteral("dev-B")});
        replica->applyRemote({row.toOp(QStringLiteral("device_cmd"), actor, newUlid())});
        settle();
        return row.id;
    }
};

TEST_F(DeviceCmdTest, DeviceRowsAndCommandsAreOperations)
{
    // Taken before the writes, so that the counts below cover only what this test logs.
    const qint64 seq = lastSeq();
    tick();
    client->setDevice(80, true, QStringLiteral("mac-studio"));
    tick();
    // Identical values on purpose: the log gains a second operation while the table keeps a single
    // row.
    client->setDevice(80, true, QStringLiteral("mac-studio"));
    EXPECT_EQ(opsOfType(seq, op_type::kSetDevice).size(), 2u) << "written on every call";
    const std::vector<DeviceRow> rows = client->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, QStringLiteral("dev-A"));
    EXPECT_EQ(rows[0].platform, QStringLiteral("mac"));
    EXPECT_TRUE(rows[0].caffeine);
    EXPECT_EQ(rows[0].battery, 80);

    const QString id = client->sendDeviceCmd(QStringLiteral("dev-X"), device_cmd_kind::runStop, QStringLiteral("BOT-1"));
    const std::vector<Op> cmds = opsOfType(seq, op_type::kDeviceCmd);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].entityId, id);
    EXPECT_EQ(cmds[0].actorId, owner);
    EXPECT_EQ(deviceCmdsFor(*replica, QStringLiteral("dev-X"), QString()).size(), 1u);
    // The bound is exclusive: asking for commands after this id leaves the command itself out.
    EXPECT_TRUE(deviceCmdsFor(*replica, QStringLiteral("dev-X"), id).empty());
}

TEST_F(DeviceCmdTest, DrainRunsFreshKnownCommandsInOrder)
{
    EXPECT_EQ(drain(QStringLiteral("W0")), QStringLiteral("W0")) << "nothing fetched keeps the watermark";

    const qint64 start = now;
    client->sendDeviceCmd(QStringLiteral("dev-A"), device_cmd_kind::caffeineOn);          // 11 min old at the drain
    now = start + 120'000;
    client->sendDeviceCmd(QStringLiteral("dev-A"), device_cmd_kind::runStop, QStringLiteral("BOT-7")); // 9 min old
    now = start + 200'000;
    client->sendDeviceCmd(QStringLiteral("dev-A"), QStringLiteral("reboot")); // no handler
    now = start + 260'000;
    // The newest command for dev-A. The one sent next to dev-other is later still, but must not
    // become dev-A's watermark.
    const QString last = client->sendDeviceCmd(QStringLiteral("dev-A"), device_cmd_kind::caffeineOn);
    client->sendDeviceCmd(QStringLiteral("dev-other"), device_cmd_kind::caffeineOn);

    // At the drain the four commands for dev-A are 660, 540, 460 and 400 seconds old against a
    // limit of 600, so age rules out only the first; the third falls out for want of a handler.
    now = start + 660'000;
    EXPECT_EQ(drain(QString()), last);
    EXPECT_EQ(ran, (QStringList{"run_stop:BOT-7", "caffeine_on:"}));
    ran.clear();
    EXPECT_EQ(drain(last), last);
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(DeviceCmdTest, ExactlyTenMinutesStillRuns)
{
    client->sendDeviceCmd(QStringLiteral("dev-A"), device_cmd_kind::caffeineOn);
    // No other time passes between sending and draining, so the age equals the limit and shows
    // that the comparison includes it.
    now += kDeviceCmdMaxAgeMs;
    drain(QString());
    EXPECT_EQ(ran.size(), 1);
}

// Only the account owner commands this device: a command written by a bot's
// client or delivered under another member's name is consumed but not run.
TEST_F(DeviceCmdTest, OnlyTheOwnersCommandsRun)
{
    const QString robot = bot(QStringLiteral("Робот"));
    const QString stranger = human(QStringLiteral("Чужой"));
    as(robot).sendDeviceCmd(QStringLiteral("dev-A"), device_cmd_kind::runStop, QStringLiteral("BOT-1"));
    remoteCmd(stranger, device_cmd_kind::caffeineOn, now);
    remoteCmd(owner, device_cmd_kind::runStop, now);
    // Sent last by a stranger, so the returned watermark proves that refused commands still move
    // it forward.
    const QString last = remoteCmd(stranger, device_cmd_kind::runStop, now);

    EXPECT_EQ(drain(QString()), last);
    EXPECT_EQ(ran, QStringList{QStringLiteral("run_stop:")}) << "only the owner's remote command";

    // The module alone obeys every sender.
    ran.clear();
    // The free function is called instead of the client's method, which is where the sender is
    // checked. Reading from the start again, it runs all four commands: the bot's, the owner's and
    // the stranger's two.
    run(drainDeviceCmds(fetchFor(QStringLiteral("dev-A"), QString()), recording(),
                        QDateTime::fromMSecsSinceEpoch(now), QString()));
    EXPECT_EQ(ran.size(), 4);
}

TEST_F(DeviceCmdTest, AFailingHandlerEndsTheDrainWithoutWatermark)
{
    client->sendDeviceCmd(QStringLiteral("dev-A"), device_cmd_kind::caffeineOn);
    client->sendDeviceCmd(QStringLiteral("dev-A"), device_cmd_kind::runStop);
    DeviceCmdHandlers handlers = recording();
    handlers[device_cmd_kind::runStop] = [](DeviceCmdRow) -> QCoro::Task<void> {
        throw std::runtime_error("остановка не удалась");
        // Never reached, but its presence makes the lambda a coroutine, so the exception travels
        // inside the task and surfaces when the task is awaited.
        co_return;
    };
    // The exception leaves through the drain, so the caller gets no new watermark. Draining again
    // from the old one would fetch the first command a second time, although it has already run.
    EXPECT_THROW(run(client->drainDeviceCmds(fetchFor(QStringLiteral("dev-A"), QString()), handlers,
                                             QDateTime::fromMSecsSinceEpoch(now), QStringLiteral("W"))),
                 std::runtime_error);
    EXPECT_EQ(ran.size(), 1) << "the commands before the failing one ran";
}

TEST_F(DeviceCmdTest, ACopyUnderAnotherNameVoidsTheCommand)
{
    const QString stranger = human(QStringLiteral("Чужой"));
    DeviceCmdRow row;
    row.id = newUlid();
    row.targetDeviceId = QStringLiteral("dev-A");
    row.kind = device_cmd_kind::caffeineOn;
    row.setVersion(HlcVersion{now, 0, QStringLiteral("dev-B")});
    replica->applyRemote({row.toOp(QStringLiteral("device_cmd"), owner, newUlid())});
    // With one operation in the log the command counts as the owner's; this is the baseline for
    // the check after the second copy.
    EXPECT_TRUE(deviceCmdFromOwner(*replica, row));
    // The same row and version logged once more under another member.
    replica->applyRemote({row.toOp(QStringLiteral("device_cmd"), stranger, newUlid())});
    EXPECT_FALSE(deviceCmdFromOwner(*replica, row));
    drain(QString());
    EXPECT_TRUE(ran.isEmpty());
}

} // namespace
