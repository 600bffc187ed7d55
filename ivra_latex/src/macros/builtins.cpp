/*
 * Builds the table of predefined macros once, on first use, and offers it as a map for lookup and
 * as a list of names in a fixed order. The TeX primitives come first, then the xparse group, four
 * math-code commands and the conveniences gathered by conveniences(). That function fills its map
 * in whatever order suits it, and kOrder then decides how its names are listed. A new convenience
 * therefore needs both a definition and an entry in kOrder, which assertions compare in debug
 * builds.
 */
#include "ivra_latex/src/macros/builtins.h"

#include "ivra_latex/src/macros/conditionals.h"
#include "ivra_latex/src/macros/definitions.h"
#include "ivra_latex/src/macros/mathchar.h"
#include "ivra_latex/src/macros/primitives.h"
#include "ivra_latex/src/macros/routines.h"
#include "ivra_latex/src/macros/xparse.h"

#include "ivra_latex/src/lexer/lexer.h"

namespace ivra::latex {

namespace {

// Text macros: name, body, parameter count (-1: the highest "#n" of the
// body).
struct TextMacro {
    // Spelled as the token's text, so with its backslash; "~" has none because it arrives as a
    // character token.
    const char *name;
    const char *body;
    // A count must be given where the body does not mention the last argument. "\@firstoftwo" uses
    // only #1 but has to swallow two arguments, and "\pageref" takes one that its body never
    // shows.
    int parameters = -1;
};

// Bodies may build on other entries: "\pmod{n}" becomes "\pod{\mathrm{mod}\mkern6mu n}", and
// "\pod" adds the space and the parentheses. For "\tmspace" the highest parameter is #3, so it
// reads three arguments although each branch uses two.
const TextMacro kTextMacros[] = {
    {"\\@firstoftwo", "#1", 2},
    {"\\@secondoftwo", "#2", 2},
    {"~", "\\nobreakspace"},
    {"\\iff", "\\;\\Longleftrightarrow\\;"},
    {"\\textsuperscript", "\\TextOrMath{$^{\\text{#1}}$}{{}^{\\text{#1}}}"},
    {"\\textsubscript", "\\TextOrMath{$_{\\text{#1}}$}{{}_{\\text{#1}}}"},
    {"\\implies", "\\;\\Longrightarrow\\;"},
    {"\\impliedby", "\\;\\Longleftarrow\\;"},
    {"\\thinspace", "\\,"},
    {"\\medspace", "\\:"},
    {"\\thickspace", "\\;"},
    {"\\negthinspace", "\\!"},
    {"\\mathstrut", "\\vphantom{(}"},
    {"\\strut", "\\vphantom{(}"},
    {"\\hdots", "\\ldots"},
    {"\\dotsb", "\\cdots"},
    {"\\dotsm", "\\cdots"},
    {"\\dotsi", "\\!\\cdots"},
    {"\\dotsc", "\\ldots"},
    {"\\dotso", "\\ldots"},
    {"\\dotsx", "\\ldots"},
    {"\\bmod", "\\mathchoice{\\mskip1mu}{\\mskip1mu}{\\mskip5mu}{\\mskip5mu}\\mathbin{\\mathrm{mod}}\\penalty900"
               "\\mathchoice{\\mskip1mu}{\\mskip1mu}{\\mskip5mu}{\\mskip5mu}"},
    {"\\pod", "\\allowbreak\\mathchoice{\\mkern18mu}{\\mkern8mu}{\\mkern8mu}{\\mkern8mu}(#1)"},
    {"\\pmod", "\\pod{\\mathrm{mod}\\mkern6mu#1}"},
    {"\\mod", "\\allowbreak\\mathchoice{\\mkern18mu}{\\mkern12mu}{\\mkern12mu}{\\mkern12mu}\\operatorname{mod}\\,\\,#1"},
    {"\\argmax", "\\operatorname*{arg\\,max}"},
    {"\\argmin", "\\operatorname*{arg\\,min}"},
    {"\\plim", "\\mathop{\\operatorname{plim}}\\limits"},
    {"\\injlim", "\\operatorname*{inj\\,lim}"},
    {"\\projlim", "\\operatorname*{proj\\,lim}"},
    {"\\varlimsup", "\\mathop{\\overline{\\mathrm{lim}}}\\limits"},
    {"\\varliminf", "\\mathop{\\underline{\\mathrm{lim}}}\\limits"},
    {"\\varinjlim", "\\mathop{\\underrightarrow{\\mathrm{lim}}}\\limits"},
    {"\\varprojlim", "\\mathop{\\underleftarrow{\\mathrm{lim}}}\\limits"},
    {"\\TeX", "\\textrm{T\\kern-.1667em\\raisebox{-.5ex}{E}\\kern-.125em X}"},
    {"\\LaTeX", "\\textrm{L\\kern-.36em\\raisebox{.21em}{\\scriptsize A}\\kern-.15em\\TeX}"},
    {"\\KaTeX", "\\textrm{K\\kern-.17em\\raisebox{.21em}{\\scriptsize A}\\kern-.15em\\TeX}"},
    {"\\bra", "\\mathinner{\\langle{#1}|}"},
    {"\\ket", "\\mathinner{|{#1}\\rangle}"},
    {"\\braket", "\\mathinner{\\langle{#1}\\rangle}"},
    {"\\Bra", "\\left\\langle#1\\right|"},
    {"\\Ket", "\\left|#1\\right\\rangle"},
    {"\\ensuremath", "\\TextOrMath{$#1$}{#1}"},
    {"\\LaTeXe", "\\textrm{\\LaTeX\\kern.15em 2$_{\\textstyle\\varepsilon}$}"},
    {"\\BibTeX", "\\textrm{B\\kern-.05em\\textsc{i\\kern-.025em b}\\kern-.08em\\TeX}"},
    {"\\pageref", "\\textbf{??}", 1},
    {"\\sp", "^"},
    {"\\sb", "_"},
    {"\\Tiny", "\\tiny"},
    {"\\smallskip", "\\vspace{\\smallskipamount}"},
    {"\\medskip", "\\vspace{\\medskipamount}"},
    {"\\bigskip", "\\vspace{\\bigskipamount}"},
    {"\\slash", "/"},
    {"\\crcr", "\\cr"},
    {"\\textcopyright", "\\text{\u00A9}"},
    {"\\registered", "\\text{\u00AE}"},
    {"\\Rule", "\\rule{#1}{#2}"},
    {"\\angln", "\\angl{n}"},
    {"\\tmspace", "\\TextOrMath{\\kern#1#3}{\\mskip#1#2}\\relax"},
};

// Names without their backslash, each with six hexadecimal digits for the HTML colour model. A
// null value means that the colour is requested by name instead.
const std::pair<const char *, const char *> kColours[] = {
    {"blue", "6495ED"},    {"orange", "FFA500"},  {"pink", "FF00AF"},    {"red", "DF0030"},     {"green", "28AE7B"},
    {"purple", "9D38BD"},  {"gray", nullptr},     {"blueA", "CCFAFF"},   {"blueB", "80F6FF"},   {"blueC", "63D9EA"},
    {"blueD", "11ACCD"},   {"blueE", "0C7F99"},   {"tealA", "94FFF5"},   {"tealB", "26EDD5"},   {"tealC", "01D1C1"},
    {"tealD", "01A995"},   {"tealE", "208170"},   {"greenA", "B6FFB0"},  {"greenB", "8AF281"},  {"greenC", "74CF70"},
    {"greenD", "1FAB54"},  {"greenE", "0D923F"},  {"goldA", "FFD0A9"},   {"goldB", "FFBB71"},   {"goldC", "FF9C39"},
    {"goldD", "E07D10"},   {"goldE", "A75A05"},   {"redA", "FCA9A9"},    {"redB", "FF8482"},    {"redC", "F9685D"},
    {"redD", "E84D39"},    {"redE", "BC2612"},    {"maroonA", "FFBDE0"}, {"maroonB", "FF92C6"}, {"maroonC", "ED5FA6"},
    {"maroonD", "CA337C"}, {"maroonE", "9E034E"}, {"purpleA", "DDD7FF"}, {"purpleB", "C6B9FC"}, {"purpleC", "AA87FF"},
    {"purpleD", "7854AB"}, {"purpleE", "543B78"}, {"mintA", "F5F9E8"},   {"mintB", "EDF2DF"},   {"mintC", "E0E5CC"},
    {"grayA", "F6F7F7"},   {"grayB", "F0F1F2"},   {"grayC", "E3E5E6"},   {"grayD", "D6D8DA"},   {"grayE", "BABEC2"},
    {"grayF", "888D93"},   {"grayG", "626569"},   {"grayH", "3B3E40"},   {"grayI", "21242C"},   {"kaBlue", "314453"},
    {"kaGreen", "71B307"},
};

// The conveniences after the primitive, xparse and math-code groups, in
// insertion order.
const char *const kOrder[] = {
    "\\def", "\\gdef", "\\edef", "\\xdef", "\\global", "\\show", "\\message", "\\errmessage", "\\let", "\\futurelet",
    "\\newcommand", "\\renewcommand", "\\providecommand", "\\DeclareRobustCommand", "\\DeclareMathOperator",
    "\\DeclarePairedDelimiter", "\\DeclarePairedDelimiterX", "\\DeclarePairedDelimiterXPP", "\\delimsize",
    "\\expandafter", "\\noexpand", "\\@ifstar", "\\@ifnextchar", "\\@firstoftwo", "\\@secondoftwo", "\\TextOrMath",
    "\\char", "~", "\\iff", "\\caption", "\\centering", "\\raggedright", "\\raggedleft", "\\arraybackslash",
    "\\textsuperscript", "\\textsubscript", "\\vfill", "\\implies", "\\impliedby", "\\thinspace", "\\medspace",
    "\\thickspace", "\\negthinspace", "\\mathstrut", "\\strut", "\\hdots", "\\dotsb", "\\dotsm", "\\dotsi",
    "\\dotsc", "\\dotso", "\\dotsx", "\\dots", "\\DOTSB", "\\DOTSI", "\\DOTSX", "\\bmod", "\\pod", "\\pmod", "\\mod",
    "\\argmax", "\\argmin", "\\plim", "\\injlim", "\\projlim", "\\varlimsup", "\\varliminf", "\\varinjlim",
    "\\varprojlim", "\\TeX", "\\LaTeX", "\\KaTeX", "\\bra", "\\ket", "\\braket", "\\Bra", "\\Ket", "\\Braket", "\\set",
    "\\Set", "\\ensuremath", "\\protect", "\\makeatletter", "\\makeatother", "\\LaTeXe", "\\BibTeX", "\\pageref",
    "\\xspace", "\\sp", "\\sb", "\\Tiny", "\\fontsize", "\\selectfont", "\\fontfamily", "\\fontseries", "\\fontshape",
    "\\usefont", "\\fontencoding", "\\mathversion", "\\makebox", "\\framebox", "\\parbox", "\\extracolsep",
    "\\newcolumntype", "\\smallskip", "\\medskip", "\\bigskip", "\\openup", "\\hidewidth", "\\oldstyle", "\\slash",
    "\\buildrel", "\\crcr", "\\bgroup", "\\egroup", "\\textcopyright", "\\registered", "\\Rule", "\\angln",
    "\\tmspace", "\\blue", "\\orange", "\\pink", "\\red", "\\green", "\\purple", "\\gray", "\\blueA", "\\blueB",
    "\\blueC", "\\blueD", "\\blueE", "\\tealA", "\\tealB", "\\tealC", "\\tealD", "\\tealE", "\\greenA", "\\greenB",
    "\\greenC", "\\greenD", "\\greenE", "\\goldA", "\\goldB", "\\goldC", "\\goldD", "\\goldE", "\\redA", "\\redB",
    "\\redC", "\\redD", "\\redE", "\\maroonA", "\\maroonB", "\\maroonC", "\\maroonD", "\\maroonE", "\\purpleA",
    "\\purpleB", "\\purpleC", "\\purpleD", "\\purpleE", "\\mintA", "\\mintB", "\\mintC", "\\grayA", "\\grayB",
    "\\grayC", "\\grayD", "\\grayE", "\\grayF", "\\grayG", "\\grayH", "\\grayI", "\\kaBlue", "\\kaGreen",
    "\\providecolor",
};

// Collects every macro that kOrder lists. The result is only a store to look names up in; its
// order has no meaning for the caller.
MacroMap conveniences()
{
    MacroMap m;
    addDefinitionMacros(m);
    addRoutineMacros(m);
    for (const TextMacro &t : kTextMacros) {
        // Read as UTF-8 because the bodies of "\textcopyright" and "\registered" hold characters
        // outside ASCII.
        const QString body = QString::fromUtf8(t.body);
        m.insert(QString::fromUtf8(t.name),
                 t.parameters < 0 ? TokenMacro::parse(body) : TokenMacro::parse(body, t.parameters));
    }
    // Only #2 appears in the body, so the first argument is read and dropped. The second is set as
    // text between two line breaks.
    m.insert(QStringLiteral("\\caption"), TokenMacro::parse(QStringLiteral("\\\\\\text{#2}\\\\"), 2, TokenList()));
    // The three lists are the tokens expected before #1, between #1 and #2, and after #2. In
    // "\buildrel a \over b" everything up to "\over" is #1, which gives "\mathrel{\mathop{\kern0pt
    // b}\limits^{a}}" with a above b. In TeX the empty kern keeps a lone symbol from being centred
    // on the axis as an operator.
    m.insert(QStringLiteral("\\buildrel"),
             TokenMacro::parse(QStringLiteral("\\mathrel{\\mathop{\\kern0pt #2}\\limits^{#1}}"), 2, std::nullopt,
                               QList<TokenList>{TokenList(), TokenList{Token::controlWord(QStringLiteral("\\over"))},
                                                TokenList()}));
    // These commands expand to nothing and take no argument, so whatever follows them is set as
    // usual. "\makeatletter" and "\makeatother" have nothing to switch, because the lexer reads
    // "@" as a letter everywhere.
    for (const char *name : {"\\centering", "\\raggedright", "\\raggedleft", "\\arraybackslash", "\\vfill", "\\DOTSB",
                             "\\DOTSI", "\\DOTSX", "\\protect", "\\makeatletter", "\\makeatother", "\\selectfont",
                             "\\hidewidth", "\\oldstyle"})
        m.insert(QLatin1String(name), TokenMacro::parse(QString(), 0));
    // The single argument has to be consumed although the body is empty: otherwise the "T1" of
    // "\fontencoding{T1}" would be left behind and typeset.
    for (const char *name : {"\\fontencoding", "\\extracolsep"})
        m.insert(QLatin1String(name), TokenMacro::parse(QString(), 1));
    // Bound to the brace character itself, like TeX's "\let\bgroup={", since a lone brace would be
    // unbalanced as a macro body.
    m.insert(QStringLiteral("\\bgroup"), letCharacter(Token::character(QStringLiteral("{"))));
    m.insert(QStringLiteral("\\egroup"), letCharacter(Token::character(QStringLiteral("}"))));
    for (const auto &[name, hex] : kColours) {
        // Only %1 is filled in here, while #1 stays for the macro's own argument: "blue" gives
        // "\textcolor[HTML]{6495ED}{#1}". The entry without digits, gray, takes the other branch.
        const QString body = hex ? QStringLiteral("\\textcolor[HTML]{%1}{#1}").arg(QLatin1String(hex))
                                 : QStringLiteral("\\textcolor{gray}{#1}");
        m.insert(u'\\' + QLatin1String(name), TokenMacro::parse(body, 1));
    }
    return m;
}

// The map and the names are filled in step, so they describe the same set of macros; the list
// exists to keep the order.
struct Builtins {
    MacroMapPtr map;
    QStringList names;
};

const Builtins &builtins()
{
    // A local static is initialised once, even when several threads arrive together, and lives to
    // the end of the program. The references handed out by the two accessors rely on that.
    static const Builtins b = [] {
        Builtins r;
        auto m = std::make_shared<MacroMap>();
        auto take = [&](const QString &name, const MacroPtr &d) {
            // A null definition means that a name is listed but its group does not define it, for
            // instance a misspelt entry of kOrder.
            Q_ASSERT(d);
            m->insert(name, d);
            r.names.append(name);
        };
        for (const QString &name : texMacroNames())
            take(name, texMacros()->value(name));
        for (const QString &name : xparseMacroNames())
            take(name, xparseMacros()->value(name));
        const MacroMap &math = mathCharMacros();
        // Just these four are taken from the math-code group, in this order.
        for (const char *name : {"\\mathchar", "\\delimiter", "\\mathaccent", "\\radical"})
            take(QLatin1String(name), math.value(QLatin1String(name)));
        const MacroMap rest = conveniences();
        for (const char *name : kOrder)
            take(QLatin1String(name), rest.value(QLatin1String(name)));
        // Together with the check in take this covers both directions: a definition missing from
        // kOrder makes the map larger than the list, and a name listed twice makes it smaller.
        // Release builds skip the test.
        Q_ASSERT(rest.size() == qsizetype(std::size(kOrder)));
        // The map is handed over only when complete. The lambda take still refers to the emptied
        // m, so it must not be called after this.
        r.map = std::move(m);
        return r;
    }();
    return b;
}

} // namespace

// Whichever accessor is called first builds both the map and the list. Copying the returned
// pointer shares the one table rather than duplicating it.
const MacroMapPtr &builtinMacros()
{
    return builtins().map;
}

// The order is that of the take calls, so it stays the same from run to run, whatever order the
// map itself uses.
const QStringList &builtinMacroNames()
{
    return builtins().names;
}

} // namespace ivra::latex
