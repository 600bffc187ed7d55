// The unread state: derived data the replica can always rebuild from its own
// tables, never synchronised and never part of the operation log.
//
// One row per live task: the task's own fields the unread rules read (project,
// status, author, creation time), whether it has been opened, its
// comments-read mark, and two of its live comments by creation version: the
// newest ("top") and the newest by an author other than the top's ("other").
// The newest comment not written by a viewer V is then the top when V did not
// write it, else the other; a task has an unread comment exactly when that
// one is unread.  Triggers stored with the table keep the rows current in the
// writer's own transaction, whatever program writes.
//
// Two counts in derived_state let an open see without reading the tables
// that the rows are those of the live tasks: the live tasks, kept by the
// triggers on task, and the rows, kept by triggers on the table itself, so
// that rows removed or added other than by the task triggers show as a
// difference (unreadStateProvedCurrent).
//
// Comments are ordered by (created_hlc_ms, created_hlc_counter,
// created_device_id, id).

#include "_shared/replica/replica.h"
#include "_shared/replica/unread_bulk.h"

#include <algorithm>
#include <array>
#include <string>

namespace orvane {

namespace {

// Raised when the table's form or its triggers change, so that an older
// state is rebuilt.
constexpr const char *kUnreadFormat = "8";

constexpr const char *kUnreadTable =
    "CREATE TABLE IF NOT EXISTS unread_state (project_id TEXT NOT NULL, task_id TEXT NOT NULL, "
    "status TEXT NOT NULL, author_id TEXT NOT NULL, created_at INTEGER NOT NULL, opened INTEGER NOT NULL, "
    "rc_ms INTEGER, rc_counter INTEGER, rc_device TEXT, "
    "top_id TEXT, top_author TEXT, top_ms INTEGER, top_counter INTEGER, top_device TEXT, "
    "other_id TEXT, other_ms INTEGER, other_counter INTEGER, other_device TEXT, "
    "live_comments INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (project_id, task_id)) WITHOUT ROWID";
constexpr const char *kUnreadIndex = "CREATE UNIQUE INDEX IF NOT EXISTS unread_state_task ON unread_state (task_id)";

// The rows that may be unread for some viewer, so that the unread reads of a
// project need not test every task: tasks never opened, by creation time,
// and tasks with comments whose newest comment is after their comments-read
// mark (or that have no mark), by that comment's milliseconds.  No comment of
// a task is after a mark its newest comment is not after, so a task outside
// both holds nothing unread for anyone.  Each holds the columns its count reads, so the
// count never looks up the row.  The reads name these indexes
// (unread_queries.cpp) and repeat their conditions word for word.
// Made when missing or of another form, also beside a state kept from
// before them.
struct CandidateIndex {
    const char *name;
    const char *sql;
};
constexpr std::array<CandidateIndex, 2> kUnreadCandidateIndexes = {{
    {"unread_state_fresh", "CREATE INDEX unread_state_fresh ON unread_state (project_id, created_at, author_id, "
                           "status, opened) WHERE opened = 0"},
    {"unread_state_unseen",
     "CREATE INDEX unread_state_unseen ON unread_state (project_id, top_ms, top_counter, top_device, top_author, "
     "other_ms, other_counter, other_device, rc_ms, rc_counter, rc_device, opened, created_at, author_id, status) "
     "WHERE top_ms IS NOT NULL AND (rc_ms IS NULL OR (top_ms, top_counter, top_device) > (rc_ms, rc_counter, "
     "rc_device))"},
}};

// The comment part of task X's row (X stands for the task id expression) from
// the comment table, when COND holds (tested on the row before the change);
// ADJUST is subtracted from the count (for a comment counted again after).
#define NEWEST_OF(X, MORE)                                                                                            \
    "FROM comment WHERE task_id = " X " AND deleted = 0" MORE " "                                                     \
    "ORDER BY created_hlc_ms DESC, created_hlc_counter DESC, created_device_id DESC, id DESC LIMIT 1"
#define UNREAD_RECOUNT_WHERE(X, COND, ADJUST)                                                                         \
    "UPDATE unread_state SET dirty = 0, "                                                                             \
    "live_comments = (SELECT count(*) FROM comment WHERE task_id = " X " AND deleted = 0)" ADJUST ", "               \
    "(top_id, top_author, top_ms, top_counter, top_device) = (SELECT id, author_id, created_hlc_ms, "                \
    "created_hlc_counter, created_device_id " NEWEST_OF(X, "") "), "                                                  \
    "(other_id, other_ms, other_counter, other_device) = (SELECT id, created_hlc_ms, created_hlc_counter, "          \
    "created_device_id " NEWEST_OF(X, " AND author_id <> (SELECT author_id " NEWEST_OF(X, "") ")") ") "              \
    "WHERE task_id = " X COND "; "
#define UNREAD_RECOUNT(X) UNREAD_RECOUNT_WHERE(X, " AND dirty = 1", "")

// A live comment `new` joins its task's row: it becomes the top when it is
// newer (T; the old top becoming the other when its author differs), or the
// other when it is older than the top, by another author and newer than the
// other (O).  For a comment already counted as the top or the other, the
// row is counted afresh (which changes nothing but the count).
#define NEW_KEY "(new.created_hlc_ms, new.created_hlc_counter, new.created_device_id, new.id)"
#define NEW_T "(top_id IS NULL OR " NEW_KEY " > (top_ms, top_counter, top_device, top_id))"
#define NEW_O "(other_id IS NULL OR " NEW_KEY " > (other_ms, other_counter, other_device, other_id))"
#define NEW_OTHER(COLUMN, TOP, NEW)                                                                                   \
    "CASE WHEN " NEW_T " AND top_author <> new.author_id THEN " TOP " WHEN NOT " NEW_T                                \
    " AND top_author <> new.author_id AND " NEW_O " THEN " NEW " ELSE " COLUMN " END"
#define NEW_TOP(COLUMN, NEW) "CASE WHEN " NEW_T " THEN " NEW " ELSE " COLUMN " END"
// The comment replaced a row in place (another program's INSERT OR REPLACE)
// that was the top or the other: the row is counted afresh instead.
#define NEW_REPLACED "new.id IN (top_id, other_id)"
#define NEW_SET(COLUMN, FRESH, ADDED) COLUMN " = CASE WHEN " NEW_REPLACED " THEN (" FRESH ") ELSE " ADDED " END"
#define FRESH_TOP(COLUMN) "SELECT " COLUMN " " NEWEST_OF("new.task_id", "")
#define FRESH_OTHER(COLUMN)                                                                                           \
    "SELECT " COLUMN " " NEWEST_OF("new.task_id", " AND author_id <> (SELECT author_id " NEWEST_OF("new.task_id", "") ")")
#define UNREAD_ADD_NEW                                                                                                \
    "UPDATE unread_state SET "                                                                                        \
    NEW_SET("live_comments", "SELECT count(*) FROM comment WHERE task_id = new.task_id AND deleted = 0",              \
            "live_comments + 1") ", "                                                                                 \
    NEW_SET("other_id", FRESH_OTHER("id"), NEW_OTHER("other_id", "top_id", "new.id")) ", "                            \
    NEW_SET("other_ms", FRESH_OTHER("created_hlc_ms"), NEW_OTHER("other_ms", "top_ms", "new.created_hlc_ms")) ", "    \
    NEW_SET("other_counter", FRESH_OTHER("created_hlc_counter"),                                                      \
            NEW_OTHER("other_counter", "top_counter", "new.created_hlc_counter")) ", "                                \
    NEW_SET("other_device", FRESH_OTHER("created_device_id"),                                                         \
            NEW_OTHER("other_device", "top_device", "new.created_device_id")) ", "                                    \
    NEW_SET("top_id", FRESH_TOP("id"), NEW_TOP("top_id", "new.id")) ", "                                              \
    NEW_SET("top_author", FRESH_TOP("author_id"), NEW_TOP("top_author", "new.author_id")) ", "                        \
    NEW_SET("top_ms", FRESH_TOP("created_hlc_ms"), NEW_TOP("top_ms", "new.created_hlc_ms")) ", "                      \
    NEW_SET("top_counter", FRESH_TOP("created_hlc_counter"), NEW_TOP("top_counter", "new.created_hlc_counter")) ", "  \
    NEW_SET("top_device", FRESH_TOP("created_device_id"), NEW_TOP("top_device", "new.created_device_id")) " "         \
    "WHERE task_id = new.task_id AND new.deleted = 0; "

// The live comment count as a comment `old` leaves.
#define UNREAD_UNCOUNT_OLD "UPDATE unread_state SET live_comments = live_comments - 1 WHERE task_id = old.task_id AND old.deleted = 0; "

// The task part of a new row for task `new` (when live).
#define UNREAD_INSERT_TASK                                                                                            \
    "INSERT INTO unread_state (project_id, task_id, status, author_id, created_at, opened, rc_ms, rc_counter, "     \
    "rc_device, dirty) SELECT new.project_id, new.id, new.status, new.author_id, new.created_at, "                          \
    "EXISTS (SELECT 1 FROM task_read WHERE task_id = new.id), rc.hlc_ms, rc.hlc_counter, rc.device_id, 1 "            \
    "FROM (SELECT 1) LEFT JOIN task_read rc ON rc.task_id = new.id || '#c' WHERE new.deleted = 0 "                    \
    "AND NOT EXISTS (SELECT 1 FROM unread_state WHERE task_id = new.id); "

// The read marks of the tasks a mark key `K` may stand for (the task itself
// and, for a key ending in "#c", the task before it).
#define UNREAD_MARKS_OF(K)                                                                                            \
    "UPDATE unread_state SET opened = EXISTS (SELECT 1 FROM task_read WHERE task_id = unread_state.task_id), "       \
    "(rc_ms, rc_counter, rc_device) = (SELECT hlc_ms, hlc_counter, device_id FROM task_read "                        \
    "WHERE task_id = unread_state.task_id || '#c') "                                                                  \
    "WHERE task_id IN (" K ", substr(" K ", 1, length(" K ") - 2)); "

// The two counts (see the top of this file), in derived_state.
#define UNREAD_LIVE_KEY "unread_live_tasks"
#define UNREAD_ROWS_KEY "unread_rows"
#define UNREAD_COUNT_LIVE(DELTA, COND)                                                                                \
    "UPDATE derived_state SET value = value + " DELTA " WHERE key = '" UNREAD_LIVE_KEY "'" COND "; "

// The mark of a write of many new tasks (see unread_bulk.h): a row of
// derived_state that lives only inside that write's transaction, so no other
// connection ever sees it.  While it is there, new tasks get their rows from
// the write itself, all at once, and not from the triggers below.
#define UNREAD_BULK_KEY "unread_bulk"
#define UNREAD_NOT_BULK "NOT EXISTS (SELECT 1 FROM derived_state WHERE key = '" UNREAD_BULK_KEY "')"

// (No conflict clauses: an outer statement's would replace them.)
constexpr std::array<const char *, 12> kUnreadTriggers = {
    "CREATE TRIGGER IF NOT EXISTS unread_task_insert AFTER INSERT ON task WHEN " UNREAD_NOT_BULK " BEGIN "
    UNREAD_COUNT_LIVE("1", " AND new.deleted = 0")
    "DELETE FROM unread_state WHERE task_id = new.id; " UNREAD_INSERT_TASK UNREAD_RECOUNT("new.id")
    "END",
    // A task that keeps its project and stays live: its own fields only (the
    // row found by its whole key).  The column lists keep an update that
    // leaves these columns out from running the trigger at all.
    "CREATE TRIGGER IF NOT EXISTS unread_task_update AFTER UPDATE OF status, author_id, created_at ON task "
    "WHEN old.id IS new.id AND old.project_id IS new.project_id AND old.deleted IS new.deleted "
    "AND (old.status IS NOT new.status OR old.author_id IS NOT new.author_id OR old.created_at IS NOT new.created_at) "
    "BEGIN UPDATE unread_state SET status = new.status, author_id = new.author_id, created_at = new.created_at "
    "WHERE project_id = new.project_id AND task_id = new.id; END",
    // A task that moves, is deleted or comes back: its row is made anew.
    "CREATE TRIGGER IF NOT EXISTS unread_task_move AFTER UPDATE OF id, project_id, deleted ON task "
    "WHEN old.id IS NOT new.id OR old.project_id IS NOT new.project_id OR old.deleted IS NOT new.deleted "
    "BEGIN " UNREAD_COUNT_LIVE("(new.deleted = 0) - (old.deleted = 0)", " AND old.deleted IS NOT new.deleted")
    "DELETE FROM unread_state WHERE task_id = old.id; " UNREAD_INSERT_TASK UNREAD_RECOUNT("new.id")
    "END",
    "CREATE TRIGGER IF NOT EXISTS unread_task_delete AFTER DELETE ON task BEGIN "
    UNREAD_COUNT_LIVE("-1", " AND old.deleted = 0")
    "DELETE FROM unread_state WHERE task_id = old.id; END",
    "CREATE TRIGGER IF NOT EXISTS unread_comment_insert AFTER INSERT ON comment BEGIN " UNREAD_ADD_NEW "END",
    "CREATE TRIGGER IF NOT EXISTS unread_comment_update AFTER UPDATE OF id, task_id, author_id, deleted, "
    "created_hlc_ms, created_hlc_counter, created_device_id ON comment "
    "WHEN old.id IS NOT new.id OR old.task_id IS NOT new.task_id OR old.author_id IS NOT new.author_id "
    "OR old.deleted IS NOT new.deleted OR old.created_hlc_ms IS NOT new.created_hlc_ms "
    "OR old.created_hlc_counter IS NOT new.created_hlc_counter OR old.created_device_id IS NOT new.created_device_id "
    "BEGIN " UNREAD_UNCOUNT_OLD
    UNREAD_RECOUNT_WHERE("old.task_id", " AND old.deleted = 0 AND old.id IN (top_id, other_id)",
                         " - (new.deleted = 0 AND new.task_id IS old.task_id)")
    UNREAD_ADD_NEW "END",
    "CREATE TRIGGER IF NOT EXISTS unread_comment_delete AFTER DELETE ON comment BEGIN " UNREAD_UNCOUNT_OLD
    UNREAD_RECOUNT_WHERE("old.task_id", " AND old.id IN (top_id, other_id)", "") "END",
    "CREATE TRIGGER IF NOT EXISTS unread_mark_insert AFTER INSERT ON task_read BEGIN " UNREAD_MARKS_OF("new.task_id")
    "END",
    "CREATE TRIGGER IF NOT EXISTS unread_mark_update AFTER UPDATE ON task_read BEGIN "
    UNREAD_MARKS_OF("old.task_id") UNREAD_MARKS_OF("new.task_id") "END",
    "CREATE TRIGGER IF NOT EXISTS unread_mark_delete AFTER DELETE ON task_read BEGIN " UNREAD_MARKS_OF("old.task_id")
    "END",
    "CREATE TRIGGER IF NOT EXISTS unread_row_insert AFTER INSERT ON unread_state WHEN " UNREAD_NOT_BULK " BEGIN "
    "UPDATE derived_state SET value = value + 1 WHERE key = '" UNREAD_ROWS_KEY "'; END",
    "CREATE TRIGGER IF NOT EXISTS unread_row_delete AFTER DELETE ON unread_state BEGIN "
    "UPDATE derived_state SET value = value - 1 WHERE key = '" UNREAD_ROWS_KEY "'; END",
};

constexpr std::array<const char *, kUnreadTriggers.size()> kUnreadTriggerNames = {
    "unread_task_insert",    "unread_task_update",    "unread_task_move",      "unread_task_delete",
    "unread_comment_insert", "unread_comment_update", "unread_comment_delete",
    "unread_mark_insert",    "unread_mark_update",    "unread_mark_delete",
    "unread_row_insert",     "unread_row_delete",
};

// Every row from the tables.
constexpr const char *kUnreadFill =
    "INSERT INTO unread_state (project_id, task_id, status, author_id, created_at, opened, rc_ms, rc_counter, "
    "rc_device, dirty) SELECT t.project_id, t.id, t.status, t.author_id, t.created_at, "
    "EXISTS (SELECT 1 FROM task_read WHERE task_id = t.id), rc.hlc_ms, rc.hlc_counter, rc.device_id, 1 "
    "FROM task t LEFT JOIN task_read rc ON rc.task_id = t.id || '#c' WHERE t.deleted = 0; "
    UNREAD_RECOUNT("unread_state.task_id");

void prepareUnreadCandidates(Database &db)
{
    for (const CandidateIndex &index : kUnreadCandidateIndexes) {
        db.ensureIndex(index.name, index.sql);
    }
}

// Both counts set to the rows the table holds (which are then those of the
// live tasks).
void storeUnreadCounts(Database &db)
{
    for (const char *key : {UNREAD_LIVE_KEY, UNREAD_ROWS_KEY}) {
        Statement store = db.prepare(
            "INSERT OR REPLACE INTO derived_state (key, value) VALUES (?, (SELECT count(*) FROM unread_state))");
        store.bind(1, key);
        store.run();
    }
}


// The rows of the tasks of a list made afresh from the tables, as a new
// task's triggers and those of its comments leave them: the columns of
// kUnreadFill and its recount.  The ids come as parameters, several to a
// statement.
#define NEWEST_ID_OF(MORE)                                                                                            \
    "(SELECT id FROM comment WHERE task_id = t.id AND deleted = 0" MORE " ORDER BY created_hlc_ms DESC, "           \
    "created_hlc_counter DESC, created_device_id DESC, id DESC LIMIT 1)"
constexpr const char *kUnreadBulkInsertHead =
    "INSERT INTO unread_state (project_id, task_id, status, author_id, created_at, opened, rc_ms, rc_counter, "
    "rc_device, top_id, top_author, top_ms, top_counter, top_device, other_id, other_ms, other_counter, "
    "other_device, live_comments, dirty) "
    "SELECT t.project_id, t.id, t.status, t.author_id, t.created_at, "
    "EXISTS (SELECT 1 FROM task_read WHERE task_id = t.id), rc.hlc_ms, rc.hlc_counter, rc.device_id, "
    "top.id, top.author_id, top.created_hlc_ms, top.created_hlc_counter, top.created_device_id, "
    "other.id, other.created_hlc_ms, other.created_hlc_counter, other.created_device_id, "
    "(SELECT count(*) FROM comment WHERE task_id = t.id AND deleted = 0), 0 "
    "FROM (VALUES ";
constexpr const char *kUnreadBulkInsertTail =
    ") AS ids JOIN task t ON t.id = ids.column1 "
    "LEFT JOIN task_read rc ON rc.task_id = t.id || '#c' "
    "LEFT JOIN comment top ON top.id = " NEWEST_ID_OF("") " "
    "LEFT JOIN comment other ON other.id = " NEWEST_ID_OF(" AND author_id <> top.author_id") " "
    "WHERE t.deleted = 0";
// The two counts move by the rows made: each is a live task's (as the
// insert trigger counts it) and a row (as the row trigger does).
constexpr const char *kUnreadBulkCount =
    "UPDATE derived_state SET value = value + ?1 WHERE key IN ('" UNREAD_LIVE_KEY "', '" UNREAD_ROWS_KEY "')";

// The ids bound to one statement: at most the largest of these.
constexpr std::array<int, 4> kBulkIds = {64, 16, 4, 1};

std::string bulkParameters(int count, bool rows)
{
    std::string list;
    for (int i = 1; i <= count; ++i) {
        list += (i > 1 ? ", " : "") + std::string(rows ? "(?" : "?") + std::to_string(i) + (rows ? ")" : "");
    }
    return list;
}

// The statement of `count` ids: the removal of their rows, or the insert.
const std::string &bulkSql(bool insert, int count)
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> list;
        for (const int n : kBulkIds) {
            list.push_back("DELETE FROM unread_state WHERE task_id IN (" + bulkParameters(n, false) + ")");
            list.push_back(kUnreadBulkInsertHead + bulkParameters(n, true) + kUnreadBulkInsertTail);
        }
        return list;
    }();
    const std::size_t size = std::size_t(std::find(kBulkIds.begin(), kBulkIds.end(), count) - kBulkIds.begin());
    return all[size * 2 + (insert ? 1 : 0)];
}

