/*
 * Maps command names to the handlers that turn them into tree nodes, and keeps the name lists used
 * for lookup, listing and spelling suggestions. The command table is built once, at first use:
 * each name is entered with a placeholder handler, and the real handlers are then bound over it.
 * Several small tables exist as an ordered list and as a hash or set made from it, so the two
 * cannot drift apart. Results that depend on the enabled packages are cached in the packages
 * object, and the full name list draws on all the other tables.
 */
#include "ivra_latex/src/parser/commands.h"

#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/macro_table.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/parser/environments.h"
#include "ivra_latex/src/parser/extensions.h"
#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/src/parser/text.h"
#include "ivra_latex/src/symbols/accent_data.h"
#include "ivra_latex/src/symbols/symbol_data.h"
#include "ivra_latex/src/symbols/symbols.h"

#include <algorithm>
#include <vector>

namespace ivra::latex {

namespace {

// A command whose handler is not written yet: it reads nothing and stands
// in the tree as an error.
NodePtr unbuilt(LatexParser &parser, const Token &command)
{
    return parser._errorNode(QStringLiteral("unsupportedCommand"),
                             command.text + QStringLiteral(" is not supported yet"), command);
}

// ------------------------------------------------- spaces and breaks

const QHash<QString, Dimension> &fixedSpaceWidths()
{
    // Widths used while no math-spacing register has been assigned. The negative spaces mirror the
    // positive ones: \! is -3mu against 3mu for \, and \negthickspace is -5mu against 5mu for \;.
    static const QHash<QString, Dimension> widths = {
        {QStringLiteral("\\,"), {3, LengthUnit::mu}},           {QStringLiteral("\\:"), {4, LengthUnit::mu}},
        {QStringLiteral("\\>"), {4, LengthUnit::mu}},           {QStringLiteral("\\;"), {5, LengthUnit::mu}},
        {QStringLiteral("\\!"), {-3, LengthUnit::mu}},          {QStringLiteral("\\negmedspace"), {-4, LengthUnit::mu}},
        {QStringLiteral("\\negthickspace"), {-5, LengthUnit::mu}}, {QStringLiteral("\\quad"), {1, LengthUnit::em}},
        {QStringLiteral("\\qquad"), {2, LengthUnit::em}},       {QStringLiteral("\\enspace"), {0.5, LengthUnit::em}},
        {QStringLiteral("\\enskip"), {0.5, LengthUnit::em}},
    };
    return widths;
}

// The math-spacing register a fixed space follows once a formula assigns
// it; \! takes the thin space backwards.
const char *muskipOf(const QString &command)
{
    if (command == u"\\," || command == u"\\!")
        return "\\thinmuskip";
    if (command == u"\\:" || command == u"\\>")
        return "\\medmuskip";
    if (command == u"\\;")
        return "\\thickmuskip";
    // Null means that no register governs the space, as for \quad or \negmedspace, and the table
    // width applies.
    return nullptr;
}

// An assigned register wins over the table. If \thinmuskip has been set to 6mu, \, gives 6mu and
// \! gives -6mu, and the node is labelled \mskip because its width is no longer the one the
// command name stands for.
NodePtr fixedSpace(LatexParser &parser, const Token &command)
{
    if (const char *name = muskipOf(command.text)) {
        if (std::optional<Dimension> set = env::lengthSetOf(parser, QLatin1String(name))) {
            if (command.text == u"\\!")
                *set = -*set;
            return std::make_shared<SpaceNode>(command.span, *set, SpaceKind::fixed, QStringLiteral("\\mskip"));
        }
    }
    // The names bound to this handler must be keys of fixedSpaceWidths; value() would silently
    // return a default Dimension for another name.
    return std::make_shared<SpaceNode>(command.span, fixedSpaceWidths().value(command.text), SpaceKind::fixed,
                                       command.text);
}

// These spaces carry no width of their own; the kind tells the two sorts apart, and \nobreakspace
// is the one that forbids a break.
NodePtr interwordSpace(LatexParser &, const Token &command)
{
    const bool nonBreaking = command.text == QLatin1String("\\nobreakspace");
    return std::make_shared<SpaceNode>(command.span, std::nullopt,
                                       nonBreaking ? SpaceKind::nonBreaking : SpaceKind::interword, command.text);
}

NodePtr noBreakSpaceSymbol(LatexParser &, const Token &command)
{
    // A backslash before U+00A0 is stored under the name of the ordinary control space, so later
    // code sees the same node for both spellings.
    return std::make_shared<SpaceNode>(command.span, std::nullopt, SpaceKind::interword, QStringLiteral("\\ "));
}

// Stands for stretch with a fixed 1em. The command name on the node is what isFill looks at, so it
// must be kept for trimText to leave the fill in place.
NodePtr fill(LatexParser &, const Token &command)
{
    return std::make_shared<SpaceNode>(command.span, Dimension(1, LengthUnit::em), SpaceKind::fixed, command.text);
}

// As fill, but without width. Of the two names bound here, isFill knows \hss but not \hfilneg, so
// trimText drops the latter at the edge of a line.
NodePtr zeroFill(LatexParser &, const Token &command)
{
    return std::make_shared<SpaceNode>(command.span, Dimension(0, LengthUnit::em), SpaceKind::fixed, command.text);
}

// For commands that are accepted but leave nothing in the tree; they take no argument.
NodePtr noNode(LatexParser &, const Token &)
{
    return nullptr;
}

NodePtr breakHint(LatexParser &, const Token &command)
{
    // In TeX a penalty of 10000 forbids a break and 0 merely permits one, so \nobreak and
    // \allowbreak are the two ends, with \* discouraging a break in between.
    const qint64 penalty = command.text == QLatin1String("\\*")          ? 700
                           : command.text == QLatin1String("\\nobreak") ? 10000
                                                                          : 0;
    return std::make_shared<BreakNode>(command.span, penalty, command.text);
}

// Names that share one inText flag. The pointers refer to string literals, which live as long as
// the program, so nothing here owns them.
struct Group {
    std::vector<const char16_t *> names;
    bool inText;
};

} // namespace

// Rows keep the order of first insertion, and the index maps a name to its position. Adding a name
// again replaces its spec in place, so the order seen by allCommandNames does not change and no
// name occurs twice.
void CommandTable::add(const QString &name, CommandSpec spec)
{
    if (auto it = m_index.constFind(name); it != m_index.constEnd()) {
        m_rows[size_t(*it)].second = spec;
        return;
    }
    m_index.insert(name, qsizetype(m_rows.size()));
    m_rows.emplace_back(name, spec);
}

// Built in two passes whose order matters. The first enters the names with the unbuilt handler and
// their inText flag, the second binds real handlers. Since add() overwrites an existing spec,
// adding a name after its binding would put the placeholder back. A name that no binding covers
// answers with an error node.
const CommandTable &commandTable()
{
    static const CommandTable table = [] {
        CommandTable t;
        auto add = [&t](const Group &g) {
            for (const char16_t *n : g.names)
                t.add(QString::fromUtf16(n), {unbuilt, true, g.inText});
        };
        // Short names for the inText flag in the lists below: M is false, B is true.
        const bool M = false, B = true;
        add({{u"\\frac", u"\\dfrac", u"\\tfrac", u"\\cfrac", u"\\binom", u"\\dbinom", u"\\tbinom", u"\\genfrac",
              u"\\sqrt", u"\\root", u"\\operatorname", u"\\operatornamewithlimits", u"\\mathop", u"\\mathord",
              u"\\mathbin", u"\\mathrel", u"\\mathopen", u"\\mathclose", u"\\mathpunct", u"\\mathinner",
              u"\\limits", u"\\nolimits", u"\\displaylimits", u"\\not", u"\\left"},
             M});
        // Four sizes times four suffixes give 16 names, from \big and \bigl to \Biggm; the empty
        // suffix yields the plain form.
        for (const char16_t *size : {u"big", u"Big", u"bigg", u"Bigg"}) {
            for (const char16_t *suffix : {u"", u"l", u"r", u"m"})
                t.add(u'\\' + QString::fromUtf16(size) + QString::fromUtf16(suffix), {unbuilt, true, false});
        }
        add({{u"\\overline"}, M});
        add({{u"\\underline"}, B});
        add({{u"\\overset", u"\\underset", u"\\stackrel", u"\\substack", u"\\sideset", u"\\prescript", u"\\boxed"}, M});
        add({{u"\\fbox", u"\\colorbox", u"\\fcolorbox"}, B});
        add({{u"\\cancel", u"\\bcancel", u"\\xcancel"}, M});
        add({{u"\\sout"}, B});
        add({{u"\\cancelto", u"\\skew"}, M});
        add({{u"\\multirow"}, B});
        add({{u"\\cramped", u"\\smashoperator", u"\\leftroot", u"\\uproot", u"\\slashed", u"\\centernot",
              u"\\notaccent", u"\\angl", u"\\phase", u"\\longdiv"},
             M});
        add({{u"\\textcircled"}, B});
        add({{u"\\enclose", u"\\bbox", u"\\centerOver"}, M});
        add({{u"\\phantom", u"\\hphantom", u"\\vphantom", u"\\smash", u"\\llap", u"\\rlap", u"\\clap"}, B});
        add({{u"\\mathllap", u"\\mathrlap", u"\\mathclap"}, M});
        add({{u"\\reflectbox"}, B});
        add({{u"\\mathreflectbox"}, M});
        add({{u"\\raisebox", u"\\raise", u"\\lower"}, B});
        add({{u"\\vcenter"}, M});
        add({{u"\\rule", u"\\text", u"\\textrm", u"\\textsf", u"\\texttt", u"\\textnormal", u"\\textbf", u"\\textmd",
              u"\\textit", u"\\textsl", u"\\textup", u"\\textsc", u"\\emph", u"\\mbox", u"\\intertext",
              u"\\shortintertext", u"\\hbox", u"\\(", u"\\[", u"\\vbox", u"\\vtop", u"\\moveleft", u"\\moveright"},
             B});
        // The names are written without a backslash and get it in the loop body; all of them have
        // inText false.
        for (const char16_t *font :
             {u"mathrm", u"mathit", u"mathbf", u"mathsf", u"mathtt", u"mathcal", u"mathscr", u"mathfrak", u"mathbb",
              u"mathnormal", u"boldsymbol", u"pmb", u"mathsfit", u"mathbfit", u"mathup", u"mathbfup", u"mathsfup",
              u"mathbfsf", u"mathbfsfup", u"mathbfsfit", u"mathbfcal", u"mathbfscr", u"mathbffrak", u"mathbbit",
              u"symup", u"symrm", u"symit", u"symbf", u"symbfup", u"symbfit", u"symsf", u"symsfup", u"symsfit",
              u"symbfsf", u"symbfsfup", u"symbfsfit", u"symtt", u"symbb", u"symbbit", u"symcal", u"symbfcal",
              u"symscr", u"symbfscr", u"symfrak", u"symbffrak", u"symnormal", u"symliteral"})
            t.add(u'\\' + QString::fromUtf16(font), {unbuilt, true, false});
        add({{u"\\Bbb", u"\\bold", u"\\frak", u"\\bm"}, M});
        add({{u"\\textcolor", u"\\color"}, B});
        add({{u"\\mathchoice"}, M});
        add({{u"\\,", u"\\:", u"\\>", u"\\;", u"\\!", u"\\negmedspace", u"\\negthickspace", u"\\quad", u"\\qquad",
              u"\\enspace", u"\\enskip"},
             B});
        add({{u"\\ ", u"\\space", u"\\nobreakspace", u"\\hspace", u"\\vspace", u"\\hfill", u"\\hfil", u"\\dotfill",
              u"\\hrulefill", u"\\downbracefill", u"\\upbracefill", u"\\hskip", u"\\kern"},
             B});
        add({{u"\\mkern", u"\\mskip"}, M});
        add({{u"\\hss", u"\\hfilll", u"\\hfilneg", u"\\rightarrowfill", u"\\leftarrowfill", u"\\vskip", u"\\vrule",
              u"\\hrule", u"\\vline"},
             B});
        add({{u"\\*"}, M});
        add({{u"\\-", u"\\par", u"\\\u00A0", u"\\allowbreak", u"\\nobreak", u"\\penalty", u"\\linebreak",
              u"\\nolinebreak", u"\\relax", u"\\nonscript", u"\\/", u"\\@", u"\\begingroup"},
             B});
        add({{u"\\tag", u"\\eqno", u"\\leqno"}, M});
        add({{u"\\newtagform", u"\\renewtagform", u"\\usetagform", u"\\label", u"\\ref", u"\\eqref"}, B});
        add({{u"\\notag", u"\\nonumber"}, M});
        add({{u"\\href", u"\\url", u"\\htmlClass", u"\\htmlId", u"\\htmlStyle", u"\\htmlData", u"\\class",
              u"\\cssId", u"\\style", u"\\includegraphics", u"\\begin", u"\\noalign", u"\\count", u"\\dimen",
              u"\\skip", u"\\muskip", u"\\toks"},
             B});
        add({{u"\\matrix", u"\\pmatrix", u"\\bordermatrix", u"\\cases", u"\\displaylines", u"\\eqalignno",
              u"\\leqalignno"},
             M});
        add({{u"\\oalign", u"\\ooalign", u"\\hline", u"\\hdashline", u"\\cline", u"\\multicolumn"}, B});
        add({{u"\\APLnot", u"\\APLcirc", u"\\APLvert", u"\\hdotsfor"}, M});
        add({{u"\\cellcolor", u"\\rowcolor"}, B});
        // The handlers written so far.
        auto bind = [&t](std::initializer_list<const char16_t *> names, CommandHandler handler, const char *name) {
            handlers::bind(t, names, handler, name);
        };
        bind({u"\\,", u"\\:", u"\\>", u"\\;", u"\\!", u"\\negmedspace", u"\\negthickspace", u"\\quad", u"\\qquad",
              u"\\enspace", u"\\enskip"},
             fixedSpace, "_fixedSpace");
        bind({u"\\ ", u"\\space", u"\\nobreakspace"}, interwordSpace, "_interwordSpace");
        bind({u"\\\u00A0"}, noBreakSpaceSymbol, "inline");
        bind({u"\\hfill", u"\\hfil", u"\\hfilll", u"\\dotfill", u"\\hrulefill", u"\\downbracefill", u"\\upbracefill",
              u"\\rightarrowfill", u"\\leftarrowfill"},
             fill, "_fill");
        bind({u"\\hss", u"\\hfilneg"}, zeroFill, "_zeroFill");
        bind({u"\\-", u"\\par", u"\\relax", u"\\nonscript", u"\\/", u"\\@"}, noNode, "inline");
        bind({u"\\*", u"\\allowbreak", u"\\nobreak"}, breakHint, "inline");
        // Each of these functions binds one family of handlers into the same table, which is still
        // a local object here and becomes constant on return.
        handlers::bindMath(t);
        handlers::bindStyle(t);
        handlers::bindBoxes(t);
        handlers::bindSpacing(t);
        handlers::bindEnvironments(t);
        handlers::bindTags(t);
        handlers::bindEnclosures(t);
        return t;
    }();
    return table;
}

// ------------------------------------------------------------------ infix

namespace {

// The infix builders receive the two rows already parsed, numerator first. They differ in whether
// a rule is drawn, in its thickness and in the delimiters around the fraction.
NodePtr overFrac(const Infix &, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, true);
}
NodePtr atopFrac(const Infix &, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, false);
}
// No rule, and the thickness is left open, since the parentheses come after it in the argument
// list.
NodePtr chooseFrac(const Infix &, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, false, std::nullopt, QStringLiteral("("), QStringLiteral(")"));
}
NodePtr braceFrac(const Infix &, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, false, std::nullopt, QStringLiteral("{"), QStringLiteral("}"));
}
NodePtr brackFrac(const Infix &, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, false, std::nullopt, QStringLiteral("["), QStringLiteral("]"));
}
// The delimiters were read with the infix command and travel in the Infix value, unlike those of
// \choose or \brack, which are fixed here.
NodePtr overWithDelims(const Infix &i, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, true, std::nullopt, i.left, i.right);
}
NodePtr atopWithDelims(const Infix &i, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, false, std::nullopt, i.left, i.right);
}
// Without a thickness the rule is drawn at its default; with one, just a value of zero removes it.
// \above0pt thus gives no rule, and the unit does not matter.
bool drawsRule(const Infix &i)
{
    return !i.thickness || i.thickness->value != 0;
}
// The thickness is handed on even when it is zero, next to the flag that turns the rule off.
NodePtr aboveWithDelims(const Infix &i, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, drawsRule(i), i.thickness, i.left, i.right);
}
NodePtr aboveFrac(const Infix &i, const RowPtr &n, const RowPtr &d, SourceSpan s)
{
    return std::make_shared<FracNode>(s, n, d, drawsRule(i), i.thickness);
}

} // namespace

