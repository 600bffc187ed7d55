// The search index: derived data the replica can always rebuild from its own
// tables, never synchronised and never part of the operation log.
//
// Two FTS5 tables of trigrams hold the lower-cased texts (the same lower-casing
// as the search's own containment test) of every task (title and description)
// and every comment, by the row's rowid.  Two more hold the same texts with a
// mark (U+0001) before, between and after their characters, so that their
// trigrams are every character and every pair of characters: the index of
// queries of one or two characters.  Triggers stored with the tables note
// each inserted, deleted or re-worded row in search_pending, in the writer's
// own transaction, whatever program writes; the texts are (re)indexed from
// there in small slices, by catchUpSearchIndex.  Two indexes by version let a
// search for a common text walk the rows newest first and stop early.

#include "_shared/replica/replica.h"

#include <QDebug>
#include <QLibraryInfo>

#include <sqlite3.h>

#include <array>
#include <tuple>

namespace orvane {

namespace {

// The connection's usual busy timeout (the standard pragmas').
constexpr int kBusyTimeoutMs = 5000;

// Raised when the index's form changes, so that an older index is rebuilt.
constexpr const char *kSearchFormat = "5";

constexpr std::array<const char *, 8> kSearchTables = {
    "CREATE TABLE IF NOT EXISTS derived_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS search_pending (kind INTEGER NOT NULL, src INTEGER NOT NULL, "
    "PRIMARY KEY (kind, src)) WITHOUT ROWID",
    "CREATE VIRTUAL TABLE IF NOT EXISTS search_task_fts USING fts5(body, tokenize = 'trigram case_sensitive 1', "
    "detail = 'none')",
    "CREATE VIRTUAL TABLE IF NOT EXISTS search_comment_fts USING fts5(body, tokenize = 'trigram case_sensitive 1', "
    "detail = 'none')",
    "CREATE VIRTUAL TABLE IF NOT EXISTS search_task_short USING fts5(body, tokenize = 'trigram case_sensitive 1', "
    "detail = 'none')",
    "CREATE VIRTUAL TABLE IF NOT EXISTS search_comment_short USING fts5(body, tokenize = 'trigram case_sensitive 1', "
    "detail = 'none')",
    "CREATE INDEX IF NOT EXISTS idx_task_recent ON task (hlc_ms DESC, hlc_counter DESC, device_id)",
    "CREATE INDEX IF NOT EXISTS idx_comment_recent ON comment (hlc_ms DESC, hlc_counter DESC, device_id)",
};

// kind 0: task, kind 1: comment.  (No OR IGNORE: an outer statement's
// conflict clause would replace it; an upsert's DO NOTHING stays.  Nor a
// test of the table before the insert: an INSERT that reads the table it
// writes has SQLite copy its rows into a temporary table first, at every
// write of a row.)
constexpr std::array<const char *, 6> kSearchTriggers = {
    "CREATE TRIGGER IF NOT EXISTS search_task_insert AFTER INSERT ON task BEGIN "
    "INSERT INTO search_pending (kind, src) VALUES (0, new.rowid) ON CONFLICT DO NOTHING; END",
    "CREATE TRIGGER IF NOT EXISTS search_task_update AFTER UPDATE OF title, description ON task "
    "WHEN old.title IS NOT new.title OR old.description IS NOT new.description BEGIN "
    "INSERT INTO search_pending (kind, src) VALUES (0, new.rowid) ON CONFLICT DO NOTHING; END",
    "CREATE TRIGGER IF NOT EXISTS search_task_delete AFTER DELETE ON task BEGIN "
    "INSERT INTO search_pending (kind, src) VALUES (0, old.rowid) ON CONFLICT DO NOTHING; END",
    "CREATE TRIGGER IF NOT EXISTS search_comment_insert AFTER INSERT ON comment BEGIN "
    "INSERT INTO search_pending (kind, src) VALUES (1, new.rowid) ON CONFLICT DO NOTHING; END",
    "CREATE TRIGGER IF NOT EXISTS search_comment_update AFTER UPDATE OF message ON comment "
    "WHEN old.message IS NOT new.message BEGIN "
    "INSERT INTO search_pending (kind, src) VALUES (1, new.rowid) ON CONFLICT DO NOTHING; END",
    "CREATE TRIGGER IF NOT EXISTS search_comment_delete AFTER DELETE ON comment BEGIN "
    "INSERT INTO search_pending (kind, src) VALUES (1, old.rowid) ON CONFLICT DO NOTHING; END",
};

// Their names, in the same order.
constexpr std::array<const char *, 6> kSearchTriggerNames = {"search_task_insert",    "search_task_update",
                                                            "search_task_delete",    "search_comment_insert",
                                                            "search_comment_update", "search_comment_delete"};

// What the index was built with: its form and the lower-casing (Qt's tables).
QString searchStamp()
{
    return QString::fromLatin1(kSearchFormat) + QLatin1Char('/') + QLibraryInfo::version().toString();
}

qint64 scalar(Database &db, const char *sql)
{
    Statement s = db.prepare(sql);
    return s.step() ? s.int64(0) : 0;
}

} // namespace

const std::vector<const char *> &Replica::derivedObjectNames()
{
    static const std::vector<const char *> names = {"derived_state",      "search_pending",
                                                    "search_task_fts",    "search_comment_fts",
                                                    "search_task_short",  "search_comment_short",
                                                    "unread_state"};
    return names;
}

QString Replica::searchBody(const QString &title, const QString &description)
{
    return title.toLower() + QLatin1Char('\n') + description.toLower();
}

QString Replica::shortSearchBody(const QString &lowerBody)
{
    QString body;
    body.reserve(lowerBody.size() * 2 + 1);
    body += kShortSearchMark;
    for (qsizetype i = 0; i < lowerBody.size(); ++i) {
        body += lowerBody[i];
        if (lowerBody[i].isHighSurrogate() && i + 1 < lowerBody.size() && lowerBody[i + 1].isLowSurrogate()) {
            body += lowerBody[++i];
        }
        body += kShortSearchMark;
    }
    return body;
}

void Replica::dropSearchIndex()
{
    for (const char *name : kSearchTriggerNames) {
        m_db.exec(std::string("DROP TRIGGER IF EXISTS ") + name);
    }
    m_db.exec("DROP INDEX IF EXISTS idx_task_recent");
    m_db.exec("DROP INDEX IF EXISTS idx_comment_recent");
    // The unread state's stamp goes with derived_state: it is made anew too.
    dropUnreadState();
    for (const char *table : derivedObjectNames()) {
        m_db.exec(std::string("DROP TABLE IF EXISTS ") + table);
    }
}

void Replica::prepareSearchIndex()
{
    // Disagreement with the tables (an index of another form or another
    // lower-casing, triggers lost with a rebuilt table, or row counts that do
    // not fit the rows waiting to be indexed): everything is indexed anew.
    bool rebuild = false;
    {
        std::optional<QString> stamp;
        Statement known = m_db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'derived_state'");
        if (known.step()) {
            Statement state = m_db.prepare("SELECT value FROM derived_state WHERE key = 'search'");
            if (state.step()) {
                stamp = state.text(0);
            }
        }
        rebuild = stamp != searchStamp();
    }
    if (!rebuild) {
        const qint64 triggers = scalar(m_db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                             "'search\\_%' ESCAPE '\\'");
        rebuild = triggers != qint64(kSearchTriggers.size());
    }
    if (!rebuild) try {
        for (const auto &[fts, source, kind] :
             {std::tuple{"search_task_fts", "task", 0}, std::tuple{"search_comment_fts", "comment", 1},
              std::tuple{"search_task_short", "task", 0}, std::tuple{"search_comment_short", "comment", 1}}) {
            const qint64 indexed = scalar(m_db, (std::string("SELECT count(*) FROM ") + fts).c_str());
            const qint64 rows = scalar(m_db, (std::string("SELECT count(*) FROM ") + source).c_str());
            Statement pending = m_db.prepare("SELECT count(*) FROM search_pending WHERE kind = ?");
            pending.bind(1, kind);
            pending.step();
            const qint64 waiting = pending.int64(0);
            rebuild = rebuild || indexed < rows - waiting || indexed > rows + waiting;
        }
    } catch (const SqliteError &) {
        rebuild = true; // a table of the index is missing or damaged
    }
    if (!rebuild) {
        // Triggers of an earlier text that note the same rows (as a change of
        // their form that leaves the index valid does): made anew, the index
        // kept.
        bool stale = false;
        for (std::size_t i = 0; i < kSearchTriggers.size(); ++i) {
            stale = stale || !m_db.holdsAsWritten("trigger", kSearchTriggerNames[i], kSearchTriggers[i]);
        }
        if (stale) {
            m_db.inTx([&] {
                for (const char *name : kSearchTriggerNames) {
                    m_db.exec(std::string("DROP TRIGGER IF EXISTS ") + name);
                }
                for (const char *sql : kSearchTriggers) {
                    m_db.exec(sql);
                }
            });
        }
        return;
    }
    m_db.inTx([&] {
        dropSearchIndex();
        for (const char *sql : kSearchTables) {
            m_db.exec(sql);
        }
        for (const char *sql : kSearchTriggers) {
            m_db.exec(sql);
        }
        m_db.exec("INSERT OR IGNORE INTO search_pending (kind, src) SELECT 0, rowid FROM task");
        m_db.exec("INSERT OR IGNORE INTO search_pending (kind, src) SELECT 1, rowid FROM comment");
        Statement stamp = m_db.prepare("INSERT OR REPLACE INTO derived_state (key, value) VALUES ('search', ?)");
        stamp.bind(1, searchStamp());
        stamp.run();
    });
}

void Replica::scheduleSearchCatchUp()
{
    if (m_searchCatchUpScheduled) {
        return;
    }
    m_searchCatchUpScheduled = true;
    QMetaObject::invokeMethod(this, &Replica::searchCatchUpSlice, Qt::QueuedConnection);
}

void Replica::searchCatchUpSlice()
{
    m_searchCatchUpScheduled = false;
    if (!m_db.isOpen() || m_db.inTransaction()) {
        return;
    }
    qint64 left = 0;
    // Never waits for another program's write: the next commit or search
    // tries again.
    m_db.setBusyTimeout(0);
    try {
        left = catchUpSearchIndex(kSearchCatchUpSlice);
    } catch (const SqliteError &e) {
        m_db.setBusyTimeout(kBusyTimeoutMs);
        if (e.code() != SQLITE_BUSY && e.code() != SQLITE_LOCKED) {
            qWarning().noquote() << "replica: индекс поиска не догнан:" << e.message();
        }
        return;
    }
    m_db.setBusyTimeout(kBusyTimeoutMs);
    if (left > 0) {
        scheduleSearchCatchUp();
    }
}

qint64 Replica::catchUpSearchIndex(int maxRows)
{
    ensureOpen();
    std::vector<std::pair<int, qint64>> slice;
    {
        Statement &select = m_db.cached("SELECT kind, src FROM search_pending LIMIT ?");
        select.bind(1, maxRows);
        while (select.step()) {
            slice.emplace_back(int(select.int64(0)), select.int64(1));
        }
        select.reset();
    }
    if (!slice.empty()) {
        // Derived data, rebuilt from the tables when lost: no need to wait
        // for the disk.
        m_db.setSynchronous(Database::Synchronous::Normal);
        try {
            m_db.inTx([&] {
                for (const auto &[kind, src] : slice) {
                    const bool task = kind == 0;
                    m_db.cached(task ? "DELETE FROM search_task_fts WHERE rowid = ?"
                                     : "DELETE FROM search_comment_fts WHERE rowid = ?")
                        .bind(1, src)
                        .run();
                    m_db.cached(task ? "DELETE FROM search_task_short WHERE rowid = ?"
                                     : "DELETE FROM search_comment_short WHERE rowid = ?")
                        .bind(1, src)
                        .run();
                    Statement &row = m_db.cached(task ? "SELECT title, description FROM task WHERE rowid = ?"
                                                      : "SELECT message FROM comment WHERE rowid = ?");
                    row.bind(1, src);
                    std::optional<QString> body;
                    if (row.step()) {
                        body = task ? searchBody(row.text(0), row.text(1)) : row.text(0).toLower();
                    }
                    row.reset();
                    if (body) {
                        m_db.cached(task ? "INSERT INTO search_task_fts (rowid, body) VALUES (?, ?)"
                                         : "INSERT INTO search_comment_fts (rowid, body) VALUES (?, ?)")
                            .bindAll(src, *body)
                            .run();
                        m_db.cached(task ? "INSERT INTO search_task_short (rowid, body) VALUES (?, ?)"
                                         : "INSERT INTO search_comment_short (rowid, body) VALUES (?, ?)")
                            .bindAll(src, shortSearchBody(*body))
                            .run();
                    }
                    m_db.cached("DELETE FROM search_pending WHERE kind = ? AND src = ?").bindAll(kind, src).run();
                }
            });
        } catch (...) {
            m_db.setSynchronous(Database::Synchronous::Full);
            throw;
        }
        m_db.setSynchronous(Database::Synchronous::Full);
    }
    Statement &count = m_db.cached("SELECT count(*) FROM search_pending");
    count.step();
    const qint64 left = count.int64(0);
    count.reset();
    return left;
}

} // namespace orvane
