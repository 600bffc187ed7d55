/*
 * Gives macro tests a ready expander: a Harness ties a lexer, a macro table and a list of
 * diagnostics together, and drain() expands the source to its end. Macros have to be put in with
 * def() or defDelimited() before the tokens that use them are popped.
 */
#pragma once

#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"

#include <memory>
#include <vector>

namespace ivra::latex::test {

inline TokenList lex(const QString &text)
{
    return Lexer(text).tokenize();
}

inline QString joined(const TokenList &tokens)
{
    QString s;
    for (const Token &t : tokens)
        s += t.text;
    return s;
}

// One expander over a source, with its own table and diagnostics.
struct Harness {
    // The diagnostics callback captures this, so a Harness must stay where it was built; a copy
    // would still report into the old object.
    explicit Harness(const QString &source, MacroMapPtr core = builtinMacros())
        : lexer(source, true, false), table(std::move(core)),
          expander(lexer, table, [](const QString &) { return false; },
                   [this](const Diagnostic &d) { diagnostics.push_back(d); })
    {
    }

    void def(const QString &name, const QString &body, std::optional<int> numArgs = std::nullopt,
             std::optional<TokenList> optionalDefault = std::nullopt)
    {
        table.set(name, TokenMacro::parse(body, numArgs, std::move(optionalDefault)));
    }

    // \def-style: parameter delimiters given as texts.
    void defDelimited(const QString &name, const QString &body, int numArgs, const QStringList &delimiters)
    {
        QList<TokenList> d;
        for (const QString &s : delimiters)
            d.append(lex(s));
        table.set(name, TokenMacro::parse(body, numArgs, std::nullopt, d));
    }

    // Pops every remaining token with expansion.
    TokenList drain()
    {
        TokenList out;
        for (Token t = expander.pop(); !t.isEof(); t = expander.pop())
            out.append(t);
        return out;
    }

    // Members are built in this order, and expander comes last because its constructor is handed
    // lexer and table.
    Lexer lexer;
    MacroTable table;
    std::vector<Diagnostic> diagnostics;
    MacroExpander expander;
};

} // namespace ivra::latex::test