// Runs the statement on every id, several to a statement; the rows changed.
qint64 bulkRun(Database &db, bool insert, const std::vector<QString> &ids)
{
    qint64 changed = 0;
    std::size_t from = 0;
    for (const int rows : kBulkIds) {
        while (ids.size() - from >= std::size_t(rows)) {
            Statement &statement = db.cached(bulkSql(insert, rows));
            for (int r = 0; r < rows; ++r) {
                statement.bind(r + 1, ids[from + std::size_t(r)]);
            }
            statement.run();
            changed += db.changes();
            from += std::size_t(rows);
        }
    }
    return changed;
}

} // namespace

namespace unread_bulk {

void begin(Database &db)
{
    db.cached("INSERT OR REPLACE INTO derived_state (key, value) VALUES ('" UNREAD_BULK_KEY "', '1')").run();
}

void endOfInserts(Database &db)
{
    db.cached("DELETE FROM derived_state WHERE key = '" UNREAD_BULK_KEY "'").run();
}

void end(Database &db, const std::vector<QString> &newTasks)
{
    // Rows left over from a write made around the triggers go first, as the
    // insert trigger removes them (the row trigger counting each).
    bulkRun(db, false, newTasks);
    begin(db);
    const qint64 made = bulkRun(db, true, newTasks);
    if (made > 0) {
        db.cached(kUnreadBulkCount).bind(1, made).run();
    }
    endOfInserts(db);
}

} // namespace unread_bulk

