#pragma once

// Grammars by language name or alias (as written after a markdown code
// fence), by file-name extension and by whole file name.  A new registry
// holds the built-in grammars.

#include "ivra_highlight/src/grammar/grammar.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace ivra::highlight {

class LanguageRegistry {
public:
    // A registry with the built-in grammars, in alphabetical order.
    LanguageRegistry();
    struct Empty {};
    explicit LanguageRegistry(Empty) {}

    // Adds a grammar under its name, its aliases and `extraAliases`, its
    // extensions and its file names (all lower-cased); a later grammar
    // overwrites a key an earlier one had.
    void add(const GrammarPtr &grammar, const QStringList &extraAliases = {});

    GrammarPtr lookup(const QString &name) const;
    GrammarPtr resolve(const QString &name) const { return lookup(name); }
    GrammarPtr byExtension(const QString &extension) const;
    GrammarPtr byFileName(const QString &fileName) const;

    // Every added grammar in the order of adding.
    const std::vector<GrammarPtr> &grammars() const { return m_list; }

private:
    QHash<QString, GrammarPtr> m_names;
    QHash<QString, GrammarPtr> m_extensions;
    QHash<QString, GrammarPtr> m_fileNames;
    std::vector<GrammarPtr> m_list;
};

} // namespace ivra::highlight