// The same nine names as the keys of infixCommands, kept as a list because a QHash has no stable
// order. A new infix command must be entered in both: rowCommands and allCommandNames read this
// list, while parserFallbacks checks the hash.
const QStringList &infixNames()
{
    static const QStringList names = {QStringLiteral("\\over"),           QStringLiteral("\\atop"),
                                      QStringLiteral("\\choose"),         QStringLiteral("\\brace"),
                                      QStringLiteral("\\brack"),          QStringLiteral("\\overwithdelims"),
                                      QStringLiteral("\\atopwithdelims"), QStringLiteral("\\abovewithdelims"),
                                      QStringLiteral("\\above")};
    return names;
}

const QHash<QString, InfixBuilder> &infixCommands()
{
    static const QHash<QString, InfixBuilder> table = {
        {QStringLiteral("\\over"), overFrac},
        {QStringLiteral("\\atop"), atopFrac},
        {QStringLiteral("\\choose"), chooseFrac},
        {QStringLiteral("\\brace"), braceFrac},
        {QStringLiteral("\\brack"), brackFrac},
        {QStringLiteral("\\overwithdelims"), overWithDelims},
        {QStringLiteral("\\atopwithdelims"), atopWithDelims},
        {QStringLiteral("\\abovewithdelims"), aboveWithDelims},
        {QStringLiteral("\\above"), aboveFrac},
    };
    return table;
}

