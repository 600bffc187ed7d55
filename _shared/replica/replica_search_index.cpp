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
//
// The catch-up keeps in derived_state how many rows it holds in each pair of
// indexes, so that an open can compare it with the count each FTS5 table
// keeps of its own rows without reading them (searchIndexProvedCurrent).

#include "_shared/replica/replica.h"
#include "_shared/replica/replica_writer.h"
#include "_shared/replica/turns.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <optional>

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

// The four indexes, in the order of the bits of m_searchMergesDue: bit
// kind is the kind's index, bit 2 + kind its index of short queries.
constexpr std::array<const char *, 4> kSearchFtsTables = {"search_task_fts", "search_comment_fts",
                                                          "search_task_short", "search_comment_short"};
constexpr unsigned kAllSearchMerges = (1U << kSearchFtsTables.size()) - 1;

// The record of an index's segments (the row with id 10 of its data table),
// which every merge rewrites.
QByteArray segmentRecord(Database &db, const std::string &table)
{
    Statement &record = db.cached("SELECT block FROM " + table + "_data WHERE id = 10");
    const QByteArray block = record.step() ? record.blob(0) : QByteArray();
    record.reset();
    return block;
}

// The most segments one level of an index holds, read from its record of
// segments: a four-byte cookie (in the later form of the record, a
// four-byte mark after it), the counts of levels, segments and writes, then
// for each level the count of its segments being merged and of all its
// segments, each segment with three numbers (eight in the later form).
// None when the record cannot be read so.
std::optional<int> mostSegmentsOnALevel(const QByteArray &record)
{
    if (record.isEmpty()) {
        return 0; // an index that has never held a row
    }
    const auto *data = reinterpret_cast<const quint8 *>(record.constData());
    const qsizetype size = record.size();
    qsizetype at = 4;
    bool ok = size > at;
    // SQLite's varint: big-endian groups of seven bits while the high bit is
    // set, the ninth byte whole.
    const auto number = [&]() -> quint64 {
        quint64 value = 0;
        for (int n = 0; n < 9; ++n) {
            if (at >= size) {
                ok = false;
                return 0;
            }
            const quint8 byte = data[at++];
            if (n == 8) {
                return (value << 8) | byte;
            }
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        return value;
    };
    constexpr std::array<quint8, 4> kLaterForm = {0xff, 0x00, 0x00, 0x01};
    const bool later = size >= at + 4 && std::equal(kLaterForm.begin(), kLaterForm.end(), data + at);
    if (later) {
        at += 4;
    }
    const quint64 levels = number();
    number(); // segments
    number(); // writes
    int most = 0;
    for (quint64 level = 0; ok && level < levels; ++level) {
        number(); // segments being merged
        const quint64 segments = number();
        // (Each segment takes three bytes at least.)
        if (!ok || segments > quint64(size - at) / 3) {
            return std::nullopt;
        }
        most = std::max(most, int(segments));
        for (quint64 n = 0; ok && n < segments * (later ? 8 : 3); ++n) {
            number();
        }
    }
    if (!ok) {
        return std::nullopt;
    }
    return most;
}

// The catch-up's count of the rows it holds in the indexes of each kind
// (the two of a kind hold the same rows), in derived_state.
constexpr std::array<const char *, 2> kIndexedKeys = {"indexed_tasks", "indexed_comments"};

// Their names, in the same order.
constexpr std::array<const char *, 6> kSearchTriggerNames = {"search_task_insert",    "search_task_update",
                                                            "search_task_delete",    "search_comment_insert",
                                                            "search_comment_update", "search_comment_delete"};

// What the index was built with: its form and the lower-casing (Qt's tables).
QString searchStamp()
{
    return QString::fromLatin1(kSearchFormat) + QLatin1Char('/') + QLibraryInfo::version().toString();
}

// The count of rows an FTS5 table keeps of itself (the first number of its
// record of totals, which every insert and delete updates): one row read,
// where count(*) reads the whole table.  None when the record is missing or
// cannot be read.
std::optional<qint64> ftsOwnRowCount(Database &db, const char *table)
{
    Statement totals = db.prepare(std::string("SELECT block FROM ") + table + "_data WHERE id = 1");
    if (!totals.step()) {
        return std::nullopt;
    }
    const QByteArray block = totals.blob(0);
    if (block.isEmpty()) {
        return 0; // a table that has never held a row
    }
    // SQLite's varint: big-endian groups of seven bits while the high bit is
    // set, the ninth byte whole.
    quint64 value = 0;
    for (qsizetype i = 0; i < block.size() && i < 9; ++i) {
        const auto byte = quint8(block[i]);
        if (i == 8) {
            return qint64((value << 8) | byte);
        }
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) {
            return qint64(value);
        }
    }
    return std::nullopt;
}

