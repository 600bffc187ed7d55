#include "replica_fixture.h"

#include <QFile>

#include <gmock/gmock.h>
#include <sqlite3.h>

using namespace orvane;
using namespace orvane::test;

namespace {

QStringList names(Database &db, const char *type)
{
    // Without the derived search index, the unread state and their own
    // indexes, which the search and unread tests look at.
    Statement s = db.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite%' "
                             "AND name NOT LIKE 'search\\_%' ESCAPE '\\' AND name NOT LIKE 'unread\\_%' ESCAPE '\\' "
                             "AND name NOT IN ('derived_state', "
                             "'idx_task_recent', 'idx_comment_recent') ORDER BY name");
    s.bind(1, type);
    QStringList out;
    while (s.step()) {
        out << s.text(0);
    }
    return out;
}

QStringList columns(Database &db, const QString &table)
{
    Statement s = db.prepare(("PRAGMA table_info(" + table + ")").toStdString());
    QStringList out;
    while (s.step()) {
        out << s.text(1);
    }
    return out;
}

QString version3(const char *base = "")
{
    return QString::fromLatin1(base) + QStringLiteral("hlc_ms,hlc_counter,device_id");
}

// What an open of a file wrote: its commits, and the synchronised tables it
// dropped.
struct OpenWrites {
    int commits = 0;
    std::vector<std::string> dropped;
};

OpenWrites openAndClose(const QString &file)
{
    OpenWrites writes;
    Database db = Database::open(file);
    sqlite3 *handle = db.handle();
    sqlite3_commit_hook(
        handle,
        [](void *w) {
            ++static_cast<OpenWrites *>(w)->commits;
            return 0;
        },
        &writes);
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_STMT,
        [](unsigned, void *w, void *, void *sql) {
            const QString text = QString::fromUtf8(static_cast<const char *>(sql));
            for (const char *table : Replica::tableNames()) {
                if (text == QLatin1String("DROP TABLE IF EXISTS ") + QLatin1String(table)) {
                    static_cast<OpenWrites *>(w)->dropped.emplace_back(table);
                }
            }
            return 0;
        },
        &writes);
    std::unique_ptr<Replica> replica = Replica::opened(std::move(db), file, QStringLiteral("dev-local"));
    sqlite3_commit_hook(handle, nullptr, nullptr);
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    replica->close();
    return writes;
}

// Everything an open makes in a file: its schema, its meta keys, the derived
// data's records (the schema's version each file was checked at left out)
// and the settings of the search indexes.
std::vector<std::string> madeContents(const QString &file)
{
    Database db = Database::open(file);
    std::vector<std::string> out;
    const auto rows = [&](const char *sql) {
        Statement s = db.prepare(sql);
        while (s.step()) {
            out.push_back((s.text(0) + QLatin1Char('|') + s.text(1) + QLatin1Char('|') + s.text(2)).toStdString());
        }
    };
    rows("SELECT type || ' ' || name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
    rows("SELECT 'meta', key, value FROM meta ORDER BY key");
    rows("SELECT 'derived', key, CASE key WHEN 'checked_schema' THEN substr(value, instr(value, ' ')) ELSE value END "
         "FROM derived_state ORDER BY key");
    for (const char *fts : {"search_task_fts", "search_comment_fts", "search_task_short", "search_comment_short"}) {
        rows((std::string("SELECT '") + fts + "', k, v FROM " + fts + "_config ORDER BY k").c_str());
    }
    return out;
}

qint64 dataVersion(Database &db)
{
    Statement s = db.prepare("PRAGMA data_version");
    s.step();
    return s.int64(0);
}

struct ReplicaSchemaTest : ReplicaFixture {
    void SetUp() override {} // each test opens its own file

    // A file with one row in every synchronised table, a log entry and meta keys.
    void fillAndClose()
    {
        reopen();
        replica->setMeta(QStringLiteral("sync_pull_seq"), QStringLiteral("42"));
        replica->appendOp(opOf(sampleTask(QStringLiteral("t1"), {1000, 0, QStringLiteral("dev-local")}), "upsert_task",
                               QStringLiteral("op1")));
        replica->close();
        replica.reset();
    }

    void execOnFile(const char *sql)
    {
        Database db = Database::open(path());
        db.exec(sql);
    }
};

} // namespace

