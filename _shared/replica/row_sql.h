#pragma once

// How a record's rows reach its table, made from the record's field list
// (rows.h): the CREATE statement, the column list written and read (the
// fields in list order, then the version), the binding of a row's values,
// the key and the kept groups of an update.

#include "_shared/replica/rows.h"
#include "_shared/replica/sqlite.h"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

namespace orvane::rowsql {

template <typename Row>
constexpr bool kVersioned = std::is_base_of_v<VersionedRow, Row>;

inline constexpr std::array<const char *, 3> kVersionColumns = {"hlc_ms", "hlc_counter", "device_id"};

template <typename Row>
constexpr int fieldCount()
{
    return int(std::tuple_size_v<std::decay_t<decltype(RowFields<Row>::list)>>);
}

// The columns written and read: the fields, then the version.
template <typename Row>
constexpr int columnCount()
{
    return fieldCount<Row>() + (kVersioned<Row> ? 3 : 0);
}

template <typename Row, typename F>
constexpr void forEachField(F &&f)
{
    std::apply([&](const auto &...field) { (f(field), ...); }, RowFields<Row>::list);
}

// The number of kept groups the record's fields name.
template <typename Row>
constexpr unsigned keptGroupCount()
{
    unsigned count = 0;
    forEachField<Row>([&](const auto &f) {
        for (unsigned g = 0; g < field::kKeptGroups; ++g) {
            if (f.has(1U << (field::kKeptShift + g))) {
                count = std::max(count, g + 1);
            }
        }
    });
    return count;
}

template <typename Row>
constexpr int keyCount()
{
    int count = 0;
    forEachField<Row>([&](const auto &f) { count += f.has(field::Key) ? 1 : 0; });
    return count;
}

// The names, each after `prefix`, joined by ", ".
inline std::string joined(const std::vector<std::string> &names, const char *prefix = "")
{
    std::string text;
    for (const std::string &name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += prefix;
        text += name;
    }
    return text;
}

// The columns written and read, in order.
template <typename Row>
std::vector<std::string> columnNames()
{
    std::vector<std::string> names;
    forEachField<Row>([&](const auto &f) { names.emplace_back(f.column); });
    if constexpr (kVersioned<Row>) {
        names.insert(names.end(), kVersionColumns.begin(), kVersionColumns.end());
    }
    return names;
}

// The column list, each name after `prefix` (an alias and a dot, or nothing).
template <typename Row>
std::string columnList(const char *prefix = "")
{
    return joined(columnNames<Row>(), prefix);
}

template <typename Row>
std::vector<std::string> keyColumns()
{
    std::vector<std::string> names;
    forEachField<Row>([&](const auto &f) {
        if (f.has(field::Key)) {
            names.emplace_back(f.column);
        }
    });
    return names;
}

// The columns of kept group `group` (from 0), in field order.
template <typename Row>
std::vector<std::string> keptColumns(unsigned group)
{
    std::vector<std::string> names;
    forEachField<Row>([&](const auto &f) {
        if (f.has(1U << (field::kKeptShift + group))) {
            names.emplace_back(f.column);
        }
    });
    return names;
}

// The column's definition in the CREATE statement.
template <typename Row, typename T>
std::string columnDefinition(const Field<Row, T> &f, bool singleKey)
{
    std::string type;
    const bool standsIn = f.has(field::OrHlcMs | field::OrHlcCounter | field::OrDeviceId);
    if constexpr (std::is_same_v<T, QString>) {
        type = f.has(field::Key) && singleKey ? "TEXT PRIMARY KEY" : "TEXT NOT NULL";
        if (f.has(field::Defaulted)) {
            type += " DEFAULT '" + (Row{}.*f.member).toStdString() + "'";
        }
    } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
        type = standsIn ? "TEXT NOT NULL" : "TEXT";
    } else if constexpr (std::is_same_v<T, qint64>) {
        type = "INTEGER NOT NULL";
    } else if constexpr (std::is_same_v<T, std::optional<qint64>>) {
        type = standsIn ? "INTEGER NOT NULL" : "INTEGER";
    } else {
        static_assert(std::is_same_v<T, bool>);
        type = f.has(field::Required) ? "INTEGER NOT NULL" : "INTEGER NOT NULL DEFAULT 0";
    }
    return std::string(f.column) + " " + type;
}

