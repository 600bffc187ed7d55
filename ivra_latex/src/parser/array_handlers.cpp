// \begin, numbered registers, \begingroup, the plain-TeX arrays and the cell
// commands that stand inside an array row.

#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/parser/environments.h"
#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"

namespace ivra::latex::handlers {

namespace {

// Turns commands that open groups and arrays, or stand inside array rows, into nodes of the
// formula tree. bindEnvironments ties each command name to a handler, which reads its arguments
// from the parser and returns a node, or null when there is nothing to show. The plain-TeX arrays
// are mapped to environment records and built by env::arrayNode, the builder's result being
// reshaped where a command needs it. Bad input is reported through the parser, and most handlers
// still return a node so that parsing can go on.
NodePtr beginHandler(LatexParser &p, const Token &command)
{
    return env::begin(p, command);
}

// Reads the register number after the command, taking 0 if there is none, and assigns to that
// register. It returns null because an assignment shows nothing.
NodePtr numberedRegister(LatexParser &p, const Token &command)
{
    try {
        TexScanner scanner(*p.expander);
        const qint64 n = scanner.scanInt().value_or(0);
        // The latex:: prefix is needed: without it the name would find this handler instead of the
        // function that builds the register.
        assignRegister(*p.expander, latex::numberedRegister(command.text, n));
    } catch (const LimitExceeded &limit) {
        // A limit hit while scanning or assigning is handed to the parser here instead of leaving
        // the handler as an exception.
        p._abort(limit);
    }
    return nullptr;
}

NodePtr begingroup(LatexParser &p, const Token &command)
{
    RowResult r;
    {
        // The inner block ends the group scope as soon as the row is parsed, before \endgroup is
        // taken from the input.
        TexGroupScope group(p.table);
        Stops s;
        s.untilEndgroup = true;
        r = p._parseRow(s);
    }
    // At the end of input there is no \endgroup to pop, so the nodes read so far are kept in a row
    // that reaches to the end of the source.
    if (r.stop.isEof()) {
        p._incomplete(QStringLiteral("\\endgroup"), r.stop.span);
        return std::make_shared<RowNode>(SourceSpan::between(command.span.start, p.sourceLength()), r.row->nodes,
                                         false, true);
    }
    const Token end = p._pop();
    return std::make_shared<RowNode>(
        SourceSpan::between(command.span.start, std::max(command.span.end, end.span.end)), r.row->nodes);
}

NodePtr plainArray(LatexParser &p, const Token &command)
{
    p._skipSpaces();
    const Token t = p._peek();
    // The token was only peeked at, so when it is not a brace it stays in the input and is parsed
    // as ordinary content after the error.
    if (!isSyntaxChar(t, u'{')) {
        if (t.isEof()) {
            p._incomplete(QStringLiteral("the argument of ") + command.text, t.span);
            return std::make_shared<IncompleteNode>(SourceSpan(t.span.start, t.span.start), QString());
        }
        return p._errorNode(QStringLiteral("missingArgument"), command.text + QStringLiteral(" needs {\u2026}"),
                            command);
    }
    p._pop();
    // Each command bound to plainArray needs an entry naming a known environment, because spec is
    // used below without a null test.
    static const QHash<QString, QString> records = {
        {QStringLiteral("\\pmatrix"), QStringLiteral("pmatrix")},
        {QStringLiteral("\\cases"), QStringLiteral("cases*")},
        {QStringLiteral("\\displaylines"), QStringLiteral("gather*")},
        {QStringLiteral("\\eqalignno"), QStringLiteral("align*")},
        {QStringLiteral("\\leqalignno"), QStringLiteral("align*")},
        {QStringLiteral("\\oalign"), QStringLiteral("minipage")},
        {QStringLiteral("\\matrix"), QStringLiteral("matrix")},
        {QStringLiteral("\\bordermatrix"), QStringLiteral("matrix")},
    };
    const EnvSpec *spec = findEnvironment(records.value(command.text));
    ArrayArgs args;
    args.spec = spec;
    args.untilBrace = true;
    if (command.text == QLatin1String("\\oalign")) {
        // \oalign gets one left-aligned column between two empty spacers, whose zero-width span
        // lies just after the command.
        const SourceSpan at(command.span.end, command.span.end);
        auto spacer = std::make_shared<SpacerColumn>(std::make_shared<RowNode>(at, NodeList()));
        args.columnsGiven = ColumnList{spacer, std::make_shared<AlignColumn>(QStringLiteral("l")), spacer};
        args.position = QStringLiteral("t");
    }
    const NodePtr built = env::arrayNode(p, command, command.text, spec->arrayKind, args);
    const bool left = command.text == QLatin1String("\\leqalignno");
    if (!left && command.text != QLatin1String("\\eqalignno"))
        return built;
    const auto *array = nodeAs<ArrayNode>(built);
    if (!array)
        return built;
    QList<ArrayRow> rows;
    // In the numbered alignments the third cell is the equation number: a row "a & =b & (1)" keeps
    // the cells a and =b, and (1) becomes its tag. Rows of one or two cells pass unchanged.
    for (const ArrayRow &r : array->f.rows) {
        if (r.cells.size() <= 2) {
            rows.append(r);
            continue;
        }
        ArrayRow row = r;
        const NodePtr third = r.cells[2];
        row.cells = r.cells.mid(0, 2);
        auto body = std::make_shared<RowNode>(third->span, NodeList{std::make_shared<RowNode>(third->span, NodeList{third})},
                                              true);
        row.tag = std::make_shared<TagNode>(third->span, body, true, left);
        // The row already carries its tag, so it must not be numbered as well.
        row.numbered = false;
        rows.append(row);
    }
    ArrayNode::Fields f;
    f.env = array->f.env;
    f.arrayKind = array->f.arrayKind;
    f.rows = rows;
    f.hlinesAfter = array->f.hlinesAfter;
    f.incomplete = array->f.incomplete;
    return std::make_shared<ArrayNode>(array->span, std::move(f));
}

// Builds the argument as \oalign, then prints the first cells of all rows over each other. Cells
// A, B and C nest as (A with B) with C; a single cell is returned without a wrapper.
NodePtr ooalign(LatexParser &p, const Token &command)
{
    Token oalign = command;
    oalign.text = QStringLiteral("\\oalign");
    const NodePtr built = plainArray(p, oalign);
    const auto *array = nodeAs<ArrayNode>(built);
    if (!array || array->f.rows.isEmpty())
        return built;
    NodeList firsts;
    for (const ArrayRow &r : array->f.rows) {
        if (!r.cells.isEmpty())
            firsts.append(r.cells.front());
    }
    if (firsts.isEmpty())
        return built;
    NodePtr running = firsts.front();
    for (qsizetype i = 1; i < firsts.size(); ++i)
        running = std::make_shared<EncloseNode>(array->span, running, std::nullopt, std::nullopt,
                                                QStringList{QStringLiteral("overprint")}, std::nullopt, std::nullopt,
                                                firsts[i], command.text);
    return running;
}

NodePtr multicolumn(LatexParser &p, const Token &command)
{
    const QString count = p._rawStringArg().trimmed();
    // Saved right after the count is read, before the later arguments are parsed. A count that was
    // cut short gives no second error.
    const bool cut = p.rawCut;
    const ColumnList cols = env::columnSpec(p);
    const NodePtr body = p._mathArgument(command);
    bool tooLarge = false;
    const std::optional<qint64> n = userInteger(p, count, command, &tooLarge);
    if (!cut && (!n || *n < 1))
        p._error(QStringLiteral("invalidMulticolumn"), QStringLiteral("\\multicolumn needs a column count"),
                 command.span);
    // A missing or non-positive count falls back to one column, so the cell's body is kept.
    const int value = n && *n >= 1 ? int(*n) : 1;
    return std::make_shared<MultiColumnNode>(through(command, body), value, cols, body);
}

NodePtr hdotsfor(LatexParser &p, const Token &command)
{
    const QString factorText = p._rawStringArg(true).trimmed();
    const QString count = p._rawStringArg().trimmed();
    const bool cut = p.rawCut;
    bool tooLarge = false;
    const std::optional<qint64> n = userInteger(p, count, command, &tooLarge);
    // The optional factor scales the space in em, so 1.5 gives 1.5em; left empty it is 1.
    const double factor = factorText.isEmpty() ? 1 : p._factor(factorText, command).value_or(1);
    if (!cut && (!n || *n < 1))
        p._error(QStringLiteral("invalidMulticolumn"), QStringLiteral("\\hdotsfor needs a column count"),
                 command.span);
    const SourceSpan span = SourceSpan::between(command.span.start, std::max(command.span.end, p._peekRaw().span.start));
    auto dots = std::make_shared<SpaceNode>(span, Dimension(factor, LengthUnit::em), SpaceKind::fixed, command.text);
    return std::make_shared<MultiColumnNode>(span, n && *n >= 1 ? int(*n) : 1,
                                             ColumnList{std::make_shared<AlignColumn>(QStringLiteral("c"))}, dots);
}

NodePtr misplacedRule(LatexParser &p, const Token &command)
{
    // \cline has an argument, which is read and dropped so that its column range does not show up
    // as text.
    if (command.text == QLatin1String("\\cline"))
        p._rawStringArg();
    return p._errorNode(QStringLiteral("misplacedRule"),
                        command.text + QStringLiteral(" is only allowed at the start of an array row"), command);
}

NodePtr misplacedNoalign(LatexParser &p, const Token &command)
{
    // Consumes the group, so its content is not parsed into the formula after the error.
    p._rawGroupTokens();
    return p._errorNode(QStringLiteral("misplacedNoalign"),
                        QStringLiteral("\\noalign is only allowed between the rows of an alignment"), command);
}

} // namespace

void bindEnvironments(CommandTable &t)
{
    bind(t, {u"\\begin"}, beginHandler, "_begin");
    bind(t, {u"\\count", u"\\dimen", u"\\skip", u"\\muskip", u"\\toks"}, numberedRegister, "_numberedRegister");
    bind(t, {u"\\begingroup"}, begingroup, "_begingroup");
    // These names share one handler that tells them apart by command.text; a new one also needs
    // its record in plainArray.
    bind(t,
         {u"\\matrix", u"\\pmatrix", u"\\bordermatrix", u"\\cases", u"\\displaylines", u"\\eqalignno", u"\\leqalignno",
          u"\\oalign"},
         plainArray, "_plainArray");
    bind(t, {u"\\ooalign"}, ooalign, "_ooalign");
    bind(t, {u"\\multicolumn"}, multicolumn, "_multicolumn");
    bind(t, {u"\\hdotsfor"}, hdotsfor, "_hdotsfor");
    bind(t, {u"\\hline", u"\\hdashline", u"\\cline"}, misplacedRule, "_misplacedRule");
    bind(t, {u"\\noalign"}, misplacedNoalign, "_misplacedNoalign");
}

} // namespace ivra::latex::handlers