// ------------------------------------------------------- small name tables

const QList<std::pair<QString, bool>> &namedOperators()
{
    static const QList<std::pair<QString, bool>> list = [] {
        QList<std::pair<QString, bool>> l;
        for (const char *n : {"arcsin", "arccos", "arctan", "arctg", "arcctg", "arg", "ch", "cos", "cosec", "cosh",
                              "cot", "cotg", "coth", "csc", "ctg", "cth", "deg", "dim", "exp", "hom", "ker", "lg",
                              "ln", "log", "sec", "sin", "sinh", "sh", "tan", "tanh", "tg", "th"})
            l.append({u'\\' + QLatin1String(n), false});
        for (const char *n : {"det", "gcd", "inf", "lim", "liminf", "limsup", "max", "min", "Pr", "sup"})
            l.append({u'\\' + QLatin1String(n), true});
        return l;
    }();
    return list;
}

// Made from the list, so an operator needs to be added in one place only.
const QHash<QString, bool> &namedOperatorMap()
{
    static const QHash<QString, bool> map = [] {
        QHash<QString, bool> m;
        for (const auto &[name, limits] : namedOperators())
            m.insert(name, limits);
        return m;
    }();
    return map;
}

const QList<std::pair<QString, BraceCommand>> &braceCommands()
{
    static const QList<std::pair<QString, BraceCommand>> list = {
        {QStringLiteral("\\overbrace"), {QStringLiteral("\u23DE"), true}},
        {QStringLiteral("\\underbrace"), {QStringLiteral("\u23DF"), false}},
        {QStringLiteral("\\overbracket"), {QStringLiteral("\u23B4"), true}},
        {QStringLiteral("\\underbracket"), {QStringLiteral("\u23B5"), false}},
        {QStringLiteral("\\overparen"), {QStringLiteral("\u23DC"), true}},
        {QStringLiteral("\\underparen"), {QStringLiteral("\u23DD"), false}},
    };
    return list;
}

