#pragma once

// Reading TeX quantities from the expanded input of a MacroExpander:
// integers, dimensions, glue and mu glue, keywords, internal quantities
// (registers, box dimensions) and the expressions \numexpr, \dimexpr,
// \glueexpr and \muexpr.
//
// A scanner is a short-lived object made for one scan; it never throws for
// bad input (a limit exception of the expander passes through): it reports
// a diagnostic and gives none.  A report that only the end of an unfinished
// formula would cause is held back and `incomplete` is set instead.

#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex_length.h"

#include <functional>
#include <optional>

namespace ivra::latex {

class TexScanner {
public:
    using OnReport = std::function<void(const QString &code, const QString &message, SourceSpan span)>;

    // Without onReport, reports become error diagnostics of the expander.
    // allowBoxDimensions makes \height, \depth, \width and \totalheight
    // quantities (the lift of \raisebox).
    explicit TexScanner(MacroExpander &expander, OnReport onReport = {}, bool allowBoxDimensions = false);

    // Sign, then a decimal, octal ('), hexadecimal (") or character (`)
    // constant or an internal quantity; the digits are capped at
    // 2,147,483,647.  None when no number can be read.
    std::optional<qint64> scanInt();
    std::optional<TexLength> scanDimen();
    std::optional<TexGlue> scanGlue(bool mu = false);
    // Case-insensitive keyword; on a mismatch the letters read are put back.
    bool keyword(const QString &word);

    // The register the token (the next one, after expansion) denotes,
    // consuming what it reads: "\count" and its kin with their number, or a
    // control sequence bound to a register.
    std::optional<RegisterRef> readRegister(const Token &token);
    // The value for an assignment: optional "=", then a quantity of the
    // register's kind.
    std::optional<TexValue> value(const RegisterRef &ref);
    // A register, expression or box dimension at the front, or none
    // (nothing consumed).
    std::optional<TexValue> internalQuantity();

    bool incomplete() const { return m_incomplete; }
    bool endedInKeyword() const { return m_endedInKeyword; }
    bool allowBoxDimensions() const { return m_allowBoxDimensions; }

    // Runs `scan` with a fresh scanner over the tokens followed by an end
    // marker; tokens left before the marker report "Invalid value '...'".
    template <class Scan>
    static auto scanTokens(MacroExpander &expander, const TokenList &tokens, SourceSpan span, Scan scan)
    {
        beginTokens(expander, tokens, span);
        TexScanner scanner(expander);
        auto result = scan(scanner);
        finishTokens(expander, tokens, span);
        return result;
    }
    // The end marker of scanTokens: "\@endscan", never expanded.
    static Token scanEnd(SourceSpan span);

    static constexpr qint64 kMaxInt = 2147483647;
    // How deeply expressions, their parentheses and register numbers may
    // nest inside one another.
    static constexpr int kMaxNesting = 100;

private:
    enum class ExprKind { number, dimen, glue, mu };

    static void beginTokens(MacroExpander &expander, const TokenList &tokens, SourceSpan span);
    static void finishTokens(MacroExpander &expander, const TokenList &tokens, SourceSpan span);

    int scanSign();
    void skipSpaces() { m_expander.skipSpaces(); }
    void optionalSpace();
    std::optional<double> decimal();
    // The amount of a dimension or glue: a quoted constant or a decimal
    // number; reports a missing number.
    std::optional<double> amountAt(const Token &first);
    std::optional<TexLength> unit(bool mu, double amount);
    // Whether the next token is an integer quantity (a count register, a
    // character constant, \count or \numexpr).
    bool integerQuantityAhead();
    std::optional<TexLength> scanDimenOrMu(bool mu);
    std::pair<double, int> stretchComponent(bool mu);
    void missingNumber(SourceSpan span);
    void reportOrHold(const QString &code, const QString &message, SourceSpan span);

    // Expressions.
    TexValue expression(ExprKind kind);
    TexValue sum(ExprKind kind);
    TexValue term(ExprKind kind);
    TexValue factor(ExprKind kind);
    TexValue primary(ExprKind kind);
    bool enterNesting(SourceSpan span);

    MacroExpander &m_expander;
    MacroExpander::ScanScope m_scope{m_expander};
    OnReport m_onReport;
    bool m_allowBoxDimensions;
    bool m_incomplete = false;
    bool m_endedInKeyword = false;
    bool m_reportedMissing = false;
};

// The end marker of TexScanner::scanTokens.
inline Token scanEnd(SourceSpan span)
{
    return TexScanner::scanEnd(span);
}

// Expression arithmetic, shared with \advance: integer plus integer stays
// an integer; otherwise glue wins over length.
TexValue addValues(const TexValue &a, const TexValue &b, int sign = 1);

} // namespace ivra::latex
