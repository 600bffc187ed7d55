#pragma once

// Line scanners of the block parser, and the white-space rules shared by the
// parsers, the segment splitter and the streaming guards.
//
// Unless a scanner says otherwise it takes one left-trimmed line (white space
// removed at the start only).  Results that hold text are views into the
// scanned line.

#include <QStringView>

#include <bit>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace runemark {

// White space for trimming and blank-line tests: tab, line feed, vertical
// tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
inline bool isMdSpace(char16_t c)
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85)
        return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The first position at or after `from` where `text` holds `c`, or -1.
// (The parsers search short lines and runs, where a call into QString's
// search costs more than the search itself.)
inline qsizetype findChar(QStringView text, char16_t c, qsizetype from = 0)
{
    const char16_t *const s = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
    for (; i + 8 <= n; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, wanted)))
            return i + std::countr_zero(static_cast<unsigned>(mask)) / 2;
    }
#endif
    for (; i < n; ++i)
        if (s[i] == c)
            return i;
    return -1;
}
inline bool containsChar(QStringView text, char16_t c) { return findChar(text, c) >= 0; }

// The first position at or after `from` where `text` holds `needle` (not
// empty), or -1.
inline qsizetype findText(QStringView text, QStringView needle, qsizetype from = 0)
{
    const char16_t first = needle.utf16()[0];
    const qsizetype last = text.size() - needle.size();
    for (qsizetype at = findChar(text, first, from); at >= 0 && at <= last; at = findChar(text, first, at + 1)) {
        if (text.sliced(at, needle.size()) == needle)
            return at;
    }
    return -1;
}
inline bool containsText(QStringView text, QStringView needle) { return findText(text, needle) >= 0; }

// Calls f(end, next) for every line end of text, in order: "\n", "\r\n"
// and a "\r" not followed by "\n" each end a line; the line stops at end
// and the next one starts at next.  True when the text holds a carriage
// return.
template <class F>
inline bool forEachLineEnd(QStringView text, F &&f)
{
    bool sawReturn = false;
    const char16_t *const s = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time, a mask bit per character: line feeds
    // alone up to the first carriage return.
    const __m128i feed = _mm_set1_epi16(u'\n');
    const __m128i ret = _mm_set1_epi16(u'\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(low, ret), _mm_cmpeq_epi16(high, ret)))) {
            sawReturn = true;
            break;
        }
        auto feeds = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, feed), _mm_cmpeq_epi16(high, feed))));
        while (feeds) {
            const qsizetype p = i + std::countr_zero(feeds);
            f(p, p + 1);
            feeds &= feeds - 1;
        }
    }
    // Then sixteen characters at a time, a mask bit per character: a line
    // ends at every carriage return and at every line feed that does not
    // follow one; a carriage return followed by a line feed ends its line
    // two characters on.  The characters just before and after the run come
    // from the runs next to it.
    unsigned retBefore = 0; // 1 when the character before the run is a carriage return
    for (; i + 16 <= n; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8));
        const auto rets = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, ret), _mm_cmpeq_epi16(high, ret))));
        const auto feeds = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, feed), _mm_cmpeq_epi16(high, feed))));
        unsigned ends = rets | (feeds & ~((rets << 1) | retBefore));
        if (!ends) {
            retBefore = 0;
            continue;
        }
        const unsigned feedAfter = i + 16 < n && s[i + 16] == u'\n' ? 1u << 16 : 0u;
        const unsigned paired = rets & ((feeds | feedAfter) >> 1); // "\r" before "\n"
        retBefore = rets >> 15;
        while (ends) {
            const int bit = std::countr_zero(ends);
            ends &= ends - 1;
            f(i + bit, i + bit + 1 + ((paired >> bit) & 1));
        }
    }
    if (retBefore && i < n && s[i] == u'\n')
        ++i;
#endif
    for (; i < n; ++i) {
        if (s[i] == u'\n') {
            f(i, i + 1);
        } else if (s[i] == u'\r') {
            sawReturn = true;
            if (i + 1 < n && s[i + 1] == u'\n') {
                f(i, i + 2);
                ++i;
            } else {
                f(i, i + 1);
            }
        }
    }
    return sawReturn;
}

inline QStringView trimLeft(QStringView s)
{
    const char16_t *p = s.utf16();
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && isMdSpace(p[i]))
        ++i;
    return s.sliced(i);
}
inline QStringView trimRight(QStringView s)
{
    const char16_t *p = s.utf16();
    qsizetype n = s.size();
    while (n > 0 && isMdSpace(p[n - 1]))
        --n;
    return s.first(n);
}
inline QStringView trimBoth(QStringView s) { return trimRight(trimLeft(s)); }
inline bool isBlank(QStringView s) { return trimLeft(s).isEmpty(); }

// The fence character ('`' or '~') when the line starts with three of it,
// else 0.  A fence closes only at a line starting with its own character.
inline char16_t fenceMarker(QStringView l)
{
    if (l.size() < 3 || (l[0] != u'`' && l[0] != u'~'))
        return 0;
    return l[1] == l[0] && l[2] == l[0] ? l[0].unicode() : 0;
}
inline bool startsWithFence(QStringView l) { return fenceMarker(l) != 0; }
inline bool closesFence(QStringView l, char16_t marker) { return marker != 0 && fenceMarker(l) == marker; }
inline bool startsWithDisplayOpen(QStringView l)
{
    return l.size() >= 2 && l[0] == u'\\' && l[1] == u'[';
}
// Removes every leading "\[" ("\[\[x" becomes "x").
QStringView stripDisplayOpeners(QStringView l);

struct HeadingMatch {
    int level;
    QStringView text; // trailing white space removed
};
struct OrderedMatch {
    QStringView text;
    qint64 number; // 1 when the digits do not fit
};
struct CheckMatch {
    bool checked;
    QStringView text;
};

// 1 to 6 "#" then a space.
std::optional<HeadingMatch> isHeading(QStringView l);
// "⸻" alone, or at least three of one of "-", "*", "_" with only spaces
// between them.
bool isHr(QStringView l);
// "- ", "* " or "+ " and the text after it.
std::optional<QStringView> unorderedMarker(QStringView l);
// Digits, "." or ")", a space.
std::optional<OrderedMatch> orderedMarker(QStringView l);
// "[x] ", "[X] " or "[ ] ".
std::optional<CheckMatch> checkboxMarker(QStringView l);
// "(x) ", "(X) " or "( ) ".
std::optional<CheckMatch> radioMarker(QStringView l);
// Leading spaces count 1 column, leading tabs 4 (raw line).
int indentWidth(QStringView line);
// The raw line without leading spaces and tabs, removed while the removed
// width is below count (a tab counts 4 and may overshoot).
QStringView stripIndent(QStringView line, int count);

} // namespace runemark
