/*
 * Turns chemical formulas and physical quantities in mhchem notation into ordinary TeX source, and
 * builds the macro table that offers them as commands. Formula text goes through ceToTex to
 * convertText, which cuts it into chunks, groups these into words and gives a word to a Formula
 * that walks it left to right; brace contents, fraction parts and arrow labels return to
 * convertText one level deeper. The conversion shares two per-thread variables: a work budget that
 * ceToTex refills, and a cut flag that the command wrapper clears before a run and reads after it.
 * Quantities go through a separate scanner that uses neither.
 */
#include "ivra_latex/src/macros/extensions/mhchem.h"

#include "ivra_latex/src/macros/macro_table.h"

#include <QHash>
#include <QList>

#include <array>
#include <utility>

namespace ivra::latex::extensions {

namespace {

// Set when a conversion met nesting deeper than kMaxChemNesting; the
// commands read it to report.
thread_local bool nestingCut = false;

// Nested parts are converted afresh, so work grows with nesting depth times
// length; one top-level conversion may visit this many characters and
// chunks in all before further nested parts are written as they stand.
constexpr qint64 kWorkBudget = 1'000'000;
// Per thread, like the flag above, so conversions on different threads don't drain each other.
// Only ceToTex refills it; nested conversions draw on what the outer one left.
thread_local qint64 workLeft = kWorkBudget;

// Charges the work of converting `size` more characters or chunks; false
// (and the cut noted) when the budget is spent.
bool spend(qsizetype size)
{
    // The charge is subtracted even when it fails, so once the value is negative later calls fail
    // too until the next refill. Using the budget up exactly still passes: with 5 left a charge of
    // 5 succeeds, and the next charge of 1 leaves -1 and fails.
    workLeft -= size;
    if (workLeft >= 0) return true;
    nestingCut = true;
    return false;
}

enum class Kind { character, space, math, brace, command };

// What `text` holds depends on the kind: math without its dollar signs, a brace group without its
// outer braces, a command with its backslash and the brace groups attached to it, a run of blanks
// as one space, and otherwise one character. textOf puts the dropped delimiters back.
struct Chunk {
    Kind kind;
    QString text;

    bool isChar(QChar c) const { return kind == Kind::character && text.size() == 1 && text.at(0) == c; }
    bool isChar(const QString &s) const { return kind == Kind::character && text == s; }
};

using Chunks = QList<Chunk>;

// ASCII only, as is isLower: accented or Greek letters don't count as letters of an element and
// reach the last branch of Formula::step.
bool isUpper(QChar c)
{
    return c >= u'A' && c <= u'Z';
}
bool isLower(QChar c)
{
    return c >= u'a' && c <= u'z';
}

// The typographic minus U+2212, accepted beside the ASCII hyphen in subscripts and in quantities.
const QChar kMinus(0x2212);

// The single character of a char chunk, or nothing.
QChar charOf(const Chunk &chunk)
{
    // The null QChar equals none of the characters the callers compare with, so they can test the
    // result without looking at the kind first. A surrogate pair has size 2 and gives null too.
    return chunk.kind == Kind::character && chunk.text.size() == 1 ? chunk.text.at(0) : QChar();
}

bool isMatterState(const QString &s)
{
    // The entries are one to three characters long. Formula::group and Formula::stateAhead limit
    // how far they look by that length, so a longer entry needs both limits raised.
    static const QStringList states = {QStringLiteral("s"),  QStringLiteral("l"),   QStringLiteral("g"),
                                       QStringLiteral("aq"), QStringLiteral("sln"), QStringLiteral("cr"),
                                       QStringLiteral("am"), QStringLiteral("lc")};
    return states.contains(s);
}

// The position after the "}" that closes the group opened at `i`, or the
// text length when it is never closed.
qsizetype balanced(const QString &text, qsizetype i)
{
    // The caller must pass the position of a "{", otherwise the depth count starts wrong.
    int depth = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        // An escaped character is skipped, so "\}" closes nothing: for "{a\}b}" the result is 6,
        // the position after the last brace. A backslash at the very end moves `i` past `n`, which
        // is why the fallthrough returns `n` and not `i`.
        if (c == u'\\') {
            i += 2;
            continue;
        }
        if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return n;
}

// Splits the text without losing anything that matters: an unclosed "$" or "{" is no error but
// takes the rest of the text as its content, so "{ab" becomes a brace chunk "ab".
Chunks chunksOf(const QString &text)
{
    Chunks chunks;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'$') {
            const qsizetype close = text.indexOf(u'$', i + 1);
            if (close < 0) {
                chunks.append({Kind::math, text.mid(i + 1)});
                break;
            }
            chunks.append({Kind::math, text.mid(i + 1, close - i - 1)});
            i = close + 1;
        } else if (c == u'{') {
            const qsizetype e = std::min(balanced(text, i), n);
            QString content;
            if (e - i >= 2 && text.at(e - 1) == u'}') {
                content = text.mid(i + 1, e - i - 2);
            } else {
                content = text.mid(i + 1);
            }
            chunks.append({Kind::brace, content});
            i = e;
        } else if (c == u'\\') {
            qsizetype j = i + 1;
            while (j < n && isAsciiLetter(text.at(j))) ++j;
            // With no letters after the backslash the next character is the command's name, so
            // "\\" is one chunk of two backslashes. The brace groups that follow directly are then
            // added, which makes "\frac{a}{b}" a single chunk for Formula::command to take apart.
            if (j == i + 1 && j < n) ++j;
            while (j < n && text.at(j) == u'{') j = balanced(text, j);
            j = std::min(j, n);
            chunks.append({Kind::command, text.mid(i, j - i)});
            i = j;
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            while (i < n && (text.at(i) == u' ' || text.at(i) == u'\t' || text.at(i) == u'\n')) ++i;
            chunks.append({Kind::space, QStringLiteral(" ")});
        } else {
            // A surrogate pair stays in one chunk. Cut in two, its halves could be written apart
            // and the character would be lost.
            const qsizetype length = c.isHighSurrogate() && i + 1 < n ? 2 : 1;
            chunks.append({Kind::character, text.mid(i, length)});
            i += length;
        }
    }
    return chunks;
}

QList<Chunks> wordsOf(const Chunks &chunks)
{
    // Blanks separate words only outside square brackets, so the label in "->[a b]" stays with its
    // arrow. Parentheses don't protect blanks. A "]" without an opening one is ignored, and after
    // an unclosed "[" the rest of the text is one word. Runs of blanks never produce empty words.
    QList<Chunks> words;
    Chunks current;
    int depth = 0;
    for (const Chunk &chunk : chunks) {
        if (chunk.isChar(u'[')) {
            ++depth;
        } else if (chunk.isChar(u']') && depth > 0) {
            --depth;
        }
        if (chunk.kind == Kind::space && depth == 0) {
            if (!current.isEmpty()) words.append(std::exchange(current, {}));
            continue;
        }
        current.append(chunk);
    }
    if (!current.isEmpty()) words.append(current);
    return words;
}

