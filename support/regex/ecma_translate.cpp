/*
 * Turns an ECMAScript pattern into PCRE2 text plus the bookkeeping that gives this text
 * ECMAScript's meaning when it is matched. translateEcma parses the pattern and walks the tree
 * twice with one Emitter: number first assigns the PCRE2 group numbers, then render writes the
 * text that uses them. Both walks must meet opening parentheses in the same order, because PCRE2
 * counts them as they appear; a change to the groups one emits needs the same change in the other.
 * Callouts in the text refer to the marker and look-behind lists by position. The case tables
 * serve only case-insensitive patterns outside unicode mode.
 */
#include "support/regex/ecma_translate.h"

#include "support/regex/ecma_regex.h"

#include <QChar>
#include <QHash>

#include <algorithm>
#include <bitset>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::regex_detail {

namespace {

using namespace orvane::ecma;

// A larger minimum is refused, while a larger maximum is written as unbounded: {2,70000} becomes
// {2,}.
constexpr int kMaxRepeat = 65535;  // PCRE2's largest quantifier value

// ---------------------------------------------------------------------------
// Case equivalence outside unicode mode.
//
// Without the unicode flag ECMAScript compares characters by their simple
// upper-case form (a non-ASCII character never matches an ASCII one), while
// PCRE2 compares by Unicode case folding.  The two differ for a few dozen
// characters (the Kelvin sign, the long s, the Ohm and Angstrom signs, some
// Greek symbols, ...); expressions that touch those are given explicit
// case-sensitive sets.

char16_t canonicalize(char16_t c)
{
    const char32_t up = QChar::toUpper(char32_t(c));
    // The tables hold 16-bit units, so a mapping beyond that range cannot be stored and c stands
    // for itself.
    if (up > 0xFFFF)
        return c;
    // The long s, U+017F, upper-cases to S (0x53) and so stays itself, which keeps /s/i from
    // matching it.
    if (c >= 128 && up < 128)
        return c;
    return char16_t(up);
}

// Compares two partitions of the 65536 code units: groups sharing a canonical form, and classes
// PCRE2 would treat as equal. Where they disagree, the pattern has to spell out its characters.
// The constructor does all the building; the methods only read.
struct CaseTables {
    std::vector<char16_t> canon;        // per code unit
    std::vector<char16_t> nextInGroup;  // circular list of the units with one canonical form
    std::vector<char32_t> troublesome;  // sorted: units whose classes differ

