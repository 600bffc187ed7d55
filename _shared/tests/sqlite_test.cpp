#include "_shared/replica/sqlite.h"
#include "support/testing/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#if defined(__linux__)
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace orvane;
using orvane::test::waitUntil;

namespace {

// A parameterised case's name: its name field.
template <typename Case>
std::string nameOf(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

// A database file in a folder of its own.
struct InTemporaryFolder {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("t.sqlite3")); }
};

struct SqliteTest : ::testing::Test, InTemporaryFolder {};

} // namespace

TEST_F(SqliteTest, BindsAndReadsEveryTypeByIndexAndByName)
{
    Database db = Database::open(path());
    db.applyStandardPragmas();
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");

    const QByteArray blob("\x00\x01\xff", 3);
    const QString text = QStringLiteral("Задача ✓ 𝑥");
    Statement insert = db.prepare("INSERT INTO t (i, r, s, b, n) VALUES (?, ?, :s, @b, $n)");
    insert.bind(1, Q_INT64_C(9007199254740993)).bind(2, 2.5).bind("s", text).bind("@b", blob).bind("$n", nullptr);
    insert.run();
    EXPECT_EQ(db.changes(), 1);
    EXPECT_EQ(db.lastInsertRowid(), 1);

    insert.reset();
    insert.bindAll(-1, 0.0, QString(), QByteArray(), std::optional<QString>(QStringLiteral("x")));
    insert.run();
    EXPECT_EQ(db.lastInsertRowid(), 2);

    Statement select = db.prepare("SELECT i, r, s, b, n FROM t ORDER BY id");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.int64("i"), Q_INT64_C(9007199254740993));
    EXPECT_DOUBLE_EQ(select.real("r"), 2.5);
    EXPECT_EQ(select.text("s"), text);
    EXPECT_EQ(select.blob("b"), blob);
    EXPECT_TRUE(select.isNull("n"));
    EXPECT_EQ(select.optText("n"), std::nullopt);
    EXPECT_EQ(select.rowJson().dump(), R"({"i":9007199254740993,"r":2.5,"s":"Задача ✓ 𝑥","b":"AAH/","n":null})");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.int64(0), -1);
    EXPECT_EQ(select.text(2), QString()); // a null QString binds as empty text, not NULL
    EXPECT_FALSE(select.isNull(2));
    EXPECT_EQ(select.optText("n"), QStringLiteral("x"));
    EXPECT_FALSE(select.step());

    EXPECT_THROW(select.columnIndex("missing"), SqliteError);
    EXPECT_THROW(insert.parameterIndex("missing"), SqliteError);
}

TEST_F(SqliteTest, AWriteThatFindsAnotherConnectionsTransactionWaitsForIt)
{
    Database db = Database::open(path());
    db.applyStandardPragmas();
    db.exec("CREATE TABLE waited (v)");
    {
        Database other = Database::open(path());
        other.applyStandardPragmas();
        other.exec("BEGIN IMMEDIATE");
        std::atomic<bool> trying{false};
        std::optional<QString> failure;
        std::thread writer([&] {
            trying = true;
            try {
                db.exec("INSERT INTO waited VALUES (1)");
            } catch (const SqliteError &error) {
                failure = error.message();
            }
        });
        while (!trying)
            std::this_thread::yield();
        other.exec("INSERT INTO waited VALUES (0)");
        other.exec("COMMIT");
        writer.join();
        EXPECT_FALSE(failure) << failure->toStdString();
        Statement count = db.prepare("SELECT count(*) FROM waited");
        ASSERT_TRUE(count.step());
        EXPECT_EQ(count.int64(0), 2);
    }
}

TEST_F(SqliteTest, StandardPragmas)
{
    Database db = Database::open(path());
    db.applyStandardPragmas();
    Statement mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), QStringLiteral("wal"));
    Statement fk = db.prepare("PRAGMA foreign_keys");
    ASSERT_TRUE(fk.step());
    EXPECT_EQ(fk.int64(0), 1);
    db.exec("CREATE TABLE t (v)");
    Statement pageSize = db.prepare("PRAGMA page_size");
    ASSERT_TRUE(pageSize.step());
    EXPECT_EQ(pageSize.int64(0), 16384);
}

