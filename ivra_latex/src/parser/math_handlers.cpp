// Fractions and radicals, operators and atom classes, delimiters and
// negation.

#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"

namespace ivra::latex::handlers {

// A node that is already a row is shared, not copied. Otherwise the node must not be null, since
// its span is read for the new row.
RowPtr asRow(const NodePtr &n)
{
    if (auto row = std::dynamic_pointer_cast<const RowNode>(n))
        return row;
    return std::make_shared<RowNode>(n->span, NodeList{n});
}

bool isEmptyRow(const NodePtr &n)
{
    const auto *row = nodeAs<RowNode>(n);
    return row && row->nodes.isEmpty();
}

// Replaces the handler and its name and keeps the rest of an existing row, such as its inText
// flag. A name not yet in the table gets a default row, so rows with flags have to be added first.
void bind(CommandTable &table, std::initializer_list<const char16_t *> names, CommandHandler handler,
          const char *handlerName)
{
    for (const char16_t *n : names) {
        const QString name = QString::fromUtf16(n);
        const CommandSpec *old = table.find(name);
        CommandSpec spec = old ? *old : CommandSpec{};
        spec.handler = handler;
        spec.handlerName = handlerName;
        table.add(name, spec);
    }
}

namespace {

// ------------------------------------------------------------ fractions

NodePtr frac(LatexParser &p, const Token &command)
{
    // Both arguments come from the same token stream, so the numerator has to be read in a
    // statement of its own before the denominator. Inside one call the order would be unspecified.
    const NodePtr num = p._mathArgument(command);
    const NodePtr den = p._mathArgument(command);
    // Plain \frac leaves the style unset; the other two names fix it.
    std::optional<MathStyle> style;
    if (command.text == QLatin1String("\\dfrac"))
        style = MathStyle::display;
    else if (command.text == QLatin1String("\\tfrac"))
        style = MathStyle::text;
    return std::make_shared<FracNode>(through(command, den), num, den, true, std::nullopt, std::nullopt, std::nullopt,
                                      style);
}

// Reads the optional alignment before the two arguments and builds the fraction in display style.
// A wrong alignment is reported, but the fraction is still built.
NodePtr cfrac(LatexParser &p, const Token &command)
{
    const QString align = p._rawStringArg(true).trimmed();
    const NodePtr num = p._mathArgument(command);
    const NodePtr den = p._mathArgument(command);
    if (!align.isEmpty() && align != QLatin1String("l") && align != QLatin1String("r") && align != QLatin1String("c"))
        p._error(QStringLiteral("invalidAlign"), QStringLiteral("\\cfrac alignment must be l, c or r"), command.span);
    // Only l and r are kept; "c", an empty option and an invalid one all end up as no alignment.
    std::optional<QString> kept;
    if (align == QLatin1String("l") || align == QLatin1String("r"))
        kept = align;
    return std::make_shared<FracNode>(through(command, den), num, den, true, std::nullopt, std::nullopt, std::nullopt,
                                      MathStyle::display, true, kept);
}

// A binomial is a fraction without a bar and with parentheses as its delimiters, so it uses the
// same node as \frac.
NodePtr binom(LatexParser &p, const Token &command)
{
    const NodePtr num = p._mathArgument(command);
    const NodePtr den = p._mathArgument(command);
    std::optional<MathStyle> style;
    if (command.text == QLatin1String("\\dbinom"))
        style = MathStyle::display;
    else if (command.text == QLatin1String("\\tbinom"))
        style = MathStyle::text;
    return std::make_shared<FracNode>(through(command, den), num, den, false, std::nullopt, QStringLiteral("("),
                                      QStringLiteral(")"), style);
}

// Takes six arguments in a fixed order: left and right delimiter, bar thickness, style, numerator,
// denominator. The first four are read as raw text, the last two as math.
NodePtr genfrac(LatexParser &p, const Token &command)
{
    auto delimiter = [&p]() -> std::optional<QString> {
        const QString t = p._rawStringArg().trimmed();
        // An empty argument and "." both mean that there is no delimiter on this side.
        if (t.isEmpty() || t == QLatin1String("."))
            return std::nullopt;
        return delimiterText(t);
    };
    const std::optional<QString> left = delimiter();
    const std::optional<QString> right = delimiter();
    const QString thicknessText = p._rawStringArg().trimmed();
    // The next _rawStringArg resets rawCut, so it is copied here. It later holds back the size
    // error when the input ended inside the thickness.
    const bool thicknessCut = p.rawCut;
    const QString styleText = p._rawStringArg().trimmed();
    const NodePtr num = p._mathArgument(command);
    const NodePtr den = p._mathArgument(command);
    std::optional<Dimension> thickness;
    if (!thicknessText.isEmpty()) {
        thickness = p._dimensionOf(thicknessText, command);
        if (!thickness && !thicknessCut) {
            p._error(QStringLiteral("invalidSize"), QStringLiteral("Invalid bar thickness '") + thicknessText + u'\'',
                     command.span);
        }
    }
    std::optional<MathStyle> style;
    // Digits 0 to 3 select the style; any other text, also an empty one, leaves it unset.
    if (styleText == QLatin1String("0"))
        style = MathStyle::display;
    else if (styleText == QLatin1String("1"))
        style = MathStyle::text;
    else if (styleText == QLatin1String("2"))
        style = MathStyle::script;
    else if (styleText == QLatin1String("3"))
        style = MathStyle::scriptScript;
    // An empty thickness keeps the default bar, while "0pt" has the value 0 and removes it.
    const bool bar = !thickness || thickness->value != 0;
    return std::make_shared<FracNode>(through(command, den), num, den, bar, thickness, left, right, style);
}

// The index is null when no "[" follows, which differs from an empty index written as "[]".
NodePtr sqrt(LatexParser &p, const Token &command)
{
    const RowPtr index = p._optionalArgument();
    const NodePtr body = p._mathArgument(command);
    return std::make_shared<SqrtNode>(through(command, body), body, index);
}

// Turns "\root 3 \of x" into two ordinary arguments. The tokens before \of are collected
// unexpanded, put in braces and pushed back, so that _mathArgument reads "{3}" as the index and
// then x as the body.
NodePtr root(LatexParser &p, const Token &command)
{
    TokenList degree;
    for (;;) {
        const Token t = p._popRaw();
        // Without \of, what was collected up to the end still becomes the index.
        if (t.isEof()) {
            p._incomplete(QStringLiteral("\\of"), t.span);
            break;
        }
        if (t.isControl() && t.text == QLatin1String("\\of"))
            break;
        degree.append(t);
    }
    TokenList group;
    // The braces are not in the source, so they carry the command's span for error messages.
    group.append(Token::character(QStringLiteral("{"), command.span));
    group.append(degree);
    group.append(Token::character(QStringLiteral("}"), command.span));
    // After a limit has stopped the parse nothing more goes into the expander. The two argument
    // reads below then see the end of the input.
    if (!p.aborted)
        p.expander->pushAll(group);
    const NodePtr index = p._mathArgument(command);
    const NodePtr body = p._mathArgument(command);
    return std::make_shared<SqrtNode>(through(command, body), body, index);
}

// ------------------------------------------------------------ operators

NodePtr operatorname(LatexParser &p, const Token &command)
{
    // Limits are on for the long name or for a star. The star is looked for without expansion, and
    // one marked noexpand is an ordinary character that starts the argument.
    bool limits = command.text == QLatin1String("\\operatornamewithlimits");
    if (p._peekRaw().isChar(u'*') && !p._peekRaw().noexpand) {
        p._popRaw();
        limits = true;
    }
    const NodePtr body = p._mathArgument(command);
    return std::make_shared<OpNode>(through(command, body), body, false, limits, LimitsMode::autoLimits,
                                    command.text);
}

// Looks through a row with a single child to see what the argument is. An operator inside gives up
// its body, so \mathop{\sum} holds the sum symbol itself and not an operator within an operator.
NodePtr mathop(LatexParser &p, const Token &command)
{
    const NodePtr arg = p._mathArgument(command);
    NodePtr inspected = arg;
    if (const auto *row = nodeAs<RowNode>(arg); row && row->nodes.size() == 1)
        inspected = row->nodes.front();
    // For anything but an operator the body stays the argument as read, with its row. Only the
    // symbol flag comes from the inspected child.
    NodePtr body = arg;
    bool symbol = inspected->nodeClass == NodeClass::symbol;
    if (const auto *op = nodeAs<OpNode>(inspected)) {
        body = op->body;
        symbol = op->symbol;
    }
    return std::make_shared<OpNode>(through(command, arg), body, symbol, true, LimitsMode::autoLimits,
                                    QStringLiteral("\\mathop"));
}

// \mathinner has no entry in the table and gets its class from the fallback. A new name bound to
// this handler needs an entry, or it becomes an inner atom too.
NodePtr mathClass(LatexParser &p, const Token &command)
{
    const NodePtr body = p._mathArgument(command);
    static const QHash<QString, AtomType> classes = {
        {QStringLiteral("\\mathord"), AtomType::ord},     {QStringLiteral("\\mathbin"), AtomType::bin},
        {QStringLiteral("\\mathrel"), AtomType::rel},     {QStringLiteral("\\mathopen"), AtomType::open},
        {QStringLiteral("\\mathclose"), AtomType::close}, {QStringLiteral("\\mathpunct"), AtomType::punct},
    };
    return std::make_shared<ClassNode>(through(command, body), classes.value(command.text, AtomType::inner), body);
}

// Reached when one of these commands starts an atom or an argument. After a base, _parseAtom takes
// the command itself.
NodePtr misplacedLimits(LatexParser &p, const Token &command)
{
    return p._errorNode(QStringLiteral("limitsWithoutOperator"), command.text + QStringLiteral(" must follow a large operator"),
                        command);
}

// Returns a tree in which the operators found carry the smashed sides. It looks at the node, at
// the base of scripts and at each child of a row, but not into the scripts or other nodes, which
// come back unchanged.
NodePtr smashed(const NodePtr &node, const QString &sides)
{
    // Bounded by the tree depth, which the nesting limit bounds.
    if (const auto *op = nodeAs<OpNode>(node))
        return op->withSmashedLimits(sides);
    if (const auto *scripts = nodeAs<ScriptsNode>(node)) {
        if (const auto *op = nodeAs<OpNode>(scripts->base)) {
            return std::make_shared<ScriptsNode>(scripts->span, op->withSmashedLimits(sides), scripts->sub, scripts->sup,
                                                 scripts->presub, scripts->presup);
        }
        return node;
    }
    if (const auto *row = nodeAs<RowNode>(node)) {
        NodeList children;
        for (const NodePtr &c : row->nodes)
            children.append(smashed(c, sides));
        return std::make_shared<RowNode>(row->span, children, row->braced, false);
    }
    return node;
}

// Without an option both sides are smashed. When the result is a row it is rebuilt without braces,
// so that the braces of the argument do not make it a group.
NodePtr smashoperator(LatexParser &p, const Token &command)
{
    QString sides = p._rawStringArg(true).trimmed();
    if (sides.isEmpty())
        sides = QStringLiteral("lr");
    const NodePtr result = smashed(p._mathArgument(command), sides);
    if (const auto *row = nodeAs<RowNode>(result))
        return std::make_shared<RowNode>(row->span, row->nodes, false, false);
    return result;
}

// ------------------------------------------------------------ delimiters

NodePtr left(LatexParser &p, const Token &command)
{
    // The body is read as a series of rows split at \middle, and the nodes of all of them go into
    // one row. The delimiters are read here and not by _parseRow, which stops in front of \right
    // and \middle.
    const QString leftDelim = p._delimiter(command);
    NodeList body;
    Token stop;
    {
        // The group covers the body and ends before \right is taken from the input.
        TexGroupScope group(p.table);
        // The stops of the surrounding row stay active. A "&" or "}" that belongs to an outer
        // construct therefore ends the body and leads to the missing \right error, instead of
        // being swallowed.
        const Stops stops = p.stops.withRight();
        for (;;) {
            const RowResult r = p._parseRow(stops);
            body.append(r.row->nodes);
            stop = r.stop;
            if (stop.isControl() && stop.text == QLatin1String("\\middle")) {
                p._pop();
                const QString d = p._delimiter(stop);
                body.append(std::make_shared<MiddleNode>(stop.span, d));
                continue;
            }
            break;
        }
    }
    QString rightDelim = QStringLiteral(".");
    qsizetype end = 0;
    bool incomplete = true;
    if (stop.isControl() && stop.text == QLatin1String("\\right")) {
        p._pop();
        // _delimiter sets delimiterEnd only when it accepts a token. Setting it first keeps an old
        // position out of the span when the delimiter is invalid.
        p.delimiterEnd = stop.span.end;
        rightDelim = p._delimiter(stop);
        end = std::max(stop.span.end, p.delimiterEnd);
        incomplete = false;
    } else if (stop.isEof()) {
        p._incomplete(QStringLiteral("\\right"), stop.span);
        end = p.sourceLength();
    } else {
        // The token that ended the body is left for the outer row, and the span stops just before
        // it.
        p._error(QStringLiteral("missingRight"), QStringLiteral("Missing \\right"), command.span);
        end = stop.span.start;
    }
    const SourceSpan span(command.span.start, end);
    auto row = std::make_shared<RowNode>(span, body);
    return std::make_shared<LeftRightNode>(span, leftDelim, rightDelim, row, incomplete);
}

// Splits the name into a size and a class suffix: "biggl" loses its l, becomes an opening
// delimiter and leaves "bigg", which is size 3. None of the four size names ends in l, r or m, so
// the suffix is unambiguous.
NodePtr bigDelimiter(LatexParser &p, const Token &command)
{
    QString name = command.text.mid(1);
    AtomType atom = AtomType::ord;
    if (name.endsWith(u'l')) {
        atom = AtomType::open;
        name.chop(1);
    } else if (name.endsWith(u'r')) {
        atom = AtomType::close;
        name.chop(1);
    } else if (name.endsWith(u'm')) {
        atom = AtomType::rel;
        name.chop(1);
    }
    const int size = name == QLatin1String("big")    ? 1
                     : name == QLatin1String("Big")  ? 2
                     : name == QLatin1String("bigg") ? 3
                                                     : 4;
    const QString delim = p._delimiter(command);
    return std::make_shared<DelimSizeNode>(command.span, delim, size, atom);
}

// Maps a relation to its negated character, for example U+003D to U+2260. The pairs hold single
// UTF-16 units, so a character above U+FFFF would not fit. The two entries added below map to the
// relation followed by the combining slash U+0338.
const QHash<QString, QString> &negations()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> m;
        const std::pair<char16_t, char16_t> rows[] = {
            {0x003D, 0x2260}, {0x003C, 0x226E}, {0x003E, 0x226F}, {0x2264, 0x2270}, {0x2265, 0x2271},
            {0x2208, 0x2209}, {0x220B, 0x220C}, {0x2282, 0x2284}, {0x2283, 0x2285}, {0x2286, 0x2288},
            {0x2287, 0x2289}, {0x223C, 0x2241}, {0x2243, 0x2244}, {0x2248, 0x2249}, {0x2245, 0x2247},
            {0x2261, 0x2262}, {0x2223, 0x2224}, {0x2225, 0x2226}, {0x227A, 0x2280}, {0x227B, 0x2281},
            {0x22A2, 0x22AC}, {0x22A8, 0x22AD}, {0x22A9, 0x22AE}, {0x22AB, 0x22AF}, {0x2192, 0x219B},
            {0x2190, 0x219A}, {0x2194, 0x21AE}, {0x21D2, 0x21CF}, {0x21D0, 0x21CD}, {0x21D4, 0x21CE},
            {0x2203, 0x2204}, {0x224D, 0x226D}, {0x2291, 0x22E2}, {0x2292, 0x22E3}, {0x22B2, 0x22EA},
            {0x22B3, 0x22EB}, {0x22B4, 0x22EC}, {0x22B5, 0x22ED}, {0x2272, 0x2274}, {0x2273, 0x2275},
            {0x2276, 0x2278}, {0x2277, 0x2279},
        };
        for (const auto &[from, to] : rows)
            m.insert(QString(QChar(from)), QString(QChar(to)));
        m.insert(QString(QChar(0x2AAF)), QStringLiteral("\u2AAF\u0338"));
        m.insert(QString(QChar(0x2AB0)), QStringLiteral("\u2AB0\u0338"));
        return m;
    }();
    return table;
}

