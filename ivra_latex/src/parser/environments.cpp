// The environment table, column specifications, the array builder with its
// rules and numbering, and the builders of proofs, minipages, math bodies,
// CD arrows and lists.

#include "ivra_latex/src/parser/environments.h"

#include "ivra_latex/src/lexer/lexer.h"
#include "ivra_latex/src/macros/definitions.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/src/symbols/colors.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ivra::latex {

namespace {

// These three spellings are what insertBeforeCellEnd takes for the end of a row while it scans raw
// tokens, before anything in the cell has been parsed.
bool isRowEnd(const Token &t)
{
    return isCommand(t, "\\\\") || isCommand(t, "\\cr") || isCommand(t, "\\tabularnewline");
}

// Makes one column without width or code for each character, so "rcl" gives three columns. The
// string has to end in a zero character, and its letters are not checked here.
ColumnList letters(const char *types)
{
    ColumnList out;
    for (const char *c = types; *c; ++c)
        out.append(std::make_shared<AlignColumn>(QString(QLatin1Char(*c))));
    return out;
}

// The span has no width: the row stands at an offset but covers no source text. listNode uses it
// for the blank label cell beside a later paragraph and for an item without a body.
RowPtr emptyRow(qsizetype at)
{
    return std::make_shared<RowNode>(SourceSpan(at, at), NodeList());
}

// ------------------------------------------------------------ the table

struct TableBuilder {
    // The hash answers lookups by name. Its iteration order is unspecified, so the list beside it
    // keeps the names in the order they were added. Both have to be filled together, as add() and
    // the delimited lambda do.
    QHash<QString, EnvSpec> map;
    QStringList order;
    // Stores a copy of the spec under each name. The table code below relies on this: it goes on
    // changing the same variable for the next group of names without altering the entries already
    // added.
    void add(std::initializer_list<const char *> names, const EnvSpec &spec)
    {
        for (const char *n : names) {
            map.insert(QLatin1String(n), spec);
            order << QLatin1String(n);
        }
    }
};

// The table is built once, by the lambda, on the first call. After that it is only handed out
// through const references, which is why pointers into the map, as findEnvironment returns them,
// stay valid for the rest of the program.
TableBuilder &tableBuilder()
{
    static TableBuilder b = [] {
        TableBuilder t;
        auto spec = [](ArrayKind k) {
            EnvSpec s;
            s.arrayKind = k;
            return s;
        };
        EnvSpec s = spec(ArrayKind::array);
        s.argument = EnvArgument::columnSpec;
        s.takesPosition = true;
        t.add({"array"}, s);
        // The variable still holds the settings of "array", so "darray" also reads a position and
        // a column specification and differs only in style. Through this whole list, a line that
        // assigns a fresh spec(...) drops the earlier settings and a line that sets one field
        // keeps them, so the order of the lines matters.
        s.style = MathStyle::display;
        t.add({"darray"}, s);
        s = spec(ArrayKind::array);
        s.argument = EnvArgument::columnSpec;
        s.style = MathStyle::script;
        t.add({"subarray", "crampedsubarray"}, s);
        t.add({"matrix"}, spec(ArrayKind::matrix));
        static const char *const delims[5][2] = {
            {"(", ")"}, {"[", "]"}, {"{", "}"}, {"\u2223", "\u2223"}, {"\u2225", "\u2225"}};
        static const char *const bases[5] = {"p", "b", "B", "v", "V"};
        // The index picks a row of delims, and the callers use the same index for bases, so the
        // two arrays must stay in step: index 0 pairs "p" with round brackets, index 4 pairs "V"
        // with the double bar. Names are put together at run time here, so the entries are written
        // directly instead of through add(), which takes literals.
        auto delimited = [&](const QString &name, int i, std::optional<MathStyle> style, bool align) {
            EnvSpec d = spec(ArrayKind::matrix);
            d.left = QString::fromUtf8(delims[i][0]);
            d.right = QString::fromUtf8(delims[i][1]);
            d.style = style;
            d.takesAlign = align;
            t.map.insert(name, d);
            t.order << name;
        };
        for (int i = 0; i < 5; ++i)
            delimited(QLatin1String(bases[i]) + QLatin1String("matrix"), i, std::nullopt, false);
        s = spec(ArrayKind::matrix);
        s.takesAlign = true;
        t.add({"matrix*"}, s);
        for (int i = 0; i < 5; ++i)
            delimited(QLatin1String(bases[i]) + QLatin1String("matrix*"), i, std::nullopt, true);
        s = spec(ArrayKind::matrix);
        s.style = MathStyle::script;
        t.add({"smallmatrix"}, s);
        s.takesAlign = true;
        t.add({"smallmatrix*"}, s);
        for (int i = 0; i < 5; ++i)
            delimited(QLatin1String(bases[i]) + QLatin1String("smallmatrix"), i, MathStyle::script, false);
        for (int i = 0; i < 5; ++i)
            delimited(QLatin1String(bases[i]) + QLatin1String("smallmatrix*"), i, MathStyle::script, true);
        t.add({"mmatrix"}, spec(ArrayKind::matrix));
        auto cases = [&](const char *name, bool leftBrace, bool display, bool star) {
            EnvSpec c = spec(ArrayKind::cases);
            c.cols = letters("ll");
            if (leftBrace)
                c.left = QStringLiteral("{");
            else
                c.right = QStringLiteral("}");
            if (display)
                c.style = MathStyle::display;
            // Column indexes count from 0, so 1 is the column after the first "&". isTextColumn
            // compares this set with the cell index kept by arrayNode, and the first column stays
            // in the surrounding mode.
            if (star)
                c.textColumns = {1};
            t.add({name}, c);
        };
        cases("cases", true, false, false);
        cases("dcases", true, true, false);
        cases("rcases", false, false, false);
        cases("drcases", false, true, false);
        cases("cases*", true, false, true);
        cases("dcases*", true, true, true);
        cases("rcases*", false, false, true);
        cases("drcases*", false, true, true);
        s = spec(ArrayKind::cases);
        s.cols = letters("ll");
        s.left = QStringLiteral("{");
        s.numbered = true;
        s.textColumns = {1};
        t.add({"numcases", "subnumcases"}, s);
        s = spec(ArrayKind::aligned);
        s.takesPosition = true;
        t.add({"aligned"}, s);
        // The position setting of "aligned" is still in force, so "alignedat" reads an optional
        // position first and its count after that.
        s.argument = EnvArgument::count;
        t.add({"alignedat"}, s);
        s = spec(ArrayKind::aligned);
        s.numbered = true;
        t.add({"align", "flalign"}, s);
        t.add({"align*", "flalign*", "split"}, spec(ArrayKind::aligned));
        // The previous line used a fresh spec and left this variable alone, so it still says
        // numbered, which "alignat" needs.
        s.argument = EnvArgument::count;
        t.add({"alignat", "xalignat"}, s);
        s = spec(ArrayKind::aligned);
        s.argument = EnvArgument::count;
        t.add({"alignat*", "xalignat*", "xxalignat"}, s);
        s = spec(ArrayKind::aligned);
        s.cols = letters("rcl");
        s.numbered = true;
        t.add({"eqnarray"}, s);
        s.numbered = false;
        t.add({"eqnarray*"}, s);
        s = spec(ArrayKind::gathered);
        s.cols = letters("c");
        s.takesPosition = true;
        t.add({"gathered"}, s);
        s.takesPosition = false;
        s.numbered = true;
        t.add({"gather"}, s);
        s.numbered = false;
        t.add({"gather*"}, s);
        s = spec(ArrayKind::gathered);
        s.cols = letters("l");
        s.skipsOption = true;
        t.add({"lgathered"}, s);
        s.cols = letters("r");
        t.add({"rgathered"}, s);
        s = spec(ArrayKind::gathered);
        s.cols = letters("c");
        // This makes arrayNode consume the braced length after the name. With no column
        // specification to share it out, the length is checked for validity but has no further
        // effect on the node.
        s.takesWidth = true;
        s.dropBlankRows = true;
        s.nodeName = QStringLiteral("gathered");
        t.add({"spreadlines"}, s);
        s = spec(ArrayKind::gathered);
        s.cols = letters("c");
        s.skipsOption = true;
        s.dropBlankRows = true;
        t.add({"medsize", "fleqn", "ceqn", "table", "table*"}, s);
        s.skipsOption = false;
        t.add({"subequations"}, s);
        s = spec(ArrayKind::gathered);
        s.textCells = true;
        s.cols = letters("c");
        t.add({"center"}, s);
        s.cols = letters("l");
        t.add({"flushleft"}, s);
        s.cols = letters("r");
        t.add({"flushright"}, s);
        // Both names have builders of their own, yet they need an entry: begin() treats a name
        // that is not found here as unknown before it gets to its special cases.
        t.add({"empheq", "prooftree"}, spec(ArrayKind::gathered));
        s = spec(ArrayKind::gathered);
        s.cols = letters("l");
        t.add({"proof"}, s);
        s = spec(ArrayKind::equation);
        s.cols = letters("c");
        s.numbered = true;
        t.add({"equation"}, s);
        s.numbered = false;
        t.add({"equation*", "displaymath"}, s);
        t.add({"math"}, spec(ArrayKind::equation));
        s = spec(ArrayKind::multline);
        // Differs from "numbered": only the row that is last once the trailing empty row has been
        // removed gets a number, while "numbered" is applied to each row as it is read.
        s.numberLastRow = true;
        t.add({"multline"}, s);
        t.add({"multline*"}, spec(ArrayKind::multline));
        s = spec(ArrayKind::multline);
        s.skipsOption = true;
        t.add({"multlined"}, s);
        t.add({"CD", "tikzcd"}, spec(ArrayKind::cd));
        s = spec(ArrayKind::array);
        s.argument = EnvArgument::columnSpec;
        s.textCells = true;
        // arrayNode tries the position first. An option that is not a position letter is pushed
        // back by positionOption, and this flag then makes arrayNode read it and throw it away.
        s.skipsOption = true;
        s.takesPosition = true;
        t.add({"tabular"}, s);
        s.takesWidth = true;
        s.nodeName = QStringLiteral("tabular");
        t.add({"tabular*", "tabularx"}, s);
        // The node name set for the two width variants is kept, so a "longtable" is also built as
        // a node named "tabular". The closing name is still compared with what the source wrote.
        s.takesWidth = false;
        t.add({"longtable"}, s);
        s = spec(ArrayKind::array);
        s.cols = letters("rl");
        // A list kind is what sends an environment to listNode in begin() and what marks a nested
        // list there. The two column letters are for the label and the item text.
        s.listKind = ListKind::bullet;
        t.add({"itemize"}, s);
        s.listKind = ListKind::number;
        t.add({"enumerate"}, s);
        s.cols = letters("ll");
        s.listKind = ListKind::description;
        t.add({"description"}, s);
        s = spec(ArrayKind::array);
        // No columns are stored here because minipage() makes them from the width argument and
        // passes them in.
        s.textCells = true;
        t.add({"minipage"}, s);
        return t;
    }();
    return b;
}

} // namespace