    CaseTables() : canon(0x10000), nextInGroup(0x10000)
    {
        // PCRE2 treats characters as equal when they are linked by upper-case,
        // lower-case or case-folding mappings; union-find over those links.
        std::vector<char16_t> parent(0x10000);
        for (char32_t c = 0; c <= 0xFFFF; ++c)
            parent[c] = char16_t(c);
        // Shortens the path while climbing to keep lookups cheap. The root is the smallest member
        // of its class, since unite hangs the larger root below the smaller.
        auto find = [&](char32_t c) {
            while (parent[c] != c) {
                parent[c] = parent[parent[c]];
                c = parent[c];
            }
            return c;
        };
        auto unite = [&](char32_t a, char32_t b) {
            if (b > 0xFFFF || a == b)
                return;
            a = find(a);
            b = find(b);
            if (a != b)
                parent[std::max(a, b)] = char16_t(std::min(a, b));
        };
        // Latest member seen of each canonical group, indexed by canonical form; -1 while the
        // group is empty.
        std::vector<int> last(0x10000, -1);
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            canon[c] = canonicalize(char16_t(c));
            nextInGroup[c] = char16_t(c);
            const char16_t v = canon[c];
            // K (0x4B) first links to itself. When k (0x6B) arrives with the same canonical form,
            // it takes over K's link and K then points to k, which closes the ring.
            if (last[v] >= 0) {
                // Insert c after the group's last member.
                nextInGroup[c] = nextInGroup[last[v]];
                nextInGroup[last[v]] = char16_t(c);
            }
            last[v] = int(c);
            if (QChar::toUpper(c) != c)
                unite(c, QChar::toUpper(c));
            if (QChar::toLower(c) != c)
                unite(c, QChar::toLower(c));
            if (QChar::toCaseFolded(c) != c)
                unite(c, QChar::toCaseFolded(c));
        }
        // The two partitions agree on c when c's canonical group lies within
        // one PCRE2 class and both have the same size.
        std::vector<int> canonCount(0x10000, 0), rootCount(0x10000, 0), rootOfCanon(0x10000, -1);
        std::vector<bool> mixed(0x10000, false);
        // Needs a pass of its own: roots are final only after the last unite.
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            const char32_t root = find(c);
            ++canonCount[canon[c]];
            ++rootCount[root];
            int &r = rootOfCanon[canon[c]];
            if (r < 0)
                r = int(root);
            else if (r != int(root))
                mixed[canon[c]] = true;
        }
        // K and k form a canonical group of 2, but their PCRE2 class also holds the Kelvin sign
        // U+212A and counts 3, so all three are listed. Ascending c leaves the list sorted, as the
        // binary search in intersects requires.
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            if (mixed[canon[c]] || canonCount[canon[c]] != rootCount[find(c)])
                troublesome.push_back(c);
        }
    }

    // The characters equal to `c` when case is ignored, `c` included.
    std::vector<char16_t> equivalents(char16_t c) const
    {
        std::vector<char16_t> out{c};
        // Follows the ring until it is back at c; a character without case partners yields only
        // itself.
        for (char16_t d = nextInGroup[c]; d != c; d = nextInGroup[d])
            out.push_back(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    bool intersects(const std::vector<Range> &ranges) const
    {
        for (const Range &r : ranges) {
            // The first listed unit at or after the range's start decides: if it lies past the
            // end, the range holds none.
            auto it = std::lower_bound(troublesome.begin(), troublesome.end(), r.first);
            if (it != troublesome.end() && *it <= r.second)
                return true;
        }
        return false;
    }

    // Every code unit whose canonical form is that of a member of `ranges`.
    std::vector<Range> closure(const std::vector<Range> &ranges) const
    {
        // Marks canonical forms first, then collects the units that carry a marked one. For {k}
        // the mark is on K, and the scan returns K and k but not U+212A, whose canonical form is
        // itself. Range ends above 0xFFFF are cut to the table size.
        std::vector<bool> canonIn(0x10000, false);
        for (const Range &r : ranges)
            for (char32_t c = r.first; c <= std::min(r.second, char32_t(0xFFFF)); ++c)
                canonIn[canon[c]] = true;
        std::vector<Range> out;
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            if (!canonIn[canon[c]])
                continue;
            // Units arrive in ascending order, so extending the last range keeps the result sorted
            // and free of adjacent ranges.
            if (!out.empty() && out.back().second + 1 == c)
                out.back().second = c;
            else
                out.emplace_back(c, c);
        }
        return out;
    }
};

// The tables are built on the first call and shared from then on; the language makes the
// initialisation of a local static thread-safe.
const CaseTables &caseTables()
{
    static const CaseTables tables;
    return tables;
}

// ---------------------------------------------------------------------------
// Writing the PCRE2 pattern

class Emitter {
public:
    // `ucp` has to agree with the option the pattern is later compiled with, because write relies
    // on it when choosing between a native \b and a spelled-out one.
    Emitter(const QString &pattern, const EcmaFlags &flags, bool ucp)
        : m_pattern(pattern), m_flags(flags), m_ucp(ucp)
    {
    }

    // Also called by write for the body of an emulated look-behind. Each call fills its own
    // string, but the member lists are shared, and number must have run on the tree before.
    QString render(const Node &node, bool reversed)
    {
        QString out;
        write(node, reversed, out);
        return out;
    }

    QList<EmulatedLookbehind> lookbehinds;
    QList<int> groupMap{0};
    QList<RepeatMarker> markers;
    int pcreGroups = 0;

