// The attachment service against the stand-in server: a file's whole road
// from the outbox to a second device, the clean-up cycle with injected time,
// sign-out, and opening files.

#include "app/local/attachment_service.h"
#include "server_fixture.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

using namespace orvane;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

// The clean-up cycle's 3,600-second wait, ended by the test.  The waits
// share their counters, so one still pending after the test ends safely.
struct ManualDelay {
    struct Counters {
        int started = 0;
        int released = 0;
        int ended = 0;
        std::vector<std::chrono::milliseconds> asked;
    };
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();

    int started() const { return counters->started; }
    bool allEnded() const { return counters->ended == counters->started; }
    void release() { ++counters->released; }
    void releaseAll() { counters->released = std::numeric_limits<int>::max(); }
    std::chrono::milliseconds firstWait() const { return counters->asked.front(); }

    AttachmentService::Delay delay()
    {
        return [counters = counters](std::chrono::milliseconds wait) -> QCoro::Task<void> {
            counters->asked.push_back(wait);
            const int mine = counters->started++;
            while (counters->released <= mine)
                co_await QCoro::sleepFor(5ms);
            ++counters->ended;
        };
    }
};

class AttachmentServiceTest : public orvane::test::ServerFixture {
protected:
    AttachmentService attachments;
    std::unique_ptr<Orvane> rest;
    ManualDelay cleanupWait;
    qint64 now = 1'700'000'000'000;
    QStringList opened;

    void SetUp() override
    {
        orvane::test::ServerFixture::SetUp();
        startServer();
        rest = std::make_unique<Orvane>(server->baseUrl(), std::make_shared<FixedTokenProvider>(token));
        attachments.setSyncService(&sync);
        attachments.setRestClient([this]() -> Orvane & { return *rest; });
        attachments.setClock([this] { return now; });
        attachments.setCleanupDelay(cleanupWait.delay());
        attachments.setOpener([this](QString path) -> QCoro::Task<void> {
            opened << path;
            co_return;
        });
    }

    void TearDown() override
    {
        // An upload still under way holds the test's REST client.
        waitUntil([&] { return !attachments.store() || !attachments.store()->isFlushing(); }, 5000);
        attachments.reset();
        cleanupWait.releaseAll();
        // Nothing of the test is left waiting when it ends.
        waitUntil([&] { return cleanupWait.allEnded(); }, 5000);
        orvane::test::ServerFixture::TearDown();
    }

    // Signs in (local mode on, first sync done) and makes a task.
    QString signInWithTask(const QString &key = QStringLiteral("FILE"))
    {
        EXPECT_TRUE(runTask(sync.bootstrapNewDevice("me@example.test")));
        LocalOrvane *client = LocalMode::client();
        ProjectData project;
        project.data = {key, QStringLiteral("Файлы")};
        const QString projectId = runTask(client->createProject(project));
        TaskData task;
        task.title = QStringLiteral("Задача с вложением");
        return runTask(client->newTask(projectId, QStringLiteral("f-1"), task));
    }

    QString attachmentFolder() const { return productFolder() + QStringLiteral("/attachments"); }
};

} // namespace

TEST_F(AttachmentServiceTest, NothingHappensWhileLocalModeIsOff)
{
    EXPECT_FALSE(attachments.add({QStringLiteral("a.txt"), "abc"}));
    attachments.bindTask({QStringLiteral("x")}, QStringLiteral("t"));
    attachments.poke();
    AttachmentView view;
    view.id = newAttachmentId();
    view.originalFileName = QStringLiteral("a.txt");
    runTask(attachments.open(view));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(attachments.store());
    EXPECT_FALSE(QFileInfo::exists(attachmentFolder()));
}