NodePtr notCommand(LatexParser &p, const Token &command)
{
    // A slash on its own, used when there is nothing to combine it with or when the argument is no
    // single symbol.
    auto slash = [&] {
        return std::make_shared<SymbolNode>(command.span, QStringLiteral("\u0338"), AtomType::rel,
                                            QStringLiteral("\\not"));
    };
    p._skipSpaces();
    const Token next = p._peek();
    if (next.isEof()) {
        p._incomplete(QStringLiteral("a relation after \\not"), next.span);
        return slash();
    }
    // The token is not consumed, so it still closes or separates what it belongs to.
    if (LatexParser::_stopsArgument(next))
        return slash();
    const NodePtr arg = p._mathArgument(command);
    if (const auto *sym = nodeAs<SymbolNode>(arg)) {
        // A relation without an entry gets the combining slash appended to its text.
        const QString text = negations().value(sym->text, sym->text + QChar(0x0338));
        QString cmd = QStringLiteral("\\not");
        if (sym->cmd) {
            cmd += *sym->cmd;
        } else {
            // The command text has to read back as the same input: a letter needs a space, since
            // "\not a" without it would be the name "\nota". For "=" the result is "\not=".
            const QChar first = sym->text.isEmpty() ? QChar() : sym->text.at(0);
            const bool letter = (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z');
            cmd += (letter ? QStringLiteral(" ") : QString()) + sym->text;
        }
        // The negated symbol keeps the class of the original, so its spacing stays the same.
        return std::make_shared<SymbolNode>(through(command, arg), text, sym->atom, cmd, false);
    }
    // Any other argument is kept whole, with the slash placed in front of it.
    return std::make_shared<RowNode>(through(command, arg), NodeList{slash(), arg});
}

} // namespace