// An index of another form is replaced in one step: when the new form
// cannot be made (here a unique index over duplicate values), the old index
// is still there.
TEST_F(SqliteTest, AnIndexThatCannotBeRemadeKeepsItsOldForm)
{
    Database db = Database::open(path());
    db.exec("CREATE TABLE t (a INTEGER, b INTEGER)");
    db.exec("INSERT INTO t VALUES (1, 1), (1, 2)");
    const char *plain = "CREATE INDEX t_a ON t (a)";
    db.ensureIndex("t_a", plain);
    EXPECT_THROW(db.ensureIndex("t_a", "CREATE UNIQUE INDEX t_a ON t (a)"), SqliteError);
    const auto stored = [&] {
        Statement sql = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 't_a'");
        return sql.step() ? sql.text(0) : QString();
    };
    EXPECT_EQ(stored(), QString::fromLatin1(plain));
    db.ensureIndex("t_a", "CREATE INDEX t_a ON t (a, b)");
    EXPECT_EQ(stored(), QStringLiteral("CREATE INDEX t_a ON t (a, b)"));
}

TEST_F(SqliteTest, ErrorsCarrySqliteMessageAndCode)
{
    Database db = Database::open(path());
    db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)");
    try {
        db.prepare("SELEKT 1");
        FAIL();
    } catch (const SqliteError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("syntax error"))) << e.what();
    }
    db.exec("INSERT INTO t VALUES ('a')");
    Statement dup = db.prepare("INSERT INTO t VALUES (?)");
    dup.bind(1, "a");
    try {
        dup.run();
        FAIL();
    } catch (const SqliteError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("UNIQUE"))) << e.what();
        EXPECT_EQ(e.code(), 19); // SQLITE_CONSTRAINT
    }
    // The failed statement can run again with another value.
    dup.bind(1, "b");
    dup.run();
    EXPECT_EQ(db.changes(), 1);
    // Derived from the project's base.
    EXPECT_THROW(db.exec("nonsense"), Error);
}

TEST_F(SqliteTest, DamagedFileFailsAtFirstStatement)
{
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'Z'));
    }
    Database db = Database::open(path());
    EXPECT_THROW(db.applyStandardPragmas(), SqliteError);
}

TEST_F(SqliteTest, TransactionsCommitRollBackAndNestAsSavepoints)
{
    Database db = Database::open(path());
    db.applyStandardPragmas();
    db.exec("CREATE TABLE t (v INTEGER)");
    auto count = [&] {
        Statement s = db.prepare("SELECT count(*) FROM t");
        s.step();
        return s.int64(0);
    };

    {
        Transaction tx(db);
        db.exec("INSERT INTO t VALUES (1)");
    } // no commit: rolled back
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(db.inTransaction());

    {
        Transaction outer(db);
        db.exec("INSERT INTO t VALUES (1)");
        {
            Transaction inner(db);
            db.exec("INSERT INTO t VALUES (2)");
        } // inner rolled back alone
        {
            Transaction inner(db);
            db.exec("INSERT INTO t VALUES (3)");
            inner.commit();
        }
        EXPECT_TRUE(db.inTransaction());
        outer.commit();
    }
    EXPECT_EQ(count(), 2);

    EXPECT_THROW(db.inTx([&] {
        db.exec("INSERT INTO t VALUES (4)");
        throw Error("boom");
    }),
                 Error);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(db.inTx([&] {
        db.exec("INSERT INTO t VALUES (5)");
        return 42;
    }),
              42);
    EXPECT_EQ(count(), 3);
}

