/*
 * Interns nested scope paths as small integers and collects the runs of text that carry them. A
 * scope is a parent id plus a name index, so a whole path is rebuilt by following parents up to
 * the root, which is id 0. TokenBuffer keeps run ends and run scopes in two parallel lists that
 * grow together.
 */
#include "ivra_highlight/src/engine/scope_table.h"

#include "ivra_highlight/src/engine/compiler.h"

#include <algorithm>

namespace ivra::highlight {

ScopeTable::ScopeTable()
{
    m_parents.push_back(-1);
    m_nameIndexes.push_back(-1);
}

int ScopeTable::nameId(const QString &name)
{
    const auto it = m_nameMap.constFind(name);
    if (it != m_nameMap.cend())
        return *it;
    const int id = int(m_names.size());
    m_names << name;
    m_nameMap.insert(name, id);
    return id;
}

int ScopeTable::push(int parent, int name)
{
    // Packs the pair into one number: parent 3 with name 5 gives 3 * 65536 + 5 = 196613. Pairs
    // stay distinct while name indexes are below 65536.
    const qint64 key = qint64(name) + qint64(parent) * 65536;
    const auto it = m_intern.constFind(key);
    if (it != m_intern.cend())
        return *it;
    const int id = int(m_parents.size());
    m_parents.push_back(parent);
    m_nameIndexes.push_back(name);
    m_intern.insert(key, id);
    return id;
}

int ScopeTable::pushInterned(int parent, int internedName)
{
    if (internedName < 0)
        return parent;
    if (std::size_t(internedName) >= m_internedToName.size())
        m_internedToName.resize(std::size_t(internedName) + 1, -1);
    int &local = m_internedToName[std::size_t(internedName)];
    if (local < 0)
        local = nameId(scope_names::name(internedName));
    return push(parent, local);
}

QString ScopeTable::name(int id) const
{
    const int n = m_nameIndexes[std::size_t(id)];
    return n < 0 ? QString() : m_names[n];
}

QStringList ScopeTable::path(int id) const
{
    QStringList out;
    for (int s = id; s > 0; s = m_parents[std::size_t(s)])
        out.prepend(name(s));
    return out;
}

TokenBuffer::TokenBuffer(qsizetype capacity)
{
    // Reserved, not filled: memory is touched only as runs are written.
    m_ends.reserve(std::size_t(std::max<qsizetype>(capacity, 1)));
    m_scopes.reserve(m_ends.capacity());
}

void TokenBuffer::emitRun(qsizetype end, int scope)
{
    // A run that does not reach past the last end is dropped, so ends strictly rise. Emitting to 5
    // and then to 9 with one scope leaves a single run.
    if (end <= m_lastEnd)
        return;
    if (m_count > 0 && m_scopes.back() == scope) {
        m_ends.back() = qint32(end);
    } else {
        m_ends.push_back(qint32(end));
        m_scopes.push_back(scope);
        ++m_count;
    }
    m_lastEnd = end;
}

} // namespace ivra::highlight