const QHash<QString, BraceCommand> &braceCommandMap()
{
    static const QHash<QString, BraceCommand> map = [] {
        QHash<QString, BraceCommand> m;
        for (const auto &[name, brace] : braceCommands())
            m.insert(name, brace);
        return m;
    }();
    return map;
}

// Written without the leading backslash, which the loop adds. The set below is filled from this
// list.
const QStringList &extensibleArrows()
{
    static const QStringList list = [] {
        QStringList l;
        for (const char *n :
             {"xrightarrow", "xleftarrow", "xRightarrow", "xLeftarrow", "xleftrightarrow", "xLeftrightarrow",
              "xhookleftarrow", "xhookrightarrow", "xmapsto", "xrightharpoondown", "xrightharpoonup",
              "xleftharpoondown", "xleftharpoonup", "xrightleftharpoons", "xleftrightharpoons", "xlongequal",
              "xtwoheadrightarrow", "xtwoheadleftarrow", "xtofrom", "xrightleftarrows", "xrightequilibrium",
              "xleftequilibrium"})
            l << u'\\' + QLatin1String(n);
        return l;
    }();
    return list;
}

const QSet<QString> &extensibleArrowSet()
{
    // The two calls return a reference to one static list, so begin() and end() belong to the same
    // container. Returning the list by value would break this line.
    static const QSet<QString> set(extensibleArrows().begin(), extensibleArrows().end());
    return set;
}

