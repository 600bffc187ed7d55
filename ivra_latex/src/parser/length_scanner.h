#pragma once

// TeX lengths and glue read from the expanded input: a signed decimal
// number and a unit keyword, and for glue the "plus" and "minus" parts with
// their fil orders.  This covers what the argument readers need of the
// input's lengths; internal quantities (\fill, registers by name or by
// number, expressions) stand for a length alone or after a factor, and an
// integer one for the amount before a unit.

#include "ivra_latex/src/ast/values.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/tex_length.h"

#include <functional>
#include <optional>

namespace ivra::latex::detail {

// The lengths and glue are the macro engine's (macros/tex_length.h).
using latex::TexGlue;
using latex::TexLength;

class LengthScanner {
public:
    using OnReport = std::function<void(const QString &code, const QString &message, SourceSpan span)>;

    // With `box`, \height, \depth, \width and \totalheight are units of the
    // box being built.
    LengthScanner(MacroExpander &expander, OnReport onReport, bool box = false);

    // Matches the word against the next character tokens, case-insensitive.
    bool keyword(const QString &word);
    std::optional<TexLength> scanDimen();
    std::optional<TexGlue> scanGlue();
    // The scan ran into the end of the input, so nothing was reported.
    bool atEnd() const { return m_atEnd; }

private:
    // With `reg`, a register met where the number should be is read
    // instead (signed) and given there; no number is then reported missing.
    std::optional<double> scanNumber(int &sign, std::optional<TexGlue> *reg = nullptr);
    // The internal quantity at the front (a register, by name or by number,
    // or an expression), which is read; none (nothing taken) for any other
    // token.  Without `integers`, integer quantities are not taken.
    std::optional<TexValue> takeQuantity(bool integers);
    std::optional<TexLength> scanUnit(double value, bool allowFil, int *filOrder);
    void reportOrHold(const QString &code, const QString &message, SourceSpan span);

    MacroExpander &m_expander;
    MacroExpander::ScanScope m_scope{m_expander};
    OnReport m_onReport;
    bool m_box;
    bool m_atEnd = false;
};

} // namespace ivra::latex::detail
