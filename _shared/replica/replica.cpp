#include "_shared/replica/replica.h"

#include "_shared/replica/replica_writer.h"

#include "_shared/replica/row_sql.h"
#include "_shared/replica/unread_bulk.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <unordered_set>

namespace orvane {

namespace {

// The creation statements: each index after its table.
const std::vector<std::string> &createStatements()
{
    static const std::vector<std::string> list = {
        "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        rowsql::createTableSql<MemberRow>(),
        rowsql::createTableSql<ProjectRow>(),
        rowsql::createTableSql<ProjectMemberRow>(),
        rowsql::createTableSql<TaskRow>(),
        "CREATE INDEX IF NOT EXISTS idx_task_project ON task (project_id, deleted)",
        rowsql::createTableSql<CommentRow>(),
        "CREATE INDEX IF NOT EXISTS idx_comment_task ON comment (task_id, hlc_ms)",
        rowsql::createTableSql<TaskLikeRow>(),
        rowsql::createTableSql<AttachmentRow>(),
        rowsql::createTableSql<AttachmentOutboxRow>(),
        rowsql::createTableSql<DeviceRow>(),
        rowsql::createTableSql<DeviceCmdRow>(),
        rowsql::createTableSql<TaskReadRow>(),
        "CREATE TABLE IF NOT EXISTS op_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, op_id TEXT NOT NULL UNIQUE, "
        "device_id TEXT NOT NULL, actor_id TEXT NOT NULL, hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, "
        "op_type TEXT NOT NULL, entity_id TEXT NOT NULL, payload TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS idx_attachment_task ON attachment (task_id, deleted)",
        "CREATE INDEX IF NOT EXISTS idx_op_log_order ON op_log (hlc_ms, hlc_counter, device_id)",
        "CREATE INDEX IF NOT EXISTS idx_op_log_entity ON op_log (entity_id, op_type)",
    };
    return list;
}

// Beside the schema, the indexes of the replica's own upkeep.  The log's
// participant entries alone: the removal of those of missing projects runs
// after every sweep, and must not read the whole log to find them.
const std::vector<std::string> &upkeepIndexes()
{
    static const std::vector<std::string> list = {
        "CREATE INDEX IF NOT EXISTS idx_op_log_members ON op_log (entity_id) WHERE op_type = 'set_project_member'",
    };
    return list;
}

void createSchema(Database &db)
{
    for (const std::string &sql : createStatements())
        db.exec(sql);
    for (const std::string &sql : upkeepIndexes())
        db.exec(sql);
}

struct EraColumns {
    const char *table;
    std::vector<const char *> columns;
};

const std::vector<EraColumns> &eraColumns()
{
    static const std::vector<EraColumns> list = {
        {"comment", {"created_hlc_ms", "created_hlc_counter", "created_device_id"}},
        {"device_cmd", {"payload"}},
        {"device", {"battery"}},
    };
    return list;
}

// A row is written by a plain INSERT when its key is new and by an UPDATE
// of every column but the key (equal) otherwise, found by the rowid the
// version lookup read when it has one; a row record with kept groups leaves
// out the groups (bits of `kept`) whose stored values equal the new ones.
// Either way the row ends exactly as a replacement would leave it, while
// only the index entries of columns that may have changed are rewritten,
// and only the triggers of those columns run.  Parameter N is column N of
// the column list, in both forms; the rowid is the one after the last.
//
// Both statements fail with OR FAIL instead of the default ABORT: a failing
// write fails the whole page or local write it belongs to (the enclosing
// transaction or savepoint is rolled back), so a statement need not undo
// itself, and SQLite then keeps no statement journal (a copy of every page a
// statement and its triggers touch, the largest cost of applying a page).
template <typename Row>
constexpr std::size_t keptGroupCount()
{
    return rowsql::keptGroupCount<Row>();
}

// "(?from, ?from+1, ...)": appended to `text` (the texts of the statements
// of several rows hold thousands of these).
void appendParameterRow(std::string &text, int from, int count)
{
    text += '(';
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += '?';
        text += std::to_string(from + i);
    }
    text += ')';
}

QString parameterRow(int from, int count)
{
    std::string text;
    appendParameterRow(text, from, count);
    return QString::fromStdString(text);
}

QStringList columnList(const std::vector<std::string> &columns)
{
    QStringList list;
    for (const std::string &column : columns) {
        list << QString::fromStdString(column);
    }
    return list;
}

// The record's table, and its columns written and read.
template <typename Row>
QString tableOf()
{
    return QLatin1String(Row::kTable);
}

template <typename Row>
QString columnsOf()
{
    return QString::fromStdString(rowsql::columnList<Row>());
}

// The assignments of an update that leaves the key and the kept groups
// (bits of `kept`) as they are: each other column N set to `value` with N
// for %1.
template <typename Row>
QString assignments(unsigned kept, const QString &value)
{
    QStringList left = columnList(rowsql::keyColumns<Row>());
    for (unsigned g = 0; g < keptGroupCount<Row>(); ++g) {
        if (kept & (1U << g)) {
            left += columnList(rowsql::keptColumns<Row>(g));
        }
    }
    const QStringList columns = columnList(rowsql::columnNames<Row>());
    QStringList sets;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (!left.contains(columns[i])) {
            sets << columns[i] + QStringLiteral(" = ") + value.arg(i + 1);
        }
    }
    return sets.join(QStringLiteral(", "));
}