// The index tables of each kind and the source table they index.
struct IndexedKind {
    int kind;
    const char *source;
    const char *fts;
    const char *shortFts;
};
constexpr std::array<IndexedKind, 2> kIndexedKinds = {{
    {0, "task", "search_task_fts", "search_task_short"},
    {1, "comment", "search_comment_fts", "search_comment_short"},
}};

// The greatest rowid of a table, none when it is empty (one step from the
// end of the table, for an FTS5 table too).
std::optional<qint64> greatestRowid(Database &db, const char *table)
{
    Statement top = db.prepare(std::string("SELECT rowid FROM ") + table + " ORDER BY rowid DESC LIMIT 1");
    return top.step() ? std::optional<qint64>(top.int64(0)) : std::nullopt;
}

// Whether the row is in the table or waiting to be indexed.
bool heldOrWaiting(Database &db, const char *table, int kind, qint64 rowid)
{
    Statement held = db.prepare(std::string("SELECT EXISTS (SELECT 1 FROM ") + table
                                + " WHERE rowid = ?1) OR EXISTS (SELECT 1 FROM search_pending WHERE kind = ?2 "
                                  "AND src = ?1)");
    held.bindAll(rowid, kind);
    return held.step() && held.int64(0) != 0;
}

void storeIndexedCount(Database &db, int kind, qint64 count)
{
    Statement store = db.prepare("INSERT OR REPLACE INTO derived_state (key, value) VALUES (?, ?)");
    store.bindAll(kIndexedKeys[std::size_t(kind)], QString::number(count));
    store.run();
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

QByteArray Replica::searchIndexForm()
{
    QByteArray form = searchStamp().toUtf8();
    for (const char *sql : kSearchTables) {
        form += QByteArray("\n") + sql;
    }
    for (const char *sql : kSearchTriggers) {
        form += QByteArray("\n") + sql;
    }
    return form;
}

bool Replica::searchTriggersAsWritten()
{
    return m_db.holdAllAsWritten("trigger", kSearchTriggerNames, kSearchTriggers);
}

bool Replica::searchIndexProvedCurrent(const std::map<QString, QString> &state)
{
    const auto stamp = state.find(QStringLiteral("search"));
    if (stamp == state.end() || stamp->second != searchStamp()) {
        return false;
    }
    for (const IndexedKind &k : kIndexedKinds) {
        // Rows of the index lost or added around the catch-up.
        const auto counted = state.find(QString::fromLatin1(kIndexedKeys[std::size_t(k.kind)]));
        bool ok = false;
        const qint64 indexed = counted == state.end() ? -1 : counted->second.toLongLong(&ok);
        if (!ok || ftsOwnRowCount(m_db, k.fts) != indexed || ftsOwnRowCount(m_db, k.shortFts) != indexed) {
            return false;
        }
        // The newest row of the table is indexed or waiting, and the newest
        // row of the index is in the table or waiting: a row added, or the
        // newest one removed, by a connection whose triggers did not fire
        // shows here.
        const std::optional<qint64> top = greatestRowid(m_db, k.source);
        const std::optional<qint64> indexedTop = greatestRowid(m_db, k.fts);
        if ((top && !heldOrWaiting(m_db, k.fts, k.kind, *top))
            || (indexedTop && !heldOrWaiting(m_db, k.source, k.kind, *indexedTop))) {
            return false;
        }
    }
    return true;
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
    // The rows of each pair of indexes, as counted (kept for the next opens
    // to compare with the tables' own counts).
    std::array<qint64, kIndexedKinds.size()> indexedRows{};
    if (!rebuild) try {
        for (const IndexedKind &k : kIndexedKinds) {
            const qint64 indexed = scalar(m_db, (std::string("SELECT count(*) FROM ") + k.fts).c_str());
            const qint64 indexedShort = scalar(m_db, (std::string("SELECT count(*) FROM ") + k.shortFts).c_str());
            const qint64 rows = scalar(m_db, (std::string("SELECT count(*) FROM ") + k.source).c_str());
            Statement pending = m_db.prepare("SELECT count(*) FROM search_pending WHERE kind = ?");
            pending.bind(1, k.kind);
            pending.step();
            const qint64 waiting = pending.int64(0);
            // The two of a kind hold the same rows, and each keeps their
            // number right.
            rebuild = rebuild || indexed < rows - waiting || indexed > rows + waiting || indexedShort != indexed
                      || ftsOwnRowCount(m_db, k.fts) != indexed || ftsOwnRowCount(m_db, k.shortFts) != indexed;
            indexedRows[std::size_t(k.kind)] = indexed;
        }
    } catch (const SqliteError &) {
        rebuild = true; // a table of the index is missing or damaged
    }
    if (!rebuild) {
        // Triggers of an earlier text that note the same rows (as a change of
        // their form that leaves the index valid does): made anew, the index
        // kept.
        const bool stale = !searchTriggersAsWritten();
        m_db.inTx([&] {
            if (stale) {
                for (const char *name : kSearchTriggerNames) {
                    m_db.exec(std::string("DROP TRIGGER IF EXISTS ") + name);
                }
                for (const char *sql : kSearchTriggers) {
                    m_db.exec(sql);
                }
            }
            for (const IndexedKind &k : kIndexedKinds) {
                storeIndexedCount(m_db, k.kind, indexedRows[std::size_t(k.kind)]);
            }
        });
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
        for (const IndexedKind &k : kIndexedKinds) {
            storeIndexedCount(m_db, k.kind, 0);
        }
        Statement stamp = m_db.prepare("INSERT OR REPLACE INTO derived_state (key, value) VALUES ('search', ?)");
        stamp.bind(1, searchStamp());
        stamp.run();
    });
}

