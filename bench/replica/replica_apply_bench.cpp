// Applying pulled operations: 100,000 operations in pages of 500 into a
// replica that already holds 100,000 task rows.  Half of the operations edit
// existing tasks (newer versions), half add new comments.  Identifiers are
// ULIDs, as rows and operations made by devices have.
//
// BM_BareSqliteLoop does the same statements on the same file through the
// bare SQLite API, with every text prepared beforehand: the floor that the
// apply path is measured against.  It runs on the replica's own connection,
// so it shares its settings (page size, page cache, checkpoints on their own
// thread) and the triggers of the derived data.  BM_BareSetBasedLoop does
// them several rows to a statement, as the apply path writes a page: the
// floor of set-based writes, with the derived data and without it.
//
// BENCH_SQL, when set, is executed on the connection after it is opened (for
// trying pragmas).  The counter wal_frames_per_page is the WAL frames
// (database pages) that one pulled page commits, page_reads_per_page the
// database pages that applying it read from the file (page cache misses).

#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

using namespace orvane;

namespace {

constexpr int kRows = 100'000;
constexpr int kOps = 100'000;
constexpr int kPage = 500;

std::vector<QString> g_taskIds;

qint64 g_ulidTime = 1'700'000'000'000;
UlidFactory g_ulids([] { return g_ulidTime++; });

TaskRow task(int i, HlcVersion v)
{
    TaskRow t;
    t.id = g_taskIds[std::size_t(i)];
    t.projectId = QStringLiteral("p%1").arg(i % 20);
    t.projectOrder = i;
    t.status = QStringLiteral("open");
    t.authorId = QStringLiteral("m1");
    t.performerId = QStringLiteral("m2");
    t.title = QStringLiteral("Задача номер %1").arg(i);
    t.description = QStringLiteral("Описание задачи, несколько слов текста для правдоподобия.");
    t.createdAt = 1'700'000'000'000 + i;
    t.setVersion(v);
    return t;
}

CommentRow comment(int i, HlcVersion v)
{
    CommentRow c;
    c.id = g_ulids.next();
    c.taskId = g_taskIds[std::size_t(i % kRows)];
    c.authorId = QStringLiteral("m2");
    c.message = QStringLiteral("Комментарий %1 с текстом средней длины и упоминанием @m1.").arg(i);
    c.createdAt = 1'700'000'100'000 + i;
    c.setVersion(v);
    return c;
}

void applyInPages(Replica &replica, const std::vector<Op> &ops)
{
    for (std::size_t from = 0; from < ops.size(); from += kPage) {
        const std::size_t to = std::min(ops.size(), from + kPage);
        replica.applyRemote(std::vector<Op>(ops.begin() + qsizetype(from), ops.begin() + qsizetype(to)));
        replica.deliverPendingChanges();
    }
}

// A replica seeded with the task rows, and the pages of operations to apply.
std::vector<std::vector<Op>> prepare(Replica &replica, bool unreadState)
{
    if (qEnvironmentVariableIsSet("BENCH_SQL")) {
        replica.db().exec(qgetenv("BENCH_SQL").toStdString());
    }
    // "unread_state:0": without the upkeep of the derived unread state (its
    // triggers dropped on this connection's file), for its share of the cost.
    if (!unreadState) {
        for (const char *name : {"unread_task_insert", "unread_task_update", "unread_task_move", "unread_task_delete",
                                 "unread_comment_insert", "unread_comment_update", "unread_comment_delete",
                                 "unread_mark_insert", "unread_mark_update", "unread_mark_delete"}) {
            replica.db().exec(std::string("DROP TRIGGER IF EXISTS ") + name);
        }
    }

    if (g_taskIds.empty()) {
        for (int i = 0; i < kRows; ++i) {
            g_taskIds.push_back(g_ulids.next());
        }
    }
    std::vector<Op> seed;
    seed.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        seed.push_back(task(i, {1'000'000 + i, 0, QStringLiteral("dev-seed")})
                           .toOp(QStringLiteral("upsert_task"), QStringLiteral("m1"), g_ulids.next()));
    }
    applyInPages(replica, seed);
    seed.clear();

