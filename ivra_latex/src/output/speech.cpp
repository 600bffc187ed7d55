/*
 * Walks a parsed formula and turns it into one spoken sentence. A word table is chosen for the
 * language, and a Speaker recurses over the nodes and appends to a single string through say() and
 * attach(). Sibling lists pass through nodes(), which first looks for constructs spread over
 * several siblings, such as bra-kets, paired bars and digit runs, and hands the remaining items to
 * node(). Members for the enclosing fence and set braces carry context down the recursion and are
 * restored on the way out, because the meaning of a vertical bar depends on them.
 */
#include "ivra_latex/src/output/speech.h"

#include "ivra_latex/src/ast/diagrams.h"
#include "ivra_latex/src/output/speech_names.h"
#include "ivra_latex/src/output/speech_words.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace ivra::latex {

namespace {

// The vocabulary of one language. Symbols are keyed by their text, phrases and diagram words by
// the internal keys of the tables below. The postfix flag puts words such as "from" and the root
// word after their operand, swapBinomial speaks the lower entry of a binomial first, and english
// allows the fallback to Unicode character names.
struct Words {
    QHash<QString, QString> symbols;
    QHash<QString, QString> phrases;
    QHash<QString, QString> diagram;
    bool postfix = false;
    bool swapBinomial = false;
    bool english = false;
};

// The order is part of the contract: a language table supplies its phrases by index against this
// array, so a row added or moved here needs the same change in the language data.
const char *const kPhrases[][2] = {
    {"squared", "squared"},
    {"cubed", "cubed"},
    {"power", "to the power of"},
    {"endPower", "end exponent"},
    {"sub", "sub"},
    {"over", "over"},
    {"fraction", "the fraction with numerator"},
    {"denominator", "and denominator"},
    {"endFraction", "end fraction"},
    {"sqrt", "the square root of"},
    {"cbrt", "the cube root of"},
    {"root", "the root of index"},
    {"of", "of"},
    {"endRoot", "end root"},
    {"sum", "the sum"},
    {"product", "the product"},
    {"integral", "the integral"},
    {"from", "from"},
    {"to", "to"},
    {"limit", "the limit as"},
    {"open", "open paren"},
    {"close", "close paren"},
    {"binom", "choose"},
    {"matrix", "matrix"},
    {"row", "row"},
    {"column", "column"},
    {"endMatrix", "end matrix"},
    {"cases", "cases"},
    {"otherwise", "otherwise"},
    {"hat", "hat"},
    {"bar", "bar"},
    {"vec", "vector"},
    {"dot", "dot"},
    {"tilde", "tilde"},
    {"table", "table"},
    {"endTable", "end table"},
    {"list", "list"},
    {"item", "item"},
    {"endList", "end list"},
    {"by", "by"},
};

// Phrases that say what a notation means where the symbols alone would
// lose it (fences, bars, primes, braces, rows of an alignment).  Every
// language speaks them in English until it has words of its own.
const char *const kReadingPhrases[][2] = {
    {"openBracket", "open bracket"},
    {"closeBracket", "close bracket"},
    {"openBrace", "open brace"},
    {"closeBrace", "close brace"},
    {"openAngle", "open angle bracket"},
    {"closeAngle", "close angle bracket"},
    {"abs", "absolute value of"},
    {"endAbs", "end absolute value"},
    {"norm", "norm of"},
    {"endNorm", "end norm"},
    {"evaluatedAt", "evaluated at"},
    {"evaluatedFrom", "evaluated from"},
    {"suchThat", "such that"},
    {"given", "given"},
    {"divides", "divides"},
    {"bra", "bra"},
    {"ket", "ket"},
    {"determinant", "determinant of"},
    {"underlined", "underlined"},
    {"with", "with"},
    {"overBrace", "over the brace"},
    {"underBrace", "under the brace"},
    {"prime", "prime"},
    {"doublePrime", "double prime"},
    {"triplePrime", "triple prime"},
    {"quadruplePrime", "quadruple prime"},
    {"case", "case"},
    {"endCases", "end cases"},
    {"endRows", "end rows"},
};

// Keyed by the symbol's text, and matched by index with the language data like the phrases.
// Several characters may share a word, as U+00D7 and U+22C5 both read "times".
const char *const kSymbols[][2] = {
    {"+", "plus"}, {"\u2212", "minus"}, {"\u00B1", "plus or minus"}, {"\u2213", "minus or plus"},
    {"\u00D7", "times"}, {"\u22C5", "times"}, {"\u00F7", "divided by"}, {"\u2217", "times"}, {"/", "over"},
    {"=", "equals"}, {"\u2260", "is not equal to"}, {"<", "is less than"}, {">", "is greater than"},
    {"\u2264", "is less than or equal to"}, {"\u2265", "is greater than or equal to"},
    {"\u2248", "is approximately equal to"}, {"\u2261", "is equivalent to"}, {"\u223C", "is similar to"},
    {"\u2245", "is congruent to"}, {"\u221D", "is proportional to"}, {"\u2208", "is an element of"},
    {"\u2209", "is not an element of"}, {"\u2282", "is a subset of"}, {"\u2286", "is a subset of or equal to"},
    {"\u2283", "is a superset of"}, {"\u222A", "union"}, {"\u2229", "intersection"}, {"\u2216", "set minus"},
    {"\u2192", "goes to"}, {"\u2190", "left arrow"}, {"\u21D2", "implies"}, {"\u27F9", "implies"},
    {"\u21D4", "if and only if"}, {"\u27FA", "if and only if"}, {"\u21A6", "maps to"}, {"\u221E", "infinity"},
    {"\u2202", "partial"}, {"\u2207", "nabla"}, {"\u2200", "for all"}, {"\u2203", "there exists"},
    {"\u2205", "the empty set"}, {"\u00AC", "not"}, {"\u2227", "and"}, {"\u2228", "or"},
    {"\u2218", "composed with"}, {"\u2026", "dot dot dot"}, {"\u22EF", "dot dot dot"}, {"\u2032", "prime"},
    {"\u00B0", "degrees"}, {"!", "factorial"}, {",", "comma"}, {";", "semicolon"}, {":", "colon"},
    {"\u2223", "divides"}, {"\u2225", "is parallel to"}, {"\u22A5", "is perpendicular to"},
    {"\u211D", "the real numbers"}, {"\u2115", "the natural numbers"}, {"\u2124", "the integers"},
    {"\u211A", "the rational numbers"}, {"\u2102", "the complex numbers"}, {"\u03B1", "alpha"},
    {"\u03B2", "beta"}, {"\u03B3", "gamma"}, {"\u03B4", "delta"}, {"\u03F5", "epsilon"}, {"\u03B5", "epsilon"},
    {"\u03B6", "zeta"}, {"\u03B7", "eta"}, {"\u03B8", "theta"}, {"\u03D1", "theta"}, {"\u03B9", "iota"},
    {"\u03BA", "kappa"}, {"\u03BB", "lambda"}, {"\u03BC", "mu"}, {"\u03BD", "nu"}, {"\u03BE", "xi"},
    {"\u03C0", "pi"}, {"\u03C1", "rho"}, {"\u03C3", "sigma"}, {"\u03C4", "tau"}, {"\u03C5", "upsilon"},
    {"\u03D5", "phi"}, {"\u03C6", "phi"}, {"\u03C7", "chi"}, {"\u03C8", "psi"}, {"\u03C9", "omega"},
    {"\u0393", "capital gamma"}, {"\u0394", "capital delta"}, {"\u0398", "capital theta"},
    {"\u039B", "capital lambda"}, {"\u039E", "capital xi"}, {"\u03A0", "capital pi"}, {"\u03A3", "capital sigma"},
    {"\u03A6", "capital phi"}, {"\u03A8", "capital psi"}, {"\u03A9", "capital omega"},
};

// The keys "from", "to" and "by" occur in kPhrases too, so these words need a map of their own; in
// a shared map one wording would overwrite the other.
const char *const kDiagramWords[][2] = {
    {"diagram", "commutative diagram with"}, {"object", "object"}, {"objects", "objects"},
    {"arrow", "arrow"}, {"arrows", "arrows"}, {"from", "from"}, {"to", "to"}, {"labelled", "labelled"},
    {"endDiagram", "end diagram"}, {"proof", "proof tree"}, {"infer", "infer"}, {"and", "and"}, {"by", "by"},
    {"endProof", "end proof tree"},
};

// buildWords() walks the language arrays with these counts, so a length mismatch has to stop the
// build. The asserts compare lengths only; a changed order would still compile and pair keys with
// the wrong words.
static_assert(std::size(kPhrases) == speechdata::kPhraseCount);
static_assert(std::size(kDiagramWords) == speechdata::kDiagramWordCount);
static_assert(std::size(kSymbols) == speechdata::kSymbolCount);

// Also serves as the base that the other languages are copied from and as the fallback for diagram
// words.
const Words &englishWords()
{
    static const Words w = [] {
        Words out;
        for (const auto &p : kPhrases)
            out.phrases.insert(QLatin1String(p[0]), QString::fromUtf8(p[1]));
        // Both phrase tables go into one map, so a key may stand in just one of them; a repeated
        // key would replace the earlier wording without notice.
        for (const auto &p : kReadingPhrases)
            out.phrases.insert(QLatin1String(p[0]), QString::fromUtf8(p[1]));
        for (const auto &s : kSymbols)
            out.symbols.insert(QString::fromUtf8(s[0]), QString::fromUtf8(s[1]));
        for (const auto &d : kDiagramWords)
            out.diagram.insert(QLatin1String(d[0]), QString::fromUtf8(d[1]));
        out.english = true;
        return out;
    }();
    return w;
}

// A language's own words over the English keys, with its order flags.
Words buildWords(SpeechLanguage language)
{
    // Starting from a full English copy means that a key the language does not cover still has a
    // wording.
    Words w = englishWords();
    // The copy brings the English flag with it. Left set, symbols without a translation would be
    // looked up in the Unicode names kept for English.
    w.english = false;
    w.postfix = language == SpeechLanguage::hindi || language == SpeechLanguage::bengali;
    w.swapBinomial = language == SpeechLanguage::french;
    // Without a table of its own the language keeps the English wording, but the order flags set
    // above still apply.
    if (const speechdata::LanguageWords *own = speechdata::languageWords(int(language))) {
        for (size_t i = 0; i < speechdata::kPhraseCount; ++i)
            w.phrases.insert(QLatin1String(kPhrases[i][0]), QString::fromUtf8(own->phrases[i]));
        for (size_t i = 0; i < speechdata::kDiagramWordCount; ++i)
            w.diagram.insert(QLatin1String(kDiagramWords[i][0]), QString::fromUtf8(own->diagram[i]));
        for (size_t i = 0; i < speechdata::kSymbolCount; ++i)
            w.symbols.insert(QString::fromUtf8(kSymbols[i][0]), QString::fromUtf8(own->symbols[i]));
        // The extra names go in last, so they replace an entry with the same key and can also name
        // symbols that kSymbols lacks.
        for (size_t i = 0; i < own->extraCount; ++i)
            w.symbols.insert(QString::fromUtf8(own->extra[i][0]), QString::fromUtf8(own->extra[i][1]));
    }
    return w;
}

// Builds a language's table on its first request and keeps it. Adding another language may move
// the stored values, so the reference is for use within one call, as toSpeech() does.
const Words &wordsFor(SpeechLanguage language)
{
    if (language == SpeechLanguage::english)
        return englishWords();
    static QHash<int, Words> others;
    auto it = others.find(int(language));
    if (it == others.end())
        it = others.insert(int(language), buildWords(language));
    return *it;
}

// The key is a zero-terminated UTF-16 string and not one code unit, so a character outside the
// basic plane can be found by its surrogate pair.
const QHash<QString, QString> &unicodeNames()
{
    static const QHash<QString, QString> m = [] {
        QHash<QString, QString> out;
        out.reserve(speechdata::kUnicodeNamesCount);
        for (int i = 0; i < speechdata::kUnicodeNamesCount; ++i)
            out.insert(QString::fromUtf16(speechdata::kUnicodeNames[i].key),
                       QString::fromUtf8(speechdata::kUnicodeNames[i].name));
        return out;
    }();
    return m;
}

// Accepts ASCII digits alone. Digits of other scripts are therefore not joined into numbers by
// nodes() and are spoken one by one through name().
bool isDigit(const QString &t)
{
    return t.size() == 1 && t.at(0) >= u'0' && t.at(0) <= u'9';
}

// Holds the state of one sentence: the text only grows and is not reset, so each sentence needs
// its own object. The word table is held by reference and must outlive the speaker. Output has to
// go through say() or attach(), since these keep the spacing and length rules.
class Speaker {
public:
    explicit Speaker(const Words &words) : m_words(words) {}