// Chunks back to text: math in dollar signs, brace contents in braces.
// For every "(" and "[" chunk the index of its closing chunk, else -1
// (each kind of bracket counts on its own).
QList<qsizetype> matchesOf(const Chunks &chunks)
{
    // Closing brackets pair with the latest open one of their kind: "((a)b)" gives match[0] = 5
    // and match[1] = 3. Indices refer to the whole chunk list, so the converters of nested groups
    // can share one table and find a closing bracket without searching again.
    QList<qsizetype> match(chunks.size(), -1);
    QList<qsizetype> parentheses;
    QList<qsizetype> brackets;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QChar c = charOf(chunks.at(i));
        if (c == u'(') {
            parentheses.append(i);
        } else if (c == u'[') {
            brackets.append(i);
        } else if (c == u')' && !parentheses.isEmpty()) {
            match[parentheses.takeLast()] = i;
        } else if (c == u']' && !brackets.isEmpty()) {
            match[brackets.takeLast()] = i;
        }
    }
    return match;
}

// Works on chunks[from, to); a negative `to` means up to the end. The result can be split by
// chunksOf again, which the arrow labels depend on. A group that was unclosed in the source comes
// back closed.
QString textOf(const Chunks &chunks, qsizetype from = 0, qsizetype to = -1)
{
    if (to < 0) to = chunks.size();
    QString s;
    for (qsizetype i = from; i < to; ++i) {
        const Chunk &c = chunks.at(i);
        if (c.kind == Kind::math) {
            s += u'$' + c.text + u'$';
        } else if (c.kind == Kind::brace) {
            s += u'{' + c.text + u'}';
        } else {
            s += c.text;
        }
    }
    return s;
}

struct Arrow {
    const char16_t *text;
    const char16_t *command;
};

// Tried in this order: the longer arrows first.
constexpr std::array<Arrow, 7> kArrows = {{
    {u"<=>>", u"\\xrightequilibrium"},
    {u"<<=>", u"\\xleftequilibrium"},
    {u"<-->", u"\\xrightleftarrows"},
    {u"<=>", u"\\xrightleftharpoons"},
    {u"<->", u"\\xleftrightarrow"},
    {u"->", u"\\xrightarrow"},
    {u"<-", u"\\xleftarrow"},
}};

// The arrow at chunk `i`, or null. `end` is the end of the caller's range, so an arrow inside a
// bracket can't reach across the bracket's end.
const Arrow *arrowAt(const Chunks &chunks, qsizetype i, qsizetype end)
{
    for (const Arrow &arrow : kArrows) {
        const QStringView text(arrow.text);
        if (end - i < text.size()) continue;
        bool match = true;
        for (qsizetype k = 0; k < text.size() && match; ++k) match = chunks.at(i + k).isChar(text.at(k));
        if (match) return &arrow;
    }
    return nullptr;
}

// TeX for the bond names, built once on first use. The outer braces make a bond an ordinary atom,
// so TeX puts no operator spacing around "-" or "=". The compound bonds overlay their strokes with
// \mathrlap, which takes no width, and shift them up or down with \raisebox.
const QHash<QString, QString> &bonds()
{
    static const QHash<QString, QString> table = [] {
        const QString dash = QStringLiteral(
            "{\\vphantom{-}\\raisebox{0.13em}{$\\mkern2mu\\tiny\\text{-}\\mkern1mu\\text{-}\\mkern1mu\\text{-}"
            "\\mkern2mu$}}");
        const QString doubleStack = QStringLiteral("{\\mathrlap{\\raisebox{.4ex}{$") + dash +
                                    QStringLiteral("$}}\\mathrlap{-}\\raisebox{-.4ex}{$-$}}");
        QHash<QString, QString> t;
        t.insert(QStringLiteral("-"), QStringLiteral("{-}"));
        t.insert(QStringLiteral("1"), QStringLiteral("{-}"));
        t.insert(QStringLiteral("="), QStringLiteral("{=}"));
        t.insert(QStringLiteral("2"), QStringLiteral("{=}"));
        t.insert(QStringLiteral("#"), QStringLiteral("{\\equiv}"));
        t.insert(QStringLiteral("3"), QStringLiteral("{\\equiv}"));
        t.insert(QStringLiteral("~"), dash);
        t.insert(QStringLiteral("~-"), QStringLiteral("{\\mathrlap{\\raisebox{.2ex}{$") + dash +
                                            QStringLiteral("$}}\\raisebox{-.2ex}{$-$}}"));
        t.insert(QStringLiteral("~--"), doubleStack);
        t.insert(QStringLiteral("~="), doubleStack);
        t.insert(QStringLiteral("-~-"), QStringLiteral("{\\mathrlap{\\raisebox{.4ex}{$-$}}\\mathrlap{") + dash +
                                            QStringLiteral("}\\raisebox{-.4ex}{$-$}}"));
        t.insert(QStringLiteral("..."), QStringLiteral("{{\\cdot}{\\cdot}{\\cdot}}"));
        t.insert(QStringLiteral("...."), QStringLiteral("{{\\cdot}{\\cdot}{\\cdot}{\\cdot}}"));
        t.insert(QStringLiteral("->"), QStringLiteral("{\\rightarrow}"));
        t.insert(QStringLiteral("<-"), QStringLiteral("{\\leftarrow}"));
        return t;
    }();
    return table;
}

// Declared early because the recursion is mutual: convertText calls word, word runs a Formula, and
// Formula::nested calls convertText.
QString convertText(const QString &text, int depth);

// The converter of one word.
class Formula {
public:
    // Converts chunks[begin, end); `chunks` must outlive the converter.
    // `match` is `matchesOf(chunks)`.
    Formula(const Chunks &chunks, const QList<qsizetype> &match, qsizetype begin, qsizetype end, int depth)
        : chunks_(chunks), match_(match), begin_(begin), end_(end), depth_(depth), pos_(begin)
    {
    }

