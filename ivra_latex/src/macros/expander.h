#pragma once

// The token stream with macro expansion between the lexer and the parser:
// peeking and popping with or without expansion, reading arguments in TeX's
// ways, pushing tokens back and expanding a list in isolation.  All
// expansion of a parse is bounded by two fixed limits, which throw
// LimitExceeded when passed.
//
// The macro engine of this folder is built around it: the definitions a
// parse sees (macro_table.h, starting from the map of builtins.h), the
// primitives, registers, conditionals, definition commands, xparse commands
// and routines, each in a file of its own, and the scanner of TeX
// quantities (tex.h) into the TexLength and TexGlue of tex_length.h, which
// the primitives and the formula parser both read.  State that follows TeX
// grouping (registers, counters, column types) lives in the table's state
// map; state of the token stream itself in primitives() below.  The package
// emulations are in extensions/.

#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/lexer/lexer.h"
#include "ivra_latex/src/macros/macro_table.h"
#include "ivra_latex/src/macros/mode.h"

#include <functional>
#include <optional>
#include <vector>

namespace ivra::latex {

struct MacroArgument {
    TokenList tokens;            // outer braces removed
    qsizetype end = 0;           // source position just after the argument
    bool unterminated = false;   // the input ended before it was complete
};

class MacroExpander {
public:
    using IsDefined = std::function<bool(const QString &)>;

    static constexpr int kMaxExpand = 1000;
    static constexpr int kMaxTokens = 500000;
    // Routines that read their operands with expansion run inside one
    // another; beyond this depth a routine is dropped with a report, so
    // that the C++ stack stays small whatever the input.
    static constexpr int kMaxRoutineNesting = 256;

    MacroExpander(Lexer &lexer, MacroTable &macros, IsDefined isDefined, ReportCallback report);

    Lexer &lexer() { return m_lexer; }
    MacroTable &macros() { return m_macros; }
    const IsDefined &isDefined() const { return m_isDefined; }
    // Whether a command of the name is defined: by the caller's test when
    // there is one, else in the table's own scope.
    bool knows(const QString &name) { return m_isDefined ? m_isDefined(name) : m_macros.hasOwn(name); }
    void report(const Diagnostic &d) const;

    Mode mode() const { return m_mode; }
    void setMode(Mode m) { m_mode = m; }
    bool atEnd() const { return m_atEnd; }
    qint64 expansions() const { return m_expansions; }
    qint64 produced() const { return m_produced; }
    int maxExpand() const { return kMaxExpand; }
    int maxTokens() const { return kMaxTokens; }

    // Raw access (no expansion).
    Token peekRaw();
    Token popRaw();
    void skipRawSpaces();
    qsizetype lastOffset() const { return m_lexer.position(); }

    // With expansion.
    Token peek();
    // The same without a copy; valid until the input next changes.
    const Token &peekRef() { return front(); }
    Token pop();
    void skipSpaces();
    bool expandOnce();
    // The first token of the list becomes the next one.
    void pushAll(const TokenList &tokens);
    void pushAll(TokenList &&tokens);
    void push(const Token &token) { m_stack.push_back(token); }

    bool isExpandable(const Token &t) const;
    // Whether the token stands for a command routine (FunctionMacro::command).
    bool isCommand(const Token &t) const;

    // While a scope lives, expansion with peek and pop stops in front of
    // commands, as TeX's look-ahead for a number, a unit or a keyword does.
    class ScanScope {
    public:
        explicit ScanScope(MacroExpander &e) : m_expander(e) { ++m_expander.m_scanning; }
        ~ScanScope() { --m_expander.m_scanning; }
        ScanScope(const ScanScope &) = delete;
        ScanScope &operator=(const ScanScope &) = delete;

    private:
        MacroExpander &m_expander;
    };
    // How many pushed-back tokens wait in front of the lexer.
    size_t pendingCount() const { return m_stack.size(); }

    // Per-parse state of the TeX primitives.
    struct PrimitiveState {
        std::optional<Token> afterAssignment;  // run after the next assignment
        int openConditionals = 0;              // conditionals whose live text is read
        int scanNesting = 0;                   // nested scans and expressions
        bool nestingReported = false;          // the nesting limit was reported
        int routineNesting = 0;                // routines running inside one another
    };
    PrimitiveState &primitives() { return m_primitives; }

    // Arguments, read raw.
    MacroArgument readArgument();
    std::optional<MacroArgument> readOptionalArgument();
    std::optional<Token> readMacroName();

    // Full expansion of a list in isolation: a macro reading past its end
    // meets the end of input; the lexer is not touched.  The copy of the
    // list it expands counts as tokens produced by the invoker (by default
    // the list's first token): a definition that expands its body, nested in
    // another, copies the rest of the formula once per level.
    TokenList expandTokens(const TokenList &tokens);
    TokenList expandTokens(const TokenList &tokens, const Token &invoker);

    // The body with parameters replaced.  Emitted tokens that are not
    // arguments get `span`; with cutOffArg, the body is cut after the first
    // use of argument cutOffArg + 1.
    static TokenList substitute(const TokenList &body, const QList<TokenList> &args, SourceSpan span,
                                std::optional<int> cutOffArg = std::nullopt);

private:
    // The next raw token without copying it: the stack's top or an end token.
    const Token &frontRaw();
    // The next token after expansion, not removed.
    const Token &front();
    // Removes and returns the top of the stack.
    Token takeTop();
    void expandFront();
    void countProduced(qint64 n, const Token &invoker);
    TokenList expandTokenMacro(const TokenMacro &m, const Token &t);
    MacroArgument readDelimitedArgument(const TokenList &delimiter);
    bool matchDelimiter(const TokenList &delimiter);
    Token floorEof() const { return Token::eofAt(lastOffset()); }

    Lexer &m_lexer;
    MacroTable &m_macros;
    IsDefined m_isDefined;
    ReportCallback m_report;
    int m_scanning = 0;  // live ScanScopes
    std::vector<Token> m_stack;  // the last element is the next token
    qint64 m_expansions = 0;
    qint64 m_produced = 0;
    Mode m_mode = Mode::math;
    bool m_atEnd = false;
    std::optional<size_t> m_floor;
    Token m_eof;
    PrimitiveState m_primitives;
};

} // namespace ivra::latex