TEST_F(ReplicaSchemaTest, NewFileGetsEveryTableIndexAndColumn)
{
    reopen();
    Database &db = replica->db();
    EXPECT_EQ(names(db, "table"),
              QStringList({"attachment", "attachment_outbox", "comment", "device", "device_cmd", "member", "meta",
                           "op_log", "project", "project_member", "task", "task_like", "task_read"}));
    EXPECT_EQ(names(db, "index"), QStringList({"idx_attachment_task", "idx_comment_task", "idx_op_log_entity",
                                               "idx_op_log_members", "idx_op_log_order", "idx_task_project"}));
    const std::vector<std::pair<QString, QString>> expected = {
        {"meta", "key,value"},
        {"member", version3("id,kind,name,email,owner,is_owner,deleted,host,rules,")},
        {"project", version3("id,key,name,created_at,deleted,")},
        {"project_member", version3("project_id,member_id,role,deleted,")},
        {"task", version3("id,project_id,project_order,status,author_id,performer_id,deadline,title,description,"
                          "attachments,created_at,deleted,")},
        {"comment", version3("id,task_id,author_id,message,created_at,edited_at,deleted,")
                        + ",created_hlc_ms,created_hlc_counter,created_device_id"},
        {"task_like", version3("task_id,member_id,liked,")},
        {"attachment", version3("id,task_id,comment_id,name,mime,size,sha256,deleted,")},
        {"attachment_outbox", "id,task_id,comment_id,name,mime,size,sha256,created_at,uploaded"},
        {"device", version3("id,platform,name,caffeine,battery,")},
        {"device_cmd", version3("id,target_device_id,kind,payload,")},
        {"task_read", version3("task_id,")},
        {"op_log", "seq,op_id,device_id,actor_id,hlc_ms,hlc_counter,op_type,entity_id,payload"},
    };
    for (const auto &[table, cols] : expected) {
        EXPECT_EQ(columns(db, table).join(','), cols) << table.toStdString();
    }
    EXPECT_EQ(replica->selectJson("SELECT key, value FROM meta"), (std::vector<Json>{
                                                                       Json{{"key", "schema_version"}, {"value", "13"}},
                                                                   }));
    EXPECT_EQ(replica->getMeta(QStringLiteral("never_written")), std::nullopt);
    Statement mode = db.prepare("PRAGMA journal_mode");
    mode.step();
    EXPECT_EQ(mode.text(0), QStringLiteral("wal"));
}