const QHash<QString, EnvSpec> &environments()
{
    return tableBuilder().map;
}

// Names in the order of the table above, for callers that need a stable listing; iterating the
// hash would not give one.
const QStringList &environmentTableNames()
{
    return tableBuilder().order;
}

// The match is exact, with the star as part of the name, so "align" and "align*" are separate
// entries. An unknown name gives null. The pointer refers to the shared table and is not owned by
// the caller.
const EnvSpec *findEnvironment(const QString &name)
{
    const auto &m = environments();
    auto it = m.constFind(name);
    return it == m.constEnd() ? nullptr : &*it;
}

namespace env {

// The old mode is copied in the initializer list, before the body changes it. The destructor puts
// it back on every way out of the scope, exceptions included. The object holds a reference, so the
// parser has to outlive it.
ModeScope::ModeScope(LatexParser &parser, Mode mode) : m_parser(parser), m_saved(parser.mode)
{
    m_parser._setMode(mode);
}

ModeScope::~ModeScope()
{
    m_parser._setMode(m_saved);
}

// Positions inside the text mean nothing in the source being parsed, so every token is moved to a
// span without width at the given offset. Errors raised while parsing inserted code then point at
// the place where it was put in.
TokenList freshTokens(const QString &text, qsizetype offset)
{
    Lexer lexer(text);
    TokenList tokens = lexer.tokenize();
    for (Token &t : tokens)
        t.span = SourceSpan(offset, offset);
    return tokens;
}

// Writes tokens as text that can be lexed again. A control word followed by an ASCII letter needs
// a space between them: \alpha and x become "\alpha x", which would otherwise read back as the
// single word \alphax. Before a digit or a sign no space is added, since neither can extend the
// name. Space tokens come out as one blank whatever their source looked like.
QString tokenText(const TokenList &tokens)
{
    QString out;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        out += t.kind == TokenKind::space ? QStringLiteral(" ") : t.text;
        if (t.kind == TokenKind::controlWord && i + 1 < tokens.size()) {
            const QString &next = tokens[i + 1].text;
            if (!next.isEmpty() && next.at(0).unicode() < 128 && next.at(0).isLetter())
                out += u' ';
        }
    }
    return out;
}

// ------------------------------------------------- column specifications

namespace {

// Null means the text is not one of the three plain letters; it is not an error in itself. Callers
// go on to try other meanings or report the problem in their own words.
std::shared_ptr<const AlignColumn> columnLetter(const QString &text)
{
    if (text == QLatin1String("l") || text == QLatin1String("c") || text == QLatin1String("r"))
        return std::make_shared<AlignColumn>(text);
    return nullptr;
}

// One raw token, or the tokens of a braced group without its braces.
TokenList rawTokenGroup(LatexParser &p)
{
    p._skipRawSpaces();
    const Token t = p._peekRaw();
    if (t.isEof())
        return {};
    p._popRaw();
    if (!isSyntaxChar(t, u'{'))
        return {t};
    TokenList out;
    // Counts only the braces inside the group. The pair around it is dropped and inner pairs are
    // kept, so {a{b}c} gives the tokens a { b } c. If the input ends first, the tokens collected
    // so far are returned without a report.
    int depth = 0;
    for (;;) {
        const Token u = p._peekRaw();
        if (u.isEof())
            return out;
        p._popRaw();
        if (isSyntaxChar(u, u'{')) {
            ++depth;
        } else if (isSyntaxChar(u, u'}')) {
            if (depth == 0)
                return out;
            --depth;
        }
        out.append(u);
    }
}

// Tokens pushed by "*" repetitions over one specification, at most.
constexpr qsizetype kMaxRepeatedTokens = 200000;

} // namespace

// Reads the specification token by token. Macros, user column types and "*" do not add columns
// themselves: they push tokens back to the expander, and the same loop reads those as if they had
// been written there. So *{2}{c|} is read as c|c| and gives four entries, two aligned columns and
// two separators. A single letter without braces is accepted too. After an error, the columns made
// so far are still returned.
ColumnList columnSpec(LatexParser &p)
{
    ColumnList columns;
    p._skipRawSpaces();
    const Token first = p._peekRaw();
    if (first.isEof()) {
        p._incomplete(QStringLiteral("a column specification"), first.span);
        return columns;
    }
    p._popRaw();
    if (!isSyntaxChar(first, u'{')) {
        if (auto c = columnLetter(first.text))
            return {c};
        p._error(QStringLiteral("invalidColumnSpec"),
                 QStringLiteral("Invalid column specification '") + first.text + u'\'', first.span);
        return columns;
    }
    // Macro expansions and user column types share this count of 100. Once it is used up, a
    // control token is reported as an unknown column type and consumed, so a definition that
    // expands to itself cannot keep the loop running.
    int expansions = 0;
    qsizetype repeated = 0;
    bool tooMany = false;
    // Code given by ">" waits here for the next aligned column. Separators and spacers in between
    // leave it waiting, and a second ">" before any column replaces it.
    std::optional<QString> pendingBefore;
    // The last AlignColumn, which "<" gives its after code.
    qsizetype lastAligned = -1;
    // Reports once for each specification, however many columns are dropped afterwards. The
    // wording names the limit for the whole formula if its column total is reached or at least
    // half of its repetition budget is spent, and the limit for one specification otherwise.
    auto reportTooMany = [&](const Token &at) {
        if (tooMany)
            return;
        tooMany = true;
        const bool parseWide = p.columnsMade >= kMaxParseColumns || p.repeatTokens >= kMaxParseRepeatTokens / 2;
        p._error(QStringLiteral("tooManyColumns"),
                 parseWide ? QStringLiteral("The column specifications of this formula have more than %1 columns")
                                 .arg(kMaxParseColumns)
                           : QStringLiteral("Column specification has more than %1 columns").arg(kMaxColumns),
                 at.span);
    };
    // Two limits apply: one for this specification, and one for the columns made by all
    // specifications of the parse, which p.columnsMade counts. Either one stops further columns.
    auto full = [&] { return qsizetype(columns.size()) >= kMaxColumns || p.columnsMade >= kMaxParseColumns; };
    auto addColumn = [&](std::shared_ptr<const AlignColumn> column, const Token &at) {
        if (full()) {
            reportTooMany(at);
            pendingBefore.reset();
            return;
        }
        // Columns are shared as const objects, so the waiting code goes into a new column made by
        // withCode instead of being set on the old one.
        if (pendingBefore)
            column = column->withCode(pendingBefore, std::nullopt);
        lastAligned = columns.size();
        columns.append(column);
        ++p.columnsMade;
        pendingBefore.reset();
    };
    auto addOther = [&](ColumnPtr column, const Token &at) {
        if (full()) {
            reportTooMany(at);
            return;
        }
        columns.append(std::move(column));
        ++p.columnsMade;
    };
    for (;;) {
        const Token t = p._peekRaw();
        if (t.isEof()) {
            p._incomplete(QStringLiteral("}"), t.span);
            return columns;
        }
        p._popRaw();
        if (t.kind == TokenKind::space)
            continue;
        if (isSyntaxChar(t, u'}'))
            return columns;
        // The plain letters are tried before macros and user column types, so a user column type
        // named l, c or r never takes effect. A token marked noexpand skips this test and ends up
        // as an unknown type.
        if (t.kind == TokenKind::character && !t.noexpand) {
            if (auto c = columnLetter(t.text)) {
                addColumn(c, t);
                continue;
            }
        }
        if (t.isControl() && expansions < 100 && p.expander->isExpandable(t)) {
            // The token was already popped, so it has to go back to the expander before one
            // expansion step can act on it. When an expansion limit is hit, the parse is aborted
            // here and the exception goes no further.
            p.expander->push(t);
            ++expansions;
            try {
                p.expander->expandOnce();
            } catch (const LimitExceeded &limit) {
                p._abort(limit);
                return columns;
            }
            continue;
        }
        if (expansions < 100) {
            // User column types are kept in the table's state under this prefix and the token's
            // text. As many arguments as the type declares are read from the input, and the body
            // with these filled in goes back to be read by this loop.
            if (const std::any *found = p.table.findState(QStringLiteral("coltype:") + t.text)) {
                if (const auto *type = std::any_cast<ColumnType>(found); type && *type) {
                    QList<TokenList> args;
                    for (int i = 0; i < (*type)->numArgs(); ++i)
                        args.append(p.expander->readArgument().tokens);
                    p.expander->pushAll(MacroExpander::substitute((*type)->body(), args, t.span));
                    ++expansions;
                    continue;
                }
            }
        }
        if (t.kind != TokenKind::character || t.noexpand) {
            p._error(QStringLiteral("invalidColumnSpec"), QStringLiteral("Unknown column type '") + t.text + u'\'',
                     t.span);
            continue;
        }
        const QString &c = t.text;
        if (c == QLatin1String("X")) {
            addColumn(std::make_shared<AlignColumn>(QStringLiteral("X")), t);
        } else if (c == QLatin1String(">")) {
            // Kept as text and not as nodes, because the code is lexed and parsed afresh in each
            // cell of the column, where definitions may differ.
            pendingBefore = tokenText(rawTokenGroup(p));
        } else if (c == QLatin1String("<")) {
            const QString after = tokenText(rawTokenGroup(p));
            // Without an aligned column before it, the group has still been consumed but its code
            // is dropped. Otherwise the column is rebuilt with its type, width and before code
            // kept. Using lastAligned rather than the last entry lets the code reach past a
            // separator: in "c|<{x}" it belongs to c.
            if (lastAligned >= 0) {
                const auto *a = static_cast<const AlignColumn *>(columns[lastAligned].get());
                columns[lastAligned] = std::make_shared<AlignColumn>(a->type, a->width, a->before, after);
            }
        } else if (c == QLatin1String("|") || c == QLatin1String(":")) {
            addOther(std::make_shared<SeparatorColumn>(c == QLatin1String("|") ? LineStyle::solid : LineStyle::dashed),
                     t);
        } else if (c == QLatin1String("@") || c == QLatin1String("!")) {
            // Unlike the code of ">" and "<", this material is parsed once, right here in math
            // mode, and stored as a row in the column itself.
            const NodePtr arg = p._argumentIn(Mode::math, t);
            addOther(std::make_shared<SpacerColumn>(handlers::asRow(arg)), t);
        } else if (c == QLatin1String("p") || c == QLatin1String("m") || c == QLatin1String("b")) {
            const QString raw = p._rawStringArg();
            const bool cut = p.rawCut;
            if (std::optional<Dimension> d = parseDimension(raw.trimmed())) {
                addColumn(std::make_shared<AlignColumn>(c, p._clampSize(*d, &t)), t);
            } else {
                // A bad width still gives a column, so the cells that follow keep lining up with
                // the rest of the specification. If the argument was cut off, no second error is
                // added for it.
                addColumn(std::make_shared<AlignColumn>(QStringLiteral("l")), t);
                if (!cut)
                    p._error(QStringLiteral("invalidColumnSpec"),
                             QStringLiteral("Invalid width '") + raw + QStringLiteral("' for a ") + c +
                                 QStringLiteral(" column"),
                             t.span);
            }
        } else if (c == QLatin1String("*")) {
            bool ok = false;
            const qint64 n = p._rawStringArg().trimmed().toLongLong(&ok);
            // Counts are held to 0 through 100, and one that is not a number counts as 0. The
            // group is read in either case, so its tokens are not mistaken for columns written
            // once.
            const int count = ok ? int(std::clamp<qint64>(n, 0, 100)) : 0;
            const TokenList group = rawTokenGroup(p);
            // Repetitions nest, so the total is bounded as well as each
            // count: past the column limit nothing more is repeated.
            const qsizetype adding = qsizetype(count) * group.size();
            // The cost is checked before anything is pushed. For *{3}{c|} the group has 2 tokens,
            // so 6 are added to both totals. Repetitions inside a group are charged again when the
            // loop reaches them, so nesting cannot get round the limits.
            if (full() || repeated + adding > kMaxRepeatedTokens || p.repeatTokens + adding > kMaxParseRepeatTokens) {
                reportTooMany(t);
                continue;
            }
            repeated += adding;
            p.repeatTokens += adding;
            TokenList all;
            all.reserve(count * group.size());
            for (int i = 0; i < count; ++i)
                all.append(group);
            p.expander->pushAll(std::move(all));
        } else {
            p._error(QStringLiteral("invalidColumnSpec"), QStringLiteral("Unknown column type '") + t.text + u'\'',
                     t.span);
        }
    }
}

