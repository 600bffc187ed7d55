/*
 * Wraps the SQLite C API so that handles are released by destructors and failures arrive as
 * SqliteError. A statement is prepared in its constructor, bound from index 1, stepped, and read
 * by column from index 0 while it stands on a row. SqliteDb owns the connection, and its run and
 * queryInt build a short-lived statement for each call. Statements borrow the connection, so they
 * must be destroyed before it.
 */
#include "tools/tracker_server/src/sqlite_db.h"

namespace orvane::tracker {

namespace {
// The message belongs to the connection and the next call on it may replace it, so it is copied
// into the exception at once.
[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw SqliteError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
} // namespace

SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql) : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_stmt); }

SqliteStatement &SqliteStatement::bind(int index, const SqlValue &value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else if (auto i = std::get_if<qint64>(&value)) {
        rc = sqlite3_bind_int64(m_stmt, index, *i);
    } else {
        const QByteArray utf8 = std::get<QString>(value).toUtf8();
        // The local buffer dies at the end of this branch, so SQLITE_TRANSIENT makes SQLite take
        // its own copy. A null QString is stored as empty text; only nullptr gives NULL.
        rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, "step");
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps the old bindings, so they are cleared separately and an unbound
    // parameter is NULL on the next run.
    sqlite3_clear_bindings(m_stmt);
}

qint64 SqliteStatement::columnInt(int column) const { return sqlite3_column_int64(m_stmt, column); }

QString SqliteStatement::columnText(int column) const
{
    // The text call comes before the byte count because it may convert the value to UTF-8 and so
    // change its length.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column)) : QString();
}

QByteArray SqliteStatement::columnBytes(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    return data ? QByteArray(data, sqlite3_column_bytes(m_stmt, column)) : QByteArray();
}

bool SqliteStatement::columnIsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

SqliteDb::SqliteDb(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    if (sqlite3_open_v2(utf8.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle. Its message is copied before the close, and the
        // close is done here because a throwing constructor never reaches the destructor.
        const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqliteError("open " + path.toStdString() + ": " + reason);
    }
}

SqliteDb::~SqliteDb() { sqlite3_close(m_db); }

void SqliteDb::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message ? message : "unknown error";
        // SQLite allocated the message, so it is freed before the throw, after reason has copied
        // it.
        sqlite3_free(message);
        throw SqliteError(reason);
    }
}

int SqliteDb::run(const char *sql, const std::vector<SqlValue> &params)
{
    SqliteStatement stmt(m_db, sql);
    for (size_t i = 0; i < params.size(); ++i)
        stmt.bind(int(i) + 1, params[i]);
    while (stmt.step()) {
    }
    return sqlite3_changes(m_db);
}

std::optional<qint64> SqliteDb::queryInt(const char *sql, const std::vector<SqlValue> &params)
{
    SqliteStatement stmt(m_db, sql);
    for (size_t i = 0; i < params.size(); ++i)
        stmt.bind(int(i) + 1, params[i]);
    // No row and a NULL in the first column both give nullopt, so a stored 0 stays distinct from
    // nothing.
    if (!stmt.step() || stmt.columnIsNull(0))
        return std::nullopt;
    return stmt.columnInt(0);
}

void SqliteDb::rollback() noexcept
{
    // The result is ignored because SqliteTx calls this from its destructor, where an exception
    // would end the program.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace orvane::tracker