    // Numbers the PCRE2 groups in the order their parentheses will be
    // written: the ECMAScript groups and the repetition markers.
    void number(const Node &n, int captureCount)
    {
        if (groupMap.size() < captureCount + 1)
            groupMap.resize(captureCount + 1);
        // Taken before the children are visited, so that an outer group gets a lower number than
        // the groups inside it, as PCRE2 counts them.
        if (n.kind == Node::Group && n.index > 0)
            groupMap[n.index] = ++pcreGroups;
        if (n.kind == Node::Look && n.behind && !lookbehindNative(*n.kids.front())) {
            // Matched by a callout; its groups are not in the PCRE2 pattern.
            QList<int> inner;
            collectCaptures(*n.kids.front(), inner);
            if (!inner.isEmpty()) {
                // The position is needed only to read captured values afterwards, so a negative
                // look-behind takes no group number.
                if (!n.negative)
                    m_lookbehindPosition.insert(&n, ++pcreGroups);
                for (int g : inner)
                    groupMap[g] = -1;
            }
            // Stopping here leaves the body's repetitions without markers. They would take PCRE2
            // numbers for groups that the main pattern never contains and shift the numbers of
            // later groups.
            return;
        }
        // A {0} repetition needs no marker because its body never runs. The loop at the end still
        // numbers its groups, since write emits their parentheses.
        if (n.kind == Node::Repeat && n.max != 0) {
            const Node &kid = *n.kids.front();
            const bool captures = countCaptures(kid) > 0;
            const bool canBeEmpty = minLength(kid) == 0;
            if (!captures && canBeEmpty && n.min >= 1 && !containsEmptyCheck(kid)) {
                // Without groups the repetition can be written twice: the
                // required part, then the optional part with its empty check.
                if (n.max != n.min) {
                    // An exact count such as (?:a*){2} has no optional part to check, so only
                    // unequal bounds get a marker here.
                    RepeatMarker marker;
                    marker.group = ++pcreGroups;
                    marker.checkEmpty = true;
                    marker.split = true;
                    m_markerOf.insert(&n, int(markers.size()));
                    markers.append(marker);
                }
            } else if (captures || canBeEmpty) {
                RepeatMarker marker;
                marker.checkEmpty = canBeEmpty && n.min <= 1;
                // The group before the loop is written first and so numbered first. (a*)+ becomes
                // ()(?:()((?:a)*)(?C"r0"))+, where groups 1, 2 and 3 are the loop start, the
                // marker and the capture.
                if (marker.checkEmpty && n.min == 1)
                    marker.loopStart = ++pcreGroups;
                marker.group = ++pcreGroups;
                collectCaptures(kid, marker.inner);
                // In (?:a(b))* one character must precede the group, so the entry is true; in
                // (?:a*(b))* that prefix can be empty and it is false.
                for (int g : marker.inner)
                    marker.notAtStart.append(prefixBefore(kid, g).value_or(0) > 0);
                m_markerOf.insert(&n, int(markers.size()));
                markers.append(marker);
            }
        }
        for (const auto &k : n.kids)
            number(*k, captureCount);
    }

private:
    bool insideRepetition(int group) const
    {
        // Split markers list no inner groups and so never count here. The answer is complete only
        // after number has covered the whole tree, because a back-reference may stand before its
        // group.
        for (const RepeatMarker &m : markers)
            if (m.inner.contains(group))
                return true;
        return false;
    }

    // The shortest text matched within `n` before group `group` opens, or
    // none when the group is not inside `n`.
    static std::optional<qint64> prefixBefore(const Node &n, int group)
    {
        if (n.kind == Node::Group && n.index == group)
            return 0;
        // Distances within the body are not counted, because a look-behind reads text before the
        // current position instead of consuming what follows.
        if (n.kind == Node::Look && n.behind)
            return countCapturesNamed(n, group) ? std::optional<qint64>(0) : std::nullopt;
        if (n.kind == Node::Seq) {
            // Adds up the minimum lengths of the siblings before the group: for ab?(c) that is 1 +
            // 0 = 1.
            qint64 before = 0;
            for (const auto &k : n.kids) {
                if (auto p = prefixBefore(*k, group))
                    return before + *p;
                before += minLength(*k);
            }
            return std::nullopt;
        }
        for (const auto &k : n.kids)
            if (auto p = prefixBefore(*k, group))
                return p;
        return std::nullopt;
    }