// Turns each X column into a p column. The table width is divided by the number of all aligned
// columns, not just the X ones: 12 units with the columns "lXX" gives each X 4 units. Without a
// table width, an X gets 10em. Before and after code carry over, and a list without X is returned
// unchanged.
ColumnList resolveFlexibleColumns(const ColumnList &columns, const std::optional<Dimension> &tableWidth)
{
    int aligned = 0;
    bool hasX = false;
    for (const ColumnPtr &c : columns) {
        if (const auto *a = dynamic_cast<const AlignColumn *>(c.get())) {
            ++aligned;
            hasX = hasX || a->type == QLatin1String("X");
        }
    }
    if (!hasX)
        return columns;
    // An X was found among the aligned columns, so the divisor is at least 1.
    const Dimension width = tableWidth ? Dimension(tableWidth->value / aligned, tableWidth->unit)
                                       : Dimension(10, LengthUnit::em);
    ColumnList out;
    for (const ColumnPtr &c : columns) {
        const auto *a = dynamic_cast<const AlignColumn *>(c.get());
        if (a && a->type == QLatin1String("X"))
            out.append(std::make_shared<AlignColumn>(QStringLiteral("p"), width, a->before, a->after));
        else
            out.append(c);
    }
    return out;
}

// ------------------------------------------------------ rules and numbers

namespace {

// A weight of 0 makes an entry that is only vertical space, which is how \addlinespace and the
// skips inside \noalign are stored. The name is set only for rules that need telling apart later;
// the others leave it empty.
HLine rule(LineStyle style, double weight, double above, double below, std::optional<QString> name = std::nullopt)
{
    HLine h;
    h.style = style;
    h.weight = weight;
    h.above = above;
    h.below = below;
    h.rule = std::move(name);
    return h;
}

// Accepts "2-3" as well as "2 - 3". At most nine digits are allowed, so the largest value,
// 999999999, fits in an int and toInt cannot fail. On a mismatch both outputs are left untouched.
// The order of the two numbers is not checked here.
bool matchRange(const QString &text, int &from, int &to)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,9})\\s*-\\s*(\\d{1,9})$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    from = m.captured(1).toInt();
    to = m.captured(2).toInt();
    return true;
}

void skipTrim(LatexParser &p)
{
    p._skipRawSpaces();
    if (!isSyntaxChar(p._peekRaw(), u'('))
        return;
    for (;;) {
        const Token t = p._peekRaw();
        if (t.isEof())
            return;
        p._popRaw();
        if (isSyntaxChar(t, u')'))
            return;
    }
}

// Returns true when the group held nothing but rules and skips, which are then added to the list.
// Otherwise it returns false after pushing the content back as an \intertext, and hlines must stop
// at once so that its caller meets that command. A group that was cut off adds nothing.
bool noalign(LatexParser &p, const Token &token, QList<HLine> &rules)
{
    const TokenList group = p._rawGroupTokens();
    if (p.rawCut)
        return true;
    // Collected apart from the caller's list: if a later token turns out to be text, the entries
    // found up to then are dropped and the whole group is read again as \intertext.
    QList<HLine> found;
    bool allRules = true;
    for (qsizetype i = 0; i < group.size() && allRules;) {
        const Token &t = group[i];
        if (t.kind == TokenKind::space) {
            ++i;
            continue;
        }
        // Finds the index of the next control token, so the words after a primitive, as in "\hrule
        // height 1pt", are taken as its operands and not as text.
        auto operands = [&](qsizetype from) {
            qsizetype j = from;
            while (j < group.size() && !group[j].isControl())
                ++j;
            return j;
        };
        if (isCommand(t, "\\hrule")) {
            found.append(rule(LineStyle::solid, 1, 0, 0));
            i = operands(i + 1);
        } else if (isCommand(t, "\\smallskip") || isCommand(t, "\\medskip") || isCommand(t, "\\bigskip")) {
            const double size = isCommand(t, "\\smallskip") ? 0.3 : isCommand(t, "\\medskip") ? 0.6 : 1.2;
            found.append(rule(LineStyle::solid, 0, size, 0));
            ++i;
        } else if (isCommand(t, "\\vskip") || isCommand(t, "\\kern") || isCommand(t, "\\vspace")) {
            const qsizetype end = operands(i + 1);
            TokenList length = group.mid(i + 1, end - i - 1);
            while (!length.isEmpty() && length.front().kind == TokenKind::space)
                length.removeFirst();
            while (!length.isEmpty() && length.back().kind == TokenKind::space)
                length.removeLast();
            // Brings both ways of writing a length to the same form: after the spaces are trimmed,
            // "\vspace{6pt}" loses its braces and reads like "\vskip 6pt".
            if (length.size() >= 2 && isSyntaxChar(length.front(), u'{') && isSyntaxChar(length.back(), u'}'))
                length = length.mid(1, length.size() - 2);
            double em = 0;
            if (std::optional<TexGlue> g = p._scanLength(t, length, false)) {
                const auto &n = g->natural;
                // Converts to em with 10pt to the em: 6pt gives 0.6, 1ex gives about 0.43 and 18mu
                // gives 1. Only the natural size counts; stretch and shrink are ignored. A length
                // that cannot be scanned leaves 0 but still adds its entry.
                em = (n.pt + 10 * n.em + 4.30554 * n.ex + (10.0 / 18) * n.mu) / 10;
            }
            found.append(rule(LineStyle::solid, 0, em, 0));
            i = end;
        } else {
            allRules = false;
        }
    }
    if (allRules) {
        rules.append(found);
        return true;
    }
    const SourceSpan endSpan(token.span.end, token.span.end);
    TokenList pushed;
    // The command takes over the span of \noalign, so messages about the text point at what the
    // author wrote. The braces get spans without width just after it.
    pushed.append(Token::controlWord(QStringLiteral("\\intertext"), token.span));
    pushed.append(Token::character(QStringLiteral("{"), endSpan));
    pushed.append(group);
    pushed.append(Token::character(QStringLiteral("}"), endSpan));
    p.expander->pushAll(std::move(pushed));
    return false;
}

// Collects rules in front of a row and stops at the first token that is not one, leaving it unread
// for the first cell. Peeking here expands macros, so a user command that stands for \hline is
// found as well. Spaces on the way are consumed.
QList<HLine> hlines(LatexParser &p)
{
    QList<HLine> rules;
    for (;;) {
        Token t = p._peek();
        while (t.kind == TokenKind::space) {
            p._pop();
            t = p._peek();
        }
        if (!t.isControl())
            return rules;
        const QString &n = t.text;
        if (n == QLatin1String("\\hline") || n == QLatin1String("\\hdashline")) {
            p._pop();
            rules.append(rule(n == QLatin1String("\\hline") ? LineStyle::solid : LineStyle::dashed, 1, 0, 0));
        } else if (n == QLatin1String("\\toprule") || n == QLatin1String("\\bottomrule") ||
                   n == QLatin1String("\\midrule") || n == QLatin1String("\\addlinespace")) {
            p._pop();
            // The optional thickness is read so that it does not end up in the first cell, and its
            // value is ignored. The weights and spaces below are fixed for each command.
            p._rawStringArg(true);
            if (n == QLatin1String("\\toprule"))
                rules.append(rule(LineStyle::solid, 2, 0, 0.15, n));
            else if (n == QLatin1String("\\bottomrule"))
                rules.append(rule(LineStyle::solid, 2, 0.15, 0, n));
            else if (n == QLatin1String("\\midrule"))
                rules.append(rule(LineStyle::solid, 1.25, 0.15, 0.15, n));
            else
                rules.append(rule(LineStyle::solid, 0, 0.25, 0, n));
        } else if (n == QLatin1String("\\cmidrule") || n == QLatin1String("\\cline")) {
            p._pop();
            const bool mid = n == QLatin1String("\\cmidrule");
            if (mid) {
                skipTrim(p);
                p._rawStringArg(true);
            }
            const QString range = p._rawStringArg();
            int from = 0, to = 0;
            if (matchRange(range, from, to)) {
                HLine h = mid ? rule(LineStyle::solid, 0.75, 0.1, 0.1, n) : rule(LineStyle::solid, 1, 0, 0);
                h.from = from;
                h.to = to;
                rules.append(h);
            } else if (!p.rawCut) {
                p._error(QStringLiteral("invalidCline"), n + QStringLiteral(" needs a column range like 2-3"), t.span);
            }
        } else if (n == QLatin1String("\\noalign")) {
            p._pop();
            if (!noalign(p, t, rules))
                return rules;
        } else {
            return rules;
        }
    }
}

// Decides how numbered rows get their numbers. If this is true, nextEquationTag works out the text
// during parsing. If not, rows are only marked as numbered and carry no text of their own. A user
// definition of \theequation is enough to choose the first way.
bool countsEquations(LatexParser &p)
{
    if (const std::any *flag = p.table.findState(QStringLiteral("eqUser"))) {
        if (const bool *b = std::any_cast<bool>(flag); b && *b)
            return true;
    }
    return p.table.hasUserDefinition(QStringLiteral("\\theequation"));
}