template <typename Row>
std::string buildRowWriteSql(bool insert, unsigned kept)
{
    const QStringList columns = columnList(rowsql::columnNames<Row>());
    if (insert) {
        return (QStringLiteral("INSERT OR FAIL INTO ") + tableOf<Row>() + QStringLiteral(" (") + columnsOf<Row>()
                + QStringLiteral(") VALUES ") + parameterRow(1, int(columns.size())))
            .toStdString();
    }
    QStringList where;
    if constexpr (keptGroupCount<Row>() > 0) {
        where << QStringLiteral("rowid = ?%1").arg(columns.size() + 1);
    } else {
        for (const QString &key : columnList(rowsql::keyColumns<Row>())) {
            where << key + QStringLiteral(" = ?%1").arg(columns.indexOf(key) + 1);
        }
    }
    return (QStringLiteral("UPDATE OR FAIL ") + tableOf<Row>() + QStringLiteral(" SET ")
            + assignments<Row>(kept, QStringLiteral("?%1")) + QStringLiteral(" WHERE ")
            + where.join(QStringLiteral(" AND ")))
        .toStdString();
}

template <typename Row>
const std::string &rowWriteSql(bool insert, unsigned kept)
{
    static const std::string insertSql = buildRowWriteSql<Row>(true, 0);
    static const std::vector<std::string> updates = [] {
        std::vector<std::string> all;
        for (unsigned mask = 0; mask < (1U << keptGroupCount<Row>()); ++mask) {
            all.push_back(buildRowWriteSql<Row>(false, mask));
        }
        return all;
    }();
    return insert ? insertSql : updates[kept];
}

// The lookup of the stored version of a row, by key.
template <typename Row>
const std::string &versionSelectSql()
{
    static const std::string sql = rowsql::versionSelectSql<Row>();
    return sql;
}

// Parameters of row R of a statement of several rows, as the one-row
// statement's parameter N: at R * stride + N.
struct OffsetBinder {
    Statement &s;
    int offset;
    template <typename T>
    OffsetBinder &bind(int index, T &&value)
    {
        s.bind(offset + index, std::forward<T>(value));
        return *this;
    }
    template <typename... Args>
    OffsetBinder &bindAll(Args &&...args)
    {
        int index = 1;
        (bind(index++, std::forward<Args>(args)), ...);
        return *this;
    }
};

// The rows of a statement that writes several: at most the largest of these,
// so that a page's rows of one form take few statements of few forms (each
// form prepared once, its triggers compiled into it).
constexpr std::array<int, 4> kBatchRows = {64, 16, 4, 1};

// The parameter lists of `rows` rows of `stride` parameters each, joined by
// ", ".
void appendParameterRows(std::string &text, int rows, int stride)
{
    for (int r = 0; r < rows; ++r) {
        if (r > 0) {
            text += ", ";
        }
        appendParameterRow(text, r * stride + 1, stride);
    }
}

// The write of `rows` rows in one statement, as rowWriteSql writes one: a
// multi-row INSERT, or an UPDATE from a list of values joined by rowid.
// Row R's parameters are the one-row statement's, R * stride after.
template <typename Row>
std::string buildBatchWriteSql(bool insert, unsigned kept, int rows)
{
    const int stride = rowsql::columnCount<Row>() + (insert ? 0 : 1);
    std::string text;
    if (insert) {
        text = (QStringLiteral("INSERT OR FAIL INTO ") + tableOf<Row>() + QStringLiteral(" (") + columnsOf<Row>()
                + QStringLiteral(") VALUES "))
                   .toStdString();
        appendParameterRows(text, rows, stride);
        return text;
    }
    text = (QStringLiteral("UPDATE OR FAIL ") + tableOf<Row>() + QStringLiteral(" SET ")
            + assignments<Row>(kept, QStringLiteral("v.column%1")) + QStringLiteral(" FROM (VALUES "))
               .toStdString();
    appendParameterRows(text, rows, stride);
    text += (QStringLiteral(") AS v WHERE ") + tableOf<Row>() + QStringLiteral(".rowid = v.column%1").arg(stride))
                .toStdString();
    return text;
}

// Texts built once each, when first asked for: a page needs a few of the
// forms, and all of them at once held the first page's slice for
// milliseconds.  (Any thread may ask: each is built under its own flag.)
template <std::size_t N>
struct LazyTexts {
    std::array<std::once_flag, N> built;
    std::array<std::string, N> texts;

    template <typename Build>
    const std::string &at(std::size_t index, Build &&build)
    {
        std::call_once(built[index], [&] { texts[index] = build(); });
        return texts[index];
    }
};

std::size_t batchRowsIndex(int rows)
{
    return std::size_t(std::find(kBatchRows.begin(), kBatchRows.end(), rows) - kBatchRows.begin());
}

template <typename Row>
const std::string &batchWriteSql(bool insert, unsigned kept, int rows)
{
    static LazyTexts<(1 + (1U << keptGroupCount<Row>())) * kBatchRows.size()> texts;
    const std::size_t form = insert ? 0 : kept + 1;
    return texts.at(form * kBatchRows.size() + batchRowsIndex(rows),
                    [&] { return buildBatchWriteSql<Row>(insert, insert ? 0 : kept, rows); });
}

const std::string &batchLogSql(int rows)
{
    static LazyTexts<kBatchRows.size()> texts;
    return texts.at(batchRowsIndex(rows), [&] {
        std::string text = "INSERT OR FAIL INTO op_log (op_id, device_id, actor_id, hlc_ms, "
                           "hlc_counter, op_type, entity_id, payload) VALUES ";
        appendParameterRows(text, rows, 8);
        return text;
    });
}

// Runs `count` items in statements of kBatchRows rows: `run(from, rows)`.
template <typename F>
void inBatches(std::size_t count, F &&run)
{
    std::size_t from = 0;
    for (const int rows : kBatchRows) {
        while (count - from >= std::size_t(rows)) {
            run(from, rows);
            from += std::size_t(rows);
        }
    }
}

// The writes of a pulled page that go several rows to a statement: its log
// entries and its new versions of tasks and comments (what pages are mostly
// made of).  A statement per row costs more than the row (a statement's own
// work, the trigger frames it allocates, the log's sequence number updated at
// its end); gathered, they are written at the end of the page: the log in
// page order, then the rows of each kind by form (new rows in page order, so
// their rowids are those of one write after another, then the new versions
// of each set of kept columns).  A version of a row that is gathered already
// writes what is gathered first, so that every row is read as written.
// (The page is one transaction: nothing reads between; the derived data's
// triggers keep it a function of the tables, whatever the order of writes.)
// Nothing of a page is kept after it: its texts may be long.
class PageBatch {
public:
    static PageBatch *current() { return s_current; }