void Replica::settleSearchMerging()
{
    // An index merges its segments inside the commit that flushes its new
    // rows, now and then a whole level at once: tens of milliseconds in one
    // commit of a hundred rows.  The catch-up merges them in small steps of
    // its own instead (mergeSearchSegments), with the same rule of when
    // segments are merged.
    std::vector<const char *> merging;
    for (const char *table : kSearchFtsTables) {
        Statement setting = m_db.prepare(std::string("SELECT v FROM ") + table + "_config WHERE k = 'automerge'");
        if (!setting.step() || setting.int64(0) != 0) {
            merging.push_back(table);
        }
    }
    if (!merging.empty()) {
        m_db.inTx([&] {
            for (const char *table : merging) {
                m_db.exec(std::string("INSERT INTO ") + table + " (" + table + ", rank) VALUES ('automerge', 0)");
            }
        });
    }
    // Merges a run before this one left undone are looked for too.
    m_searchMergesDue = kAllSearchMerges;
}

bool Replica::mergeSearchSegments(int pages, unsigned first)
{
    // Derived data, rebuilt from the tables when lost: no need to wait for
    // the disk.
    const Database::RelaxedSync relaxed(m_db);
    // The indexes of `first`, then the others; each time round the indexes,
    // so that each of them keeps pace.
    for (std::size_t n = 0; n < 2 * kSearchFtsTables.size(); ++n) {
        const std::size_t i = (m_searchMergeNext + n) % kSearchFtsTables.size();
        const unsigned bit = 1U << i;
        const bool firstRound = n < kSearchFtsTables.size();
        if ((m_searchMergesDue & bit) == 0 || firstRound != ((first & bit) != 0)) {
            continue;
        }
        const std::string table = kSearchFtsTables[i];
        const bool merged = m_db.inTx([&] {
            const QByteArray before = segmentRecord(m_db, table);
            m_db.cached("INSERT INTO " + table + " (" + table + ", rank) VALUES ('merge', ?)").bind(1, pages).run();
            return segmentRecord(m_db, table) != before;
        });
        if (merged) {
            m_searchMergeNext = unsigned(i + 1);
            return true;
        }
        m_searchMergesDue &= ~bit;
    }
    return false;
}