// \right and \middle have no handler here: left() takes them after its rows, and _misplaced
// reports stray ones.
void bindMath(CommandTable &t)
{
    bind(t, {u"\\frac", u"\\dfrac", u"\\tfrac"}, frac, "_frac");
    bind(t, {u"\\cfrac"}, cfrac, "_cfrac");
    bind(t, {u"\\binom", u"\\dbinom", u"\\tbinom"}, binom, "_binom");
    bind(t, {u"\\genfrac"}, genfrac, "_genfrac");
    bind(t, {u"\\sqrt"}, sqrt, "_sqrt");
    bind(t, {u"\\root"}, root, "_root");
    bind(t, {u"\\operatorname", u"\\operatornamewithlimits"}, operatorname, "_operatorname");
    bind(t, {u"\\mathop"}, mathop, "_mathop");
    bind(t, {u"\\mathord", u"\\mathbin", u"\\mathrel", u"\\mathopen", u"\\mathclose", u"\\mathpunct", u"\\mathinner"}, mathClass, "_mathClass");
    bind(t, {u"\\limits", u"\\nolimits", u"\\displaylimits"}, misplacedLimits, "_misplacedLimits");
    bind(t, {u"\\smashoperator"}, smashoperator, "_smashoperator");
    bind(t, {u"\\not"}, notCommand, "_not");
    bind(t, {u"\\left"}, left, "_left");
    bind(t, {u"\\big", u"\\bigl", u"\\bigr", u"\\bigm", u"\\Big", u"\\Bigl", u"\\Bigr", u"\\Bigm", u"\\bigg", u"\\biggl",
             u"\\biggr", u"\\biggm", u"\\Bigg", u"\\Biggl", u"\\Biggr", u"\\Biggm"}, bigDelimiter, "_bigDelimiter");
}

} // namespace ivra::latex::handlers
