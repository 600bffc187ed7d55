#include "runemark/plusparse/inline_parser.h"

#include "runemark/plusparse/node_arena.h"
#include "runemark/plusparse/scanner.h"

#include <algorithm>
#include <bit>
#include <array>
#include <limits>

namespace runemark {

namespace {

// 1 at "!", "$", "*", "<", "[", "\", the backtick and "~".
constexpr std::array<unsigned char, 128> makeTriggers()
{
    std::array<unsigned char, 128> t{};
    for (char c : {'!', '$', '*', '<', '[', '\\', '`', '~'})
        t[static_cast<unsigned char>(c)] = 1;
    return t;
}
constexpr std::array<unsigned char, 128> kInlineTriggers = makeTriggers();

inline bool isTrigger(QChar c)
{
    const char16_t u = c.unicode();
    return u < 128 && kInlineTriggers[u] != 0;
}

// The first position at or after `from` holding a trigger, or n.
qsizetype nextTrigger(const char16_t *s, qsizetype from, qsizetype n)
{
    qsizetype i = from;
#if defined(__SSE2__)
    // Sixteen characters at a time, narrowed to bytes first: the narrowing
    // saturates every character above U+00FF to 0x00 or 0xFF, neither of
    // them a trigger.  A bit per character holding a trigger:
    const __m128i bang = _mm_set1_epi8('!'), dollar = _mm_set1_epi8('$'), star = _mm_set1_epi8('*'),
                  less = _mm_set1_epi8('<'), bracket = _mm_set1_epi8('['), backslash = _mm_set1_epi8('\\'),
                  backtick = _mm_set1_epi8('`'), tilde = _mm_set1_epi8('~');
    auto triggers = [&](__m128i lo, __m128i hi) {
        const __m128i c = _mm_packus_epi16(lo, hi);
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, bang), _mm_cmpeq_epi8(c, dollar)),
                         _mm_or_si128(_mm_cmpeq_epi8(c, star), _mm_cmpeq_epi8(c, less))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, bracket), _mm_cmpeq_epi8(c, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi8(c, backtick), _mm_cmpeq_epi8(c, tilde))));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    auto load = [s](qsizetype at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at)); };
    for (; i + 16 <= n; i += 16)
        if (const unsigned mask = triggers(load(i), load(i + 8)))
            return i + std::countr_zero(mask);
    // The rest (the texts of cells and items are short) is read by loads
    // that end at the text's end, the characters before `i` masked off.
    if (i < n && n >= 16) {
        const qsizetype base = n - 16;
        const unsigned mask = triggers(load(base), load(base + 8)) & (~0u << (i - base));
        return mask ? base + std::countr_zero(mask) : n;
    }
    if (n - i >= 8) {
        if (const unsigned mask = triggers(load(i), _mm_setzero_si128()))
            return i + std::countr_zero(mask);
        i += 8;
    }
    if (i < n && n >= 8) {
        const qsizetype base = n - 8;
        const unsigned mask = triggers(load(base), _mm_setzero_si128()) & (~0u << (i - base));
        return mask ? base + std::countr_zero(mask) : n;
    }
#endif
    for (; i < n; ++i)
        if (isTrigger(QChar(s[i])))
            return i;
    return n;
}

