/*
 * Resolves macro names and keeps per-parse state, undoing local changes when a group closes. A
 * lookup tries the remembered last answer, then the table's own definitions, then the base maps,
 * which are merged into one process-wide cached map when they are known not to change. Each open
 * group has a save map that records the old value at the first local change; closing the group
 * writes those values back. Whatever can alter an answer must also drop the remembered one.
 */
#include "ivra_latex/src/macros/macro_table.h"

#include "ivra_latex/src/macros/builtins.h"

#include <QSet>

#include <map>
#include <tuple>
#include <utility>

namespace ivra::latex {

namespace {

const MacroMapPtr &emptyMap()
{
    static const MacroMapPtr empty = std::make_shared<MacroMap>();
    return empty;
}

// A declared map is held for the rest of the process, so its address in the set cannot come to
// belong to another map.
struct FixedMaps {
    QSet<const MacroMap *> identities;
    std::vector<MacroMapPtr> keepAlive;
};

FixedMaps &fixedMaps()
{
    static FixedMaps f;
    return f;
}

using Triple = std::tuple<const MacroMap *, const MacroMap *, const MacroMap *>;

struct MergedEntry {
    // The three maps are held so that their addresses stay theirs.
    MacroMapPtr extensions, core, fallbacks;
    MacroMapPtr merged;
};

std::map<Triple, MergedEntry> &mergedCache()
{
    static std::map<Triple, MergedEntry> cache;
    return cache;
}

bool fixedOrEmpty(const MacroMapPtr &m)
{
    return m->isEmpty() || fixedMaps().identities.contains(m.get());
}

// Macro names and state keys share one save index. The leading null character keeps a macro "x"
// and a state "x" apart, and tells endGroup which kind of entry it is restoring.
QString stateSaveKey(const QString &key)
{
    return QString(QChar(u'\0')) + key;
}

} // namespace

MacroTable::MacroTable(MacroMapPtr core)
    : m_core(core ? std::move(core) : emptyMap()), m_extensions(emptyMap()), m_fallbacks(emptyMap())
{
}

void MacroTable::setExtensions(MacroMapPtr map)
{
    m_extensions = map ? std::move(map) : emptyMap();
    // The merged map was built from the previous extensions, so it must be worked out again at the
    // next base lookup.
    m_mergedKnown = false;
    m_merged.reset();
    forget();
}

void MacroTable::setFallbacks(MacroMapPtr map)
{
    m_fallbacks = map ? std::move(map) : emptyMap();
    m_mergedKnown = false;
    m_merged.reset();
    forget();
}

void MacroTable::forget()
{
    m_hasLast = false;
    m_lastName.clear();
    m_lastAnswer.reset();
}

MacroMapPtr MacroTable::fixedMacros(MacroMapPtr map)
{
    if (map && !fixedMaps().identities.contains(map.get())) {
        fixedMaps().identities.insert(map.get());
        fixedMaps().keepAlive.push_back(map);
    }
    return map;
}

int MacroTable::mergedCacheSize()
{
    return int(mergedCache().size());
}

const MacroMap *MacroTable::mergedBase() const
{
    if (m_mergedKnown)
        return m_merged.get();
    // Set before the checks so that a refusal is remembered too: a null result then sends later
    // lookups straight to the three separate maps.
    m_mergedKnown = true;
    m_merged.reset();
    // Merging copies the contents, so it is done only for the built-in core with maps that are
    // empty or declared fixed; a later change to any other map would not show in the copy.
    if (m_core != builtinMacros() || !fixedOrEmpty(m_extensions) || !fixedOrEmpty(m_fallbacks))
        return nullptr;
    auto &cache = mergedCache();
    const Triple key{m_extensions.get(), m_core.get(), m_fallbacks.get()};
    auto it = cache.find(key);
    if (it == cache.end()) {
        // At most 16 merged maps are kept; the next new combination empties the cache first.
        // Tables already using a merged map keep it alive through their own pointer.
        if (cache.size() > 15)
            cache.clear();
        // Inserted from lowest to highest precedence, since a later insert replaces an earlier
        // one: a name in all three maps ends with the extension's definition.
        auto merged = std::make_shared<MacroMap>(*m_fallbacks);
        for (auto i = m_core->begin(); i != m_core->end(); ++i)
            merged->insert(i.key(), i.value());
        for (auto i = m_extensions->begin(); i != m_extensions->end(); ++i)
            merged->insert(i.key(), i.value());
        it = cache.emplace(key, MergedEntry{m_extensions, m_core, m_fallbacks, std::move(merged)}).first;
    }
    m_merged = it->second.merged;
    return m_merged.get();
}

MacroPtr MacroTable::baseLookup(const QString &name) const
{
    if (const MacroMap *merged = mergedBase())
        return merged->value(name);
    if (auto it = m_extensions->constFind(name); it != m_extensions->constEnd())
        return *it;
    if (auto it = m_core->constFind(name); it != m_core->constEnd())
        return *it;
    return m_fallbacks->value(name);
}

MacroPtr MacroTable::lookup(const QString &name) const
{
    // A remembered null counts as an answer too, so repeated lookups of an undefined name also
    // stop here.
    if (m_hasLast && name == m_lastName)
        return m_lastAnswer;
    MacroPtr answer;
    auto it = m_user.isEmpty() ? m_user.constEnd() : m_user.constFind(name);
    // An entry holding null still ends the search, which is how an undefined name hides its base
    // definition.
    if (it != m_user.constEnd())
        answer = *it;
    else
        answer = baseLookup(name);
    m_hasLast = true;
    m_lastName = name;
    m_lastAnswer = answer;
    return answer;
}

void MacroTable::setUser(const QString &name, MacroPtr definition)
{
    auto it = m_user.find(name);
    // Redefining a name replaces its value but leaves its place in the order, so each name is
    // listed once.
    if (it == m_user.end()) {
        m_user.insert(name, std::move(definition));
        m_userOrder.append(name);
    } else {
        *it = std::move(definition);
    }
}

void MacroTable::set(const QString &name, MacroPtr definition, bool global)
{
    if (!global) {
        if (!m_saveStack.empty()) {
            SaveMap &top = m_saveStack.back();
            // Only the first local change in a group is saved. If a name goes from A to B to C
            // inside it, the entry keeps A, and closing the group brings A back.
            if (!top.index.contains(name)) {
                auto it = m_user.constFind(name);
                MacroPtr current = it != m_user.constEnd() ? *it : baseLookup(name);
                top.index.insert(name, qsizetype(top.entries.size()));
                top.entries.push_back({name, std::move(current), {}});
            }
        }
    } else {
        // A global definition must outlive every open group, so values already saved for the name
        // are overwritten with it; otherwise closing a group would bring the older one back.
        // Groups without an entry need none, as they will not touch the name.
        for (SaveMap &save : m_saveStack) {
            if (auto it = save.index.constFind(name); it != save.index.constEnd())
                save.entries[size_t(*it)].macro = definition;
        }
    }
    setUser(name, std::move(definition));
    forget();
}

void MacroTable::beginGroup()
{
    m_saveStack.emplace_back();
}

void MacroTable::endGroup()
{
    if (m_saveStack.empty())
        return;
    SaveMap top = std::move(m_saveStack.back());
    m_saveStack.pop_back();
    if (top.entries.empty())
        return;
    for (Saved &s : top.entries) {
        if (!s.key.isEmpty() && s.key.at(0) == u'\0') {
            const QString key = s.key.mid(1);
            // An empty saved value means the key was absent when the group first changed it, so it
            // is removed again.
            if (s.state.has_value())
                m_state.insert(key, std::move(s.state));
            else
                m_state.remove(key);
        } else {
            setUser(s.key, std::move(s.macro));
        }
    }
    forget();
}

std::any MacroTable::state(const QString &key) const
{
    return m_state.value(key);
}

const std::any *MacroTable::findState(const QString &key) const
{
    auto it = m_state.constFind(key);
    return it == m_state.constEnd() ? nullptr : &*it;
}

void MacroTable::setState(const QString &key, std::any value, bool global)
{
    const QString saveKey = stateSaveKey(key);
    if (!global) {
        if (!m_saveStack.empty()) {
            SaveMap &top = m_saveStack.back();
            if (!top.index.contains(saveKey)) {
                top.index.insert(saveKey, qsizetype(top.entries.size()));
                // For an absent key this saves an empty value, which endGroup turns back into a
                // removal.
                top.entries.push_back({saveKey, {}, m_state.value(key)});
            }
        }
    } else {
        for (SaveMap &save : m_saveStack) {
            if (auto it = save.index.constFind(saveKey); it != save.index.constEnd())
                save.entries[size_t(*it)].state = value;
        }
    }
    if (value.has_value())
        m_state.insert(key, std::move(value));
    else
        m_state.remove(key);
    forget();
}

bool MacroTable::hasOwn(const QString &name) const
{
    // The table's own entry decides alone: a name set to null gives false even when the core
    // defines it.
    if (auto it = m_user.constFind(name); it != m_user.constEnd())
        return *it != nullptr;
    return m_extensions->contains(name) || m_core->contains(name);
}

bool MacroTable::hasUserDefinition(const QString &name) const
{
    auto it = m_user.constFind(name);
    return it != m_user.constEnd() && *it != nullptr;
}

QStringList MacroTable::definedNames() const
{
    QStringList out;
    for (const QString &name : m_userOrder) {
        // Undefined names stay in the order list with a null value, so they are filtered out here.
        if (m_user.value(name))
            out.append(name);
    }
    return out;
}

} // namespace ivra::latex
