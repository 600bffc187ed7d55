#pragma once

// The macro definitions one parse can see, with TeX grouping and a per-parse
// state map (registers, counters, column types, environments).
//
// Lookup precedence: the formula's own definitions, then the extensions,
// the core (built-in) map, and the fallbacks (package emulations).

#include "ivra_latex/src/macros/macro.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <any>
#include <vector>

namespace ivra::latex {

class MacroTable {
public:
    explicit MacroTable(MacroMapPtr core);

    const MacroMapPtr &core() const { return m_core; }
    const MacroMapPtr &extensions() const { return m_extensions; }
    const MacroMapPtr &fallbacks() const { return m_fallbacks; }
    void setExtensions(MacroMapPtr map);
    void setFallbacks(MacroMapPtr map);

    // The definition the name has now, or null.
    MacroPtr operator[](const QString &name) const { return lookup(name); }
    MacroPtr lookup(const QString &name) const;

    // A null definition makes the name explicitly undefined, hiding every
    // base definition.
    void set(const QString &name, MacroPtr definition, bool global = false);

    void beginGroup();
    // Restores what the innermost group changed; does nothing without one.
    void endGroup();
    int groupDepth() const { return int(m_saveStack.size()); }

    // The state value of the key, or an empty std::any.
    std::any state(const QString &key) const;
    // The same without a copy: null when absent; valid until the state
    // next changes.
    const std::any *findState(const QString &key) const;
    // An empty value removes the key.
    void setState(const QString &key, std::any value, bool global = false);
    bool hasState() const { return !m_state.isEmpty(); }

    // Defined by the formula, an extension or the core (fallbacks do not count).
    bool hasOwn(const QString &name) const;
    bool hasUserDefinition(const QString &name) const;
    // Names the formula defined (not undefined), in the order first set.
    QStringList definedNames() const;

    // Declares a shared map that never changes; returns it.
    static MacroMapPtr fixedMacros(MacroMapPtr map);
    // How many merged base maps are cached process-wide.
    static int mergedCacheSize();

private:
    struct Saved {
        QString key;
        MacroPtr macro;   // macro keys
        std::any state;   // state keys; empty means absent
    };
    struct SaveMap {
        std::vector<Saved> entries;
        QHash<QString, qsizetype> index;
    };

    MacroPtr baseLookup(const QString &name) const;
    const MacroMap *mergedBase() const;
    void forget();
    void setUser(const QString &name, MacroPtr definition);

    MacroMapPtr m_core;
    MacroMapPtr m_extensions;
    MacroMapPtr m_fallbacks;
    QHash<QString, MacroPtr> m_user;
    QStringList m_userOrder;
    std::vector<SaveMap> m_saveStack;
    QHash<QString, std::any> m_state;

    mutable MacroMapPtr m_merged;
    mutable bool m_mergedKnown = false;
    mutable bool m_hasLast = false;
    mutable QString m_lastName;
    mutable MacroPtr m_lastAnswer;
};

} // namespace ivra::latex