    static bool countCapturesNamed(const Node &n, int group)
    {
        if (n.kind == Node::Group && n.index == group)
            return true;
        for (const auto &k : n.kids)
            if (countCapturesNamed(*k, group))
                return true;
        return false;
    }

    // The shortest text a node can match.
    static qint64 minLength(const Node &n)
    {
        switch (n.kind) {
        case Node::Char: case Node::Set: case Node::Dot:
            return 1;
        case Node::Group:
            return minLength(*n.kids.front());
        case Node::Repeat:
            // The minimum repeats the body's own minimum: (?:ab){3,} gives 3 * 2 = 6.
            return n.max == 0 ? 0 : n.min * minLength(*n.kids.front());
        case Node::Seq: {
            qint64 sum = 0;
            for (const auto &k : n.kids)
                sum += minLength(*k);
            return sum;
        }
        case Node::Alt: {
            // -1 means that no alternative has been seen yet; a|bcd yields 1.
            qint64 least = -1;
            for (const auto &k : n.kids) {
                const qint64 l = minLength(*k);
                least = least < 0 ? l : std::min(least, l);
            }
            return std::max<qint64>(least, 0);
        }
        // Assertions, look-arounds and the empty node consume nothing, and a back-reference can
        // match the empty text, so 0 is the only sure lower bound.
        default:
            return 0;
        }
    }

    // Whether a repetition inside would get an empty check (and so a group
    // of its own, which must not be written twice).
    static bool containsEmptyCheck(const Node &n)
    {
        // Such a body goes into a separate pattern that has no markers. Writing it twice repeats
        // no group of its repetitions; it only takes a second callout.
        if (n.kind == Node::Look && n.behind && !lookbehindNative(*n.kids.front()))
            return false;
        if (n.kind == Node::Repeat && n.max != 0 && minLength(*n.kids.front()) == 0)
            return true;
        for (const auto &k : n.kids)
            if (containsEmptyCheck(*k))
                return true;
        return false;
    }

    static void collectCaptures(const Node &n, QList<int> &out)
    {
        if (n.kind == Node::Group && n.index > 0)
            out.append(n.index);
        for (const auto &k : n.kids)
            collectCaptures(*k, out);
    }

    // Both maps are keyed by node address, so the tree must neither move nor change between number
    // and render.
    QHash<const Node *, int> m_markerOf;
    QHash<const Node *, int> m_lookbehindPosition;
    // Null in the main pattern and inside a negative look-behind; reversed groups are then written
    // as non-capturing.
    QList<int> *m_reverseCaptures = nullptr;  // groups written while writing a look-behind body

public:
    QList<int> lookbehindOf;

private:

    [[noreturn]] void unsupported(const QString &what) const
    {
        throw RegexError(QStringLiteral("Unsupported regular expression /%1/: %2").arg(m_pattern, what));
    }

    // Everything but ASCII letters and digits is written as a number, which makes metacharacters
    // literal both inside and outside a class: a dot becomes \x{2e}, a hyphen \x{2d}.
    static QString hex(char32_t c)
    {
        if (c < 128 && QChar::isLetterOrNumber(c))
            return QString(QChar(char16_t(c)));
        return QStringLiteral("\\x{%1}").arg(uint(c), 0, 16);
    }

    // Terminators of ECMAScript lines: LF, CR, LS, PS.
    static QString notTerminator() { return QStringLiteral("[^\\x{a}\\x{d}\\x{2028}\\x{2029}]"); }
    // The double negation also holds at the start of the subject, where no character precedes; a
    // look-behind demanding a terminator would fail there. The line-end form does the same at the
    // end.
    static QString lineStartAssertion() { return "(?<!" + notTerminator() + ")"; }
    static QString lineEndAssertion() { return "(?!" + notTerminator() + ")"; }