    // For one use only, since the state isn't reset. The coefficient is tried just here, at the
    // start of the range; because a bracket group gets its own Formula, a number right after an
    // opening bracket is a coefficient too. Each step must move pos_ forward or the loop won't
    // end, and the last flush writes the letters still waiting.
    QString convert()
    {
        coefficient();
        while (pos_ < end_) step();
        flush();
        return out_;
    }

private:
    const Chunks &chunks_;
    const QList<qsizetype> &match_;
    const qsizetype begin_;
    const qsizetype end_;
    const int depth_;
    // The finished output. Letters wait in letters_ so that a run such as "NaCl" becomes one
    // \mathrm{NaCl}; whoever appends to out_ directly must call flush first, or the letters land
    // behind what they precede.
    QString out_;
    QString letters_;
    qsizetype pos_;
    // Whether what was written last can carry a script. It decides if a digit is a subscript or a
    // plain number, and if a sign is a charge or a plain sign.
    bool hasBase_ = false;
    // True while a superscript is the last thing written; a subscript digit that follows then
    // needs an empty group of its own.
    bool afterSuperscript_ = false;

    // Null past end_ and for chunks that aren't single characters, so the reading loops stop there
    // without bounds checks of their own.
    QChar charAt(qsizetype i) const { return i < end_ ? charOf(chunks_.at(i)) : QChar(); }

    // Nested conversions one level deeper; past the limit the text stays.
    QString nested(const QString &text) const { return convertText(text, depth_ + 1); }

    void flush()
    {
        if (!letters_.isEmpty()) {
            out_ += QStringLiteral("\\mathrm{") + letters_ + u'}';
            letters_.clear();
            afterSuperscript_ = false;
        }
    }

    // `base` says whether a following digit, sign or script attaches to this text. Bonds, arrows,
    // coefficients and states of matter pass false.
    void put(const QString &text, bool base = true)
    {
        flush();
        out_ += text;
        hasBase_ = base;
        afterSuperscript_ = false;
    }

    // "Na+" gives \mathrm{Na}^{+}. With nothing to attach to, the sign is written on the line and
    // still offers no base to what follows.
    void charge(const QString &sign)
    {
        if (hasBase_) {
            flush();
            out_ += QStringLiteral("^{") + sign + u'}';
            afterSuperscript_ = true;
        } else {
            put(sign, false);
        }
    }

    // The leading char chunks' characters, as far as the amount forms can
    // read: they look at "(" first, then only at [0-9a-z+-.,/] and one
    // character after those.
    QString plainFrom() const
    {
        QString s;
        for (qsizetype i = begin_; i < end_; ++i) {
            const Chunk &c = chunks_.at(i);
            if (c.kind != Kind::character) break;
            // Each chunk adds exactly one character, with U+FFFD standing in for a surrogate pair,
            // so an index into the result plus begin_ is a chunk index. The amount readers set
            // pos_ that way.
            const QChar ch = c.text.size() == 1 ? c.text.at(0) : QChar(0xFFFD);
            s += ch;
            const bool amount = isAsciiDigit(ch) || isLower(ch) || QStringView(u"+-.,/").contains(ch);
            if (i > begin_ && !amount) break;
        }
        return s;
    }

    // "(" [0-9a-z+-.,/]+ ")" holding a digit and not a state of matter.
    bool parenthesisedAmount(const QString &plain)
    {
        if (!plain.startsWith(u'(')) return false;
        qsizetype j = 1;
        auto allowed = [](QChar c) {
            return isAsciiDigit(c) || isLower(c) || c == u'+' || c == u'-' || c == u'.' || c == u',' || c == u'/';
        };
        while (j < plain.size() && allowed(plain.at(j))) ++j;
        if (j == 1 || j >= plain.size() || plain.at(j) != u')') return false;
        const QString inside = plain.mid(1, j - 1);
        // "(aq)" and "(s)" are left for group, and a group without a digit such as "(n)" isn't an
        // amount. "(1-x)" is: it becomes (1\text{-}\mathrm{x}), where \text{-} keeps the hyphen
        // from being set as a minus sign.
        if (isMatterState(inside) || !std::any_of(inside.begin(), inside.end(), isAsciiDigit)) return false;
        QString s = QStringLiteral("(");
        for (QChar c : inside) {
            if (c == u'-') {
                s += QStringLiteral("\\text{-}");
            } else if (isLower(c)) {
                s += QStringLiteral("\\mathrm{") + c + u'}';
            } else {
                s += c;
            }
        }
        s += u')';
        put(s, false);
        // `j` is the index of ")", so the next unread chunk is one further.
        pos_ = begin_ + j + 1;
        return true;
    }

    // ([0-9]+|[a-z]) "/" ([0-9]+|[a-z]) not followed by [a-z0-9], with a
    // letter on some side.
    bool letterFraction(const QString &plain)
    {
        // Reads one side of the fraction from `at` and returns its end, or `at` itself when there
        // is no side; the callers compare with the start to detect that. A side is a run of digits
        // or a single lower-case letter.
        auto side = [&](qsizetype at) -> qsizetype {
            qsizetype j = at;
            while (j < plain.size() && isAsciiDigit(plain.at(j))) ++j;
            if (j > at) return j;
            return at < plain.size() && isLower(plain.at(at)) ? at + 1 : at;
        };
        const qsizetype numeratorEnd = side(0);
        if (numeratorEnd == 0 || numeratorEnd >= plain.size() || plain.at(numeratorEnd) != u'/') return false;
        const qsizetype denominatorEnd = side(numeratorEnd + 1);
        if (denominatorEnd == numeratorEnd + 1) return false;
        // Another letter or digit means this isn't a complete fraction: "a/bc" is refused, while
        // "n/2H" gives \frac{\mathrm{n}}{2} and leaves "H" to step.
        if (denominatorEnd < plain.size() && (isAsciiDigit(plain.at(denominatorEnd)) || isLower(plain.at(denominatorEnd))))
            return false;
        const QString numerator = plain.left(numeratorEnd);
        const QString denominator = plain.mid(numeratorEnd + 1, denominatorEnd - numeratorEnd - 1);
        auto hasLetter = [](const QString &s) { return std::any_of(s.begin(), s.end(), isLower); };
        // Fractions of digits alone are left to number, which also handles decimals.
        if (!hasLetter(numerator) && !hasLetter(denominator)) return false;
        auto write = [&](const QString &s) { return hasLetter(s) ? QStringLiteral("\\mathrm{") + s + u'}' : s; };
        put(QStringLiteral("\\frac{") + write(numerator) + QStringLiteral("}{") + write(denominator) + u'}', false);
        pos_ = begin_ + denominatorEnd;
        return true;
    }

    bool number()
    {
        QString taken;
        qsizetype i = begin_;
        while (i < end_) {
            const QChar c = charAt(i);
            const bool nextDigit = isAsciiDigit(charAt(i + 1));
            // A dot or slash belongs to the number only when a digit follows, and a slash also
            // needs something before it. So "1/2" is read whole, while in "2." the dot stays
            // unread and step writes it as a centred dot.
            if (isAsciiDigit(c) || (c == u'.' && nextDigit) || (c == u'/' && !taken.isEmpty() && nextDigit)) {
                taken += c;
                ++i;
            } else {
                break;
            }
        }
        if (taken.isEmpty()) return false;
        const qsizetype slash = taken.indexOf(u'/', 1);
        if (slash > 0) {
            taken = QStringLiteral("\\frac{") + taken.left(slash) + QStringLiteral("}{") + taken.mid(slash + 1) + u'}';
        }
        put(taken, false);
        pos_ = i;
        return true;
    }

