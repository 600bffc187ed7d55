#pragma once

// How much of a growing text can be shown without showing an unfinished
// construct at its end ("**" without its closer, a link whose url is still
// being written, half a table row, an open formula, a trailing "<u" or
// backslash).  Everything inside complete inline code spans is ignored.
//
// An opening is held back only when it lies near the end: within 48
// characters for emphasis, strike and trailing openers, within 160 for
// formulas, links, underline, table rows and dollars.

#include <QString>

namespace runemark {

inline constexpr qsizetype kHoldNearWindow = 48;
inline constexpr qsizetype kHoldFarWindow = 160;

// The number of leading characters of text that may be shown (at most its
// length).  dollarMath also holds back an unpaired "$".
qsizetype inlineSafeLength(const QString &text, bool dollarMath);

} // namespace runemark
