// Local mode on real files: opening, bootstrap, sign-out, backups, the
// device identifier and the account key.

#include "app/local/local_mode.h"
#include "app/local/mode_platform_io.h"
#include "local_fixture.h"
#include "support/testing/run_task.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sqlite3.h>

using namespace orvane;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

// Takes LocalMode through its life on real files in a temporary product folder: a start on a file
// from an earlier session, a first bootstrap, a sign-out and the recovery from damage. A helper
// writes a replica and closes it, the case sets the local mode preference, and init() then finds
// the file as a new run of the application would. The clock and the device identifier source in
// mode_io are shared by the whole process, and the fixture resets them around each case. The
// damage cases build on the same class and compare the folder and the pending operations before
// and after recovery.
class LocalModeTest : public orvane::test::LocalFixture {
protected:
    QString product() const { return productFolder(); }

    // A replica file with (or without) an owner, closed again.
    void makeReplica(bool withOwner)
    {
        // No start has run yet, so the product folder may still have to be made.
        QDir().mkpath(product());
        auto replica = Replica::open(product() + "/replica.sqlite3", "dev-test");
        // The owner decides how init() ends: with one there is a client at once, without one local
        // mode is on but bootstrapping and has no client.
        if (withOwner)
            LocalOrvane::ensureOwner(*replica, QStringLiteral("me@example.test"));
        // Closed so that the start under test opens the file itself, with no connection left over
        // from the setup.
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
    // The signal may arrive through the event loop after init() has returned, so the case waits
    // for it before it compares the count with one.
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
    // The file has its owner and could be opened; the preference alone keeps local mode off.
    makeReplica(true);
    runTask(LocalMode::init());
    EXPECT_FALSE(LocalMode::enabled());
}

TEST_F(LocalModeTest, BootstrapCompletesOnceAndOpenForBootstrapWhileOnChangesNothing)
{
    // The key drops the outer spaces, goes to lower case and has an underscore for both the plus
    // and the at sign.
    runTask(LocalMode::openForBootstrap(" Me+Work@Example.TEST "));
    EXPECT_TRUE(LocalMode::bootstrapping());
    EXPECT_EQ(prefs->getString(LocalMode::kReplicaAccountKey), "me_work_example.test");
    runTask(LocalMode::completeBootstrap(QStringLiteral("me+work@example.test")));
    LocalOrvane *client = LocalMode::client();
    ASSERT_TRUE(client);
    // The same pointer must come back, since code that kept the first client would be left with a
    // dangling one if it were replaced.
    runTask(LocalMode::completeBootstrap());
    EXPECT_EQ(LocalMode::client(), client) << "a second completion does nothing";
    EXPECT_FALSE(LocalMode::bootstrapping());
    EXPECT_EQ(prefs->getBool(LocalMode::kLocalModeKey), true);

    // With the key removed, a call that went as far as storing an account would leave a new value
    // here, so its absence shows that the second open stopped early.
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
    // The temporary QFile closes at the end of the statement and leaves an empty attachment
    // behind.
    QFile(product() + "/attachments/x/a.bin").open(QIODevice::WriteOnly);
    // Makes sure that the journal exists before the sign-out; otherwise its absence afterwards
    // would prove nothing.
    ASSERT_TRUE(QFile::exists(product() + "/replica.sqlite3-wal"));
    runTask(LocalMode::deactivate());
    // The -wal and -shm files have to go with the database, because SQLite looks for them by name
    // beside the next file at this path.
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
    // The clock reads time by reference, so moving the variable moves the minute that goes into
    // the backup names.
    mode_io::setClock([&] { return time; });
    // Each session changes the file, so each start has a new copy to make.
    for (int start = 0; start < 7; ++start) {
        // The time moves before each start, so the seven starts fall on 10:01 to 10:07. Keeping
        // five copies drops those of 10:01 and 10:02.
        time = time.addSecs(60);
        runTask(LocalMode::init());
        LocalMode::replica()->setMeta("session", QString::number(start));
        LocalMode::close();
    }
    // An eighth copy under a name of its own would push out the one of 10:03. The list below still
    // begins with 10:03, so this start shares the name of 10:07.
    runTask(LocalMode::init()); // the same minute as the last start
    LocalMode::replica()->setMeta("session", "again");
    LocalMode::close();
    // The time in the names is written from year to minute, so sorting by name is also sorting by
    // age.
    const QStringList copies = QDir(product() + "/backups").entryList({"*.sqlite3"}, QDir::Files, QDir::Name);
    EXPECT_EQ(copies, QStringList({"replica-2026-03-01T1003.sqlite3", "replica-2026-03-01T1004.sqlite3",
                                   "replica-2026-03-01T1005.sqlite3", "replica-2026-03-01T1006.sqlite3",
                                   "replica-2026-03-01T1007.sqlite3"}));
}

// A start whose file is the newest backup's (nothing changed it since)
// copies nothing: the check reads two file headers, whatever their size.
// The copies are the owner's alone.
TEST_F(LocalModeTest, AnUnchangedFileIsNotCopiedAgainAndCopiesArePrivate)
{
    makeReplica(true);
    prefs->setBool(LocalMode::kLocalModeKey, true);
    QDateTime time(QDate(2026, 3, 1), QTime(10, 0));
    mode_io::setClock([&] { return time; });
    runTask(LocalMode::init());
    // This write makes the file differ from the copy taken at 10:00, which gives the next start a
    // reason to copy.
    LocalMode::replica()->setMeta("session", "1");
    LocalMode::close();
    time = time.addSecs(60);
    runTask(LocalMode::init()); // copies the file the first session changed
    // Closed without a write of its own, so the file stays equal to the copy of 10:01.
    LocalMode::close();
    const QString made = product() + "/backups/replica-2026-03-01T1001.sqlite3";
    ASSERT_TRUE(QFileInfo::exists(made));
    EXPECT_EQ(mode_io::lastBackup(), made);
    // Only the bits for group and others are kept by the mask; an empty result means that neither
    // can read or write the copy.
    EXPECT_EQ(QFileInfo(made).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    time = time.addSecs(60);
    runTask(LocalMode::init()); // nothing changed the file since that copy
    LocalMode::close();
    EXPECT_FALSE(QFileInfo::exists(product() + "/backups/replica-2026-03-01T1002.sqlite3"));
    EXPECT_EQ(mode_io::lastBackup(), made) << "the newest backup is this very file";
    for (const char *name : {"/replica.sqlite3", "/backups"}) {
        const QFile::Permissions mode = QFileInfo(product() + name).permissions();
        EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::ReadOther)) << name;
    }
}