    // Each reader moves pos_ only when it succeeds, so the next can start from begin_ again.
    // "2H2O" becomes 2\,\mathrm{H}_{2}\mathrm{O}: the first 2 is the coefficient, and the second
    // follows a base and is a subscript. A number standing alone gets no thin space.
    void coefficient()
    {
        const QString plain = plainFrom();
        if (parenthesisedAmount(plain) || letterFraction(plain) || number()) {
            if (pos_ < end_) out_ += QStringLiteral("\\,");
        }
    }

    // Consumes at least one chunk and updates hasBase_ and afterSuperscript_ for the next step.
    // Letters are only collected here; the other branches flush them first, directly or through
    // put.
    void step()
    {
        const Chunk &chunk = chunks_.at(pos_);
        switch (chunk.kind) {
        // wordsOf leaves blanks only inside square brackets, so "[Fe (CN)6]" is written without
        // the gap.
        case Kind::space:
            ++pos_;
            return;
        case Kind::math:
            ++pos_;
            put(chunk.text);
            return;
        case Kind::brace: {
            ++pos_;
            if (chunk.text.isEmpty()) {
                put(QStringLiteral("{}"));
            } else if (chunk.text.contains(u' ')) {
                // Contents with a blank are taken for words and written as text; other contents
                // are converted as a formula. The empty group is kept since it can serve as a
                // base.
                put(QStringLiteral("\\text{") + chunk.text + u'}');
            } else {
                put(u'{' + nested(chunk.text) + u'}');
            }
            return;
        }
        case Kind::command:
            ++pos_;
            command(chunk.text);
            return;
        case Kind::character:
            break;
        }
        // Tested before the single characters, or the "-" of "->" would be read by dash as a
        // charge.
        if (const Arrow *arrow = arrowAt(chunks_, pos_, end_)) {
            this->arrow(*arrow);
            return;
        }
        const QChar c = charOf(chunk);
        if (isUpper(c)) {
            letters_ += c;
            ++pos_;
            while (isLower(charAt(pos_))) letters_ += charAt(pos_++);
            hasBase_ = true;
        } else if (isLower(c)) {
            letters_ += c;
            ++pos_;
            hasBase_ = true;
        } else if (isAsciiDigit(c)) {
            QString n;
            while (isAsciiDigit(charAt(pos_))) n += charAt(pos_++);
            if (hasBase_) {
                flush();
                // In "H+2" the 2 follows the charge and gives \mathrm{H}^{+}{}_{2}. Without the
                // empty group TeX would set the subscript under the superscript instead of after
                // it.
                out_ += (afterSuperscript_ ? QStringLiteral("{}_{") : QStringLiteral("_{")) + n + u'}';
                afterSuperscript_ = false;
            } else {
                put(n, false);
            }
        } else if (c == u'(' || c == u'[') {
            group(c);
        } else if (c == u'^' || c == u'_') {
            script(c);
        } else if (c == u'+') {
            ++pos_;
            charge(QStringLiteral("+"));
        } else if (c == u'-') {
            dash();
        } else if (c == u'=' || c == u'#' || c == u'~') {
            ++pos_;
            put(c == u'=' ? QStringLiteral("{=}") : c == u'#' ? QStringLiteral("{\\equiv}") : QStringLiteral("{\\sim}"),
                 false);
        } else if (c == u'*' || c == QChar(0x00B7) || c == u'.') {
            ++pos_;
            put(QStringLiteral("\\cdot "), false);
        } else if (c == u'\'' && hasBase_) {
            // The primes are gathered into one superscript, because TeX rejects two superscripts
            // on the same base. Without a base the apostrophe goes to the last branch and is
            // written as it is.
            QStringList primes;
            while (charAt(pos_) == u'\'') {
                primes << QStringLiteral("\\prime");
                ++pos_;
            }
            flush();
            out_ += QStringLiteral("^{") + primes.join(u' ') + u'}';
            afterSuperscript_ = true;
        } else {
            ++pos_;
            // A bare "%" would start a TeX comment and swallow the rest of the line.
            put(c == u'%' ? QStringLiteral("\\%") : chunk.text, false);
        }
    }

    // "(" followed by a state of matter and ")" (states are short, so the
    // look is bounded).
    bool stateAhead() const
    {
        // Expects pos_ on the bracket. The bound of pos_ + 4 leaves room for three characters and
        // the ")"; for "(sln)" the ")" is at exactly that offset.
        if (charAt(pos_) != u'(') return false;
        QString s;
        for (qsizetype i = pos_ + 1; i < end_ && i <= pos_ + 4; ++i) {
            const QChar c = charAt(i);
            if (c.isNull()) return false;
            if (c == u')') return isMatterState(s);
            s += c;
        }
        return false;
    }

    // Decides between a bond and a charge by what comes next: "H-Cl" has a bond, "Cl-" at the end
    // of the range a charge. Before a bracket the content decides, so the "-" in "Cl-(aq)" is a
    // charge and in "C-(CH2)" a bond. Digits and lower-case letters make it a charge.
    void dash()
    {
        // Moves on first, because stateAhead reads from pos_ and must find the bracket there and
        // not the dash.
        ++pos_;
        if (pos_ >= end_) {
            charge(QStringLiteral("-"));
            return;
        }
        const Chunk &next = chunks_.at(pos_);
        auto bond = [&] {
            if (hasBase_) {
                put(QStringLiteral("{-}"), false);
            } else {
                charge(QStringLiteral("-"));
            }
        };
        if (isUpper(charOf(next)) || next.kind == Kind::command || next.kind == Kind::math) {
            bond();
        } else if (next.isChar(u'(') || next.isChar(u'[')) {
            if (stateAhead()) {
                charge(QStringLiteral("-"));
            } else {
                bond();
            }
        } else {
            charge(QStringLiteral("-"));
        }
    }

    // The closing chunk of the bracket at `start` within this word's range,
    // or -1.
    qsizetype closing(qsizetype start) const
    {
        // The table covers the whole word, so a match may lie outside this range: in "([a)b]" the
        // "[" at 1 closes at 5, but the inner range ends at 3. Such a bracket counts as unclosed.
        const qsizetype end = match_.at(start);
        return end >= 0 && end < end_ ? end : -1;
    }

