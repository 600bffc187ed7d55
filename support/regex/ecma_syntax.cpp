/*
 * Reads an ECMAScript regular expression into a tree of nodes. The entry point at the end builds a
 * parser, which decodes the pattern and scans it once for capturing groups, then descends
 * recursively from disjunction to alternative to term, consuming text through one shared position.
 * Terms hand escapes, groups and classes to their own methods, and sets of characters are held as
 * sorted code point ranges built by the helpers at the top. The unicode flag selects strict rules,
 * while without it malformed constructs mostly fall back to literal characters. Syntax errors
 * leave by exception, so a returned tree always comes from a completely read pattern.
 */
#include "support/regex/ecma_syntax.h"

#include "support/regex/ecma_regex.h"

#include <QChar>
#include <QHash>

#include <algorithm>
#include <optional>

namespace orvane::ecma {

// Sorts the ranges and joins those that overlap or touch, so that afterwards they are ascending
// with a gap between neighbours. Only the ranges are handled; the raw items of a set stay as they
// are.
void CharSet::normalise()
{
    std::sort(ranges.begin(), ranges.end());
    std::vector<Range> out;
    for (const Range &r : ranges) {
        // The + 1 also joins neighbours without overlap: a-c and d-f become a-f. The maximum below
        // keeps the longer end when one range lies inside another, as with a-z followed by c-d.
        if (!out.empty() && r.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    ranges = std::move(out);
}

// Walks the gaps between the normalised ranges. The input is taken by value and may be unsorted;
// an empty input gives the single range 0 to max. For the digits the result is 0 to 0x2F and 0x3A
// to max.
std::vector<Range> complement(std::vector<Range> ranges, char32_t max)
{
    CharSet s;
    s.ranges = std::move(ranges);
    s.normalise();
    std::vector<Range> out;
    // The lowest code point not yet covered. A range starting at 0 leaves no gap before it, which
    // the strict comparison below handles without computing 0 - 1.
    char32_t next = 0;
    for (const Range &r : s.ranges) {
        if (r.first > next)
            out.emplace_back(next, r.first - 1);
        next = r.second + 1;
    }
    // Adds the tail after the last range. When that range already ends at max, next is max + 1 and
    // nothing is added.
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

namespace {

// The characters that may follow a backslash as themselves in unicode mode; the callers allow '/'
// in addition.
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

// Value of a hex digit, or -1 for anything else. The end marker returned by peek() also gives -1,
// so digit loops stop at the end of the pattern without a separate test.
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

// Characters after the first one of a group name: the start characters plus combining marks,
// decimal digits, connector punctuation and the two zero-width joiner characters.
bool isIdPart(char32_t c)
{
    if (isIdStart(c) || c == 0x200C || c == 0x200D)
        return true;
    const auto cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Number_DecimalDigit
        || cat == QChar::Punctuation_Connector;
}

// Maps long general category names to the short ones. A name that is not in the table comes back
// unchanged, so "Lu" stays "Lu" and a name such as "Greek" passes through to the caller.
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

// Parser for a single pattern: the position, group counter and name list only move forward during
// parse() and are never reset. Parsing methods either advance past what they read or throw.
class Parser {
public:
    Parser(const QString &pattern, const EcmaFlags &flags) : m_pattern(pattern), m_flags(flags)
    {
        const char16_t *d = reinterpret_cast<const char16_t *>(pattern.constData());
        const qsizetype n = pattern.size();
        // Pattern text as code points in unicode mode, as code units otherwise.
        for (qsizetype i = 0; i < n; ++i) {
            char32_t c = d[i];
            // Only a complete surrogate pair is combined; a lone surrogate stays as its own
            // element. The test on i + 1 keeps a high surrogate at the very end from reading
            // beyond the text.
            if (flags.unicode && QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
                c = QChar::surrogateToUcs4(char16_t(c), d[i + 1]);
                ++i;
            }
            m_text.push_back(c);
        }
        // Has to run after the text is filled and before parse(), because escapes are interpreted
        // differently depending on the number and names of the groups.
        prescan();
    }

    NodePtr parse()
    {
        NodePtr root = parseDisjunction();
        // A disjunction stops at the end of the text or at a ')' that it does not own. Inside a
        // group parseGroup() consumes that parenthesis, so one left over here has no opening
        // partner.
        if (m_pos < m_text.size()) {
            if (m_text[m_pos] == ')')
                fail("unmatched ')'");
            fail("unexpected character");
        }
        return root;
    }

    // The count and the names are gathered while parsing, so they are complete only after parse()
    // has returned. The names are in the order in which their groups open.
    int captureCount() const { return m_groupCount; }
    const QList<std::pair<QString, int>> &names() const { return m_names; }

    [[noreturn]] void fail(const QString &reason) const
    {
        throw RegexError(QStringLiteral("Invalid regular expression /%1/: %2").arg(m_pattern, reason));
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives char32_t(-1), which equals no pattern character. Comparisons and
    // eat() can therefore look ahead without checking the length first.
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
            // An escaped character can neither open a group nor start or end a class, so it is
            // skipped in both states. In "\(a" no group is counted.
            if (c == '\\') {
                ++i;
                continue;
            }
            // Parentheses inside a class are literal: "[(](a)" has one group.
            if (inClass) {
                if (c == ']')
                    inClass = false;
                continue;
            }
            if (c == '[') {
                inClass = true;
            } else if (c == '(') {
                if (i + 1 < m_text.size() && m_text[i + 1] == '?') {
                    // "(?<" opens a named group unless '=' or '!' follows, which makes it a
                    // lookbehind. Other "(?" forms do not capture and are not counted.
                    if (i + 2 < m_text.size() && m_text[i + 2] == '<' && i + 3 < m_text.size() && m_text[i + 3] != '='
                        && m_text[i + 3] != '!') {
                        ++m_totalGroups;
                        m_hasNamedGroups = true;
                        QString name;
                        // The name is taken unchecked up to '>'. Validation is left to
                        // parseGroupName() when the main pass reaches the group.
                        for (size_t j = i + 3; j < m_text.size() && m_text[j] != '>'; ++j)
                            name += QString::fromUcs4(&m_text[j], 1);
                        // The first group with a name keeps its number. A repeated name is
                        // rejected later by parseGroup(), so no lookup in a finished tree depends
                        // on this choice.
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
        // A single alternative is returned directly, so an Alt node always has at least two
        // children.
        if (alts.size() == 1)
            return std::move(alts.front());
        auto node = std::make_unique<Node>(Node::Alt);
        node->kids = std::move(alts);
        return node;
    }

    // An empty alternative is valid and gives a Seq without children: "a||b" has three
    // alternatives, the middle one empty. The loop ends because parseTerm() consumes at least one
    // character or throws.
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
                // The cap keeps a very long digit string from overflowing the 64-bit value; the
                // result is then reduced to INT32_MAX. All digits are still consumed, so the
                // closing brace is found.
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
        // With no comma the maximum equals the minimum, so "{3}" means exactly three.
        hi = lo;
        if (i < m_text.size() && m_text[i] == ',') {
            ++i;
            // readNumber() stores 0 even when it finds no digit, so the maximum must be set back
            // to -1 for "{2,}".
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

    // Reads one assertion or one atom with its quantifier and appends it to the sequence.
    // Assertions that return early skip the quantifier step, so in "^*" the star reaches the next
    // call and fails as having nothing to repeat.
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
            // A brace that forms no valid quantifier is a literal outside unicode mode: "a{,5}" is
            // read as the five characters after "a". A well-formed one here has no atom before it
            // and is an error.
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
        // When this is false a following '*', '+' or '?' is left for the next call, which rejects
        // it.
        if (quantifiable)
            atom = parseQuantifier(std::move(atom));
        out.push_back(std::move(atom));
    }

    // Wraps the atom in a Repeat node if a quantifier follows, otherwise returns the atom itself.
    // A second quantifier, as in "a**", is not read here and fails in the next parseTerm().
    NodePtr parseQuantifier(NodePtr atom)
    {
        // These defaults are the bounds of '*'; '+' and '?' each change one of them. A maximum of
        // -1 means unbounded.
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
                // Nothing has been consumed, so the brace is read as a literal by the next term.
                return atom;
            }
            m_pos += length;
            // The bound check skips -1, otherwise "{3,}" would be rejected as 3 > -1. "{5,2}"
            // fails.
            if (max >= 0 && min > max)
                fail("numbers out of order in {} quantifier");
        } else {
            return atom;
        }
        auto node = std::make_unique<Node>(Node::Repeat);
        node->min = min;
        node->max = max;
        // A '?' directly after the quantifier makes it lazy and is consumed here.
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
                // Outside unicode mode a lookahead may carry a quantifier; in unicode mode it may
                // not.
                node = std::make_unique<Node>(Node::Look);
                node->negative = peek() == '!';
                ++m_pos;
                *quantifiable = !m_flags.unicode;
            } else if (peek() == '<' && (peek(1) == '=' || peek(1) == '!')) {
                // A lookbehind never takes a quantifier, in either mode.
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
                // The number is assigned before the body is parsed, so groups count by their
                // opening parenthesis: in "((a)b)" the outer group is 1 and the inner 2. This must
                // agree with prescan(), whose numbers the back-references use.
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
        // Balances the increment above on success, so the limit applies to nesting and not to the
        // total number of groups. On failure the exception ends the whole parse.
        --m_depth;
        return node;
    }

    // After "(?<" or "\k<": an identifier and ">".
    QString parseGroupName()
    {
        QString name;
        while (!atEnd() && peek() != '>') {
            const char32_t c = peek();
            // The first character follows stricter rules than the rest, so a name cannot begin
            // with a digit.
            if (name.isEmpty() ? !isIdStart(c) : !isIdPart(c))
                fail("invalid capture group name");
            name += QString::fromUcs4(&c, 1);
            ++m_pos;
        }
        if (name.isEmpty() || !eat('>'))
            fail("invalid capture group name");
        return name;
    }

    // The spelling bits record how the character was written when that differs from a plain
    // character; they do not change its code point.
    NodePtr charNode(char32_t c, std::uint8_t spelling = 0)
    {
        auto node = std::make_unique<Node>(Node::Char);
        node->cp = c;
        node->spelling = spelling;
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

    // Upper end for complements. It follows the unit of the text, code points in unicode mode and
    // code units otherwise.
    char32_t maxChar() const { return m_flags.unicode ? kMaxCodePoint : kMaxUnit; }

    // \d \D \s \S \w \W as ranges; false when `c` is none of them.
    bool classEscapeRanges(char32_t c, std::vector<Range> *out) const
    {
        // The base set is built first, including the two extra word characters, and complemented
        // afterwards. That order is what leaves them out of \W as well.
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
            // The limit is tested after each digit, so the value cannot overflow however long the
            // input is, and leading zeros are accepted.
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
        // Reads four hex digits at an offset without moving the position. On a malformed escape
        // the caller can thus treat "u" as a letter and read the following characters normally.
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
            // A third digit is taken only below octal 40. \377 gives 31, then 31 * 8 + 7 = 255,
            // while \400 stops at 32 and leaves the last 0 as a literal.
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
            // Only the letter is used up, so "\x4" matches "x4" outside unicode mode.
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
            // Limiting names to ASCII letters, digits, '_' and '=' means the text put into the raw
            // item cannot contain pattern syntax.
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

    // Turns a property name into a PCRE2 item for use inside a class. "gc=Letter" gives \p{L};
    // script values are passed on as written, and a key other than the six known spellings is an
    // error.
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
        // These two names are rewritten: ASCII as a plain code point range, Assigned as the
        // opposite of the unassigned category. That is why the braces' prefix is swapped,
        // \p{Assigned} becoming \P{Cn}.
        if (name == "ASCII")
            return negated ? QStringLiteral("\\x{80}-\\x{10ffff}") : QStringLiteral("\\x{0}-\\x{7f}");
        if (name == "Assigned")
            return (negated ? QStringLiteral("\\p{") : QStringLiteral("\\P{")) + "Cn}";
        return p + category + '}';
    }

    // Called with the position just after the backslash; \b and \B have already been taken by
    // parseTerm(). The order of the tests matters, since class letters, digits, 'k', 'c' and 'p'
    // must be settled before the general escapes.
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
            // The whole number is compared with the count from prescan(), so groups that open
            // later are included. With 12 groups \12 is a back-reference; with three it is reread
            // as octal, giving character 10.
            if (n <= m_totalGroups) {
                auto node = std::make_unique<Node>(Node::BackRef);
                node->index = int(n);
                return node;
            }
            if (m_flags.unicode)
                fail("invalid escape");
            // Goes back to the first digit, since the loop above consumed all of them. \8 and \9
            // are not octal and stand for the digit itself.
            m_pos = start;
            if (c >= '8')
                return charNode(m_text[m_pos++], kDigitEscape);
            return charNode(parseLegacyOctal(), kDigitEscape);
        }
        if (c == '0') {
            if (peek() >= '0' && peek() <= '9') {
                if (m_flags.unicode)
                    fail("invalid decimal escape");
                // Steps back so that the 0 counts as the first of up to three octal digits: \012
                // gives 10. In \08 only the 0 is octal and the 8 follows as a literal.
                --m_pos;
                return charNode(parseLegacyOctal(), kDigitEscape);
            }
            return charNode(0);
        }
        if (c == 'k') {
            // A named group anywhere in the pattern makes \k a reference even outside unicode
            // mode; otherwise it is the letter k.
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
            return charNode('k', kLetterEscape);
        }
        if (c == 'c') {
            const char32_t l = peek();
            if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
                ++m_pos;
                // The remainder maps both letter cases to the same control character: J is 74 and
                // j is 106, and both give 10.
                return charNode(l % 32);
            }
            if (m_flags.unicode)
                fail("invalid unicode escape");
            --m_pos;  // the backslash stands for itself; "c" is read next
            return charNode('\\', kControlOther);
        }
        if ((c == 'p' || c == 'P') && m_flags.unicode)
            return parsePropertyEscape(c == 'P');
        const size_t afterLetter = m_pos;
        if (auto v = parseCharacterEscape(c))
            return charNode(*v, c == 'u' && m_pos == afterLetter && peek() == '{' ? kBracedU : 0);
        // Unicode mode accepts only syntax characters and '/' as escaped literals; otherwise an
        // unknown escape stands for the character itself.
        if (m_flags.unicode && !isSyntaxChar(c) && c != '/')
            fail("invalid escape");
        return charNode(c, c == 'p' || c == 'P' ? kLetterEscape : 0);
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
        // Inside a class \b is the backspace character and not a word boundary.
        case 'b': return 8;
        case '-':
            return '-';
        case 'c': {
            const char32_t l = peek();
            if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) {
                ++m_pos;
                return l % 32;
            }
            // Inside a class, digits and '_' are also accepted after \c outside unicode mode: \c1
            // gives 49 % 32 = 17.
            if (!m_flags.unicode && ((l >= '0' && l <= '9') || l == '_')) {
                ++m_pos;
                m_classSpelling |= kControlOther;
                return l % 32;
            }
            if (m_flags.unicode)
                fail("invalid class escape");
            // Moves back to the "c", so that the backslash and the letter become two separate
            // members of the class.
            --m_pos;
            m_classSpelling |= kControlOther;
            return '\\';
        }
        default:
            break;
        }
        // There are no back-references in a class, so digits are octal or literal: [\1] contains
        // character 1 and [\8] the digit 8. Unicode mode allows only \0 without a digit after it.
        if (e >= '0' && e <= '9') {
            if (m_flags.unicode) {
                if (e == '0' && !(peek() >= '0' && peek() <= '9'))
                    return 0;
                fail("invalid class escape");
            }
            if (e != '0' || (peek() >= '0' && peek() <= '9'))
                m_classSpelling |= kDigitEscape;
            if (e >= '8')
                return e;
            --m_pos;
            return parseLegacyOctal();
        }
        const size_t afterLetter = m_pos;
        if (auto v = parseCharacterEscape(e)) {
            if (e == 'u' && m_pos == afterLetter && peek() == '{')
                m_classSpelling |= kBracedU;
            return *v;
        }
        if (m_flags.unicode && !isSyntaxChar(e) && e != '/')
            fail("invalid escape");
        if (e == 'p' || e == 'P')
            m_classSpelling |= kLetterEscape;
        else if (e == 'k')
            m_classSpelling |= kClassK;
        return e;
    }

    // Reads from '[' to the matching ']'. A ']' directly after the opening closes the class, so
    // "[]" is an empty set and "[^]" its negation.
    NodePtr parseClass()
    {
        ++m_pos;  // [
        auto node = std::make_unique<Node>(Node::Set);
        node->negated = eat('^');
        CharSet &set = node->set;
        // The bits are collected in a member because parseClassAtom() sets them too. Classes do
        // not nest, so resetting it at the start of each one is enough.
        m_classSpelling = 0;
        // Adds characters written out in the class and notes any above 127. Sets from escapes such
        // as \s bypass it and so do not set kClassHigh.
        auto written = [&](char32_t low, char32_t high) {
            set.add(low, high);
            if (high > 127)
                m_classSpelling |= kClassHigh;
        };
        for (;;) {
            if (atEnd())
                fail("unterminated character class");
            if (eat(']'))
                break;
            const auto first = parseClassAtom(set);
            // A '-' just before the closing bracket is no range operator; in "[a-]" the next round
            // reads it as a literal.
            if (peek() == '-' && peek(1) != ']' && peek(1) != char32_t(-1)) {
                ++m_pos;  // -
                // The right side gets its own set, so that its ranges and raw items can be merged
                // only after the range has been judged.
                CharSet second;
                const auto last = parseClassAtom(second);
                // A set cannot bound a range. Outside unicode mode the hyphen then becomes a
                // literal: "[\w-z]" holds the word characters, '-' and 'z'.
                if (!first || !last) {
                    if (m_flags.unicode)
                        fail("invalid character class");
                    if (first)
                        written(*first, *first);
                    set.add('-', '-');
                    if (last)
                        written(*last, *last);
                    set.add(second.ranges);
                    set.raw.append(second.raw);
                    continue;
                }
                if (*first > *last)
                    fail("range out of order in character class");
                written(*first, *last);
                continue;
            }
            if (first)
                written(*first, *first);
        }
        // Ranges were added in the order written and may overlap; this sorts and merges them once
        // at the end.
        set.normalise();
        node->spelling = m_classSpelling | kClass;
        return node;
    }

    QString m_pattern;
    EcmaFlags m_flags;
    std::vector<char32_t> m_text;
    size_t m_pos = 0;
    int m_depth = 0;
    int m_groupCount = 0;
    // Set by prescan() for the complete pattern, whereas m_groupCount holds only the groups opened
    // so far.
    int m_totalGroups = 0;
    bool m_hasNamedGroups = false;
    std::uint8_t m_classSpelling = 0;  // Spelling bits of the class being read
    QHash<QString, int> m_prescanNames;
    QList<std::pair<QString, int>> m_names;
};

} // namespace

// A parser is used for one pattern only. The tree is built first, because the capture count and
// names are read from the state that parsing leaves behind; a RegexError passes through to the
// caller.
Syntax parse(const QString &pattern, const EcmaFlags &flags)
{
    Parser parser(pattern, flags);
    Syntax s;
    s.root = parser.parse();
    s.captureCount = parser.captureCount();
    s.names = parser.names();
    return s;
}

} // namespace orvane::ecma
