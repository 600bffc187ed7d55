#pragma once

// A small wrapper of the SQLite C API for the stand-in server: one connection,
// prepared statements with bound parameters, errors as exceptions.

#include "support/error.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::tracker {

class SqliteError : public Error {
public:
    using Error::Error;
};

using SqlValue = std::variant<std::nullptr_t, qint64, QString>;

class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    SqliteStatement &bind(int index, const SqlValue &value);
    // Advances to the next row; false when the statement is done.
    bool step();
    void reset();

    qint64 columnInt(int column) const;
    QString columnText(int column) const;
    QByteArray columnBytes(int column) const;
    bool columnIsNull(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

class SqliteDb {
public:
    explicit SqliteDb(const QString &path);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    void exec(const char *sql);
    // Runs one statement with parameters; returns the count of changed rows.
    int run(const char *sql, const std::vector<SqlValue> &params = {});
    std::optional<qint64> queryInt(const char *sql, const std::vector<SqlValue> &params = {});

    void begin() { exec("BEGIN IMMEDIATE"); }
    void commit() { exec("COMMIT"); }
    void rollback() noexcept;

    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// Commits on commit(), rolls back when left without it.
class SqliteTx {
public:
    explicit SqliteTx(SqliteDb &db) : m_db(db) { m_db.begin(); }
    ~SqliteTx()
    {
        if (!m_done)
            m_db.rollback();
    }
    void commit()
    {
        m_db.commit();
        m_done = true;
    }

private:
    SqliteDb &m_db;
    bool m_done = false;
};

} // namespace orvane::tracker
