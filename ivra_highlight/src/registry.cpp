/*
 * Finds grammars through three hash tables keyed by lower-cased name or alias, extension and file
 * name; add() fills them and the lookups lower-case their argument too, so case does not matter.
 */
#include "ivra_highlight/src/registry.h"

#include "ivra_highlight/languages/catalog.h"

namespace ivra::highlight {

LanguageRegistry::LanguageRegistry()
{
    for (const GrammarPtr &g : languages::builtinGrammars())
        add(g);
}

void LanguageRegistry::add(const GrammarPtr &grammar, const QStringList &extraAliases)
{
    // The list keeps a grammar even when a later one takes over its keys.
    m_list.push_back(grammar);
    m_names.insert(grammar->name.toLower(), grammar);
    for (const QString &a : grammar->aliases)
        m_names.insert(a.toLower(), grammar);
    for (const QString &a : extraAliases)
        m_names.insert(a.toLower(), grammar);
    for (const QString &e : grammar->extensions)
        m_extensions.insert(e.toLower(), grammar);
    for (const QString &f : grammar->fileNames)
        m_fileNames.insert(f.toLower(), grammar);
}

GrammarPtr LanguageRegistry::lookup(const QString &name) const
{
    // An unknown name gives a null pointer, which the caller has to check.
    return m_names.value(name.toLower());
}

GrammarPtr LanguageRegistry::byExtension(const QString &extension) const
{
    return m_extensions.value(extension.toLower());
}

GrammarPtr LanguageRegistry::byFileName(const QString &fileName) const
{
    return m_fileNames.value(fileName.toLower());
}

} // namespace ivra::highlight
