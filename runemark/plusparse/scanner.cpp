/*
 * Recognises the marker that opens a block line, and measures or removes indentation. The scanners
 * share no state and copy no text: those that return text give a narrower view of their argument,
 * good only while its characters live.
 */
#include "runemark/plusparse/scanner.h"

#include <limits>

namespace runemark {

QStringView stripDisplayOpeners(QStringView l)
{
    while (startsWithDisplayOpen(l))
        l = l.sliced(2);
    return l;
}

std::optional<HeadingMatch> isHeading(QStringView l)
{
    int level = 0;
    // Counting to seven tells "#######" from a level 6 heading without reading a longer run.
    while (level < l.size() && level < 7 && l[level] == u'#')
        ++level;
    if (level < 1 || level > 6 || level >= l.size() || l[level] != u' ')
        return std::nullopt;
    return HeadingMatch{level, trimRight(l.sliced(level + 1))};
}

bool isHr(QStringView l)
{
    if (l.isEmpty())
        return false;
    const QChar m = l[0];
    // White space of any kind may surround this dash, while the forms below allow only plain
    // spaces, so a trailing tab refuses them.
    if (m == u'\u2E3B' || isMdSpace(m.unicode()))
        return trimBoth(l) == u"\u2E3B";
    if (m != u'-' && m != u'*' && m != u'_')
        return false;
    int count = 0;
    for (QChar c : l) {
        if (c == m)
            ++count;
        else if (c != u' ')
            return false;
    }
    return count >= 3;
}

// "- - -" matches here and in isHr, so the caller's order of tests decides which it is.
std::optional<QStringView> unorderedMarker(QStringView l)
{
    if (l.size() < 2 || l[1] != u' ')
        return std::nullopt;
    if (l[0] != u'-' && l[0] != u'*' && l[0] != u'+')
        return std::nullopt;
    return l.sliced(2);
}

std::optional<OrderedMatch> orderedMarker(QStringView l)
{
    qsizetype i = 0;
    qint64 number = 0;
    bool fits = true;
    while (i < l.size() && l[i] >= u'0' && l[i] <= u'9') {
        const int digit = l[i].unicode() - u'0';
        // Tested before multiplying, so number never overflows: after 922337203685477580 a 7 still
        // fits and an 8 does not. Later digits are still skipped to reach the delimiter.
        if (fits && number > (std::numeric_limits<qint64>::max() - digit) / 10)
            fits = false;
        else if (fits)
            number = number * 10 + digit;
        ++i;
    }
    // The length test comes before the reads of l[i] and l[i + 1]; "1. " matches with empty text.
    if (i == 0 || i + 1 >= l.size() || (l[i] != u'.' && l[i] != u')') || l[i + 1] != u' ')
        return std::nullopt;
    return OrderedMatch{l.sliced(i + 2), fits ? number : 1};
}

static std::optional<CheckMatch> boxMarker(QStringView l, char16_t open, char16_t close)
{
    if (l.size() < 4 || l[0] != open || l[2] != close || l[3] != u' ')
        return std::nullopt;
    const QChar m = l[1];
    if (m != u'x' && m != u'X' && m != u' ')
        return std::nullopt;
    return CheckMatch{m != u' ', l.sliced(4)};
}

std::optional<CheckMatch> checkboxMarker(QStringView l) { return boxMarker(l, u'[', u']'); }
std::optional<CheckMatch> radioMarker(QStringView l) { return boxMarker(l, u'(', u')'); }

int indentWidth(QStringView line)
{
    int width = 0;
    for (QChar c : line) {
        if (c == u' ')
            width += 1;
        else if (c == u'\t')
            width += 4;
        else
            break;
    }
    return width;
}

QStringView stripIndent(QStringView line, int count)
{
    int removed = 0;
    qsizetype i = 0;
    // A tab is never split: with count 2, a tab and one space lose only the tab.
    while (i < line.size() && removed < count) {
        if (line[i] == u' ')
            removed += 1;
        else if (line[i] == u'\t')
            removed += 4;
        else
            break;
        ++i;
    }
    return line.sliced(i);
}

} // namespace runemark
