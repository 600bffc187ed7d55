// The freedesktop services on a private bus: the launcher-entry signal,
// logind's inhibitor and wake-up (python3-dbusmock's logind template),
// notifications with actions (its notification daemon template), and the
// autostart file.

#include "host/linux/desktop_services.h"
#include "host_doubles.h"
#include "launcher_listener.h"
#include "logind_mock.h"
#include "support/testing/private_bus.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

using orvane::test::PrivateBus;

TEST(LauncherBadgeTest, UpdatesCarryTheCountAndItsVisibility)
{
    // The private bus has to be up before sessionBus() is asked for, so that the connection goes
    // to it and not to the user's own desktop.
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection connection = QDBusConnection::sessionBus();
    ASSERT_TRUE(connection.isConnected());
    LauncherListener listener;
    // Empty service and path match any sender and object. The slot's QString and QVariantMap
    // parameters correspond to the signal's D-Bus signature.
    ASSERT_TRUE(connection.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &listener,
                                   SLOT(update(QString, QVariantMap))));
    UnityLauncherBadge badge(connection);
    badge.setCount(7);
    EXPECT_TRUE(badge.isShown());
    // A count of 0 still sends a signal, with count-visible false, because a launcher would
    // otherwise keep the old number. isShown() changes at once, while the signals need the event
    // loop.
    badge.setCount(0);
    EXPECT_FALSE(badge.isShown());
    ASSERT_TRUE(waitUntil([&] { return listener.updates.size() == 2; }, 3000));
    EXPECT_EQ(listener.uris[0], "application://orvane.desktop");
    EXPECT_EQ(listener.updates[0]["count"].toLongLong(), 7);
    EXPECT_EQ(listener.updates[0]["count-visible"].toBool(), true);
    EXPECT_EQ(listener.updates[1]["count-visible"].toBool(), false);
}

TEST(LogindTest, RunsHoldAnInhibitorUntilTheHoldEnds)
{
    PrivateBus bus;
    if (!bus.ok() || !bus.startMock("logind", "org.freedesktop.login1"))
        GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    // The connection is a parameter, so the template on the private session bus can take the place
    // of logind, which a desktop has on the system bus.
    LogindActivities activities(QDBusConnection::sessionBus());
    std::unique_ptr<ActivityHold> hold = runTask(activities.begin(Activities::Kind::runs, "orvane: идут прогоны агентов"));
    ASSERT_TRUE(hold);
    // Only idle sleep: a closed lid and the user's own suspend still put the
    // computer to sleep (keeping it awake then is the keep-awake service's).
    EXPECT_EQ(inhibitors(), QStringList{"idle"});
    // The hold exists although logind is not asked for anything: the list of inhibitors is the
    // same as before.
    std::unique_ptr<ActivityHold> sync = runTask(activities.begin(Activities::Kind::sync, "sync"));
    EXPECT_TRUE(sync) << "sync holds nothing, but counts as held";
    EXPECT_EQ(inhibitors(), QStringList{"idle"});
    // logind ends an inhibitor when its file descriptor is closed. It learns of that on its own
    // time, hence the wait.
    hold.reset();
    EXPECT_TRUE(waitUntil([] { return inhibitors().isEmpty(); }, 3000)) << "closing the descriptor ends it";

    int woke = 0;
    activities.watchWake([&] { ++woke; });
    // A signal sent before the subscription is in place would be lost, so leave it some time.
    waitUntil([] { return false; }, 100);
    // logind sends true just before the sleep and false after the resume.
    for (bool start : {true, false})
        emitLogindSignal("PrepareForSleep", start);
    ASSERT_TRUE(waitUntil([&] { return woke == 1; }, 3000));
    // The wait above ends with the first call; this one leaves room for a wrong second call to
    // show up.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(woke, 1) << "only the resume counts";
}

TEST(LogindTest, AShutDownWaitsForTheHoldItHandsOver)
{
    PrivateBus bus;
    if (!bus.ok() || !bus.startMock("logind", "org.freedesktop.login1"))
        GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    LogindActivities activities(QDBusConnection::sessionBus());
    std::vector<std::unique_ptr<ActivityHold>> handed;
    // The callback receives ownership of the delay. Keeping it in the vector keeps the shut-down
    // waiting; a callback that dropped it would let the system go on at once.
    activities.watchShutdown([&](std::unique_ptr<ActivityHold> delay) { handed.push_back(std::move(delay)); });
    // Taken before any shut-down: logind waits only for delays it already knows.
    ASSERT_TRUE(waitUntil([&] { return activities.delayingShutdown(); }, 3000));
    EXPECT_EQ(inhibitors("delay"), QStringList{"shutdown"});
    // The mode matters: a delay postpones the shut-down for a limited time, while a block would
    // forbid it.
    EXPECT_TRUE(inhibitors("block").isEmpty());

    // True announces a shut-down that is about to begin, false one that was called off.
    emitLogindSignal("PrepareForShutdown", true);
    ASSERT_TRUE(waitUntil([&] { return handed.size() == 1; }, 3000));
    ASSERT_TRUE(handed[0]) << "the program gets the delay it holds";
    // The hold has moved to the program, so the activities object no longer has one, yet logind
    // still lists the same inhibitor.
    EXPECT_FALSE(activities.delayingShutdown());
    EXPECT_EQ(inhibitors("delay"), QStringList{"shutdown"}) << "held while the program finishes";
    handed[0].reset();
    EXPECT_TRUE(waitUntil([] { return inhibitors("delay").isEmpty(); }, 3000)) << "its end lets the system go on";

    emitLogindSignal("PrepareForShutdown", false);
    EXPECT_TRUE(waitUntil([&] { return activities.delayingShutdown(); }, 3000))
        << "a shut-down called off: the next one is delayed again";
    EXPECT_EQ(inhibitors("delay"), QStringList{"shutdown"});
}