// A first sign-in's replica is made (its tables, its index) on a thread of
// its own, the owner's alone, and not backed up: the window's thread then
// only opens a made file.
TEST_F(LocalModeTest, ANewReplicaIsMadeOnAThreadOfItsOwn)
{
    const QString path = product() + "/replica.sqlite3";
    // Counts the tables through a separate read-only connection, which cannot create the file by
    // itself. The count starts at -1, so a file that fails to open is told apart from one without
    // tables.
    const auto tables = [&] {
        sqlite3 *db = nullptr;
        int n = -1;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *count = nullptr;
            sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1, &count, nullptr);
            if (count && sqlite3_step(count) == SQLITE_ROW)
                n = sqlite3_column_int(count, 0);
            sqlite3_finalize(count);
        }
        // Runs after a failed open too, since SQLite can hand out a handle even then and it has to
        // be released.
        sqlite3_close(db);
        return n;
    };
    std::unique_ptr<ReplicaWriter> maker = runTask(mode_io::makeReplicaAside(path, QStringLiteral("dev-test")));
    ASSERT_TRUE(maker);
    EXPECT_GT(tables(), 5) << "made before anything here opened it";
    EXPECT_FALSE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther));
    // An empty result for a file that exists tells the caller that there was nothing to make.
    EXPECT_FALSE(runTask(mode_io::makeReplicaAside(path, QStringLiteral("dev-test")))) << "made already";
    // The writer is released first, so the files are not removed under an open connection.
    maker.reset();

    // The database and both files beside it go, so that the bootstrap below has to make the
    // replica anew.
    for (const char *end : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(end));
    runTask(LocalMode::openForBootstrap("me@example.test"));
    ASSERT_TRUE(LocalMode::enabled());
    EXPECT_TRUE(LocalMode::replica()->getMeta("schema_version"));
    EXPECT_TRUE(QDir(product() + "/backups").entryList({"*.sqlite3"}, QDir::Files).isEmpty()) << "nothing to back up";
}