bool isAsciiDigits(QStringView s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Plain characters collected between constructs.  Plain characters are
// ranges of the parsed text; they are copied only when a range does not
// continue the previous one (after the backslash of "\|").
class TextBuffer {
public:
    explicit TextBuffer(QStringView text) : text_(text) {}

    void add(qsizetype from, qsizetype to)
    {
        if (from >= to)
            return;
        if (start_ < 0) {
            start_ = from;
            end_ = to;
        } else if (!spilled_ && end_ == from) {
            end_ = to;
        } else {
            if (!spilled_) {
                spill_ = text_.sliced(start_, end_ - start_).toString();
                spilled_ = true;
            }
            spill_.append(text_.sliced(from, to - from));
        }
    }

    void flushInto(MdNodeList &out)
    {
        if (start_ < 0)
            return;
        if (spilled_)
            out.push_back(detail::makeNode<MdText>(detail::nodeText(spill_)));
        else
            out.push_back(detail::makeNode<MdText>(detail::nodeText(text_.sliced(start_, end_ - start_))));
        start_ = end_ = -1;
        spilled_ = false;
        spill_ = QString();
    }

private:
    QStringView text_;
    qsizetype start_ = -1;
    qsizetype end_ = -1;
    bool spilled_ = false;
    QString spill_;
};

// Bracket and parenthesis pairs of one text: a "]" closes the latest open
// "[", a ")" the latest open "(", and a backslash takes the character after
// it out of the pairing.  Link texts are short, so a closer is first looked
// for by a scan from its opener; once such scans have read more than a few
// times the text, the pairs of the whole text are built at once and looked
// up, so the work stays bounded however the brackets are placed.
class Delims {
public:
    explicit Delims(QStringView text) : text_(text) {}

    // The position of the closer paired with the opener at pos, or -1.
    qsizetype pair(qsizetype pos)
    {
        if (built_)
            return lookUp(pos);
        const qsizetype n = text_.size();
        if (scanned_ > 4 * n + 256) {
            build();
            return lookUp(pos);
        }
        const char16_t *s = text_.utf16();
        // An opener after an odd run of backslashes is escaped.
        qsizetype back = pos;
        while (back > 0 && s[back - 1] == u'\\')
            --back;
        scanned_ += pos - back;
        if ((pos - back) % 2 != 0)
            return -1;
        const char16_t open = s[pos];
        const char16_t close = open == u'[' ? u']' : u')';
        int depth = 0;
        qsizetype i = pos + 1;
        for (; i < n; ++i) {
            const char16_t c = s[i];
            if (c == u'\\') {
                ++i;
            } else if (c == open) {
                ++depth;
            } else if (c == close) {
                if (depth == 0)
                    break;
                --depth;
            }
        }
        scanned_ += i - pos;
        return i < n ? i : -1;
    }

private:
    struct Pair {
        qsizetype open;
        qsizetype close;
    };

    qsizetype lookUp(qsizetype pos) const
    {
        const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), pos,
                                         [](const Pair &p, qsizetype v) { return p.open < v; });
        return it != pairs_.end() && it->open == pos ? it->close : -1;
    }

    void build()
    {
        built_ = true;
        const qsizetype n = text_.size();
        // Open-opener stacks, reused across texts of this thread.
        static thread_local std::vector<qsizetype> bracketStack, parenStack;
        std::vector<qsizetype> &brackets = bracketStack;
        std::vector<qsizetype> &parens = parenStack;
        brackets.clear();
        parens.clear();
        for (qsizetype i = 0; i < n; ++i) {
            switch (text_[i].unicode()) {
            case u'\\':
                ++i;
                break;
            case u'[':
                brackets.push_back(i);
                break;
            case u'(':
                parens.push_back(i);
                break;
            case u']':
                if (!brackets.empty()) {
                    pairs_.push_back({brackets.back(), i});
                    brackets.pop_back();
                }
                break;
            case u')':
                if (!parens.empty()) {
                    pairs_.push_back({parens.back(), i});
                    parens.pop_back();
                }
                break;
            default:
                break;
            }
        }
        std::sort(pairs_.begin(), pairs_.end(), [](const Pair &a, const Pair &b) { return a.open < b.open; });
    }

    QStringView text_;
    bool built_ = false;
    qsizetype scanned_ = 0;
    std::vector<Pair> pairs_;
};

class InlineParser {
public:
    InlineParser(QStringView text, int depth) : text_(text), depth_(depth), delims_(text) {}

    // Parses the text, whose first trigger stands at `firstTrigger`.
    MdNodeList run(qsizetype firstTrigger);

private:
    struct Found {
        MdNodePtr node;
        qsizetype next;
    };

    // The next occurrence of needle at or after from, or -1.  A search that
    // failed once fails for every later start, so the answer is remembered
    // and a text full of unclosed openers stays linear.
    qsizetype findCloser(QStringView needle, qsizetype from, qsizetype &failedFrom) const
    {
        if (from >= failedFrom)
            return -1;
        const qsizetype at = findText(text_, needle, from);
        if (at < 0)
            failedFrom = from;
        return at;
    }

    qsizetype nextStarRun(qsizetype from, int count, bool exact, qsizetype &failedFrom) const;
    std::optional<Found> tryImage(qsizetype p);
    std::optional<Found> tryLink(qsizetype p);
    std::optional<Found> trySourceTag(qsizetype p) const;
    MdNodeList nested(qsizetype from, qsizetype to) const
    {
        return detail::parseInline(text_.sliced(from, to - from), depth_ + 1);
    }

    QStringView text_;
    int depth_;
    Delims delims_;
    static constexpr qsizetype kNever = std::numeric_limits<qsizetype>::max();
    qsizetype failStrike_ = kNever, failCode_ = kNever, failUnderline_ = kNever;
    qsizetype failDisplay_ = kNever, failInlineMath_ = kNever;
    qsizetype starRunEnd_ = -1;
    qsizetype failStar3_ = kNever, failStar2_ = kNever, failStar1_ = kNever;
};

