// The attachment outbox over a real replica file and folder, with a scripted
// uploader and an injected clock.

#include "_shared/attachment_store.h"
#include "_shared/local_orvane.h"
#include "_shared/model.h"
#include "_shared/replica/replica.h"
#include "support/testing/run_task.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

using namespace orvane;
using orvane::test::runTask;

namespace {

// Takes attachments through their whole life in an AttachmentStore: addUnbound() writes the bytes
// and an outbox row, bind() ties the row to a task or comment, and flush() uploads waiting rows
// and turns bound ones into attachment operations in the replica. The uploader's flags make an
// upload fail or hang on demand, and the fixture's `now` is the only clock the store is given, so
// row ages and upload order are set by the tests. flush() is a coroutine: most tests run it to its
// end, while the shutdown tests close or destroy the store in the middle of it. The remaining
// tests cover the free functions for ids, names, sizes, viewer copies and executable detection.
class ScriptedUploader : public AttachmentUploader {
public:
    // Looked at only after the hold ends, so a held upload succeeds or fails by the value at its
    // release.
    bool reachable = true;
    bool hold = false; // while set, uploads wait
    QStringList uploaded; // ids, in order
    std::map<QString, QByteArray> bytes;
    int active = 0; // uploads under way

    // The arguments are taken by value because the coroutine can suspend while held; its frame
    // then owns them even if the store that passed them is gone.
    QCoro::Task<void> upload(QString id, QString, std::optional<QString>, QByteArray data) override
    {
        ++active;
        // Lowers the count however the coroutine ends, by return, by exception or by destruction
        // of its suspended frame. It refers to a member of the uploader, which therefore has to
        // outlive the frame.
        struct Done {
            int &active;
            ~Done() { --active; }
        } done{active};
        // Polls instead of waiting on a signal, so clearing the flag takes effect only once the
        // event loop runs again.
        while (hold)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!reachable)
            throw Error("server unreachable");
        // Reached only by successful uploads, so the list holds completions in order and a failed
        // attempt leaves no trace in it.
        uploaded << id;
        bytes[id] = data;
        co_return;
    }
};

// Member order matters: members are destroyed in reverse, so the store goes before the uploader,
// client and replica it was built on, and the temporary folder goes last, after the database file
// in it is closed.
class AttachmentStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica = Replica::open(dir.filePath("replica.sqlite3"), "dev-a");
    QString owner;
    std::unique_ptr<LocalOrvane> client;
    std::shared_ptr<ScriptedUploader> uploader = std::make_shared<ScriptedUploader>();
    // Milliseconds since the epoch. The store's clock lambda reads this field at each call, so
    // raising it in a test moves time for a store that already exists.
    qint64 now = 1'700'000'000'000;
    std::unique_ptr<AttachmentStore> store;
    QString projectId, taskId;

    // Gives each test one project with one task to bind to. The operations these writes may log
    // are of other types, so attachmentOps() starts out empty.
    void SetUp() override
    {
        owner = LocalOrvane::ensureOwnerFromJournal(*replica, QStringLiteral("me@example.test"));
        client = std::make_unique<LocalOrvane>(*replica, owner);
        store = std::make_unique<AttachmentStore>(dir.filePath("attachments"), *client, *replica, uploader,
                                                  [this] { return now; });
        ProjectData project;
        project.data = {QStringLiteral("ATT"), QStringLiteral("Вложения")};
        projectId = runTask(client->createProject(project));
        TaskData task;
        task.title = QStringLiteral("С файлами");
        taskId = runTask(client->newTask(projectId, QStringLiteral("t1"), task));
    }

    // Publishing an attachment logs one operation of this type, so the number of rows returned is
    // the number of attachments published so far.
    std::vector<Json> attachmentOps()
    {
        return replica->selectJson("SELECT op_id, entity_id FROM op_log WHERE op_type = 'upsert_attachment'");
    }

    // Sets a folder entry's modification time `ageMs` before the store's now.
    void age(const QString &path, qint64 ageMs)
    {
        // Whole seconds only: the division drops the milliseconds, which can make an entry up to
        // 999 ms older than asked, never younger.
        const qint64 seconds = (now - ageMs) / 1000;
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        // Without the no-follow flag the call would act on a link's target, and would fail for a
        // dangling link, which has none. A failed assertion here leaves only this helper; the
        // calling test goes on.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
};

} // namespace