    QString rangesText(const std::vector<Range> &ranges) const
    {
        QString out;
        for (Range r : ranges) {
            if (m_flags.unicode) {
                // Lone surrogates never match in unicode mode.
                if (r.first >= 0xD800 && r.second <= 0xDFFF)
                    continue;
                // The range starts below the surrogates and reaches into them. U+D000 to U+F000 is
                // written as \x{d000}-\x{d7ff}\x{e000}-\x{f000}, while one ending at U+DBFF is cut
                // off at U+D7FF.
                if (r.first < 0xD800 && r.second >= 0xD800) {
                    if (r.second > 0xDFFF)
                        out += hex(r.first) + '-' + hex(0xD7FF) + hex(0xE000) + '-' + hex(r.second);
                    else
                        out += r.first == 0xD7FF ? hex(r.first) : hex(r.first) + '-' + hex(0xD7FF);
                    continue;
                }
                // A range that gets here with such a start ends above U+DFFF, since the first test
                // dropped those lying wholly within the surrogates.
                if (r.first >= 0xD800 && r.first <= 0xDFFF)
                    r.first = 0xE000;
            }
            out += r.first == r.second ? hex(r.first) : hex(r.first) + '-' + hex(r.second);
        }
        return out;
    }

    // With the unicode flag ECMAScript compares by case folding itself, so PCRE2's own comparison
    // can stand and no set is spelled out.
    bool caseSensitiveTrouble(const std::vector<Range> &ranges) const
    {
        return m_flags.ignoreCase && !m_flags.unicode && caseTables().intersects(ranges);
    }

    QString setText(const CharSet &set, bool negated) const
    {
        // The closure is taken before the negation: with the i flag [^k] becomes (?-i:[^Kk]),
        // which still accepts the Kelvin sign.
        if (caseSensitiveTrouble(set.ranges)) {
            // Explicit case-equivalent set, matched case-sensitively.
            const QString body = rangesText(caseTables().closure(set.ranges));
            if (body.isEmpty())
                return negated ? QStringLiteral("(?s:.)") : noCharacter();
            return QStringLiteral("(?-i:[") + (negated ? "^" : "") + body + "])";
        }
        const QString body = rangesText(set.ranges) + set.raw.join(QString());
        // The body is empty for a set without members or, in unicode mode, with nothing but
        // surrogates. Plain brackets would not do, because PCRE2 reads a ] directly after [ as a
        // literal.
        if (body.isEmpty())
            return negated ? QStringLiteral("(?s:.)") : noCharacter();
        return QStringLiteral("[") + (negated ? "^" : "") + body + "]";
    }

    // A class that no character is in.  It has the length of one character,
    // as the empty class it stands for does, so a look-behind alternative
    // holding it stays of fixed length.
    QString noCharacter() const
    {
        return m_flags.unicode ? QStringLiteral("[^\\x{0}-\\x{10ffff}]") : QStringLiteral("[^\\x{0}-\\x{ffff}]");
    }

    QString charText(char32_t c) const
    {
        if (m_flags.unicode && c >= 0xD800 && c <= 0xDFFF)
            return noCharacter();
        // With the i flag outside unicode mode, k is written as (?-i:[Kk]). Narrowing to 16 bits
        // below loses nothing, as the table lists no larger value.
        if (caseSensitiveTrouble({{c, c}})) {
            QString body;
            for (char16_t e : caseTables().equivalents(char16_t(c)))
                body += hex(e);
            return "(?-i:[" + body + "])";
        }
        return hex(c);
    }

    QString wordClass() const
    {
        // Case folding is switched off around the class because it would let U+017F and U+212A in
        // by way of s and k; they are added by hand only where both flags are set.
        QString w = QStringLiteral("[0-9A-Z_a-z");
        if (m_flags.unicode && m_flags.ignoreCase)
            w += QStringLiteral("\\x{17f}\\x{212a}");
        return "(?-i:" + w + "])";
    }

