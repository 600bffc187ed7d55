#pragma once

// A small RAII wrapper over the SQLite C API: one `Database` owns one
// connection, `Statement` is one prepared statement, `Transaction` is a scoped
// transaction (a savepoint when one is already open).  Every failure throws
// `SqliteError` carrying SQLite's own message and result code.
//
// Values are always bound, never spliced into SQL text.  Text is QString
// (stored as UTF-8), blobs are QByteArray, integers are 64-bit.

#include "support/error.h"
#include "support/json.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane {

class SqliteError : public Error {
public:
    SqliteError(const QString &message, int code = 0, int extendedCode = 0)
        : Error(message), m_code(code), m_extendedCode(extendedCode)
    {
    }
    // Primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...), 0 when the
    // error did not come from SQLite itself.
    int code() const { return m_code; }
    int extendedCode() const { return m_extendedCode; }

private:
    int m_code;
    int m_extendedCode;
};

// The text of UTF-8 bytes, exactly as QString::fromUtf8 gives it (faster for
// texts of ASCII and two-byte characters).
QString utf8Text(const char *data, qsizetype size);

// One value of a column or a parameter: NULL, integer, real, text or blob.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

class Statement {
public:
    Statement() = default;
    Statement(sqlite3 *db, std::string_view sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    QString sql() const;

    // Binding.  Indexes start at 1; names may carry their prefix (":id",
    // "@id", "$id") or not (then ":" is assumed).
    Statement &bindNull(int index);
    Statement &bindInt64(int index, qint64 value);
    Statement &bindDouble(int index, double value);
    Statement &bindText(int index, const QString &value);
    Statement &bindUtf8(int index, std::string_view utf8);
    Statement &bindBlob(int index, const QByteArray &value);
    Statement &bindValue(int index, const SqlValue &value);
    int parameterIndex(const char *name) const;
    int parameterCount() const;

    Statement &bind(int index, std::nullptr_t) { return bindNull(index); }
    Statement &bind(int index, std::nullopt_t) { return bindNull(index); }
    template <typename T>
        requires std::is_integral_v<T>
    Statement &bind(int index, T value)
    {
        return bindInt64(index, static_cast<qint64>(value));
    }
    template <typename T>
        requires std::is_floating_point_v<T>
    Statement &bind(int index, T value)
    {
        return bindDouble(index, static_cast<double>(value));
    }
    Statement &bind(int index, const QString &value) { return bindText(index, value); }
    Statement &bind(int index, const char *utf8) { return utf8 ? bindUtf8(index, utf8) : bindNull(index); }
    Statement &bind(int index, const std::string &utf8) { return bindUtf8(index, utf8); }
    Statement &bind(int index, const QByteArray &blob) { return bindBlob(index, blob); }
    Statement &bind(int index, const SqlValue &value) { return bindValue(index, value); }
    template <typename T>
    Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }
    template <typename T>
    Statement &bind(const char *name, T &&value)
    {
        return bind(parameterIndex(name), std::forward<T>(value));
    }

    // Binds the arguments to parameters 1, 2, ... in order.
    template <typename... Args>
    Statement &bindAll(Args &&...args)
    {
        int index = 1;
        (bind(index++, std::forward<Args>(args)), ...);
        return *this;
    }
    Statement &bindList(const std::vector<SqlValue> &values);

    // Steps once: true when a row is ready, false when the statement is done.
    bool step();
    // Steps to the end, ignoring rows; for statements that change data.
    void run();
    // Makes the statement ready to run again; bindings are kept.
    void reset();
    void clearBindings();

    // Reading the current row, by index (from 0) or by result column name.
    int columnCount() const;
    QString columnName(int column) const;
    int columnIndex(const char *name) const; // throws SqliteError when absent
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    SqlValue value(int column) const;
    std::optional<qint64> optInt64(int column) const;
    std::optional<QString> optText(int column) const;

    bool isNull(const char *name) const { return isNull(columnIndex(name)); }
    qint64 int64(const char *name) const { return int64(columnIndex(name)); }
    double real(const char *name) const { return real(columnIndex(name)); }
    QString text(const char *name) const { return text(columnIndex(name)); }
    QByteArray blob(const char *name) const { return blob(columnIndex(name)); }
    SqlValue value(const char *name) const { return value(columnIndex(name)); }
    std::optional<qint64> optInt64(const char *name) const { return optInt64(columnIndex(name)); }
    std::optional<QString> optText(const char *name) const { return optText(columnIndex(name)); }