    // An unclosed bracket takes the rest of the range and gets no closing bracket in the output.
    void group(QChar open)
    {
        const qsizetype start = pos_;
        qsizetype end = closing(start);
        const bool closed = end >= 0;
        if (!closed) end = end_;
        const qsizetype innerBegin = start + 1;
        pos_ = closed ? end + 1 : end;
        // States of matter are one to three characters.
        if (open == u'(' && end > innerBegin && end - innerBegin <= 3 &&
            std::all_of(chunks_.begin() + innerBegin, chunks_.begin() + end,
                        [](const Chunk &c) { return c.kind == Kind::character; })) {
            const QString state = textOf(chunks_, innerBegin, end);
            if (isMatterState(state)) {
                // No base follows a state of matter, so a digit or sign after it is written on the
                // line.
                put(QStringLiteral("(\\mathrm{") + state + QStringLiteral("})"), false);
                return;
            }
        }
        QString innerText;
        // The inner part reuses the chunks and the match table instead of going through
        // convertText, so the depth limit and the budget must be checked here as well. When either
        // fails, the source text of the group is written unconverted; spend sets the flag itself.
        if (depth_ + 1 > kMaxChemNesting) {
            nestingCut = true;
            innerText = textOf(chunks_, innerBegin, end);
        } else if (!spend(end - innerBegin)) {
            innerText = textOf(chunks_, innerBegin, end);
        } else {
            innerText = Formula(chunks_, match_, innerBegin, end, depth_ + 1).convert();
        }
        // Named brackets can't be taken for the start of an optional argument by a command
        // standing before them. The trailing space ends the command's name.
        const QString openText = open == u'(' ? QStringLiteral("(") : QStringLiteral("\\lbrack ");
        const QString closeText = !closed ? QString() : open == u'(' ? QStringLiteral(")") : QStringLiteral("\\rbrack ");
        // The group is a base, so "(OH)2" gives (\mathrm{OH})_{2}.
        put(openText + innerText + closeText);
    }

    // Reads one script argument and writes it on the current base. "SO4^2-" gives
    // \mathrm{SO}_{4}^{2-}: digits first, then signs. An operator at the end of the range yields
    // an empty script.
    void script(QChar op)
    {
        ++pos_;
        const bool sup = op == u'^';
        QString argument;
        if (pos_ < end_) {
            const Chunk &chunk = chunks_.at(pos_);
            // A group, math or command is the whole argument and isn't converted as a formula, so
            // the digits in "^{2+}" don't turn into subscripts.
            if (chunk.kind == Kind::brace || chunk.kind == Kind::math || chunk.kind == Kind::command) {
                argument = chunk.text;
                ++pos_;
            } else {
                // A minus counts in a subscript only with a digit behind it; either form of the
                // minus is written as a hyphen.
                if (!sup && (charAt(pos_) == u'-' || charAt(pos_) == kMinus) && isAsciiDigit(charAt(pos_ + 1))) {
                    argument += u'-';
                    ++pos_;
                }
                if (sup) {
                    while (charAt(pos_) == u'.') argument += charAt(pos_++);
                }
                if (!argument.startsWith(u'.')) {
                    while (isAsciiDigit(charAt(pos_))) argument += charAt(pos_++);
                }
                // Roman numerals are tried only when no digit or dot was read: "Fe^III" gives
                // \mathrm{Fe}^{\mathrm{III}}.
                if (argument.isEmpty()) {
                    auto roman = [](QChar c) { return c == u'I' || c == u'V' || c == u'X'; };
                    while (roman(charAt(pos_))) argument += charAt(pos_++);
                }
                if (sup) {
                    while (charAt(pos_) == u'+' || charAt(pos_) == u'-') argument += charAt(pos_++);
                }
                // Nothing matched, so a single chunk of whatever kind is the argument. This also
                // guarantees progress.
                if (argument.isEmpty() && pos_ < end_) argument = chunks_.at(pos_++).text;
            }
        }
        // The emptiness test matters because all_of is true for an empty range, and an empty
        // argument would then be wrapped as a Roman numeral.
        auto only = [&](auto predicate) {
            return !argument.isEmpty() && std::all_of(argument.begin(), argument.end(), predicate);
        };
        if (only([](QChar c) { return c == u'I' || c == u'V' || c == u'X'; })) {
            argument = QStringLiteral("\\mathrm{") + argument + u'}';
        } else if (sup && argument == QStringLiteral("x")) {
            argument = QStringLiteral("\\times");
        } else if (sup && only([](QChar c) { return c == u'.'; })) {
            QStringList dots;
            for (qsizetype k = 0; k < argument.size(); ++k) dots << QStringLiteral("\\bullet");
            argument = dots.join(u' ');
        }
        if (!argument.contains(u'$')) {
            argument.replace(u'\'', QStringLiteral("\\prime "));
        } else {
            // Each $...$ gives the text between the dollar signs.
            QString s;
            // The script is already in math, where a dollar sign would end it. "a$b$c" becomes
            // "abc", and a dollar sign without a partner stays with the rest of the text.
            qsizetype k = 0;
            while (k < argument.size()) {
                const qsizetype open = argument.indexOf(u'$', k);
                const qsizetype close = open < 0 ? -1 : argument.indexOf(u'$', open + 1);
                if (close < 0) {
                    s += argument.mid(k);
                    break;
                }
                s += argument.mid(k, open - k) + argument.mid(open + 1, close - open - 1);
                k = close + 1;
            }
            argument = s;
        }
        flush();
        // A script with nothing before it gets an empty base, as for a mass number: "^14C" gives
        // {}^{14}\mathrm{C}. As hasBase_ is then set, the "_6" in "^14_6C" goes on the same empty
        // group and the two numbers stack.
        if (!hasBase_) out_ += QStringLiteral("{}");
        out_ += op + (u'{' + argument + u'}');
        hasBase_ = true;
        afterSuperscript_ = sup;
    }

    // Only \bond and \frac are interpreted; other commands pass through unchanged and count as a
    // base.
    void command(const QString &text)
    {
        if (text == QStringLiteral("\\bond") || (text.startsWith(QStringLiteral("\\bond{")) && text.endsWith(u'}'))) {
            // The key is what stands between "\bond{" (6 characters) and the final brace, hence
            // the size less 7: "\bond{~}" has 8 characters and gives the one character "~". A bare
            // \bond is a single bond.
            const QString key = text.size() > 5 ? text.mid(6, text.size() - 7).trimmed() : QStringLiteral("-");
            put(bondText(key), false);
            return;
        }
        if (text.startsWith(QStringLiteral("\\frac{"))) {
            QStringList groups;
            int depth = 0;
            qsizetype start = 0;
            // Starts at the first brace, right after the five characters of "\frac". Only
            // outermost groups are collected, and escaped braces are skipped.
            for (qsizetype k = 5; k < text.size(); ++k) {
                const QChar c = text.at(k);
                if (c == u'\\') {
                    ++k;
                } else if (c == u'{') {
                    if (depth++ == 0) start = k + 1;
                } else if (c == u'}' && depth > 0) {
                    if (--depth == 0) groups << text.mid(start, k - start);
                }
            }
            // Exactly two groups are converted as formulas; with another number the command is
            // written as it stands.
            if (groups.size() == 2) {
                put(QStringLiteral("\\frac{") + nested(groups[0]) + QStringLiteral("}{") + nested(groups[1]) + u'}');
            } else {
                put(text);
            }
            return;
        }
        put(text);
    }