    // Gathers only while `scope` lives, on this thread; one page at a time
    // (nothing a page runs applies another).
    struct Scope {
        explicit Scope(PageBatch &batch)
        {
            Q_ASSERT(!s_current);
            batch.clear();
            s_current = &batch;
        }
        ~Scope()
        {
            s_current->clear();
            s_current = nullptr;
        }
    };

    // Whether the page logs the operation (gathered, or written already).
    bool logs(const QString &opId) const { return m_loggedIds.count(opId) != 0; }

    void addLog(const Op &op)
    {
        if (m_logCount == m_logs.size()) {
            m_logs.emplace_back();
        }
        LogEntry &entry = m_logs[m_logCount++];
        entry.opId = op.opId;
        entry.deviceId = op.deviceId;
        entry.actorId = op.actorId;
        entry.opType = op.opType;
        entry.entityId = op.entityId;
        entry.hlcMs = op.hlcMs;
        entry.hlcCounter = op.hlcCounter;
        entry.text.clear();
        op.appendLogText(entry.text);
        m_loggedIds.insert(op.opId);
    }

    template <typename Row>
    static constexpr bool gathers()
    {
        return std::is_same_v<Row, TaskRow> || std::is_same_v<Row, CommentRow>;
    }

    // Whether a write of this row's key is gathered (and so must be written
    // before the row is read).
    template <typename Row>
    bool holds(const Row &row) const
    {
        return rows<Row>().keys.count(row.rowId()) != 0;
    }

    template <typename Row>
    void addWrite(bool insert, unsigned kept, Row row, qint64 rowid)
    {
        Rows<Row> &gathered = rows<Row>();
        gathered.keys.insert(row.rowId());
        gathered.forms[insert ? 0 : kept + 1].push_back({std::move(row), rowid});
    }

    // Writes what is gathered; the ids of logged operations stay known.
    // Many new tasks get their unread state after their comments, all at
    // once (unread_bulk.h).
    void write(Database &db)
    {
        writeLogs(db);
        const auto &newTasks = m_tasks.forms[0];
        const bool bulk = newTasks.size() >= unread_bulk::kLeast;
        if (bulk) {
            m_newTaskIds.clear();
            for (const auto &written : newTasks) {
                m_newTaskIds.push_back(written.first.id);
            }
            unread_bulk::begin(db);
            writeForms(db, m_tasks, 0, 1);
            unread_bulk::endOfInserts(db);
        }
        writeForms(db, m_tasks, bulk ? 1 : 0, m_tasks.forms.size());
        writeForms(db, m_comments, 0, m_comments.forms.size());
        clearRows(m_tasks);
        clearRows(m_comments);
        if (bulk) {
            unread_bulk::end(db, m_newTaskIds);
        }
    }

    void clear()
    {
        // The entries are kept for their buffers, not for what they held.
        for (LogEntry &entry : m_logs) {
            entry.opId = entry.deviceId = entry.actorId = entry.opType = entry.entityId = QString();
            if (entry.text.capacity() > kKeptTextCapacity) {
                std::string().swap(entry.text);
            }
        }
        m_logCount = 0;
        m_loggedIds.clear();
        clearRows(m_tasks);
        clearRows(m_comments);
        m_newTaskIds.clear();
    }

private:
    // A log text buffer larger than this is given back after its page.
    static constexpr std::size_t kKeptTextCapacity = 16 * 1024;

    struct LogEntry {
        QString opId, deviceId, actorId, opType, entityId;
        qint64 hlcMs = 0, hlcCounter = 0;
        std::string text;
    };
    template <typename Row>
    struct Rows {
        // By form: the insert, then the update of each kept mask.
        std::array<std::vector<std::pair<Row, qint64>>, 1 + (1U << keptGroupCount<Row>())> forms;
        std::unordered_set<QString> keys;
    };

    template <typename Row>
    Rows<Row> &rows()
    {
        if constexpr (std::is_same_v<Row, TaskRow>) {
            return m_tasks;
        } else {
            return m_comments;
        }
    }
    template <typename Row>
    const Rows<Row> &rows() const
    {
        return const_cast<PageBatch *>(this)->rows<Row>();
    }

    template <typename Row>
    static void clearRows(Rows<Row> &gathered)
    {
        for (auto &form : gathered.forms) {
            form.clear();
        }
        gathered.keys.clear();
    }

    void writeLogs(Database &db)
    {
        inBatches(m_logCount, [&](std::size_t from, int count) {
            Statement &insert = db.cached(batchLogSql(count));
            for (int r = 0; r < count; ++r) {
                const LogEntry &e = m_logs[from + std::size_t(r)];
                OffsetBinder{insert, r * 8}.bindAll(e.opId, e.deviceId, e.actorId, e.hlcMs, e.hlcCounter, e.opType,
                                                    e.entityId);
                insert.bindUtf8(r * 8 + 8, e.text);
            }
            insert.run();
            insert.clearBindings(); // the texts go with the page
        });
        m_logCount = 0;
    }

    // Writes the forms [from, to) of what is gathered.
    template <typename Row>
    static void writeForms(Database &db, const Rows<Row> &gathered, std::size_t from, std::size_t to)
    {
        for (std::size_t form = from; form < to; ++form) {
            const bool insert = form == 0;
            const unsigned kept = insert ? 0 : unsigned(form - 1);
            const auto &list = gathered.forms[form];
            inBatches(list.size(), [&](std::size_t from, int count) {
                Statement &write = db.cached(batchWriteSql<Row>(insert, kept, count));
                for (int r = 0; r < count; ++r) {
                    const auto &[row, rowid] = list[from + std::size_t(r)];
                    const int stride = insert ? rowsql::columnCount<Row>() : rowsql::columnCount<Row>() + 1;
                    OffsetBinder binder{write, r * stride};
                    const int rowidAt = rowsql::bindRow(binder, row);
                    if (!insert) {
                        binder.bind(rowidAt, rowid);
                    }
                }
                write.run();
                write.clearBindings();
            });
        }
    }