QByteArray Replica::unreadStateForm()
{
    QByteArray form = QByteArray(kUnreadFormat) + '\n' + kUnreadTable + '\n' + kUnreadIndex;
    for (const char *sql : kUnreadTriggers) {
        form += QByteArray("\n") + sql;
    }
    for (const CandidateIndex &index : kUnreadCandidateIndexes) {
        form += QByteArray("\n") + index.sql;
    }
    return form;
}

bool Replica::unreadTriggersAsWritten()
{
    return m_db.holdAllAsWritten("trigger", kUnreadTriggerNames, kUnreadTriggers);
}

bool Replica::unreadStateProvedCurrent(const std::map<QString, QString> &state)
{
    const auto stamp = state.find(QStringLiteral("unread"));
    const auto live = state.find(QStringLiteral(UNREAD_LIVE_KEY));
    const auto rows = state.find(QStringLiteral(UNREAD_ROWS_KEY));
    if (stamp == state.end() || stamp->second != QLatin1String(kUnreadFormat) || live == state.end()
        || rows == state.end() || live->second != rows->second) {
        return false;
    }
    // The newest task has its row when it is live and none otherwise: a
    // task written by a connection whose triggers did not fire shows here
    // when it is the newest one.
    Statement newest = m_db.prepare(
        "SELECT (t.deleted = 0) = EXISTS (SELECT 1 FROM unread_state s WHERE s.task_id = t.id "
        "AND s.project_id = t.project_id) FROM task t ORDER BY t.rowid DESC LIMIT 1");
    return !newest.step() || newest.int64(0) != 0;
}

