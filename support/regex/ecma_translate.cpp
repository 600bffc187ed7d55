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

using Range = std::pair<char32_t, char32_t>;

constexpr char32_t kMaxUnit = 0xFFFF;
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr int kMaxRepeat = 65535;  // PCRE2's largest quantifier value

// ---------------------------------------------------------------------------
// Code-point sets

struct CharSet {
    std::vector<Range> ranges;  // normalised: sorted, disjoint, not adjacent
    QStringList raw;            // PCRE2 class items such as \p{L}

    void add(char32_t a, char32_t b) { ranges.emplace_back(a, b); }
    void add(const std::vector<Range> &other) { ranges.insert(ranges.end(), other.begin(), other.end()); }
    void normalise()
    {
        std::sort(ranges.begin(), ranges.end());
        std::vector<Range> out;
        for (const Range &r : ranges) {
            if (!out.empty() && r.first <= out.back().second + 1)
                out.back().second = std::max(out.back().second, r.second);
            else
                out.push_back(r);
        }
        ranges = std::move(out);
    }
};

std::vector<Range> complement(std::vector<Range> ranges, char32_t max)
{
    CharSet s;
    s.ranges = std::move(ranges);
    s.normalise();
    std::vector<Range> out;
    char32_t next = 0;
    for (const Range &r : s.ranges) {
        if (r.first > next)
            out.emplace_back(next, r.first - 1);
        next = r.second + 1;
    }
    if (next <= max)
        out.emplace_back(next, max);
    return out;
}

const std::vector<Range> &digitRanges()
{
    static const std::vector<Range> r{{'0', '9'}};
    return r;
}

