#pragma once

// The symbol vocabulary: math symbol commands with their characters and
// atom classes, text symbol commands, the class of a bare character and the
// characters and commands that may serve as delimiters.

#include "ivra_latex/src/symbols/atom_type.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace ivra::latex {

struct SymbolInfo {
    QString ch;       // the text to draw
    AtomType atom = AtomType::ord;
    bool variant = false;

    bool operator==(const SymbolInfo &) const = default;
};

// Name -> symbol, in table order: the core symbols, then the extended names.
class MathSymbolTable {
public:
    const SymbolInfo *find(const QString &name) const
    {
        auto it = m_index.constFind(name);
        return it == m_index.constEnd() ? nullptr : &m_entries[size_t(*it)].second;
    }
    bool contains(const QString &name) const { return m_index.contains(name); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    const std::vector<std::pair<QString, SymbolInfo>> &entries() const { return m_entries; }

    void add(const QString &name, SymbolInfo info);

private:
    QHash<QString, qsizetype> m_index;
    std::vector<std::pair<QString, SymbolInfo>> m_entries;
};

// Built on first use, kept for the process.
const MathSymbolTable &mathSymbols();
// Name -> text.
const QHash<QString, QString> &textSymbols();

// The atom class of a bare character (ord when nothing says otherwise).
AtomType atomForCharacter(const QString &text);

// The delimiter a character or command stands for after \left, \right,
// \big and their kin, or none.
std::optional<QString> delimiterText(const QString &text);

} // namespace ivra::latex