// The table's CREATE statement.  The columns stand in the order of the
// field list, but those added to the table later stand where they were
// added: `Later` ones after the others, `AfterVersion` ones after the
// version (the stored order of existing files).
template <typename Row>
std::string createTableSql()
{
    const bool singleKey = keyCount<Row>() == 1;
    std::vector<std::string> first, later, afterVersion;
    forEachField<Row>([&](const auto &f) {
        auto &list = f.has(field::Later) ? later : f.has(field::AfterVersion) ? afterVersion : first;
        list.push_back(columnDefinition(f, singleKey));
    });
    first.insert(first.end(), later.begin(), later.end());
    if constexpr (kVersioned<Row>) {
        first.insert(first.end(), {"hlc_ms INTEGER NOT NULL", "hlc_counter INTEGER NOT NULL", "device_id TEXT NOT NULL"});
    }
    first.insert(first.end(), afterVersion.begin(), afterVersion.end());
    if (!singleKey) {
        first.push_back("PRIMARY KEY (" + joined(keyColumns<Row>()) + ")");
    }
    return std::string("CREATE TABLE IF NOT EXISTS ") + Row::kTable + " (" + joined(first) + ")";
}

// The lookup of a stored row's version by key: the version, then the
// columns of the kept groups group by group, then (with kept groups) the
// rowid.
template <typename Row>
std::string versionSelectSql()
{
    std::vector<std::string> read(kVersionColumns.begin(), kVersionColumns.end());
    for (unsigned g = 0; g < keptGroupCount<Row>(); ++g) {
        const std::vector<std::string> group = keptColumns<Row>(g);
        read.insert(read.end(), group.begin(), group.end());
    }
    if (keptGroupCount<Row>() > 0) {
        read.push_back("rowid");
    }
    std::string where;
    for (const std::string &key : keyColumns<Row>()) {
        where += (where.empty() ? "" : " AND ") + key + " = ?";
    }
    return "SELECT " + joined(read) + " FROM " + Row::kTable + " WHERE " + where;
}

// The column of the rowid in versionSelectSql.
template <typename Row>
constexpr int rowidColumn()
{
    int kept = 0;
    forEachField<Row>([&](const auto &f) { kept += (f.flags >> field::kKeptShift) != 0 ? 1 : 0; });
    return 3 + kept;
}

template <typename Row>
void bindKey(Statement &s, const Row &r)
{
    int index = 1;
    forEachField<Row>([&](const auto &f) {
        if (f.has(field::Key)) {
            s.bind(index++, r.*f.member);
        }
    });
}

// Binds the columns of the row from parameter `from` on; the parameter after
// the last.
template <typename Row, typename S>
int bindRow(S &s, const Row &r, int from = 1)
{
    int index = from;
    forEachField<Row>([&](const auto &f) { s.bind(index++, storedValue(r, f)); });
    if constexpr (kVersioned<Row>) {
        s.bind(index, r.hlcMs).bind(index + 1, r.hlcCounter).bind(index + 2, r.deviceId);
        index += 3;
    }
    return index;
}

// Whether column `column` of the statement holds the value.
inline bool holds(const Statement &s, int column, const QString &v)
{
    return s.text(column) == v;
}
inline bool holds(const Statement &s, int column, const std::optional<QString> &v)
{
    return s.optText(column) == v;
}
inline bool holds(const Statement &s, int column, qint64 v)
{
    return s.int64(column) == v;
}
inline bool holds(const Statement &s, int column, const std::optional<qint64> &v)
{
    return s.optInt64(column) == v;
}
inline bool holds(const Statement &s, int column, bool v)
{
    return (s.int64(column) != 0) == v;
}

// The kept groups (bits) whose values, read by versionSelectSql, equal the
// row's.
template <typename Row>
unsigned keptGroups(const Statement &s, const Row &r)
{
    unsigned mask = 0;
    int column = 3;
    for (unsigned g = 0; g < keptGroupCount<Row>(); ++g) {
        const unsigned bit = 1U << (field::kKeptShift + g);
        bool same = true;
        forEachField<Row>([&](const auto &f) {
            if (f.has(bit)) {
                same = same && holds(s, column, storedValue(r, f));
                ++column;
            }
        });
        if (same) {
            mask |= 1U << g;
        }
    }
    return mask;
}

} // namespace orvane::rowsql