    // The sentence so far: pieces joined by one space, every run of white
    // space made one space, no space at either end.
    QString out;

    // A diagram speaks its cells once per arrow, so a few kilobytes of
    // formula could ask for gigabytes of words; the sentence stops here.
    static constexpr qsizetype kMaxLength = 1000000;
    // Tested before a piece is added, so the sentence can pass the limit by the length of one
    // piece. node() tests it as well, which ends the recursion early instead of walking the rest
    // in silence.
    bool full() const { return out.size() >= kMaxLength; }

    // A space is held back in m_gap and written when the next visible character arrives, which is
    // why no space can end the sentence. With "x" spoken and " plus  y " passed in, the "p" first
    // writes the pending space, the two inner spaces become one, the last stays pending, and the
    // result is "x plus y".
    void say(const QString &text)
    {
        if (full())
            return;
        m_gap = true;
        for (QChar c : text) {
            if (c.isSpace()) {
                m_gap = true;
                continue;
            }
            if (m_gap && !out.isEmpty())
                out += u' ';
            m_gap = false;
            out += c;
        }
        m_gap = true;
    }
    // An unknown key is spoken as it stands, so a missing phrase can be heard and does not vanish.
    QString p(const QString &key) const { return m_words.phrases.value(key, key); }
    // Looks in the language first, then in English, and at last gives the key itself.
    QString dw(const QString &key) const { return m_words.diagram.value(key, englishWords().diagram.value(key, key)); }

    // The table of the language comes first, so its wording wins over the Unicode name. Outside
    // English an unlisted symbol is returned unchanged, which leaves its pronunciation to whatever
    // reads the sentence.
    QString name(const QString &text) const
    {
        if (auto it = m_words.symbols.constFind(text); it != m_words.symbols.constEnd())
            return *it;
        if (m_words.english) {
            if (auto it = unicodeNames().constFind(text); it != unicodeNames().constEnd())
                return *it;
        }
        return text;
    }

    // Gathers the characters of a symbol or of nested rows of symbols, and lets callers recognise
    // an exponent or root index such as 2 or 3 even when braces wrapped it in a row. A node of
    // another kind gives an empty string.
    static QString text(const NodePtr &n)
    {
        if (const auto *s = nodeAs<SymbolNode>(n))
            return s->text;
        if (const auto *r = nodeAs<RowNode>(n)) {
            QString out;
            for (const NodePtr &c : r->nodes)
                out += text(c);
            return out;
        }
        return QString();
    }