const std::vector<Range> &wordRanges()
{
    static const std::vector<Range> r{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
    return r;
}

// WhiteSpace and LineTerminator of ECMAScript.
const std::vector<Range> &spaceRanges()
{
    static const std::vector<Range> r{{0x09, 0x0D}, {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                                      {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                                      {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
    return r;
}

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
    if (up > 0xFFFF)
        return c;
    if (c >= 128 && up < 128)
        return c;
    return char16_t(up);
}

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
        std::vector<int> last(0x10000, -1);
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            canon[c] = canonicalize(char16_t(c));
            nextInGroup[c] = char16_t(c);
            const char16_t v = canon[c];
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
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            if (mixed[canon[c]] || canonCount[canon[c]] != rootCount[find(c)])
                troublesome.push_back(c);
        }
    }

    // The characters equal to `c` when case is ignored, `c` included.
    std::vector<char16_t> equivalents(char16_t c) const
    {
        std::vector<char16_t> out{c};
        for (char16_t d = nextInGroup[c]; d != c; d = nextInGroup[d])
            out.push_back(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    bool intersects(const std::vector<Range> &ranges) const
    {
        for (const Range &r : ranges) {
            auto it = std::lower_bound(troublesome.begin(), troublesome.end(), r.first);
            if (it != troublesome.end() && *it <= r.second)
                return true;
        }
        return false;
    }

    // Every code unit whose canonical form is that of a member of `ranges`.
    std::vector<Range> closure(const std::vector<Range> &ranges) const
    {
        std::vector<bool> canonIn(0x10000, false);
        for (const Range &r : ranges)
            for (char32_t c = r.first; c <= std::min(r.second, char32_t(0xFFFF)); ++c)
                canonIn[canon[c]] = true;
        std::vector<Range> out;
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            if (!canonIn[canon[c]])
                continue;
            if (!out.empty() && out.back().second + 1 == c)
                out.back().second = c;
            else
                out.emplace_back(c, c);
        }
        return out;
    }
};

const CaseTables &caseTables()
{
    static const CaseTables tables;
    return tables;
}

// ---------------------------------------------------------------------------
// Syntax tree

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
    enum Kind { Empty, Char, Set, Dot, LineStart, LineEnd, WordBoundary, NotWordBoundary, BackRef, Group, Look, Repeat, Seq, Alt };
    explicit Node(Kind k) : kind(k) {}
    Kind kind;
    char32_t cp = 0;          // Char
    CharSet set;              // Set
    bool negated = false;     // Set
    int index = 0;            // Group: capture number (0: non-capturing); BackRef: group number
    bool behind = false;      // Look
    bool negative = false;    // Look
    int min = 0, max = -1;    // Repeat (max -1: unbounded)
    bool greedy = true;       // Repeat
    std::vector<NodePtr> kids;
};

bool isSyntaxChar(char32_t c)
{
    switch (c) {
    case '^': case '$': case '\\': case '.': case '*': case '+': case '?':
    case '(': case ')': case '[': case ']': case '{': case '}': case '|':
        return true;
    default:
        return false;
    }
}

int hexValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

bool isIdStart(char32_t c)
{
    return c == '$' || c == '_' || QChar::isLetter(c) || QChar::category(c) == QChar::Number_Letter;
}

bool isIdPart(char32_t c)
{
    if (isIdStart(c) || c == 0x200C || c == 0x200D)
        return true;
    const auto cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Number_DecimalDigit
        || cat == QChar::Punctuation_Connector;
}

QString generalCategoryShortName(const QString &name)
{
    static const QHash<QString, QString> names{
        {"Letter", "L"}, {"Cased_Letter", "L&"}, {"LC", "L&"}, {"Uppercase_Letter", "Lu"}, {"Lowercase_Letter", "Ll"},
        {"Titlecase_Letter", "Lt"}, {"Modifier_Letter", "Lm"}, {"Other_Letter", "Lo"}, {"Mark", "M"},
        {"Combining_Mark", "M"}, {"Nonspacing_Mark", "Mn"}, {"Spacing_Mark", "Mc"}, {"Enclosing_Mark", "Me"},
        {"Number", "N"}, {"Decimal_Number", "Nd"}, {"digit", "Nd"}, {"Letter_Number", "Nl"}, {"Other_Number", "No"},
        {"Punctuation", "P"}, {"punct", "P"}, {"Connector_Punctuation", "Pc"}, {"Dash_Punctuation", "Pd"},
        {"Open_Punctuation", "Ps"}, {"Close_Punctuation", "Pe"}, {"Initial_Punctuation", "Pi"},
        {"Final_Punctuation", "Pf"}, {"Other_Punctuation", "Po"}, {"Symbol", "S"}, {"Math_Symbol", "Sm"},
        {"Currency_Symbol", "Sc"}, {"Modifier_Symbol", "Sk"}, {"Other_Symbol", "So"}, {"Separator", "Z"},
        {"Space_Separator", "Zs"}, {"Line_Separator", "Zl"}, {"Paragraph_Separator", "Zp"}, {"Other", "C"},
        {"Control", "Cc"}, {"cntrl", "Cc"}, {"Format", "Cf"}, {"Surrogate", "Cs"}, {"Private_Use", "Co"},
        {"Unassigned", "Cn"}};
    return names.value(name, name);
}

class Parser {
public:
    Parser(const QString &pattern, const EcmaFlags &flags) : m_pattern(pattern), m_flags(flags)
    {
        const char16_t *d = reinterpret_cast<const char16_t *>(pattern.constData());
        const qsizetype n = pattern.size();
        // Pattern text as code points in unicode mode, as code units otherwise.
        for (qsizetype i = 0; i < n; ++i) {
            char32_t c = d[i];
            if (flags.unicode && QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
                c = QChar::surrogateToUcs4(char16_t(c), d[i + 1]);
                ++i;
            }
            m_text.push_back(c);
        }
        prescan();
    }

    NodePtr parse()
    {
        NodePtr root = parseDisjunction();
        if (m_pos < m_text.size()) {
            if (m_text[m_pos] == ')')
                fail("unmatched ')'");
            fail("unexpected character");
        }
        return root;
    }

    int captureCount() const { return m_groupCount; }
    const QList<std::pair<QString, int>> &names() const { return m_names; }

    [[noreturn]] void fail(const QString &reason) const
    {
        throw RegexError(QStringLiteral("Invalid regular expression /%1/: %2").arg(m_pattern, reason));
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char32_t peek(size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : char32_t(-1); }
    bool eat(char32_t c)
    {
        if (peek() == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Counts the capturing groups and collects the group names beforehand:
    // a back-reference may point to a group that opens later.
    void prescan()
    {
        bool inClass = false;
        for (size_t i = 0; i < m_text.size(); ++i) {
            const char32_t c = m_text[i];
            if (c == '\\') {
                ++i;
                continue;
            }
            if (inClass) {
                if (c == ']')
                    inClass = false;
                continue;
            }
            if (c == '[') {
                inClass = true;
            } else if (c == '(') {
                if (i + 1 < m_text.size() && m_text[i + 1] == '?') {
                    if (i + 2 < m_text.size() && m_text[i + 2] == '<' && i + 3 < m_text.size() && m_text[i + 3] != '='
                        && m_text[i + 3] != '!') {
                        ++m_totalGroups;
                        m_hasNamedGroups = true;
                        QString name;
                        for (size_t j = i + 3; j < m_text.size() && m_text[j] != '>'; ++j)
                            name += QString::fromUcs4(&m_text[j], 1);
                        if (!m_prescanNames.contains(name))
                            m_prescanNames.insert(name, m_totalGroups);
                    }
                } else {
                    ++m_totalGroups;
                }
            }
        }
    }

    NodePtr parseDisjunction()
    {
        std::vector<NodePtr> alts;
        alts.push_back(parseAlternative());
        while (eat('|'))
            alts.push_back(parseAlternative());
        if (alts.size() == 1)
            return std::move(alts.front());
        auto node = std::make_unique<Node>(Node::Alt);
        node->kids = std::move(alts);
        return node;
    }

    NodePtr parseAlternative()
    {
        auto seq = std::make_unique<Node>(Node::Seq);
        while (!atEnd() && peek() != '|' && peek() != ')')
            parseTerm(seq->kids);
        return seq;
    }

    // A valid braced quantifier at the current position (not consumed).
    bool bracedQuantifierAhead(int *min = nullptr, int *max = nullptr, size_t *length = nullptr) const
    {
        size_t i = m_pos;
        if (i >= m_text.size() || m_text[i] != '{')
            return false;
        ++i;
        auto readNumber = [&](int *value) {
            const size_t start = i;
            qint64 v = 0;
            while (i < m_text.size() && m_text[i] >= '0' && m_text[i] <= '9') {
                v = std::min<qint64>(v * 10 + (m_text[i] - '0'), qint64(1) << 40);
                ++i;
            }
            if (value)
                *value = int(std::min<qint64>(v, INT32_MAX));
            return i > start;
        };
        int lo = 0, hi = -1;
        if (!readNumber(&lo))
            return false;
        hi = lo;
        if (i < m_text.size() && m_text[i] == ',') {
            ++i;
            if (!readNumber(&hi))
                hi = -1;
        }
        if (i >= m_text.size() || m_text[i] != '}')
            return false;
        ++i;
        if (min)
            *min = lo;
        if (max)
            *max = hi;
        if (length)
            *length = i - m_pos;
        return true;
    }

    void parseTerm(std::vector<NodePtr> &out)
    {
        const char32_t c = peek();
        NodePtr atom;
        bool quantifiable = true;
        switch (c) {
        case '^':
            ++m_pos;
            out.push_back(std::make_unique<Node>(Node::LineStart));
            return;
        case '$':
            ++m_pos;
            out.push_back(std::make_unique<Node>(Node::LineEnd));
            return;
        case '\\':
            if (peek(1) == 'b' || peek(1) == 'B') {
                m_pos += 2;
                out.push_back(std::make_unique<Node>(c == '\\' && m_text[m_pos - 1] == 'b' ? Node::WordBoundary
                                                                                            : Node::NotWordBoundary));
                return;
            }
            ++m_pos;
            atom = parseAtomEscape();
            break;
        case '(':
            atom = parseGroup(&quantifiable);
            break;
        case '[':
            atom = parseClass();
            break;
        case '.':
            ++m_pos;
            atom = std::make_unique<Node>(Node::Dot);
            break;
        case '*': case '+': case '?':
            fail("nothing to repeat");
        case '{':
            if (m_flags.unicode)
                fail(bracedQuantifierAhead() ? "nothing to repeat" : "lone quantifier brackets");
            if (bracedQuantifierAhead())
                fail("nothing to repeat");
            ++m_pos;
            atom = charNode('{');
            break;
        case '}': case ']':
            if (m_flags.unicode)
                fail("lone quantifier brackets");
            ++m_pos;
            atom = charNode(c);
            break;
        default:
            ++m_pos;
            atom = charNode(c);
            break;
        }
        if (quantifiable)
            atom = parseQuantifier(std::move(atom));
        out.push_back(std::move(atom));
    }

    NodePtr parseQuantifier(NodePtr atom)
    {
        int min = 0, max = -1;
        const char32_t c = peek();
        if (c == '*') {
            ++m_pos;
        } else if (c == '+') {
            min = 1;
            ++m_pos;
        } else if (c == '?') {
            max = 1;
            ++m_pos;
        } else if (c == '{') {
            size_t length = 0;
            if (!bracedQuantifierAhead(&min, &max, &length)) {
                if (m_flags.unicode)
                    fail("incomplete quantifier");
                return atom;
            }
            m_pos += length;
            if (max >= 0 && min > max)
                fail("numbers out of order in {} quantifier");
        } else {
            return atom;
        }
        auto node = std::make_unique<Node>(Node::Repeat);
        node->min = min;
        node->max = max;
        node->greedy = !eat('?');
        node->kids.push_back(std::move(atom));
        return node;
    }

    NodePtr parseGroup(bool *quantifiable)
    {
        // PCRE2 refuses deeper nesting anyway; stop before the recursion
        // here grows large.
        if (++m_depth > 250)
            fail("parentheses are too deeply nested");
        ++m_pos;  // (
        NodePtr node;
        if (eat('?')) {
            if (eat(':')) {
                node = std::make_unique<Node>(Node::Group);
            } else if (peek() == '=' || peek() == '!') {
                node = std::make_unique<Node>(Node::Look);
                node->negative = peek() == '!';
                ++m_pos;
                *quantifiable = !m_flags.unicode;
            } else if (peek() == '<' && (peek(1) == '=' || peek(1) == '!')) {
                node = std::make_unique<Node>(Node::Look);
                node->behind = true;
                node->negative = peek(1) == '!';
                m_pos += 2;
                *quantifiable = false;
            } else if (eat('<')) {
                const QString name = parseGroupName();
                for (const auto &existing : m_names)
                    if (existing.first == name)
                        fail(QStringLiteral("duplicate capture group name \"%1\"").arg(name));
                node = std::make_unique<Node>(Node::Group);
                node->index = ++m_groupCount;
                m_names.append({name, node->index});
            } else {
                fail("invalid group");
            }
        } else {
            node = std::make_unique<Node>(Node::Group);
            node->index = ++m_groupCount;
        }
        node->kids.push_back(parseDisjunction());
        if (!eat(')'))
            fail("unterminated group");
        --m_depth;
        return node;
    }

    // After "(?<" or "\k<": an identifier and ">".
    QString parseGroupName()
    {
        QString name;
        while (!atEnd() && peek() != '>') {
            const char32_t c = peek();
            if (name.isEmpty() ? !isIdStart(c) : !isIdPart(c))
                fail("invalid capture group name");
            name += QString::fromUcs4(&c, 1);
            ++m_pos;
        }
        if (name.isEmpty() || !eat('>'))
            fail("invalid capture group name");
        return name;
    }

    NodePtr charNode(char32_t c)
    {
        auto node = std::make_unique<Node>(Node::Char);
        node->cp = c;
        return node;
    }

    NodePtr setNode(const std::vector<Range> &ranges, bool negated)
    {
        auto node = std::make_unique<Node>(Node::Set);
        node->set.add(ranges);
        node->set.normalise();
        node->negated = negated;
        return node;
    }

    char32_t maxChar() const { return m_flags.unicode ? kMaxCodePoint : kMaxUnit; }

    // \d \D \s \S \w \W as ranges; false when `c` is none of them.
    bool classEscapeRanges(char32_t c, std::vector<Range> *out) const
    {
        std::vector<Range> base;
        switch (c) {
        case 'd': case 'D': base = digitRanges(); break;
        case 's': case 'S': base = spaceRanges(); break;
        case 'w': case 'W':
            base = wordRanges();
            // With both flags, the characters that fold to a word character
            // count as word characters: the long s and the Kelvin sign.
            if (m_flags.unicode && m_flags.ignoreCase) {
                base.emplace_back(0x017F, 0x017F);
                base.emplace_back(0x212A, 0x212A);
            }
            break;
        default:
            return false;
        }
        *out = (c == 'D' || c == 'S' || c == 'W') ? complement(base, maxChar()) : base;
        return true;
    }

    // Reads hex digits of \u{...} (unicode mode); the position is after "{".
    char32_t parseBracedCodePoint()
    {
        char32_t v = 0;
        int digits = 0;
        while (hexValue(peek()) >= 0) {
            v = v * 16 + char32_t(hexValue(peek()));
            if (v > kMaxCodePoint)
                fail("invalid Unicode escape");
            ++m_pos;
            ++digits;
        }
        if (digits == 0 || !eat('}'))
            fail("invalid Unicode escape");
        return v;
    }

    // After "\u": the escaped character, or nothing when the escape is not
    // well formed (the caller decides).
    std::optional<char32_t> parseUnicodeEscape()
    {
        if (m_flags.unicode && peek() == '{') {
            ++m_pos;
            return parseBracedCodePoint();
        }
        auto four = [&](size_t at) -> std::optional<char32_t> {
            char32_t v = 0;
            for (size_t k = 0; k < 4; ++k) {
                const int h = hexValue(peek(at + k));
                if (h < 0)
                    return std::nullopt;
                v = v * 16 + char32_t(h);
            }
            return v;
        };
        auto v = four(0);
        if (!v)
            return std::nullopt;
        m_pos += 4;
        if (m_flags.unicode && QChar::isHighSurrogate(*v) && peek() == '\\' && peek(1) == 'u') {
            auto trail = four(2);
            if (trail && QChar::isLowSurrogate(*trail)) {
                m_pos += 6;
                return QChar::surrogateToUcs4(char16_t(*v), char16_t(*trail));
            }
        }
        return v;
    }

    // Legacy octal escape (outside unicode mode); the position is at the
    // first digit.
    char32_t parseLegacyOctal()
    {
        char32_t v = peek() - '0';
        ++m_pos;
        if (peek() >= '0' && peek() <= '7') {
            v = v * 8 + (peek() - '0');
            ++m_pos;
            if (v < 040 && peek() >= '0' && peek() <= '7') {
                v = v * 8 + (peek() - '0');
                ++m_pos;
            }
        }
        return v;
    }

    // Escapes shared by atoms and classes; the position is after the letter.
    std::optional<char32_t> parseCharacterEscape(char32_t c)
    {
        switch (c) {
        case 't': return 9;
        case 'n': return 10;
        case 'v': return 11;
        case 'f': return 12;
        case 'r': return 13;
        case 'x': {
            const int h1 = hexValue(peek()), h2 = hexValue(peek(1));
            if (h1 >= 0 && h2 >= 0) {
                m_pos += 2;
                return char32_t(h1 * 16 + h2);
            }
            if (m_flags.unicode)
                fail("invalid escape");
            return 'x';
        }
        case 'u': {
            if (auto v = parseUnicodeEscape())
                return *v;
            if (m_flags.unicode)
                fail("invalid Unicode escape");
            return 'u';
        }
        default:
            return std::nullopt;
        }
    }

    NodePtr parsePropertyEscape(bool negated)
    {
        if (!eat('{'))
            fail("invalid property name");
        QString name;
        while (!atEnd() && peek() != '}') {
            const char32_t c = peek();
            if (!(c < 128 && (QChar::isLetterOrNumber(c) || c == '_' || c == '=')))
                fail("invalid property name");
            name += QChar(char16_t(c));
            ++m_pos;
        }
        if (!eat('}') || name.isEmpty())
            fail("invalid property name");
        auto node = std::make_unique<Node>(Node::Set);
        node->set.raw.append(propertyItem(name, negated));
        return node;
    }

    QString propertyItem(const QString &name, bool negated) const
    {
        const QString p = negated ? QStringLiteral("\\P{") : QStringLiteral("\\p{");
        const qsizetype eq = name.indexOf('=');
        if (eq >= 0) {
            const QString key = name.left(eq), value = name.mid(eq + 1);
            if (key == "General_Category" || key == "gc")
                return p + generalCategoryShortName(value) + '}';
            if (key == "Script" || key == "sc")
                return p + "sc:" + value + '}';
            if (key == "Script_Extensions" || key == "scx")
                return p + "scx:" + value + '}';
            fail("invalid property name");
        }
        const QString category = generalCategoryShortName(name);
        if (m_flags.ignoreCase && (category == "Lu" || category == "Ll" || category == "Lt" || category == "L&")) {
            // PCRE2 ignores the case flag for properties; ECMAScript compares
            // case-folded characters, so a cased category stands for every
            // cased letter (and its complement for nearly every character).
            return negated ? QStringLiteral("\\p{Any}") : QStringLiteral("\\p{L&}");
        }
        if (name == "ASCII")
            return negated ? QStringLiteral("\\x{80}-\\x{10ffff}") : QStringLiteral("\\x{0}-\\x{7f}");
        if (name == "Assigned")
            return (negated ? QStringLiteral("\\p{") : QStringLiteral("\\P{")) + "Cn}";
        return p + category + '}';
    }

    NodePtr parseAtomEscape()
    {
        if (atEnd())
            fail("\\ at end of pattern");
        const char32_t c = peek();
        ++m_pos;
        std::vector<Range> ranges;
        if (classEscapeRanges(c, &ranges)) {
            // \W under /iu is written as the negation of the extended word set,
            // so that case-insensitive matching cannot add the long s or the
            // Kelvin sign back.
            if (c == 'W' && m_flags.unicode && m_flags.ignoreCase)
                return setNode(complement(ranges, maxChar()), true);
            return setNode(ranges, false);
        }
        if (c >= '1' && c <= '9') {
            const size_t start = m_pos - 1;
            qint64 n = c - '0';
            while (peek() >= '0' && peek() <= '9') {
                n = std::min<qint64>(n * 10 + (peek() - '0'), INT32_MAX);
                ++m_pos;
            }
            if (n <= m_totalGroups) {
                auto node = std::make_unique<Node>(Node::BackRef);
                node->index = int(n);
                return node;
            }
            if (m_flags.unicode)
                fail("invalid escape");
            m_pos = start;
            if (c >= '8')
                return charNode(m_text[m_pos++]);
            return charNode(parseLegacyOctal());
        }
        if (c == '0') {
            if (peek() >= '0' && peek() <= '9') {
                if (m_flags.unicode)
                    fail("invalid decimal escape");
                --m_pos;
                return charNode(parseLegacyOctal());
            }
            return charNode(0);
        }
        if (c == 'k') {
            if (m_flags.unicode || m_hasNamedGroups) {
                if (!eat('<'))
                    fail("invalid named reference");
                const QString name = parseGroupName();
                if (!m_prescanNames.contains(name))
                    fail("invalid named capture referenced");
                auto node = std::make_unique<Node>(Node::BackRef);
                node->index = m_prescanNames.value(name);
                return node;
            }
            return charNode('k');
        }
        if (c == 'c') {
            const char32_t l = peek();
            if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
                ++m_pos;
                return charNode(l % 32);
            }
            if (m_flags.unicode)
                fail("invalid unicode escape");
            --m_pos;  // the backslash stands for itself; "c" is read next
            return charNode('\\');
        }
        if ((c == 'p' || c == 'P') && m_flags.unicode)
            return parsePropertyEscape(c == 'P');
        if (auto v = parseCharacterEscape(c))
            return charNode(*v);
        if (m_flags.unicode && !isSyntaxChar(c) && c != '/')
            fail("invalid escape");
        return charNode(c);
    }

    // One class atom: a character (returned) or a set (added to `set`).
    std::optional<char32_t> parseClassAtom(CharSet &set)
    {
        const char32_t c = peek();
        ++m_pos;
        if (c != '\\')
            return c;
        if (atEnd())
            fail("\\ at end of pattern");
        const char32_t e = peek();
        ++m_pos;
        std::vector<Range> ranges;
        if (classEscapeRanges(e, &ranges)) {
            set.add(ranges);
            return std::nullopt;
        }
        if ((e == 'p' || e == 'P') && m_flags.unicode) {
            NodePtr prop = parsePropertyEscape(e == 'P');
            set.raw.append(prop->set.raw);
            return std::nullopt;
        }
        switch (e) {
        case 'b': return 8;
        case '-':
            return '-';
        case 'c': {
            const char32_t l = peek();
            if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
                ++m_pos;
                return l % 32;
            }
            if (!m_flags.unicode && ((l >= '0' && l <= '9') || l == '_')) {
                ++m_pos;
                return l % 32;
            }
            if (m_flags.unicode)
                fail("invalid class escape");
            --m_pos;
            return '\\';
        }
        default:
            break;
        }
        if (e >= '0' && e <= '9') {
            if (m_flags.unicode) {
                if (e == '0' && !(peek() >= '0' && peek() <= '9'))
                    return 0;
                fail("invalid class escape");
            }
            if (e >= '8')
                return e;
            --m_pos;
            return parseLegacyOctal();
        }
        if (auto v = parseCharacterEscape(e))
            return *v;
        if (m_flags.unicode && !isSyntaxChar(e) && e != '/')
            fail("invalid escape");
        return e;
    }

    NodePtr parseClass()
    {
        ++m_pos;  // [
        auto node = std::make_unique<Node>(Node::Set);
        node->negated = eat('^');
        CharSet &set = node->set;
        for (;;) {
            if (atEnd())
                fail("unterminated character class");
            if (eat(']'))
                break;
            const auto first = parseClassAtom(set);
            if (peek() == '-' && peek(1) != ']' && peek(1) != char32_t(-1)) {
                ++m_pos;  // -
                CharSet second;
                const auto last = parseClassAtom(second);
                if (!first || !last) {
                    if (m_flags.unicode)
                        fail("invalid character class");
                    if (first)
                        set.add(*first, *first);
                    set.add('-', '-');
                    if (last)
                        set.add(*last, *last);
                    set.add(second.ranges);
                    set.raw.append(second.raw);
                    continue;
                }
                if (*first > *last)
                    fail("range out of order in character class");
                set.add(*first, *last);
                continue;
            }
            if (first)
                set.add(*first, *first);
        }
        set.normalise();
        return node;
    }

    QString m_pattern;
    EcmaFlags m_flags;
    std::vector<char32_t> m_text;
    size_t m_pos = 0;
    int m_depth = 0;
    int m_groupCount = 0;
    int m_totalGroups = 0;
    bool m_hasNamedGroups = false;
    QHash<QString, int> m_prescanNames;
    QList<std::pair<QString, int>> m_names;
};

// ---------------------------------------------------------------------------
// Writing the PCRE2 pattern

class Emitter {
public:
    Emitter(const QString &pattern, const EcmaFlags &flags, bool ucp)
        : m_pattern(pattern), m_flags(flags), m_ucp(ucp)
    {
    }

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
        if (n.kind == Node::Group && n.index > 0)
            groupMap[n.index] = ++pcreGroups;
        if (n.kind == Node::Look && n.behind && !lookbehindNative(*n.kids.front())) {
            // Matched by a callout; its groups are not in the PCRE2 pattern.
            QList<int> inner;
            collectCaptures(*n.kids.front(), inner);
            if (!inner.isEmpty()) {
                if (!n.negative)
                    m_lookbehindPosition.insert(&n, ++pcreGroups);
                for (int g : inner)
                    groupMap[g] = -1;
            }
            return;
        }
        if (n.kind == Node::Repeat && n.max != 0) {
            const Node &kid = *n.kids.front();
            const bool captures = countCaptures(kid) > 0;
            const bool canBeEmpty = minLength(kid) == 0;
            if (!captures && canBeEmpty && n.min >= 1 && !containsEmptyCheck(kid)) {
                // Without groups the repetition can be written twice: the
                // required part, then the optional part with its empty check.
                if (n.max != n.min) {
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
                if (marker.checkEmpty && n.min == 1)
                    marker.loopStart = ++pcreGroups;
                marker.group = ++pcreGroups;
                collectCaptures(kid, marker.inner);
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
        if (n.kind == Node::Look && n.behind)
            return countCapturesNamed(n, group) ? std::optional<qint64>(0) : std::nullopt;
        if (n.kind == Node::Seq) {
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
            return n.max == 0 ? 0 : n.min * minLength(*n.kids.front());
        case Node::Seq: {
            qint64 sum = 0;
            for (const auto &k : n.kids)
                sum += minLength(*k);
            return sum;
        }
        case Node::Alt: {
            qint64 least = -1;
            for (const auto &k : n.kids) {
                const qint64 l = minLength(*k);
                least = least < 0 ? l : std::min(least, l);
            }
            return std::max<qint64>(least, 0);
        }
        default:
            return 0;
        }
    }

    // Whether a repetition inside would get an empty check (and so a group
    // of its own, which must not be written twice).
    static bool containsEmptyCheck(const Node &n)
    {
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

    QHash<const Node *, int> m_markerOf;
    QHash<const Node *, int> m_lookbehindPosition;
    QList<int> *m_reverseCaptures = nullptr;  // groups written while writing a look-behind body

public:
    QList<int> lookbehindOf;

private:

    [[noreturn]] void unsupported(const QString &what) const
    {
        throw RegexError(QStringLiteral("Unsupported regular expression /%1/: %2").arg(m_pattern, what));
    }

    static QString hex(char32_t c)
    {
        if (c < 128 && QChar::isLetterOrNumber(c))
            return QString(QChar(char16_t(c)));
        return QStringLiteral("\\x{%1}").arg(uint(c), 0, 16);
    }

    // Terminators of ECMAScript lines: LF, CR, LS, PS.
    static QString notTerminator() { return QStringLiteral("[^\\x{a}\\x{d}\\x{2028}\\x{2029}]"); }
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
                if (r.first < 0xD800 && r.second >= 0xD800) {
                    if (r.second > 0xDFFF)
                        out += hex(r.first) + '-' + hex(0xD7FF) + hex(0xE000) + '-' + hex(r.second);
                    else
                        out += r.first == 0xD7FF ? hex(r.first) : hex(r.first) + '-' + hex(0xD7FF);
                    continue;
                }
                if (r.first >= 0xD800 && r.first <= 0xDFFF)
                    r.first = 0xE000;
            }
            out += r.first == r.second ? hex(r.first) : hex(r.first) + '-' + hex(r.second);
        }
        return out;
    }

    bool caseSensitiveTrouble(const std::vector<Range> &ranges) const
    {
        return m_flags.ignoreCase && !m_flags.unicode && caseTables().intersects(ranges);
    }

    QString setText(const CharSet &set, bool negated) const
    {
        if (caseSensitiveTrouble(set.ranges)) {
            // Explicit case-equivalent set, matched case-sensitively.
            const QString body = rangesText(caseTables().closure(set.ranges));
            if (body.isEmpty())
                return negated ? QStringLiteral("(?s:.)") : noCharacter();
            return QStringLiteral("(?-i:[") + (negated ? "^" : "") + body + "])";
        }
        const QString body = rangesText(set.ranges) + set.raw.join(QString());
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
            const QString w = wordClass();
            if (boundary)
                out += "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
            else
                out += "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
            return;
        }
        case Node::BackRef:
            if (reversed)
                unsupported("back-reference inside a look-behind of variable length");
            if (groupMap.value(n.index) < 0)
                unsupported("back-reference to a group inside a look-behind of variable length");
            if (insideRepetition(n.index))
                out += QStringLiteral("(?:(?C\"s%1\")|(?C\"n%1\")\\g{%2})").arg(n.index).arg(groupMap.value(n.index));
            else
                out += QStringLiteral("\\g{%1}").arg(groupMap.value(n.index));
            return;
        case Node::Group:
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
            if (lookbehindNative(body)) {
                out += n.negative ? QStringLiteral("(?<!") : QStringLiteral("(?<=");
                write(body, reversed, out);
                out += ')';
                return;
            }
            if (reversed)
                unsupported("look-ahead of variable length inside a look-behind of variable length");
            if (lookbehinds.size() >= 255)
                unsupported("more than 255 look-behinds of variable length");
            EmulatedLookbehind emulated;
            emulated.negative = n.negative;
            // Groups inside a negative look-behind never keep a value.
            QList<int> *saved = m_reverseCaptures;
            m_reverseCaptures = n.negative ? nullptr : &emulated.groups;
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
            if (n.max == 0) {
                // Matches nothing, but its groups still exist.
                out += "(?:";
                write(kid, reversed, out);
                out += "){0}";
                return;
            }
            const int markerIndex = reversed ? -1 : m_markerOf.value(&n, -1);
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

Translation translateEcma(const QString &pattern, const EcmaFlags &flags)
{
    Parser parser(pattern, flags);
    NodePtr root = parser.parse();
    Translation t;
    // Case-insensitive matching of non-ASCII text outside unicode mode needs
    // PCRE2's Unicode case tables; the word-boundary assertions are then
    // spelled out so that they stay ASCII.
    t.ucp = flags.ignoreCase && !flags.unicode;
    Emitter emitter(pattern, flags, t.ucp);
    emitter.number(*root, parser.captureCount());
    emitter.lookbehindOf = QList<int>(parser.captureCount() + 1, -1);
    t.pattern = emitter.render(*root, false);
    t.pcreGroupCount = emitter.pcreGroups;
    t.groupMap = emitter.groupMap;
    t.lookbehindOf = emitter.lookbehindOf;
    t.markers = emitter.markers;
    t.lookbehinds = emitter.lookbehinds;
    t.captureCount = parser.captureCount();
    t.names = parser.names();
    return t;
}

} // namespace orvane::regex_detail
