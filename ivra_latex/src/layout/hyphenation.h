#pragma once

// Hyphenation of English words: Liang's pattern algorithm over the American
// English patterns, with a short list of exception words and English
// minimums (two letters before a hyphen, three after it).

#include <QHash>
#include <QString>

#include <vector>

namespace ivra::latex {

// The positions (increasing) after which word may be broken with a hyphen:
// p means after its first p letters.  Empty when it may not be broken.
std::vector<int> hyphenationPoints(const QString &word);

namespace detail {

// For a word spelled with hyphens, the number of letters before each hyphen.
std::vector<int> hyphensOf(const QString &spelled);

// The pattern table: letters and dots of each pattern to its values, one
// more than the letters (value k belongs to the gap before letter k).
const QHash<QString, std::vector<int>> &hyphenationPatterns();

// The greatest key length of the pattern table.
int longestHyphenationPattern();

// The exception words and their hyphen positions.
const QHash<QString, std::vector<int>> &hyphenationExceptions();

} // namespace detail

} // namespace ivra::latex
