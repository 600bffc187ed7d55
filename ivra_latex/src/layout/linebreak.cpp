#include "ivra_latex/src/layout/linebreak.h"

#include "ivra_latex/src/layout/linebreak_data.h"

#include <array>

namespace ivra::latex {

namespace {

using C = LineBreakClass;
using detail::BreakRule;

constexpr uint64_t bit(C c) { return uint64_t{1} << static_cast<int>(c); }

template <typename... Cs>
constexpr uint64_t set(Cs... cs) { return (bit(cs) | ...); }

constexpr bool in(C c, uint64_t mask) { return (mask & bit(c)) != 0; }

constexpr uint64_t kHardBreaks = set(C::BK, C::CR, C::LF, C::NL);
// Classes after which a combining mark starts a sequence of its own.
constexpr uint64_t kNoBase = set(C::BK, C::CR, C::LF, C::NL, C::SP, C::ZW);
constexpr uint64_t kLetters = set(C::AL, C::HL);
constexpr uint64_t kHangul = set(C::JL, C::JV, C::JT, C::H2, C::H3);

const char *const kNames[] = {
    "CM", "BA", "LF", "BK", "CR", "SP", "EX", "QU", "AL", "PR", "PO", "OP", "CP", "IS", "HY",
    "SY", "NU", "CL", "NL", "GL", "AI", "BB", "XX", "HL", "SA", "JL", "JV", "JT", "NS", "ZW",
    "ZWJ", "B2", "IN", "WJ", "ID", "EB", "CJ", "H2", "H3", "SG", "CB", "RI", "EM"};

// The index of the range with the greatest start at or below cp.
int rangeIndex(char32_t cp) {
    int lo = 0;
    int hi = linebreakdata::kRangeCount - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (static_cast<char32_t>(linebreakdata::kRanges[2 * mid]) <= cp)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

C rangeClass(int index) { return static_cast<C>(linebreakdata::kRanges[2 * index + 1]); }

bool inRange(int index, char32_t cp) {
    return static_cast<char32_t>(linebreakdata::kRanges[2 * index]) <= cp &&
           (index + 1 == linebreakdata::kRangeCount ||
            cp < static_cast<char32_t>(linebreakdata::kRanges[2 * index + 2]));
}

C tableLookup(char32_t cp) { return rangeClass(rangeIndex(cp)); }

// The classes of U+0000..U+00FF, looked up once: most text is Latin.
const std::array<C, 256> &latinClasses() {
    static const std::array<C, 256> table = [] {
        std::array<C, 256> t{};
        for (char32_t cp = 0; cp < 256; ++cp)
            t[cp] = tableLookup(cp);
        return t;
    }();
    return table;
}

// The simplified resolution of ambiguous and unknown classes.
C resolveRaw(C c) {
    switch (c) {
    case C::AI:
    case C::SG:
    case C::XX:
    case C::SA:
        return C::AL;
    case C::CJ:
        return C::NS;
    default:
        return c;
    }
}

// The resolved classes of U+0000..U+00FF.
const std::array<C, 256> &resolvedLatinClasses() {
    static const std::array<C, 256> table = [] {
        std::array<C, 256> t{};
        for (size_t cp = 0; cp < 256; ++cp)
            t[cp] = resolveRaw(latinClasses()[cp]);
        return t;
    }();
    return table;
}

} // namespace

QString LineBreakOpportunity::toString() const {
    return QString::number(offset) + (mandatory ? QStringLiteral("!") : QString());
}

QString lineBreakClassName(LineBreakClass c) {
    return QString::fromLatin1(kNames[static_cast<int>(c)]);
}

LineBreakClass lineBreakClassOf(char32_t codePoint) {
    if (codePoint < 256)
        return latinClasses()[codePoint];
    if (codePoint > 0x10FFFF)
        return C::XX;
    return tableLookup(codePoint);
}

namespace detail {

QString toString(BreakRule rule) {
    switch (rule) {
    case BreakRule::mandatory:
        return QStringLiteral("_Rule.mandatory");
    case BreakRule::allowed:
        return QStringLiteral("_Rule.allowed");
    case BreakRule::noBreak:
        break;
    }
    return QStringLiteral("_Rule.noBreak");
}

std::optional<LineBreakClass> beforeSpaces(const std::vector<LineBreakClass> &resolved, int j) {
    for (int k = j - 1; k >= 0; --k) {
        if (resolved[k] != C::SP)
            return resolved[k];
    }
    return std::nullopt;
}

} // namespace detail

namespace {

// The pair rules, from what they read of the text around the place: the
// classes before and after it, the raw class before it, the resolved class
// two code points before it (if any), the class before any spaces (if any)
// and the count of regional indicators before it.
BreakRule judge(C b, C a, C rawBefore, std::optional<C> before2, std::optional<C> spaced, int ri) {
    auto bSpacesIn = [&](uint64_t mask) { return spaced && in(*spaced, mask); };

    if (b == C::BK)
        return BreakRule::mandatory;
    if (b == C::CR && a == C::LF)
        return BreakRule::noBreak;
    if (in(b, set(C::CR, C::LF, C::NL)))
        return BreakRule::mandatory;
    if (in(a, kHardBreaks))
        return BreakRule::noBreak;
    if (in(a, set(C::SP, C::ZW)))
        return BreakRule::noBreak;
    if (bSpacesIn(bit(C::ZW)))
        return BreakRule::allowed;
    if (rawBefore == C::ZWJ)
        return BreakRule::noBreak;
    if (b == C::WJ || a == C::WJ)
        return BreakRule::noBreak;
    if (b == C::GL)
        return BreakRule::noBreak;
    if (a == C::GL && !in(b, set(C::SP, C::BA, C::HY)))
        return BreakRule::noBreak;
    if (in(a, set(C::CL, C::CP, C::EX, C::IS, C::SY)))
        return BreakRule::noBreak;
    if (bSpacesIn(bit(C::OP)))
        return BreakRule::noBreak;
    if (a == C::OP && bSpacesIn(bit(C::QU)))
        return BreakRule::noBreak;
    if (a == C::NS && bSpacesIn(set(C::CL, C::CP)))
        return BreakRule::noBreak;
    if (a == C::B2 && bSpacesIn(bit(C::B2)))
        return BreakRule::noBreak;
    if (b == C::SP)
        return BreakRule::allowed;
    if (b == C::QU || a == C::QU)
        return BreakRule::noBreak;
    if (b == C::CB || a == C::CB)
        return BreakRule::allowed;
    if (in(a, set(C::BA, C::HY, C::NS)))
        return BreakRule::noBreak;
    if (b == C::BB)
        return BreakRule::noBreak;
    if (before2 == C::HL && in(b, set(C::HY, C::BA)))
        return BreakRule::noBreak;
    if (b == C::SY && a == C::HL)
        return BreakRule::noBreak;
    if (a == C::IN)
        return BreakRule::noBreak;
    if ((in(b, kLetters) && a == C::NU) || (b == C::NU && in(a, kLetters)))
        return BreakRule::noBreak;
    if ((b == C::PR && in(a, set(C::ID, C::EB, C::EM))) ||
        (in(b, set(C::ID, C::EB, C::EM)) && a == C::PO))
        return BreakRule::noBreak;
    if ((in(b, set(C::PR, C::PO)) && in(a, kLetters)) ||
        (in(b, kLetters) && in(a, set(C::PR, C::PO))))
        return BreakRule::noBreak;
    switch (b) {
    case C::CL:
    case C::CP:
    case C::NU:
        if (in(a, set(C::PO, C::PR)))
            return BreakRule::noBreak;
        break;
    case C::PO:
    case C::PR:
        if (in(a, set(C::OP, C::NU)))
            return BreakRule::noBreak;
        break;
    default:
        break;
    }
    if (a == C::NU && in(b, set(C::HY, C::IS, C::NU, C::SY)))
        return BreakRule::noBreak;
    if ((b == C::JL && in(a, set(C::JL, C::JV, C::H2, C::H3))) ||
        (in(b, set(C::JV, C::H2)) && in(a, set(C::JV, C::JT))) ||
        (in(b, set(C::JT, C::H3)) && a == C::JT))
        return BreakRule::noBreak;
    if ((in(b, kHangul) && a == C::PO) || (b == C::PR && in(a, kHangul)))
        return BreakRule::noBreak;
    if (in(b, kLetters) && in(a, kLetters))
        return BreakRule::noBreak;
    if (b == C::IS && in(a, kLetters))
        return BreakRule::noBreak;
    if ((in(b, set(C::AL, C::HL, C::NU)) && a == C::OP) ||
        (b == C::CP && in(a, set(C::AL, C::HL, C::NU))))
        return BreakRule::noBreak;
    if (b == C::RI && a == C::RI && ri % 2 == 1)
        return BreakRule::noBreak;
    if (b == C::EB && a == C::EM)
        return BreakRule::noBreak;
    return BreakRule::allowed;
}

constexpr int kClassCount = static_cast<int>(C::EM) + 1;

// The verdicts of the places whose context adds nothing to their two
// classes, worked out once from the rules themselves.  `plain` holds a
// place whose class before is not a space, a hyphen, a break-after or a
// regional indicator: the class before spaces is then that class, the one
// two code points back and the indicator count are not read.  `afterSpace`
// holds a place after a space, by the class before the spaces (the last
// row: none).  Neither holds a place after a joiner.
struct PairTables {
    std::array<std::array<BreakRule, kClassCount>, kClassCount> plain;
    std::array<std::array<BreakRule, kClassCount>, kClassCount + 1> afterSpace;
};

constexpr uint64_t kContextual = set(C::SP, C::HY, C::BA, C::RI);

const PairTables &pairTables() {
    static const PairTables tables = [] {
        PairTables t{};
        for (int b = 0; b < kClassCount; ++b) {
            for (int a = 0; a < kClassCount; ++a) {
                const C cb = static_cast<C>(b);
                const C ca = static_cast<C>(a);
                t.plain[b][a] = judge(cb, ca, C::AL, std::nullopt, cb, 0);
                t.afterSpace[b][a] = judge(C::SP, ca, C::SP, std::nullopt, cb, 0);
            }
        }
        for (int a = 0; a < kClassCount; ++a)
            t.afterSpace[kClassCount][a] = judge(C::SP, static_cast<C>(a), C::SP, std::nullopt, std::nullopt, 0);
        return t;
    }();
    return tables;
}

} // namespace

namespace detail {

BreakRule pairRule(const std::vector<LineBreakClass> &resolved,
                   const std::vector<LineBreakClass> &raw, int j, LineBreakClass before,
                   LineBreakClass after, int ri) {
    const std::optional<C> before2 = j > 1 ? std::optional<C>(resolved[j - 2]) : std::nullopt;
    return judge(before, after, raw[j - 1], before2, beforeSpaces(resolved, j), ri);
}

} // namespace detail

std::vector<LineBreakOpportunity> lineBreaks(const QString &text) {
    std::vector<LineBreakOpportunity> result;
    const int length = static_cast<int>(text.size());
    if (length < 2)
        return result;
    result.reserve(length / 4);

    // One pass over the code points, keeping only what the rules read of
    // the text before the current place.
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const auto &latin = resolvedLatinClasses();
    const PairTables &pairs = pairTables();
    // Text mostly stays in one script: try the range of the last look-up first.
    int lastRange = 0;
    // Latin text takes its resolved class from a table; anything else goes
    // through the range table.
    auto otherClassAt = [&](int &i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i += 2;
        } else {
            ++i;
        }
        if (!inRange(lastRange, cp))
            lastRange = rangeIndex(cp);
        return resolveRaw(rangeClass(lastRange));
    };
    auto rawClassAt = [&](int &i) {
        const char16_t u = units[i];
        if (u < 256) {
            ++i;
            return latin[u];
        }
        return otherClassAt(i);
    };