TEST_F(SqliteTest, CachedStatementsComeBackResetAndSurviveClose)
{
    Database db = Database::open(path());
    db.exec("CREATE TABLE t (v INTEGER)");
    for (int i = 0; i < 3; ++i) {
        db.cached("INSERT INTO t VALUES (?)").bind(1, i).run();
    }
    Statement &sum = db.cached("SELECT sum(v) FROM t");
    ASSERT_TRUE(sum.step());
    EXPECT_EQ(sum.int64(0), 3);
    Statement &again = db.cached("SELECT sum(v) FROM t");
    EXPECT_EQ(&again, &sum);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.int64(0), 3);
    db.close();
    EXPECT_FALSE(db.isOpen());
    db.close();
    EXPECT_THROW(db.exec("SELECT 1"), SqliteError);
}

// The normal level holds at once; the full one returns before the next
// statement outside a transaction, whichever way it comes (prepared, from
// the cache, executed or a transaction begun), never inside a transaction.
TEST_F(SqliteTest, FullSynchronousLevelReturnsBeforeTheNextStatement)
{
    Database db = Database::open(path());
    db.applyStandardPragmas();
    db.exec("CREATE TABLE t (v INTEGER)");
    // Read without going through the wrapper, which would settle the level.
    const auto level = [&] {
        sqlite3_stmt *raw = nullptr;
        sqlite3_prepare_v2(db.handle(), "PRAGMA synchronous", -1, &raw, nullptr);
        sqlite3_step(raw);
        const int value = sqlite3_column_int(raw, 0);
        sqlite3_finalize(raw);
        return value;
    };
    constexpr int kNormal = 1;
    constexpr int kFull = 2;
    EXPECT_EQ(level(), kFull);

    const std::vector<std::pair<const char *, std::function<void()>>> nextStatements = {
        {"prepared", [&] { db.prepare("SELECT 1").step(); }},
        {"cached", [&] { db.cached("INSERT INTO t VALUES (1)").run(); }},
        {"executed", [&] { db.exec("INSERT INTO t VALUES (2)"); }},
        {"transaction", [&] { db.inTx([&] { db.exec("INSERT INTO t VALUES (3)"); }); }},
    };
    for (const auto &[name, next] : nextStatements) {
        SCOPED_TRACE(name);
        db.setSynchronous(Database::Synchronous::Normal);
        EXPECT_EQ(level(), kNormal);
        db.inTx([&] { db.exec("INSERT INTO t VALUES (0)"); });
        EXPECT_EQ(level(), kNormal);
        db.setSynchronous(Database::Synchronous::Full);
        EXPECT_EQ(level(), kNormal); // nothing ran yet
        next();
        EXPECT_EQ(level(), kFull);
    }

    // A transaction keeps the level it began with.
    db.setSynchronous(Database::Synchronous::Normal);
    db.exec("BEGIN");
    db.setSynchronous(Database::Synchronous::Full);
    db.exec("INSERT INTO t VALUES (4)");
    EXPECT_EQ(level(), kNormal);
    db.exec("COMMIT");
    db.prepare("SELECT 1");
    EXPECT_EQ(level(), kFull);
}

// Who copies the WAL into the file: the background thread once a commit
// leaves `pages` pages in the WAL, the committing connection itself once it
// leaves `bound`, and nobody below both (SQLite's own automatic checkpoint
// is replaced).
struct CheckpointCase {
    const char *name;
    int pages;
    int bound;
    bool byCommit; // the file has grown when the commits return
    bool grows;    // it grows (within a few seconds)
};

[[maybe_unused]] void PrintTo(const CheckpointCase &c, std::ostream *out)
{
    *out << c.name;
}

class BackgroundCheckpoints : public ::testing::TestWithParam<CheckpointCase>, protected InTemporaryFolder {};

