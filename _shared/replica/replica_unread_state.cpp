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
// Comments are ordered by (created_hlc_ms, created_hlc_counter,
// created_device_id, id).

#include "_shared/replica/replica.h"

#include <array>

namespace orvane {

namespace {

// Raised when the table's form or its triggers change, so that an older
// state is rebuilt.
constexpr const char *kUnreadFormat = "2";

constexpr const char *kUnreadTable =
    "CREATE TABLE IF NOT EXISTS unread_state (project_id TEXT NOT NULL, task_id TEXT NOT NULL, "
    "status TEXT NOT NULL, author_id TEXT NOT NULL, created_at INTEGER NOT NULL, opened INTEGER NOT NULL, "
    "rc_ms INTEGER, rc_counter INTEGER, rc_device TEXT, "
    "top_id TEXT, top_author TEXT, top_ms INTEGER, top_counter INTEGER, top_device TEXT, "
    "other_id TEXT, other_ms INTEGER, other_counter INTEGER, other_device TEXT, "
    "live_comments INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 0, "
    "PRIMARY KEY (project_id, task_id)) WITHOUT ROWID";
constexpr const char *kUnreadIndex = "CREATE UNIQUE INDEX IF NOT EXISTS unread_state_task ON unread_state (task_id)";

// The comment part of the rows marked dirty among task X's (X stands for the
// task id expression), from the comment table; COND chooses which to mark.
#define UNREAD_MARK_DIRTY(X, COND) "UPDATE unread_state SET dirty = 1 WHERE task_id = " X COND "; "
#define UNREAD_RECOUNT(X)                                                                                             \
    "UPDATE unread_state SET live_comments = (SELECT count(*) FROM comment WHERE task_id = " X " AND deleted = 0), " \
    "(top_id, top_author, top_ms, top_counter, top_device) = (SELECT id, author_id, "                                \
    "created_hlc_ms, created_hlc_counter, created_device_id FROM comment WHERE task_id = " X " AND deleted = 0 "      \
    "ORDER BY created_hlc_ms DESC, created_hlc_counter DESC, created_device_id DESC, id DESC LIMIT 1) "              \
    "WHERE task_id = " X " AND dirty = 1; "                                                                           \
    "UPDATE unread_state SET dirty = 0, (other_id, other_ms, other_counter, other_device) = (SELECT id, "            \
    "created_hlc_ms, created_hlc_counter, created_device_id FROM comment WHERE task_id = " X " AND deleted = 0 "      \
    "AND author_id <> unread_state.top_author "                                                                       \
    "ORDER BY created_hlc_ms DESC, created_hlc_counter DESC, created_device_id DESC, id DESC LIMIT 1) "              \
    "WHERE task_id = " X " AND dirty = 1; "

// A live comment `new` joins its task's row: it becomes the top when it is
// newer (the old top becoming the other when its author differs), or the
// other when it is older than the top, by another author and newer than the
// other.  Running it for a comment already counted changes nothing.
#define NEW_KEY "(new.created_hlc_ms, new.created_hlc_counter, new.created_device_id, new.id)"
#define UNREAD_ADD_NEW                                                                                                \
    "UPDATE unread_state SET other_id = top_id, other_ms = top_ms, other_counter = top_counter, "                    \
    "other_device = top_device, top_id = new.id, top_author = new.author_id, top_ms = new.created_hlc_ms, "          \
    "top_counter = new.created_hlc_counter, top_device = new.created_device_id "                                     \
    "WHERE task_id = new.task_id AND new.deleted = 0 AND top_id IS NOT NULL AND top_author <> new.author_id "         \
    "AND " NEW_KEY " > (top_ms, top_counter, top_device, top_id); "                                                   \
    "UPDATE unread_state SET top_id = new.id, top_author = new.author_id, top_ms = new.created_hlc_ms, "              \
    "top_counter = new.created_hlc_counter, top_device = new.created_device_id "                                     \
    "WHERE task_id = new.task_id AND new.deleted = 0 AND (top_id IS NULL OR (top_author = new.author_id "             \
    "AND " NEW_KEY " > (top_ms, top_counter, top_device, top_id))); "                                                 \
    "UPDATE unread_state SET other_id = new.id, other_ms = new.created_hlc_ms, "                                      \
    "other_counter = new.created_hlc_counter, other_device = new.created_device_id "                                 \
    "WHERE task_id = new.task_id AND new.deleted = 0 AND top_author <> new.author_id "                                \
    "AND " NEW_KEY " < (top_ms, top_counter, top_device, top_id) "                                                    \
    "AND (other_id IS NULL OR " NEW_KEY " > (other_ms, other_counter, other_device, other_id)); "

// The live comment count as a comment `R` (new or old) joins or leaves.
#define UNREAD_COUNT(R, SIGN)                                                                                         \
    "UPDATE unread_state SET live_comments = live_comments " SIGN " 1 WHERE task_id = " R ".task_id AND " R           \
    ".deleted = 0; "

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

// (No conflict clauses: an outer statement's would replace them.)
constexpr std::array<const char *, 9> kUnreadTriggers = {
    "CREATE TRIGGER IF NOT EXISTS unread_task_insert AFTER INSERT ON task BEGIN "
    "DELETE FROM unread_state WHERE task_id = new.id; " UNREAD_INSERT_TASK UNREAD_RECOUNT("new.id")
    "END",
    "CREATE TRIGGER IF NOT EXISTS unread_task_update AFTER UPDATE ON task "
    "WHEN old.id IS NOT new.id OR old.project_id IS NOT new.project_id OR old.status IS NOT new.status "
    "OR old.author_id IS NOT new.author_id OR old.created_at IS NOT new.created_at OR old.deleted IS NOT new.deleted "
    "BEGIN "
    "DELETE FROM unread_state WHERE task_id = old.id "
    "AND (new.deleted <> 0 OR old.id IS NOT new.id OR old.project_id IS NOT new.project_id); "
    "UPDATE unread_state SET status = new.status, author_id = new.author_id, created_at = new.created_at "
    "WHERE task_id = new.id; " UNREAD_INSERT_TASK UNREAD_RECOUNT("new.id")
    "END",
    "CREATE TRIGGER IF NOT EXISTS unread_task_delete AFTER DELETE ON task BEGIN "
    "DELETE FROM unread_state WHERE task_id = old.id; END",
    "CREATE TRIGGER IF NOT EXISTS unread_comment_insert AFTER INSERT ON comment BEGIN "
    // A row replaced in place (another program's INSERT OR REPLACE) may
    // have been the top or the other: counted afresh.
    UNREAD_COUNT("new", "+") UNREAD_MARK_DIRTY("new.task_id", " AND new.id IN (top_id, other_id)")
    UNREAD_RECOUNT("new.task_id")
    UNREAD_ADD_NEW "END",
    "CREATE TRIGGER IF NOT EXISTS unread_comment_update AFTER UPDATE ON comment "
    "WHEN old.id IS NOT new.id OR old.task_id IS NOT new.task_id OR old.author_id IS NOT new.author_id "
    "OR old.deleted IS NOT new.deleted OR old.created_hlc_ms IS NOT new.created_hlc_ms "
    "OR old.created_hlc_counter IS NOT new.created_hlc_counter OR old.created_device_id IS NOT new.created_device_id "
    "BEGIN " UNREAD_COUNT("old", "-") UNREAD_COUNT("new", "+")
    UNREAD_MARK_DIRTY("old.task_id", " AND old.deleted = 0 AND old.id IN (top_id, other_id)")
    UNREAD_RECOUNT("old.task_id") UNREAD_ADD_NEW "END",
    "CREATE TRIGGER IF NOT EXISTS unread_comment_delete AFTER DELETE ON comment BEGIN " UNREAD_COUNT("old", "-")
    UNREAD_MARK_DIRTY("old.task_id", " AND old.id IN (top_id, other_id)") UNREAD_RECOUNT("old.task_id") "END",
    "CREATE TRIGGER IF NOT EXISTS unread_mark_insert AFTER INSERT ON task_read BEGIN " UNREAD_MARKS_OF("new.task_id")
    "END",
    "CREATE TRIGGER IF NOT EXISTS unread_mark_update AFTER UPDATE ON task_read BEGIN "
    UNREAD_MARKS_OF("old.task_id") UNREAD_MARKS_OF("new.task_id") "END",
    "CREATE TRIGGER IF NOT EXISTS unread_mark_delete AFTER DELETE ON task_read BEGIN " UNREAD_MARKS_OF("old.task_id")
    "END",
};

constexpr std::array<const char *, 9> kUnreadTriggerNames = {
    "unread_task_insert",    "unread_task_update",    "unread_task_delete",
    "unread_comment_insert", "unread_comment_update", "unread_comment_delete",
    "unread_mark_insert",    "unread_mark_update",    "unread_mark_delete",
};

// Every row from the tables.
constexpr const char *kUnreadFill =
    "INSERT INTO unread_state (project_id, task_id, status, author_id, created_at, opened, rc_ms, rc_counter, "
    "rc_device, dirty) SELECT t.project_id, t.id, t.status, t.author_id, t.created_at, "
    "EXISTS (SELECT 1 FROM task_read WHERE task_id = t.id), rc.hlc_ms, rc.hlc_counter, rc.device_id, 1 "
    "FROM task t LEFT JOIN task_read rc ON rc.task_id = t.id || '#c' WHERE t.deleted = 0; "
    UNREAD_RECOUNT("unread_state.task_id");

qint64 scalar(Database &db, const char *sql)
{
    Statement s = db.prepare(sql);
    return s.step() ? s.int64(0) : 0;
}

} // namespace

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
        return;
    }
    m_db.inTx([&] {
        dropUnreadState();
        m_db.exec("CREATE TABLE IF NOT EXISTS derived_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        m_db.exec(kUnreadTable);
        m_db.exec(kUnreadIndex);
        m_db.exec(kUnreadFill);
        for (const char *sql : kUnreadTriggers) {
            m_db.exec(sql);
        }
        Statement stamp = m_db.prepare("INSERT OR REPLACE INTO derived_state (key, value) VALUES ('unread', ?)");
        stamp.bind(1, QString::fromLatin1(kUnreadFormat));
        stamp.run();
    });
}

} // namespace orvane