    // Tells whether an operand is short enough to be spoken without a closing phrase. A row of up
    // to three ordinary symbols passes, so 2ab is simple; abcd is not, having four, and neither is
    // a+b, because the plus is a binary atom. A row around one node is as simple as that node.
    static bool simple(const NodePtr &n)
    {
        if (nodeAs<TextNode>(n) || nodeAs<SymbolNode>(n))
            return true;
        const auto *r = nodeAs<RowNode>(n);
        if (!r)
            return false;
        // An empty row has nothing whose end would need marking. The test stands before front() is
        // used further down.
        if (r->nodes.isEmpty())
            return true;
        const bool allOrd = std::all_of(r->nodes.begin(), r->nodes.end(), [](const NodePtr &c) {
            const auto *s = nodeAs<SymbolNode>(c);
            return s && s->atom == AtomType::ord;
        });
        if (allOrd)
            return r->nodes.size() <= 3;
        if (r->nodes.size() == 1)
            return simple(r->nodes.front());
        return false;
    }

    // The opening and closing phrase keys of a \\left delimiter.
    static const std::pair<const char *, const char *> *fenceWords(const QString &left)
    {
        // Static, because the caller keeps the returned pointer while it speaks the whole body
        // between the two phrases.
        static const std::pair<const char *, const char *> paren{"open", "close"}, bracket{"openBracket", "closeBracket"},
            brace{"openBrace", "closeBrace"}, angle{"openAngle", "closeAngle"};
        if (left == u"(")
            return &paren;
        if (left == u"[")
            return &bracket;
        if (left == u"{")
            return &brace;
        if (left == u"\u27E8")
            return &angle;
        // Null tells the caller to speak neither an opening nor a closing phrase.
        return nullptr;
    }

    // Appends to the last piece without a space (a comma after a row).
    void attach(const QString &text)
    {
        // The pending gap from the last say() is left alone, so the next piece still gets its
        // space: "x" plus a comma and then "row 2:" gives "x, row 2:". With nothing spoken yet the
        // text is dropped, so a sentence cannot begin with a comma.
        if (!full() && !out.isEmpty())
            out += text;
    }

    // The twin kind is the double bar of a norm. Bars pair up with their own kind, so the two must
    // stay distinct.
    enum class Bar { none, single, twin };

    // The character alone does not settle the meaning: U+2223 also has the entry "divides" in
    // kSymbols. Callers that need a real bar check the atom class and the command too, as barOf()
    // does.
    static bool isBarText(const QString &d) { return d == u"|" || d == u"\u2223"; }
    static bool isTwinBarText(const QString &d) { return d == u"\u2225" || d == u"\u2016"; }

    // A vertical bar written as one (| \vert \lvert \rvert, \| \Vert
    // \lVert \rVert): not \mid, \parallel or a relation.
    static Bar barOf(const NodePtr &n)
    {
        const auto *s = nodeAs<SymbolNode>(n);
        // A relation or binary atom stands between two operands and so cannot enclose one.
        if (!s || s->atom == AtomType::rel || s->atom == AtomType::bin)
            return Bar::none;
        // These commands are refused whatever atom class the symbol has, so a divides sign does
        // not open an absolute value.
        if (s->cmd && (*s->cmd == u"\\mid" || *s->cmd == u"\\parallel" || *s->cmd == u"\\divides"))
            return Bar::none;
        if (isBarText(s->text))
            return Bar::single;
        if (isTwinBarText(s->text))
            return Bar::twin;
        return Bar::none;
    }

    // A delimiter by its name; a bar as the vertical line it draws (∣ as a
    // delimiter divides nothing).
    QString barName(const QString &d) const
    {
        // The lookup uses the ASCII bar even for U+2223, since that character would be found in
        // kSymbols as "divides".
        if (isBarText(d))
            return name(QStringLiteral("|"));
        if (isTwinBarText(d))
            return name(QStringLiteral("\u2016"));
        return name(d);
    }

    // A bar as an item of a list: a bar symbol or a sized bar delimiter
    // (\bigl| \Big\|), alone or as the base of scripts, which only a closing
    // bar carries (|x|^2, \|v\|_2).
    struct ListBar {
        // Test this first: scripts is filled in for a scripted item before it is known whether its
        // base is a bar, so the other fields mean something only when the kind is not none.
        Bar kind = Bar::none;
        AtomType atom = AtomType::ord;
        // Points into the node tree without owning it, so it is valid as long as the list item it
        // came from.
        const ScriptsNode *scripts = nullptr;
    };

    static ListBar listBarOf(const NodePtr &n)
    {
        ListBar bar;
        NodePtr base = n;
        if (const auto *s = nodeAs<ScriptsNode>(n)) {
            // A scripts node with neither script is reported as no bar at all, whatever its base
            // is.
            if (!s->sub && !s->sup)
                return bar;
            bar.scripts = s;
            base = s->base;
        }
        if (const auto *d = nodeAs<DelimSizeNode>(base)) {
            // A sized delimiter knows its own side: \bigl| carries an opening atom and \bigr| a
            // closing one, which closingBar() uses for nesting.
            bar.kind = isBarText(d->delim) ? Bar::single : isTwinBarText(d->delim) ? Bar::twin : Bar::none;
            bar.atom = d->atom;
            return bar;
        }
        bar.kind = barOf(base);
        // The cast cannot give null here, because barOf() reports a bar for symbol nodes alone.
        if (bar.kind != Bar::none)
            bar.atom = nodeAs<SymbolNode>(base)->atom;
        return bar;
    }

    // The index of the bar that closes the one at `open` in the list, or -1.
    static qsizetype closingBar(const NodeList &list, qsizetype open)
    {
        const ListBar opening = listBarOf(list[open]);
        // A scripted bar or one with a closing atom can end a pair but not begin one. In |x|^2
        // this keeps the second bar from opening a new pair.
        if (opening.kind == Bar::none || opening.scripts || opening.atom == AtomType::close)
            return -1;
        // Counts the explicitly opening bars of the same kind that are still open. For \lvert a
        // \lvert b \rvert \rvert the inner \lvert raises the depth to 1, the first \rvert lowers
        // it to 0, and the second is returned. A plain bar has no side, so it closes the innermost
        // open one; |a|b| therefore pairs its first two bars.
        int depth = 0;
        for (qsizetype j = open + 1; j < list.size(); ++j) {
            const ListBar bar = listBarOf(list[j]);
            // Bars of the other kind are passed over, so a norm inside an absolute value does not
            // end it.
            if (bar.kind != opening.kind)
                continue;
            if (bar.atom == AtomType::open && !bar.scripts)
                ++depth;
            else if (depth > 0)
                --depth;
            else
                return j;
        }
        return -1;
    }

    // The scripts a closing bar carries, spoken after what it closes.
    void barScripts(const ScriptsNode &s)
    {
        // Uses the order of scripts(): primes, subscript, then the rest of the superscript. It
        // follows the closing phrase, if there is one, so |x|^2 becomes "absolute value of x
        // squared".
        NodePtr sup;
        primes(s.sup ? leadingPrimes(s.sup, &sup) : 0);
        if (s.sub) {
            say(p(QStringLiteral("sub")));
            node(s.sub);
        }
        if (sup)
            power(sup);
    }

    // The atom class must match as well, so an angle bracket that was given another role is not
    // counted as a delimiter.
    static bool isAngle(const NodePtr &n, const char16_t *text, AtomType atom)
    {
        const auto *s = nodeAs<SymbolNode>(n);
        return s && s->text == QStringView(text) && s->atom == atom;
    }