    std::vector<Op> ops;
    ops.reserve(kOps);
    for (int i = 0; i < kOps; ++i) {
        const HlcVersion v{2'000'000 + i, 0, QStringLiteral("dev-remote")};
        if (i % 2 == 0) {
            TaskRow t = task((i * 7) % kRows, v);
            t.status = QStringLiteral("in_progress");
            ops.push_back(t.toOp(QStringLiteral("upsert_task"), QStringLiteral("m2"), g_ulids.next(),
                                 HlcVersion{1'000'000, 0, QStringLiteral("dev-seed")}));
        } else {
            ops.push_back(
                comment(i, v).toOp(QStringLiteral("upsert_comment"), QStringLiteral("m2"), g_ulids.next()));
        }
    }

    // Pages as the sync engine receives them from the wire.
    std::vector<std::vector<Op>> pages;
    for (std::size_t from = 0; from < ops.size(); from += kPage) {
        const std::size_t to = std::min(ops.size(), from + kPage);
        pages.emplace_back(ops.begin() + qsizetype(from), ops.begin() + qsizetype(to));
    }
    replica.deliverPendingChanges();
    return pages;
}

// The measured part, the only part callgrind counts when it starts without
// instrumentation (valgrind --tool=callgrind --instr-atstart=no).
// Returns the pages applied.
[[gnu::noinline]] std::size_t applyTimed(Replica &replica, std::vector<std::vector<Op>> &pages, bool relaxed)
{
    // BENCH_PAGES, when set, applies only that many pages (for a profiler's run).
    const std::size_t count = qEnvironmentVariableIsSet("BENCH_PAGES")
                                  ? std::min(pages.size(), std::size_t(qEnvironmentVariableIntValue("BENCH_PAGES")))
                                  : pages.size();
    CALLGRIND_START_INSTRUMENTATION;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Op> &page = pages[i];
        if (relaxed) {
            benchmark::DoNotOptimize(replica.applyRemote(std::move(page)));
        } else {
            replica.inTx([&] { benchmark::DoNotOptimize(replica.applyRemote(std::move(page))); });
        }
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    return count;
}

void BM_ApplyPulledPages(benchmark::State &state)
{
    QTemporaryDir dir;
    auto replica = Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-local"));
    std::vector<std::vector<Op>> pages = prepare(*replica, state.range(1) != 0);
    // Pages the page cache wrote since (in WAL mode: the frames of the
    // commits), and the pages it had to read from the file.
    int written = 0;
    int missed = 0;
    int unused = 0;
    sqlite3_db_status(replica->db().handle(), SQLITE_DBSTATUS_CACHE_WRITE, &unused, &unused, 1);
    sqlite3_db_status(replica->db().handle(), SQLITE_DBSTATUS_CACHE_MISS, &unused, &unused, 1);
    // "relaxed:1" is the apply path as it is (a page commits at the normal
    // synchronous level); "relaxed:0" commits each page at the full level,
    // as every write did before.
    const bool relaxed = state.range(0) != 0;
    std::size_t applied = 0;
    for (auto _ : state) {
        applied = applyTimed(*replica, pages, relaxed);
    }
    replica->deliverPendingChanges();
    sqlite3_db_status(replica->db().handle(), SQLITE_DBSTATUS_CACHE_WRITE, &written, &unused, 0);
    sqlite3_db_status(replica->db().handle(), SQLITE_DBSTATUS_CACHE_MISS, &missed, &unused, 0);
    state.counters["wal_frames_per_page"] = double(written) / double(std::max<std::size_t>(applied, 1));
    state.counters["page_reads_per_page"] = double(missed) / double(std::max<std::size_t>(applied, 1));
    state.counters["ops_per_second"] =
        benchmark::Counter(double(applied * kPage) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same work through the bare SQLite API: per operation the log insert,
// the version lookup and the row's insert or update, with the texts already
// in UTF-8 and no JSON; one transaction per page at the normal level.
struct BareStatement {
    sqlite3_stmt *stmt = nullptr;
    BareStatement(sqlite3 *db, const char *sql) { sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr); }
    ~BareStatement() { sqlite3_finalize(stmt); }
    BareStatement &text(int i, const std::string &v)
    {
        sqlite3_bind_text(stmt, i, v.data(), int(v.size()), SQLITE_STATIC);
        return *this;
    }
    BareStatement &integer(int i, qint64 v)
    {
        sqlite3_bind_int64(stmt, i, v);
        return *this;
    }
    bool step() { return sqlite3_step(stmt) == SQLITE_ROW; }
    void done()
    {
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            qFatal("bare loop: %s", sqlite3_errmsg(sqlite3_db_handle(stmt)));
        }
        sqlite3_reset(stmt);
    }
};

