// The freedesktop services on a private bus: the launcher-entry signal,
// logind's inhibitor and wake-up (python3-dbusmock's logind template),
// notifications with actions (its notification daemon template), and the
// autostart file.

#include "host/linux/desktop_services.h"
#include "host_doubles.h"
#include "launcher_listener.h"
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
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection connection = QDBusConnection::sessionBus();
    ASSERT_TRUE(connection.isConnected());
    LauncherListener listener;
    ASSERT_TRUE(connection.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &listener,
                                   SLOT(update(QString, QVariantMap))));
    UnityLauncherBadge badge(connection);
    badge.setCount(7);
    EXPECT_TRUE(badge.isShown());
    badge.setCount(0);
    EXPECT_FALSE(badge.isShown());
    ASSERT_TRUE(waitUntil([&] { return listener.updates.size() == 2; }, 3000));
    EXPECT_EQ(listener.uris[0], "application://orvane.desktop");
    EXPECT_EQ(listener.updates[0]["count"].toLongLong(), 7);
    EXPECT_EQ(listener.updates[0]["count-visible"].toBool(), true);
    EXPECT_EQ(listener.updates[1]["count-visible"].toBool(), false);
}

QDBusMessage mockCall(const QString &service, const QString &path, const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

int inhibitorCount()
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "ListInhibitors");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    int n = 0;
    list.beginArray();
    while (!list.atEnd()) {
        list.beginStructure();
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        if (what == "sleep:idle:handle-lid-switch" && mode == "block" && who == "Orvane")
            ++n;
    }
    list.endArray();
    return n;
}

TEST(LogindTest, RunsHoldAnInhibitorUntilTheHoldEnds)
{
    PrivateBus bus;
    if (!bus.ok() || !bus.startMock("logind", "org.freedesktop.login1"))
        GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    LogindActivities activities(QDBusConnection::sessionBus());
    std::unique_ptr<ActivityHold> hold = runTask(activities.begin(Activities::Kind::runs, "orvane: идут прогоны агентов"));
    ASSERT_TRUE(hold);
    EXPECT_EQ(inhibitorCount(), 1);
    std::unique_ptr<ActivityHold> sync = runTask(activities.begin(Activities::Kind::sync, "sync"));
    EXPECT_TRUE(sync) << "sync holds nothing, but counts as held";
    EXPECT_EQ(inhibitorCount(), 1);
    hold.reset();
    EXPECT_TRUE(waitUntil([] { return inhibitorCount() == 0; }, 3000)) << "closing the descriptor ends it";

    int woke = 0;
    activities.watchWake([&] { ++woke; });
    waitUntil([] { return false; }, 100);
    for (bool start : {true, false}) {
        mockCall("org.freedesktop.login1", "/org/freedesktop/login1", "EmitSignal",
                 {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", QVariant::fromValue(QVariantList{start})});
    }
    ASSERT_TRUE(waitUntil([&] { return woke == 1; }, 3000));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(woke, 1) << "only the resume counts";
}

TEST(LogindTest, NoLogindNoHold)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon";
    LogindActivities activities(QDBusConnection::sessionBus());
    EXPECT_FALSE(runTask(activities.begin(Activities::Kind::runs, "x")));
}

TEST(NotificationsTest, ShownWithActionsAndTheirAnswersComeBack)
{
    PrivateBus bus;
    if (!bus.ok() || !bus.startMock("notification_daemon", "org.freedesktop.Notifications"))
        GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    QDateTime now = QDateTime::currentDateTimeUtc();
    DBusNotifications notifications(QDBusConnection::sessionBus(), [&] { return now; });
    const quint32 id = runTask(notifications.show("DEMO-12", "Anna: looks good", {{"done", "Done"}, {"open", "Open"}},
                                                  "task-1"));
    ASSERT_GT(id, 0u);
    QList<DeliveredNotifications::Delivered> delivered = runTask(notifications.delivered());
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].id, QString::number(id));

    // The daemon got the actions as key, label pairs.
    const QDBusMessage calls = mockCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                        "GetMethodCalls", {"Notify"});
    ASSERT_EQ(calls.type(), QDBusMessage::ReplyMessage);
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
        while (!list.atEnd()) {
            QDBusVariant v;
            list >> v;
            args << v.variant();
        }
        list.endArray();
        list.endStructure();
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
    mockCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "EmitSignal",
             {"org.freedesktop.Notifications", "ActionInvoked", "us",
              QVariant::fromValue(QVariantList{id, QStringLiteral("done")})});
    mockCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "EmitSignal",
             {"org.freedesktop.Notifications", "ActionInvoked", "us",
              QVariant::fromValue(QVariantList{quint32(id + 100), QStringLiteral("done")})});
    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }, 3000));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(answers, QStringList{"done|task-1"}) << "another program's notification is not ours";

    notifications.remove({QString::number(id)});
    EXPECT_TRUE(runTask(notifications.delivered()).isEmpty());
}

TEST(AutostartTest, TheFileComesAndGoes)
{
    QTemporaryDir config;
    XdgAutostart autostart(config.filePath("autostart"), "/opt/Orvane $HOME/bin/orvane");
    EXPECT_EQ(autostart.status(), false);
    autostart.set(true);
    EXPECT_EQ(autostart.status(), true);
    QFile file(autostart.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Orvane \\\\$HOME/bin/orvane\"\n")) << text.toStdString();
    autostart.set(false);
    EXPECT_EQ(autostart.status(), false);
    autostart.set(false); // nothing to remove is fine
}

TEST(AutostartTest, ADisabledEntryCountsAsOff)
{
    QTemporaryDir config;
    XdgAutostart autostart(config.path(), "/usr/bin/orvane");
    QFile file(autostart.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=orvane\nHidden=true\n");
    file.close();
    EXPECT_EQ(autostart.status(), false);
}

} // namespace
} // namespace orvane::host::test