    // The current row as a JSON object from column name to value (integers,
    // reals, strings, null; blobs as base64 strings), in column order.
    Json rowJson() const;

    sqlite3_stmt *handle() const { return m_stmt; }

private:
    void check(int rc) const;
    void finalize() noexcept;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    mutable std::vector<std::string> m_columnNames; // filled at first lookup by name
    // The UTF-8 of bound texts, held while SQLite refers to it (bound
    // without a copy), by parameter index.
    std::vector<QByteArray> m_boundText;
};

// Called (on the thread of the failing call) with a file's path each time
// SQLite reports that file malformed (SQLITE_CORRUPT, SQLITE_NOTADB), before
// the error is raised; none by default.  Set once, before any connection.
void setDamageObserver(std::function<void(const QString &path)> observer);

class Database {
public:
    Database() = default;
    ~Database();
    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the file, creating it when missing.  Nothing is read yet, so a
    // file that is not a database fails at the first statement.  The
    // connection and its statements are used by one thread at a time
    // (SQLite does not lock them for each call).
    static Database open(const QString &path);
    // A private in-memory database.
    static Database openMemory();

    // Executes "PRAGMA journal_mode=WAL" and "PRAGMA foreign_keys=ON", each
    // by itself, with a busy time-out of 5 seconds between them
    // (setBusyTimeout); before them a page size of 16 KiB (only a new file
    // takes it), after them the full synchronous level, a page cache of up
    // to 64 MiB and checkpoints every 4096 pages.
    void applyStandardPragmas();

    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }
    // Finalizes the cached statements and closes the connection.  Safe to
    // call twice.
    void close() noexcept;

    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    // Whether the schema holds the `type` ("index", "trigger") `name` as made
    // by `createSql`: SQLite keeps each object's statement as given, but for
    // an IF NOT EXISTS.
    bool holdsAsWritten(std::string_view type, std::string_view name, std::string_view createSql);
    // The same for every name of the list and the statement at its index.
    template <typename Names, typename Statements>
    bool holdAllAsWritten(std::string_view type, const Names &names, const Statements &createSql)
    {
        for (std::size_t i = 0; i < std::size(names); ++i) {
            if (!holdsAsWritten(type, names[i], createSql[i])) {
                return false;
            }
        }
        return true;
    }
    // Makes the index `name` by `createSql` (a CREATE INDEX statement without
    // IF NOT EXISTS) when it is missing or was made by another statement.
    void ensureIndex(std::string_view name, std::string_view createSql);
    Statement prepare(std::string_view sql);
    // A prepared statement kept for the life of the connection, keyed by its
    // SQL text; it comes back reset with its bindings cleared.
    Statement &cached(std::string_view sql);

    qint64 changes() const;
    qint64 lastInsertRowid() const;
    bool inTransaction() const;
    // How long a statement waits for another connection's write lock
    // before it fails with SQLITE_BUSY (0: it fails at once).  The wait ends
    // as soon as a write of another connection of this program commits (a
    // connection that checkpoints in the background tells), or else it
    // looks again every kBusyLook (another program's write).
    void setBusyTimeout(int milliseconds);
    static constexpr std::chrono::milliseconds kBusyLook{2};
    // The durability of the commits that follow (outside a transaction).
    // Full syncs every commit; Normal, in WAL mode, syncs only at
    // checkpoints: commits stay in order, and a power cut may lose a suffix
    // of the latest ones, never one commit without those before it.
    //
    // Normal takes effect at once.  Full takes effect before the next
    // statement this connection prepares, takes from its cache or executes
    // outside a transaction (so before anything can write), which spares
    // a run of relaxed transactions (the pages of a pull) the two pragmas
    // between each pair of them.
    enum class Synchronous { Normal, Full };
    void setSynchronous(Synchronous level);

    // Normal durability for the commits made while it lives, when `relax` is
    // true and no transaction is open (a transaction keeps the level it began
    // with); Full again at its end.
    class RelaxedSync {
    public:
        explicit RelaxedSync(Database &db, bool relax = true);
        ~RelaxedSync();
        RelaxedSync(const RelaxedSync &) = delete;
        RelaxedSync &operator=(const RelaxedSync &) = delete;

    private:
        Database *m_db = nullptr;
    };

    // Checkpoints (the copy of the WAL into the file, which waits for the
    // disk twice) run on a thread of their own, on a connection of its own,
    // once a commit leaves at least `pages` pages in the WAL; a commit waits
    // for a checkpoint of its own only when the WAL holds `bound` pages (the
    // thread fell behind), so the WAL stays bounded.  Replaces SQLite's
    // automatic checkpoints; for a file in WAL mode.  The WAL file is cut
    // back only when it grew past `bound` pages.
    void checkpointInBackground(int pages, int bound);
    // Writes the pages of the WAL file that are still only in memory out to
    // the disk (an fdatasync of the "-wal" file), as a commit at the full
    // level does first.  For the thread that wrote them at the normal level,
    // so that the next full commit, on another thread, finds little left to
    // write.  Nothing happens where there is no log file; false where the
    // flush failed.
    bool flushLog() const;

    // Whether writers that can wait had better let the checkpoint thread
    // copy the WAL first: it holds past half of `bound` pages, more than the
    // thread has copied.  A WAL starts again from its beginning only at a
    // write that finds it all copied, so under writes that never pause it
    // grows to the bound, where a commit checkpoints it itself and waits for
    // the disk inside the commit.  Also while the thread starts the WAL
    // again itself after a checkpoint that copied it all (the write that
    // waits for the disk to hold the new WAL's header, which would otherwise
    // be the next writer's).  False again once the writers have waited
    // kQuietLimit for it (a reader may hold the thread back), until the WAL
    // starts again.
    bool logWantsQuiet();
    static constexpr std::chrono::milliseconds kQuietLimit{1000};
    // How much nicer the checkpoint thread is (Linux) than the thread that
    // started it.
    static constexpr int kCheckpointNiceAbove = 10;

    // Runs the action inside BEGIN ... COMMIT; when the action or the commit
    // throws, rolls back (a failing rollback is ignored) and rethrows the
    // first error.  Inside an open transaction it uses a savepoint instead.
    template <typename F>
    auto inTx(F &&action) -> decltype(action());

    sqlite3 *handle() const { return m_db; }
    [[noreturn]] void throwLastError() const;