TEST_F(ReplicaSchemaTest, ReopeningACurrentFileKeepsEverything)
{
    fillAndClose();
    reopen();
    EXPECT_EQ(replica->getMeta(QStringLiteral("sync_pull_seq")), QStringLiteral("42"));
    EXPECT_EQ(count("SELECT count(*) FROM task"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM op_log"), 1);
    EXPECT_EQ(replica->getMeta(QStringLiteral("schema_version")), QStringLiteral("13"));
}

TEST_F(ReplicaSchemaTest, AFileWithoutTheLogsParticipantIndexGetsItAndKeepsItsRows)
{
    fillAndClose();
    execOnFile("DROP INDEX idx_op_log_members");
    reopen();
    EXPECT_TRUE(names(replica->db(), "index").contains(QStringLiteral("idx_op_log_members")));
    EXPECT_EQ(count("SELECT count(*) FROM op_log"), 1);
    EXPECT_EQ(replica->getMeta(QStringLiteral("sync_pull_seq")), QStringLiteral("42"));
}

TEST_F(ReplicaSchemaTest, OlderOrIncompleteFilesAreRebuilt)
{
    const char *damage[] = {
        "UPDATE meta SET value = '12' WHERE key = 'schema_version'",
        "DELETE FROM meta WHERE key = 'schema_version'",
        "ALTER TABLE device DROP COLUMN battery",
        "ALTER TABLE device_cmd DROP COLUMN payload",
        // (A file of that era had no unread state, whose triggers read the column.)
        "DROP TRIGGER unread_task_insert; DROP TRIGGER unread_task_move; DROP TRIGGER unread_comment_insert; "
        "DROP TRIGGER unread_comment_update; DROP TRIGGER unread_comment_delete; "
        "ALTER TABLE comment DROP COLUMN created_device_id",
    };
    for (const char *sql : damage) {
        SCOPED_TRACE(sql);
        fillAndClose();
        execOnFile(sql);
        reopen();
        EXPECT_EQ(count("SELECT count(*) FROM task"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM op_log"), 0);
        EXPECT_EQ(replica->selectJson("SELECT key, value FROM meta"),
                  (std::vector<Json>{Json{{"key", "schema_version"}, {"value", "13"}}}));
        EXPECT_TRUE(columns(replica->db(), QStringLiteral("device")).contains(QStringLiteral("battery")));
        replica->close();
        replica.reset();
        QFile::remove(path());
    }
}

TEST_F(ReplicaSchemaTest, ANewFileIsMadeInOneCommitAsTheRebuildOfAFileWithoutVersionLeavesIt)
{
    const QString fresh = dir.filePath(QStringLiteral("new.sqlite3"));
    const OpenWrites made = openAndClose(fresh);
    // One commit switches the new file to WAL, one makes the rest of it;
    // nothing just made is dropped again.
    EXPECT_EQ(made.commits, 2);
    EXPECT_EQ(made.dropped, std::vector<std::string>());

    const QString versionless = dir.filePath(QStringLiteral("versionless.sqlite3"));
    Database(Database::open(versionless)).exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    const OpenWrites rebuilt = openAndClose(versionless);
    EXPECT_THAT(rebuilt.dropped, ::testing::Contains("task"));
    EXPECT_GT(rebuilt.commits, made.commits);

    const std::vector<std::string> contents = madeContents(fresh);
    EXPECT_THAT(contents, ::testing::Contains("meta|schema_version|13"));
    EXPECT_THAT(contents, ::testing::Contains("table search_task_fts|search_task_fts|CREATE VIRTUAL TABLE "
                                              "search_task_fts USING fts5(body, tokenize = 'trigram case_sensitive "
                                              "1', detail = 'none')"));
    EXPECT_EQ(contents, madeContents(versionless));

    // Both files show at the next open that their derived data is current:
    // it writes nothing.
    for (const QString &file : {fresh, versionless}) {
        SCOPED_TRACE(file.toStdString());
        Database watcher = Database::open(file);
        const qint64 before = dataVersion(watcher);
        const OpenWrites again = openAndClose(file);
        EXPECT_EQ(dataVersion(watcher), before);
        EXPECT_EQ(again.dropped, std::vector<std::string>());
    }
}

TEST_F(ReplicaSchemaTest, NewerSchemaIsRefusedWithoutTouchingTheFile)
{
    execOnFile("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
               "INSERT INTO meta VALUES ('schema_version', '14');"
               "CREATE TABLE task (id TEXT PRIMARY KEY, future TEXT);"
               "INSERT INTO task VALUES ('t1', 'x')");
    try {
        Replica::open(path(), QStringLiteral("dev"), clock());
        FAIL() << "opened a newer schema";
    } catch (const ReplicaStateError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Реплику создала более новая версия орвейна (схема 14)"));
    }
    Database db = Database::open(path());
    EXPECT_EQ(names(db, "table"), QStringList({"meta", "task"})); // nothing created
    EXPECT_EQ(names(db, "index"), QStringList());
    Statement row = db.prepare("SELECT future FROM task");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.text(0), QStringLiteral("x"));
}

TEST_F(ReplicaSchemaTest, ARefusedFileStaysByteIdenticalAlsoInRollbackJournalMode)
{
    // Written by another program in rollback-journal mode: opening it in WAL
    // mode would rewrite its header before the version test refuses it.
    for (const char *version : {"14", "thirteen"}) {
        SCOPED_TRACE(version);
        QFile::remove(path());
        {
            Database db = Database::open(path());
            db.exec("PRAGMA journal_mode=DELETE");
            db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
            Statement insert = db.prepare("INSERT INTO meta VALUES ('schema_version', ?)");
            insert.bind(1, version);
            insert.run();
        }
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        EXPECT_THROW(Replica::open(path(), QStringLiteral("dev"), clock()), ReplicaStateError);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        EXPECT_FALSE(QFile::exists(path() + "-wal"));
    }
}

TEST_F(ReplicaSchemaTest, BadFilesGiveAClearErrorAndLoseNothing)
{
    struct Case {
        const char *name;
        std::function<void()> make;
    };
    const QByteArray garbage = QByteArray("not a database at all ").repeated(400);
    const std::vector<Case> cases = {
        {"garbage bytes",
         [&] {
             QFile f(path());
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(garbage);
         }},
        {"another program's database",
         [&] { execOnFile("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me')"); }},
        {"version is not a number",
         [&] {
             execOnFile("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                        "INSERT INTO meta VALUES ('schema_version', 'thirteen')");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        c.make();
        EXPECT_THROW(Replica::open(path(), QStringLiteral("dev"), clock()), Error);
    }
    // The garbage file is unchanged after a refused open.
    QFile::remove(path());
    cases[0].make();
    EXPECT_THROW(Replica::open(path(), QStringLiteral("dev"), clock()), SqliteError);
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);
    f.close();
    // The foreign database keeps its rows and gets none of ours.
    QFile::remove(path());
    cases[1].make();
    EXPECT_THROW(Replica::open(path(), QStringLiteral("dev"), clock()), ReplicaStateError);
    Database db = Database::open(path());
    EXPECT_EQ(names(db, "table"), QStringList({"notes"}));
}

TEST_F(ReplicaSchemaTest, TransactionsRollBackAndClosedReplicaRefuses)
{
    reopen();
    EXPECT_THROW(replica->inTx([&] {
        replica->db().exec("INSERT INTO meta VALUES ('a', 'b')");
        replica->appendOp(opOf(sampleTask(QStringLiteral("t1"), {1000, 0, QStringLiteral("dev-local")}),
                               "upsert_task", QStringLiteral("op1")));
        throw Error("action failed");
    }),
                 Error);
    drain();
    EXPECT_EQ(replica->getMeta(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM op_log"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM task"), 0);
    EXPECT_TRUE(received.empty()); // the change inside the rolled-back transaction is dropped

    bool ended = false;
    QObject::connect(replica.get(), &Replica::changesClosed, [&] { ended = true; });
    replica->close();
    EXPECT_TRUE(ended);
    EXPECT_THROW(replica->getMeta(QStringLiteral("a")), ReplicaStateError);
    EXPECT_THROW(replica->opsSince(0), ReplicaStateError);
}

TEST_F(ReplicaSchemaTest, ASecondConnectionOnTheSameFileSeesCommittedWrites)
{
    reopen();
    auto background = Replica::open(path(), QStringLiteral("dev-local"), clock());
    EXPECT_TRUE(background->appendOp(
        opOf(sampleTask(QStringLiteral("t1"), {1000, 0, QStringLiteral("dev-local")}), "upsert_task", QStringLiteral("bg"))));
    background->close();
    EXPECT_EQ(replica->task(QStringLiteral("t1"))->title, QStringLiteral("Заголовок"));
    EXPECT_EQ(replica->ownOpsAfter(0), 1);
}