const QStringList &environmentNames()
{
    return environmentTableNames();
}

const QSet<QString> &environmentSet()
{
    // Depends on environmentNames() returning a reference to one and the same list on both calls,
    // as with the arrows above.
    static const QSet<QString> set(environmentNames().begin(), environmentNames().end());
    return set;
}

// Joins a fixed group of names that end, separate or restyle a row with the infix commands and the
// switches, so additions to those two lists are picked up here without further change.
const QSet<QString> &rowCommands()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char *n : {"\\item", "\\end", "\\\\", "\\cr", "\\tabularnewline", "\\newline", "\\right",
                              "\\middle", "\\endgroup", "\\)", "\\]", "\\par", "\\color"})
            s.insert(QLatin1String(n));
        for (const QString &n : infixNames())
            s.insert(n);
        for (const QString &n : switchNames())
            s.insert(n);
        return s;
    }();
    return set;
}

// Picks the fallback macros whose names the parser does not already handle through one of its own
// tables. A macro left in under such a name would compete with the built-in meaning. The result is
// computed once per packages object and the reference points into it, so it must not outlive that
// object.
const MacroMapPtr &parserFallbacks(const PackageEmulations &packages)
{
    std::optional<MacroMapPtr> &map = packages.derived.parserFallbacks;
    if (map)
        return *map;
    map = [&packages] {
        auto m = std::make_shared<MacroMap>();
        const MacroMapPtr all = fallbackMacros(packages);
        for (auto it = all->begin(); it != all->end(); ++it) {
            const QString &name = it.key();
            // Each table that gives a name a meaning has to be asked here. A newly added name
            // table needs its own test, or fallbacks with its names would stay.
            if (commandTable().contains(name) || mathSymbols().contains(name) || textSymbols().contains(name) ||
                namedOperatorMap().contains(name) || accents().contains(name) || braceCommandMap().contains(name) ||
                extensibleArrowSet().contains(name) || builtinMacros()->contains(name) || isSwitch(name) ||
                infixCommands().contains(name))
                continue;
            m->insert(name, it.value());
        }
        return MacroTable::fixedMacros(std::move(m));
    }();
    return *map;
}