// A sign-out while the new file is being made leaves local mode off: the
// open that waited for the file opens nothing.
TEST_F(LocalModeTest, ACloseWhileTheNewFileIsMadeLeavesLocalModeOff)
{
    // A QCoro task starts running when it is called, so the open has already gone as far as its
    // first wait when the next line looks at it.
    QCoro::Task<void> opening = LocalMode::openForBootstrap("me@example.test");
    ASSERT_FALSE(opening.isReady()) << "it waits for the file to be made";
    LocalMode::close();
    // The open is run to its end after the close. It must finish normally, and on resuming it must
    // notice that local mode was closed in the meantime.
    runTask(std::move(opening));
    EXPECT_FALSE(LocalMode::enabled());
    EXPECT_FALSE(LocalMode::bootstrapping());
    runTask(LocalMode::openForBootstrap("me@example.test"));
    EXPECT_TRUE(LocalMode::enabled()) << "the next sign-in opens it";
    EXPECT_TRUE(LocalMode::bootstrapping());
}

TEST_F(LocalModeTest, DeviceIdentifierSources)
{
    EXPECT_EQ(LocalMode::ensureDeviceId(), "dev-test");
    EXPECT_FALSE(prefs->getString(LocalMode::kDeviceIdKey)) << "the preference is neither read nor written";

    // With no identifier from the platform, ensureDeviceId makes one of eight characters and
    // stores it in the preferences.
    mode_io::setPlatformDeviceIdSource([] { return std::optional<QString>(); });
    const QString stored = LocalMode::ensureDeviceId();
    EXPECT_EQ(stored.size(), 8);
    EXPECT_EQ(prefs->getString(LocalMode::kDeviceIdKey), stored);
    // A later call has to return the stored value; a fresh one each time would make this device
    // look like a new one.
    EXPECT_EQ(LocalMode::ensureDeviceId(), stored);
    EXPECT_EQ(LocalMode::deviceId(), stored);
}

TEST_F(LocalModeTest, MachineIdIsHashedWithAnApplicationKey)
{
    const QString path = dir.path() + "/machine-id";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("4c4c4544004d3910804dc4c04f503032\n");
    // Closing writes out the buffered bytes before machineIdDeviceId reads the file by its path.
    file.close();
    const auto id = mode_io::machineIdDeviceId(path);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32);
    // The raw identifier has 32 characters as well, so the length alone could not tell a hash from
    // a plain copy.
    EXPECT_FALSE(id->contains("4c4c4544")) << "never the raw id";
    EXPECT_EQ(mode_io::machineIdDeviceId(path), id) << "stable";
    EXPECT_FALSE(mode_io::machineIdDeviceId(dir.path() + "/missing"));
}

