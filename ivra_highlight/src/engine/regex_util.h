#pragma once

// Text operations on expressions used when alternatives are joined into one
// combined expression and when a region's end refers to its begin.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ivra::highlight {

class GrammarException;

// The number of capturing groups of `pattern`; throws GrammarException
// (naming `grammarName`) when the expression is not valid.
int countGroups(const QString &pattern, bool ignoreCase, const QString &grammarName);

// `pattern` with every back-reference \n outside character classes
// rewritten to \(n + shift).
QString shiftBackrefs(const QString &pattern, int shift);

// `pattern` with its capturing groups made non-capturing, for alternatives
// whose groups nobody reads; none when the pattern refers to a group
// (\1..\9 or \k<name>), since the numbering would change.
std::optional<QString> withoutCaptures(const QString &pattern);

// `end` with every \d (one digit 1..9) replaced by the escaped text of begin
// group d, or the empty text when that group did not take part.
QString substituteBeginRefs(const QString &end, const std::function<QString(int)> &groupText);

// Whether the code unit ends a line (LF, CR, LINE and PARAGRAPH SEPARATOR).
inline bool isLineTerminator(char16_t c)
{
    return c == 10 || c == 13 || c == 0x2028 || c == 0x2029;
}

} // namespace ivra::highlight