    // One label in square brackets at pos, or none.
    std::optional<QString> label()
    {
        // An unclosed label takes the rest of the range. The content is turned back into text for
        // `nested`, so blanks in it separate words again and its own brackets are matched afresh.
        if (!(pos_ < end_ && chunks_.at(pos_).isChar(u'['))) return std::nullopt;
        const qsizetype start = pos_;
        if (const qsizetype end = closing(start); end >= 0) {
            pos_ = end + 1;
            return nested(textOf(chunks_, start + 1, end));
        }
        pos_ = end_;
        return nested(textOf(chunks_, start + 1, end_));
    }

    void arrow(const Arrow &arrow)
    {
        pos_ += QStringView(arrow.text).size();
        const std::optional<QString> above = label();
        // label moves pos_, so the two calls must run in this order, and the second is made only
        // when a first label was there.
        const std::optional<QString> below = above ? label() : std::nullopt;
        QString s = QString::fromUtf16(arrow.command);
        // The source has the upper label first, but the TeX command takes the lower one first, as
        // its optional argument: "->[a][b]" gives \xrightarrow[\mathrm{b}]{\mathrm{a}}. Without
        // labels an empty {} is still written.
        if (below) s += u'[' + *below + u']';
        s += u'{' + above.value_or(QString()) + u'}';
        put(s, false);
    }
};

// Some words mean something only when they stand alone, so they are looked up whole before Formula
// sees them: "v" is a down arrow and "^" an up arrow, while inside a longer word they are a letter
// and a script.
QString word(const Chunks &chunks, int depth)
{
    if (std::all_of(chunks.begin(), chunks.end(), [](const Chunk &c) { return c.kind == Kind::character; })) {
        const QString plain = textOf(chunks);
        static const QHash<QString, QString> fixed = {
            {QStringLiteral("+"), QStringLiteral("+")},          {QStringLiteral("-"), QStringLiteral("-")},
            {QStringLiteral("="), QStringLiteral("=")},          {QStringLiteral("v"), QStringLiteral("\\downarrow")},
            {QStringLiteral("(v)"), QStringLiteral("\\downarrow")}, {QStringLiteral("^"), QStringLiteral("\\uparrow")},
            {QStringLiteral("(^)"), QStringLiteral("\\uparrow")}, {QStringLiteral("..."), QStringLiteral("\\ldots")},
            {QStringLiteral("&"), QStringLiteral("&")},
        };
        if (auto found = fixed.constFind(plain); found != fixed.constEnd()) return *found;
    }
    if (chunks.size() == 1 && chunks.at(0).kind == Kind::command && chunks.at(0).text == QStringLiteral("\\\\")) {
        return chunks.at(0).text;
    }
    // Formula keeps references to `match` and `chunks`, so both must live until convert returns.
    const QList<qsizetype> match = matchesOf(chunks);
    return Formula(chunks, match, 0, chunks.size(), depth).convert();
}

// The entry for nested text as well. Past the depth limit or the budget the text is returned
// unconverted, with the flag set for the report. Words are joined with one space, and words that
// give no output leave no gap.
QString convertText(const QString &text, int depth)
{
    if (depth > kMaxChemNesting) {
        nestingCut = true;
        return text;
    }
    if (!spend(text.size())) return text;
    QStringList results;
    for (const Chunks &w : wordsOf(chunksOf(text))) {
        const QString r = word(w, depth);
        if (!r.isEmpty()) results << r;
    }
    return results.join(u' ');
}

// --- physical quantities ---

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

bool isSign(QChar c)
{
    return c == u'-' || c == u'+' || c == kMinus;
}

// [-+−]?[0-9]+ at i; the end, or -1.
qsizetype signedInteger(const QString &s, qsizetype i)
{
    // Works on "m-2" from 1 and returns 3. A sign without digits gives -1. A success is at least
    // 1, so callers can test for a result above 0.
    qsizetype j = i;
    if (j < s.size() && isSign(s.at(j))) ++j;
    const qsizetype digits = j;
    while (j < s.size() && isAsciiDigit(s.at(j))) ++j;
    return j > digits ? j : -1;
}

// Unit letters gather in `buffer` and are written as one \mathrm group when something else comes.
// "m s-1" gives \mathrm{m}\,\mathrm{s}^{-1}: the blank becomes a thin space, and the signed
// integer right after a letter its exponent.
QString units(const QString &text)
{
    QString out;
    QString buffer;
    auto flush = [&] {
        if (!buffer.isEmpty()) out += QStringLiteral("\\mathrm{") + buffer + u'}';
        buffer.clear();
    };
    auto unitLetter = [](QChar c) {
        // Beside the ASCII letters these are the micro sign, the Greek capital omega, A with ring
        // and the degree sign.
        return isAsciiLetter(c) || c == QChar(0x00B5) || c == QChar(0x03A9) || c == QChar(0x00C5) || c == QChar(0x00B0);
    };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (unitLetter(c) || c == u'%') {
            buffer += c == u'%' ? QStringLiteral("\\%") : QString(c);
            ++i;
            if (c != u'%') {
                const qsizetype end = signedInteger(text, i);
                // An integer that runs on with a dot or comma isn't taken as an exponent; its
                // characters are then read one by one like other text.
                if (end > 0 && !(end < n && (isAsciiDigit(text.at(end)) || text.at(end) == u'.' || text.at(end) == u','))) {
                    flush();
                    out += QStringLiteral("^{") + text.mid(i, end - i) + u'}';
                    i = end;
                }
            }
        } else if (c == u'^') {
            flush();
            qsizetype j = i + 1;
            while (j < n && isSpace(text.at(j))) ++j;
            // With no integer after the caret, only the caret is written and what follows is read
            // as usual.
            const qsizetype end = signedInteger(text, j);
            if (end > 0) {
                out += QStringLiteral("^{") + text.mid(j, end - j) + u'}';
                i = end;
            } else {
                out += u'^';
                ++i;
            }
        } else if (c == u'*' || c == u'.' || c == QChar(0x00B7)) {
            flush();
            out += QStringLiteral("\\cdot ");
            ++i;
        } else if (c == u' ') {
            flush();
            // Leading blanks give no space, as there is nothing yet to separate.
            if (!out.isEmpty()) out += QStringLiteral("\\,");
            ++i;
        } else if (c == u'\\') {
            flush();
            qsizetype j = i + 1;
            while (j < n && isAsciiLetter(text.at(j))) ++j;
            if (j > i + 1) {
                out += QStringLiteral("\\mathrm{") + text.mid(i, j - i) + u'}';
                i = j;
            } else if (j < n && QStringLiteral("{}%&#_$,;:! ").contains(text.at(j))) {
                // A control symbol stays one (and "\{" keeps braces balanced).
                out += text.mid(i, 2);
                i += 2;
            } else if (j < n && text.at(j) == u'\\') {
                // A line break means nothing in a unit.
                i += 2;
            } else {
                // Any other backslash is dropped; what follows is read as usual.
                ++i;
            }
        } else {
            flush();
            out += c;
            ++i;
        }
    }
    flush();
    return out;
}