TEST_F(LocalModeTest, SanitizeAccountKey)
{
    // Latin letters, digits, dots, hyphens and underscores stay, and other characters turn into
    // one underscore each. In the last case five letters, the at sign and six letters give twelve
    // underscores, then the dot stays and two letters give two more.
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

// ---- A damaged replica

namespace {

// One way to spoil a replica file. The label becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct Damage {
    const char *label;
    // Damages the closed file at `path` of `size` bytes.
    std::function<void(const QString &path, qint64 size)> apply;
};

// GoogleTest finds this function by argument type and prints the label; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Damage &d, std::ostream *os) { *os << d.label; }

// Adds the damage parameter to the local mode fixture. The TEST_F cases on this class use its
// helpers only: GetParam has a value just inside a TEST_P case.
class DamagedReplicaTest : public LocalModeTest, public ::testing::WithParamInterface<Damage> {
protected:
    QString path() const { return product() + "/replica.sqlite3"; }

    // A replica with its owner, many tasks (so that its file has many pages)
    // and one comment of this device not yet pushed; a start has backed it
    // up.  Answers the comment's operation id.
    QString makeReplicaWithUnpushedWork()
    {
        QDir().mkpath(product());
        auto replica = Replica::open(path(), "dev-test");
        LocalOrvane::ensureOwner(*replica, QStringLiteral("me@example.test"));
        std::vector<Op> ops;
        for (int t = 1; t <= 2000; ++t) {
            TaskRow task;
            task.id = QStringLiteral("task-%1").arg(t);
            task.projectId = QStringLiteral("project-1");
            task.projectOrder = t;
            task.status = QStringLiteral("open");
            task.authorId = QStringLiteral("someone");
            task.title = QStringLiteral("Задача номер %1 с довольно длинным названием").arg(t);
            // Each task gets a version one millisecond after the one before it, so task 2000
            // stands at the base time plus two seconds.
            task.setVersion({1'700'000'000'000 + t, 0, QStringLiteral("dev-server")});
            ops.push_back(task.toOp(QString::fromLatin1(op_type::kUpsertTask), task.authorId,
                                    QStringLiteral("op-%1").arg(t)));
        }
        // The tasks come in as remote operations, while the comment below is appended as this
        // device's own work. That comment is what recovery must not lose.
        replica->applyRemote(ops);
        CommentRow comment;
        comment.id = QStringLiteral("comment-mine");
        comment.taskId = QStringLiteral("task-1");
        comment.authorId = QStringLiteral("me");
        comment.message = QStringLiteral("written here, not pushed yet");
        comment.createdAt = 1'700'000'100'000;
        comment.setVersion(replica->nextVersion());
        const QString opId = QStringLiteral("op-mine");
        // An expectation and not an assertion, because GoogleTest's ASSERT macros return without a
        // value and this method returns a string.
        EXPECT_TRUE(replica->appendRow(comment, QString::fromLatin1(op_type::kUpsertComment), "me", opId));
        replica->close();
        // The backup is taken after the close and before any damage, so a whole copy with the
        // comment in it exists when recovery starts.
        mode_io::backupReplica(path());
        return opId;
    }
    // Whether the operation waits to be pushed (this device's, above a push
    // watermark of nothing).
    static bool pendingHas(Replica &replica, const QString &opId)
    {
        for (const LoggedOp &logged : replica.opsSince(0))
            if (logged.op.opId == opId)
                return true;
        return false;
    }
    QStringList backups() const
    {
        return QDir(product() + "/backups").entryList({"*.sqlite3"}, QDir::Files, QDir::Name);
    }
    QStringList setAside() const
    {
        // The pattern takes in whatever follows the prefix, so a caller that wants the database
        // itself has to filter the names further.
        return QDir(product()).entryList({"replica.sqlite3.damaged-*"}, QDir::Files, QDir::Name);
    }
};

TEST_P(DamagedReplicaTest, IsSetAsideNeverBackedUpAndItsUnpushedWorkIsKept)
{
    const QString opId = makeReplicaWithUnpushedWork();
    const QStringList before = backups();
    ASSERT_EQ(before.size(), 1);
    QFile file(path());
    const qint64 size = file.size();
    GetParam().apply(path(), size);
    QFile damaged(path());
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    // The bytes are read before init(), which moves the file away; they are compared with the
    // renamed file later.
    const QByteArray damagedBytes = damaged.readAll();
    damaged.close();
    EXPECT_TRUE(mode_io::looksDamaged(path()));

    prefs->setBool(LocalMode::kLocalModeKey, true);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(); // what an earlier case left queued
    // The notice belongs to the process, so one left by an earlier case is taken now and cannot
    // satisfy the check at the end.
    LocalMode::takeRecoveredNotice();
    int recovered = 0;
    auto connection = QObject::connect(&LocalMode::notifier(), &LocalModeNotifier::recovered, [&] { ++recovered; });
    // Disconnects on every way out, also when an ASSERT returns early; otherwise a later signal
    // would write to a counter that no longer exists.
    const auto cut = qScopeGuard([&] { QObject::disconnect(connection); });
    // A minute later, so that a backup would not replace the earlier one.
    mode_io::setClock([] { return QDateTime::currentDateTime().addSecs(120); });
    runTask(LocalMode::init());
    ASSERT_TRUE(LocalMode::enabled()) << "local mode goes on with a fresh replica";
    EXPECT_TRUE(LocalMode::bootstrapping()) << "the fresh replica is fetched again";
    EXPECT_FALSE(LocalMode::client());
    // The damaged file is renamed, byte for byte as it was, and not copied.
    const QStringList aside = setAside();
    // Only digits, T and hyphens may follow the prefix up to the end of the name, so a name ending
    // in -wal or -shm does not match.
    ASSERT_FALSE(aside.filter(QRegularExpression("damaged-[0-9T-]+$")).isEmpty()) << aside.join(", ").toStdString();
    QFile kept(product() + "/" + aside.filter(QRegularExpression("damaged-[0-9T-]+$")).first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damagedBytes);
    EXPECT_EQ(backups(), before) << "nothing of the damaged file goes into the backups";
    // This device's comment, never pushed, waits to be pushed in the fresh
    // replica.
    Replica &fresh = *LocalMode::replica();
    // Both halves matter: the operation must still be in the log to be pushed, and the comment's
    // row must be readable in the fresh replica.
    EXPECT_TRUE(pendingHas(fresh, opId));
    EXPECT_TRUE(fresh.comment(QStringLiteral("comment-mine")));
    EXPECT_TRUE(waitUntil([&] { return recovered > 0; }, 2000));
    EXPECT_TRUE(LocalMode::takeRecoveredNotice());
    EXPECT_FALSE(LocalMode::takeRecoveredNotice()) << "the user is told once";
}

// The three ways fail differently. A cut to half keeps the header but loses pages, an empty file
// would open in SQLite as a new database without complaint, and an overwritten header leaves the
// pages whole but hides that this is a database.
INSTANTIATE_TEST_SUITE_P(
    Ways, DamagedReplicaTest,
    ::testing::Values(Damage{"CutToHalf", [](const QString &path, qint64 size) { QFile::resize(path, size / 2); }},
                      Damage{"CutToNothing", [](const QString &path, qint64) { QFile::resize(path, 0); }},
                      Damage{"HeaderOverwritten",
                             [](const QString &path, qint64) {
                                 QFile file(path);
                                 file.open(QIODevice::ReadWrite);
                                 // SQLite's header is the first 100 bytes. ReadWrite does not
                                 // truncate and starts at the beginning, so the rest of the file
                                 // keeps its content.
                                 file.write(QByteArray(100, 'x'));
                             }}),
    [](const auto &info) { return std::string(info.param.label); });

// Damage that the glance cannot see (pages in the middle overwritten) is
// found by SQLite later: a read it refuses as malformed reports it, once.
TEST_F(DamagedReplicaTest, DamageFoundLaterIsReportedOnceAndRecoveredTheSameWay)
{
    const QString opId = makeReplicaWithUnpushedWork();
    prefs->setBool(LocalMode::kLocalModeKey, true);
    runTask(LocalMode::init());
    ASSERT_TRUE(LocalMode::client());
    int found = 0;
    auto connection = QObject::connect(&LocalMode::notifier(), &LocalModeNotifier::damageFound, [&] { ++found; });
    const auto cut = qScopeGuard([&] { QObject::disconnect(connection); });
    // A path other than the open replica's must be ignored. The two reports after it are for the
    // right file and must give one signal together.
    LocalMode::reportDamage(product() + "/elsewhere.sqlite3");
    LocalMode::reportDamage(path());
    LocalMode::reportDamage(path());
    EXPECT_TRUE(waitUntil([&] { return found > 0; }, 2000));
    // The first signal has arrived by now; these rounds let a second one that is still queued
    // arrive and be counted.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(found, 1) << "reported once, and only for the open replica's file";

    // The file is in fact whole in this case. Recovery goes by the call and not by another look at
    // the file, so it is set aside all the same.
    runTask(LocalMode::recoverFromDamage());
    ASSERT_TRUE(LocalMode::enabled());
    EXPECT_TRUE(LocalMode::bootstrapping());
    EXPECT_FALSE(setAside().isEmpty());
    EXPECT_TRUE(pendingHas(*LocalMode::replica(), opId));
    EXPECT_TRUE(LocalMode::takeRecoveredNotice());
}

// SQLite's refusal of a malformed page reaches the report through the
// connection's own error path (any read, any thread).
TEST_F(DamagedReplicaTest, AMalformedReadReportsTheDamage)
{
    makeReplicaWithUnpushedWork();
    prefs->setBool(LocalMode::kLocalModeKey, true);
    runTask(LocalMode::init());
    ASSERT_TRUE(LocalMode::client());
    int found = 0;
    auto connection = QObject::connect(&LocalMode::notifier(), &LocalModeNotifier::damageFound, [&] { ++found; });
    const auto cut = qScopeGuard([&] { QObject::disconnect(connection); });
    // Every page after the first few overwritten behind SQLite's back, then
    // read through a connection of its own.
    {
        // The inner block closes the file, which puts the overwritten bytes in place before the
        // read below.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        // The overwritten part runs from a quarter to three quarters of the file: of 400,000
        // bytes, those from 100,000 up to 300,000. The header at the front stays readable.
        file.seek(size / 4);
        file.write(QByteArray(int(size / 2), char(0x5a)));
    }
    // All 2000 tasks belong to this project, so listing them leads into the overwritten pages. The
    // check accepts an exception from the open as well as from the read.
    EXPECT_ANY_THROW(Replica::open(path(), "dev-test")->tasks(QStringLiteral("project-1"), true));
    // This case never calls reportDamage, so the signal can only come from the failed read itself.
    EXPECT_TRUE(waitUntil([&] { return found == 1; }, 2000));
}

} // namespace