    // Where the angle bracket that closes the one at `open` stands, or -1.
    static qsizetype closingAngle(const NodeList &list, qsizetype open, qsizetype end)
    {
        int depth = 0;
        // The decrement happens on closing brackets alone, and a depth of zero before it means the
        // match. In ⟨a⟨b⟩c⟩ the inner opening raises the depth to 1, the first closing one lowers
        // it to 0, and the last one is returned. The end position itself is not examined.
        for (qsizetype j = open + 1; j < end; ++j) {
            if (isAngle(list[j], u"\u27E8", AtomType::open))
                ++depth;
            else if (isAngle(list[j], u"\u27E9", AtomType::close) && depth-- == 0)
                return j;
        }
        return -1;
    }

    // The single bar between two positions of a list that is not inside a
    // bracket of its own, or -1.
    static qsizetype loneBar(const NodeList &list, qsizetype from, qsizetype to)
    {
        qsizetype found = -1;
        int depth = 0;
        for (qsizetype j = from; j < to; ++j) {
            // Ordinary opening and closing atoms hide what lies between them. A closing atom
            // without a partner is ignored, so the depth cannot go below zero.
            if (const auto *s = nodeAs<SymbolNode>(list[j])) {
                if (s->atom == AtomType::open)
                    ++depth;
                else if (s->atom == AtomType::close && depth > 0)
                    --depth;
            }
            if (depth == 0 && (listBarOf(list[j]).kind == Bar::single && !listBarOf(list[j]).scripts)) {
                // A second bar makes the split ambiguous, so the search gives up; ⟨a|b|c⟩ is then
                // not read as one bra and one ket.
                if (found >= 0)
                    return -1;
                found = j;
            }
        }
        return found;
    }

    // \left\langle ψ \middle| φ \right\rangle: the same bra and ket.
    bool braKetFence(const RowNode &body)
    {
        // The whole body is scanned before a word is spoken. A refusal therefore leaves the
        // sentence untouched, and the caller can still read the fence in the ordinary way.
        qsizetype bar = -1;
        for (qsizetype j = 0; j < body.nodes.size(); ++j) {
            const auto *m = nodeAs<MiddleNode>(body.nodes[j]);
            if (!m)
                continue;
            // A second \middle, or one that is not a single bar, means this is no bra-ket.
            if (bar >= 0 || !isBarText(m->delim))
                return false;
            bar = j;
        }
        if (bar < 0)
            return false;
        say(p(QStringLiteral("bra")));
        nodes(body.nodes.mid(0, bar));
        say(p(QStringLiteral("ket")));
        nodes(body.nodes.mid(bar + 1));
        return true;
    }

    // Dirac's notation, ⟨ψ|φ⟩, ⟨ψ| and |φ⟩: bra and ket, not an angle
    // bracket and a vertical line.  Returns the last index it spoke, or -1.
    qsizetype braKet(const NodeList &list, qsizetype i)
    {
        // For ⟨ψ|φ⟩ at indexes 0 to 4 the closing bracket is found at 4 and the bar at 2, so index
        // 1 is spoken after "bra", index 3 after "ket", and 4 is returned. As in braKetFence(),
        // each refusal comes before anything is said.
        if (isAngle(list[i], u"\u27E8", AtomType::open)) {
            const qsizetype close = closingAngle(list, i, list.size());
            // Without a closing bracket the search runs to the end of the list, which lets a bra
            // stand alone as in ⟨ψ|.
            const qsizetype bar = loneBar(list, i + 1, close < 0 ? list.size() : close);
            if (bar < 0)
                return -1;
            say(p(QStringLiteral("bra")));
            nodes(list.mid(i + 1, bar - i - 1));
            // The bra ends at its bar, and what follows is left for nodes() to speak.
            if (close < 0)
                return bar;
            say(p(QStringLiteral("ket")));
            nodes(list.mid(bar + 1, close - bar - 1));
            return close;
        }
        const ListBar bar = listBarOf(list[i]);
        // A ket begins with a plain bar symbol. Sized and scripted bars are left to the pairing of
        // closingBar().
        if (bar.kind != Bar::single || bar.scripts || !nodeAs<SymbolNode>(list[i]))
            return -1;
        for (qsizetype j = i + 1; j < list.size(); ++j) {
            // Another bar or an opening angle before the closing one shows that this is not a ket.
            // For |x| the search stops at the second bar, and nodes() goes on to try an absolute
            // value.
            if (isAngle(list[j], u"\u27E8", AtomType::open) || listBarOf(list[j]).kind != Bar::none)
                return -1;
            if (isAngle(list[j], u"\u27E9", AtomType::close)) {
                say(p(QStringLiteral("ket")));
                nodes(list.mid(i + 1, j - i - 1));
                return j;
            }
        }
        return -1;
    }

    // Absolute value or norm around the spoken body.
    void fenced(Bar kind, const std::function<void()> &body, bool simpleBody)
    {
        // The body comes as a callback because it has to be spoken between two phrases, and the
        // callers pass either a slice of a list or one node. A simple body drops the closing
        // phrase: |x| is "absolute value of x", while |x+1| is "absolute value of x plus 1 end
        // absolute value".
        say(p(kind == Bar::twin ? QStringLiteral("norm") : QStringLiteral("abs")));
        body();
        if (!simpleBody)
            say(p(kind == Bar::twin ? QStringLiteral("endNorm") : QStringLiteral("endAbs")));
    }

    // \mid after "P(" or "Pr(" reads "given", inside set-builder braces
    // "such that", elsewhere (3 \mid 12) "divides".
    QString midWord(const NodeList &list, qsizetype at) const
    {
        // Tested before the braces, so that a conditional probability written inside a set still
        // reads "given".
        if (givenAt(list, at))
            return p(QStringLiteral("given"));
        // The counter covers braces written with \left\{, whose body is a list of its own; the
        // backward search covers plain brace symbols in this same list.
        if (setBraces > 0 || openBraceBefore(list, at))
            return p(QStringLiteral("suchThat"));
        return p(QStringLiteral("divides"));
    }

    // Whether a "{" before `at` in the list is still open there.
    static bool openBraceBefore(const NodeList &list, qsizetype at)
    {
        // Walks backwards and counts closing braces, each of which uses up one opening brace. With
        // {a}b the closing brace sets the count to 1, the opening one takes it back to 0, and the
        // result is false.
        int closes = 0;
        for (qsizetype k = at - 1; k >= 0; --k) {
            const auto *s = nodeAs<SymbolNode>(list[k]);
            if (!s)
                continue;
            if (s->text == u"}")
                ++closes;
            else if (s->text == u"{" && closes-- == 0)
                return true;
        }
        return false;
    }

    // Finds the innermost parenthesis still open before the position and looks at what stands in
    // front of it. In P(f(x) \mid y) the pair around x cancels out, and the outer parenthesis
    // follows P, so the answer is yes. Outer parentheses are not consulted once the innermost has
    // decided.
    static bool givenAt(const NodeList &list, qsizetype at)
    {
        int closes = 0;
        for (qsizetype k = at - 1; k >= 0; --k) {
            const auto *s = nodeAs<SymbolNode>(list[k]);
            if (s && s->text == u")") {
                ++closes;
            } else if (s && s->text == u"(") {
                if (closes-- > 0)
                    continue;
                return k > 0 && isProbabilityHead(list[k - 1]);
            }
        }
        return false;
    }

    // P, ℙ, E or \Pr: what a bar in the parentheses after it reads "given".
    static bool isProbabilityHead(const NodePtr &n)
    {
        if (const auto *before = nodeAs<SymbolNode>(n))
            return before->text == u"P" || before->text == u"\u2119" || before->text == u"E";
        // \Pr is an operator node and not a symbol, so it is recognised by its command.
        if (const auto *op = nodeAs<OpNode>(n))
            return op->cmd == QStringLiteral("\\Pr");
        return false;
    }