TEST_P(BackgroundCheckpoints, CopyTheLogIntoTheFileByTheirLimits)
{
    const CheckpointCase c = GetParam();
    constexpr int kRows = 40;
    {
        Database db = Database::open(path());
        db.applyStandardPragmas();
        db.exec("CREATE TABLE t (v BLOB)");
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const qint64 before = QFileInfo(path()).size();
        db.checkpointInBackground(c.pages, c.bound);
        const QByteArray blob(20'000, 'x');
        for (int i = 0; i < kRows; ++i) {
            db.inTx([&] { db.cached("INSERT INTO t VALUES (?)").bind(1, blob).run(); });
        }
        if (c.byCommit) {
            EXPECT_GT(QFileInfo(path()).size(), before);
        }
        bool grown = false;
        for (int wait = 0; wait < (c.grows ? 500 : 50) && !grown; ++wait) {
            grown = QFileInfo(path()).size() > before;
            if (!grown) {
                QThread::msleep(10);
            }
        }
        EXPECT_EQ(grown, c.grows);
        // The thread stops with the connection, which still takes the last
        // checkpoint itself.
    }
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral("-wal")));
    Database again = Database::open(path());
    Statement rows = again.prepare("SELECT count(*), sum(length(v)) FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.int64(0), kRows);
    EXPECT_EQ(rows.int64(1), qint64(kRows) * 20'000);
}

INSTANTIATE_TEST_SUITE_P(Limits, BackgroundCheckpoints,
                         ::testing::Values(CheckpointCase{"ByTheThread", 8, 1'000'000, false, true},
                                           CheckpointCase{"ByTheCommitAtTheBound", 1'000'000, 8, true, true},
                                           CheckpointCase{"NotBelowEither", 1'000'000, 1'000'000, false, false}),
                         nameOf<CheckpointCase>);

// A writer that starts the log again after a checkpoint cuts its file back
// (a truncation that can wait for the disk, inside a commit) only when the
// log had grown past the bound, as it does when the thread falls behind.
struct WalCutCase {
    const char *name;
    int bound;
    bool cutBack;
};

[[maybe_unused]] void PrintTo(const WalCutCase &c, std::ostream *out)
{
    *out << c.name;
}

class WalFileSize : public ::testing::TestWithParam<WalCutCase>, protected InTemporaryFolder {};

TEST_P(WalFileSize, IsCutBackOnlyPastTheBound)
{
    const WalCutCase c = GetParam();
    Database db = Database::open(path());
    db.applyStandardPragmas();
    db.exec("CREATE TABLE t (v BLOB)");
    db.checkpointInBackground(1'000'000, c.bound);
    const QString wal = path() + QStringLiteral("-wal");
    // About 110 pages of 16 KiB in one commit, then a checkpoint that copies
    // them all (the commit's own, past the bound).
    const QByteArray blob(20'000, 'x');
    db.inTx([&] {
        for (int i = 0; i < 80; ++i) {
            db.cached("INSERT INTO t VALUES (?)").bind(1, blob).run();
        }
    });
    db.exec("PRAGMA wal_checkpoint(PASSIVE)");
    const qint64 grown = QFileInfo(wal).size();
    ASSERT_GT(grown, 64 * 16384);
    // The next commit starts the log again from its beginning.
    db.exec("INSERT INTO t VALUES (1)");
    const qint64 after = QFileInfo(wal).size();
    if (c.cutBack) {
        EXPECT_LE(after, qint64(c.bound) * 16384);
    } else {
        EXPECT_EQ(after, grown);
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, WalFileSize,
                         ::testing::Values(WalCutCase{"PastTheBound", 64, true},
                                           WalCutCase{"BelowTheBound", 1'000'000, false}),
                         nameOf<WalCutCase>);

// Writers that can wait are asked to while the WAL holds more than half of
// its bound and more than the thread has copied: once the thread has copied
// it all, the next commit starts the WAL again from its beginning, with no
// checkpoint inside a commit.  A reader that holds the thread back makes
// them wait no longer than the limit, counted again for each new WAL.
TEST_F(SqliteTest, WritersAreAskedForQuietUntilTheThreadHasCopiedTheLog)
{
    Database db = Database::open(path());
    db.applyStandardPragmas();
    db.exec("CREATE TABLE t (v BLOB)");
    EXPECT_FALSE(db.logWantsQuiet()); // no thread
    db.checkpointInBackground(8, 64);
    const QByteArray blob(20'000, 'x');
    const auto fill = [&] {
        db.inTx([&] {
            for (int i = 0; i < 30; ++i) {
                db.cached("INSERT INTO t VALUES (?)").bind(1, blob).run();
            }
        });
    };
    // Whether it was kept from copying, the frames in the WAL and how many
    // of them are copied, as a checkpoint that copies nothing new reports.
    const auto checkpoint = [&] {
        Statement row = db.prepare("PRAGMA wal_checkpoint(PASSIVE)");
        EXPECT_TRUE(row.step());
        return std::array<qint64, 3>{row.int64(0), row.int64(1), row.int64(2)};
    };
    const auto logFrames = [&] { return checkpoint()[1]; };

    fill(); // about 40 pages: past half the bound
    ASSERT_TRUE(waitUntil([&] { return !db.logWantsQuiet(); }));
    db.exec("INSERT INTO t VALUES (1)");
    EXPECT_LE(logFrames(), 2) << "the WAL did not start again";

    // Another connection reading an old snapshot keeps the thread from
    // copying past it.
    Database reader = Database::open(path());
    const auto heldBack = [&](const char *when) {
        SCOPED_TRACE(when);
        reader.exec("BEGIN");
        Statement read = reader.prepare("SELECT count(*) FROM t");
        ASSERT_TRUE(read.step());
        fill();
        EXPECT_TRUE(db.logWantsQuiet());
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil([&] { return !db.logWantsQuiet(); }, 10'000));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, Database::kQuietLimit - std::chrono::milliseconds(50));
        read.reset();
        reader.exec("COMMIT");
    };
    heldBack("the first WAL");
    // Copied at last (here by this connection, unless the thread is at it),
    // the WAL starts again at the next commit, and the writers wait for the
    // new one as for the first.
    ASSERT_TRUE(waitUntil([&] {
        const auto [busy, frames, copied] = checkpoint();
        return busy == 0 && frames == copied;
    }));
    db.exec("INSERT INTO t VALUES (1)");
    EXPECT_LE(logFrames(), 2) << "the WAL did not start again";
    heldBack("the WAL after it");
}

// After a checkpoint of the thread that copied the whole WAL, a writer that
// asks for quiet waits while the thread's own write starts the WAL again
// (its new header written and waited for on the thread, not in a writer's
// commit): the writer's next commit only appends to the new WAL.  The write
// changes nothing stored.
TEST_F(SqliteTest, TheThreadStartsTheLogAgainAfterCopyingItAll)
{
    Database db = Database::open(path());
    db.applyStandardPragmas();
    db.exec("CREATE TABLE t (v BLOB)");
    db.exec("PRAGMA user_version=7");
    const QString wal = path() + QStringLiteral("-wal");
    // The WAL's header as the file holds it (its salts change with each
    // new WAL).
    const auto header = [&] {
        QFile file(wal);
        return file.open(QIODevice::ReadOnly) ? file.read(32) : QByteArray();
    };
    const auto logFrames = [&] {
        Statement row = db.prepare("PRAGMA wal_checkpoint(PASSIVE)");
        EXPECT_TRUE(row.step());
        return row.int64(1);
    };
    db.checkpointInBackground(8, 1'000'000);
    const QByteArray blob(20'000, 'x');
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        db.inTx([&] {
            for (int i = 0; i < 30; ++i) {
                db.cached("INSERT INTO t VALUES (?)").bind(1, blob).run();
            }
        });
        // (Read after the commit: a commit that finds the WAL all copied
        // starts it again itself, before its own frames.)
        const QByteArray before = header();
        // A writer that can wait asks for quiet, as a pull's slices do, and
        // waits; no commit of this connection meanwhile.
        ASSERT_TRUE(waitUntil([&] { return !db.logWantsQuiet() && header() != before; }, 10'000))
            << "the WAL was not started again by the thread";
        const QByteArray started = header();
        db.exec("INSERT INTO t VALUES (1)");
        EXPECT_EQ(header(), started) << "the writer's commit started the WAL again itself";
        EXPECT_LE(logFrames(), 3);
    }
    Database again = Database::open(path());
    Statement rows = again.prepare("SELECT count(*), sum(length(v) = 20000) FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.int64(0), 93);
    EXPECT_EQ(rows.int64(1), 90);
    EXPECT_EQ(scalar(again, "PRAGMA user_version"), 7);
}

#if defined(__linux__)
// The checkpoint thread runs nicer than the thread that started it, so that
// on a shared processor the writer's pieces of work are not cut in two.
TEST_F(SqliteTest, TheCheckpointThreadYieldsToTheWriter)
{
    if (getpriority(PRIO_PROCESS, 0) >= 19)
        GTEST_SKIP() << "this thread is as nice as a thread can be";
    Database db = Database::open(path());
    db.applyStandardPragmas();
    db.checkpointInBackground(8, 64);
    // The thread's nice value (the 19th field of its stat line), found by
    // its name.
    const auto threadNice = []() -> std::optional<int> {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "checkpoint")
                continue;
            QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // After the name in parentheses: state is field 3, nice field 19.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 16)
                return fields[16].toInt();
        }
        return std::nullopt;
    };
    std::optional<int> nice;
    ASSERT_TRUE(waitUntil([&] { return (nice = threadNice()) && *nice != getpriority(PRIO_PROCESS, 0); }))
        << "no thread named checkpoint, or not nicer than this one";
    EXPECT_EQ(*nice, std::min(19, getpriority(PRIO_PROCESS, 0) + Database::kCheckpointNiceAbove));
}

// A statement that rewrites many pages already written in its transaction
// keeps their old form (its statement journal) in memory: a file for it
// would be created and deleted in the temporary directory, a change to the
// directory that can wait for the disk.
TEST_F(SqliteTest, StatementJournalsStayInMemory)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // Where SQLite makes its temporary files, for this test.
    sqlite3_temp_directory = sqlite3_mprintf("%s", temporary.path().toUtf8().constData());
    struct Restore {
        ~Restore()
        {
            sqlite3_free(sqlite3_temp_directory);
            sqlite3_temp_directory = nullptr;
        }
    } restore;
    // Files created there while `work` runs.
    const auto filesMade = [&](const std::function<void()> &work) {
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(watch, 0);
        inotify_add_watch(watch, temporary.path().toUtf8().constData(), IN_CREATE);
        work();
        int made = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                made += (event->mask & IN_CREATE) ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        return made;
    };
    const auto rewriteTwice = [](Database &db) {
        db.exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, body TEXT UNIQUE)");
        db.exec("DELETE FROM t");
        db.inTx([&] {
            for (int i = 0; i < 2000; ++i) {
                db.cached("INSERT INTO t (body) VALUES (?)").bind(1, QString::number(i).repeated(100)).run();
            }
            db.exec("UPDATE t SET body = body || 'a'");
            db.exec("UPDATE t SET body = body || 'b'");
        });
    };

    Database plain = Database::open(dir.filePath(QStringLiteral("plain.sqlite3")));
    plain.exec("PRAGMA journal_mode=WAL");
    plain.exec("PRAGMA temp_store=FILE");
    EXPECT_GT(filesMade([&] { rewriteTwice(plain); }), 0) << "the case no longer needs a statement journal on disk";

    Database db = Database::open(path());
    db.applyStandardPragmas();
    EXPECT_EQ(filesMade([&] { rewriteTwice(db); }), 0);
}
#endif

// Bound texts are stored as QString::toUtf8 writes them, whatever the
// parameter held before (each parameter keeps its buffer).
TEST_F(SqliteTest, BoundTextsAreStoredAsToUtf8WritesThem)
{
    Database db = Database::open(path());
    db.exec("CREATE TABLE t (v TEXT)");
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"long Cyrillic", QStringLiteral("Комментарий с текстом средней длины и упоминанием @m1.").repeated(20)},
        {"ASCII after a longer text", QStringLiteral("short")},
        {"empty", QStringLiteral("")},
        {"emoji", QStringLiteral("😀 ёжик")},
        {"lone high surrogate", QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b")},
        {"lone low surrogate at the start", QString(QChar(0xDE00)) + QStringLiteral("x")},
        {"high surrogate at the end", QStringLiteral("x") + QChar(0xD83D)},
        {"three-byte characters", QStringLiteral("€ 日本語")},
    };
    Statement &insert = db.cached("INSERT INTO t VALUES (?)");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        insert.reset();
        insert.bind(1, c.text).run();
        Statement stored = db.prepare("SELECT CAST(v AS BLOB) FROM t WHERE rowid = last_insert_rowid()");
        ASSERT_TRUE(stored.step());
        EXPECT_EQ(stored.blob(0), c.text.toUtf8());
    }
}

namespace {

struct Utf8Case {
    const char *name;
    QByteArray bytes;
};

[[maybe_unused]] void PrintTo(const Utf8Case &c, std::ostream *out)
{
    *out << c.name;
}

struct StoredTextTest : ::testing::TestWithParam<Utf8Case> {};

} // namespace

// A stored text reads back as Qt decodes its bytes, whatever they are.
TEST_P(StoredTextTest, ReadsAsQtDecodesItsBytes)
{
    const QByteArray &bytes = GetParam().bytes;
    EXPECT_EQ(utf8Text(bytes.constData(), bytes.size()), QString::fromUtf8(bytes));
    EXPECT_EQ(utf8Text(bytes.constData(), bytes.size()).isNull(), QString::fromUtf8(bytes).isNull());

    Database db = Database::openMemory();
    Statement s = db.prepare("SELECT CAST(? AS TEXT)");
    s.bind(1, bytes.isNull() ? QByteArray("") : bytes);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), QString::fromUtf8(bytes));
}

