#pragma once

// Scope paths ("string" inside "interpolation" inside "string" ...) interned
// as small integers, and the buffer of runs the scanner writes.

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace ivra::highlight {

class ScopeTable {
public:
    ScopeTable();

    // The index of a scope name, appended on first use.
    int nameId(const QString &name);
    // The id of the scope formed by name index `name` inside `parent`,
    // appended on first use.  Ids are handed out in creation order, so a
    // scope's parent always has a smaller id.
    int push(int parent, int name);

    int size() const { return int(m_parents.size()); }
    int parent(int id) const { return m_parents[std::size_t(id)]; }
    int nameIndex(int id) const { return m_nameIndexes[std::size_t(id)]; }
    // The name of scope `id` (empty for the root scope).
    QString name(int id) const;
    // The names from the outermost scope to `id`.
    QStringList path(int id) const;
    const QStringList &names() const { return m_names; }

    // push() with a process-wide interned scope name (see compiler.h); -1
    // leaves the scope unchanged.
    int pushInterned(int parent, int internedName);

private:
    QStringList m_names;
    QHash<QString, int> m_nameMap;
    std::vector<int> m_parents;
    std::vector<int> m_nameIndexes;
    QHash<qint64, int> m_intern;
    std::vector<int> m_internedToName;  // process-wide name id -> name index here, -1 unknown
};

// Consecutive runs: run i covers [end of run i-1, end of run i).
class TokenBuffer {
public:
    explicit TokenBuffer(qsizetype capacity = 16);

    void emitRun(qsizetype end, int scope);

    qsizetype count() const { return m_count; }
    qsizetype lastEnd() const { return m_lastEnd; }
    std::vector<qint32> &ends() { return m_ends; }
    std::vector<qint32> &scopes() { return m_scopes; }

private:
    std::vector<qint32> m_ends;
    std::vector<qint32> m_scopes;
    qsizetype m_count = 0;
    qsizetype m_lastEnd = 0;
};

} // namespace ivra::highlight