struct BareOp {
    bool task = false;
    std::string opId, device, actor, type, entity, log;
    qint64 ms = 0, counter = 0;
    std::vector<std::string> texts; // the row's text columns
    std::vector<qint64> numbers;    // the row's number columns
};

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// The pages with their texts in UTF-8 and their rows read from the JSON.
std::vector<std::vector<BareOp>> barePages(const std::vector<std::vector<Op>> &pages)
{
    std::vector<std::vector<BareOp>> bare;
    for (const std::vector<Op> &page : pages) {
        std::vector<BareOp> &out = bare.emplace_back();
        for (const Op &op : page) {
            BareOp b;
            b.task = op.opType == QStringLiteral("upsert_task");
            b.opId = utf8(op.opId);
            b.device = utf8(op.deviceId);
            b.actor = utf8(op.actorId);
            b.type = utf8(op.opType);
            b.entity = utf8(op.entityId);
            b.log = op.toLogText().toStdString();
            b.ms = op.hlcMs;
            b.counter = op.hlcCounter;
            if (b.task) {
                const TaskRow t = TaskRow::fromJson(op.payload);
                b.texts = {utf8(t.id), utf8(t.projectId), utf8(t.status), utf8(t.authorId), utf8(*t.performerId),
                           utf8(t.title), utf8(t.description), utf8(t.attachments)};
                b.numbers = {*t.projectOrder, t.createdAt};
            } else {
                const CommentRow c = CommentRow::fromJson(op.payload);
                b.texts = {utf8(c.id), utf8(c.taskId), utf8(c.authorId), utf8(c.message)};
                b.numbers = {c.createdAt};
            }
            out.push_back(std::move(b));
        }
    }
    return bare;
}