private:
    friend class Transaction;
    explicit Database(sqlite3 *db, QString path);
    // Sets the level asked for when the connection has been given another
    // and no transaction is open.
    void settleSynchronous()
    {
        if (m_synchronous && *m_synchronous != m_wantedSynchronous) {
            applySynchronous();
        }
    }
    void applySynchronous();

    class Checkpointer;
    // The busy time-out's own wait (setBusyTimeout), kept where a move of
    // the connection leaves it.
    struct BusyWait {
        int timeoutMs = 0;
        std::chrono::steady_clock::time_point since;
    };
    static int waitWhileBusy(void *busyWait, int tries);
    sqlite3 *m_db = nullptr;
    QString m_path;
    std::unique_ptr<Checkpointer> m_checkpointer;
    std::unique_ptr<BusyWait> m_busyWait;
    int m_savepointDepth = 0;
    // The level set on the connection (none until one is set: SQLite's
    // default stays) and the level asked for.
    std::optional<Synchronous> m_synchronous;
    Synchronous m_wantedSynchronous = Synchronous::Full;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> m_cache;
};

// A scoped transaction.  At the outermost level it is "BEGIN IMMEDIATE"
// (the write lock is taken at once, so a second writer waits for the busy
// timeout rather than failing later); inside another transaction it is a
// savepoint.  Destroyed without commit() it rolls back.
class Transaction {
public:
    explicit Transaction(Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    // Rolls back now; never throws.
    void rollback() noexcept;
    bool isActive() const { return m_active; }

private:
    Database &m_db;
    std::string m_savepoint; // empty at the outermost level
    bool m_active = true;
};

template <typename F>
auto Database::inTx(F &&action) -> decltype(action())
{
    Transaction tx(*this);
    if constexpr (std::is_void_v<decltype(action())>) {
        action();
        tx.commit();
    } else {
        auto result = action();
        tx.commit();
        return result;
    }
}

// The first column of the first row of a query without parameters, as an
// integer; 0 when the query gives no row.
qint64 scalar(Database &db, const char *sql);

} // namespace orvane
