#include "_shared/replica/sqlite.h"

#include "_shared/replica/turns.h"

#include <sqlite3.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {

namespace {

// The ends of write transactions of this program's connections (of any
// file; a waiter woken for another file looks again and waits on).
struct WriteEnds {
    std::mutex mutex;
    std::condition_variable ended;
    quint64 count = 0;
};

WriteEnds &writeEnds()
{
    static WriteEnds ends;
    return ends;
}

void noteWriteEnded()
{
    WriteEnds &ends = writeEnds();
    {
        const std::lock_guard lock(ends.mutex);
        ++ends.count;
    }
    ends.ended.notify_all();
}

std::function<void(const QString &)> &damageObserver()
{
    static std::function<void(const QString &)> observer;
    return observer;
}

void noteDamage(sqlite3 *db, int rc)
{
    const int code = rc & 0xff;
    if ((code != SQLITE_CORRUPT && code != SQLITE_NOTADB) || !db || !damageObserver())
        return;
    // The search index's own complaint: the replica checks and rebuilds its
    // derived tables itself, the file is not lost for it.
    if (sqlite3_extended_errcode(db) == SQLITE_CORRUPT_VTAB)
        return;
    const char *file = sqlite3_db_filename(db, "main");
    if (file && *file)
        damageObserver()(QString::fromUtf8(file));
}

[[noreturn]] void throwFor(sqlite3 *db, int rc)
{
    noteDamage(db, rc);
    if (db) {
        throw SqliteError(QString::fromUtf8(sqlite3_errmsg(db)), rc & 0xff, sqlite3_extended_errcode(db));
    }
    throw SqliteError(QString::fromUtf8(sqlite3_errstr(rc)), rc & 0xff, rc);
}

} // namespace

void setDamageObserver(std::function<void(const QString &path)> observer)
{
    damageObserver() = std::move(observer);
}

// ---------------------------------------------------------------- Statement

Statement::Statement(sqlite3 *db, std::string_view sql) : m_db(db)
{
    if (!db) {
        throw SqliteError(QStringLiteral("database is not open"));
    }
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        m_stmt = nullptr;
        throwFor(db, rc);
    }
    if (!m_stmt) {
        throw SqliteError(QStringLiteral("empty SQL statement"));
    }
}

Statement::~Statement()
{
    finalize();
}

Statement::Statement(Statement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_columnNames(std::move(other.m_columnNames)),
      m_boundText(std::move(other.m_boundText))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        finalize();
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_columnNames = std::move(other.m_columnNames);
        m_boundText = std::move(other.m_boundText);
    }
    return *this;
}

void Statement::finalize() noexcept
{
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

QString Statement::sql() const
{
    return m_stmt ? QString::fromUtf8(sqlite3_sql(m_stmt)) : QString();
}

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK) {
        throwFor(m_db, rc);
    }
}

Statement &Statement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