// Steps the equation counter and makes a tag from the result. The new value has to be stored
// before \theequation is expanded, because the expansion reads the counter: with 4 in the
// register, 5 is stored and then printed. If there is no such register, the value used is 1.
std::shared_ptr<const TagNode> nextEquationTag(LatexParser &p, qsizetype offset)
{
    const SourceSpan at(offset, offset);
    qint64 value = 1;
    if (std::optional<RegisterRef> ref = registerOf(p.table, QStringLiteral("\\c@equation"))) {
        // Saturating addition keeps a counter that the document has set to its maximum from
        // overflowing.
        value = saturatingAdd(asInt(registerValue(p.table, *ref)), 1);
        setRegister(p.table, *ref, TexValue(value), true);
    }
    QString text;
    try {
        text = tokenText(p.expander->expandTokens({Token::controlWord(QStringLiteral("\\theequation"), at)})).trimmed();
    } catch (const LimitExceeded &limit) {
        p._abort(limit);
        // When the expansion hits a limit the parse is aborted, but the row still gets a tag
        // showing the plain number.
        text = QString::number(value);
    }
    auto body = std::make_shared<RowNode>(at, NodeList{std::make_shared<TextNode>(at, text)});
    return std::make_shared<TagNode>(at, body, false, false);
}

// --------------------------------------------------------- array helpers

bool isEmptyCell(const NodePtr &node)
{
    // Two shapes count as empty: a row with no nodes, and the shape wrapTextCell makes, a row with
    // one text group that holds only spaces or blank text. A fill such as \hfill does not count,
    // since it stands for visible layout. A math cell that contains just a space node is not empty
    // by this test; isBlankCell covers that case.
    const auto *row = nodeAs<RowNode>(node);
    if (!row)
        return false;
    if (row->nodes.isEmpty())
        return true;
    if (row->nodes.size() != 1)
        return false;
    const auto *group = nodeAs<TextGroupNode>(row->nodes.front());
    const auto *inner = group ? nodeAs<RowNode>(group->body) : nullptr;
    if (!inner)
        return false;
    return std::all_of(inner->nodes.begin(), inner->nodes.end(), [](const NodePtr &n) {
        if (const auto *s = nodeAs<SpaceNode>(n))
            return !handlers::isFill(*s);
        const auto *t = nodeAs<TextNode>(n);
        return t && t->text.trimmed().isEmpty();
    });
}

bool isBlankCell(const NodePtr &node)
{
    // Looser than isEmptyCell for math cells: space nodes of any sort and empty nested rows count
    // as blank. It does not look inside text groups. It is used only to drop the rows of
    // environments that ask for it.
    const auto *row = nodeAs<RowNode>(node);
    if (!row)
        return false;
    return std::all_of(row->nodes.begin(), row->nodes.end(), [](const NodePtr &n) {
        if (nodeAs<SpaceNode>(n))
            return true;
        const auto *r = nodeAs<RowNode>(n);
        return r && r->nodes.isEmpty();
    });
}

// Column code is put into every cell of its column, and code can end the
// cell it stands in (a "\\\\" in before code makes row after row), so the
// tokens put in over a parse are bounded like the output of expansion.
TokenList columnCode(LatexParser &p, const QString &code, qsizetype offset, const Token &at)
{
    TokenList tokens = freshTokens(code, offset);
    p.columnCodeTokens += tokens.size();
    if (p.columnCodeTokens > MacroExpander::kMaxTokens) {
        throw LimitExceeded(QStringLiteral("maxTokens"),
                            QStringLiteral("Column code produced more than %1 tokens; the input may contain a "
                                           "runaway definition")
                                .arg(MacroExpander::kMaxTokens),
                            at.span);
    }
    return tokens;
}

// Places the after code of a column before the end of the cell being read.
void insertBeforeCellEnd(LatexParser &p, const QString &code)
{
    // Scans ahead on raw tokens and then pushes back what it took with the code added. Braces and
    // nested environments are counted so that an "&" inside them does not end the cell: for {a &
    // b} c & d, the code lands after c. The token that ends the cell is never popped, so the
    // parser still meets it afterwards. If the input ends first, the tokens go back without the
    // code.
    TokenList taken;
    int braces = 0;
    int envs = 0;
    Token end;
    for (;;) {
        const Token t = p._peekRaw();
        if (t.isEof()) {
            p.expander->pushAll(std::move(taken));
            return;
        }
        // Only tokens outside inner braces can end the cell or change the environment count. A
        // closing brace met at depth 0 belongs to something around the cell and ends the scan, so
        // the brace count never falls below zero.
        if (braces == 0) {
            if (envs == 0 && (isSyntaxChar(t, u'&') || isRowEnd(t))) {
                end = t;
                break;
            }
            if (isSyntaxChar(t, u'}')) {
                end = t;
                break;
            }
            if (isCommand(t, "\\end")) {
                if (envs == 0) {
                    end = t;
                    break;
                }
                --envs;
            } else if (isCommand(t, "\\begin")) {
                ++envs;
            }
        }
        if (isSyntaxChar(t, u'{'))
            ++braces;
        else if (isSyntaxChar(t, u'}'))
            --braces;
        taken.append(p._popRaw());
    }
    // Spaces before the "&" or row end are removed so that the code follows the content directly.
    while (!taken.isEmpty() && taken.back().kind == TokenKind::space)
        taken.removeLast();
    // Nothing stands between the last row end and \end, so no code is added. The row then stays
    // empty and arrayNode can drop it.
    if (taken.isEmpty() && isCommand(end, "\\end"))
        return;
    taken.append(columnCode(p, code, end.span.start, end));
    p.expander->pushAll(std::move(taken));
}

// Reads [t], [b] or [c]. As "c" is the default, it is consumed but gives the same empty result as
// no option at all. Anything else, such as [2pt] or [tb], is pushed back from the opening bracket
// on, so whoever reads next sees the option whole.
std::optional<QString> positionOption(LatexParser &p)
{
    p._skipRawSpaces();
    if (!isSyntaxChar(p._peekRaw(), u'['))
        return std::nullopt;
    TokenList taken{p._popRaw()};
    std::optional<QString> letter;
    for (;;) {
        const Token t = p._peekRaw();
        if (t.isEof())
            return std::nullopt;
        taken.append(p._popRaw());
        if (t.kind == TokenKind::space)
            continue;
        if (isSyntaxChar(t, u']')) {
            if (letter)
                return *letter == QLatin1String("c") ? std::nullopt : letter;
            break;
        }
        // Only the first letter is accepted. A second one makes the text something other than a
        // position and leads to the push back below.
        if (!letter && t.kind == TokenKind::character &&
            (t.text == QLatin1String("t") || t.text == QLatin1String("b") || t.text == QLatin1String("c"))) {
            letter = t.text;
            continue;
        }
        break;
    }
    p.expander->pushAll(std::move(taken));
    return std::nullopt;
}

// Takes the macro's body as a plain number without expanding it, so a body that contains another
// macro gives no value. A size beyond the limit is reported and cut to it with its sign kept: 2000
// becomes 1365.33 and -2000 becomes -1365.33.
std::optional<double> arrayStretch(LatexParser &p, const Token &token)
{
    const MacroPtr m = p.table.lookup(QStringLiteral("\\arraystretch"));
    if (!m || m->kind() != MacroDefinition::Kind::tokens)
        return std::nullopt;
    const auto &tm = static_cast<const TokenMacro &>(*m);
    QString text;
    for (const Token &t : tm.body())
        text += t.text;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || std::isinf(v) || std::isnan(v))
        return std::nullopt;
    constexpr double kMax = 1365.3333325;
    if (std::abs(v) <= kMax)
        return v;
    p._error(QStringLiteral("dimensionTooLarge"), QStringLiteral("\\arraystretch too large (the rows would pass \\maxdimen)"),
             token.span);
    return std::copysign(kMax, v);
}

} // namespace

// Gives a value only if the register exists and has been changed, so the node can tell a length
// set by the document from the default. Stretch and shrink are left out, and the natural size is
// clamped.
std::optional<Dimension> lengthSetOf(LatexParser &p, const QString &name)
{
    const std::optional<RegisterRef> ref = registerOf(p.table, name);
    if (!ref || !registerChanged(p.table, *ref))
        return std::nullopt;
    const TexValue v = registerValue(p.table, *ref);
    return p._clampSize(asGlue(v).natural.toDimension());
}

