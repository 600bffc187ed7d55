/*
 * Turns short delimiter, derivative and lap commands into longer LaTeX source. Each builder
 * returns an xparse macro whose callback strings pieces of source text together with the argument
 * tokens, so nothing is laid out here. The size option goes through one helper, which the
 * delimiter and evaluation builders share. Three names also exist in the physics set; for these a
 * wrapper looks ahead in the raw tokens, puts them back and then runs one of the two macros on the
 * untouched input. The two functions at the end collect the macros into package tables.
 */
#include "ivra_latex/src/macros/extensions/commath.h"

#include "ivra_latex/src/macros/macro_table.h"

namespace ivra::latex::extensions {

namespace {

// Adding a name twice lists it once in names, while the map keeps the later macro. The check must
// therefore come before the insert.
void add(PackageTable &table, MacroMap &map, const char *name, MacroPtr macro)
{
    const QString key = QString::fromLatin1(name);
    if (!map.contains(key)) table.names << key;
    map.insert(key, std::move(macro));
}

} // namespace

// Text that is not a whole number, or a number outside -1 to 4, leaves the fallback in force. With
// a fallback of -1, "[ 3 ]" is trimmed and gives \bigg, while "[7]" and "[x]" both give the empty
// string for automatic size.
std::optional<QString> commathSize(const std::optional<MacroArgument> &argument, int fallback)
{
    int size = fallback;
    if (argument) {
        bool ok = false;
        const int value = text(*argument).trimmed().toInt(&ok);
        if (ok && value >= -1 && value <= 4) size = value;
    }
    switch (size) {
    case 0: return std::nullopt;
    case 1: return QStringLiteral("\\big");
    case 2: return QStringLiteral("\\Big");
    case 3: return QStringLiteral("\\bigg");
    case 4: return QStringLiteral("\\Bigg");
    default: return QString();
    }
}

// With "(" and ")" and the argument x, a size of 2 gives \mathinner{\Bigl({x}\Bigr)}, and no size
// gives \mathinner{\left({x}\right)}.
MacroPtr commathSized(const QString &open, const QString &close, bool bang)
{
    return xparse(QStringLiteral("o m"), [=](const Args &a) {
        const std::optional<QString> size = commathSize(a.get(0), -1);
        const MacroArgument &x = a[1];
        // Size 0 writes the bare delimiters with neither \left nor a size command, and the \! that
        // bang asks for is left out too.
        if (!size) {
            return OutItems{QStringLiteral("\\mathinner{") + open + u'{', x, QStringLiteral("}") + close + u'}'};
        }
        const QString left = size->isEmpty() ? QStringLiteral("\\left") : *size + u'l';
        const QString right = size->isEmpty() ? QStringLiteral("\\right") : *size + u'r';
        return OutItems{QStringLiteral("\\mathinner{") + (bang ? QStringLiteral("\\!") : QString()) + left + open + u'{',
                        x, QStringLiteral("}") + right + close + u'}'};
    });
}

MacroPtr commathEval()
{
    static const MacroPtr macro = xparse(QStringLiteral("o m"), [](const Args &a) {
        std::optional<QString> size = commathSize(a.get(0), -1);
        // There is just a right-hand bar here, and TeX accepts \right only after a matching \left,
        // so automatic size becomes the fixed \Bigg. The argument f alone thus gives
        // \mathinner{{f}\Biggr\rvert}, and size 0 a plain \rvert.
        if (size && size->isEmpty()) size = QStringLiteral("\\Bigg");
        return OutItems{QStringLiteral("\\mathinner{{"), a[1],
                        QStringLiteral("}") + (size ? *size + u'r' : QString()) + QStringLiteral("\\rvert}")};
    });
    return macro;
}

// The optional order is written twice, after the first d and after the variable: order 2 with f
// and x gives \frac{d^{2}f}{dx^{2}}, where d stands for the string passed in.
MacroPtr commathDerivative(const QString &d, const QString &style)
{
    return xparse(QStringLiteral("o m m"), [=](const Args &a) {
        const auto n = a.get(0);
        OutItems result;
        // A style opens a group of its own, so that \displaystyle or \textstyle ends with the
        // derivative. The last piece closes that group under the same condition; the two tests
        // must stay alike or the braces no longer balance.
        result.push_back((style.isEmpty() ? QString() : u'{' + style) + QStringLiteral("\\frac{") + d);
        append(result, grp(n, QStringLiteral("^{"), QStringLiteral("}")));
        append(result, OutItems{a[1], QStringLiteral("}{") + d, a[2]});
        append(result, grp(n, QStringLiteral("^{"), QStringLiteral("}")));
        result.push_back(QStringLiteral("}") + (style.isEmpty() ? QString() : QStringLiteral("}")));
        return result;
    });
}

// The six arguments are function, total order, then variable and order twice. The values f, 5, x,
// 2, y, 3 give \frac{\partial^{5} f}{\partial x^{2}\partial y^{3}}. The total is taken as written
// and not compared with the two orders.
MacroPtr commathMixed(const QString &frac, bool inner)
{
    return xparse(QStringLiteral("m m m m m m"), [=](const Args &a) {
        // An empty order yields no items, so no empty superscript is left behind.
        auto order = [&](std::size_t i) {
            return a[i].tokens.isEmpty() ? OutItems{} : OutItems{QStringLiteral("^{"), a[i], QStringLiteral("}")};
        };
        OutItems result{(inner ? QStringLiteral("\\mathinner{") : QString()) + frac + QStringLiteral("{\\partial")};
        append(result, order(1));
        // The leading space ends the control word \partial when the total order is empty and the
        // function follows it directly.
        append(result, OutItems{QStringLiteral(" "), a[0], QStringLiteral("}{\\partial "), a[2]});
        append(result, order(3));
        append(result, OutItems{QStringLiteral("\\partial "), a[4]});
        append(result, order(5));
        result.push_back(QStringLiteral("}") + (inner ? QStringLiteral("}") : QString()));
        return result;
    });
}

MacroPtr cramped(const QString &lap)
{
    return xparse(QStringLiteral("o m"), [=](const Args &a) {
        OutItems result{lap + QStringLiteral("{\\cramped")};
        append(result, grp(a.get(0), QStringLiteral("["), QStringLiteral("]")));
        append(result, OutItems{QStringLiteral("{"), a[1], QStringLiteral("}}")});
        return result;
    });
}

// Reading raw keeps macros unexpanded, so the tokens can go back exactly as they came. "[1]{x}" is
// true at the bracket; "[a|b]" is false at the bar; in "[{]}|" the bracket sits at depth 1 and is
// passed over, and the bar then decides.
bool bracketCloses(MacroExpander &expander)
{
    TokenList recorded;
    bool result = false;
    int depth = 0;
    for (;;) {
        Token t = expander.popRaw();
        if (t.isEof()) break;
        recorded.append(t);
        // The first token is the opening bracket, which the caller has already tested, so it is
        // recorded but not examined.
        if (recorded.size() == 1 || t.kind != TokenKind::character) continue;
        if (t.isChar(u'{')) {
            ++depth;
        } else if (t.isChar(u'}')) {
            --depth;
        } else if (depth == 0 && t.isChar(u'|')) {
            break;
        } else if (depth == 0 && t.isChar(u']')) {
            result = true;
            break;
        }
    }
    expander.pushAll(std::move(recorded));
    return result;
}

MacroPtr commathOrPhysics(const QString &name, MacroPtr commathMacro)
{
    return std::make_shared<FunctionMacro>([name, commathMacro](MacroExpander &expander, const Token &command) {
        // The test for "[" has to come first, because bracketCloses does not check its first
        // token. Without a bracket no look-ahead takes place.
        const bool commath = nextIs(expander, QStringLiteral("[")) && bracketCloses(expander);
        const MacroPtr chosen = commath ? commathMacro : physics().map->value(name);
        // The kind is tested before the static_cast below. A name that physics lacks gives a null
        // pointer here, and the command then expands to nothing.
        if (!chosen || chosen->kind() != MacroDefinition::Kind::function) return TokenList{};
        return static_cast<const FunctionMacro &>(*chosen).function()(expander, command);
    });
}

PackageTable commathCommands()
{
    PackageTable table;
    MacroMap map;
    add(table, map, "\\del", commathSized(QStringLiteral("("), QStringLiteral(")")));
    add(table, map, "\\sbr", commathSized(QStringLiteral("["), QStringLiteral("]")));
    add(table, map, "\\cbr", commathSized(QStringLiteral("\\{"), QStringLiteral("\\}")));
    add(table, map, "\\envert", commathSized(QStringLiteral("\\lvert"), QStringLiteral("\\rvert"), true));
    add(table, map, "\\enVert", commathSized(QStringLiteral("\\lVert"), QStringLiteral("\\rVert"), true));
    add(table, map, "\\intoo", commathSized(QStringLiteral("("), QStringLiteral(")")));
    add(table, map, "\\intcc", commathSized(QStringLiteral("["), QStringLiteral("]")));
    add(table, map, "\\intco", commathSized(QStringLiteral("["), QStringLiteral(")")));
    add(table, map, "\\intoc", commathSized(QStringLiteral("("), QStringLiteral("]")));
    add(table, map, "\\od", commathDerivative(QStringLiteral("\\mathrm{d}")));
    // The space after \partial ends the control word, which \mathrm{d} does not need because it
    // ends in a brace.
    add(table, map, "\\pd", commathDerivative(QStringLiteral("\\partial ")));
    add(table, map, "\\dod", commathDerivative(QStringLiteral("\\mathrm{d}"), QStringLiteral("\\displaystyle")));
    add(table, map, "\\dpd", commathDerivative(QStringLiteral("\\partial "), QStringLiteral("\\displaystyle")));
    add(table, map, "\\tod", commathDerivative(QStringLiteral("\\mathrm{d}"), QStringLiteral("\\textstyle")));
    add(table, map, "\\tpd", commathDerivative(QStringLiteral("\\partial "), QStringLiteral("\\textstyle")));
    add(table, map, "\\md", commathMixed(QStringLiteral("\\frac")));
    add(table, map, "\\tmd", commathMixed(QStringLiteral("\\tfrac"), true));
    add(table, map, "\\dmd", commathMixed(QStringLiteral("\\dfrac"), true));
    add(table, map, "\\crampedclap", cramped(QStringLiteral("\\mathclap")));
    add(table, map, "\\crampedllap", cramped(QStringLiteral("\\mathllap")));
    add(table, map, "\\crampedrlap", cramped(QStringLiteral("\\mathrlap")));
    // The map is moved away here, so new commands have to be added above this line.
    table.map = MacroTable::fixedMacros(std::make_shared<const MacroMap>(std::move(map)));
    return table;
}

// The table is built on the first call and copied out afterwards. The physics macro is looked up
// when a command runs, not while this table is built.
PackageTable overPhysicsFallbacks()
{
    static const PackageTable table = [] {
        PackageTable built;
        MacroMap map;
        add(built, map, "\\abs",
            commathOrPhysics(QStringLiteral("\\abs"),
                             commathSized(QStringLiteral("\\lvert"), QStringLiteral("\\rvert"), true)));
        add(built, map, "\\norm",
            commathOrPhysics(QStringLiteral("\\norm"),
                             commathSized(QStringLiteral("\\lVert"), QStringLiteral("\\rVert"), true)));
        add(built, map, "\\eval", commathOrPhysics(QStringLiteral("\\eval"), commathEval()));
        built.map = MacroTable::fixedMacros(std::make_shared<const MacroMap>(std::move(map)));
        return built;
    }();
    return table;
}

} // namespace ivra::latex::extensions