Statement &Statement::bindInt64(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bindDouble(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement &Statement::bindText(int index, const QString &value)
{
    if (value.isNull()) {
        // A null QString is still text: bind the empty string, not NULL.
        check(sqlite3_bind_text(m_stmt, index, "", 0, SQLITE_STATIC));
        return *this;
    }
    // SQLite refers to the converted text instead of copying it; the text is
    // kept here until the parameter is bound again or the statement goes.
    QByteArray utf8 = value.toUtf8();
    if (index <= 0 || index > sqlite3_bind_parameter_count(m_stmt)) {
        check(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    if (m_boundText.size() <= std::size_t(index)) {
        m_boundText.resize(std::size_t(index) + 1);
    }
    check(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC));
    m_boundText[std::size_t(index)] = std::move(utf8);
    return *this;
}

Statement &Statement::bindUtf8(int index, std::string_view utf8)
{
    check(sqlite3_bind_text(m_stmt, index, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bindBlob(int index, const QByteArray &value)
{
    check(sqlite3_bind_blob(m_stmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bindValue(int index, const SqlValue &value)
{
    switch (value.index()) {
    case 0:
        return bindNull(index);
    case 1:
        return bindInt64(index, std::get<qint64>(value));
    case 2:
        return bindDouble(index, std::get<double>(value));
    case 3:
        return bindText(index, std::get<QString>(value));
    default:
        return bindBlob(index, std::get<QByteArray>(value));
    }
}

Statement &Statement::bindList(const std::vector<SqlValue> &values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        bindValue(int(i + 1), values[i]);
    }
    return *this;
}

int Statement::parameterIndex(const char *name) const
{
    int index = 0;
    if (name && (name[0] == ':' || name[0] == '@' || name[0] == '$' || name[0] == '?')) {
        index = sqlite3_bind_parameter_index(m_stmt, name);
    } else if (name) {
        const std::string prefixed = std::string(":") + name;
        index = sqlite3_bind_parameter_index(m_stmt, prefixed.c_str());
    }
    if (index == 0) {
        throw SqliteError(QStringLiteral("no SQL parameter named %1").arg(QString::fromUtf8(name ? name : "")),
                          SQLITE_RANGE, SQLITE_RANGE);
    }
    return index;
}

int Statement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_stmt);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The statement's own error; reset it so it can run again.
    const SqliteError error(QString::fromUtf8(sqlite3_errmsg(m_db)), rc & 0xff, sqlite3_extended_errcode(m_db));
    sqlite3_reset(m_stmt);
    throw error;
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
}

void Statement::clearBindings()
{
    sqlite3_clear_bindings(m_stmt);
    m_boundText.clear();
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

int Statement::columnIndex(const char *name) const
{
    if (m_columnNames.empty()) {
        const int count = sqlite3_column_count(m_stmt);
        m_columnNames.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            const char *n = sqlite3_column_name(m_stmt, i);
            m_columnNames.emplace_back(n ? n : "");
        }
    }
    for (std::size_t i = 0; i < m_columnNames.size(); ++i) {
        if (m_columnNames[i] == name) {
            return int(i);
        }
    }
    throw SqliteError(QStringLiteral("no result column named %1").arg(QString::fromUtf8(name)), SQLITE_RANGE,
                      SQLITE_RANGE);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 Statement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QString utf8Text(const char *data, qsizetype size)
{
    // Texts of the replica are mostly ASCII and two-byte characters
    // (Cyrillic): those are decoded here, eight ASCII bytes at a time; a
    // text with anything else (longer sequences, bytes that are no UTF-8)
    // goes to Qt's decoder whole, so the result is always Qt's.
    if (size <= 0) {
        return QString::fromUtf8(data, size);
    }
    QString out(size, Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    const auto *from = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *const end = from + size;
    while (from < end) {
        const unsigned char c = *from;
        if (c < 0x80) {
            if (end - from >= 8) {
                quint64 block;
                std::memcpy(&block, from, 8);
                if ((block & 0x8080808080808080ULL) == 0) {
                    for (int i = 0; i < 8; ++i) {
                        to[i] = from[i];
                    }
                    to += 8;
                    from += 8;
                    continue;
                }
            }
            *to++ = c;
            ++from;
            continue;
        }
        // A run of two-byte characters.
        while (from + 1 < end && unsigned(*from - 0xC2) <= 0xDF - 0xC2 && (from[1] & 0xC0) == 0x80) {
            *to++ = char16_t(((from[0] & 0x1F) << 6) | (from[1] & 0x3F));
            from += 2;
        }
        if (from < end && *from >= 0x80) {
            return QString::fromUtf8(data, size);
        }
    }
    out.truncate(to - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

QString Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? utf8Text(data, size) : QString();
}

QByteArray Statement::blob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? QByteArray(data, size) : QByteArray();
}

SqlValue Statement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return int64(column);
    case SQLITE_FLOAT:
        return real(column);
    case SQLITE_TEXT:
        return text(column);
    case SQLITE_BLOB:
        return blob(column);
    default:
        return std::monostate{};
    }
}

std::optional<qint64> Statement::optInt64(int column) const
{
    if (isNull(column)) {
        return std::nullopt;
    }
    return int64(column);
}

std::optional<QString> Statement::optText(int column) const
{
    if (isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

Json Statement::rowJson() const
{
    Json row = Json::object();
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        const char *name = sqlite3_column_name(m_stmt, i);
        Json &cell = row[name ? name : ""];
        switch (sqlite3_column_type(m_stmt, i)) {
        case SQLITE_INTEGER:
            cell = static_cast<std::int64_t>(int64(i));
            break;
        case SQLITE_FLOAT:
            cell = real(i);
            break;
        case SQLITE_TEXT: {
            const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
            cell = std::string(data ? data : "", std::size_t(sqlite3_column_bytes(m_stmt, i)));
            break;
        }
        case SQLITE_BLOB:
            cell = blob(i).toBase64().toStdString();
            break;
        default:
            cell = nullptr;
        }
    }
    return row;
}

// ------------------------------------------------------------- Checkpointer

// The thread of a connection's checkpoints.  The connection's WAL hook asks
// for a checkpoint after a commit; the thread runs it on its own connection
// to the file (PASSIVE: it copies what no reader still needs, never waits
// for the writer, and the writer never waits for it).
//
// A checkpoint that copied the whole WAL lets the next write start it again
// from its beginning, and that write's commit writes the WAL's header anew
// and waits for the disk to hold it before any frame of the new WAL (SQLite
// does so at every level but OFF: without it a power cut could mix the two
// WALs' frames).  So the thread makes that write itself: a write of the
// file's user version as it stands (page 1 written again unchanged), once a
// writer that can wait has asked for quiet (wantsQuiet, which then says yes
// until the write is done), so that the write never holds the lock a writer
// of this connection is about to take.  The writers' next commits then only
// append to the new WAL: at the normal level, with no wait for the disk.
// It is made only while no other connection has committed since the
// checkpoint began (a commit of this connection meanwhile calls it off);
// otherwise that commit started the WAL again itself, or left frames the
// checkpoint did not copy.
class Database::Checkpointer {
public:
    Checkpointer(const QString &path, int pages, int bound, qint64 sizeLimit)
        : m_path(path.toUtf8()), m_pages(pages), m_bound(bound), m_sizeLimit(sizeLimit)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Checkpointer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // SQLite's WAL hook: called after each commit with the pages in the WAL.
    static int afterCommit(void *self, sqlite3 *db, const char *name, int pages)
    {
        auto *checkpointer = static_cast<Checkpointer *>(self);
        // (Called once the commit has let its write lock go.)
        noteWriteEnded();
        // The WAL is no longer all copied (or this commit started it again).
        checkpointer->m_restartDue.store(false);
        // Fewer pages than after the commit before: the WAL started again,
        // and what the thread copied of the one before counts no more, nor
        // how long the writers waited for it.
        if (checkpointer->m_logPages.exchange(pages) > pages) {
            checkpointer->m_copiedPages.store(0);
            checkpointer->m_quietSince.reset();
        }
        if (pages >= checkpointer->m_bound) {
            // What SQLite's automatic checkpoint does; its failure (busy, as
            // when the thread is at it) leaves the commit as it is.
            sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } else if (pages >= checkpointer->m_pages) {
            {
                const std::lock_guard lock(checkpointer->m_mutex);
                checkpointer->m_wanted = true;
            }
            checkpointer->m_wake.notify_one();
        }
        return SQLITE_OK;
    }

private:
    void run()
    {
        // Below the priority of the thread that started it (the writer's,
        // the UI thread's as a rule): where the two share a processor, the
        // copying takes the gaps between the writer's pieces of work instead
        // of a turn of its own in the middle of one, which held the window
        // for as long again.  Behind writes that never pause, the writers'
        // quiet (wantsQuiet) lets it catch up.
        turns::becomeBackgroundThread("checkpoint", Database::kCheckpointNiceAbove);
        sqlite3 *db = nullptr;
        // The data version when the last checkpoint that copied the whole
        // WAL began.
        std::optional<qint64> copiedAllAt;
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_wanted || m_stopping || m_restartAsked; });
            if (m_stopping) {
                break;
            }
            const bool wanted = std::exchange(m_wanted, false);
            const bool asked = std::exchange(m_restartAsked, false);
            lock.unlock();
            if (asked && !wanted && db && copiedAllAt && m_restartDue.load()) {
                // (Quiet is still wanted from here to the end of the write.)
                m_restarting.store(true);
                m_restartDue.store(false);
                startLogAgain(db, *std::exchange(copiedAllAt, std::nullopt));
                lock.lock();
                continue;
            }
            if (!wanted) {
                lock.lock();
                continue;
            }
            copiedAllAt.reset();
            m_restartDue.store(false);
            // A connection finds the file's WAL at its first read.
            // (The write that starts the WAL again commits at the normal
            // level, and cuts the WAL's file back as the writer would.)
            const std::string settings = "SELECT count(*) FROM sqlite_master; PRAGMA synchronous=NORMAL; "
                                         "PRAGMA journal_size_limit="
                                         + std::to_string(m_sizeLimit);
            if (!db && (sqlite3_open_v2(m_path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
                            != SQLITE_OK
                        || sqlite3_exec(db, settings.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)) {
                sqlite3_close_v2(db);
                db = nullptr;
            }
            if (db) {
                // A failure (the file busy with another checkpoint) waits for
                // the next commit's request.
                int log = 0;
                int copied = 0;
                const std::optional<qint64> before = dataVersion(db);
                if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK) {
                    m_copiedPages.store(copied);
                    if (before && log > 0 && copied == log) {
                        copiedAllAt = before;
                        m_restartDue.store(true);
                    }
                }
            }
            lock.lock();
        }
        lock.unlock();
        sqlite3_close_v2(db);
    }

    // The count of commits of other connections this one has seen (the
    // file's data version); none on a failure.
    static std::optional<qint64> dataVersion(sqlite3 *db)
    {
        sqlite3_stmt *statement = nullptr;
        std::optional<qint64> version;
        if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            version = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return version;
    }

    // The write that starts the WAL again (see above), unless a commit of
    // another connection came after `before`; any failure leaves it to the
    // next writer.
    void startLogAgain(sqlite3 *db, qint64 before)
    {
        struct Done {
            std::atomic<bool> &flag;
            ~Done() { flag.store(false); }
        } done{m_restarting};
        sqlite3_busy_timeout(db, kRestartBusyMs);
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_busy_timeout(db, 0);
            return;
        }
        bool written = false;
        if (dataVersion(db) == before) {
            sqlite3_stmt *read = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &read, nullptr) == SQLITE_OK
                && sqlite3_step(read) == SQLITE_ROW) {
                const std::string rewrite = "PRAGMA user_version=" + std::to_string(sqlite3_column_int64(read, 0));
                sqlite3_finalize(read);
                read = nullptr;
                written = sqlite3_exec(db, rewrite.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
            }
            sqlite3_finalize(read);
        }
        if (!written || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_busy_timeout(db, 0);
    }

    // How long the thread waits for another writer before it leaves the
    // start of the WAL to the next writer.
    static constexpr int kRestartBusyMs = 100;

public:
    // Whether the writers had better wait (see Database::logWantsQuiet).
    bool wantsQuiet()
    {
        // (When they began to wait is forgotten where the WAL starts again:
        // afterCommit.)
        const int pages = m_logPages.load();
        const bool copying = pages >= m_bound / 2 && m_copiedPages.load() < pages;
        if (m_restartDue.load()) {
            {
                const std::lock_guard lock(m_mutex);
                m_restartAsked = true;
            }
            m_wake.notify_one();
        } else if (!copying && !m_restarting.load()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!m_quietSince) {
            m_quietSince = now;
        }
        return now - *m_quietSince < Database::kQuietLimit;
    }

private:
    const QByteArray m_path;
    const int m_pages;
    const int m_bound;
    const qint64 m_sizeLimit;
    // The thread's last checkpoint copied the whole WAL and no commit of
    // this connection came after it; the thread is starting the WAL again.
    std::atomic<bool> m_restartDue{false};
    std::atomic<bool> m_restarting{false};
    // The WAL's pages after the last commit, and how many of them the
    // thread's last checkpoint copied.
    std::atomic<int> m_logPages{0};
    std::atomic<int> m_copiedPages{0};
    // When the writers began to wait for the current WAL (the writer's
    // thread only: the commit hook runs there too).
    std::optional<std::chrono::steady_clock::time_point> m_quietSince;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_wanted = false;
    bool m_restartAsked = false; // a writer waits for the WAL's new start
    bool m_stopping = false;
    std::thread m_thread;
};

// ----------------------------------------------------------------- Database

Database::Database(sqlite3 *db, QString path) : m_db(db), m_path(std::move(path)) {}

Database::~Database()
{
    close();
}

Database::Database(Database &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_path(std::move(other.m_path)),
      m_checkpointer(std::move(other.m_checkpointer)),
      m_busyWait(std::move(other.m_busyWait)),
      m_savepointDepth(std::exchange(other.m_savepointDepth, 0)),
      m_synchronous(std::exchange(other.m_synchronous, std::nullopt)),
      m_wantedSynchronous(other.m_wantedSynchronous),
      m_cache(std::move(other.m_cache))
{
}

Database &Database::operator=(Database &&other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
        m_checkpointer = std::move(other.m_checkpointer);
        m_busyWait = std::move(other.m_busyWait);
        m_savepointDepth = std::exchange(other.m_savepointDepth, 0);
        m_synchronous = std::exchange(other.m_synchronous, std::nullopt);
        m_wantedSynchronous = other.m_wantedSynchronous;
        m_cache = std::move(other.m_cache);
    }
    return *this;
}

Database Database::open(const QString &path)
{
    // Before the library starts (a no-op after): no count of the memory in
    // use, which would take a global lock at every allocation.  Nothing here
    // reads that count or sets a heap limit.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
    sqlite3 *db = nullptr;
    const QByteArray utf8 = path.toUtf8();
    // A connection is only ever used by the thread that opened it (the UI
    // thread, or a background job's own), so it needs no lock of its own.
    const int rc = sqlite3_open_v2(utf8.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int extended = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw SqliteError(message, rc & 0xff, extended);
    }
    sqlite3_extended_result_codes(db, 1);
    return Database(db, path);
}

Database Database::openMemory()
{
    return open(QStringLiteral(":memory:"));
}

void Database::applyStandardPragmas()
{
    // 16 KiB pages for a new file (an existing file keeps its own): a commit
    // writes a quarter of the frames it would with 4 KiB pages, and the
    // random edits of a pull touch hardly more pages.
    exec("PRAGMA page_size=16384");
    exec("PRAGMA journal_mode=WAL");
    setBusyTimeout(5000);
    exec("PRAGMA foreign_keys=ON");
    // Every commit is synced to disk unless a caller relaxes it for a
    // transaction that can be repeated (setSynchronous).
    m_wantedSynchronous = Synchronous::Full;
    applySynchronous();
    // A page cache of up to 64 MiB (the default 2 MiB makes a pull into a
    // large replica read the same index pages again and again).
    exec("PRAGMA cache_size=-65536");
    // Statement journals and temporary tables in memory: a statement of a
    // pull's transaction that rewrites more than 64 KiB of its pages would
    // otherwise create, and at once delete, a file in /var/tmp, a directory
    // change that waits for a busy disk on the UI thread (thousands of them
    // in a first sync).
    exec("PRAGMA temp_store=MEMORY");
    // A checkpoint (which waits for the disk twice) once the log holds 4096
    // pages (64 MiB of 16 KiB pages) instead of SQLite's 1000: a pull of
    // many pages checkpoints a quarter as often, and a page its pages share
    // is copied once; the log file is cut back to 64 MiB after a checkpoint.
    exec("PRAGMA wal_autocheckpoint=4096");
    exec("PRAGMA journal_size_limit=67108864");
}

void Database::checkpointInBackground(int pages, int bound)
{
    if (!m_db) {
        throw SqliteError(QStringLiteral("database is not open"));
    }
    if (m_checkpointer) {
        sqlite3_wal_hook(m_db, nullptr, nullptr);
        m_checkpointer.reset();
    }
    // A writer that starts the WAL again after a checkpoint cuts the file
    // back to this size first, and a truncation of the file can wait for
    // the disk (the file system's journal, busy with the checkpoint's own
    // flushes) for tens of milliseconds: on the UI thread, inside a commit.
    // At the size the log keeps between checkpoints that happens after
    // nearly every checkpoint; at the bound, only after the thread fell
    // behind.
    Statement pageSize = prepare("PRAGMA page_size");
    const qint64 pageBytes = pageSize.step() ? pageSize.int64(0) : 4096;
    const qint64 sizeLimit = qint64(bound) * pageBytes;
    exec("PRAGMA journal_size_limit=" + std::to_string(sizeLimit));
    m_checkpointer = std::make_unique<Checkpointer>(m_path, pages, bound, sizeLimit);
    sqlite3_wal_hook(m_db, &Checkpointer::afterCommit, m_checkpointer.get());
}

bool Database::flushLog() const
{
    if (m_path.isEmpty())
        return true;
    const QByteArray log = QFile::encodeName(m_path + QStringLiteral("-wal"));
    const int fd = ::open(log.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true; // no log file: nothing to write out
    const bool flushed = ::fdatasync(fd) == 0;
    ::close(fd);
    return flushed;
}

bool Database::logWantsQuiet()
{
    return m_checkpointer && m_checkpointer->wantsQuiet();
}

void Database::close() noexcept
{
    m_cache.clear();
    if (m_db && m_checkpointer) {
        // The thread ends (after a checkpoint it is running) before the
        // connection closes, so the close can still take the last one itself.
        sqlite3_wal_hook(m_db, nullptr, nullptr);
        m_checkpointer.reset();
    }
    if (m_db) {
        // close_v2 defers the close until statements still held elsewhere are
        // finalized, so a stray Statement cannot keep the file locked forever.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_savepointDepth = 0;
    m_synchronous.reset();
}

void Database::throwLastError() const
{
    if (!m_db) {
        throw SqliteError(QStringLiteral("database is not open"));
    }
    const int rc = sqlite3_errcode(m_db);
    throwFor(m_db, rc);
}

bool Database::holdsAsWritten(std::string_view type, std::string_view name, std::string_view createSql)
{
    constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
    std::string written(createSql);
    if (const std::size_t at = written.find(kIfNotExists); at != std::string::npos && at < written.find(name)) {
        written.erase(at, kIfNotExists.size());
    }
    Statement stored = prepare("SELECT sql FROM sqlite_master WHERE type = ? AND name = ?");
    stored.bindUtf8(1, type);
    stored.bindUtf8(2, name);
    return stored.step() && stored.text(0) == QString::fromUtf8(written.data(), qsizetype(written.size()));
}

void Database::ensureIndex(std::string_view name, std::string_view createSql)
{
    if (holdsAsWritten("index", name, createSql)) {
        return;
    }
    // One transaction: another connection never finds the index gone, and a
    // failed create leaves the old one in place.
    inTx([&] {
        exec("DROP INDEX IF EXISTS " + std::string(name));
        exec(createSql);
    });
}

void Database::exec(std::string_view sql)
{
    if (!m_db) {
        throw SqliteError(QStringLiteral("database is not open"));
    }
    settleSynchronous();
    const std::string text(sql);
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString reason = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        noteDamage(m_db, rc);
        throw SqliteError(reason, rc & 0xff, sqlite3_extended_errcode(m_db));
    }
}

Statement Database::prepare(std::string_view sql)
{
    settleSynchronous();
    return Statement(m_db, sql);
}

Statement &Database::cached(std::string_view sql)
{
    settleSynchronous();
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) {
        auto statement = std::make_unique<Statement>(m_db, sql);
        it = m_cache.emplace(std::string(sql), std::move(statement)).first;
    } else {
        it->second->reset();
        it->second->clearBindings();
    }
    return *it->second;
}

qint64 Database::changes() const
{
    return m_db ? sqlite3_changes64(m_db) : 0;
}

qint64 Database::lastInsertRowid() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

bool Database::inTransaction() const
{
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

void Database::setSynchronous(Synchronous level)
{
    m_wantedSynchronous = level;
    if (level == Synchronous::Normal && m_synchronous != level) {
        applySynchronous();
    }
}

Database::RelaxedSync::RelaxedSync(Database &db, bool relax)
{
    if (relax && !db.inTransaction()) {
        db.setSynchronous(Synchronous::Normal);
        m_db = &db;
    }
}

Database::RelaxedSync::~RelaxedSync()
{
    if (!m_db) {
        return;
    }
    try {
        m_db->setSynchronous(Synchronous::Full);
    } catch (...) {
        // The connection is gone or broken; nothing else can commit on it.
    }
}

void Database::applySynchronous()
{
    if (!m_db || sqlite3_get_autocommit(m_db) == 0) {
        return; // the level of a transaction is the one it began with
    }
    const char *sql =
        m_wantedSynchronous == Synchronous::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString reason = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        m_synchronous.reset();
        throw SqliteError(reason, rc & 0xff, sqlite3_extended_errcode(m_db));
    }
    m_synchronous = m_wantedSynchronous;
}

void Database::setBusyTimeout(int milliseconds)
{
    if (!m_db) {
        throw SqliteError(QStringLiteral("database is not open"));
    }
    if (milliseconds <= 0) {
        sqlite3_busy_handler(m_db, nullptr, nullptr);
        return;
    }
    if (!m_busyWait) {
        m_busyWait = std::make_unique<BusyWait>();
    }
    m_busyWait->timeoutMs = milliseconds;
    sqlite3_busy_handler(m_db, &Database::waitWhileBusy, m_busyWait.get());
}

int Database::waitWhileBusy(void *busyWait, int tries)
{
    // SQLite's own wait sleeps 1, 2, 5, 10, 15, 20 and then 25 ms between
    // its tries: a connection that waits for a write of this program's
    // other connection (the window's for the writer's, or the other way
    // round) would wait up to that much past the commit, and one that
    // writes often would find the lock taken again at each try.  This wait
    // ends at the commit.
    auto *wait = static_cast<BusyWait *>(busyWait);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) {
        wait->since = now;
    }
    const auto deadline = wait->since + std::chrono::milliseconds(wait->timeoutMs);
    if (now >= deadline) {
        return 0;
    }
    WriteEnds &ends = writeEnds();
    std::unique_lock lock(ends.mutex);
    const quint64 seen = ends.count;
    ends.ended.wait_until(lock, std::min(deadline, now + kBusyLook), [&] { return ends.count != seen; });
    return 1;
}

// -------------------------------------------------------------- Transaction

Transaction::Transaction(Database &db) : m_db(db)
{
    if (!db.inTransaction()) {
        // Prepared once: parsing a statement takes a block large enough to
        // make the allocator sweep its small freed blocks each time.
        db.cached("BEGIN IMMEDIATE").run();
        db.m_savepointDepth = 0;
    } else {
        m_savepoint = "sp" + std::to_string(++db.m_savepointDepth);
        try {
            db.exec("SAVEPOINT " + m_savepoint);
        } catch (...) {
            --db.m_savepointDepth;
            throw;
        }
    }
}

Transaction::~Transaction()
{
    if (m_active) {
        rollback();
    }
}

void Transaction::commit()
{
    if (!m_active) {
        throw SqliteError(QStringLiteral("transaction already finished"));
    }
    if (m_savepoint.empty()) {
        m_db.cached("COMMIT").run();
    } else {
        m_db.exec("RELEASE " + m_savepoint);
        --m_db.m_savepointDepth;
    }
    m_active = false;
}

void Transaction::rollback() noexcept
{
    if (!m_active) {
        return;
    }
    m_active = false;
    if (!m_db.isOpen()) {
        return;
    }
    try {
        if (m_savepoint.empty()) {
            if (m_db.inTransaction()) {
                m_db.exec("ROLLBACK");
            }
        } else {
            m_db.exec("ROLLBACK TO " + m_savepoint);
            m_db.exec("RELEASE " + m_savepoint);
            --m_db.m_savepointDepth;
        }
    } catch (...) {
        // A failing rollback is ignored: the first error is the one that matters.
    }
}

qint64 scalar(Database &db, const char *sql)
{
    Statement s = db.prepare(sql);
    return s.step() ? s.int64(0) : 0;
}

} // namespace orvane