// Gathers names from all the tables into one list, in a fixed order, and caches it in the packages
// object. A name may occur more than once: \color is in the command table and again in the closing
// list. Code that needs unique names should use allCommandNameSet.
const QStringList &allCommandNames(const PackageEmulations &packages)
{
    std::optional<QStringList> &names = packages.derived.commandNames;
    if (names)
        return *names;
    // The order has an effect if the list goes to suggestCommand, which keeps the earlier of two
    // equally good candidates.
    names = [&packages] {
        QStringList l;
        for (const auto &[name, spec] : commandTable().rows())
            l << name;
        for (const auto &[name, info] : mathSymbols().entries())
            l << name;
        {
            // The text-symbol table in its data order.
            using namespace symboldata;
            // Shared by both loops, so a name that is in both text-symbol tables is listed once,
            // at its first position.
            QSet<QString> seen;
            for (int i = 0; i < kTextSymbolsCount; ++i) {
                const QString n = QString::fromUtf16(kTextSymbols[i].name);
                if (!seen.contains(n)) {
                    seen.insert(n);
                    l << n;
                }
            }
            for (int i = 0; i < kAdditionalTextSymbolsCount; ++i) {
                const QString n = QString::fromUtf16(kAdditionalTextSymbols[i].name);
                if (!seen.contains(n)) {
                    seen.insert(n);
                    l << n;
                }
            }
        }
        for (const auto &[name, limits] : namedOperators())
            l << name;
        {
            using namespace accentdata;
            for (int i = 0; i < kAccentsCount; ++i)
                l << QString::fromUtf16(kAccents[i].name);
        }
        for (const auto &[name, brace] : braceCommands())
            l << name;
        l << extensibleArrows();
        l << builtinMacroNames(); // in the table's insertion order
        l << allExtensionCommands(packages);
        {
            // The fallbacks the parser keeps, in the order they are defined;
            // any the list of names lacks follow in name order.
            const MacroMapPtr &kept = parserFallbacks(packages);
            QSet<QString> listed;
            for (const QString &name : fallbackNames(packages)) {
                // Tests against the kept macros, since the name list also covers fallbacks that
                // parserFallbacks has filtered out.
                if (kept->contains(name) && !listed.contains(name)) {
                    listed.insert(name);
                    l << name;
                }
            }
            QStringList rest;
            for (auto it = kept->begin(); it != kept->end(); ++it)
                if (!listed.contains(it.key()))
                    rest << it.key();
            // Sorted so that the order does not depend on how the macro map happens to iterate.
            std::sort(rest.begin(), rest.end());
            l << rest;
        }
        l << switchNames();
        l << infixNames();
        // Names treated by the parser itself as well as some that also have table rows, such as
        // \limits; the repeats do no harm to the set.
        for (const char *n : {"\\limits", "\\nolimits", "\\displaylimits", "\\middle", "\\right", "\\end",
                              "\\endgroup", "\\cr", "\\newline", "\\tabularnewline", "\\item", "\\verb", "\\color",
                              "\\numexpr", "\\dimexpr", "\\glueexpr", "\\muexpr"})
            l << QLatin1String(n);
        l << builtinRegisterNames();
        return l;
    }();
    return *names;
}

