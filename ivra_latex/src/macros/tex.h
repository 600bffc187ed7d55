#pragma once

// Reading TeX integers from the expanded input of a MacroExpander.
//
// A scanner is a short-lived object made for one scan; it never throws for
// bad input (a limit exception of the expander passes through): it reports
// a diagnostic and gives none.  A report that only the end of an unfinished
// formula would cause is held back and `incomplete` is set instead.

#include "ivra_latex/src/macros/expander.h"

#include <functional>
#include <optional>

namespace ivra::latex {

class TexScanner {
public:
    using OnReport = std::function<void(const QString &code, const QString &message, SourceSpan span)>;

    explicit TexScanner(MacroExpander &expander, OnReport onReport = {});

    // Sign, then a decimal, octal ('), hexadecimal (") or character (`)
    // constant; the digits are capped at 2,147,483,647.  None when no number
    // can be read.
    std::optional<qint64> scanInt();

    bool incomplete() const { return m_incomplete; }
    bool endedInKeyword() const { return m_endedInKeyword; }

    static constexpr qint64 kMaxInt = 2147483647;

private:
    int scanSign();
    void reportOrHold(const QString &code, const QString &message, SourceSpan span);

    MacroExpander &m_expander;
    OnReport m_onReport;
    bool m_incomplete = false;
    bool m_endedInKeyword = false;
};

} // namespace ivra::latex