namespace {

// Texts of every kind of UTF-8, well-formed or not.
const std::vector<Utf8Case> &utf8Cases()
{
    static const std::vector<Utf8Case> cases = {
        Utf8Case{"empty", QByteArray("")}, Utf8Case{"ascii_short", QByteArray("task-1")},
        Utf8Case{"ascii_blocks", QByteArray("0123456789abcdef0123456789ABCDEF-tail")},
        Utf8Case{"cyrillic", QByteArray("Задача про ёжика")},
        Utf8Case{"cyrillic_after_ascii_block", QByteArray("abcdefgh ж")},
        Utf8Case{"latin_and_greek", QByteArray("Straße ΣΊΣΥΦΟΣ çà")},
        Utf8Case{"three_byte", QByteArray("готово ✓ 完成")}, Utf8Case{"four_byte", QByteArray("смайл 😀 𝑥")},
        Utf8Case{"byte_order_mark", QByteArray("\xEF\xBB\xBFтекст")},
        Utf8Case{"lone_continuation", QByteArray("ab\x80" "cd")},
        Utf8Case{"overlong_two_byte", QByteArray("ab\xC0\x80" "cd\xC1\xBF")},
        Utf8Case{"lead_at_the_end", QByteArray("текст\xD0")},
        Utf8Case{"lead_before_ascii", QByteArray("\xD0" "a\xD1")},
        Utf8Case{"invalid_byte", QByteArray("\xFFтекст\xFE")},
        Utf8Case{"encoded_surrogate", QByteArray("a\xED\xA0\x80" "b")},
        Utf8Case{"nul_inside", QByteArray("a\0b\xD0\x96", 5)},
        Utf8Case{"long_cyrillic", QByteArray("Описание задачи, несколько слов текста для правдоподобия. ").repeated(20)},
    };
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Texts, StoredTextTest, ::testing::ValuesIn(utf8Cases()), nameOf<Utf8Case>);