    // Speaks the nodes in order; a run of digit symbols (with inner
    // decimal points) is one number, a pair of bars an absolute value or a
    // norm.
    void nodes(const NodeList &list)
    {
        for (qsizetype i = 0; i < list.size(); ++i) {
            // The bra-ket test has to come before the pairing of bars, because a ket also begins
            // with a bar and a later bar in the list could be taken for its partner.
            if (const qsizetype last = braKet(list, i); last >= i) {
                i = last;
                continue;
            }
            if (const qsizetype close = closingBar(list, i); close > i) {
                // Adjacent bars give an empty inner list, which counts as simple, so just the
                // opening phrase is spoken.
                const NodeList inner = list.mid(i + 1, close - i - 1);
                fenced(listBarOf(list[i]).kind, [&] { nodes(inner); },
                       simple(std::make_shared<RowNode>(list[i]->span, inner)));
                // The scripts hang on the closing bar, which is not passed to node(); they would
                // be lost if they were not spoken here.
                if (const ScriptsNode *scripts = listBarOf(list[close]).scripts)
                    barScripts(*scripts);
                i = close;
                continue;
            }
            const auto *s = nodeAs<SymbolNode>(list[i]);
            // Handled in the list and not in node(), since the word depends on the neighbours that
            // node() does not see.
            if (s && s->cmd == QStringLiteral("\\mid")) {
                say(midWord(list, i));
                continue;
            }
            // The parser's digits arrive as separate symbols. For 3.14 the number grows from "3"
            // to "3.", "3.1" and "3.14", and is then spoken as one piece, without which each digit
            // would be a word of its own.
            if (s && isDigit(s->text)) {
                QString number = s->text;
                qsizetype j = i + 1;
                for (; j < list.size(); ++j) {
                    const auto *t = nodeAs<SymbolNode>(list[j]);
                    if (!t)
                        break;
                    if (isDigit(t->text)) {
                        number += t->text;
                        continue;
                    }
                    // A point joins the number when a digit follows and no point has been taken
                    // yet. A full stop after 5 thus stays outside, and 1.2.3 is read as 1.2, the
                    // point and 3.
                    const auto *after = j + 1 < list.size() ? nodeAs<SymbolNode>(list[j + 1]) : nullptr;
                    if (t->text == QLatin1String(".") && after && isDigit(after->text) && !number.contains(u'.')) {
                        number += u'.';
                        continue;
                    }
                    break;
                }
                say(number);
                // The index j is the first item not taken, and the loop's own increment moves on
                // to it.
                i = j - 1;
                continue;
            }
            if (nodeAs<LeftRightNode>(list[i])) {
                // Tells the fence that a probability head stands before it, which the leftRight
                // case turns into the meaning of a \middle bar. The former value is put back
                // afterwards so that an outer fence keeps its own.
                const bool given = std::exchange(fenceGiven, i > 0 && isProbabilityHead(list[i - 1]));
                node(list[i]);
                fenceGiven = given;
                continue;
            }
            node(list[i]);
        }
    }

    // The exponent is compared as text, so a braced 2 is still "squared". Others name their end
    // only when they are not simple: x^{10} ends after the number, while x^{n+1} is "x to the
    // power of n plus 1 end exponent".
    void power(const NodePtr &sup)
    {
        const QString t = text(sup);
        if (t == QLatin1String("2")) {
            say(p(QStringLiteral("squared")));
        } else if (t == QLatin1String("3")) {
            say(p(QStringLiteral("cubed")));
        } else {
            say(p(QStringLiteral("power")));
            node(sup);
            if (!simple(sup))
                say(p(QStringLiteral("endPower")));
        }
    }

    // The command is checked with the character, so a prime character that came from another
    // command stays an ordinary superscript.
    static bool isPrime(const NodePtr &n)
    {
        const auto *s = nodeAs<SymbolNode>(n);
        return s && s->text == u"\u2032" && s->cmd && (*s->cmd == u"'" || *s->cmd == u"\\prime");
    }

    // The primes that open a superscript, and what follows them.
    static int leadingPrimes(const NodePtr &sup, NodePtr *rest)
    {
        *rest = sup;
        // A superscript that is one prime leaves nothing over, and the null tells the caller to
        // skip power(). Callers pass a superscript that exists.
        if (isPrime(sup)) {
            *rest = nullptr;
            return 1;
        }
        const auto *row = nodeAs<RowNode>(sup);
        if (!row)
            return 0;
        qsizetype n = 0;
        // For x'^2 the row holds a prime and a 2, so one prime is counted and the rest becomes a
        // row with the 2. power() still says "squared" for it, because text() looks into rows.
        while (n < row->nodes.size() && isPrime(row->nodes[n]))
            ++n;
        // With no prime in front, the rest is still the whole superscript as set at the top.
        if (n == 0)
            return 0;
        *rest = n < row->nodes.size() ? std::make_shared<RowNode>(sup->span, row->nodes.mid(n)) : nullptr;
        return int(n);
    }

    // Four is the largest count with a phrase of its own, so higher counts are put together: 6
    // gives "quadruple prime" and then "double prime". Zero says nothing, which lets callers pass
    // the count without a test.
    void primes(int count)
    {
        static const char *const words[] = {"prime", "doublePrime", "triplePrime", "quadruplePrime"};
        for (; count > 4; count -= 4)
            say(p(QLatin1String(words[3])));
        if (count > 0)
            say(p(QLatin1String(words[count - 1])));
    }

    // A bar after the body with scripts: the evaluation bar.
    static bool isEvaluationBar(const NodePtr &base, NodePtr *body)
    {
        // In this form the bar's node contains the expression being evaluated, so the body is
        // handed back for the caller to speak.
        if (const auto *l = nodeAs<LeftRightNode>(base); l && l->left == u"." && isBarText(l->right)) {
            *body = l->body;
            return true;
        }
        *body = nullptr;
        // Here the bar stands alone and its expression came earlier in the list. The body stays
        // null, and node() accepts that and says nothing.
        if (const auto *d = nodeAs<DelimSizeNode>(base))
            return isBarText(d->delim);
        const auto *s = nodeAs<SymbolNode>(base);
        return s && isBarText(s->text) && !(s->cmd && *s->cmd == u"\\mid");
    }

    // Bases whose scripts have a meaning of their own are taken first: operators with limits,
    // evaluation bars and labelled braces. What is left is read as primes, subscript and power.
    void scripts(const ScriptsNode &s)
    {
        if (const auto *o = nodeAs<OpNode>(s.base)) {
            op(*o, s.sub, s.sup);
            return;
        }
        NodePtr body;
        // A scripted bar that has a partner was already taken by nodes() as a norm or an absolute
        // value, so a bar in a list reaches this test when it found none.
        if ((s.sub || s.sup) && isEvaluationBar(s.base, &body)) {
            node(body);
            // Two scripts are the bounds of a difference and are read from lower to upper, as in
            // "evaluated from 0 to 1"; a single one is a point, read "evaluated at".
            if (s.sub && s.sup) {
                say(p(QStringLiteral("evaluatedFrom")));
                node(s.sub);
                say(p(QStringLiteral("to")));
                node(s.sup);
            } else {
                say(p(QStringLiteral("evaluatedAt")));
                node(s.sub ? s.sub : s.sup);
            }
            return;
        }
        if (const auto *b = nodeAs<BraceNode>(s.base)) {
            // The label of a brace says what the brace gathers.
            const NodePtr &label = b->over ? s.sup : s.sub;
            // The body is spoken directly, so that the label can follow it as "with ... over the
            // brace" and is not taken for an exponent or index.
            node(b->body);
            if (label) {
                attach(QStringLiteral(","));
                say(p(QStringLiteral("with")));
                node(label);
                say(p(b->over ? QStringLiteral("overBrace") : QStringLiteral("underBrace")));
            }
            // The comparison with the label keeps it from being spoken twice. The script on the
            // other side of the brace remains an ordinary subscript or power.
            if (s.sub && s.sub != label) {
                say(p(QStringLiteral("sub")));
                node(s.sub);
            }
            if (s.sup && s.sup != label)
                power(s.sup);
            return;
        }
        node(s.base);
        NodePtr sup;
        // Primes go before the subscript, so f'_1 is "f prime sub 1" and the prime is not heard as
        // part of the index.
        primes(s.sup ? leadingPrimes(s.sup, &sup) : 0);
        if (s.sub) {
            say(p(QStringLiteral("sub")));
            node(s.sub);
        }
        if (sup)
            power(sup);
    }