qsizetype InlineParser::nextStarRun(qsizetype from, int count, bool exact, qsizetype &failedFrom) const
{
    if (from >= failedFrom)
        return -1;
    const qsizetype n = text_.size();
    qsizetype i = from;
    while (i < n) {
        const qsizetype at = findChar(text_, u'*', i);
        if (at < 0)
            break;
        qsizetype end = at;
        while (end < n && text_[end] == u'*')
            ++end;
        const qsizetype run = end - at;
        if (exact ? run == count : run >= count)
            return at;
        i = end;
    }
    failedFrom = from;
    return -1;
}

std::optional<InlineParser::Found> InlineParser::tryImage(qsizetype p)
{
    const qsizetype b = p + 1;
    const qsizetype e = delims_.pair(b);
    if (e < 0 || e + 1 >= text_.size() || text_[e + 1] != u'(')
        return std::nullopt;
    const qsizetype f = delims_.pair(e + 1);
    if (f < 0)
        return std::nullopt;
    const QStringView alt = text_.sliced(b + 1, e - b - 1);
    QString url = detail::nodeText(trimBoth(text_.sliced(e + 2, f - e - 2)));
    const ImageSize size = parseImageSize(alt);
    return Found{detail::makeNode<MdImage>(std::move(url), detail::nodeText(alt), size.width, size.height), f + 1};
}

std::optional<InlineParser::Found> InlineParser::tryLink(qsizetype p)
{
    const qsizetype e = delims_.pair(p);
    if (e < 0 || e + 1 >= text_.size() || text_[e + 1] != u'(')
        return std::nullopt;
    const qsizetype f = delims_.pair(e + 1);
    if (f < 0)
        return std::nullopt;
    QString url = detail::nodeText(trimBoth(text_.sliced(e + 2, f - e - 2)));
    return Found{detail::makeNode<MdLink>(nested(p + 1, e), std::move(url)), f + 1};
}

std::optional<InlineParser::Found> InlineParser::trySourceTag(qsizetype p) const
{
    const qsizetype n = text_.size();
    qsizetype i = p + 1;
    while (i < n && text_[i] >= u'0' && text_[i] <= u'9')
        ++i;
    if (i == p + 1 || i >= n || text_[i] != u']')
        return std::nullopt;
    return Found{detail::makeNode<MdSourceTag>(detail::nodeText(text_.sliced(p + 1, i - p - 1))), i + 1};
}

// Nodes are collected in a scratch list per nesting depth and copied into a
// list of the exact size at the end: one allocation per list instead of one
// per growth step.
MdNodeList &scratchFor(int depth)
{
    static thread_local std::array<MdNodeList, kMaxInlineDepth + 1> scratch = [] {
        std::array<MdNodeList, kMaxInlineDepth + 1> lists;
        for (MdNodeList &list : lists)
            list = MdNodeList(detail::ListAllocator<MdNodePtr>::heap());
        return lists;
    }();
    return scratch[depth];
}