    // Fixed length in characters, or none.
    static std::optional<qint64> fixedLength(const Node &n)
    {
        switch (n.kind) {
        case Node::Empty: case Node::LineStart: case Node::LineEnd: case Node::WordBoundary:
        case Node::NotWordBoundary: case Node::Look:
            return 0;
        case Node::Char: case Node::Set: case Node::Dot:
            return 1;
        case Node::BackRef:
            return std::nullopt;
        case Node::Group:
            return fixedLength(*n.kids.front());
        case Node::Repeat: {
            // Covers the unbounded case too, where max is -1. For equal bounds the length is a
            // product: a{3} gives 1 * 3 = 3.
            if (n.min != n.max)
                return std::nullopt;
            auto k = fixedLength(*n.kids.front());
            if (!k)
                return std::nullopt;
            return *k * n.min;
        }
        case Node::Seq: {
            qint64 sum = 0;
            for (const auto &k : n.kids) {
                auto l = fixedLength(*k);
                if (!l)
                    return std::nullopt;
                sum += *l;
            }
            return sum;
        }
        case Node::Alt: {
            std::optional<qint64> len;
            for (const auto &k : n.kids) {
                auto l = fixedLength(*k);
                // Alternatives of different length leave no fixed length: a|bc fails at its second
                // branch, 2 against 1.
                if (!l || (len && *len != *l))
                    return std::nullopt;
                len = l;
            }
            return len;
        }
        }
        return std::nullopt;
    }

    // What PCRE2 accepts as a look-behind body: each top-level alternative of
    // a fixed length.
    static bool lookbehindNative(const Node &body)
    {
        // Only at this level may alternatives differ in length. A body a|bc is native with lengths
        // 1 and 2, while the same choice nested in a group has no fixed length and is emulated.
        if (body.kind == Node::Alt) {
            for (const auto &k : body.kids) {
                auto l = fixedLength(*k);
                if (!l || *l > 65535)
                    return false;
            }
            return true;
        }
        auto l = fixedLength(body);
        return l && *l <= 65535;
    }

    static int countCaptures(const Node &n)
    {
        int count = n.kind == Node::Group && n.index > 0 ? 1 : 0;
        for (const auto &k : n.kids)
            count += countCaptures(*k);
        return count;
    }