void BM_BareSqliteLoop(benchmark::State &state)
{
    QTemporaryDir dir;
    auto replica = Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-local"));
    std::vector<std::vector<Op>> pages = prepare(*replica, state.range(0) != 0);
    const std::vector<std::vector<BareOp>> bare = barePages(pages);
    sqlite3 *db = replica->db().handle();
    BareStatement begin(db, "BEGIN IMMEDIATE");
    BareStatement commit(db, "COMMIT");
    BareStatement log(db, "INSERT OR IGNORE INTO op_log (op_id, device_id, actor_id, hlc_ms, hlc_counter, op_type, "
                          "entity_id, payload) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    BareStatement taskVersion(db, "SELECT hlc_ms, hlc_counter, device_id, project_id, deleted FROM task WHERE id = ?");
    BareStatement taskUpdate(db, "UPDATE OR FAIL task SET project_order = ?3, status = ?4, author_id = ?5, "
                                 "performer_id = ?6, deadline = ?7, title = ?8, description = ?9, attachments = ?10, "
                                 "created_at = ?11, hlc_ms = ?13, hlc_counter = ?14, device_id = ?15 WHERE id = ?1");
    BareStatement commentVersion(db, "SELECT hlc_ms, hlc_counter, device_id FROM comment WHERE id = ?");
    BareStatement commentInsert(db, "INSERT OR FAIL INTO comment (id, task_id, author_id, message, created_at, "
                                    "edited_at, deleted, created_hlc_ms, created_hlc_counter, created_device_id, "
                                    "hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, NULL, 0, ?6, ?7, ?8, ?6, ?7, ?8)");
    replica->db().setSynchronous(Database::Synchronous::Normal);
    for (auto _ : state) {
        for (const std::vector<BareOp> &page : bare) {
            begin.done();
            for (const BareOp &op : page) {
                log.text(1, op.opId).text(2, op.device).text(3, op.actor).integer(4, op.ms).integer(5, op.counter);
                log.text(6, op.type).text(7, op.entity).text(8, op.log).done();
                if (op.task) {
                    taskVersion.text(1, op.texts[0]);
                    const bool newer = !taskVersion.step() || sqlite3_column_int64(taskVersion.stmt, 0) < op.ms;
                    sqlite3_reset(taskVersion.stmt);
                    if (newer) {
                        taskUpdate.text(1, op.texts[0]).integer(3, op.numbers[0]).text(4, op.texts[2]);
                        taskUpdate.text(5, op.texts[3]).text(6, op.texts[4]).text(8, op.texts[5]).text(9, op.texts[6]);
                        taskUpdate.text(10, op.texts[7]).integer(11, op.numbers[1]).integer(13, op.ms);
                        taskUpdate.integer(14, op.counter).text(15, op.device).done();
                    }
                } else {
                    commentVersion.text(1, op.texts[0]);
                    const bool found = commentVersion.step();
                    sqlite3_reset(commentVersion.stmt);
                    if (!found) {
                        commentInsert.text(1, op.texts[0]).text(2, op.texts[1]).text(3, op.texts[2]);
                        commentInsert.text(4, op.texts[3]).integer(5, op.numbers[0]).integer(6, op.ms);
                        commentInsert.integer(7, op.counter).text(8, op.device).done();
                    }
                }
            }
            commit.done();
        }
    }
    replica->db().setSynchronous(Database::Synchronous::Full);
    state.counters["ops_per_second"] =
        benchmark::Counter(double(kOps) * double(state.iterations()), benchmark::Counter::kIsRate);
}


// The same work with several rows per statement (up to kChunk): the log
// inserts, the task updates (UPDATE ... FROM VALUES) and the comment inserts
// of a page each in a few statements, the version lookups one per row.  The
// floor of set-based writes.  "derived:0" drops the derived data (search
// triggers and indexes, unread state) first: the schema's own tables only.
constexpr int kChunk = 100;

std::string placeholders(int columns, int rows)
{
    std::string row = "(";
    for (int c = 0; c < columns; ++c) {
        row += c ? ", ?" : "?";
    }
    row += ")";
    std::string all;
    for (int r = 0; r < rows; ++r) {
        all += r ? ", " + row : row;
    }
    return all;
}

void BM_BareSetBasedLoop(benchmark::State &state)
{
    QTemporaryDir dir;
    auto replica = Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-local"));
    const bool derived = state.range(0) != 0;
    std::vector<std::vector<Op>> pages = prepare(*replica, derived);
    if (!derived) {
        for (const char *name : {"search_task_insert", "search_task_update", "search_task_delete", "search_comment_insert",
                                 "search_comment_update", "search_comment_delete"}) {
            replica->db().exec(std::string("DROP TRIGGER IF EXISTS ") + name);
        }
        replica->db().exec("DROP INDEX IF EXISTS idx_task_recent");
        replica->db().exec("DROP INDEX IF EXISTS idx_comment_recent");
    }
    const std::vector<std::vector<BareOp>> bare = barePages(pages);
    sqlite3 *db = replica->db().handle();
    BareStatement begin(db, "BEGIN IMMEDIATE");
    BareStatement commit(db, "COMMIT");
    // Statements by their number of rows (1..kChunk), made when first needed.
    std::map<int, std::unique_ptr<BareStatement>> logs, updates, inserts;
    auto statement = [&](std::map<int, std::unique_ptr<BareStatement>> &cache, int rows,
                         const std::function<std::string(int)> &sql) -> BareStatement & {
        auto &slot = cache[rows];
        if (!slot) {
            slot = std::make_unique<BareStatement>(db, sql(rows).c_str());
            if (!slot->stmt) {
                qFatal("bare set-based loop: %s", sqlite3_errmsg(db));
            }
        }
        return *slot;
    };
    // The rows in statements of up to kChunk rows, row R's parameters at R * stride.
    auto writeInChunks = [&](const std::vector<const BareOp *> &rows, std::map<int, std::unique_ptr<BareStatement>> &cache,
                             const std::function<std::string(int)> &sql, int stride,
                             const std::function<void(BareStatement &, const BareOp &, int)> &bind) {
        for (std::size_t from = 0; from < rows.size(); from += kChunk) {
            const int n = int(std::min<std::size_t>(kChunk, rows.size() - from));
            BareStatement &s = statement(cache, n, sql);
            for (int r = 0; r < n; ++r) {
                bind(s, *rows[from + std::size_t(r)], r * stride);
            }
            s.done();
        }
    };
    auto logSql = [](int rows) {
        return "INSERT OR IGNORE INTO op_log (op_id, device_id, actor_id, hlc_ms, hlc_counter, op_type, entity_id, "
               "payload) VALUES " + placeholders(8, rows);
    };
    auto updateSql = [](int rows) {
        return "UPDATE OR FAIL task SET project_order = v.column2, status = v.column3, author_id = v.column4, "
               "performer_id = v.column5, title = v.column6, description = v.column7, attachments = v.column8, "
               "created_at = v.column9, hlc_ms = v.column10, hlc_counter = v.column11, device_id = v.column12 "
               "FROM (VALUES " + placeholders(12, rows) + ") AS v WHERE task.id = v.column1";
    };
    auto insertSql = [](int rows) {
        std::string values;
        for (int r = 0; r < rows; ++r) {
            values += r ? ", " : "";
            values += "(?, ?, ?, ?, ?, NULL, 0, ?, ?, ?, ?, ?, ?)";
        }
        return "INSERT OR FAIL INTO comment (id, task_id, author_id, message, created_at, edited_at, deleted, "
               "created_hlc_ms, created_hlc_counter, created_device_id, hlc_ms, hlc_counter, device_id) VALUES "
               + values;
    };
    BareStatement taskVersion(db, "SELECT hlc_ms FROM task WHERE id = ?");
    BareStatement commentVersion(db, "SELECT 1 FROM comment WHERE id = ?");
    replica->db().setSynchronous(Database::Synchronous::Normal);
    std::vector<const BareOp *> logRows, taskRows, commentRows;
    const std::size_t count = qEnvironmentVariableIsSet("BENCH_PAGES")
                                  ? std::min(bare.size(), std::size_t(qEnvironmentVariableIntValue("BENCH_PAGES")))
                                  : bare.size();
    for (auto _ : state) {
        CALLGRIND_START_INSTRUMENTATION;
        for (std::size_t pageAt = 0; pageAt < count; ++pageAt) {
            const std::vector<BareOp> &page = bare[pageAt];
            begin.done();
            logRows.clear();
            taskRows.clear();
            commentRows.clear();
            for (const BareOp &op : page) {
                logRows.push_back(&op);
                if (op.task) {
                    taskVersion.text(1, op.texts[0]);
                    if (!taskVersion.step() || sqlite3_column_int64(taskVersion.stmt, 0) < op.ms) {
                        taskRows.push_back(&op);
                    }
                    sqlite3_reset(taskVersion.stmt);
                } else {
                    commentVersion.text(1, op.texts[0]);
                    if (!commentVersion.step()) {
                        commentRows.push_back(&op);
                    }
                    sqlite3_reset(commentVersion.stmt);
                }
            }
            writeInChunks(logRows, logs, logSql, 8, [](BareStatement &s, const BareOp &op, int at) {
                s.text(at + 1, op.opId).text(at + 2, op.device).text(at + 3, op.actor).integer(at + 4, op.ms);
                s.integer(at + 5, op.counter).text(at + 6, op.type).text(at + 7, op.entity).text(at + 8, op.log);
            });
            writeInChunks(taskRows, updates, updateSql, 12, [](BareStatement &s, const BareOp &op, int at) {
                s.text(at + 1, op.texts[0]).integer(at + 2, op.numbers[0]).text(at + 3, op.texts[2]);
                s.text(at + 4, op.texts[3]).text(at + 5, op.texts[4]).text(at + 6, op.texts[5]);
                s.text(at + 7, op.texts[6]).text(at + 8, op.texts[7]).integer(at + 9, op.numbers[1]);
                s.integer(at + 10, op.ms).integer(at + 11, op.counter).text(at + 12, op.device);
            });
            writeInChunks(commentRows, inserts, insertSql, 11, [](BareStatement &s, const BareOp &op, int at) {
                s.text(at + 1, op.texts[0]).text(at + 2, op.texts[1]).text(at + 3, op.texts[2]);
                s.text(at + 4, op.texts[3]).integer(at + 5, op.numbers[0]).integer(at + 6, op.ms);
                s.integer(at + 7, op.counter).text(at + 8, op.device).integer(at + 9, op.ms);
                s.integer(at + 10, op.counter).text(at + 11, op.device);
            });
            commit.done();
        }
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    replica->db().setSynchronous(Database::Synchronous::Full);
    state.counters["ops_per_second"] =
        benchmark::Counter(double(count * kPage) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_BareSqliteLoop)
    ->ArgNames({"unread_state"})
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_BareSetBasedLoop)
    ->ArgNames({"derived"})
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_ApplyPulledPages)
    ->ArgNames({"relaxed", "unread_state"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