// Only the first "//" makes a fraction; a single "/" stays a slash. "kg//m3" gives
// \frac{\mathrm{kg}}{\mathrm{m}^{3}}.
QString unitsOrFraction(const QString &text)
{
    const qsizetype split = text.indexOf(QStringLiteral("//"));
    if (split < 0) return units(text);
    return QStringLiteral("\\frac{") + units(text.left(split).trimmed()) + QStringLiteral("}{") +
           units(text.mid(split + 2).trimmed()) + u'}';
}

// Wraps a converter command so that a cut at the nesting limit is reported.
MacroPtr reporting(MacroPtr inner)
{
    // A macro of another type has no function to wrap and is returned as it came, without
    // reporting.
    const auto *function = dynamic_cast<const FunctionMacro *>(inner.get());
    if (!function) return inner;
    FunctionMacro::Function f = function->function();
    return std::make_shared<FunctionMacro>([f](MacroExpander &expander, const Token &command) {
        // The flag may still be set from a conversion that ran outside a wrapped command, so it is
        // cleared first. However many parts were cut, one run gives one warning, placed at the
        // command.
        nestingCut = false;
        TokenList result = f(expander, command);
        if (nestingCut) {
            nestingCut = false;
            expander.report({QStringLiteral("chemNesting"),
                             QStringLiteral("Chemical formula nested too deeply; the inner part is written as it "
                                            "stands"),
                             command.span, Severity::warning});
        }
        return result;
    });
}

} // namespace

// The top-level entry: it refills the budget, so it must not be called from inside a conversion,
// which would then lose its limit. The cut flag is left alone, so a cut in one of several calls is
// still seen by the wrapper afterwards.
QString ceToTex(const QString &text)
{
    workLeft = kWorkBudget;
    return convertText(text, 0);
}

QString bondText(const QString &key)
{
    // An unknown bond name gives the single bond.
    return bonds().value(key, bonds().value(QStringLiteral("-")));
}

// Converts the cells of aligned text one by one and copies the separators between them: "A&B"
// gives {\mathrm{A}}&{\mathrm{B}}. Separators are looked for only outside braces and dollar signs.
// Empty text gives "{}".
QString ceAligned(const QString &text)
{
    QString out;
    const qsizetype n = text.size();
    bool inMath = false;
    int depth = 0;
    qsizetype start = 0;
    qsizetype i = 0;
    // Past the last "]" no "\\[" finds its bracket (and none searches again).
    const qsizetype lastClose = text.lastIndexOf(u']');
    while (i < n) {
        const QChar c = text.at(i);
        // An escaped character such as "\&" or "\$" neither separates nor opens math. A double
        // backslash is excluded here, since it is a separator itself.
        if (c == u'\\' && i + 1 < n && text.at(i + 1) != u'\\') {
            i += 2;
            continue;
        }
        if (c == u'$') {
            inMath = !inMath;
        } else if (c == u'{') {
            ++depth;
        } else if (c == u'}' && depth > 0) {
            --depth;
        }
        if (depth > 0 || inMath) {
            ++i;
            continue;
        }
        qsizetype separatorEnd = -1;
        if (c == u'&') {
            separatorEnd = i + 1;
        } else if (c == u'\\' && i + 1 < n && text.at(i + 1) == u'\\') {
            separatorEnd = i + 2;
            // The bracket after a line break, as in "\\[2ex]", is copied with the separator and
            // not converted.
            if (separatorEnd < n && text.at(separatorEnd) == u'[' && separatorEnd < lastClose) {
                const qsizetype close = text.indexOf(u']', separatorEnd);
                if (close >= 0) separatorEnd = close + 1;
            }
        }
        if (separatorEnd < 0) {
            ++i;
            continue;
        }
        // Each cell has its own ceToTex call and so the full work budget.
        out += u'{' + ceToTex(text.mid(start, i - start)) + u'}' + text.mid(i, separatorEnd - i);
        start = i = separatorEnd;
    }
    out += u'{' + ceToTex(text.mid(start)) + u'}';
    return out;
}

// `pairs` is a row of brace groups read as pattern, replacement, pattern, replacement. Where a
// pattern occurs in `text`, its replacement is written unconverted, and the pieces between are
// converted on their own: with "{&}{&}" the text "A&B" gives {\mathrm{A}}&{\mathrm{B}}.
QString ceSplit(const QString &pairs, const QString &text)
{
    QStringList groups;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QChar c = pairs.at(i);
        if (c == u'\\' && i + 1 < pairs.size()) {
            ++i;
        } else if (c == u'{') {
            if (depth == 0) start = i + 1;
            ++depth;
        } else if (c == u'}' && depth > 0) {
            if (depth == 1) groups << pairs.mid(start, i - start);
            --depth;
        }
    }
    QList<std::pair<QString, QString>> rules;
    // A last group without a partner is dropped, and so are pairs beyond the limit, which bounds
    // the number of comparisons made at each position below.
    for (qsizetype k = 0; k + 1 < groups.size() && rules.size() < kMaxCesplitPairs; k += 2) {
        const QString trimmed = groups[k].trimmed();
        QString pattern;
        for (qsizetype j = 0; j < trimmed.size(); ++j) {
            // Drops the backslash of an escaped symbol, so the pattern "\&" matches a plain "&".
            // Before a letter it stays, because there it begins a command name.
            if (trimmed.at(j) == u'\\' && j + 1 < trimmed.size() && !isAsciiLetter(trimmed.at(j + 1))) continue;
            pattern += trimmed.at(j);
        }
        rules.append({pattern, groups[k + 1]});
    }
    QString out;
    QString piece;
    qsizetype i = 0;
    while (i < text.size()) {
        const std::pair<QString, QString> *winner = nullptr;
        for (const auto &rule : rules) {
            // An empty pattern would match everywhere and never move `i`. Among patterns that fit
            // at the same place the earlier pair wins, not the longer one.
            if (!rule.first.isEmpty() && QStringView(text).mid(i).startsWith(rule.first)) {
                winner = &rule;
                break;
            }
        }
        if (!winner) {
            piece += text.at(i++);
            continue;
        }
        out += u'{' + ceToTex(piece) + u'}' + winner->second;
        piece.clear();
        i += winner->first.size();
    }
    out += u'{' + ceToTex(piece) + u'}';
    return out;
}

