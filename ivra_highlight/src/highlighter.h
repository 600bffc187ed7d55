#pragma once

// The highlighter's entry point: scans a text with a grammar into runs of
// scopes.
//
// The library: a grammar's rules (grammar/) are compiled on first use into
// scanning states (engine/: compiler, the small backtracking matcher and
// first-character dispatch over the one regular-expression syntax tree of
// support/regex, the scanner, the scope table); the registry finds grammars
// by name, alias and file name; themes (theme/) colour scopes.  The built-in
// grammars are constant data in languages/.  QtCore only: the styled spans
// are ivra_highlight_view's.

#include "ivra_highlight/src/grammar/grammar.h"
#include "ivra_highlight/src/result.h"

#include <memory>

namespace ivra::highlight {

class LanguageRegistry;

class Highlighter {
public:
    // `registry` resolves the languages that grammars embed by name (the
    // fenced blocks of markdown); without one such blocks stay unembedded.
    explicit Highlighter(std::shared_ptr<const LanguageRegistry> registry = {});

    // Throws GrammarException when a rule of the grammar is faulty (found
    // when the state that needs it is first compiled).
    HighlightResult highlight(const QString &code, const Grammar &grammar) const;

    // Whether states use their first-character dispatch (on by default);
    // off, every search runs the state's combined expression.  Both give the
    // same result.
    void setUseDispatch(bool on) { m_useDispatch = on; }
    bool useDispatch() const { return m_useDispatch; }

    const std::shared_ptr<const LanguageRegistry> &registry() const { return m_registry; }

private:
    std::shared_ptr<const LanguageRegistry> m_registry;
    bool m_useDispatch = true;
};

} // namespace ivra::highlight