MdNodeList InlineParser::run(qsizetype firstTrigger)
{
    MdNodeList &out = scratchFor(depth_);
    out.clear();
    TextBuffer buffer(text_);
    const qsizetype n = text_.size();
    buffer.add(0, firstTrigger);
    qsizetype p = firstTrigger;

    auto pushNode = [&](MdNodePtr node) {
        buffer.flushInto(out);
        out.push_back(std::move(node));
    };
    auto at = [&](qsizetype i, char16_t c) { return i < n && text_[i] == c; };

    while (p < n) {
        const QChar c = text_[p];
        if (!isTrigger(c)) {
            const qsizetype q = nextTrigger(text_.utf16(), p + 1, n);
            buffer.add(p, q);
            p = q;
            continue;
        }
        switch (c.unicode()) {
        case u'!':
            if (at(p + 1, u'[') && delims_.pair(p + 1) >= 0) {
                if (auto found = tryImage(p)) {
                    pushNode(std::move(found->node));
                    p = found->next;
                    continue;
                }
            }
            break;
        case u'[':
            if (auto found = tryLink(p)) {
                pushNode(std::move(found->node));
                p = found->next;
                continue;
            }
            if (auto found = trySourceTag(p)) {
                pushNode(std::move(found->node));
                p = found->next;
                continue;
            }
            break;
        case u'*': {
            // A run that failed is examined again one asterisk shorter; its end
            // is remembered so that a long run is measured only once.
            qsizetype runEnd = p < starRunEnd_ ? starRunEnd_ : p;
            while (runEnd < n && text_[runEnd] == u'*')
                ++runEnd;
            starRunEnd_ = runEnd;
            const qsizetype k = runEnd - p;
            if (k >= 3) {
                const qsizetype d = nextStarRun(runEnd, 3, false, failStar3_);
                if (d >= 0 && !isBlank(text_.sliced(p + 3, d - p - 3))) {
                    pushNode(detail::makeNode<MdBold>(detail::listOf(detail::makeNode<MdItalic>(nested(p + 3, d)))));
                    p = d + 3;
                    continue;
                }
            } else if (k == 2) {
                const qsizetype d = nextStarRun(p + 2, 2, false, failStar2_);
                if (d >= 0 && !isBlank(text_.sliced(p + 2, d - p - 2))) {
                    pushNode(detail::makeNode<MdBold>(nested(p + 2, d)));
                    p = d + 2;
                    continue;
                }
            } else {
                const qsizetype d = nextStarRun(p + 1, 1, true, failStar1_);
                if (d >= 0 && !isBlank(text_.sliced(p + 1, d - p - 1))) {
                    pushNode(detail::makeNode<MdItalic>(nested(p + 1, d)));
                    p = d + 1;
                    continue;
                }
            }
            break;
        }
        case u'~':
            if (at(p + 1, u'~')) {
                const qsizetype d = findCloser(u"~~", p + 2, failStrike_);
                if (d >= 0) {
                    pushNode(detail::makeNode<MdStrike>(nested(p + 2, d)));
                    p = d + 2;
                    continue;
                }
            }
            break;
        case u'`': {
            const qsizetype d = findCloser(u"`", p + 1, failCode_);
            if (d >= 0) {
                pushNode(detail::makeNode<MdInlineCode>(detail::nodeText(text_.sliced(p + 1, d - p - 1))));
                p = d + 1;
                continue;
            }
            break;
        }
        case u'<':
            if (text_.sliced(p).startsWith(u"<u>")) {
                const qsizetype d = findCloser(u"</u>", p + 3, failUnderline_);
                if (d >= 0) {
                    pushNode(detail::makeNode<MdUnderline>(nested(p + 3, d)));
                    p = d + 4;
                    continue;
                }
            }
            break;
        case u'\\':
            if (at(p + 1, u'[')) {
                const qsizetype d = findCloser(u"\\]", p + 2, failDisplay_);
                if (d >= 0) {
                    pushNode(detail::makeNode<MdBlockLatex>(detail::nodeText(trimBoth(text_.sliced(p + 2, d - p - 2)))));
                    p = d + 2;
                    continue;
                }
            } else if (at(p + 1, u'(')) {
                const qsizetype d = findCloser(u"\\)", p + 2, failInlineMath_);
                if (d >= 0) {
                    pushNode(detail::makeNode<MdInlineLatex>(detail::nodeText(trimBoth(text_.sliced(p + 2, d - p - 2)))));
                    p = d + 2;
                    continue;
                }
            } else if (at(p + 1, u'|')) {
                buffer.add(p + 1, p + 2);
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }
        // Not recognised: the character is plain and the scan moves by one.
        buffer.add(p, p + 1);
        ++p;
    }
    buffer.flushInto(out);
    MdNodeList result(std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    out.clear();
    return result;
}

} // namespace

ImageSize parseImageSize(QStringView alt)
{
    const QStringView t = trimBoth(alt);
    const qsizetype x = findChar(t, u'x');
    if (x < 0)
        return {};
    const QStringView left = t.first(x);
    const QStringView right = t.sliced(x + 1);
    if (!isAsciiDigits(left) || !isAsciiDigits(right) || (left.isEmpty() && right.isEmpty()))
        return {};
    // Up to 15 digits the value is exact in a double; longer numbers go
    // through the full conversion (a long enough one is infinite).
    auto value = [](QStringView digits) {
        if (digits.size() > 15)
            return digits.toDouble();
        qint64 v = 0;
        for (QChar c : digits)
            v = v * 10 + (c.unicode() - u'0');
        return static_cast<double>(v);
    };
    ImageSize size;
    if (!left.isEmpty())
        size.width = value(left);
    if (!right.isEmpty())
        size.height = value(right);
    return size;
}

namespace detail {

MdNodeList parseInline(QStringView text, int depth)
{
    if (text.isEmpty())
        return {};
    const qsizetype firstTrigger = depth < kMaxInlineDepth ? nextTrigger(text.utf16(), 0, text.size()) : text.size();
    if (firstTrigger == text.size())
        return detail::listOf(detail::makeNode<MdText>(detail::nodeText(text)));
    return InlineParser(text, depth).run(firstTrigger);
}

} // namespace detail

MdNodeList parseInline(QStringView text)
{
    detail::ArenaScope arena(text.size());
    MdNodeList nodes = detail::parseInline(text, 0);
    if (arena.outermost())
        return detail::toHeap(std::move(nodes));
    return nodes;
}

} // namespace runemark