// Stored, uploaded, published, pushed, pulled by a second device of the
// account and downloaded there with the same bytes.
TEST_F(AttachmentServiceTest, AFileTravelsFromTheOutboxToASecondDevice)
{
    const QString taskId = signInWithTask();
    const QByteArray bytes = "%PDF-1.7 отчёт\n";
    const auto row = attachments.add({QStringLiteral("отчёт.pdf"), bytes});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->mime, "application/pdf");
    EXPECT_EQ(row->size, bytes.size());
    ASSERT_TRUE(attachments.store());
    EXPECT_EQ(attachments.store()->folder(), attachmentFolder());
    // Uploaded while still unbound.
    ASSERT_TRUE(waitUntil([&] { return LocalMode::replica()->outboxById(row->id)->uploaded; }, 5000));
    EXPECT_FALSE(LocalMode::replica()->attachment(row->id));

    attachments.bindTask({row->id}, taskId);
    ASSERT_TRUE(waitUntil([&] { return LocalMode::replica()->attachment(row->id).has_value(); }, 5000));
    EXPECT_FALSE(LocalMode::replica()->outboxById(row->id));
    EXPECT_EQ(runTask(rest->downloadFile(row->id)), bytes) << "the server stored the file under the outbox id";
    ASSERT_TRUE(waitUntil([&] { return sync.pendingOps() == 0; }, 5000)) << "the attachment was pushed";

    // Device B of the same account.
    auto replicaB = Replica::open(dir.path() + "/device-b.sqlite3", "device-b");
    HttpSyncTransport transportB(nullptr, server->baseUrl(), std::make_shared<FixedTokenProvider>(token));
    SyncEngineOptions options;
    options.log = [](const QString &) {};
    SyncEngine engineB([]() -> QCoro::Task<void> { co_return; }, *replicaB, transportB, options);
    runTask(engineB.bootstrap());
    const auto seen = replicaB->attachment(row->id);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->taskId, taskId);
    EXPECT_EQ(seen->name, QStringLiteral("отчёт.pdf"));
    EXPECT_EQ(seen->size, bytes.size());
    EXPECT_EQ(seen->sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));

    LocalOrvane clientB(*replicaB, LocalOrvane::ensureOwnerFromJournal(*replicaB));
    AttachmentStore storeB(dir.path() + "/b-attachments", clientB, *replicaB, nullptr);
    AttachmentView view;
    view.id = seen->id;
    view.originalFileName = seen->name;
    const QString copy = runTask(downloadToLocal(storeB, *rest, view));
    EXPECT_EQ(copy, dir.path() + "/b-attachments/" + row->id);
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    engineB.stop();
}

