/*
 * Builds the symbol lookups from the constant rows, each on its first use. mathSymbols() is the
 * base: atomForCharacter derives character classes from its entries, and delimiterText falls back
 * on it for commands its own map lacks. Within each table the order of filling decides which row
 * wins, so the loops can't be swapped freely.
 */
#include "ivra_latex/src/symbols/symbols.h"

#include "ivra_latex/src/symbols/symbol_data.h"

namespace ivra::latex {

namespace {

QString str(const char16_t *s)
{
    return QString::fromUtf16(s);
}

} // namespace

// A known name keeps its place in the order and only its value is replaced. The index stores
// positions rather than pointers because the vector may move its entries as it grows; for the same
// reason a pointer from find() may not outlive a later add().
void MathSymbolTable::add(const QString &name, SymbolInfo info)
{
    auto it = m_index.constFind(name);
    if (it != m_index.constEnd()) {
        m_entries[size_t(*it)].second = std::move(info);
        return;
    }
    m_index.insert(name, qsizetype(m_entries.size()));
    m_entries.emplace_back(name, std::move(info));
}

const MathSymbolTable &mathSymbols()
{
    static const MathSymbolTable table = [] {
        using namespace symboldata;
        MathSymbolTable t;
        for (int i = 0; i < kCoreMathSymbolsCount; ++i) {
            const SymbolRow &r = kCoreMathSymbols[i];
            t.add(str(r.name), {str(r.ch), r.atom, r.variant});
        }
        // Extended rows only fill gaps: a name already present keeps its earlier symbol. Among
        // core rows a repeated name takes the last one.
        for (int i = 0; i < kExtendedMathSymbolsCount; ++i) {
            const SymbolRow &r = kExtendedMathSymbols[i];
            const QString name = str(r.name);
            if (!t.contains(name))
                t.add(name, {str(r.ch), r.atom, false});
        }
        return t;
    }();
    return table;
}

const QHash<QString, QString> &textSymbols()
{
    static const QHash<QString, QString> table = [] {
        using namespace symboldata;
        QHash<QString, QString> t;
        for (int i = 0; i < kTextSymbolsCount; ++i)
            t.insert(str(kTextSymbols[i].name), str(kTextSymbols[i].text));
        // The additional names never replace one from the first table.
        for (int i = 0; i < kAdditionalTextSymbolsCount; ++i) {
            const QString name = str(kAdditionalTextSymbols[i].name);
            if (!t.contains(name))
                t.insert(name, str(kAdditionalTextSymbols[i].text));
        }
        return t;
    }();
    return table;
}

AtomType atomForCharacter(const QString &text)
{
    using namespace symboldata;
    static const QHash<QString, AtomType> fixed = [] {
        QHash<QString, AtomType> m;
        for (int i = 0; i < kFixedAtomsCount; ++i)
            m.insert(str(kFixedAtoms[i].ch), kFixedAtoms[i].atom);
        return m;
    }();
    if (auto it = fixed.constFind(text); it != fixed.constEnd())
        return *it;

    // Built only when a character misses the fixed map.
    static const QHash<QString, AtomType> unicode = [] {
        QHash<QString, AtomType> m;
        // For a character drawn by several commands, the first entry in table order sets the class
        // here.
        for (const auto &[name, info] : mathSymbols().entries()) {
            if (!m.contains(info.ch))
                m.insert(info.ch, info.atom);
        }
        // These inserts come after the entries because they have to replace classes found there;
        // the shared characters, inserted last, win over both.
        for (int i = 0; i < kAtomOverridesCount; ++i)
            m.insert(str(kAtomOverrides[i].ch), kAtomOverrides[i].atom);
        // Characters shared by entries of several classes take these.
        for (int i = 0; i < kSharedCharacterAtomsCount; ++i)
            m.insert(str(kSharedCharacterAtoms[i].ch), kSharedCharacterAtoms[i].atom);
        return m;
    }();
    return unicode.value(text, AtomType::ord);
}

std::optional<QString> delimiterText(const QString &text)
{
    using namespace symboldata;
    static const QHash<QString, QString> direct = [] {
        QHash<QString, QString> m;
        for (int i = 0; i < kDelimiterCharactersCount; ++i) {
            const QString c = str(kDelimiterCharacters[i]);
            m.insert(c, c);
        }
        // Placed after the loop above so that these three replace a character's mapping to itself;
        // the wide delimiters and commands that follow can in turn replace them.
        m.insert(QStringLiteral("<"), QStringLiteral("\u27E8"));
        m.insert(QStringLiteral(">"), QStringLiteral("\u27E9"));
        m.insert(QStringLiteral("|"), QStringLiteral("\u2223"));
        for (int i = 0; i < kWideDelimitersCount; ++i)
            m.insert(str(kWideDelimiters[i].name), str(kWideDelimiters[i].text));
        for (int i = 0; i < kDelimiterCommandsCount; ++i)
            m.insert(str(kDelimiterCommands[i].name), str(kDelimiterCommands[i].text));
        return m;
    }();
    if (auto it = direct.constFind(text); it != direct.constEnd())
        return *it;
    // A math symbol missing from the map still counts as a delimiter if it is of class open or
    // close; a symbol of another class gives none.
    if (const SymbolInfo *s = mathSymbols().find(text); s && (s->atom == AtomType::open || s->atom == AtomType::close))
        return s->ch;
    return std::nullopt;
}

} // namespace ivra::latex