unsigned Replica::crowdedSearchIndexes()
{
    unsigned crowded = 0;
    for (std::size_t i = 0; i < kSearchFtsTables.size(); ++i) {
        const std::optional<int> most = mostSegmentsOnALevel(segmentRecord(m_db, kSearchFtsTables[i]));
        if (most && *most >= kSearchCrowdedLevel) {
            crowded |= 1U << i;
        }
    }
    return crowded;
}

Replica::SearchCatchUpHold::SearchCatchUpHold(Replica &replica) : m_replica(&replica)
{
    ++replica.m_searchHolds;
}

Replica::SearchCatchUpHold::~SearchCatchUpHold()
{
    if (!m_replica) {
        return;
    }
    if (--m_replica->m_searchHolds == 0 && m_replica->isOpen()) {
        m_replica->scheduleSearchCatchUp();
    }
}

void Replica::scheduleSearchCatchUp()
{
    if (!m_catchesUpItself || m_searchHolds > 0) {
        return;
    }
    if (m_searchCatchUpScheduled) {
        // A turn on the writer's thread may have read what waits before
        // this commit: it asks for another when it is back.
        m_searchAskedAgain = true;
        return;
    }
    m_searchCatchUpScheduled = true;
    // A turn among the other pieces of work on this thread (the slices of
    // a sync), never in the same pass of the event loop as one of them.
    turns::take(this, [this] { searchCatchUpSlice(); });
}

void Replica::searchCatchUpSlice()
{
    // The turn reads whatever was committed before it.
    m_searchAskedAgain = false;
    if (!m_db.isOpen() || m_db.inTransaction() || m_searchHolds > 0) {
        m_searchCatchUpScheduled = false;
        return;
    }
    if (m_writer) {
        // The turn runs on the writer's thread (which waited for the WAL's
        // quiet first); the next is asked for once it is back, and
        // m_searchCatchUpScheduled stays set meanwhile.
        auto left = std::make_shared<bool>(false);
        m_writer->post([left](Replica &writer) { *left = writer.searchCatchUpTurn().value_or(true); }, this,
            [this, left] {
                m_searchCatchUpScheduled = false;
                if (*left || std::exchange(m_searchAskedAgain, false)) {
                    scheduleSearchCatchUp();
                }
            });
        return;
    }
    m_searchCatchUpScheduled = false;
    const std::optional<bool> left = searchCatchUpTurn();
    if (!left) {
        QTimer::singleShot(kQuietWait, this, [this] { scheduleSearchCatchUp(); });
        return;
    }
    if (*left) {
        scheduleSearchCatchUp();
    }
}