TEST_F(AttachmentServiceTest, TheCleanupCycleRemovesOrphansAfterADay)
{
    signInWithTask();
    const auto orphan = attachments.add({QStringLiteral("забытый.txt"), "x"});
    ASSERT_TRUE(orphan);
    ASSERT_TRUE(waitUntil([&] { return cleanupWait.started() == 1; }, 3000));
    EXPECT_EQ(cleanupWait.firstWait(), std::chrono::milliseconds(3'600'000));
    const QString stray = attachmentFolder() + "/stray";
    {
        QFile file(stray);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // An hour later: nothing is a day old yet.
    now += 3'600'000;
    cleanupWait.release();
    ASSERT_TRUE(waitUntil([&] { return cleanupWait.started() == 2; }, 3000));
    EXPECT_TRUE(LocalMode::replica()->outboxById(orphan->id));
    EXPECT_TRUE(QFileInfo::exists(stray));

    // A day and a second after it was added.
    now += 86'400'000 - 3'600'000 + 1000;
    struct timespec old[2] = {{(now - 86'401'000) / 1000, 0}, {(now - 86'401'000) / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(stray).constData(), old, 0), 0);
    cleanupWait.release();
    ASSERT_TRUE(waitUntil([&] { return cleanupWait.started() == 3; }, 3000));
    EXPECT_FALSE(LocalMode::replica()->outboxById(orphan->id));
    EXPECT_FALSE(QFileInfo::exists(attachmentFolder() + "/" + orphan->id));
    EXPECT_FALSE(QFileInfo::exists(stray));
}

TEST_F(AttachmentServiceTest, SignOutEmptiesTheStoreAndTheNextSignInGetsANewOne)
{
    signInWithTask();
    const auto waiting = attachments.add({QStringLiteral("a.txt"), "a"});
    ASSERT_TRUE(waiting);
    AttachmentStore *first = attachments.store();
    ASSERT_TRUE(first);

    // Sign-out: the sync service stops, local mode closes and deletes the file.
    sync.stop();
    runTask(LocalMode::deactivate());
    EXPECT_FALSE(attachments.store());
    EXPECT_FALSE(QFileInfo::exists(attachmentFolder()));
    EXPECT_FALSE(attachments.add({QStringLiteral("b.txt"), "b"}));
    EXPECT_FALSE(QFileInfo::exists(attachmentFolder())) << "nothing writes the folder again";
    const int cycles = cleanupWait.started();
    cleanupWait.release();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(cleanupWait.started(), cycles) << "the old clean-up cycle ended";

    // Signing in again: a store over the new replica, without the old entry.
    signInWithTask(QStringLiteral("AGAIN"));
    const auto fresh = attachments.add({QStringLiteral("c.txt"), "c"});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(&attachments.store()->replica(), LocalMode::replica());
    EXPECT_FALSE(LocalMode::replica()->outboxById(waiting->id));
    EXPECT_TRUE(QFileInfo::exists(attachmentFolder() + "/" + fresh->id));
}

TEST_F(AttachmentServiceTest, OpeningShowsACopyUnderItsNameInAPrivateFolder)
{
    const QString taskId = signInWithTask();
    const auto row = attachments.add({QStringLiteral("notes.txt"), "hello"});
    attachments.bindTask({row->id}, taskId);
    ASSERT_TRUE(waitUntil([&] { return LocalMode::replica()->attachment(row->id).has_value(); }, 5000));

    AttachmentView view;
    view.id = row->id;
    view.originalFileName = QStringLiteral("x/notes.txt");
    runTask(attachments.open(view));
    ASSERT_EQ(opened.size(), 1);
    const QString folder = productFolder() + "/open";
    EXPECT_EQ(opened[0], folder + "/notes.txt");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(opened[0].startsWith(QDir::tempPath() + "/orvane-open"));

    // Without a local copy the file is downloaded first.
    QFile::remove(attachmentFolder() + "/" + row->id);
    runTask(attachments.open(view));
    ASSERT_EQ(opened.size(), 2);
    QFile shown(opened[1]);
    ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
    EXPECT_EQ(shown.readAll(), "hello");

    // A script under a harmless name is not opened; nor is a foreign id.
    const auto script = attachments.add({QStringLiteral("readme.txt"), "#!/bin/sh\necho hi\n"});
    AttachmentView scriptView;
    scriptView.id = script->id;
    scriptView.originalFileName = QStringLiteral("readme.txt");
    EXPECT_THROW(runTask(attachments.open(scriptView)), AttachmentError);
    AttachmentView foreign;
    foreign.id = QStringLiteral("../../replica.sqlite3");
    foreign.originalFileName = QStringLiteral("a.txt");
    EXPECT_THROW(runTask(attachments.open(foreign)), AttachmentError);
    EXPECT_EQ(opened.size(), 2);

    // Signing out removes the copies shown to viewers.
    sync.stop();
    runTask(LocalMode::deactivate());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(AttachmentServiceTest, UnlistingDeletesTheTasksOtherAttachments)
{
    const QString taskId = signInWithTask();
    QStringList ids;
    for (const char *name : {"keep.txt", "drop.txt"}) {
        const auto row = attachments.add({QString::fromLatin1(name), name});
        ids << row->id;
    }
    attachments.bindTask(ids, taskId);
    ASSERT_TRUE(waitUntil([&] { return LocalMode::replica()->taskAttachments(taskId).size() == 2; }, 5000));
    attachments.unlistFromTask(taskId, {ids[0]});
    const auto left = LocalMode::replica()->taskAttachments(taskId);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, ids[0]);
    EXPECT_TRUE(LocalMode::replica()->attachment(ids[1])->deleted);
    EXPECT_FALSE(QFileInfo::exists(attachmentFolder() + "/" + ids[1]));
    EXPECT_TRUE(QFileInfo::exists(attachmentFolder() + "/" + ids[0]));
}

// The server's file id names the published attachment, so an upload place
// under another id (or one that is no UUID) is refused before any byte is
// sent, and the entry keeps waiting.
TEST_F(AttachmentServiceTest, AnUploadPlaceUnderAnotherIdIsRefused)
{
    RestAttachmentUploader uploader([this]() -> Orvane & { return *rest; });
    const QString id = newAttachmentId();
    for (const QString &given : {newAttachmentId(), QStringLiteral("../../etc/passwd")}) {
        Json place = Json::object();
        place["id"] = given;
        place["upload_url"] = server->baseUrl() + "/_storage/" + given + "?sig=x";
        server->queueFaults(Json{{"api", Json::array({Json{{"status", 200}, {"body", dumpCompact(place)}}})}});
        EXPECT_THROW(runTask(uploader.upload(id, "a.txt", std::nullopt, "abc")), AttachmentError) << given.toStdString();
    }
    for (const Json &request : server->requests())
        EXPECT_NE(request["method"], "PUT") << "nothing was uploaded";
    runTask(uploader.upload(id, "a.txt", std::nullopt, "abc"));
    EXPECT_EQ(runTask(rest->downloadFile(id)), "abc");
}

// A failed upload is not retried on a timer: the entry waits until the next
// flush, which the next sync state in phase idle starts.
TEST_F(AttachmentServiceTest, AWaitingEntryGoesUpWhenSyncIsIdleAgain)
{
    const QString taskId = signInWithTask();
    for (int i = 0; i < 3; ++i) {
        runTask(sync.engine()->idle());
        waitUntil([] { return false; }, 50);
    }
    ASSERT_TRUE(attachments.ensure());
    server->queueFaults(Json{{"api", Json::array({"error"})}});
    const auto row = attachments.add({QStringLiteral("later.txt"), "later"});
    attachments.bindTask({row->id}, taskId); // its flush is dropped while the first runs
    waitUntil([] { return false; }, 200);
    ASSERT_TRUE(LocalMode::replica()->outboxById(row->id));
    EXPECT_FALSE(LocalMode::replica()->outboxById(row->id)->uploaded);

    sync.poke();
    ASSERT_TRUE(waitUntil([&] { return LocalMode::replica()->attachment(row->id).has_value(); }, 5000));
    EXPECT_FALSE(LocalMode::replica()->outboxById(row->id));
}