TEST(LogindTest, NoLogindNoHold)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon";
    // The bus runs but nobody owns logind's name on it. The failed call has to end in a null hold,
    // not in an exception that leaves the coroutine.
    LogindActivities activities(QDBusConnection::sessionBus());
    EXPECT_FALSE(runTask(activities.begin(Activities::Kind::runs, "x")));
}

TEST(NotificationsTest, ShownWithActionsAndTheirAnswersComeBack)
{
    PrivateBus bus;
    if (!bus.ok() || !bus.startMock("notification_daemon", "org.freedesktop.Notifications"))
        GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock is taken as a function that refers to the local variable, so the variable is
    // declared first and outlives the notifications object.
    DBusNotifications notifications(QDBusConnection::sessionBus(), [&] { return now; });
    const quint32 id = runTask(notifications.show("DEMO-12", "Anna: looks good", {{"done", "Done"}, {"open", "Open"}},
                                                  "task-1"));
    // The daemon assigns the id, and 0 is not a valid one.
    ASSERT_GT(id, 0u);
    QList<DeliveredNotifications::Delivered> delivered = runTask(notifications.delivered());
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].id, QString::number(id));

    // The daemon got the actions as key, label pairs.
    const QDBusMessage calls = mockCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                        "GetMethodCalls", {"Notify"});
    ASSERT_EQ(calls.type(), QDBusMessage::ReplyMessage);
    // The reply is an array of structures, each with a time and an array of variants.
    // QDBusArgument reads it in sequence, so every begin needs its matching end, in this order.
    const QDBusArgument list = calls.arguments().first().value<QDBusArgument>();
    QStringList actions;
    QString summary;
    list.beginArray();
    while (!list.atEnd()) {
        list.beginStructure();
        quint64 time = 0;
        QVariantList args;
        list >> time;
        list.beginArray();
        // Inside the inner array atEnd() speaks of that array, not of the outer list.
        while (!list.atEnd()) {
            QDBusVariant v;
            list >> v;
            args << v.variant();
        }
        list.endArray();
        list.endStructure();
        // Notify takes eight arguments; the summary is at index 3 and the flat list of actions at
        // index 5.
        if (args.size() == 8) {
            summary = args[3].toString();
            actions = args[5].toStringList();
        }
    }
    list.endArray();
    EXPECT_EQ(summary, "DEMO-12");
    EXPECT_EQ(actions, (QStringList{"done", "Done", "open", "Open"}));

    QStringList answers;
    QObject::connect(&notifications, &DBusNotifications::actionInvoked,
                     [&](const QString &key, const QString &payload) { answers << key + "|" + payload; });
    // "us" is the signature of the signal's arguments, the notification's id and the action's key.
    // The signal has no field for the payload, so the answer "done|task-1" shows that the program
    // finds it again by the id.
    mockCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "EmitSignal",
             {"org.freedesktop.Notifications", "ActionInvoked", "us",
              QVariant::fromValue(QVariantList{id, QStringLiteral("done")})});
    // An id that this program did not get from show(). The signal is broadcast, so answers to
    // other programs' notifications arrive here as well.
    mockCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "EmitSignal",
             {"org.freedesktop.Notifications", "ActionInvoked", "us",
              QVariant::fromValue(QVariantList{quint32(id + 100), QStringLiteral("done")})});
    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }, 3000));
    // The foreign signal was sent second and could still be on its way when the first answer
    // arrives.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(answers, QStringList{"done|task-1"}) << "another program's notification is not ours";

    // remove() takes the ids as text, in the form in which delivered() reports them.
    notifications.remove({QString::number(id)});
    EXPECT_TRUE(runTask(notifications.delivered()).isEmpty());
}

TEST(AutostartTest, TheFileComesAndGoes)
{
    QTemporaryDir config;
    // The directory does not exist yet, so set(true) has to create it. The path contains a space
    // and a dollar sign to test the quoting of the Exec line.
    XdgAutostart autostart(config.filePath("autostart"), "/opt/Orvane $HOME/bin/orvane");
    EXPECT_EQ(autostart.status(), false);
    autostart.set(true);
    EXPECT_EQ(autostart.status(), true);
    QFile file(autostart.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The file holds two backslashes before the dollar sign: the desktop entry's string rules
    // reduce them to one, and the Exec rules then read the remaining pair as a plain dollar sign.
    // The space is why the path is in quotes.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Orvane \\\\$HOME/bin/orvane\"\n")) << text.toStdString();
    autostart.set(false);
    EXPECT_EQ(autostart.status(), false);
    autostart.set(false); // nothing to remove is fine
}

TEST(AutostartTest, ADisabledEntryCountsAsOff)
{
    QTemporaryDir config;
    // Here the directory exists already, so the test can write the entry itself.
    XdgAutostart autostart(config.path(), "/usr/bin/orvane");
    QFile file(autostart.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Hidden=true means that the entry is to be treated as deleted, so the file's presence alone
    // does not count as on.
    file.write("[Desktop Entry]\nType=Application\nExec=orvane\nHidden=true\n");
    // Closing flushes QFile's buffer; status() reads the file from the disk.
    file.close();
    EXPECT_EQ(autostart.status(), false);
}

} // namespace
} // namespace orvane::host::test

