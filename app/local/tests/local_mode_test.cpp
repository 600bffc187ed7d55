// Local mode on real files: opening, bootstrap, sign-out, backups, the
// device identifier and the account key.

#include "app/local/local_mode.h"
#include "local_fixture.h"
#include "support/testing/run_task.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace orvane;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

class LocalModeTest : public orvane::test::LocalFixture {
protected:
    QString product() const { return productFolder(); }

    // A replica file with (or without) an owner, closed again.
    void makeReplica(bool withOwner)
    {
        QDir().mkpath(product());
        auto replica = Replica::open(product() + "/replica.sqlite3", "dev-test");
        if (withOwner)
            LocalOrvane::ensureOwner(*replica, QStringLiteral("me@example.test"));
        replica->close();
    }
};

TEST_F(LocalModeTest, InitReopensAReplicaThatNamesItsOwner)
{
    makeReplica(true);
    prefs->setBool(LocalMode::kLocalModeKey, true);
    int ready = 0;
    auto connection = QObject::connect(&LocalMode::notifier(), &LocalModeNotifier::ownerReady, [&] { ++ready; });
    runTask(LocalMode::init());
    EXPECT_TRUE(LocalMode::enabled());
    ASSERT_TRUE(LocalMode::client());
    EXPECT_FALSE(LocalMode::bootstrapping());
    EXPECT_EQ(LocalMode::client()->actingMemberId(), *LocalMode::replica()->getMeta("owner_member_id"));
    waitUntil([&] { return ready > 0; }, 1000);
    EXPECT_EQ(ready, 1);
    QObject::disconnect(connection);
}

TEST_F(LocalModeTest, InitWithAnOwnerlessReplicaIsBootstrapping)
{
    makeReplica(false);
    prefs->setBool(LocalMode::kLocalModeKey, true);
    runTask(LocalMode::init());
    EXPECT_TRUE(LocalMode::enabled());
    EXPECT_TRUE(LocalMode::bootstrapping());
    EXPECT_FALSE(LocalMode::client());
}

TEST_F(LocalModeTest, InitWithThePreferenceOffOpensNothing)
{
    makeReplica(true);
    runTask(LocalMode::init());
    EXPECT_FALSE(LocalMode::enabled());
}

TEST_F(LocalModeTest, BootstrapCompletesOnceAndOpenForBootstrapWhileOnChangesNothing)
{
    runTask(LocalMode::openForBootstrap(" Me+Work@Example.TEST "));
    EXPECT_TRUE(LocalMode::bootstrapping());
    EXPECT_EQ(prefs->getString(LocalMode::kReplicaAccountKey), "me_work_example.test");
    runTask(LocalMode::completeBootstrap(QStringLiteral("me+work@example.test")));
    LocalOrvane *client = LocalMode::client();
    ASSERT_TRUE(client);
    runTask(LocalMode::completeBootstrap());
    EXPECT_EQ(LocalMode::client(), client) << "a second completion does nothing";
    EXPECT_FALSE(LocalMode::bootstrapping());
    EXPECT_EQ(prefs->getBool(LocalMode::kLocalModeKey), true);

    prefs->remove(LocalMode::kReplicaAccountKey);
    runTask(LocalMode::openForBootstrap("other@example.test"));
    EXPECT_FALSE(prefs->getString(LocalMode::kReplicaAccountKey));
    EXPECT_FALSE(LocalMode::bootstrapping());
}

TEST_F(LocalModeTest, AbandonClosesAndForgetsTheAccount)
{
    runTask(LocalMode::openForBootstrap("me@example.test"));
    runTask(LocalMode::abandonBootstrap());
    EXPECT_FALSE(LocalMode::enabled());
    EXPECT_FALSE(LocalMode::bootstrapping());
    EXPECT_FALSE(prefs->getString(LocalMode::kReplicaAccountKey));
    EXPECT_TRUE(QFile::exists(product() + "/replica.sqlite3")) << "the caller deletes it if it must";
}

TEST_F(LocalModeTest, DeactivateDeletesTheReplicaAndAttachmentsButKeepsBackups)
{
    makeReplica(true);
    prefs->setBool(LocalMode::kLocalModeKey, true);
    runTask(LocalMode::init()); // makes a backup of the existing file
    QDir().mkpath(product() + "/attachments/x");
    QFile(product() + "/attachments/x/a.bin").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::exists(product() + "/replica.sqlite3-wal"));
    runTask(LocalMode::deactivate());
    for (const char *name : {"/replica.sqlite3", "/replica.sqlite3-wal", "/replica.sqlite3-shm", "/attachments"})
        EXPECT_FALSE(QFileInfo::exists(product() + name)) << name;
    EXPECT_FALSE(QDir(product() + "/backups").isEmpty());
    EXPECT_EQ(prefs->getBool(LocalMode::kLocalModeKey), false);
    EXPECT_FALSE(prefs->getString(LocalMode::kReplicaAccountKey));
}

TEST_F(LocalModeTest, BackupsKeepTheFiveNewestAndOnePerMinute)
{
    makeReplica(true);
    prefs->setBool(LocalMode::kLocalModeKey, true);
    QDateTime time(QDate(2026, 3, 1), QTime(10, 0));
    mode_io::setClock([&] { return time; });
    for (int start = 0; start < 7; ++start) {
        time = time.addSecs(60);
        runTask(LocalMode::init());
        LocalMode::close();
    }
    runTask(LocalMode::init()); // the same minute as the last start
    LocalMode::close();
    const QStringList copies = QDir(product() + "/backups").entryList({"*.sqlite3"}, QDir::Files, QDir::Name);
    EXPECT_EQ(copies, QStringList({"replica-2026-03-01T1003.sqlite3", "replica-2026-03-01T1004.sqlite3",
                                   "replica-2026-03-01T1005.sqlite3", "replica-2026-03-01T1006.sqlite3",
                                   "replica-2026-03-01T1007.sqlite3"}));
}

TEST_F(LocalModeTest, DeviceIdentifierSources)
{
    EXPECT_EQ(LocalMode::ensureDeviceId(), "dev-test");
    EXPECT_FALSE(prefs->getString(LocalMode::kDeviceIdKey)) << "the preference is neither read nor written";

    mode_io::setPlatformDeviceIdSource([] { return std::optional<QString>(); });
    const QString stored = LocalMode::ensureDeviceId();
    EXPECT_EQ(stored.size(), 8);
    EXPECT_EQ(prefs->getString(LocalMode::kDeviceIdKey), stored);
    EXPECT_EQ(LocalMode::ensureDeviceId(), stored);
    EXPECT_EQ(LocalMode::deviceId(), stored);
}

TEST_F(LocalModeTest, MachineIdIsHashedWithAnApplicationKey)
{
    const QString path = dir.path() + "/machine-id";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("4c4c4544004d3910804dc4c04f503032\n");
    file.close();
    const auto id = mode_io::machineIdDeviceId(path);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32);
    EXPECT_FALSE(id->contains("4c4c4544")) << "never the raw id";
    EXPECT_EQ(mode_io::machineIdDeviceId(path), id) << "stable";
    EXPECT_FALSE(mode_io::machineIdDeviceId(dir.path() + "/missing"));
}

TEST_F(LocalModeTest, SanitizeAccountKey)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"  Ann.Lee_x-1@Mail.COM ", "ann.lee_x-1_mail.com"},
        {"a+b@c.d", "a_b_c.d"},
        {"Мария@пример.рф", "____________.__"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(LocalMode::sanitizeAccountKey(in), out) << in.toStdString();
    const QString id = LocalMode::newDeviceId();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}$").match(id).hasMatch());
}

} // namespace