TEST(AttachmentIds, NewIdsAreVersionFourUuidsInLowerCase)
{
    // The fixed 4 is the UUID's version digit, and the 8, 9, a or b opening the fourth group
    // carries the variant bits. Upper-case digits do not match.
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = newAttachmentId();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        EXPECT_TRUE(isAttachmentId(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
}

// Ids become file names in the attachment folder, so the shape check must keep out path parts.
// Upper case is accepted here although new ids are lower case. The refused texts are one character
// short, one too long, have a wrong character at a hyphen or digit, or have another id format.
TEST(AttachmentIds, OnlyUuidShapedTextsAreFileNames)
{
    for (const char *good : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E"})
        EXPECT_TRUE(isAttachmentId(QString::fromLatin1(good))) << good;
    for (const char *bad : {"", "..", "../../etc/passwd", "0f8fad5b-d9cb-469f-a165-70867728950", // 35
                            "0f8fad5b-d9cb-469f-a165-70867728950e0", "0f8fad5bxd9cb-469f-a165-70867728950e",
                            "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5b/d9cb-469f-a165-70867728950e",
                            "01HZX8Q4V9J6M3T2K1R0P9N8M7"})
        EXPECT_FALSE(isAttachmentId(QString::fromLatin1(bad))) << bad;
}

// One call of deduplicateName(): the names already taken, the wanted name and the name it must
// return. The label becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
struct NameCase {
    const char *label;
    std::vector<const char *> used;
    const char *name;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the label for a parameter;
// otherwise it would print the struct's raw bytes.
[[maybe_unused]] void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.label;
}

class DeduplicateName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeduplicateName, GivesTheFirstFreeNumber)
{
    QSet<QString> used;
    for (const char *name : GetParam().used)
        used.insert(QString::fromUtf8(name));
    EXPECT_EQ(deduplicateName(used, QString::fromUtf8(GetParam().name)), QString::fromUtf8(GetParam().expected));
    // The chosen name is added to the set as well, so a caller can pass a list of names through
    // one set and get distinct results.
    EXPECT_TRUE(used.contains(QString::fromUtf8(GetParam().expected)));
}

// Numbering starts at 2 and goes before the last dot: "x.tar.gz" gives "x.tar (2).gz". A dot at
// the very start does not begin an ending, so ".env" gives ".env (2)". With "a.txt" and "a
// (2).txt" both taken, the next is 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeduplicateName,
    ::testing::Values(NameCase{"free", {}, "report.pdf", "report.pdf"},
                      NameCase{"second", {"report.pdf"}, "report.pdf", "report (2).pdf"},
                      NameCase{"third", {"a.txt", "a (2).txt"}, "a.txt", "a (3).txt"},
                      NameCase{"dotfile", {".env"}, ".env", ".env (2)"},
                      NameCase{"no_ending", {"README"}, "README", "README (2)"},
                      NameCase{"last_dot", {"x.tar.gz"}, "x.tar.gz", "x.tar (2).gz"}),
    [](const auto &info) { return std::string(info.param.label); });

// The unit is chosen from the byte count before rounding: 1048575 is one byte short of a megabyte,
// so it stays in kilobytes, and 1023.999 rounds to "1024.0". 1536 / 1024 gives "1.5".
TEST(HumanSize, UnitsAtTheirBounds)
{
    const std::vector<std::pair<qint64, const char *>> cases = {
        {0, "0 Б"},           {1023, "1023 Б"},       {1024, "1.0 КБ"},       {1536, "1.5 КБ"},
        {1048575, "1024.0 КБ"}, {1048576, "1.0 МБ"}, {5 * 1048576 + 524288, "5.5 МБ"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(humanSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(SafeFileName, ReducesToAPlainBaseName)
{
    // Both kinds of slash separate folders, and only the last part is kept. Leading dots, hyphens
    // and blanks go in any mixture, so a name can be neither hidden nor taken for a command-line
    // option; control characters go too, while spaces inside the name stay.
    const std::vector<std::pair<const char *, const char *>> kept = {
        {"report.pdf", "report.pdf"},   {"x/y.png", "y.png"},         {"..\\..\\boot.ini", "boot.ini"},
        {"/etc/passwd", "passwd"},      {"-rf", "rf"},                {".bashrc", "bashrc"},
        {"--.-x.txt", "x.txt"},         {"a\nb\x01.txt", "ab.txt"},   {"  Отчёт  .docx", "Отчёт  .docx"},
        {" -rf", "rf"},                 {" . -x.txt", "x.txt"},       {"\t--help", "help"},
        // Marks that turn the text around would hide the real ending.
        {"x\u202Efdp.exe", "xfdp.exe"}, {"a\u2067b\u2069.txt", "ab.txt"}, {"\u200Fx\u200E.txt", "x.txt"},
        {"x\u0085y.txt", "xy.txt"},
    };
    for (const auto &[name, expected] : kept)
        EXPECT_EQ(safeFileName(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
    // Nothing is left of these after the reduction, and the function returns no name rather than
    // inventing one.
    for (const char *refused : {"", ".", "..", "x/..", "a/", "-", "...", "/", "\\", " ..", " . ", "x/ .."})
        EXPECT_EQ(safeFileName(QString::fromUtf8(refused)), std::nullopt) << refused;
    // The limit counts UTF-8 bytes, not characters: 300 Cyrillic letters of two bytes each plus
    // ".txt" make 604 bytes, while common Linux file systems allow 255 in a name.
    const QString longName = QString(300, QChar(0x0436)) + QStringLiteral(".txt");
    const auto cut = safeFileName(longName);
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->toUtf8().size(), 255);
}

TEST_F(AttachmentStoreTest, AddingKeepsTheBytesUnderTheIdAndOneRow)
{
    const AttachmentOutboxRow row = store->addUnbound("abc", QStringLiteral("text/plain"), QStringLiteral("a.txt"));
    EXPECT_TRUE(isAttachmentId(row.id));
    EXPECT_EQ(row.size, 3);
    EXPECT_EQ(row.sha256, QString::fromLatin1(QCryptographicHash::hash("abc", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(row.createdAt, now);
    EXPECT_FALSE(row.uploaded);
    EXPECT_FALSE(row.taskId);
    EXPECT_FALSE(row.commentId);
    // The returned row must equal the stored one in full, so callers can use it without reading
    // the outbox again.
    EXPECT_EQ(replica->outboxById(row.id), row);
    const QString path = dir.filePath("attachments/" + row.id);
    ASSERT_EQ(store->localFile(row.id), path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "abc");
    // Neither the group nor others may read the stored bytes.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // Hidden files are counted too, so a temporary file left behind by the write would show up.
    EXPECT_EQ(QDir(dir.filePath("attachments")).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no leftovers";

    store->removeUnbound(row.id);
    EXPECT_FALSE(replica->outboxById(row.id));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(AttachmentStoreTest, ABoundUploadedEntryIsPublishedInTheSamePass)
{
    const AttachmentOutboxRow early = store->addUnbound("one", std::nullopt, QStringLiteral("one.bin"));
    // Gives the second entry a later creation time; with equal times "oldest first" would not
    // decide the order.
    now += 10;
    const AttachmentOutboxRow late = store->addUnbound("two", std::nullopt, QStringLiteral("two.bin"));
    // Uploading does not wait for a binding: both entries are sent while they belong to no task,
    // and only publishing is put off.
    runTask(store->flush());
    EXPECT_EQ(uploader->uploaded, (QStringList{early.id, late.id})) << "oldest first";
    EXPECT_TRUE(replica->outboxById(early.id)->uploaded);
    EXPECT_TRUE(attachmentOps().empty()) << "unbound entries are not published";

    store->bind({early.id}, taskId);
    runTask(store->flush());
    EXPECT_EQ(uploader->uploaded.size(), 2) << "not uploaded again";
    // Publishing ends the outbox row's life; from here on the replica's attachment row stands for
    // the file.
    EXPECT_FALSE(replica->outboxById(early.id));
    const auto published = replica->attachment(early.id);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->taskId, taskId);
    EXPECT_FALSE(published->commentId);
    EXPECT_EQ(published->name, "one.bin");
    EXPECT_EQ(published->size, 3);
    EXPECT_EQ(attachmentOps().size(), 1u);
    EXPECT_TRUE(store->localFile(early.id)) << "the file stays as the local copy";
}

TEST_F(AttachmentStoreTest, ACommentAttachmentCarriesCommentAndTask)
{
    const QString commentId = runTask(client->comment(taskId, QStringLiteral("см. файл")));
    const AttachmentOutboxRow row = store->addUnbound("png", QStringLiteral("image/png"), QStringLiteral("shot.png"));
    store->bind({row.id}, taskId, commentId);
    runTask(store->flush());
    const auto published = replica->attachment(row.id);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->taskId, taskId);
    EXPECT_EQ(published->commentId, commentId);
    EXPECT_EQ(published->mime, "image/png");

    // Bound to the comment alone, the comment's task is taken.
    const AttachmentOutboxRow alone = store->addUnbound("x", std::nullopt, QStringLiteral("x.txt"));
    // A binding without a task is enough when a comment is given, as the published row still needs
    // the task it belongs to.
    store->bind({alone.id}, std::nullopt, commentId);
    runTask(store->flush());
    ASSERT_TRUE(replica->attachment(alone.id));
    EXPECT_EQ(replica->attachment(alone.id)->taskId, taskId);
}

TEST_F(AttachmentStoreTest, WhileUnreachableEntriesWaitThenGoOldestFirst)
{
    uploader->reachable = false;
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        // Spaces the creation times a second apart, so that the order of the later uploads is
        // fixed.
        now += 1000;
        ids << store->addUnbound(QByteArray(1, char('a' + i)), std::nullopt, QStringLiteral("f%1").arg(i)).id;
    }
    store->bind(ids, taskId);
    runTask(store->flush());
    // A failed upload keeps its row and its binding, so the next flush can finish the work without
    // another bind().
    EXPECT_EQ(replica->outboxAll().size(), 3u);
    EXPECT_TRUE(attachmentOps().empty());
    EXPECT_FALSE(store->isFlushing()) << "a failed upload does not leave the flag set";

    uploader->reachable = true;
    runTask(store->flush());
    // Equality also shows that the failed first round sent nothing and that no entry went twice.
    EXPECT_EQ(uploader->uploaded, ids);
    EXPECT_TRUE(replica->outboxAll().empty());
    EXPECT_EQ(attachmentOps().size(), 3u);
}

TEST_F(AttachmentStoreTest, AnEntryWithoutItsFileIsDropped)
{
    const AttachmentOutboxRow row = store->addUnbound("gone", std::nullopt, QStringLiteral("g.txt"));
    store->bind({row.id}, taskId);
    // Removes the file behind the store's back. Without bytes the entry could never be uploaded,
    // so the flush drops its row instead of retrying it forever.
    ASSERT_TRUE(QFile::remove(dir.filePath("attachments/" + row.id)));
    runTask(store->flush());
    EXPECT_FALSE(replica->outboxById(row.id));
    EXPECT_TRUE(uploader->uploaded.isEmpty());
    EXPECT_TRUE(attachmentOps().empty());

    // A symbolic link in the place of the file is not followed.
    const AttachmentOutboxRow linked = store->addUnbound("mine", std::nullopt, QStringLiteral("m.txt"));
    const QString path = dir.filePath("attachments/" + linked.id);
    QFile::remove(path);
    // The link's target is readable, so following it would succeed and send this text to the
    // server under the attachment's id.
    QFile secret(dir.filePath("secret"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("private");
    secret.close();
    ASSERT_TRUE(QFile::link(secret.fileName(), path));
    runTask(store->flush());
    EXPECT_TRUE(uploader->uploaded.isEmpty());
    // The link counts as a missing file: the row goes, just as for the deleted one above.
    EXPECT_FALSE(replica->outboxById(linked.id));
}

TEST_F(AttachmentStoreTest, CleanupRemovesStaleUnboundEntriesAndStrayFiles)
{
    const AttachmentOutboxRow stale = store->addUnbound("old", std::nullopt, QStringLiteral("old.txt"));
    const AttachmentOutboxRow bound = store->addUnbound("kept", std::nullopt, QStringLiteral("kept.txt"));
    store->bind({bound.id}, taskId);
    // Puts the fresh entry one second after the stale one. When the clock later moves on by
    // exactly the age limit, the stale entry is a second over it and the fresh one exactly at it.
    now += 1000;
    const AttachmentOutboxRow fresh = store->addUnbound("new", std::nullopt, QStringLiteral("new.txt"));

    const QString folder = dir.filePath("attachments");
    // Makes a file that has no outbox row, so the cleanup has only the file's own modification
    // time to judge it by.
    auto writeStray = [&](const QString &name) {
        QFile stray(folder + "/" + name);
        EXPECT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.write("x");
    };
    writeStray("stray-old");
    writeStray("stray-new");
    const QString publishedId = newAttachmentId();
    writeStray(publishedId); // the local copy of a published attachment
    // Publishes through the client, without the store, so only the replica's attachment row speaks
    // for keeping this file.
    client->attachUploaded(publishedId, taskId, std::nullopt, "p.txt", std::nullopt, 1, std::nullopt);
    ASSERT_TRUE(QDir(folder).mkdir("empty-dir"));
    ASSERT_TRUE(QFile::link(folder + "/nowhere", folder + "/dangling"));

    // 24 hours and 1 second after the first two entries.
    now += AttachmentStore::orphanAgeMs;
    // Modification times come from the system clock, not from the injected one, so they have to be
    // set by hand. The published file is aged as well: it must stay because it is published, not
    // because it is young.
    for (const QString &name : {QStringLiteral("stray-old"), publishedId, QStringLiteral("empty-dir"),
                                QStringLiteral("dangling")})
        age(folder + "/" + name, AttachmentStore::orphanAgeMs + 1000);
    // One minute short of the limit, so this stray file has to survive.
    age(folder + "/stray-new", AttachmentStore::orphanAgeMs - 60'000);
    store->cleanupOrphans();

    EXPECT_FALSE(replica->outboxById(stale.id));
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + stale.id));
    EXPECT_TRUE(replica->outboxById(bound.id)) << "a bound entry of any age stays";
    EXPECT_TRUE(replica->outboxById(fresh.id)) << "exactly a day old is not older than a day";
    // QDir leaves out links to missing targets unless System is given; without it the check on the
    // dangling link would pass even if the link were still there.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_FALSE(left.contains("stray-old"));
    EXPECT_FALSE(left.contains("empty-dir"));
    EXPECT_FALSE(left.contains("dangling"));
    EXPECT_TRUE(left.contains("stray-new"));
    EXPECT_TRUE(left.contains(publishedId));
    EXPECT_TRUE(left.contains(bound.id));
    EXPECT_TRUE(left.contains(fresh.id));
}

TEST_F(AttachmentStoreTest, AClosedStoreTouchesNothing)
{
    uploader->reachable = true;
    const AttachmentOutboxRow row = store->addUnbound("a", std::nullopt, QStringLiteral("a"));
    // After this, bind() and flush() quietly do nothing, while addUnbound() throws, since its
    // caller would otherwise believe the bytes were kept.
    store->close();
    store->bind({row.id}, taskId);
    runTask(store->flush());
    EXPECT_TRUE(uploader->uploaded.isEmpty());
    EXPECT_FALSE(replica->outboxById(row.id)->taskId);
    EXPECT_THROW(store->addUnbound("b", std::nullopt, QStringLiteral("b")), AttachmentError);
}

// Sign-out closes the store while an upload is under way: when the upload
// returns, nothing is marked or published over the closed replica.
TEST_F(AttachmentStoreTest, AStoreClosedDuringAnUploadPublishesNothing)
{
    const AttachmentOutboxRow row = store->addUnbound("a", std::nullopt, QStringLiteral("a"));
    store->bind({row.id}, taskId);
    uploader->hold = true;
    // A QCoro task runs at the call up to its first suspension, so the flush is already under way
    // when close() comes.
    QCoro::Task<void> flushing = store->flush();
    store->close();
    uploader->hold = false;
    // The hold is lifted before this, so the upload itself can succeed; what must not follow is
    // the marking and publishing.
    runTask(std::move(flushing));
    EXPECT_FALSE(replica->outboxById(row.id)->uploaded);
    EXPECT_TRUE(attachmentOps().empty());

    // A store destroyed during the upload is not touched afterwards either.
    auto other = std::make_unique<AttachmentStore>(dir.filePath("attachments"), *client, *replica, uploader,
                                                   [this] { return now; });
    uploader->hold = true;
    // The first store left its entry bound and not uploaded in the shared outbox, so this second
    // store has something to send.
    QCoro::Task<void> second = other->flush();
    other.reset();
    uploader->hold = false;
    runTask(std::move(second));
    EXPECT_TRUE(attachmentOps().empty());
    // The upload can outlast the flush that started it. Waiting for it here keeps its coroutine
    // from running on into the fixture's teardown.
    EXPECT_TRUE(orvane::test::waitUntil([&] { return uploader->active == 0; }));
}

// The flush ends with its store's close or end, even while its upload has
// not returned: nothing is left waiting on an upload that may never answer.
TEST_F(AttachmentStoreTest, AFlushEndsWithItsStoreWhileTheUploadStillWaits)
{
    // In the second round the first round's entry is still in the outbox, so two are pending; an
    // active count of one then shows that uploads go one at a time.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "the store destroyed" : "the store closed");
        auto other = std::make_unique<AttachmentStore>(dir.filePath("attachments"), *client, *replica, uploader,
                                                       [this] { return now; });
        const AttachmentOutboxRow row = other->addUnbound("a", std::nullopt, QStringLiteral("a"));
        other->bind({row.id}, taskId);
        uploader->hold = true;
        bool ended = false;
        // Takes its references as parameters, not captures, because a coroutine lambda's captures
        // live in the lambda object and not in the coroutine's frame. The store is used only to
        // start the flush, so it may be gone when the wait returns.
        auto flushing = [](AttachmentStore &store, bool &ended) -> QCoro::Task<void> {
            co_await store.flush();
            ended = true;
        };
        QCoro::Task<void> running = flushing(*other, ended);
        // Makes sure the flush has reached the uploader; ending the store earlier would not test a
        // waiting upload.
        ASSERT_TRUE(orvane::test::waitUntil([&] { return uploader->active == 1; }));
        if (destroyed)
            other.reset();
        else
            other->close();
        // The hold is still set, so only the end of the store can let the flush finish.
        EXPECT_TRUE(orvane::test::waitUntil([&] { return ended; }, 2000));
        EXPECT_EQ(uploader->active, 1) << "the upload is still held";
        uploader->hold = false;
        // Lets the released upload run out before the next round counts active uploads again.
        EXPECT_TRUE(orvane::test::waitUntil([&] { return uploader->active == 0; }));
        EXPECT_FALSE(replica->outboxById(row.id)->uploaded);
        EXPECT_TRUE(attachmentOps().empty());
    }
}

TEST_F(AttachmentStoreTest, ViewerCopiesGoToAPrivateFolderUnderTheBaseName)
{
    const AttachmentOutboxRow row = store->addUnbound("png!", QStringLiteral("image/png"), QStringLiteral("y.png"));
    const QString source = *store->localFile(row.id);
    const QString folder = viewerFolder(dir.filePath("open"));
    // Qt keeps permissions as one hexadecimal digit per class of user, so 0x0077 selects the
    // group's and the others' bits. The stat() below checks the octal mode itself, including that
    // the owner has full access.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions()) << "0700";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const QString target = materializeForViewer(source, QStringLiteral("x/y.png"), folder);
    EXPECT_EQ(target, folder + "/y.png");
    QFile shown(target);
    ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
    EXPECT_EQ(shown.readAll(), "png!");

    // A link planted under the name is replaced, not written through.
    QFile victim(dir.filePath("victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep me");
    victim.close();
    // QFile::link() does not replace an existing name, so the place is cleared first.
    QFile::remove(folder + "/z.png");
    ASSERT_TRUE(QFile::link(victim.fileName(), folder + "/z.png"));
    materializeForViewer(source, QStringLiteral("z.png"), folder);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "keep me");
    // The name now holds a regular file of its own; the unchanged victim alone would not show that
    // the link is gone.
    EXPECT_FALSE(QFileInfo(folder + "/z.png").isSymLink());

    // These leave no base name to write under. Taken literally, ".." would mean the folder that
    // holds the replica, which is why the replica file is checked afterwards.
    for (const char *bad : {"..", ".", "", "a/.."})
        EXPECT_THROW(materializeForViewer(source, QString::fromLatin1(bad), folder), AttachmentError) << bad;
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("replica.sqlite3")));

    // A folder that is a link to somewhere else is refused.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("elsewhere")));
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("open-link")));
    EXPECT_THROW(viewerFolder(dir.filePath("open-link")), AttachmentError);
}

TEST_F(AttachmentStoreTest, ProgramsAndScriptsAreRecognised)
{
    // Returns the full path; the file is closed when the local object goes, so its bytes are on
    // hand for the next reader.
    auto fileWith = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString plain = fileWith("plain", "%PDF-1.7 ...");
    // The literal is split because a hexadecimal escape takes in any hex digits that follow, and
    // the E of ELF is one. The length is given since the bytes are data, not text.
    const QString elf = fileWith("elf", QByteArray("\x7f" "ELF\x02\x01", 6));
    const QString script = fileWith("script", "#!/bin/sh\nrm -rf ~\n");
    const QString macho = fileWith("macho", QByteArray("\xcf\xfa\xed\xfe\x07", 5));
    const QString pe = fileWith("pe", "MZ\x90\x00");
    EXPECT_FALSE(looksExecutable(plain, "report.pdf"));
    EXPECT_FALSE(looksExecutable(plain, "photo.JPG"));
    EXPECT_TRUE(looksExecutable(elf, "report.pdf")) << "content wins over the name";
    EXPECT_TRUE(looksExecutable(script, "notes.txt"));
    EXPECT_TRUE(looksExecutable(macho, "x"));
    EXPECT_TRUE(looksExecutable(pe, "x"));
    // The content is plain here, so the ending alone decides, in any letter case, as "Setup.EXE"
    // shows.
    for (const char *name : {"run.sh", "Setup.EXE", "start.desktop", "x.command", "tool.AppImage", "a.jar", "b.py"})
        EXPECT_TRUE(looksExecutable(plain, QString::fromLatin1(name))) << name;
    // Has to come last: once the execute bit is set, the plain file counts as executable under any
    // name and the checks above would no longer hold.
    QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(looksExecutable(plain, "report.pdf")) << "an execute bit";
}