    // Speaks an operator together with its limits. Either limit may be null, and node() passes
    // both as null for an operator that has no scripts.
    void op(const OpNode &o, const NodePtr &sub, const NodePtr &sup)
    {
        QString word;
        // The drawn symbol decides and not the command, so different commands that draw the same
        // sign are read alike. Double, triple and contour integrals share the word of the single
        // one.
        if (const auto *s = nodeAs<SymbolNode>(o.body)) {
            if (s->text == QStringLiteral("\u2211"))
                word = QStringLiteral("sum");
            else if (s->text == QStringLiteral("\u220F"))
                word = QStringLiteral("product");
            else if (s->text == QStringLiteral("\u222B") || s->text == QStringLiteral("\u222C") ||
                     s->text == QStringLiteral("\u222D") || s->text == QStringLiteral("\u222E"))
                word = QStringLiteral("integral");
        }
        if (!word.isEmpty()) {
            say(p(word));
            if (sub) {
                // Postfix languages put the word after its limit. Otherwise a sum from i=1 to n is
                // "the sum from i equals 1 to n of".
                if (m_words.postfix) {
                    node(sub);
                    say(p(QStringLiteral("from")));
                } else {
                    say(p(QStringLiteral("from")));
                    node(sub);
                }
            }
            if (sup) {
                if (m_words.postfix) {
                    node(sup);
                    say(p(QStringLiteral("to")));
                } else {
                    say(p(QStringLiteral("to")));
                    node(sup);
                }
            }
            // A sum or product needs the "of" to separate the upper limit from the summand; the
            // integral goes on without it.
            if (word != QLatin1String("integral"))
                say(p(QStringLiteral("of")));
            return;
        }
        // The limit phrase ends in "as" and needs the subscript to complete it: "the limit as x
        // goes to 0 of". Without a subscript the operator is spoken by its name below.
        if (o.cmd == QStringLiteral("\\lim") && sub) {
            say(p(QStringLiteral("limit")));
            node(sub);
            say(p(QStringLiteral("of")));
            return;
        }
        // A body without symbol text falls back to the command without its backslash. A body that
        // is one symbol goes through name() instead, so it gets its word and not its character.
        QString spoken = text(o.body);
        if (spoken.isEmpty())
            spoken = o.cmd ? QString(*o.cmd).remove(u'\\') : QString();
        if (const auto *s = nodeAs<SymbolNode>(o.body))
            spoken = name(s->text);
        say(spoken);
        if (sub) {
            say(p(QStringLiteral("sub")));
            node(sub);
        }
        if (sup)
            power(sup);
    }

    // Tells whether all the text under a node is one bullet-like mark. Such a mark is announced as
    // "item", whereas numbers and custom marks are spoken themselves.
    static bool isListMark(const NodePtr &n)
    {
        static const QSet<QString> marks = {QStringLiteral("\u2022"), QStringLiteral("\u2013"),
                                            QStringLiteral("\u2217"), QStringLiteral("\u00B7")};
        QString all;
        // An explicit stack replaces recursion. Children are pushed in reverse so that they come
        // off in reading order, which keeps the gathered text in sequence.
        std::vector<NodePtr> stack{n};
        while (!stack.empty()) {
            const NodePtr cur = stack.back();
            stack.pop_back();
            if (!cur)
                continue;
            if (const auto *t = nodeAs<TextNode>(cur))
                all += t->text;
            const NodeList kids = cur->children();
            for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                stack.push_back(*it);
        }
        return marks.contains(all.trimmed());
    }

    // The branches run from the most specific reading to the most general: cases, lists, tables,
    // matrices, alignments of several rows, and at last plain cells. Lists and tables are known by
    // environment name, so they are tested before the array kind that would read them as matrices.
    void array(const ArrayNode &a)
    {
        static const QSet<QString> lists = {QStringLiteral("itemize"), QStringLiteral("enumerate"),
                                            QStringLiteral("description")};
        // The start index lets a list skip the mark in its first cell, which has been dealt with
        // separately.
        auto cells = [this](const ArrayRow &r, qsizetype from = 0) {
            for (qsizetype i = from; i < r.cells.size(); ++i)
                node(r.cells[i]);
        };
        // Numbered rows, each but the last ended by a comma.
        auto numbered = [&](const QString &word) {
            for (qsizetype i = 0; i < a.f.rows.size(); ++i) {
                // The number and the colon are joined before say(), since separate pieces would
                // get a space between them. Two rows become "row 1: a, row 2: b".
                say(p(word) + u' ' + QString::number(i + 1) + u':');
                cells(a.f.rows[i]);
                if (i + 1 < a.f.rows.size())
                    attach(QStringLiteral(","));
            }
        };
        if (a.f.arrayKind == ArrayKind::cases) {
            say(p(QStringLiteral("cases")));
            numbered(QStringLiteral("case"));
            say(p(QStringLiteral("endCases")));
            return;
        }
        if (lists.contains(a.f.env)) {
            say(p(QStringLiteral("list")));
            for (const ArrayRow &r : a.f.rows) {
                // A row with fewer than two cells has no separate mark, so all of it is content.
                if (r.cells.size() < 2) {
                    cells(r);
                    continue;
                }
                const NodePtr &mark = r.cells.front();
                const auto *row = nodeAs<RowNode>(mark);
                // An empty mark is passed over in silence, and the content of the item still
                // follows.
                if (row && row->nodes.isEmpty()) {
                } else if (isListMark(mark)) {
                    say(p(QStringLiteral("item")));
                } else {
                    node(mark);
                }
                cells(r, 1);
            }
            say(p(QStringLiteral("endList")));
            return;
        }
        if (a.f.env == QLatin1String("tabular") || a.f.env == QLatin1String("table") ||
            a.f.env == QLatin1String("table*")) {
            say(p(QStringLiteral("table")));
            for (qsizetype i = 0; i < a.f.rows.size(); ++i) {
                say(p(QStringLiteral("row")) + u' ' + QString::number(i + 1));
                cells(a.f.rows[i]);
            }
            say(p(QStringLiteral("endTable")));
            return;
        }
        if (a.f.arrayKind == ArrayKind::matrix || a.f.arrayKind == ArrayKind::array) {
            // A prefix test also takes in starred names. It is case-sensitive, which is what
            // separates the determinant with single bars from the norm with double ones.
            if (a.f.env.startsWith(QLatin1String("vmatrix")))
                say(p(QStringLiteral("determinant")));
            else if (a.f.env.startsWith(QLatin1String("Vmatrix")))
                say(p(QStringLiteral("norm")));
            // Rows may differ in length, so the widest one gives the column count: rows of 2 and 3
            // cells are announced as "2 by 3 matrix".
            qsizetype columns = 0;
            for (const ArrayRow &r : a.f.rows)
                columns = std::max(columns, r.cells.size());
            say(QString::number(a.f.rows.size()) + u' ' + p(QStringLiteral("by")) + u' ' + QString::number(columns) +
                u' ' + p(QStringLiteral("matrix")));
            for (qsizetype i = 0; i < a.f.rows.size(); ++i) {
                say(p(QStringLiteral("row")) + u' ' + QString::number(i + 1));
                cells(a.f.rows[i]);
            }
            say(p(QStringLiteral("endMatrix")));
            return;
        }
        const bool alignment = a.f.arrayKind == ArrayKind::aligned || a.f.arrayKind == ArrayKind::gathered ||
                               a.f.arrayKind == ArrayKind::equation || a.f.arrayKind == ArrayKind::multline;
        // One row needs no numbering, so a single-line alignment is read like the plain formula.
        if (alignment && a.f.rows.size() >= 2) {
            numbered(QStringLiteral("row"));
            say(p(QStringLiteral("endRows")));
            return;
        }
        for (const ArrayRow &r : a.f.rows)
            cells(r);
    }