    static thread_local PageBatch *s_current;
    std::vector<LogEntry> m_logs;
    std::size_t m_logCount = 0;
    std::unordered_set<QString> m_loggedIds; // (keeps its buckets when cleared)
    Rows<TaskRow> m_tasks;
    Rows<CommentRow> m_comments;
    std::vector<QString> m_newTaskIds;
};

thread_local PageBatch *PageBatch::s_current = nullptr;

enum class Outcome { Refused, AlreadyLogged, Lost, Applied };

// Versions are non-negative and below 2^53 (what every peer, a JavaScript
// server included, represents exactly); anything else would poison the clock
// or overflow its counter.
bool saneVersion(const Op &op)
{
    constexpr qint64 kLimit = qint64(1) << 53;
    return op.hlcMs >= 0 && op.hlcMs < kLimit && op.hlcCounter >= 0 && op.hlcCounter < kLimit;
}

// A checkpoint once the WAL holds 4096 pages (64 MiB of 16 KiB pages); the
// commit that finds 16384 there (the background thread behind) checkpoints
// itself.
constexpr int kCheckpointPages = 4096;
constexpr int kCheckpointBound = 16384;

constexpr const char *kInsertLog =
    "INSERT OR IGNORE INTO op_log (op_id, device_id, actor_id, hlc_ms, hlc_counter, op_type, entity_id, payload) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

QString newerSchemaMessage(const QString &stored)
{
    return QStringLiteral("Реплику создала более новая версия орвейна (схема ") + stored + QLatin1Char(')');
}

} // namespace

const std::vector<const char *> &Replica::tableNames()
{
    static const std::vector<const char *> names = {"meta",   "member",     "project",    "project_member", "task",
                                                    "comment", "task_like", "attachment", "attachment_outbox",
                                                    "device",  "device_cmd", "task_read", "op_log"};
    return names;
}

Replica::Replica(Database db, QString path, QString deviceId, TimeSource now)
    : m_db(std::move(db)),
      m_path(std::move(path)),
      m_deviceId(std::move(deviceId)),
      m_now(now ? std::move(now) : systemTimeSource()),
      m_clock(m_now)
{
}

Replica::~Replica()
{
    // Quiet: listeners may already be gone while the replica is destroyed,
    // so nothing is emitted here; changes not yet delivered are dropped.
    m_writer.reset();
    m_pending.clear();
    m_db.close();
}

std::unique_ptr<Replica> Replica::openForWriter(const QString &path, const QString &deviceId)
{
    std::unique_ptr<Replica> replica(new Replica(Database::open(path), path, deviceId, {}));
    replica->m_catchesUpItself = false;
    return prepared(std::move(replica));
}

std::unique_ptr<Replica> Replica::closedForWriter(const QString &path, const QString &deviceId)
{
    Database none = Database::openMemory();
    none.close();
    std::unique_ptr<Replica> replica(new Replica(std::move(none), path, deviceId, {}));
    replica->m_catchesUpItself = false;
    return replica;
}

void Replica::startWriter()
{
    if (m_writer || !m_db.isOpen() || m_path.isEmpty() || m_path == QLatin1String(":memory:")) {
        return;
    }
    m_writer = std::make_unique<ReplicaWriter>(m_path, m_deviceId);
}

std::unique_ptr<Replica> Replica::open(const QString &path, const QString &deviceId, TimeSource now)
{
    return opened(Database::open(path), path, deviceId, std::move(now));
}

std::unique_ptr<Replica> Replica::opened(Database connection, const QString &path, const QString &deviceId,
                                         TimeSource now)
{
    return prepared(std::unique_ptr<Replica>(new Replica(std::move(connection), path, deviceId, std::move(now))));
}

std::unique_ptr<Replica> Replica::prepared(std::unique_ptr<Replica> replica)
{
    try {
        replica->prepare();
    } catch (...) {
        replica->m_db.close();
        throw;
    }
    return replica;
}