// Reads a number, an optional uncertainty and an optional power of ten, and hands the rest to the
// unit reader. "1.2e3 kJ" gives 1.2\cdot 10^{3}\,\mathrm{kJ}.
QString puToTex(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isSpace(text.at(i))) ++i;
    const qsizetype numberStart = i;
    if (i < n && isSign(text.at(i))) ++i;
    const qsizetype digitsStart = i;
    while (i < n && isAsciiDigit(text.at(i))) ++i;
    // Without digits there is no number, and the whole text is read as a unit, including a sign
    // already passed.
    if (i == digitsStart) return unitsOrFraction(text.trimmed());
    // The decimal mark needs a digit behind it, otherwise it is left to the unit part.
    if (i + 1 < n && (text.at(i) == u'.' || text.at(i) == u',') && isAsciiDigit(text.at(i + 1))) {
        i += 2;
        while (i < n && isAsciiDigit(text.at(i))) ++i;
    }
    // An uncertainty such as "(4)" is kept with the number only if it is closed and holds nothing
    // but digits.
    if (i < n && text.at(i) == u'(') {
        qsizetype j = i + 1;
        while (j < n && isAsciiDigit(text.at(j))) ++j;
        if (j > i + 1 && j < n && text.at(j) == u')') i = j + 1;
    }
    QString out = text.mid(numberStart, i - numberStart);
    // The braces stop TeX from adding the space it puts after a comma in math.
    out.replace(u',', QStringLiteral("{,}"));
    // The exponent: blanks, a marker, blanks, a signed integer.
    qsizetype j = i;
    while (j < n && isSpace(text.at(j))) ++j;
    QString marker;
    qsizetype afterMarker = -1;
    if (j < n && (text.at(j) == u'e' || text.at(j) == u'E')) {
        marker = text.at(j);
        afterMarker = j + 1;
    } else if (j < n && (text.at(j) == u'*' || text.at(j) == u'x' || text.at(j) == QChar(0x00D7))) {
        qsizetype k = j + 1;
        while (k < n && isSpace(text.at(k))) ++k;
        if (QStringView(text).mid(k).startsWith(u"10^")) {
            marker = text.mid(j, k + 3 - j);
            afterMarker = k + 3;
        }
    }
    if (afterMarker >= 0) {
        qsizetype k = afterMarker;
        while (k < n && isSpace(text.at(k))) ++k;
        const qsizetype end = signedInteger(text, k);
        // `i` moves past the marker only when an integer follows. In "1 eV" the "e" looks like a
        // marker, but "V" is no integer, so "eV" is read as the unit.
        if (end > 0) {
            // The marker picks the sign: "e" and "*" give \cdot, while "E", "x" and the
            // multiplication sign give \times.
            const bool dot = marker == QStringLiteral("e") || marker.startsWith(u'*');
            out += (dot ? QStringLiteral("\\cdot") : QStringLiteral("\\times")) + QStringLiteral(" 10^{") +
                   text.mid(k, end - k) + u'}';
            i = end;
        }
    }
    const QString rest = text.mid(i).trimmed();
    if (!rest.isEmpty()) out += QStringLiteral("\\,") + unitsOrFraction(rest);
    return out;
}

// Built once, on the first call, and shared from then on.
const PackageTable &mhchem()
{
    static const PackageTable table = [] {
        PackageTable built;
        auto map = std::make_shared<MacroMap>();
        // Records the name in the list as well as the map, so the two stay in step.
        auto add = [&](const QString &name, MacroPtr macro) {
            built.names << name;
            map->insert(name, std::move(macro));
        };
        // value(0) gives an empty string when the argument is absent, where indexing would be out
        // of range.
        auto aligned = [](const std::optional<QString> &, const QStringList &args) { return ceAligned(args.value(0)); };
        add(QStringLiteral("\\ce"), reporting(converter(1, aligned, false, false)));
        add(QStringLiteral("\\cee"), reporting(converter(1, aligned, false, false)));
        add(QStringLiteral("\\cf"), reporting(converter(1, aligned, false, true)));
        add(QStringLiteral("\\cesplit"),
            reporting(converter(
                2, [](const std::optional<QString> &, const QStringList &args) { return ceSplit(args.value(0), args.value(1)); },
                false, false)));
        // Not wrapped in `reporting`: quantities never pass through convertText, so they can't set
        // the cut flag.
        add(QStringLiteral("\\pu"),
            converter(1, [](const std::optional<QString> &, const QStringList &args) { return puToTex(args.value(0)); },
                      true, false));
        add(QStringLiteral("\\mhchemoptions"), ignore(QStringLiteral("m")));
        // \mathrel gives the arrow the spacing of a relation, and the empty group is its upper
        // label.
        add(QStringLiteral("\\longrightleftharpoons"), tokens(QStringLiteral("\\mathrel{\\xrightleftharpoons{}}")));
        add(QStringLiteral("\\longRightleftharpoons"), tokens(QStringLiteral("\\mathrel{\\xrightequilibrium{}}")));
        add(QStringLiteral("\\longLeftrightharpoons"), tokens(QStringLiteral("\\mathrel{\\xleftequilibrium{}}")));
        add(QStringLiteral("\\longleftrightarrows"), tokens(QStringLiteral("\\mathrel{\\xrightleftarrows{}}")));
        // These two stand for the bare command, so the labels that follow in the source go to it.
        add(QStringLiteral("\\xRightleftharpoons"), tokens(QStringLiteral("\\xrightequilibrium")));
        add(QStringLiteral("\\xLeftrightharpoons"), tokens(QStringLiteral("\\xleftequilibrium")));
        add(QStringLiteral("\\tripledash"), tokens(ceToTex(QStringLiteral("\\bond{~}"))));
        // `map` is moved from here, and `add` writes through it, so additions must come before
        // this line.
        built.map = MacroTable::fixedMacros(std::move(map));
        return built;
    }();
    return table;
}

} // namespace ivra::latex::extensions