std::optional<bool> Replica::searchCatchUpTurn()
{
    if (!m_db.isOpen() || m_db.inTransaction()) {
        return false;
    }
    if (m_db.logWantsQuiet()) {
        return std::nullopt;
    }
    bool left = false;
    // On the window's thread it never waits for another program's write:
    // the next commit or search tries again.  A writer's thread waits, as
    // for any write (the other writer is mostly the window's own).
    m_db.setBusyTimeout(m_catchesUpItself ? 0 : kBusyTimeoutMs);
    try {
        // A turn indexes a slice of the waiting rows, sized to half of its
        // budget, then takes steps of the merges due while one more step
        // (costed as the dearest of late) fits in the budget.  While a level
        // of an index that can be merged is crowded, the turn merges instead
        // of indexing: a commit that adds a segment to a level holding 15
        // merges the whole level itself, and then the level above if that
        // fills in turn, tens of milliseconds in one commit that no budget
        // bounds.
        QElapsedTimer took;
        took.start();
        const unsigned crowded = crowdedSearchIndexes() & m_searchMergesDue;
        int indexed = 0;
        bool waiting = false;
        if (crowded == 0) {
            waiting = indexWaitingRows(m_searchRows.next(), &indexed);
            m_searchRows.took(indexed, took.nsecsElapsed());
        } else {
            waiting = indexWaitingRows(0);
        }
        const qint64 budget = std::chrono::nanoseconds(kSearchTurnBudget).count();
        // (A turn that indexed nothing merges once at least: the merges
        // move on however dear a step is.)
        bool stepDue = indexed == 0;
        while (m_searchMergesDue != 0 && (stepDue || took.nsecsElapsed() + m_searchMergeStepNs < budget)) {
            stepDue = false;
            const qint64 start = took.nsecsElapsed();
            if (!mergeSearchSegments(kSearchMergePages, crowded)) {
                break;
            }
            const qint64 step = took.nsecsElapsed() - start;
            m_searchMergeStepNs = std::max(step, (m_searchMergeStepNs * 3 + step) / 4);
        }
        left = waiting || m_searchMergesDue != 0;
    } catch (const SqliteError &e) {
        m_db.setBusyTimeout(kBusyTimeoutMs);
        if (e.code() != SQLITE_BUSY && e.code() != SQLITE_LOCKED) {
            qWarning().noquote() << "replica: индекс поиска не догнан:" << e.message();
        }
        return false;
    }
    m_db.setBusyTimeout(kBusyTimeoutMs);
    return left;
}

qint64 Replica::catchUpSearchIndex(int maxRows)
{
    ensureOpen();
    const bool waiting = indexWaitingRows(maxRows);
    if (maxRows > 0) {
        while (mergeSearchSegments(kSearchMergePages * 64)) {
        }
    }
    if (!waiting) {
        return 0;
    }
    Statement &count = m_db.cached("SELECT count(*) FROM search_pending");
    count.step();
    const qint64 left = count.int64(0);
    count.reset();
    return left;
}

bool Replica::indexWaitingRows(int maxRows, int *indexed)
{
    std::vector<std::pair<int, qint64>> slice;
    {
        Statement &select = m_db.cached("SELECT kind, src FROM search_pending LIMIT ?");
        select.bind(1, maxRows);
        while (select.step()) {
            slice.emplace_back(int(select.int64(0)), select.int64(1));
        }
        select.reset();
    }
    if (indexed) {
        *indexed = int(slice.size());
    }
    if (slice.empty() && maxRows > 0) {
        return false;
    }
    if (!slice.empty()) {
        // Derived data, rebuilt from the tables when lost: no need to wait
        // for the disk.
        const Database::RelaxedSync relaxed(m_db);
        m_db.inTx([&] {
            // The change of each kind's count of indexed rows.
            std::array<qint64, kIndexedKinds.size()> added{};
            for (const auto &[kind, src] : slice) {
                const bool task = kind == 0;
                m_db.cached(task ? "DELETE FROM search_task_fts WHERE rowid = ?"
                                 : "DELETE FROM search_comment_fts WHERE rowid = ?")
                    .bind(1, src)
                    .run();
                added[task ? 0 : 1] -= m_db.changes();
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
                    added[task ? 0 : 1] += 1;
                }
                m_searchMergesDue |= task ? 0b0101U : 0b1010U;
                m_db.cached("DELETE FROM search_pending WHERE kind = ? AND src = ?").bindAll(kind, src).run();
            }
            for (std::size_t kind = 0; kind < added.size(); ++kind) {
                if (added[kind] != 0) {
                    m_db.cached("UPDATE derived_state SET value = value + ? WHERE key = ?")
                        .bindAll(added[kind], kIndexedKeys[kind])
                        .run();
                }
            }
        });
    }
    // (Not a count: the rows left can be many while a pull writes.)
    Statement &left = m_db.cached("SELECT EXISTS (SELECT 1 FROM search_pending)");
    left.step();
    const bool any = left.int64(0) != 0;
    left.reset();
    return any;
}

} // namespace orvane