namespace {

// A spanning cell comes either bare or as the only node of a row. In the second case the row is
// passed back through wrapper, so that a caller replacing the node can rebuild the row around it.
// With more than one node in the row, the cell does not count as spanning.
const MultiColumnNode *multiColumnOf(const NodePtr &cell, const RowNode **wrapper)
{
    *wrapper = nullptr;
    if (const auto *m = nodeAs<MultiColumnNode>(cell))
        return m;
    const auto *row = nodeAs<RowNode>(cell);
    if (row && row->nodes.size() == 1) {
        if (const auto *m = nodeAs<MultiColumnNode>(row->nodes.front())) {
            *wrapper = row;
            return m;
        }
    }
    return nullptr;
}

// Cuts spans that reach past the right edge. The width is the number of aligned columns, or 10 if
// none were given, and it grows to the largest number of cells in any row. With 3 columns, a row
// that holds one cell and then a span of 4 has 2 columns left, so the span becomes 2.
void limitSpans(LatexParser &p, QList<ArrayRow> &rows, int columnCount)
{
    int width = columnCount > 0 ? columnCount : 10;
    for (const ArrayRow &r : rows)
        width = std::max(width, int(r.cells.size()));
    for (ArrayRow &r : rows) {
        int used = 0;
        for (NodePtr &cell : r.cells) {
            const RowNode *wrapper = nullptr;
            const MultiColumnNode *m = multiColumnOf(cell, &wrapper);
            if (!m) {
                ++used;
                continue;
            }
            // A row that is already full still leaves 1, so a shortened span never drops to zero
            // columns.
            const int left = std::max(1, width - used);
            if (m->count > left) {
                const auto *space = nodeAs<SpaceNode>(m->body);
                // \hdotsfor is stored as a spanning cell with a space node as its body, so the
                // body tells which command the message should name.
                const bool dots = space && space->cmd == QStringLiteral("\\hdotsfor");
                p._error(QStringLiteral("multicolumnTooWide"),
                         (dots ? QStringLiteral("\\hdotsfor") : QStringLiteral("\\multicolumn")) +
                             QStringLiteral(" spans %1 columns; the array has %2 left").arg(m->count).arg(left),
                         m->span);
                // The node is replaced and not changed in place. A surrounding row is rebuilt with
                // its braced and incomplete flags, which would be lost if only the inner node were
                // stored.
                NodePtr shorter = std::make_shared<MultiColumnNode>(m->span, left, m->cols, m->body);
                if (wrapper)
                    shorter = std::make_shared<RowNode>(wrapper->span, NodeList{shorter}, wrapper->braced,
                                                        wrapper->incomplete);
                cell = shorter;
                used += left;
            } else {
                used += m->count;
            }
        }
    }
}

// A cell's mode: text when its aligned column is a text column.
bool isTextColumn(const AlignColumn *column, int k, const EnvSpec *spec, ArrayKind kind)
{
    // The order of the tests matters: a math column stays math even in an environment whose cells
    // are text. A paragraph column is text only in an array, and the index k is looked up in the
    // spec's text columns last. The column must not be null.
    if (column->isMathColumn())
        return false;
    if (spec && spec->textCells)
        return true;
    if (column->isParagraph() && kind == ArrayKind::array)
        return true;
    return spec && spec->textColumns.contains(k);
}

// Puts the content of a text cell into a text group. A lone \multirow or \multicolumn has to
// remain the direct child of the row, because multiColumnOf looks for it there. So a \multirow is
// left unwrapped, and for a \multicolumn the group goes inside its body.
NodePtr wrapTextCell(const RowPtr &cell, bool trim)
{
    const RowPtr row = trim ? handlers::trimText(cell) : cell;
    if (row->nodes.size() == 1) {
        if (nodeAs<MultiRowNode>(row->nodes.front()))
            return std::make_shared<RowNode>(cell->span, NodeList{row->nodes.front()});
        if (const auto *m = nodeAs<MultiColumnNode>(row->nodes.front())) {
            const RowPtr old = handlers::asRow(m->body);
            const RowPtr trimmed = handlers::trimText(old);
            auto group = std::make_shared<TextGroupNode>(old->span, std::make_shared<RowNode>(old->span, trimmed->nodes));
            auto body = std::make_shared<RowNode>(old->span, NodeList{group});
            auto multi = std::make_shared<MultiColumnNode>(m->span, m->count, m->cols, body);
            return std::make_shared<RowNode>(cell->span, NodeList{multi});
        }
    }
    auto group = std::make_shared<TextGroupNode>(cell->span, row);
    return std::make_shared<RowNode>(cell->span, NodeList{group});
}

NodePtr cdArrow(LatexParser &p, const Token &at);

} // namespace

// ------------------------------------------------------------ the builder

NodePtr arrayNode(LatexParser &p, const Token &token, const QString &name, ArrayKind kind, const ArrayArgs &args)
{
    // Arguments are read in a fixed order: position, skipped option, width of multlined, table
    // width, column specification or count, alignment. Each step consumes its tokens, so moving
    // one would make another read the wrong argument. The rows follow, then the clean-up of empty
    // rows and spans, then the node.
    const EnvSpec *spec = args.spec;
    // Columns passed by the caller win over those of the spec. A column specification or an
    // alignment letter read from the source below replaces either.
    ColumnList cols = args.columnsGiven ? *args.columnsGiven : spec && spec->cols ? *spec->cols : ColumnList();
    std::optional<QString> position = args.position;
    if (spec && spec->takesPosition)
        position = positionOption(p);
    if (spec && spec->skipsOption)
        p._rawStringArg(true);
    // The spec has already skipped one option for this name, so this is the second one, the width.
    // It gives a single centred column, whose width makes its cells paragraphs.
    if (name == QLatin1String("multlined")) {
        const QString width = p._rawStringArg(true).trimmed();
        if (!width.isEmpty()) {
            if (std::optional<Dimension> d = p._dimensionOf(width, token))
                cols = {std::make_shared<AlignColumn>(QStringLiteral("c"), *d)};
        }
    }
    std::optional<Dimension> tableWidth;
    if (spec && spec->takesWidth) {
        const QString raw = p._rawStringArg();
        tableWidth = parseDimension(raw.trimmed());
        if (!tableWidth && !p.rawCut)
            p._error(QStringLiteral("invalidArgument"), QStringLiteral("Invalid table width '") + raw + u'\'',
                     token.span);
    }
    if (spec && spec->argument == EnvArgument::columnSpec) {
        cols = resolveFlexibleColumns(columnSpec(p), tableWidth);
    } else if (spec && spec->argument == EnvArgument::count) {
        const QString raw = p._rawStringArg();
        bool ok = false;
        // Only the form of the count is checked. Its value is not kept, and the array takes as
        // many columns as its rows have cells.
        raw.trimmed().toLongLong(&ok);
        if (!ok && !p.rawCut)
            p._error(QStringLiteral("invalidArgument"),
                     QStringLiteral("Expected a column count, got \"") + raw.trimmed() + u'"', token.span);
    }
    if (spec && spec->takesAlign) {
        const QString align = p._rawStringArg(true).trimmed();
        if (!align.isEmpty()) {
            if (auto c = columnLetter(align))
                cols = {c};
            else
                p._error(QStringLiteral("invalidAlign"), QStringLiteral("Matrix alignment must be l, c or r"),
                         token.span);
        }
    }
    // A tag or label waiting from outside is taken away first, so that the first row does not
    // claim it. PutBack restores it on every way out, exceptions included. It refers to this
    // variable, which is declared earlier and so outlives it.
    const Numbering outer = p._takeNumbering();
    struct PutBack {
        LatexParser &p;
        const Numbering &n;
        ~PutBack()
        {
            p.pendingTag = n.tag;
            p.pendingLabel = n.label;
            p.noNumber = n.noNumber;
        }
    } putBack{p, outer};

    // These are plain pointers into cols, so cols must not be changed while rows are being read.
    // Separators and spacers are left out, which makes entry k the column of cell k: in "c|c",
    // cell 1 is the second c.
    QList<const AlignColumn *> aligned;
    for (const ColumnPtr &c : cols) {
        if (const auto *a = dynamic_cast<const AlignColumn *>(c.get()))
            aligned.append(a);
    }
    const bool allText = spec && spec->textCells && aligned.isEmpty();
    const bool trims = spec && (spec->textCells || !spec->textColumns.isEmpty());
    // Asked once before the body is read, so one array does not switch between the two ways of
    // numbering halfway through.
    const bool counts = countsEquations(p);

    QList<ArrayRow> rows;
    qsizetype end = p.sourceLength();
    bool incomplete = false;
    for (bool last = false; !last;) {
        ArrayRow row;
        {
            // Looking for rules expands the start of the first cell, which
            // is read in that cell's mode.
            const AlignColumn *first = aligned.isEmpty() ? nullptr : aligned.front();
            const Mode saved = p.mode;
            if (allText || (first && isTextColumn(first, 0, spec, kind)))
                p._setMode(Mode::text);
            try {
                row.hlines = hlines(p);
            } catch (...) {
                p._setMode(saved);
                throw;
            }
            p._setMode(saved);
        }
        // Text between aligned rows becomes a row of its own with one cell, which takes over the
        // rules found just before it. The loop then starts a new row, since the text ends without
        // a row separator. The peek comes after hlines because a \noalign with text has by then
        // been turned into \intertext.
        if (kind == ArrayKind::aligned) {
            p._skipSpaces();
            const Token t = p._peek();
            if (isCommand(t, "\\intertext") || isCommand(t, "\\shortintertext")) {
                p._pop();
                const NodePtr text = handlers::textBody(p, t, t.text);
                ArrayRow inter;
                inter.cells = {std::make_shared<RowNode>(t.span.cover(text->span), NodeList{text})};
                inter.hlines = row.hlines;
                rows.append(inter);
                continue;
            }
        }
        Token stop;
        for (int k = 0;; ++k) {
            // A cell past the last aligned column has no column. It gets no before or after code
            // and is text only if the whole array is.
            const AlignColumn *column = k < aligned.size() ? aligned[k] : nullptr;
            const bool textCell = allText || (column && isTextColumn(column, k, spec, kind));
            RowResult cell;
            // A cell that ends the environment with nothing of its own (only
            // its column's code) is the empty row after a closing \\.
            bool onlyColumnCode = false;
            {
                // Each cell is a group of its own, so a definition or font change in one cell does
                // not reach the next.
                TexGroupScope group(p.table);
                const Mode saved = p.mode;
                if (textCell)
                    p._setMode(Mode::text);
                // A cell of a column with a width is a paragraph: \par in
                // it ends a line, as in a \parbox.
                const bool paragraph = column && column->width;
                const int savedVbox = p.vboxDepth;
                if (paragraph)
                    ++p.vboxDepth;
                try {
                    if (column && !column->isMathColumn()) {
                        if (column->before || column->after) {
                            // The order here matters. The next token has to be looked at before
                            // any code is pushed, as it would otherwise hide an \end. The before
                            // code goes in first, so that the scan for the after code passes over
                            // it and places its own code behind the content.
                            p._skipRawSpaces();
                            const Token next = p._peekRaw();
                            // Only the first cell qualifies: in "a & \end{tabular}" the last cell
                            // is a real, blank cell of a row with content.
                            onlyColumnCode = k == 0 && (next.isEof() || isCommand(next, "\\end"));
                        }
                        if (column->before) {
                            const Token next = p._peekRaw();
                            p.expander->pushAll(columnCode(p, *column->before, next.span.start, next));
                        }
                        if (column->after && !column->after->trimmed().isEmpty())
                            insertBeforeCellEnd(p, *column->after);
                    }
                    // The cell ends at "&", a row end or \end. A CD diagram also stops at "@",
                    // where an arrow begins, and a caller that gave a braced body stops at its
                    // closing brace.
                    Stops s;
                    s.untilCell = true;
                    s.untilBrace = args.untilBrace;
                    if (kind == ArrayKind::cd)
                        s.untilChar = QStringLiteral("@");
                    cell = p._parseRow(s);
                } catch (...) {
                    p._setMode(saved);
                    p.vboxDepth = savedVbox;
                    throw;
                }
                p.vboxDepth = savedVbox;
                p._setMode(saved);
            }
            NodePtr node = cell.row;
            // The nodes made by column code alone are thrown away, so that the row counts as empty
            // and is dropped below. The first row is exempt: an array with just one cell keeps
            // what its column puts there.
            if (onlyColumnCode && !rows.isEmpty())
                node = std::make_shared<RowNode>(SourceSpan(cell.row->span.start, cell.row->span.start), NodeList{});
            else if (textCell)
                node = wrapTextCell(cell.row, trims);
            p._countAtom(cell.stop);
            stop = cell.stop;
            row.cells.append(node);
            // An arrow takes a cell of its own between its neighbours, so "A @>f>> B" gives three
            // cells: A, the arrow and B.
            if (kind == ArrayKind::cd && isSyntaxChar(stop, u'@')) {
                const Token at = p._pop();
                row.cells.append(cdArrow(p, at));
                continue;
            }
            if (isSyntaxChar(stop, u'&')) {
                p._pop();
                continue;
            }
            break;
        }
        // Commands in the cells leave their tag, label or no-number request with the parser. They
        // are taken once per row, after its last cell, so they cannot leak into the next one.
        const Numbering numbering = p._takeNumbering();
        row.tag = numbering.tag;
        row.label = numbering.label;
        if (isCommand(stop, "\\end")) {
            p._pop();
            // A wrong name is reported, but it still closes this environment. Reading on for the
            // right name could swallow the rest of the formula.
            const QString other = p._rawStringArg().trimmed();
            end = p._peekRaw().span.start;
            if (p.rawCut)
                incomplete = true;
            else if (other != name)
                p._error(QStringLiteral("mismatchedEnvironment"),
                         QStringLiteral("\\begin{") + name + QStringLiteral("} ended by \\end{") + other + u'}',
                         stop.span);
            last = true;
        } else if (args.untilBrace && isSyntaxChar(stop, u'}')) {
            p._pop();
            end = stop.span.end;
            last = true;
        } else if (stop.isEof()) {
            if (!args.untilEnd) {
                p._incomplete(args.untilBrace ? QStringLiteral("}") : QStringLiteral("\\end{") + name + u'}',
                              stop.span);
                incomplete = true;
            }
            end = p.sourceLength();
            last = true;
        } else {
            p._pop();
            if (isCommand(stop, "\\\\"))
                row.gap = p._optionalGap();
        }
        if (spec && spec->numbered && !numbering.noNumber && !row.tag) {
            // The empty row after a closing \\ is dropped below; it takes
            // no number, as in LaTeX.
            const bool trailing = last && !rows.isEmpty() && row.cells.size() == 1 && isEmptyCell(row.cells.front());
            if (!trailing) {
                if (counts)
                    row.tag = nextEquationTag(p, stop.span.start);
                else
                    row.numbered = true;
            }
        }
        rows.append(row);
    }
    QList<HLine> hlinesAfter;
    if (rows.size() >= 2) {
        const ArrayRow &lastRow = rows.back();
        if (lastRow.cells.size() == 1 && isEmptyCell(lastRow.cells.front()) && !lastRow.tag) {
            hlinesAfter = lastRow.hlines;
            rows.removeLast();
        }
    }
    if (spec && spec->dropBlankRows) {
        rows.removeIf([](const ArrayRow &r) {
            return !r.tag && r.hlines.isEmpty() && std::all_of(r.cells.begin(), r.cells.end(), isBlankCell);
        });
    }
    // Runs after the empty rows are gone, so the number lands on the last row with content. A tag
    // given there takes its place.
    if (spec && spec->numberLastRow && !rows.isEmpty())
        rows.back().numbered = !rows.back().tag;
    limitSpans(p, rows, int(aligned.size()));

    ArrayNode::Fields f;
    f.env = spec && spec->nodeName ? *spec->nodeName : name;
    f.arrayKind = kind;
    f.rows = rows;
    f.cols = cols;
    f.hlinesAfter = hlinesAfter;
    if (spec) {
        f.left = spec->left;
        f.right = spec->right;
    }
    f.style = args.style;
    f.stretch = arrayStretch(p, token);
    f.incomplete = incomplete;
    f.pos = position;
    f.colsep = lengthSetOf(p, spec && spec->textCells ? QStringLiteral("\\tabcolsep") : QStringLiteral("\\arraycolsep"));
    f.jot = lengthSetOf(p, QStringLiteral("\\jot"));
    // The end offset can lie before the start of the \begin token; the span of that token alone is
    // then used, so a span never runs backwards.
    const SourceSpan span = end < token.span.start ? token.span : SourceSpan::between(token.span.start, end);
    return std::make_shared<ArrayNode>(span, std::move(f));
}