    // Appends the PCRE2 form of `n` to `out`. With `reversed` set the text is meant for a reversed
    // subject: sequences run backwards, line starts and ends swap, and look directions flip. An
    // Alt is written bare, so its grouping depends on the parentheses of the enclosing node.
    void write(const Node &n, bool reversed, QString &out)
    {
        switch (n.kind) {
        case Node::Empty:
            return;
        case Node::Char:
            out += charText(n.cp);
            return;
        case Node::Set:
            out += setText(n.set, n.negated);
            return;
        case Node::Dot:
            out += m_flags.dotAll ? QStringLiteral("(?s:.)") : notTerminator();
            return;
        case Node::LineStart:
        case Node::LineEnd: {
            const bool start = (n.kind == Node::LineStart) != reversed;
            // \z holds only at the very end, whereas PCRE2's $ by default also matches before a
            // final newline.
            if (m_flags.multiline)
                out += start ? lineStartAssertion() : lineEndAssertion();
            else
                out += start ? QStringLiteral("\\A") : QStringLiteral("\\z");
            return;
        }
        case Node::WordBoundary:
        case Node::NotWordBoundary: {
            const bool boundary = n.kind == Node::WordBoundary;
            // Natively \b is ASCII, except under PCRE2_UCP; with the unicode
            // and case flags the long s and the Kelvin sign are word
            // characters too.
            if (!m_ucp && !(m_flags.unicode && m_flags.ignoreCase)) {
                out += boundary ? QStringLiteral("\\b") : QStringLiteral("\\B");
                return;
            }
            // The spelled-out test is symmetric in its two sides, so it needs no separate form for
            // reversed text.
            const QString w = wordClass();
            if (boundary)
                out += "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
            else
                out += "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
            return;
        }
        case Node::BackRef:
            // The captured text would have to be compared backwards here, and the reversed pattern
            // numbers its groups on its own, so groupMap does not apply.
            if (reversed)
                unsupported("back-reference inside a look-behind of variable length");
            if (groupMap.value(n.index) < 0)
                unsupported("back-reference to a group inside a look-behind of variable length");
            // Group 1 with PCRE2 number 2 gives (?:(?C"s1")|(?C"n1")\g{2}) when a repetition can
            // make its value stale. The braces also keep the number apart from a digit that
            // follows.
            if (insideRepetition(n.index))
                out += QStringLiteral("(?:(?C\"s%1\")|(?C\"n%1\")\\g{%2})").arg(n.index).arg(groupMap.value(n.index));
            else
                out += QStringLiteral("\\g{%1}").arg(groupMap.value(n.index));
            return;
        case Node::Group:
            // Recorded as the parenthesis opens, so list positions follow the numbering of the
            // reversed pattern: the body (a)(b+) is written ((?:b)+)(a) and records 2, 1.
            if (n.index > 0 && reversed && m_reverseCaptures)
                m_reverseCaptures->append(n.index);
            out += (n.index > 0 && (!reversed || m_reverseCaptures)) ? QStringLiteral("(") : QStringLiteral("(?:");
            write(*n.kids.front(), reversed, out);
            out += ')';
            return;
        case Node::Look: {
            const Node &body = *n.kids.front();
            // In the reversed text a look-ahead looks behind and vice versa.
            const bool behind = n.behind != reversed;
            if (!behind) {
                out += n.negative ? QStringLiteral("(?!") : QStringLiteral("(?=");
                write(body, reversed, out);
                out += ')';
                return;
            }
            // A look-ahead in a reversed body arrives here as well, and so has to meet the same
            // fixed-length limit.
            if (lookbehindNative(body)) {
                out += n.negative ? QStringLiteral("(?<!") : QStringLiteral("(?<=");
                write(body, reversed, out);
                out += ')';
                return;
            }
            if (reversed)
                unsupported("look-ahead of variable length inside a look-behind of variable length");
            // Numeric callouts in PCRE2 end at 255. Numbering starts at 1, as the entry is
            // appended before its number is written.
            if (lookbehinds.size() >= 255)
                unsupported("more than 255 look-behinds of variable length");
            EmulatedLookbehind emulated;
            emulated.negative = n.negative;
            // Groups inside a negative look-behind never keep a value.
            QList<int> *saved = m_reverseCaptures;
            m_reverseCaptures = n.negative ? nullptr : &emulated.groups;
            // This call adds nothing to `lookbehinds`, because look-arounds in reversed text are
            // either written inline or refused. The entry appended below therefore matches the
            // callout number written after it.
            emulated.reversedPattern = render(body, true);
            m_reverseCaptures = saved;
            emulated.positionGroup = m_lookbehindPosition.value(&n, 0);
            lookbehinds.append(emulated);
            if (!n.negative) {
                QList<int> inner;
                collectCaptures(body, inner);
                for (int g : inner)
                    lookbehindOf[g] = int(lookbehinds.size()) - 1;
            }
            out += QStringLiteral("(?C%1)").arg(lookbehinds.size());
            if (emulated.positionGroup)
                out += "()";
            return;
        }
        case Node::Repeat: {
            const Node &kid = *n.kids.front();
            if (n.min > kMaxRepeat)
                unsupported("repetition count above 65535");
            // The parentheses were counted by number, so leaving them out would shift the numbers
            // of the groups that follow.
            if (n.max == 0) {
                // Matches nothing, but its groups still exist.
                out += "(?:";
                write(kid, reversed, out);
                out += "){0}";
                return;
            }
            // Reversed bodies were not numbered, so their repetitions are written without marker
            // groups or callouts.
            const int markerIndex = reversed ? -1 : m_markerOf.value(&n, -1);
            // With X for the body, (?:a*){2,5} comes out as (?:X){2}(?:()X(?C"r0")){0,3}: the
            // first two rounds may be empty, the up to three further ones are checked.
            if (markerIndex >= 0 && markers[markerIndex].split) {
                out += "(?:";
                write(kid, reversed, out);
                out += QStringLiteral("){%1}").arg(n.min);
                out += "(?:()";
                write(kid, reversed, out);
                out += QStringLiteral("(?C\"r%1\"))").arg(markerIndex);
                if (n.max < 0 || n.max > kMaxRepeat)
                    out += '*';
                else
                    out += QStringLiteral("{0,%1}").arg(n.max - n.min);
                if (!n.greedy)
                    out += '?';
                return;
            }
            if (markerIndex >= 0) {
                // The reference survives the nested write calls because `markers` grows only in
                // number.
                const RepeatMarker &marker = markers[markerIndex];
                if (marker.loopStart)
                    out += "()";
                out += "(?:()";
                write(kid, reversed, out);
                if (marker.checkEmpty)
                    out += QStringLiteral("(?C\"r%1\")").arg(markerIndex);
                out += ')';
            } else {
                out += "(?:";
                write(kid, reversed, out);
                out += ')';
            }
            const int max = n.max > kMaxRepeat ? -1 : n.max;
            if (n.min == 0 && max == -1)
                out += '*';
            else if (n.min == 1 && max == -1)
                out += '+';
            else if (n.min == 0 && max == 1)
                out += '?';
            else if (max == -1)
                out += QStringLiteral("{%1,}").arg(n.min);
            else if (max == n.min)
                out += QStringLiteral("{%1}").arg(n.min);
            else
                out += QStringLiteral("{%1,%2}").arg(n.min).arg(max);
            if (!n.greedy)
                out += '?';
            return;
        }
        case Node::Seq:
            if (reversed) {
                for (auto it = n.kids.rbegin(); it != n.kids.rend(); ++it)
                    write(**it, reversed, out);
            } else {
                for (const auto &k : n.kids)
                    write(*k, reversed, out);
            }
            return;
        case Node::Alt:
            // The order of the alternatives stays the same in reversed text, since the leftmost
            // one that matches is preferred.
            for (size_t i = 0; i < n.kids.size(); ++i) {
                if (i > 0)
                    out += '|';
                write(*n.kids[i], reversed, out);
            }
            return;
        }
    }