    // Speaks the statement of one step, with its leading part first when there is one.
    void conclusion(const ProofStep &s)
    {
        if (s.before)
            node(s.before);
        node(s.conclusion);
    }

    // Bounded by the parser's nesting limit on premise chains.
    void step(const ProofStep &s)
    {
        // Premises are spoken before the step they support, so each inference rests on statements
        // already heard. A proof of C from A and B becomes "from A and B infer C".
        for (const ProofStep &premise : s.premises)
            step(premise);
        // A leaf has no inference to speak. Its statement is heard in the "from" part of the step
        // below it.
        if (s.premises.isEmpty())
            return;
        say(dw(QStringLiteral("from")));
        for (qsizetype i = 0; i < s.premises.size(); ++i) {
            if (i > 0)
                say(dw(QStringLiteral("and")));
            conclusion(s.premises[i]);
        }
        say(dw(QStringLiteral("infer")));
        conclusion(s);
        // One label is spoken, and the right one is preferred when a step has both.
        const auto label = s.right ? s.right : s.left;
        if (label) {
            say(dw(QStringLiteral("by")));
            node(label);
        }
    }

    void proofTree(const ProofTreeNode &t)
    {
        say(dw(QStringLiteral("proof")));
        for (const ProofStep &root : t.roots) {
            // step() says nothing for a root without premises, so its statement has to be spoken
            // here.
            if (root.premises.isEmpty())
                conclusion(root);
            step(root);
        }
        say(dw(QStringLiteral("endProof")));
    }

    void diagram(const DiagramNode &d)
    {
        // A row that is empty or holds nothing but spaces is a gap in the grid and not an object.
        // A cell of another node class counts as one.
        auto isObject = [](const NodePtr &cell) {
            const auto *r = nodeAs<RowNode>(cell);
            return !(r && std::all_of(r->nodes.begin(), r->nodes.end(),
                                      [](const NodePtr &n) { return nodeAs<SpaceNode>(n) != nullptr; }));
        };
        qsizetype objects = 0;
        for (const NodeList &row : d.f.rows)
            objects += std::count_if(row.begin(), row.end(), isObject);
        QList<const DiagramArrow *> arrows;
        for (const DiagramArrow &a : d.f.arrows) {
            // Arrows that are not drawn, or that start and end in the same cell, are left out
            // before counting, so the announced number agrees with the arrows spoken below.
            if (a.drawn && (a.fromRow != a.toRow || a.fromColumn != a.toColumn))
                arrows.append(&a);
        }
        // The nouns follow the count, as in "4 objects and 1 arrow".
        say(dw(QStringLiteral("diagram")) + u' ' + QString::number(objects) + u' ' +
            dw(objects == 1 ? QStringLiteral("object") : QStringLiteral("objects")) + u' ' + dw(QStringLiteral("and")) +
            u' ' + QString::number(arrows.size()) + u' ' +
            dw(arrows.size() == 1 ? QStringLiteral("arrow") : QStringLiteral("arrows")));
        // An arrow may point outside the grid, and rows may differ in length. Such an end gives
        // null and is left unnamed, while the arrow is still spoken. The row is checked before it
        // is used to look up the cell.
        auto cellAt = [&d](qint64 r, qint64 c) -> NodePtr {
            if (r < 0 || r >= d.f.rows.size() || c < 0 || c >= d.f.rows[r].size())
                return nullptr;
            return d.f.rows[r][c];
        };
        for (const DiagramArrow *a : arrows) {
            say(dw(QStringLiteral("from")));
            if (NodePtr c = cellAt(a->fromRow, a->fromColumn))
                node(c);
            say(dw(QStringLiteral("to")));
            if (NodePtr c = cellAt(a->toRow, a->toColumn))
                node(c);
            for (const DiagramLabel &l : a->labels) {
                say(dw(QStringLiteral("labelled")));
                node(l.content);
            }
        }
        say(dw(QStringLiteral("endDiagram")));
    }