// Built from the list on first use and cached beside it, which removes the repeats and makes
// lookups fast.
const QSet<QString> &allCommandNameSet(const PackageEmulations &packages)
{
    std::optional<QSet<QString>> &set = packages.derived.commandNameSet;
    if (!set) {
        const QStringList &names = allCommandNames(packages);
        set = QSet<QString>(names.begin(), names.end());
    }
    return *set;
}

// ------------------------------------------------------------- suggestions

int editDistance(const QString &a, const QString &b, int bound)
{
    // Counts insertions, deletions, substitutions and swaps of neighbours, each at cost 1, and
    // gives up as soon as the bound is passed. Results above the bound are all reported as bound +
    // 1, so the return value is an exact distance only up to the bound.
    const qsizetype n = a.size(), m = b.size();
    // Three rows of the optimal-string-alignment table; short names (all
    // command names) keep them on the stack.
    constexpr qsizetype kShort = 64;
    int stackRows[3][kShort + 1];
    std::vector<int> heapRows;
    int *prev2 = stackRows[0], *prev = stackRows[1], *cur = stackRows[2];
    // The row length depends on b alone, so only a long b needs the heap. One block of 3 * (m + 1)
    // cells is cut into three rows; the vector is declared outside this block so that the pointers
    // stay valid.
    if (m > kShort) {
        heapRows.resize(size_t(3 * (m + 1)));
        prev2 = heapRows.data();
        prev = prev2 + (m + 1);
        cur = prev + (m + 1);
    }
    const QChar *pa = a.constData(), *pb = b.constData();
    // Row zero: building the first j characters from nothing takes j insertions.
    for (qsizetype j = 0; j <= m; ++j)
        prev[j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        cur[0] = int(i);
        int rowMin = bound + 1;
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = pa[i - 1] == pb[j - 1] ? 0 : 1;
            int v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            // The swap of two neighbours. For "\farc" against "\frac" at i = 4, j = 4, the letters
            // r and a match crosswise and prev2[2] is 0, so the distance is 1 instead of 2. The
            // test i > 1 also keeps prev2 from being read before it has been filled.
            if (i > 1 && j > 1 && pa[i - 1] == pb[j - 2] && pa[i - 2] == pb[j - 1])
                v = std::min(v, prev2[j - 2] + 1);
            cur[j] = v;
            rowMin = std::min(rowMin, v);
        }
        // Later rows cannot fall below the smallest value of this one, not even by a swap, because
        // a swap costs at least as much as some cell in this row. The rest of the table can be
        // skipped.
        if (rowMin > bound)
            return bound + 1;
        // Rotates the three rows without copying. The oldest becomes the next one to write, and
        // its old values are overwritten from column 0 on.
        int *oldest = prev2;
        prev2 = prev;
        prev = cur;
        cur = oldest;
    }
    // After the last rotation the finished row is prev, not cur. If a is empty the loop never ran
    // and this is m, cut off at bound + 1.
    return std::min(prev[m], bound + 1);
}