void Replica::dropUnreadState()
{
    for (const char *name : kUnreadTriggerNames) {
        m_db.exec(std::string("DROP TRIGGER IF EXISTS ") + name);
    }
    m_db.exec("DROP TABLE IF EXISTS unread_state");
}

void Replica::prepareUnreadState()
{
    // Disagreement with the tables (another form, a trigger lost with a
    // rebuilt table, rows missing or left over): the state is made anew.
    bool rebuild = false;
    try {
        Statement state = m_db.prepare("SELECT value FROM derived_state WHERE key = 'unread'");
        rebuild = !state.step() || state.text(0) != QLatin1String(kUnreadFormat);
        if (!rebuild) {
            Statement triggers = m_db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                              "'unread\\_%' ESCAPE '\\'");
            triggers.step();
            rebuild = triggers.int64(0) != qint64(kUnreadTriggers.size());
        }
        rebuild = rebuild || !unreadTriggersAsWritten();
        if (!rebuild) {
            rebuild = scalar(m_db, "SELECT count(*) FROM unread_state")
                          != scalar(m_db, "SELECT count(*) FROM task WHERE deleted = 0")
                      || scalar(m_db, "SELECT count(*) FROM unread_state s WHERE NOT EXISTS (SELECT 1 FROM task t "
                                      "WHERE t.id = s.task_id AND t.project_id = s.project_id AND t.deleted = 0)")
                             != 0;
        }
    } catch (const SqliteError &) {
        rebuild = true; // a table of the state is missing or damaged
    }
    if (!rebuild) {
        prepareUnreadCandidates(m_db);
        m_db.inTx([&] { storeUnreadCounts(m_db); });
        return;
    }
    m_db.inTx([&] {
        dropUnreadState();
        m_db.exec("CREATE TABLE IF NOT EXISTS derived_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        m_db.exec(kUnreadTable);
        m_db.exec(kUnreadIndex);
        m_db.exec(kUnreadFill);
        storeUnreadCounts(m_db);
        for (const char *sql : kUnreadTriggers) {
            m_db.exec(sql);
        }
        prepareUnreadCandidates(m_db);
        Statement stamp = m_db.prepare("INSERT OR REPLACE INTO derived_state (key, value) VALUES ('unread', ?)");
        stamp.bind(1, QString::fromLatin1(kUnreadFormat));
        stamp.run();
    });
}

} // namespace orvane
