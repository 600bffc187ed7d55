/*
 * Finds how long a prefix of a growing text can be drawn without an unfinished construct at its
 * end. inlineSafeLength makes a copy of the text with complete code spans blanked out, position
 * for position, and asks the helpers for the last opener that lacks a partner. Once that copy is
 * ready, each find can only move the cut towards the start, so the smallest qualifying position
 * wins. Table rows and trailing openers are looked for in the text itself.
 */
#include "runemark/streaming/inline_hold.h"

#include "runemark/plusparse/scanner.h"

namespace runemark {

namespace {

bool isEcmaSpace(char16_t c)
{
    // ECMAScript does not count U+0085 as white space, so it is taken out of what isMdSpace
    // accepts.
    return c != 0x85 && isMdSpace(c);
}

// A table delimiter row still being written: "|" then only white space,
// "|", ":" and "-".
bool isPartialTableSeparator(QStringView s)
{
    if (s.isEmpty() || s[0] != u'|')
        return false;
    for (QChar c : s.sliced(1))
        if (c != u'|' && c != u':' && c != u'-' && !isEcmaSpace(c.unicode()))
            return false;
    // A lone "|" gets here too, since nothing follows it that could be refused.
    return true;
}

// Where a trailing backslash, "<", "</", "<u" or "</u" starts, or -1.
qsizetype partialTrailingOpener(QStringView s)
{
    const qsizetype n = s.size();
    if (n == 0)
        return -1;
    const QChar last = s[n - 1];
    if (last == u'\\' || last == u'<')
        return n - 1;
    if (last == u'/')
        return n >= 2 && s[n - 2] == u'<' ? n - 2 : -1;
    // "ab</u" has n = 5 and gives 2; "ab<u" has n = 4 and gives 2 as well. Any other final "u" is
    // an ordinary letter.
    if (last == u'u') {
        if (n >= 3 && s[n - 2] == u'/' && s[n - 3] == u'<')
            return n - 3;
        if (n >= 2 && s[n - 2] == u'<')
            return n - 2;
    }
    return -1;
}

// Bullets ("* ") and rules ("***", "* - *") at line starts are no emphasis.
void maskLineMarkers(QString &m)
{
    const qsizetype n = m.size();
    qsizetype lineStart = 0;
    while (lineStart <= n) {
        qsizetype lineEnd = m.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = n;
        qsizetype k = lineStart;
        while (k < lineEnd && (m[k] == u' ' || m[k] == u'\t'))
            ++k;
        if (k < lineEnd && m[k] == u'*') {
            if (k + 1 < lineEnd && (m[k + 1] == u' ' || m[k + 1] == u'\t')) {
                // Only the bullet goes, replaced by one space so that positions stay valid; later
                // stars of the item still count as emphasis.
                m[k] = u' ';
            } else {
                int marks = 0;
                bool only = true;
                for (qsizetype j = k; j < lineEnd && only; ++j) {
                    const QChar c = m[j];
                    if (c == u'*' || c == u'-' || c == u'_')
                        ++marks;
                    else if (c != u' ' && c != u'\t')
                        only = false;
                }
                // "***" has three marks and is blanked, while "**" alone stays and counts as the
                // start of bold text.
                if (only && marks > 2)
                    for (qsizetype j = k; j < lineEnd; ++j)
                        m[j] = u' ';
            }
        }
        lineStart = lineEnd + 1;
    }
}

// The last of an odd number of non-overlapping occurrences, or -1.
qsizetype lastOddOccurrence(QStringView m, QStringView marker)
{
    // In "**a** **b" the marker stands at 0, 3 and 6; three is odd, so 6 is returned.
    qsizetype count = 0, last = -1, from = 0;
    while (true) {
        const qsizetype at = m.indexOf(marker, from);
        if (at < 0)
            break;
        ++count;
        last = at;
        from = at + marker.size();
    }
    return count % 2 == 1 ? last : -1;
}

qsizetype lastUnpairedStar(QStringView m)
{
    qsizetype count = 0, last = -1;
    for (qsizetype i = 0; i < m.size(); ++i) {
        if (m[i] != u'*')
            continue;
        // Double stars are left to the "**" check and stepped over whole: in "***" the single star
        // is the one at 2.
        if (i + 1 < m.size() && m[i + 1] == u'*') {
            ++i;
            continue;
        }
        ++count;
        last = i;
    }
    return count % 2 == 1 ? last : -1;
}

qsizetype lastUnpairedDollar(QStringView m)
{
    qsizetype count = 0, last = -1;
    for (qsizetype i = 0; i < m.size(); ++i) {
        if (m[i] != u'$')
            continue;
        if (i > 0 && m[i - 1] == u'\\')
            continue;
        if (i + 1 < m.size() && m[i + 1] == u'$') {
            ++i;
            continue;
        }
        // A dollar before a digit reads as a price: "$5 and $x" counts only the dollar at 7.
        if (i + 1 < m.size() && m[i + 1] >= u'0' && m[i + 1] <= u'9')
            continue;
        ++count;
        last = i;
    }
    return count % 2 == 1 ? last : -1;
}

} // namespace

qsizetype inlineSafeLength(const QString &text, bool dollarMath)
{
    const qsizetype n = text.size();
    qsizetype cut = n;
    // Ignores -1 and openers too far back. With n = 100 and a window of 48, an opener at 52 is
    // held back and one at 51 is shown.
    auto consider = [&](qsizetype pos, qsizetype window) {
        if (pos >= 0 && pos < cut && n - pos <= window)
            cut = pos;
    };

    // Complete code spans become spaces; the copy stops at an unclosed one.
    QString m;
    m.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != u'`') {
            m.append(text[i]);
            continue;
        }
        const qsizetype close = text.indexOf(u'`', i + 1);
        if (close < 0) {
            consider(i, kHoldNearWindow);
            break;
        }
        // As many spaces as the span had characters, so a position found in the copy is also a
        // position in the text.
        m.append(QString(close - i + 1, u' '));
        i = close;
    }
    // The view is taken before the masking below and still sees it, because maskLineMarkers
    // overwrites characters in place; a change of length there would leave the view stale.
    const QStringView mv(m);

    if (m.contains(u'*'))
        maskLineMarkers(m);
    for (QStringView marker : {QStringView(u"**"), QStringView(u"~~"), QStringView(u"$$")})
        consider(lastOddOccurrence(mv, marker), kHoldNearWindow);
    consider(lastUnpairedStar(mv), kHoldNearWindow);

    const QStringView pairs[][2] = {{u"\\(", u"\\)"}, {u"\\[", u"\\]"}, {u"<u>", u"</u>"}};
    for (const auto &pair : pairs) {
        const qsizetype open = mv.lastIndexOf(pair[0]);
        if (open >= 0 && mv.indexOf(pair[1], open + pair[0].size()) < 0)
            consider(open, kHoldFarWindow);
    }

    const qsizetype bracket = mv.lastIndexOf(u'[');
    if (bracket >= 0) {
        // "[a" and "[a](u" are held back, but "[a]" at the end is shown, as it may be plain text.
        const qsizetype close = mv.indexOf(u']', bracket + 1);
        if (close < 0
            || (close + 1 < mv.size() && mv[close + 1] == u'(' && mv.indexOf(u')', close + 2) < 0))
            consider(bracket, kHoldFarWindow);
    }

    qsizetype lineStart = text.lastIndexOf(u'\n') + 1;
    const QStringView lastLine = QStringView(text).sliced(lineStart);
    if (trimLeft(lastLine).startsWith(u'|')) {
        if (lineStart > 0 && isPartialTableSeparator(trimBoth(lastLine))) {
            // A started delimiter row takes its header row with it: for "| a |\n|-" the cut falls
            // from 6 to 0. The guard keeps the search start from going negative, which lastIndexOf
            // would count from the end.
            const qsizetype prevStart = lineStart >= 2 ? text.lastIndexOf(u'\n', lineStart - 2) + 1 : 0;
            const QStringView prev = QStringView(text).sliced(prevStart, lineStart - 1 - prevStart);
            if (trimLeft(prev).startsWith(u'|'))
                lineStart = prevStart;
        }
        consider(lineStart, kHoldFarWindow);
    }

    if (dollarMath)
        consider(lastUnpairedDollar(mv), kHoldFarWindow);

    // Read from the raw text, so it also applies after an unclosed backtick that lay too far back
    // to be held.
    const qsizetype opener = partialTrailingOpener(text);
    if (opener >= 0 && opener < cut && n - opener <= kHoldNearWindow)
        return opener;
    return cut;
}

} // namespace runemark