// Returns the closest candidate, or an empty string if none is near enough. The returned string is
// a copy, so it does not depend on the candidate list.
QString suggestCommand(const QString &name, const QStringList &candidates)
{
    // The length includes a leading backslash if the name has one: "\sni" has 4 characters and may
    // differ by 1, "\farca" has 6 and may differ by 2. Short names get the tighter bound because
    // two edits would match almost anything.
    const int bound = name.size() > 4 ? 2 : 1;
    int best = bound + 1;
    const QString *choice = nullptr;
    for (const QString &c : candidates) {
        // Each unit of length difference costs at least one edit, so these candidates cannot come
        // within the bound and the table need not be computed.
        if (std::abs(c.size() - name.size()) > bound)
            continue;
        const int d = editDistance(name, c, bound);
        // On equal distance the shorter name wins, and on equal length the earlier one stays. The
        // test of choice matters at the start: a distance of bound + 1 equals the initial best
        // while there is nothing yet to compare lengths with.
        if (d < best || (d == best && choice && c.size() < choice->size())) {
            best = d;
            choice = &c;
        }
    }
    return choice && best <= bound ? *choice : QString();
}

// -------------------------------------------------- accents and arrows

NodePtr accentCommand(LatexParser &parser, const Token &command, const AccentInfo &info)
{
    // An accent that works in text takes a text argument here and returns. In the other
    // mismatches, a math accent in text or a text accent in math, the use is reported as nonstrict
    // and the accent is still built over a math argument.
    if (parser.mode == Mode::text) {
        if (info.text) {
            const NodePtr arg = parser._textArgument(command);
            // A single composed result is preferred; if composeTextAccent yields null, the accent
            // becomes a node over the argument, never stretched in text.
            if (NodePtr composed = composeTextAccent(command, arg))
                return composed;
            return std::make_shared<AccentNode>(through(command, arg), arg, info.accent, false, info.under,
                                                command.text);
        }
        parser._nonstrict(QStringLiteral("mathAccentInText"),
                          command.text + QStringLiteral(" is a math accent used in text mode"), command.span);
    } else if (!info.math) {
        parser._nonstrict(QStringLiteral("textAccentInMath"),
                          command.text + QStringLiteral(" is a text accent used in math mode"), command.span);
    }
    const NodePtr body = parser._mathArgument(command);
    return std::make_shared<AccentNode>(through(command, body), body, info.accent, info.stretchy, info.under,
                                        command.text);
}

NodePtr extensibleArrowCommand(LatexParser &parser, const Token &command)
{
    // The optional argument comes first in the source and goes below the arrow, the required one
    // goes above, so the reading order must stay as it is.
    RowPtr below = parser._optionalArgument();
    NodePtr above = parser._mathArgument(command);
    // Taken before the reset below, because the span ends with the upper argument even when that
    // is empty and is dropped from the node.
    const SourceSpan span = through(command, above);
    // Empty labels become null, so \xrightarrow{} gives an arrow with no label rather than one
    // with an empty row above it.
    if (handlers::isEmptyRow(above))
        above.reset();
    if (handlers::isEmptyRow(below))
        below.reset();
    return std::make_shared<ExtArrowNode>(span, command.text, above, below);
}

} // namespace ivra::latex