    // Speaks one node by its class. Null is accepted and says nothing, so callers can pass
    // optional children untested. The casts rely on nodeClass naming the real type of the node.
    void node(const NodePtr &n)
    {
        if (!n || full())
            return;
        switch (n->nodeClass) {
        case NodeClass::row:
            nodes(static_cast<const RowNode &>(*n).nodes);
            return;
        case NodeClass::symbol:
            say(name(static_cast<const SymbolNode &>(*n).text));
            return;
        case NodeClass::text:
            say(static_cast<const TextNode &>(*n).text.trimmed());
            return;
        case NodeClass::frac: {
            const auto &f = static_cast<const FracNode &>(*n);
            // Parentheses without a fraction bar are a binomial. French takes the lower entry
            // first, so "choose" and its translation stand between the entries in either order.
            if (!f.hasBar && f.left == QStringLiteral("(")) {
                const NodePtr &first = m_words.swapBinomial ? f.den : f.num;
                const NodePtr &second = m_words.swapBinomial ? f.num : f.den;
                node(first);
                say(p(QStringLiteral("binom")));
                node(second);
            } else if (simple(f.num) && simple(f.den)) {
                node(f.num);
                say(p(QStringLiteral("over")));
                node(f.den);
            } else {
                say(p(QStringLiteral("fraction")));
                node(f.num);
                say(p(QStringLiteral("denominator")));
                node(f.den);
                say(p(QStringLiteral("endFraction")));
            }
            return;
        }
        case NodeClass::scripts:
            scripts(static_cast<const ScriptsNode &>(*n));
            return;
        case NodeClass::sqrt: {
            const auto &s = static_cast<const SqrtNode &>(*n);
            const bool cube = s.index && text(s.index) == QLatin1String("3");
            // Postfix languages speak the radicand first and the kind of root after it, with no
            // closing phrase.
            if (m_words.postfix) {
                node(s.body);
                if (!s.index) {
                    say(p(QStringLiteral("sqrt")));
                } else if (cube) {
                    say(p(QStringLiteral("cbrt")));
                } else {
                    say(p(QStringLiteral("root")));
                    node(s.index);
                }
                return;
            }
            if (!s.index) {
                say(p(QStringLiteral("sqrt")));
            } else if (cube) {
                say(p(QStringLiteral("cbrt")));
            } else {
                say(p(QStringLiteral("root")));
                node(s.index);
                say(p(QStringLiteral("of")));
            }
            node(s.body);
            // A longer radicand needs its end marked: without it, the root of x+1 would sound the
            // same as the root of x followed by plus 1.
            if (!simple(s.body))
                say(p(QStringLiteral("endRoot")));
            return;
        }
        case NodeClass::op:
            op(static_cast<const OpNode &>(*n), nullptr, nullptr);
            return;
        case NodeClass::leftRight: {
            const auto &l = static_cast<const LeftRightNode &>(*n);
            const Bar left = isBarText(l.left) ? Bar::single : isTwinBarText(l.left) ? Bar::twin : Bar::none;
            const Bar right = isBarText(l.right) ? Bar::single : isTwinBarText(l.right) ? Bar::twin : Bar::none;
            // Equal bars on both sides enclose an absolute value or a norm. Unequal sides fall
            // through to the general fence.
            if (left != Bar::none && left == right) {
                fenced(left, [&] { node(l.body); }, simple(l.body));
                return;
            }
            if (l.left == u"\u27E8" && l.right == u"\u27E9" && braKetFence(*l.body))
                return;
            // The closing word answers the opening one, whatever the right
            // delimiter is; an absent left side says neither.  What a middle
            // bar means depends on the fence around it.
            const std::pair<const char *, const char *> *words = fenceWords(l.left);
            if (words)
                say(p(QLatin1String(words->first)));
            // The new meaning is worked out before fenceGiven is cleared below, so the two
            // statements must keep this order. Braces take precedence, which makes their middle
            // bar "such that" even after a probability head.
            const Middle middle = std::exchange(
                middleMeaning, l.left == u"{" ? Middle::suchThat : fenceGiven ? Middle::given : Middle::plain);
            // Cleared for the body, so that a fence nested inside does not inherit the probability
            // head of this one.
            const bool given = std::exchange(fenceGiven, false);
            // Saved and put back after the body, so a \mid that follows the closed braces is not
            // read as "such that".
            const int braces = setBraces;
            if (l.left == u"{")
                ++setBraces;
            node(l.body);
            setBraces = braces;
            fenceGiven = given;
            middleMeaning = middle;
            if (words)
                say(p(QLatin1String(words->second)));
            return;
        }
        case NodeClass::middle: {
            const QString &d = static_cast<const MiddleNode &>(*n).delim;
            // The meaning was set by the nearest enclosing fence. Other delimiters, and bars with
            // no special meaning, are spoken by name.
            if (isBarText(d) && middleMeaning == Middle::suchThat)
                say(p(QStringLiteral("suchThat")));
            else if (isBarText(d) && middleMeaning == Middle::given)
                say(p(QStringLiteral("given")));
            else
                say(barName(d));
            return;
        }
        case NodeClass::delimSize: {
            // Sized bars that pair up are read as an absolute value or a
            // norm by the list around them; a lone one is named.
            const QString &d = static_cast<const DelimSizeNode &>(*n).delim;
            if (d == QLatin1String("(") || d == QLatin1String("["))
                say(p(QStringLiteral("open")));
            else if (d == QLatin1String(")") || d == QLatin1String("]"))
                say(p(QStringLiteral("close")));
            else if (isBarText(d) || isTwinBarText(d))
                say(barName(d));
            return;
        }
        case NodeClass::accent: {
            const auto &a = static_cast<const AccentNode &>(*n);
            // The base comes first, giving "x hat". An accent that is not listed below leaves the
            // base standing alone.
            node(a.base);
            if (a.accent == QLatin1String("^"))
                say(p(QStringLiteral("hat")));
            else if (a.accent == QStringLiteral("\u02C9"))
                say(p(QStringLiteral("bar")));
            else if (a.accent == QStringLiteral("\u20D7") || a.accent == QStringLiteral("\u2192"))
                say(p(QStringLiteral("vec")));
            else if (a.accent == QStringLiteral("\u02D9"))
                say(p(QStringLiteral("dot")));
            else if (a.accent == QLatin1String("~"))
                say(p(QStringLiteral("tilde")));
            return;
        }
        case NodeClass::array:
            array(static_cast<const ArrayNode &>(*n));
            return;
        case NodeClass::overUnder: {
            const auto &o = static_cast<const OverUnderNode &>(*n);
            // The parts above and below may be absent, and node() then adds nothing for them.
            node(o.base);
            node(o.over);
            node(o.under);
            return;
        }
        case NodeClass::extArrow: {
            const auto &e = static_cast<const ExtArrowNode &>(*n);
            // The arrow is named before its labels, so they are heard as belonging to it.
            say(name(QStringLiteral("\u2192")));
            node(e.above);
            node(e.below);
            return;
        }
        case NodeClass::mathChoice:
            node(static_cast<const MathChoiceNode &>(*n).d);
            return;
        case NodeClass::verb:
            say(static_cast<const VerbNode &>(*n).text);
            return;
        case NodeClass::ref:
            say(static_cast<const RefNode &>(*n).name);
            return;
        case NodeClass::graphics:
            // A picture without alternative text adds nothing to the sentence.
            say(static_cast<const GraphicsNode &>(*n).alt.value_or(QString()));
            return;
        case NodeClass::cdArrow:
            say(name(QStringLiteral("\u2192")));
            return;
        case NodeClass::diagram:
            diagram(static_cast<const DiagramNode &>(*n));
            return;
        case NodeClass::proofTree:
            proofTree(static_cast<const ProofTreeNode &>(*n));
            return;
        case NodeClass::enclose:
            node(static_cast<const EncloseNode &>(*n).body);
            return;
        case NodeClass::line: {
            const auto &l = static_cast<const LineNode &>(*n);
            node(l.body);
            // A line above uses the same word as the bar accent, spoken after the body.
            say(p(l.over ? QStringLiteral("bar") : QStringLiteral("underlined")));
            return;
        }
        case NodeClass::style:
        case NodeClass::size:
        case NodeClass::font:
        case NodeClass::color:
        case NodeClass::mathClass:
        case NodeClass::link:
        case NodeClass::html:
        case NodeClass::smash:
        case NodeClass::lap:
        case NodeClass::reflect:
        case NodeClass::raise:
        case NodeClass::vcenter:
        // A brace comes here when it has no scripts; scripts() reads labelled ones itself.
        case NodeClass::brace:
        case NodeClass::multiColumn:
        case NodeClass::multiRow:
        case NodeClass::textGroup:
        case NodeClass::tag:
            // The body: the only child these nodes have besides none.
            for (const NodePtr &c : n->children())
                node(c);
            return;
        // Node classes without a case of their own are silent, so a new class has to be added
        // above before it can be heard.
        default:
            return;
        }
    }

private:
    const Words &m_words;
    // True while a space is owed before the next visible character.
    bool m_gap = false;
    // Where the words are spoken: inside how many set-builder braces, what
    // a middle bar of the fence around means, and whether the fence being
    // spoken follows P, E or \Pr.
    enum class Middle { plain, suchThat, given };
    int setBraces = 0;
    Middle middleMeaning = Middle::plain;
    bool fenceGiven = false;
};

} // namespace

QString toString(SpeechLanguage v)
{
    // Indexed by enumerator value, so the names must keep the order in which SpeechLanguage
    // declares them.
    static const char *const names[] = {"english", "arabic",     "spanish", "french",
                                        "german",  "portuguese", "bengali", "hindi"};
    return QStringLiteral("SpeechLanguage.") + QLatin1String(names[int(v)]);
}

QString toString(SpeechVerbosity v)
{
    // The order must likewise follow SpeechVerbosity.
    static const char *const names[] = {"brief", "normal", "verbose"};
    return QStringLiteral("SpeechVerbosity.") + QLatin1String(names[int(v)]);
}

// Starts with the list of the root row, so the constructs that span siblings are recognised at the
// top level too. A formula with no nodes gives an empty string.
QString toSpeech(const ParseResult &result, SpeechLanguage language, SpeechVerbosity)
{
    Speaker speaker(wordsFor(language));
    speaker.nodes(result.root()->nodes);
    return speaker.out;
}

} // namespace ivra::latex
