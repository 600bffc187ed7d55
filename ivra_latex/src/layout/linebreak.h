#pragma once

// Line-break opportunities of a run of text: the Unicode line breaking
// algorithm in its pair-rule form, with the Line_Break classes of Unicode
// 13.0.  Every place between two code points is judged from the classes
// around it; forbidden places are not reported.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ivra::latex {

struct LineBreakOpportunity {
    int offset = 0;          // UTF-16 offset of the character the break lies before
    bool mandatory = false;  // after a hard line break character

    // The offset in decimal, followed by "!" when mandatory.
    QString toString() const;
    bool operator==(const LineBreakOpportunity &) const = default;
};

// The break opportunities of text, in increasing offset; none at offset 0 or
// at the end of the text.
std::vector<LineBreakOpportunity> lineBreaks(const QString &text);

// The line-break classes, in the order the class table stores them.
enum class LineBreakClass : uint8_t {
    CM, BA, LF, BK, CR, SP, EX, QU, AL, PR, PO, OP, CP, IS, HY, SY, NU, CL, NL, GL, AI, BB, XX,
    HL, SA, JL, JV, JT, NS, ZW, ZWJ, B2, IN, WJ, ID, EB, CJ, H2, H3, SG, CB, RI, EM
};

// The two- or three-letter name of a class ("CM", "ZWJ").
QString lineBreakClassName(LineBreakClass c);

// The class the table gives a code point, before any resolution.
LineBreakClass lineBreakClassOf(char32_t codePoint);

namespace detail {

// The verdict for one place between two code points.
enum class BreakRule { mandatory, allowed, noBreak };

// "_Rule." followed by the value's name.
QString toString(BreakRule rule);

// The verdict for the place before code point j, given the resolved and raw
// classes of the text, the classes before and after the place, and the number
// of regional indicators before it.
BreakRule pairRule(const std::vector<LineBreakClass> &resolved,
                   const std::vector<LineBreakClass> &raw, int j, LineBreakClass before,
                   LineBreakClass after, int ri);

// The resolved class of the nearest code point before j that is not SP.
std::optional<LineBreakClass> beforeSpaces(const std::vector<LineBreakClass> &resolved, int j);

} // namespace detail

} // namespace ivra::latex