void Replica::prepare()
{
    // The stored version is read before anything that writes (the journal
    // mode pragma rewrites a rollback-journal file into WAL format), so a
    // file of a newer schema, or one that belongs to another program, is
    // refused byte for byte as it was.  Only the busy wait is set first: it
    // is a setting of the connection and touches no file.
    m_db.setBusyTimeout(5000);
    std::optional<QString> stored;
    {
        Statement hasMeta = m_db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
        if (hasMeta.step()) {
            Statement version = m_db.prepare("SELECT value FROM meta WHERE key = ?");
            version.bind(1, "schema_version");
            if (version.step()) {
                stored = version.text(0);
            }
        }
    }
    std::optional<int> storedVersion;
    if (stored) {
        bool ok = false;
        const int v = stored->trimmed().toInt(&ok);
        if (!ok) {
            throw ReplicaStateError(QStringLiteral("Неверная версия схемы реплики: ") + *stored);
        }
        if (v > kSchemaVersion) {
            throw ReplicaStateError(newerSchemaMessage(*stored));
        }
        storedVersion = v;
    } else {
        QStringList foreign;
        Statement tables = m_db.prepare(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
            "ORDER BY name");
        while (tables.step()) {
            const QString name = tables.text(0);
            bool ours = name.startsWith(QLatin1String("search_"));
            for (const char *t : tableNames()) {
                ours = ours || name == QLatin1String(t);
            }
            for (const char *t : derivedObjectNames()) {
                ours = ours || name == QLatin1String(t);
            }
            if (!ours) {
                foreign << name;
            }
        }
        if (!foreign.isEmpty()) {
            throw ReplicaStateError(QStringLiteral("Файл не похож на реплику орвейна: в нём есть чужие таблицы (")
                                    + foreign.join(QStringLiteral(", ")) + QLatin1Char(')'));
        }
    }

    m_db.applyStandardPragmas();
    // A pull of many pages, or any run of writes, never waits for the copy of
    // the WAL into the file.
    m_db.checkpointInBackground(kCheckpointPages, kCheckpointBound);
    // A file that holds nothing yet is made whole in one commit: its
    // tables, its version and the derived data, the steps below run inside
    // this transaction (each of their own as a savepoint), with no rebuild
    // and no check against the tables.  It is looked at again under the
    // write lock, so that no other connection fills it meanwhile.  The
    // commit need not wait for the disk: a power cut that loses it (and
    // the commits after it, never it alone) leaves the file empty, made
    // again at the next open, and the next commit that syncs syncs it too.
    const bool looksNew = !stored && scalar(m_db, "SELECT count(*) FROM sqlite_master") == 0;
    bool created = false;
    {
        const Database::RelaxedSync relaxed(m_db, looksNew);
        created = m_db.inTx([&] {
            const bool empty = looksNew && scalar(m_db, "SELECT count(*) FROM sqlite_master") == 0;
            createSchema(m_db);
            if (empty) {
                setMeta(QStringLiteral("schema_version"), QString::number(kSchemaVersion));
                prepareSearchIndex();
                prepareUnreadState();
                settleSearchMerging();
                // Last: the schema's version it stores is the one committed.
                recordDerivedDataChecked();
            }
            return empty;
        });
    }

    if (!created && (storedVersion != kSchemaVersion || eraColumnsMissing())) {
        rebuild();
    }
    // The derived data is checked against the tables only when it cannot
    // show that nothing has written around its triggers since it last was.
    if (!created && !derivedDataProvedCurrent()) {
        prepareSearchIndex();
        prepareUnreadState();
        recordDerivedDataChecked();
    }
    settleSearchMerging();
    scheduleSearchCatchUp();
    observeStoredVersions();
}

bool Replica::eraColumnsMissing()
{
    for (const EraColumns &era : eraColumns()) {
        QSet<QString> present;
        Statement info = m_db.prepare(std::string("PRAGMA table_info(") + era.table + ")");
        while (info.step()) {
            present.insert(info.text(1));
        }
        for (const char *column : era.columns) {
            if (!present.contains(QLatin1String(column))) {
                return true;
            }
        }
    }
    return false;
}

void Replica::rebuild()
{
    m_db.inTx([&] {
        dropSearchIndex();
        dropUnreadState();
        for (const char *table : tableNames()) {
            m_db.exec(std::string("DROP TABLE IF EXISTS ") + table);
        }
        createSchema(m_db);
    });
    setMeta(QStringLiteral("schema_version"), QString::number(kSchemaVersion));
}

void Replica::observeStoredVersions()
{
    // The clock is not stored; catching up with the newest logged version
    // keeps this device's next edit ahead of every version it already holds,
    // also when another device's clock runs ahead of this one.
    Statement newest =
        m_db.prepare("SELECT hlc_ms, hlc_counter FROM op_log ORDER BY hlc_ms DESC, hlc_counter DESC LIMIT 1");
    if (newest.step()) {
        m_clock.observe({newest.int64(0), newest.int64(1)});
    }
}

void Replica::ensureOpen() const
{
    if (!m_db.isOpen()) {
        throw ReplicaStateError(QStringLiteral("Реплика закрыта"));
    }
}

Database &Replica::db()
{
    ensureOpen();
    return m_db;
}

HlcVersion Replica::nextVersion(const std::optional<HlcVersion> &base)
{
    if (base) {
        m_clock.observe(base->value());
    }
    const HlcValue v = m_clock.tick();
    return {v.ms, v.counter, m_deviceId};
}

std::optional<QString> Replica::getMeta(const QString &key)
{
    ensureOpen();
    Statement &select = m_db.cached("SELECT value FROM meta WHERE key = ?");
    select.bind(1, key);
    std::optional<QString> value;
    if (select.step()) {
        value = select.text(0);
    }
    select.reset();
    return value;
}