// -------------------------------------------------- special environments

namespace {

// The result is never shorter than the \begin token itself, even when the end offset lies inside
// or before it.
SourceSpan spanFrom(const Token &token, qsizetype offset)
{
    return offset < token.span.end ? token.span : SourceSpan::between(token.span.start, offset);
}


// Reads the name after an \end that closes `name`; the end offset.
qsizetype closeEnvironment(LatexParser &p, const Token &endToken, const QString &name, bool &incomplete)
{
    // The \end token itself must be popped already. The flag is only ever set to true here, so an
    // earlier true value is kept. A name that does not match is reported and still closes the
    // environment.
    const QString other = p._rawStringArg().trimmed();
    const qsizetype end = p._peekRaw().span.start;
    if (p.rawCut)
        incomplete = true;
    else if (other != name)
        p._error(QStringLiteral("mismatchedEnvironment"),
                 QStringLiteral("\\begin{") + name + QStringLiteral("} ended by \\end{") + other + u'}',
                 endToken.span);
    return end;
}

// Builds a one-cell array whose text is the title in italics, ". ", the body and an end mark.
// Reading happens in text mode. The title is read outside the group that surrounds the body, so
// definitions made in the body end with it.
NodePtr proofNode(LatexParser &p, const Token &token)
{
    ModeScope mode(p, Mode::text);
    p._skipRawSpaces();
    RowPtr title;
    if (p._peek().isChar(u'[')) {
        p._pop();
        Stops s;
        s.untilBracket = true;
        const RowResult r = p._parseRow(s);
        if (isSyntaxChar(r.stop, u']'))
            p._pop();
        title = handlers::trimText(r.row);
    }
    RowResult body;
    {
        TexGroupScope group(p.table);
        Stops s;
        s.untilItem = true;
        body = p._parseRow(s);
    }
    bool incomplete = false;
    qsizetype end = token.span.end;
    if (body.stop.isEof()) {
        p._incomplete(QStringLiteral("\\end{proof}"), body.stop.span);
        incomplete = true;
        end = p.sourceLength();
    } else if (isCommand(body.stop, "\\end")) {
        p._pop();
        end = closeEnvironment(p, body.stop, QStringLiteral("proof"), incomplete);
    }
    // The words and marks added here are not in the source, so they get spans without width: the
    // default title and the ". " at the end of \begin, the end mark at the end of the body.
    const SourceSpan atBegin(token.span.end, token.span.end);
    if (!title)
        title = std::make_shared<RowNode>(atBegin, NodeList{std::make_shared<TextNode>(atBegin, QStringLiteral("Proof"))});
    const RowPtr trimmed = handlers::trimText(body.row);
    NodeList children;
    children.append(std::make_shared<FontNode>(title->span, QStringLiteral("textit"),
                                               std::make_shared<TextGroupNode>(title->span, title)));
    children.append(std::make_shared<TextNode>(atBegin, QStringLiteral(". ")));
    children.append(trimmed->nodes);
    // The end mark says that the proof is finished, so it is left out while \end is still to come.
    if (!incomplete) {
        const SourceSpan atEnd(body.row->span.end, body.row->span.end);
        children.append(std::make_shared<TextNode>(atEnd, QStringLiteral("\u2003\u25A1")));
    }
    const SourceSpan bodySpan = body.row->span;
    auto inner = std::make_shared<RowNode>(bodySpan, children);
    auto cell = std::make_shared<RowNode>(bodySpan, NodeList{std::make_shared<TextGroupNode>(bodySpan, inner)});
    ArrayRow row;
    row.cells = {cell};
    ArrayNode::Fields f;
    f.env = QStringLiteral("proof");
    f.arrayKind = ArrayKind::gathered;
    f.cols = letters("l");
    f.rows = {row};
    f.incomplete = incomplete;
    return std::make_shared<ArrayNode>(spanFrom(token, end), std::move(f));
}

// Reads the position and two more options, of which the last two are dropped, and then the width,
// with 10em if there is none. The body becomes an array with one paragraph column between two
// empty spacers. Spacers are not aligned columns, so the body is still cell 0 and gets the
// paragraph column.
NodePtr minipage(LatexParser &p, const Token &token, const EnvSpec &spec)
{
    const std::optional<QString> position = positionOption(p);
    p._rawStringArg(true);
    p._rawStringArg(true);
    const Dimension width = p._sizeArg(token).value_or(Dimension(10, LengthUnit::em));
    const SourceSpan at(token.span.end, token.span.end);
    auto spacer = std::make_shared<SpacerColumn>(std::make_shared<RowNode>(at, NodeList()));
    ArrayArgs args;
    args.spec = &spec;
    args.columnsGiven = ColumnList{spacer, std::make_shared<AlignColumn>(QStringLiteral("p"), width), spacer};
    args.position = position;
    return arrayNode(p, token, QStringLiteral("minipage"), ArrayKind::array, args);
}

// Gives a plain row and no array, so the content sits in the line like ordinary math. A stray
// \item ends the body: it is popped and reported, since leaving it would offer it to a caller that
// has no list open.
NodePtr mathEnvironment(LatexParser &p, const Token &token)
{
    RowResult body;
    {
        TexGroupScope group(p.table);
        Stops s;
        s.untilItem = true;
        body = p._parseRow(s);
    }
    qsizetype end = p.sourceLength();
    if (body.stop.isEof()) {
        p._incomplete(QStringLiteral("\\end{math}"), body.stop.span);
    } else if (isCommand(body.stop, "\\end")) {
        p._pop();
        bool incomplete = false;
        end = closeEnvironment(p, body.stop, QStringLiteral("math"), incomplete);
    } else {
        const Token item = p._pop();
        p._error(QStringLiteral("misplacedItem"), QStringLiteral("\\item outside a list"), item.span);
        end = item.span.end;
    }
    return std::make_shared<RowNode>(spanFrom(token, end), body.row->nodes);
}

// Called with the "@" already popped. The next character picks the kind. "=", "|" and "." are
// complete as they stand; ">", "<", "A" and "V" are followed by two labels. With anything else an
// error is reported and an arrow of kind "none" returned, so the row keeps its number of cells.
NodePtr cdArrow(LatexParser &p, const Token &at)
{
    const Token t = p._popRaw();
    if (t.isEof()) {
        p._incomplete(QStringLiteral("a CD arrow"), t.span);
        return std::make_shared<CdArrowNode>(at.span, QStringLiteral("none"), nullptr, nullptr);
    }
    const SourceSpan both = at.span.cover(t.span);
    static const QHash<QString, QString> simple = {{QStringLiteral("="), QStringLiteral("equals")},
                                                   {QStringLiteral("|"), QStringLiteral("vequals")},
                                                   {QStringLiteral("."), QStringLiteral("none")}};
    static const QHash<QString, QString> labelled = {{QStringLiteral(">"), QStringLiteral("right")},
                                                     {QStringLiteral("<"), QStringLiteral("left")},
                                                     {QStringLiteral("A"), QStringLiteral("up")},
                                                     {QStringLiteral("V"), QStringLiteral("down")}};
    if (t.kind == TokenKind::character) {
        if (auto it = simple.constFind(t.text); it != simple.constEnd())
            return std::make_shared<CdArrowNode>(both, *it, nullptr, nullptr);
        if (auto it = labelled.constFind(t.text); it != labelled.constEnd()) {
            SourceSpan span = both;
            auto label = [&]() -> NodePtr {
                Stops s;
                // Each label ends at the same character that opened the arrow. In @>f>g> the first
                // label is f and the second g; in @>>> both are empty and stored as null.
                s.untilChar = t.text;
                const RowResult r = p._parseRow(s);
                if (r.stop.isEof())
                    p._incomplete(u'\'' + t.text + u'\'', r.stop.span);
                else
                    span = span.cover(p._pop().span);
                return r.row->nodes.isEmpty() ? nullptr : NodePtr(r.row);
            };
            // These are two separate statements because each call reads on from where the last one
            // stopped. As arguments of one call, their order would be unspecified and the labels
            // could be swapped.
            const NodePtr a = label();
            const NodePtr b = label();
            return std::make_shared<CdArrowNode>(span, *it, a, b);
        }
    }
    p._error(QStringLiteral("invalidCdArrow"), QStringLiteral("Invalid CD arrow '@") + t.text + u'\'', both);
    return std::make_shared<CdArrowNode>(both, QStringLiteral("none"), nullptr, nullptr);
}

// ----------------------------------------------------------------- empheq

const QHash<QString, std::pair<QString, QString>> &empheqDelimiters()
{
    // The keys must match the names listed in the delimiter pattern of empheqNode. A name found
    // there but missing here would give an empty delimiter.
    static const QHash<QString, std::pair<QString, QString>> m = {
        {QStringLiteral("brace"), {QStringLiteral("{"), QStringLiteral("}")}},
        {QStringLiteral("brack"), {QStringLiteral("["), QStringLiteral("]")}},
        {QStringLiteral("paren"), {QStringLiteral("("), QStringLiteral(")")}},
        {QStringLiteral("vert"), {QStringLiteral("\u2223"), QStringLiteral("\u2223")}},
        {QStringLiteral("Vert"), {QStringLiteral("\u2225"), QStringLiteral("\u2225")}},
        {QStringLiteral("angle"), {QStringLiteral("\u27E8"), QStringLiteral("\u27E9")}},
        {QStringLiteral("floor"), {QStringLiteral("\u230A"), QStringLiteral("\u230B")}},
        {QStringLiteral("ceil"), {QStringLiteral("\u2308"), QStringLiteral("\u2309")}},
    };
    return m;
}

// Works on the text of the box command. Colours are taken from the innermost braces in order, so
// \fcolorbox{red}{yellow} gives a red border on yellow. \colorbox alone fills without a frame, and
// other commands, such as \fbox, give a frame without colour.
NodePtr framed(const NodePtr &node, const QString &box, SourceSpan span)
{
    static const QRegularExpression inner(QStringLiteral("\\{([^{}]*)\\}"));
    QList<std::optional<LatexColor>> colours;
    for (auto it = inner.globalMatch(box); it.hasNext();)
        colours.append(parseColor(it.next().captured(1).trimmed()));
    const bool fcolor = box.contains(QLatin1String("\\fcolorbox"));
    const bool color = box.contains(QLatin1String("\\colorbox"));
    const bool frame = !color || fcolor;
    std::optional<LatexColor> bg, border;
    if (fcolor) {
        if (colours.size() >= 2)
            bg = colours[1];
        if (!colours.isEmpty())
            border = colours[0];
    } else if (color && !colours.isEmpty()) {
        bg = colours[0];
    }
    QStringList notation;
    if (frame)
        notation.append(box.contains(QLatin1String("\\ovalbox")) ? QStringLiteral("roundedbox") : QStringLiteral("box"));
    return std::make_shared<EncloseNode>(span, node, std::nullopt, std::nullopt, notation, bg, border, nullptr,
                                         QString());
}

// Splits at commas outside braces: "left={a,b},right=c" gives two pieces. There is always at least
// one piece, so empty text gives one empty string, which the caller skips because it has no "=".
QList<QString> splitTopLevel(const QString &text)
{
    QList<QString> out;
    QString cur;
    int depth = 0;
    for (QChar c : text) {
        if (c == u'{')
            ++depth;
        else if (c == u'}')
            --depth;
        if (c == u',' && depth == 0) {
            out.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.append(cur);
    return out;
}

// Parses the body with the spec of the inner environment, then rebuilds the node with the
// delimiters, side material and boxes from the options. The options are read first as plain text
// and interpreted only after the body.
NodePtr empheqNode(LatexParser &p, const Token &token)
{
    const QString options = p._rawStringArg(true);
    QString innerName = p._rawStringArg().trimmed();
    const bool nameCut = p.rawCut;
    const qsizetype eq = innerName.indexOf(u'=', 1);
    // For "alignat=2" the part after the sign is pushed back as {2}, where arrayNode will look for
    // the count, and the name becomes "alignat". The search starts at index 1, so a leading sign
    // is not taken as a separator.
    if (eq > 0) {
        TokenList pushed{Token::character(QStringLiteral("{"), SourceSpan(token.span.start, token.span.start))};
        pushed.append(freshTokens(innerName.mid(eq + 1), token.span.start));
        pushed.append(Token::character(QStringLiteral("}"), SourceSpan(token.span.start, token.span.start)));
        p.expander->pushAll(std::move(pushed));
        innerName = innerName.left(eq).trimmed();
    }
    const EnvSpec *inner = findEnvironment(innerName);
    // Lists and empheq itself are refused as inner environments. The body is then read as plain
    // gathered rows, so its content is kept and the closing \end{empheq} is consumed.
    if (!inner || inner->listKind || innerName == QLatin1String("empheq")) {
        if (!nameCut)
            p._error(QStringLiteral("unknownEnvironment"),
                     QStringLiteral("Unknown environment '") + innerName + QStringLiteral("' in empheq"), token.span);
        return arrayNode(p, token, QStringLiteral("empheq"), ArrayKind::gathered, ArrayArgs());
    }
    ArrayArgs args;
    args.spec = inner;
    args.style = inner->style;
    // The name passed is "empheq", because that is what \end has to match. The name of the inner
    // environment is put on the copied fields further down.
    const NodePtr built = arrayNode(p, token, QStringLiteral("empheq"), inner->arrayKind, args);
    const auto *array = nodeAs<ArrayNode>(built);
    if (!array)
        return built;
    QHash<QString, QString> keys;
    for (const QString &piece : splitTopLevel(options)) {
        const qsizetype at = piece.indexOf(u'=', 1);
        if (at <= 0)
            continue;
        QString value = piece.mid(at + 1).trimmed();
        // Outer braces only protect commas and are taken off. If a key appears twice, the later
        // value replaces the earlier one.
        if (value.size() >= 2 && value.startsWith(u'{') && value.endsWith(u'}'))
            value = value.mid(1, value.size() - 2);
        keys.insert(piece.left(at).trimmed(), value);
    }
    static const QRegularExpression delimiter(
        QStringLiteral("\\\\empheq(?:big)?([lr])(brace|brack|paren|vert|Vert|angle|floor|ceil)"));
    // Separates a delimiter command from the other material of a side. For left={f=\empheqlbrace}
    // the delimiter becomes "{" and "f=" is returned. The letter l or r in the command, and not
    // the key, chooses the opening or closing form.
    auto side = [&](const QString &key, std::optional<QString> &delim) {
        QString value = keys.value(key);
        const QRegularExpressionMatch m = delimiter.match(value);
        if (m.hasMatch()) {
            const auto &pair = empheqDelimiters().value(m.captured(2));
            delim = m.captured(1) == QLatin1String("l") ? pair.first : pair.second;
        }
        value.remove(delimiter);
        return value.trimmed();
    };
    std::optional<QString> left, right;
    const QString leftText = side(QStringLiteral("left"), left);
    const QString rightText = side(QStringLiteral("right"), right);
    // A side without a delimiter command keeps the one the inner environment has by itself, such
    // as the brace of "cases".
    if (!left)
        left = array->f.left;
    if (!right)
        right = array->f.right;
    const QString innerBox = keys.value(QStringLiteral("innerbox"));
    QString outerBox = keys.value(QStringLiteral("box"));
    if (outerBox.isEmpty())
        outerBox = keys.value(QStringLiteral("outerbox"));
    if (outerBox.isEmpty())
        outerBox = keys.value(QStringLiteral("marginbox"));
    ArrayNode::Fields f = array->f;
    f.env = inner->nodeName ? *inner->nodeName : innerName;
    NodePtr result;
    if (innerBox.isEmpty()) {
        f.left = left;
        f.right = right;
        result = std::make_shared<ArrayNode>(array->span, std::move(f));
    } else {
        // The delimiters have to stand outside the inner box. They are taken off the array, the
        // array is framed, and a left-right pair goes around the frame, with "." for a side that
        // has none.
        f.left.reset();
        f.right.reset();
        result = framed(std::make_shared<ArrayNode>(array->span, std::move(f)), innerBox, array->span);
        if (left || right)
            result = std::make_shared<LeftRightNode>(array->span, left.value_or(QStringLiteral(".")),
                                                     right.value_or(QStringLiteral(".")),
                                                     std::make_shared<RowNode>(array->span, NodeList{result}), false);
    }
    // The text is pushed in braces and read back at once as one math argument, so nothing after
    // the environment is drawn in. The row that comes back is rebuilt from its nodes, to sit
    // beside the array as ordinary content.
    auto material = [&](const QString &text) -> NodePtr {
        if (text.isEmpty())
            return nullptr;
        const SourceSpan at(token.span.start, token.span.start);
        TokenList pushed{Token::character(QStringLiteral("{"), at)};
        pushed.append(freshTokens(text, token.span.start));
        pushed.append(Token::character(QStringLiteral("}"), at));
        p.expander->pushAll(std::move(pushed));
        const NodePtr n = p._mathArgument(token);
        if (const auto *row = nodeAs<RowNode>(n))
            return std::make_shared<RowNode>(row->span, row->nodes);
        return n;
    };
    const NodePtr leftMaterial = material(leftText);
    const NodePtr rightMaterial = material(rightText);
    if (leftMaterial || rightMaterial) {
        NodeList nodes;
        if (leftMaterial)
            nodes.append(leftMaterial);
        nodes.append(result);
        if (rightMaterial)
            nodes.append(rightMaterial);
        result = std::make_shared<RowNode>(array->span, nodes);
    }
    // Applied last, so the outer box also encloses the material on both sides, unlike the inner
    // box.
    if (!outerBox.isEmpty())
        result = framed(result, outerBox, array->span);
    return result;
}

// ------------------------------------------------------------------ lists

NodePtr listNode(LatexParser &p, const Token &token, const QString &name, const EnvSpec &spec)
{
    // Taken before the increment, so an outermost list has depth 0; listLabel picks the label
    // style from it. The struct below lowers the counter again on every way out, which keeps the
    // depth right for later lists even if an exception passes through.
    const int depth = p.listDepth;
    ++p.listDepth;
    struct Undo {
        int &n;
        ~Undo() { --n; }
    } undo{p.listDepth};
    ModeScope mode(p, Mode::text);
    Stops itemStops;
    itemStops.untilItem = true;
    Token stop;
    {
        TexGroupScope group(p.table);
        // Whatever stands before the first \item is parsed to get past it, and only the token it
        // stopped at is kept.
        stop = p._parseRow(itemStops).stop;
    }
    const ListKind kind = *spec.listKind;
    QList<ArrayRow> rows;
    int number = 0;
    while (isCommand(stop, "\\item")) {
        p._pop();
        RowPtr label;
        RowResult body;
        {
            // The label and the body of an item share one group, so changes made in an item end
            // before the next one.
            TexGroupScope group(p.table);
            p._skipRawSpaces();
            if (p._peek().isChar(u'[')) {
                p._pop();
                Stops s;
                s.untilBracket = true;
                const RowResult r = p._parseRow(s);
                if (isSyntaxChar(r.stop, u']'))
                    p._pop();
                label = handlers::trimText(r.row);
            }
            body = p._parseRow(itemStops);
        }
        stop = body.stop;
        ++number;
        const qsizetype bodyStart = body.row->span.start;
        if (!label) {
            const SourceSpan at(bodyStart, bodyStart);
            label = std::make_shared<RowNode>(
                at, NodeList{std::make_shared<TextNode>(at, listLabel(kind, number, depth))});
        }
        // An item becomes one or more table rows: text around a nested list and each nested list
        // get a row of their own. Text, a nested list and more text give three rows, and only the
        // first one shows the label.
        QList<RowPtr> paragraphs;
        NodeList run;
        auto flush = [&] {
            if (run.isEmpty())
                return;
            const qsizetype start = run.front()->span.start;
            // The last node may end before the first one does, for instance if its span has no
            // width, so the larger end is used.
            const qsizetype end = std::max(run.front()->span.end, run.back()->span.end);
            const RowPtr row = handlers::trimText(std::make_shared<RowNode>(SourceSpan::between(start, end), run));
            // Blank text between or after nested lists is dropped. The first blank piece is kept
            // so that the item has a row.
            if (!row->nodes.isEmpty() || paragraphs.isEmpty())
                paragraphs.append(row);
            run.clear();
        };
        for (const NodePtr &child : body.row->nodes) {
            const auto *array = nodeAs<ArrayNode>(child);
            const EnvSpec *nested = array ? findEnvironment(array->f.env) : nullptr;
            if (nested && nested->listKind) {
                flush();
                // If nothing but blank text came before the nested list, that piece is removed
                // again, so the list stands on the same row as the label.
                if (paragraphs.size() == 1 && paragraphs.front()->nodes.isEmpty())
                    paragraphs.clear();
                paragraphs.append(std::make_shared<RowNode>(child->span, NodeList{child}));
                continue;
            }
            run.append(child);
        }
        flush();
        if (paragraphs.isEmpty())
            paragraphs.append(emptyRow(bodyStart));
        auto text = [](const RowPtr &row, const std::optional<QString> &font) -> NodePtr {
            NodePtr n = std::make_shared<TextGroupNode>(row->span, row);
            if (font)
                n = std::make_shared<FontNode>(row->span, *font, n);
            return std::make_shared<RowNode>(row->span, NodeList{n});
        };
        for (qsizetype i = 0; i < paragraphs.size(); ++i) {
            const RowPtr &para = paragraphs[i];
            ArrayRow row;
            if (i == 0)
                row.cells.append(text(label, kind == ListKind::description ? std::optional<QString>(QStringLiteral("textbf"))
                                                                            : std::nullopt));
            else
                row.cells.append(emptyRow(para->span.start));
            row.cells.append(std::make_shared<RowNode>(
                para->span, NodeList{std::make_shared<TextGroupNode>(para->span, para)}));
            rows.append(row);
        }
    }
    bool incomplete = false;
    qsizetype end;
    if (stop.isEof()) {
        p._incomplete(QStringLiteral("\\end{") + name + u'}', stop.span);
        incomplete = true;
        end = p.sourceLength();
    } else if (isCommand(stop, "\\end")) {
        p._pop();
        end = closeEnvironment(p, stop, name, incomplete);
    } else {
        // Some other token ended the list. It is left unread for the caller, and the list ends
        // just before it, or with \begin if there was no item.
        end = number == 0 ? token.span.end : stop.span.start;
    }
    ArrayNode::Fields f;
    f.env = name;
    f.arrayKind = ArrayKind::array;
    f.rows = rows;
    f.cols = spec.cols.value_or(ColumnList());
    f.incomplete = incomplete;
    return std::make_shared<ArrayNode>(spanFrom(token, end), std::move(f));
}

} // namespace

QString roman(qint64 n)
{
    // Largest values first, with the subtractive pairs as entries of their own, so taking the
    // largest that fits is enough: 1994 gives m, cm, xc and iv. The order of the entries must stay
    // descending. Zero and negative numbers give an empty string.
    static const std::pair<int, const char *> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                         {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                         {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                         {1, "i"}};
    QString out;
    // Far beyond any list; keeps a hostile number from building a huge text.
    n = std::min<qint64>(n, 100000);
    for (const auto &[value, text] : parts) {
        while (n >= value) {
            out += QLatin1String(text);
            n -= value;
        }
    }
    return out;
}

QString alpha(qint64 n)
{
    QString out;
    while (n > 0) {
        // There is no digit for zero, so one is taken off before each division. 26 becomes 25 and
        // gives z; 27 becomes 26, which gives a with 1 left over, and that gives another a, so the
        // result is "aa". Numbers below 1 give an empty string.
        --n;
        out.prepend(QChar(u'a' + int(n % 26)));
        n /= 26;
    }
    return out;
}

QString listLabel(ListKind kind, int n, int depth)
{
    // Styles repeat every four levels. Item 3 is "3." at depth 0, "(c)" at depth 1, "iii." at
    // depth 2 and "C." at depth 3, and depth 4 starts again with "3.". Description items have no
    // label of their own.
    const int d = depth % 4;
    if (kind == ListKind::description)
        return QString();
    if (kind == ListKind::bullet) {
        static const char16_t marks[4] = {u'\u2022', u'\u2013', u'\u2217', u'\u00B7'};
        return QString(QChar(marks[d]));
    }
    switch (d) {
    case 0:
        return QString::number(n) + u'.';
    case 1:
        return u'(' + alpha(n) + u')';
    case 2:
        return roman(n) + u'.';
    default:
        return alpha(n).toUpper() + u'.';
    }
}

// ---------------------------------------------------------------- \begin

NodePtr begin(LatexParser &p, const Token &token)
{
    // Called with \begin already popped. Environments with a grammar of their own go to their
    // builders, and the rest are read by arrayNode with the settings of the table.
    const QString name = p._rawStringArg().trimmed();
    const bool cut = p.rawCut;
    const EnvSpec *spec = findEnvironment(name);
    if (!spec) {
        // If the name itself was cut off, the input ended while it was being written, so the
        // result is an incomplete node and not an unknown environment error.
        if (cut)
            return std::make_shared<IncompleteNode>(SourceSpan::between(token.span.start, p.sourceLength()),
                                                    QStringLiteral("\\begin{") + name);
        p._error(QStringLiteral("unknownEnvironment"), QStringLiteral("Unknown environment '") + name + u'\'',
                 SourceSpan::between(token.span.start, p._peekRaw().span.start));
        // The body of an unknown environment is still read, as gathered rows under the name given.
        // Its content is kept and its \end is matched, so one bad name does not cause further
        // errors.
        return arrayNode(p, token, name, ArrayKind::gathered, ArrayArgs());
    }
    if (spec->listKind)
        return listNode(p, token, name, *spec);
    if (name == QLatin1String("tikzcd"))
        return tikzcdNode(p, token);
    if (name == QLatin1String("prooftree"))
        return proofTreeNode(p, token);
    if (name == QLatin1String("proof"))
        return proofNode(p, token);
    if (name == QLatin1String("math"))
        return mathEnvironment(p, token);
    if (name == QLatin1String("minipage"))
        return minipage(p, token, *spec);
    ArrayArgs args;
    args.spec = spec;
    args.style = spec->style;
    if (name == QLatin1String("subequations") || name == QLatin1String("medsize") || name == QLatin1String("fleqn") ||
        name == QLatin1String("ceqn")) {
        // The wrapper is first read as an array of its own. If it holds just one inner array,
        // apart from spaces, that array is returned in its place with the wrapper's name as
        // container and the wrapper's span. In all other cases the outer array is the result.
        const NodePtr outer = arrayNode(p, token, name, spec->arrayKind, args);
        const auto *array = nodeAs<ArrayNode>(outer);
        if (!array)
            return outer;
        NodeList cells;
        for (const ArrayRow &r : array->f.rows)
            cells.append(r.cells);
        if (cells.size() != 1)
            return outer;
        const auto *row = nodeAs<RowNode>(cells.front());
        if (!row)
            return outer;
        NodeList rest;
        for (const NodePtr &n : row->nodes) {
            if (!nodeAs<SpaceNode>(n))
                rest.append(n);
        }
        const auto *innerArray = rest.size() == 1 ? nodeAs<ArrayNode>(rest.front()) : nullptr;
        if (!innerArray)
            return outer;
        ArrayNode::Fields f = innerArray->f;
        f.container = name;
        // A missing \end of the wrapper must not be lost when its node is dropped, so either flag
        // makes the result incomplete.
        f.incomplete = f.incomplete || array->f.incomplete;
        return std::make_shared<ArrayNode>(array->span, std::move(f));
    }
    if (name == QLatin1String("empheq"))
        return empheqNode(p, token);
    if (name == QLatin1String("numcases") || name == QLatin1String("subnumcases")) {
        // The left-hand side comes before the rows in the source, so it has to be read before
        // arrayNode starts. Its nodes are then placed in one row together with the array.
        const NodePtr lhs = p._mathArgument(token);
        ArrayArgs plain;
        plain.spec = spec;
        const NodePtr array = arrayNode(p, token, name, spec->arrayKind, plain);
        NodeList nodes;
        if (const auto *row = nodeAs<RowNode>(lhs))
            nodes = row->nodes;
        else
            nodes = {lhs};
        nodes.append(array);
        return std::make_shared<RowNode>(
            SourceSpan::between(token.span.start, std::max(token.span.end, array->span.end)), nodes);
    }
    return arrayNode(p, token, name, spec->arrayKind, args);
}

} // namespace env

} // namespace ivra::latex
