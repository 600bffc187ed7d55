// The program itself as a child process: it starts and shows its window,
// a second start hands its link to the running one and ends, and the
// application's badge reaches the launcher entry on the session bus.

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/tests/tracker_server_process.h"
#include "host_doubles.h"
#include "launcher_listener.h"
#include "support/testing/private_bus.h"
#include "support/testing/project_paths.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace orvane::host::test {
namespace {

struct Program : ::testing::Test {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    void SetUp() override
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        QDir(home.path()).mkpath("runtime");
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("ORVANE_API_URL", QStringLiteral("http://127.0.0.1:%1").arg(port));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // No session bus: the desktop's services are simply missing.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus"));
    }
    static QString program() { return orvane::test::binaryDir() + "/app/orvane"; }
};

TEST_F(Program, StartsAndShowsItsWindow)
{
    QProcess orvane;
    QProcessEnvironment probe = env;
    probe.insert("ORVANE_STARTUP_PROBE", "1");
    orvane.setProcessEnvironment(probe);
    orvane.start(program(), {});
    ASSERT_TRUE(orvane.waitForStarted(5000));
    ASSERT_TRUE(orvane.waitForFinished(30000)) << "the window never showed";
    EXPECT_EQ(orvane.exitCode(), 0);
    EXPECT_TRUE(orvane.readAllStandardOutput().contains("first window shown"));
}

TEST_F(Program, ASecondStartHandsItsLinkOver)
{
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(program(), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    QByteArray firstOut;
    // Running once its single-instance socket is there.
    ASSERT_TRUE(waitUntil([&] {
        firstOut += first.readAll();
        return QFile::exists(home.filePath("runtime/orvane.instance")) || first.state() != QProcess::Running;
    }, 20000));
    ASSERT_EQ(first.state(), QProcess::Running) << firstOut.toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program(), {"orvane:///DEMO-1?comment_id=3"});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] {
        firstOut += first.readAll();
        return firstOut.contains("mac deep link: /DEMO-1?comment_id=3");
    }, 10000)) << firstOut.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running) << "closing nothing, the first start runs on";
    // SIGTERM ends it through the quit path (its bots stopped first).
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(Program, TheStartUpBadgeReachesTheLauncherEntry)
{
    orvane::test::PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "program-test");
    ASSERT_TRUE(connection.isConnected());
    LauncherListener listener;
    ASSERT_TRUE(connection.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &listener,
                                   SLOT(update(QString, QVariantMap))));
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    QProcess orvane;
    orvane.setProcessEnvironment(env);
    orvane.setProcessChannelMode(QProcess::MergedChannels);
    orvane.start(program(), {});
    ASSERT_TRUE(orvane.waitForStarted(5000));
    // Signed out, the badge service publishes 0 at start-up: the host hides
    // the launcher entry's count.
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] {
        out += orvane.readAll();
        return !listener.updates.isEmpty() || orvane.state() != QProcess::Running;
    }, 20000)) << out.toStdString();
    ASSERT_FALSE(listener.updates.isEmpty()) << out.toStdString();
    EXPECT_EQ(listener.uris.first(), "application://orvane.desktop");
    EXPECT_EQ(listener.updates.first().value("count").toLongLong(), 0);
    EXPECT_FALSE(listener.updates.first().value("count-visible").toBool());
    orvane.terminate();
    EXPECT_TRUE(orvane.waitForFinished(10000));
    QDBusConnection::disconnectFromBus("program-test");
}

// A session in local mode, signed in against a real server, left every way
// the program can end by itself or be ended: the status is 0 each time.  (The
// replica once outlived the turn queue of its pieces of work: SIGSEGV or a
// double free at every exit with local mode on.)
struct WayOut {
    const char *name;
    bool probe;   // the program ends itself at its first paint
    int signal;   // else this signal ends it once the sync has started
};

struct LocalModeExit : Program, ::testing::WithParamInterface<WayOut> {
    std::unique_ptr<orvane::test::TrackerServerProcess> server;

    void signIn()
    {
        server = std::make_unique<orvane::test::TrackerServerProcess>(QStringList{"--demo"});
        const Json account = server->createAccount("me@example.test", "Я");
        const QString token = QString::fromStdString(account["token"].get<std::string>());
        const QString folder = home.filePath("data/Orvane");
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            auto replica = Replica::open(folder + "/replica.sqlite3", "dev-exit");
            LocalOrvane::ensureOwner(*replica, QStringLiteral("me@example.test"));
            // Enough tasks that work on them (the search index's catch-up)
            // still waits for its turns when the program ends.
            std::vector<Op> ops;
            for (int t = 1; t <= 4000; ++t) {
                TaskRow task;
                task.id = QStringLiteral("task-%1").arg(t);
                task.projectId = QStringLiteral("project-1");
                task.projectOrder = t;
                task.status = QStringLiteral("open");
                task.authorId = QStringLiteral("someone");
                task.title = QStringLiteral("Задача %1").arg(t);
                task.setVersion({1'700'000'000'000 + t, 0, QStringLiteral("dev-server")});
                task.createdAt = 1'700'000'000'000 + t;
                ops.push_back(task.toOp(QString::fromLatin1(op_type::kUpsertTask), task.authorId,
                                        QStringLiteral("op-%1").arg(t)));
            }
            replica->applyRemote(ops);
            replica->close();
        }
        QFile preferences(folder + "/preferences.ini");
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        // A token an earlier version left in the preferences is read from
        // there while the secret store cannot be reached (no session bus).
        preferences.write("[General]\norvane.localMode=true\norvane.replicaAccount=me_example.test\n"
                          "orvane.auth.token=" + token.toUtf8() + "\n");
        preferences.close();
        env.insert("ORVANE_API_URL", server->baseUrl());
    }
    QByteArray appLog() const
    {
        QFile log(home.filePath("data/Orvane/logs/app.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
};

TEST_P(LocalModeExit, EndsWithStatusZero)
{
    signIn();
    if (HasFatalFailure())
        return;
    QProcess orvane;
    QProcessEnvironment start = env;
    if (GetParam().probe)
        start.insert("ORVANE_STARTUP_PROBE", "1");
    orvane.setProcessEnvironment(start);
    orvane.setProcessChannelMode(QProcess::MergedChannels);
    orvane.start(program(), {});
    ASSERT_TRUE(orvane.waitForStarted(5000));
    QByteArray out;
    if (!GetParam().probe) {
        ASSERT_TRUE(waitUntil([&] {
            out += orvane.readAll();
            return appLog().contains("синк: старт") || orvane.state() != QProcess::Running;
        }, 20000)) << out.toStdString();
        ASSERT_EQ(orvane.state(), QProcess::Running) << out.toStdString();
        ::kill(pid_t(orvane.processId()), GetParam().signal);
    }
    ASSERT_TRUE(orvane.waitForFinished(20000)) << out.toStdString();
    out += orvane.readAll();
    EXPECT_EQ(orvane.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(orvane.exitCode(), 0) << out.toStdString();
    if (GetParam().probe)
        EXPECT_TRUE(out.contains("first window shown")) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(WaysOut, LocalModeExit,
                         ::testing::Values(WayOut{"ItsOwnExitAtTheFirstPaint", true, 0},
                                           WayOut{"SigtermWhileItSyncs", false, SIGTERM},
                                           WayOut{"SighupWhileItSyncs", false, SIGHUP}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace orvane::host::test