    int i = 0;
    C rawPrev = rawClassAt(i);
    // A combining mark or joiner takes the class of its base; at the start
    // of the text or after a space or hard break it is a letter.
    C prev = (rawPrev == C::CM || rawPrev == C::ZWJ) ? C::AL : rawPrev;
    std::optional<C> prev2;
    std::optional<C> spaced;  // nearest class before the place that is not SP
    if (prev != C::SP)
        spaced = prev;
    // Regional indicators in the run ending just before the current place;
    // marks absorbed into an indicator do not count.
    int ri = prev == C::RI ? 1 : 0;
    const auto asciiLetter = [](char16_t u) { return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'); };
    while (i < length) {
        // ASCII letters after a letter: no place among them is a break
        // (LB28), and each leaves what the rules read as the one before did.
        if (prev == C::AL && rawPrev != C::ZWJ && asciiLetter(units[i])) {
            while (i < length && asciiLetter(units[i]))
                ++i;
            prev2 = C::AL;
            spaced = C::AL;
            rawPrev = C::AL;
            ri = 0;
            continue;
        }
        const int offset = i;
        const C raw = rawClassAt(i);
        const bool mark = raw == C::CM || raw == C::ZWJ;
        const C cur = !mark ? raw : in(prev, kNoBase) ? C::AL : prev;
        if (!mark || in(prev, kNoBase)) {
            BreakRule rule;
            if (rawPrev == C::ZWJ || (in(prev, kContextual) && prev != C::SP))
                rule = judge(prev, cur, rawPrev, prev2, spaced, ri);
            else if (prev == C::SP)
                rule = pairs.afterSpace[spaced ? static_cast<int>(*spaced) : kClassCount][static_cast<int>(cur)];
            else
                rule = pairs.plain[static_cast<int>(prev)][static_cast<int>(cur)];
            if (rule != BreakRule::noBreak)
                result.push_back({offset, rule == BreakRule::mandatory});
        }
        if (cur != C::RI)
            ri = 0;
        else if (raw == C::RI)
            ++ri;
        if (cur != C::SP)
            spaced = cur;
        prev2 = prev;
        prev = cur;
        rawPrev = raw;
    }
    return result;
}

} // namespace ivra::latex