    QString m_pattern;
    EcmaFlags m_flags;
    bool m_ucp;
};

} // namespace

// `slot` is null for an unknown letter and already true for a repeated one, so "gg" is rejected
// just like "x". The pattern is used only in the error messages.
EcmaFlags parseEcmaFlags(const QString &pattern, QStringView flags)
{
    EcmaFlags f;
    for (QChar ch : flags) {
        bool *slot = nullptr;
        switch (ch.unicode()) {
        case 'd': slot = &f.hasIndices; break;
        case 'g': slot = &f.global; break;
        case 'i': slot = &f.ignoreCase; break;
        case 'm': slot = &f.multiline; break;
        case 's': slot = &f.dotAll; break;
        case 'u': slot = &f.unicode; break;
        case 'y': slot = &f.sticky; break;
        case 'v':
            throw RegexError(QStringLiteral("Unsupported regular expression /%1/: the flag \"v\"").arg(pattern));
        default:
            break;
        }
        if (!slot || *slot)
            throw RegexError(QStringLiteral("Invalid flags supplied to regular expression /%1/: \"%2\"")
                                 .arg(pattern, flags.toString()));
        *slot = true;
    }
    return f;
}

// `syntax` has to outlive the emitter's work, which holds addresses of its nodes. The emitter's
// lists may be copied only after render, which fills in the look-behind entries.
Translation translateEcma(const QString &pattern, const EcmaFlags &flags)
{
    const ecma::Syntax syntax = ecma::parse(pattern, flags);
    const ecma::NodePtr &root = syntax.root;
    Translation t;
    // Case-insensitive matching of non-ASCII text outside unicode mode needs
    // PCRE2's Unicode case tables; the word-boundary assertions are then
    // spelled out so that they stay ASCII.
    t.ucp = flags.ignoreCase && !flags.unicode;
    Emitter emitter(pattern, flags, t.ucp);
    emitter.number(*root, syntax.captureCount);
    // write assigns by ECMAScript group number, so the list needs its full size before render; -1
    // remains for groups outside a positive emulated look-behind.
    emitter.lookbehindOf = QList<int>(syntax.captureCount + 1, -1);
    t.pattern = emitter.render(*root, false);
    t.pcreGroupCount = emitter.pcreGroups;
    t.groupMap = emitter.groupMap;
    t.lookbehindOf = emitter.lookbehindOf;
    t.markers = emitter.markers;
    t.lookbehinds = emitter.lookbehinds;
    t.captureCount = syntax.captureCount;
    t.names = syntax.names;
    return t;
}

} // namespace orvane::regex_detail