void Replica::setMeta(const QString &key, const QString &value)
{
    ensureOpen();
    m_db.cached("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bindAll(key, value)
        .run();
}

qint64 Replica::raiseMetaCounter(const QString &key, qint64 value, Durability durability)
{
    ensureOpen();
    // Full again before the next write (taking effect lazily, so a pull's
    // pages and watermarks need no pragma between them).
    const Database::RelaxedSync relaxed(m_db, durability == Durability::MayLoseToPowerCut);
    return inTx([&] {
        m_db.cached("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value "
                    "WHERE CAST(meta.value AS INTEGER) < CAST(excluded.value AS INTEGER) "
                    "OR meta.value NOT GLOB '[0-9]*' OR meta.value GLOB '*[^0-9]*'")
            .bindAll(key, QString::number(value))
            .run();
        bool ok = false;
        const qint64 stored = getMeta(key).value_or(QString()).toLongLong(&ok);
        return ok ? stored : value;
    });
}

void Replica::close()
{
    if (!m_db.isOpen()) {
        return;
    }
    // The writer's job, if one runs, ends before the file is let go.
    m_writer.reset();
    deliverPendingChanges();
    emit changesClosed();
    m_db.close();
}

std::vector<Json> Replica::selectJson(std::string_view sql, const std::vector<SqlValue> &params)
{
    ensureOpen();
    Statement statement = m_db.prepare(sql);
    statement.bindList(params);
    std::vector<Json> rows;
    while (statement.step()) {
        rows.push_back(statement.rowJson());
    }
    return rows;
}

// ------------------------------------------------------------ the operations

namespace {

void insertLog(Database &db, const Op &op)
{
    // One buffer per thread for every log text keeps its capacity between
    // operations (replicas on two threads write at once).
    static thread_local std::string logJson;
    logJson.clear();
    op.appendLogText(logJson);
    Statement &insert = db.cached(kInsertLog);
    insert.bindAll(op.opId, op.deviceId, op.actorId, op.hlcMs, op.hlcCounter, op.opType, op.entityId);
    insert.bindUtf8(8, logJson);
    insert.run();
}

// Whether an operation with this id is in the log already.  Such an
// operation is ignored whatever its payload holds, so the checks that come
// before the log insert ask this before they refuse or fail.
bool alreadyLogged(Database &db, const QString &opId)
{
    if (const PageBatch *batch = PageBatch::current(); batch && batch->logs(opId)) {
        return true;
    }
    Statement &select = db.cached("SELECT 1 FROM op_log WHERE op_id = ?");
    select.bind(1, opId);
    const bool found = select.step();
    select.reset();
    return found;
}

// An operation that cannot be stored: a local one fails with the reason; a
// pulled one is refused on its own (unless it is in the log already, then it
// is ignored as every logged operation is).
Outcome refuse(Database &db, const Op &op, bool local, const QString &reason, QString *refusal)
{
    if (alreadyLogged(db, op.opId)) {
        return Outcome::AlreadyLogged;
    }
    if (local) {
        throw ReplicaStateError(reason);
    }
    qWarning().noquote() << "replica: отклонена операция" << op.toString().left(200) << "—" << reason.left(200);
    if (refusal) {
        *refusal = reason;
    }
    return Outcome::Refused;
}

template <typename Row>
Outcome appendTyped(Database &db, const Op &op, bool local, QString *refusal, const VersionedRow *given)
{
    // The row is read before the log entry is written: an operation whose row
    // names another entity or another version than the operation itself
    // could overwrite a foreign row or lower a row's version, so it is
    // refused and never stored.  A local write gives its row as it is (the
    // payload is that row's JSON): it is not read back from the payload.
    Row row;
    try {
        if (const auto *typed = dynamic_cast<const Row *>(given)) {
            row = *typed;
        } else {
            row = Row::fromJson(op.payload);
        }
    } catch (const JsonError &e) {
        if (alreadyLogged(db, op.opId)) {
            return Outcome::AlreadyLogged;
        }
        if (local) {
            throw;
        }
        return refuse(db, op, local, QStringLiteral("строка операции не читается: ") + e.message(), refusal);
    }
    if (row.rowId() != op.entityId || row.hlcMs != op.hlcMs || row.hlcCounter != op.hlcCounter
        || row.deviceId != op.deviceId) {
        const QString reason = QStringLiteral("строка операции не совпадает с операцией: ") + op.toString()
                               + QStringLiteral(", строка ") + row.rowId() + QLatin1Char('@')
                               + QString::number(row.hlcMs) + QLatin1Char(':') + QString::number(row.hlcCounter)
                               + QLatin1Char(':') + row.deviceId;
        return refuse(db, op, local, reason, refusal);
    }

    PageBatch *batch = local ? nullptr : PageBatch::current();
    if (batch) {
        if (alreadyLogged(db, op.opId)) {
            return Outcome::AlreadyLogged;
        }
        batch->addLog(op);
        if constexpr (PageBatch::gathers<Row>()) {
            if (batch->holds(row)) {
                batch->write(db);
            }
        }
    } else {
        insertLog(db, op);
        if (db.changes() == 0) {
            return Outcome::AlreadyLogged;
        }
    }

    Statement &select = db.cached(versionSelectSql<Row>());
    rowsql::bindKey(select, row);
    bool insert = true;
    unsigned kept = 0;
    qint64 rowid = 0;
    if (select.step()) {
        insert = false;
        const qint64 ms = select.int64(0);
        const qint64 counter = select.int64(1);
        const int byValue = compareHlc(op.hlc(), {ms, counter});
        const int order = byValue != 0 ? byValue : compareHlcVersion(op.version(), {ms, counter, select.text(2)});
        if (order <= 0) {
            select.reset();
            return Outcome::Lost;
        }
        if constexpr (keptGroupCount<Row>() > 0) {
            kept = rowsql::keptGroups(select, row);
            rowid = select.int64(rowsql::rowidColumn<Row>());
        }
    }
    select.reset();

    if constexpr (PageBatch::gathers<Row>()) {
        if (batch) {
            batch->addWrite(insert, kept, std::move(row), rowid);
            return Outcome::Applied;
        }
    }
    Statement &write = db.cached(rowWriteSql<Row>(insert, kept));
    const int rowidAt = rowsql::bindRow(write, row);
    if constexpr (keptGroupCount<Row>() > 0) {
        if (!insert) {
            write.bind(rowidAt, rowid);
        }
    }
    write.run();
    return Outcome::Applied;
}

} // namespace

bool Replica::appendInTx(const Op &op, Origin origin, QString *refusal, const VersionedRow *row)
{
    const bool local = origin == Origin::Local;
    const std::optional<OpKind> kind = opKindOf(op.opType);
    if (!kind) {
        if (!local) {
            refuse(m_db, op, local, QStringLiteral("Неизвестный тип операции: ") + op.opType, refusal);
            return false;
        }
        // Logged first, as every operation is: one already in the log is
        // ignored; a new one of an unknown type fails the transaction.
        insertLog(m_db, op);
        if (m_db.changes() == 0) {
            return false;
        }
        throw ReplicaStateError(QStringLiteral("Неизвестный тип операции: ") + op.opType);
    }
    if (!saneVersion(op)) {
        refuse(m_db, op, local, QStringLiteral("версия операции вне допустимого диапазона: ") + op.toString(), refusal);
        return false;
    }
    // The log text (the payload one level inside it) must stay readable by
    // SQLite's JSON functions and by this program's own readers.
    if (!jsonWithinDepth(op.payload, kJsonMaxDepth - 1)) {
        refuse(m_db, op, local,
               QStringLiteral("строка операции вложена глубже %1 уровней").arg(kJsonMaxDepth - 1), refusal);
        return false;
    }
    Outcome outcome = Outcome::Refused;
    switch (*kind) {
    case OpKind::UpsertProject:
        outcome = appendTyped<ProjectRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::SetMember:
        outcome = appendTyped<MemberRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::SetProjectMember:
        outcome = appendTyped<ProjectMemberRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::UpsertTask:
        outcome = appendTyped<TaskRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::UpsertComment:
    case OpKind::DeleteComment:
        outcome = appendTyped<CommentRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::SetDevice:
        outcome = appendTyped<DeviceRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::DeviceCmd:
        outcome = appendTyped<DeviceCmdRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::SetLike:
        outcome = appendTyped<TaskLikeRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::UpsertAttachment:
    case OpKind::DeleteAttachment:
        outcome = appendTyped<AttachmentRow>(m_db, op, local, refusal, row);
        break;
    case OpKind::MarkTaskRead:
        outcome = appendTyped<TaskReadRow>(m_db, op, local, refusal, row);
        break;
    }
    return outcome == Outcome::Applied;
}

bool Replica::appendOp(const Op &op)
{
    return appendLocal(op, nullptr);
}

bool Replica::appendRow(const VersionedRow &row, const QString &opType, const QString &actorId, const QString &opId,
                        const std::optional<HlcVersion> &base)
{
    return appendLocal(row.toOp(opType, actorId, opId, base), &row);
}

bool Replica::appendLocal(const Op &op, const VersionedRow *row)
{
    ensureOpen();
    if (saneVersion(op)) {
        m_clock.observe(op.hlc());
    }
    return inTx([&] {
        const bool applied = appendInTx(op, Origin::Local, nullptr, row);
        if (applied) {
            m_uncommitted.push_back(op);
        }
        return applied;
    });
}

std::vector<Op> Replica::applyRemote(const std::vector<Op> &ops, std::vector<RefusedOp> *refused)
{
    return applyRemote(std::vector<Op>(ops), refused);
}

std::vector<Op> Replica::applyRemote(std::vector<Op> &&ops, std::vector<RefusedOp> *refused)
{
    PulledSlice slice = applyPulled(std::move(ops));
    if (slice.othersOnly) {
        noteNoOwnEntries(slice.othersOnly->first, slice.othersOnly->last);
    }
    if (refused) {
        refused->insert(refused->end(), slice.refused.begin(), slice.refused.end());
    }
    return std::move(slice.applied);
}

void Replica::observePulled(const std::vector<Op> &ops)
{
    for (const Op &op : ops) {
        if (saneVersion(op)) {
            m_clock.observe(op.hlc());
        }
    }
}

void Replica::publishPulled(PulledSlice &&slice)
{
    ensureOpen();
    if (slice.othersOnly) {
        noteNoOwnEntries(slice.othersOnly->first, slice.othersOnly->last);
    }
    // As the commit of a transaction of this replica would.
    publishCommitted(std::move(slice.applied));
    scheduleSearchCatchUp();
}

Replica::PulledSlice Replica::applyPulled(std::vector<Op> &&ops)
{
    PulledSlice slice;
    if (ops.empty()) {
        return slice;
    }
    ensureOpen();
    QElapsedTimer took;
    took.start();
    observePulled(ops);
    // A pulled page is sent again by the server until its watermark, saved
    // after the page, is stored: its commit need not wait for the disk.  WAL
    // keeps commits in order, so the watermark is never kept without it.
    // (The full level returns before the next write that is not a page.)
    const Database::RelaxedSync relaxed(m_db);
    std::vector<RefusedOp> refusals;
    // Kept per thread for the capacity of its buffers.
    static thread_local PageBatch batch;
    // The entries this page adds: all of other devices, unless it brings
    // some of this one's (or an outer transaction, which may yet be rolled
    // back and its seqs given again, holds the page).
    const bool othersOnly = !m_db.inTransaction() && std::none_of(ops.begin(), ops.end(), [&](const Op &op) {
        return op.deviceId == m_deviceId;
    });
    qint64 before = 0;
    qint64 after = 0;
    std::vector<Op> result = inTx([&] {
        refusals.clear();
        // (The write lock is held from the transaction's start.)
        before = newestSeq();
        const PageBatch::Scope gathering(batch);
        std::vector<Op> applied;
        // This device's own operations come back in the pages after their
        // push.  One the log no longer holds was compacted away, superseded
        // by a later write of its row: it loses to that row again, and its
        // entry goes again too.  Kept, it would stand above the push
        // watermark as an operation still to be sent, and nothing would
        // wake the sweep for it.
        std::vector<QString> superseded;
        for (Op &op : ops) {
            const bool ownCompacted = op.deviceId == m_deviceId && !alreadyLogged(m_db, op.opId);
            QString refusal;
            if (appendInTx(op, Origin::Remote, &refusal, nullptr)) {
                applied.push_back(std::move(op));
            } else if (!refusal.isNull()) {
                refusals.push_back({op.opId, refusal});
            } else if (ownCompacted) {
                superseded.push_back(op.opId);
            }
        }
        batch.write(m_db);
        for (const QString &opId : superseded) {
            m_db.cached("DELETE FROM op_log WHERE op_id = ?").bind(1, opId).run();
        }
        if (hasListeners()) {
            m_uncommitted.insert(m_uncommitted.end(), applied.begin(), applied.end());
        }
        after = newestSeq();
        return applied;
    });
    slice.applied = std::move(result);
    slice.refused = std::move(refusals);
    if (othersOnly) {
        slice.othersOnly = SeqRange{before, after};
    }
    slice.tookNs = took.nsecsElapsed();
    return slice;
}

bool Replica::hasListeners() const
{
    static const QMetaMethod changesSignal = QMetaMethod::fromSignal(&Replica::changes);
    return isSignalConnected(changesSignal);
}

int Replica::applyAssignedOrders(const std::vector<std::pair<QString, qint64>> &assigned)
{
    if (assigned.empty()) {
        return 0;
    }
    ensureOpen();
    return inTx([&] {
        std::vector<Op> rewritten;
        for (const auto &[taskId, number] : assigned) {
            m_db.cached("UPDATE task SET project_order = ? WHERE id = ? AND project_order IS NULL")
                .bindAll(number, taskId)
                .run();
            std::vector<std::pair<QString, QByteArray>> entries;
            {
                Statement &select = m_db.cached(
                    "SELECT op_id, payload FROM op_log WHERE entity_id = ? AND op_type = 'upsert_task' "
                    "AND json_extract(payload, '$.payload.project_order') IS NULL ORDER BY seq");
                select.bind(1, taskId);
                while (select.step()) {
                    entries.emplace_back(select.text(0), select.blob(1));
                }
                select.reset();
            }
            for (const auto &[opId, text] : entries) {
                Op op = Op::fromLogJson(parseJson(text));
                op.payload["project_order"] = number;
                const QByteArray logJson = op.toLogText();
                m_db.cached("UPDATE op_log SET payload = ? WHERE op_id = ?")
                    .bindUtf8(1, std::string_view(logJson.constData(), std::size_t(logJson.size())))
                    .bind(2, opId)
                    .run();
                rewritten.push_back(std::move(op));
            }
        }
        m_uncommitted.insert(m_uncommitted.end(), rewritten.begin(), rewritten.end());
        return int(rewritten.size());
    });
}

qint64 Replica::newestSeq()
{
    Statement &newest = m_db.cached("SELECT seq FROM op_log ORDER BY seq DESC LIMIT 1");
    const qint64 seq = newest.step() ? newest.int64(0) : 0;
    newest.reset();
    return seq;
}

qint64 Replica::lastSeq()
{
    ensureOpen();
    // The log's own counter, which removed entries leave as it is.
    Statement &counter = m_db.cached("SELECT seq FROM sqlite_sequence WHERE name = 'op_log'");
    const qint64 seq = counter.step() ? counter.int64(0) : 0;
    counter.reset();
    return seq;
}

qint64 Replica::ownSearchStart(qint64 seq) const
{
    return seq >= m_noOwnAfter && seq < m_noOwnUpto ? m_noOwnUpto : seq;
}

void Replica::noteNoOwnEntries(qint64 after, qint64 upto)
{
    if (upto <= after) {
        return;
    }
    if (after <= m_noOwnUpto && upto >= m_noOwnAfter) {
        // Overlapping or adjoining the stretch known: one stretch.
        m_noOwnAfter = std::min(m_noOwnAfter, after);
        m_noOwnUpto = std::max(m_noOwnUpto, upto);
    } else if (upto > m_noOwnUpto) {
        m_noOwnAfter = after;
        m_noOwnUpto = upto;
    }
}

std::vector<LoggedOp> Replica::opsSince(qint64 seq)
{
    ensureOpen();
    // Read before the search: every entry up to it is committed already,
    // so a search that finds none of this device's has looked at them all.
    const qint64 newest = newestSeq();
    Statement &select = m_db.cached("SELECT seq, payload FROM op_log WHERE device_id = ? AND seq > ? ORDER BY seq LIMIT ?");
    select.bindAll(m_deviceId, ownSearchStart(seq), kOpsPageSize);
    // Read first, parse after the reset: a log entry that fails to parse must
    // not leave the statement (and so a read of an old snapshot) open.
    std::vector<std::pair<qint64, QByteArray>> rows;
    while (select.step()) {
        rows.emplace_back(select.int64(0), select.blob(1));
    }
    select.reset();
    if (!m_db.inTransaction()) {
        noteNoOwnEntries(seq, rows.empty() ? newest : rows.front().first - 1);
    }
    std::vector<LoggedOp> result;
    result.reserve(rows.size());
    for (const auto &[rowSeq, text] : rows) {
        result.push_back({Op::fromLogJson(parseJson(text)), rowSeq});
    }
    return result;
}

qint64 Replica::ownOpsIn(SeqRange range)
{
    ensureOpen();
    Statement &count = m_db.cached("SELECT count(*) FROM op_log WHERE device_id = ? AND seq BETWEEN ? AND ?");
    count.bindAll(m_deviceId, range.first, range.last);
    count.step();
    const qint64 n = count.int64(0);
    count.reset();
    return n;
}

qint64 Replica::ownOpsAfter(qint64 seq)
{
    ensureOpen();
    const qint64 newest = newestSeq();
    Statement &count = m_db.cached("SELECT count(*), min(seq) FROM op_log WHERE device_id = ? AND seq > ?");
    count.bindAll(m_deviceId, ownSearchStart(seq));
    count.step();
    const qint64 n = count.int64(0);
    const qint64 first = n > 0 ? count.int64(1) : 0;
    count.reset();
    if (!m_db.inTransaction()) {
        noteNoOwnEntries(seq, n > 0 ? first - 1 : newest);
    }
    return n;
}

// --------------------------------------------------------------- publishing

void Replica::publishCommitted(std::vector<Op> ops)
{
    // A change with nobody listening is delivered to nobody: skip the queue.
    static const QMetaMethod changesSignal = QMetaMethod::fromSignal(&Replica::changes);
    if (ops.empty() || !isSignalConnected(changesSignal)) {
        return;
    }
    for (Op &op : ops) {
        m_pending.push_back(std::move(op));
    }
    if (!m_deliveryScheduled) {
        m_deliveryScheduled = true;
        QMetaObject::invokeMethod(this, &Replica::deliverPendingChanges, Qt::QueuedConnection);
    }
}

void Replica::deliverPendingChanges()
{
    m_deliveryScheduled = false;
    // Listeners may write (and so publish) while they are called: take the
    // batch first, later changes go to the next delivery.
    std::vector<Op> batch = std::move(m_pending);
    m_pending.clear();
    for (Op &op : batch) {
        emit changes(ReplicaChange{std::move(op)});
    }
}

} // namespace orvane
