// The \text family, raised and moved material, laps, smashes, phantoms,
// reflections, \vcenter, \centerOver, and the math islands \( and \[.

#include "ivra_latex/src/parser/handlers.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/src/parser/text.h"

namespace ivra::latex::handlers {

namespace {

// The fallback where a size could not be read, and the zero width or offset of the struts in
// raisebox.
const Dimension kZero(0, LengthUnit::pt);

} // namespace

// Reads the argument in text mode and decides whether it needs a wrapper. Inside text, the bare
// argument is enough, except for \text and \mbox. From math, a TextGroupNode marks the switch to
// text. Callers that pass no name, such as lap or raisebox, therefore get the bare argument back
// in text mode, so they must not count on a text group.
NodePtr textBody(LatexParser &p, const Token &command, const std::optional<QString> &name)
{
    const NodePtr arg = p._textArgument(command);
    // In text, \text and \mbox make a box, which a line never breaks.
    const bool box = name && (*name == u"\\text" || *name == u"\\mbox");
    if (p.mode == Mode::text && !box)
        return arg;
    return std::make_shared<TextGroupNode>(arg->span, asRow(arg), name);
}

// A fill is an ordinary SpaceNode told apart by its command name. trimText relies on this to keep
// stretch at the edges of a line, where a plain space would be dropped.
bool isFill(const SpaceNode &space)
{
    static const QSet<QString> fills = {
        QStringLiteral("\\hfill"),         QStringLiteral("\\hfil"),          QStringLiteral("\\hfilll"),
        QStringLiteral("\\hss"),           QStringLiteral("\\rightarrowfill"), QStringLiteral("\\leftarrowfill"),
        QStringLiteral("\\dotfill"),       QStringLiteral("\\hrulefill"),     QStringLiteral("\\downbracefill"),
        QStringLiteral("\\upbracefill"),
    };
    return space.cmd && fills.contains(*space.cmd);
}

namespace {

// Null for other node classes, so a node that is not text is never blank here. An empty string
// counts as blank.
bool isBlankText(const NodePtr &n)
{
    const auto *t = nodeAs<TextNode>(n);
    return t && t->text.trimmed().isEmpty();
}

} // namespace

// Builds a new row without the white space at its two ends and leaves the row passed in untouched.
// Space nodes go first, then blanks inside the outermost text nodes, then text nodes that have
// become empty. Fills stay, since they push the content sideways.
RowPtr trimText(const RowPtr &row)
{
    NodeList nodes = row->nodes;
    auto droppable = [](const NodePtr &n) {
        const auto *space = nodeAs<SpaceNode>(n);
        return space && !isFill(*space);
    };
    // The isEmpty test must come first in both loops, because front() and back() need an element;
    // a row of nothing but spaces ends up empty.
    while (!nodes.isEmpty() && droppable(nodes.front()))
        nodes.removeFirst();
    while (!nodes.isEmpty() && droppable(nodes.back()))
        nodes.removeLast();
    if (!nodes.isEmpty()) {
        // The span moves with the text so that positions still point at the kept characters. Text
        // "  ab " at 10 to 15 becomes "ab " at 12 to 15 here, and "ab" at 12 to 14 in the next
        // step.
        if (const auto *t = nodeAs<TextNode>(nodes.front())) {
            qsizetype k = 0;
            while (k < t->text.size() && t->text.at(k).isSpace())
                ++k;
            nodes.front() = std::make_shared<TextNode>(SourceSpan(t->span.start + k, t->span.end), t->text.mid(k));
        }
        // Reads the list again rather than reusing the earlier pointer: when one text node is both
        // first and last, this must start from the node already trimmed on the left.
        if (const auto *t = nodeAs<TextNode>(nodes.back())) {
            qsizetype k = t->text.size();
            while (k > 0 && t->text.at(k - 1).isSpace())
                --k;
            const qsizetype removed = t->text.size() - k;
            nodes.back() = std::make_shared<TextNode>(SourceSpan(t->span.start, t->span.end - removed), t->text.left(k));
        }
    }
    // This looks at the whole row, not just its ends, so text nodes that were empty from the start
    // disappear as well.
    nodes.removeIf([](const NodePtr &n) {
        const auto *t = nodeAs<TextNode>(n);
        return t && t->text.isEmpty();
    });
    // A row that is one font or colour node has its edge spaces inside that node, so the trimming
    // goes down into its body. A body that is not a RowNode is left as it is.
    if (nodes.size() == 1) {
        // Bounded by the tree depth, which the nesting limit bounds.
        if (const auto *font = nodeAs<FontNode>(nodes.front())) {
            if (auto body = std::dynamic_pointer_cast<const RowNode>(font->body))
                nodes.front() = std::make_shared<FontNode>(font->span, font->font, trimText(body));
        } else if (const auto *color = nodeAs<ColorNode>(nodes.front())) {
            if (auto body = std::dynamic_pointer_cast<const RowNode>(color->body))
                nodes.front() = std::make_shared<ColorNode>(color->span, color->color, trimText(body));
        }
    }
    return std::make_shared<RowNode>(row->span, nodes, row->braced, false);
}

namespace {

// "to" or "spread" and a size, or none.
std::optional<std::pair<Dimension, bool>> boxSize(LatexParser &p, const Token &command)
{
    // Looks at the raw next character before any scanner is built, so the common case of a box
    // without a size leaves at once. A token marked noexpand cannot begin a keyword.
    p._skipRawSpaces();
    const Token next = p._peekRaw();
    if (!(next.isChar(u't') || next.isChar(u's')) || next.noexpand || p.aborted)
        return std::nullopt;
    try {
        TexScanner scanner(*p.expander, {});
        bool spread = false;
        if (scanner.keyword(QStringLiteral("spread")))
            spread = true;
        else if (!scanner.keyword(QStringLiteral("to")))
            return std::nullopt;
        // The flag is true for "spread", false for "to": "to 3cm" gives 3cm and false. A size that
        // cannot be read becomes zero, so the caller still sees that a keyword was there.
        return std::make_pair(p._sizeArg(command).value_or(kZero), spread);
    } catch (const LimitExceeded &limit) {
        // The limit error stops here: it is handed to the parser as an abort, and the caller goes
        // on as if no size had been given.
        p._abort(limit);
        return std::nullopt;
    }
}

// One left-aligned column between two empty spacers. The same spacer object serves both sides, and
// its row has a zero-width span at the end of the command because nothing in the source stands for
// it.
ColumnList boxColumns(const Token &command)
{
    const SourceSpan at(command.span.end, command.span.end);
    auto spacer = std::make_shared<SpacerColumn>(std::make_shared<RowNode>(at, NodeList()));
    return {spacer, std::make_shared<AlignColumn>(QStringLiteral("l")), spacer};
}

// Turns the braced material into an array with one row per line. The content is parsed as a single
// text row first and split afterwards at line breaks and around boxes that take a line of their
// own.
NodePtr vbox(LatexParser &p, const Token &command)
{
    // Called to move past a "to" or "spread" size; the result is dropped, so the size has no
    // effect on the array.
    boxSize(p, command);
    p._skipSpaces();
    const Token open = p._peek();
    // The token was just peeked at, so on both error paths it stays in the input for whoever
    // parses next. End of input gives an incomplete node of zero width, while another token gives
    // an error node.
    if (!open.isChar(u'{')) {
        if (open.isEof()) {
            p._incomplete(QStringLiteral("{"), open.span);
            return std::make_shared<IncompleteNode>(SourceSpan(open.span.start, open.span.start), QString());
        }
        return p._errorNode(QStringLiteral("missingArgument"), command.text + QStringLiteral(" needs {\u2026}"), command);
    }
    p._pop();
    const Mode saved = p.mode;
    RowResult r;
    {
        p._setMode(Mode::text);
        // While this is above zero, text() keeps an \hbox as a named group, which the splitting
        // below needs to recognise it. It is a counter because boxes can nest.
        ++p.vboxDepth;
        p.table.beginGroup();
        struct Undo {
            LatexParser &p;
            Mode mode;
            // Runs when the scope ends, also by an exception, and undoes the three changes in
            // reverse order, so that a failed parse cannot leave the parser in text mode or inside
            // an open group.
            ~Undo()
            {
                p.table.endGroup();
                --p.vboxDepth;
                p._setMode(mode);
            }
        } undo{p, saved};
        Stops s;
        s.untilBrace = true;
        r = p._parseRow(s);
    }
    ArrayNode::Fields f;
    qsizetype end = p.sourceLength();
    // The row parser leaves its stop token unread. At end of input there is no brace to pop, so
    // the span runs to the end of the source and the array is marked incomplete.
    if (r.stop.isEof()) {
        p._incomplete(QStringLiteral("}"), r.stop.span);
        f.incomplete = true;
    } else {
        end = p._pop().span.end;
    }
    // Starts with one empty line so that lines.back() is valid from the first child on.
    QList<NodeList> lines{NodeList()};
    for (const NodePtr &child : r.row->nodes) {
        if (child->nodeClass == NodeClass::lineBreak) {
            lines.append(NodeList());
            continue;
        }
        const auto *group = nodeAs<TextGroupNode>(child);
        const auto *array = nodeAs<ArrayNode>(child);
        const bool box = (group && group->cmd == QLatin1String("\\hbox")) ||
                         (array && (array->f.env == QLatin1String("\\vbox") || array->f.env == QLatin1String("\\vtop")));
        // A box closes the line before it and opens a fresh one after it. For a, \hbox{b}, c the
        // list grows from [a] to [a][b][] and ends as [a][b][c]. Empty lines left over by this are
        // dropped in the next loop.
        if (box) {
            if (!lines.back().isEmpty())
                lines.append(NodeList());
            lines.back().append(child);
            lines.append(NodeList());
            continue;
        }
        lines.back().append(child);
    }
    for (const NodeList &line : lines) {
        bool blank = true;
        for (const NodePtr &n : line)
            blank = blank && (n->nodeClass == NodeClass::space || isBlankText(n));
        // An empty line also counts as blank, which is what makes line.front() and line.back()
        // valid below.
        if (blank)
            continue;
        const SourceSpan span = line.front()->span.cover(line.back()->span);
        NodePtr content;
        // A lone text group goes into the cell as it is; wrapping it again would nest two groups.
        // Other lines are trimmed and wrapped.
        if (line.size() == 1 && line.front()->nodeClass == NodeClass::textGroup)
            content = line.front();
        else
            content = std::make_shared<TextGroupNode>(span, trimText(std::make_shared<RowNode>(span, line)));
        ArrayRow row;
        row.cells = {std::make_shared<RowNode>(span, NodeList{content})};
        f.rows.append(row);
    }
    f.env = command.text;
    f.arrayKind = ArrayKind::array;
    f.cols = boxColumns(command);
    // \vtop lines up on its top row, \vbox on its bottom row.
    f.pos = command.text == QLatin1String("\\vtop") ? QStringLiteral("t") : QStringLiteral("b");
    return std::make_shared<ArrayNode>(SourceSpan(command.span.start, end), f);
}

// Handles \hbox with a size and returns null when there is none, with the braced argument still
// unread, so that text() can go on and read it. A "to" width becomes the column width of an array
// with one row and one cell.
NodePtr hboxTo(LatexParser &p, const Token &command)
{
    const std::optional<std::pair<Dimension, bool>> size = boxSize(p, command);
    if (!size)
        return nullptr;
    const NodePtr body = textBody(p, command, QStringLiteral("\\hbox"));
    // With "spread" the size is read but not applied, and the box keeps the form textBody gave it.
    if (size->second)
        return body;
    NodePtr group = body;
    // Inside text, textBody returns the bare argument for \hbox, so the group is added here to
    // give the cell the same shape in both modes.
    if (body->nodeClass != NodeClass::textGroup)
        group = std::make_shared<TextGroupNode>(body->span, asRow(body));
    ArrayNode::Fields f;
    f.env = QStringLiteral("\\hbox");
    f.arrayKind = ArrayKind::multline;
    ArrayRow row;
    row.cells = {std::make_shared<RowNode>(group->span, NodeList{group})};
    f.rows = {row};
    f.cols = {std::make_shared<AlignColumn>(QStringLiteral("l"), size->first)};
    f.pos = QStringLiteral("t");
    return std::make_shared<ArrayNode>(through(command, body), f);
}

// Reads the argument through textBody and, for names in the font table, wraps it in a FontNode.
// Names without an entry, such as \mbox or \intertext, return the body without a font.
NodePtr text(LatexParser &p, const Token &command)
{
    if (command.text == QLatin1String("\\hbox")) {
        if (NodePtr boxed = hboxTo(p, command))
            return boxed;
    }
    static const QHash<QString, QString> fonts = {
        {QStringLiteral("\\textrm"), QStringLiteral("textrm")}, {QStringLiteral("\\textsf"), QStringLiteral("textsf")},
        {QStringLiteral("\\texttt"), QStringLiteral("texttt")}, {QStringLiteral("\\textnormal"), QStringLiteral("textnormal")},
        {QStringLiteral("\\textbf"), QStringLiteral("textbf")}, {QStringLiteral("\\textmd"), QStringLiteral("textmd")},
        {QStringLiteral("\\textit"), QStringLiteral("textit")}, {QStringLiteral("\\textsl"), QStringLiteral("textsl")},
        {QStringLiteral("\\textup"), QStringLiteral("textup")}, {QStringLiteral("\\textsc"), QStringLiteral("textsc")},
        {QStringLiteral("\\emph"), QStringLiteral("emph")},
    };
    // The old value is saved rather than assumed to be true: in \texttt{a\textbf{b}} the inner
    // command must hand back false, or ligatures would return in the rest of the outer argument.
    const bool savedLigatures = p.ligatures;
    if (command.text == QLatin1String("\\texttt"))
        p.ligatures = false;
    NodePtr body;
    try {
        body = textBody(p, command, command.text);
    } catch (...) {
        p.ligatures = savedLigatures;
        throw;
    }
    p.ligatures = savedLigatures;
    if (auto it = fonts.constFind(command.text); it != fonts.constEnd())
        return std::make_shared<FontNode>(through(command, body), *it, body);
    // In text mode the \hbox body is a plain row, which vbox could not tell from other content, so
    // inside a \vbox or \vtop it gets its name back.
    if (command.text == QLatin1String("\\hbox") && p.vboxDepth > 0 && body->nodeClass == NodeClass::row)
        return std::make_shared<TextGroupNode>(body->span, body, QStringLiteral("\\hbox"));
    return body;
}

// The size stands before the body in the source, so it must be read first. \lower uses the same
// node with the sign turned: \lower2pt shifts by -2pt.
NodePtr raise(LatexParser &p, const Token &command)
{
    Dimension shift = p._sizeArg(command).value_or(kZero);
    const NodePtr body = p._mathArgument(command);
    if (command.text == QLatin1String("\\lower"))
        shift = -shift;
    return std::make_shared<RaiseNode>(through(command, body), body, shift);
}

// The shift may mix ordinary units with multiples of the box's own height, depth and width. Those
// multiples are known only once the body is measured, so they go to the RaiseNode as factors
// beside the fixed part.
NodePtr raisebox(LatexParser &p, const Token &command)
{
    const std::optional<TexGlue> amount = p._lengthArg(command, true);
    TexLength plain;
    double height = 0, depth = 0, width = 0;
    if (amount) {
        plain.pt = amount->natural.pt;
        plain.em = amount->natural.em;
        plain.ex = amount->natural.ex;
        plain.mu = amount->natural.mu;
        height = amount->natural.boxHeight;
        depth = amount->natural.boxDepth;
        width = amount->natural.boxWidth;
        // Carried over only if no box measure takes part; otherwise the fixed part is made from
        // the pt, em, ex and mu amounts alone.
        if (height == 0 && depth == 0 && width == 0)
            plain.dimension = amount->natural.dimension;
    }
    const Dimension shift = p._clampSize(plain.toDimension(), &command);
    const std::optional<Dimension> boxHeight = p._sizeArg(command, true);
    std::optional<Dimension> boxDepth;
    // The second optional argument is looked for only after a first one, so a single bracket is a
    // height.
    if (boxHeight)
        boxDepth = p._sizeArg(command, true);
    const NodePtr body = textBody(p, command, std::nullopt);
    const SourceSpan span = through(command, body);
    auto raised = std::make_shared<RaiseNode>(span, body, shift, height, depth, width);
    if (!boxHeight)
        return raised;
    // The stated sizes replace the real ones: the smash hides the height, and the depth too if one
    // was given, and rules of zero width then supply the new extent.
    NodeList nodes{std::make_shared<SmashNode>(span, raised, true, boxDepth.has_value()),
                   std::make_shared<RuleNode>(command.span, kZero, *boxHeight, kZero)};
    // The rule is as tall as the depth and is lowered by the same amount, so with 2pt it reaches
    // from 2pt below the baseline up to it.
    if (boxDepth)
        nodes.append(std::make_shared<RuleNode>(command.span, kZero, *boxDepth, -*boxDepth));
    return std::make_shared<RowNode>(span, nodes);
}

// Puts a space before the body and its opposite after it, so the body shifts but the total width
// stays the same: \moveright3pt gives 3pt, body, -3pt.
NodePtr move(LatexParser &p, const Token &command)
{
    Dimension d = p._sizeArg(command).value_or(kZero);
    const NodePtr body = p._mathArgument(command);
    if (command.text == QLatin1String("\\moveleft"))
        d = -d;
    const QString hspace = QStringLiteral("\\hspace");
    return std::make_shared<RowNode>(through(command, body),
                                     NodeList{std::make_shared<SpaceNode>(command.span, d, SpaceKind::fixed, hspace),
                                              body,
                                              std::make_shared<SpaceNode>(command.span, -d, SpaceKind::fixed, hspace)});
}

NodePtr reflect(LatexParser &p, const Token &command)
{
    // The two names differ in how the argument is read, as math or as text; the command text is
    // kept on the node.
    const NodePtr body = command.text == QLatin1String("\\mathreflectbox") ? p._argumentIn(Mode::math, command)
                                                                          : textBody(p, command, std::nullopt);
    return std::make_shared<ReflectNode>(through(command, body), command.text, body);
}

NodePtr lap(LatexParser &p, const Token &command)
{
    const bool math = command.text.startsWith(QLatin1String("\\math"));
    const NodePtr body = math ? p._argumentIn(Mode::math, command) : textBody(p, command, std::nullopt);
    // The side is read from the name itself: index 5 follows "\math" in \mathllap, and index 1
    // follows the backslash in \rlap. A letter other than l or r means centred, so a new name
    // bound here must fit this pattern.
    const QChar letter = command.text.at(math ? 5 : 1);
    const QString side = letter == u'l' ? QStringLiteral("left") : letter == u'r' ? QStringLiteral("right")
                                                                                  : QStringLiteral("center");
    return std::make_shared<LapNode>(through(command, body), body, side);
}

NodePtr smash(LatexParser &p, const Token &command)
{
    const QString which = p._rawStringArg(true).trimmed();
    const NodePtr body = p._mathArgument(command);
    // No option, or an empty one, smashes both sides. [t] affects the height, [b] the depth, and
    // [tb] both; an option with neither letter smashes nothing.
    const bool both = which.isEmpty();
    return std::make_shared<SmashNode>(through(command, body), body, both || which.contains(u't'),
                                       both || which.contains(u'b'));
}

NodePtr phantom(LatexParser &p, const Token &command)
{
    // The two flags are width and height: \phantom keeps both, \hphantom gives true and false,
    // \vphantom false and true.
    const NodePtr body = p._mathArgument(command);
    return std::make_shared<PhantomNode>(through(command, body), body, command.text != QLatin1String("\\vphantom"),
                                         command.text != QLatin1String("\\hphantom"));
}

NodePtr vcenter(LatexParser &p, const Token &command)
{
    const NodePtr body = p._mathArgument(command);
    return std::make_shared<VCenterNode>(through(command, body), body);
}

// Lays the second argument over the first as an overprint enclosure. The result takes its spacing
// class from the first argument if that is a single symbol.
NodePtr centerOver(LatexParser &p, const Token &command)
{
    const NodePtr a = p._mathArgument(command);
    const NodePtr b = p._mathArgument(command);
    const SourceSpan span = through(command, b);
    NodePtr enclosure = std::make_shared<EncloseNode>(span, a, std::nullopt, std::nullopt,
                                                      QStringList{QStringLiteral("overprint")}, std::nullopt,
                                                      std::nullopt, b, command.text);
    NodePtr look = a;
    // A braced argument with one symbol is a row around it, so the row is opened to reach the
    // symbol. With = as the base, the whole construct is spaced as a relation; an ordinary symbol
    // needs no ClassNode.
    if (const auto *row = nodeAs<RowNode>(a); row && row->nodes.size() == 1)
        look = row->nodes.front();
    if (const auto *sym = nodeAs<SymbolNode>(look); sym && sym->atom != AtomType::ord)
        return std::make_shared<ClassNode>(span, sym->atom, enclosure);
    return enclosure;
}

NodePtr inlineIsland(LatexParser &p, const Token &command)
{
    return mathIsland(p, command);
}

NodePtr displayIsland(LatexParser &p, const Token &command)
{
    // Reported on each use, before parsing, and parsing then carries on.
    p._nonstrict(QStringLiteral("displayMathInMath"),
                 QStringLiteral("\\[\u2026\\] inside a formula: read as display-style math"), command.span);
    Stops s;
    s.untilClose = QStringLiteral("\\]");
    const RowResult r = p._parseRowIn(Mode::math, s);
    qsizetype end = p.sourceLength();
    if (r.stop.isEof())
        p._incomplete(QStringLiteral("\\]"), r.stop.span);
    else
        end = p._pop().span.end;
    const SourceSpan span(command.span.start, end);
    NodePtr style = std::make_shared<StyleNode>(span, MathStyle::display, std::make_shared<RowNode>(span, r.row->nodes));
    // The mode tested is that of the surroundings, not of the island, whose content was parsed as
    // math. In text the style node is placed in a row of its own.
    if (p.mode == Mode::math)
        return style;
    return std::make_shared<RowNode>(span, NodeList{style});
}

} // namespace

// commandTable calls this after adding placeholder rows for the same names. Where one handler
// serves several names, it tells them apart by command.text, so a name added here may also need a
// case in its handler.
void bindBoxes(CommandTable &t)
{
    bind(t,
         {u"\\text", u"\\textrm", u"\\textsf", u"\\texttt", u"\\textnormal", u"\\textbf", u"\\textmd", u"\\textit",
          u"\\textsl", u"\\textup", u"\\textsc", u"\\emph", u"\\mbox", u"\\intertext", u"\\shortintertext", u"\\hbox"}, text, "_text");
    bind(t, {u"\\raise", u"\\lower"}, raise, "_raise");
    bind(t, {u"\\raisebox"}, raisebox, "_raisebox");
    bind(t, {u"\\moveleft", u"\\moveright"}, move, "_move");
    bind(t, {u"\\reflectbox", u"\\mathreflectbox"}, reflect, "_reflect");
    bind(t, {u"\\llap", u"\\rlap", u"\\clap", u"\\mathllap", u"\\mathrlap", u"\\mathclap"}, lap, "_lap");
    bind(t, {u"\\smash"}, smash, "_smash");
    bind(t, {u"\\phantom", u"\\hphantom", u"\\vphantom"}, phantom, "_phantom");
    bind(t, {u"\\vcenter"}, vcenter, "_vcenter");
    bind(t, {u"\\centerOver"}, centerOver, "_centerOver");
    bind(t, {u"\\("}, inlineIsland, "inline");
    bind(t, {u"\\vbox", u"\\vtop"}, vbox, "_vbox");
    bind(t, {u"\\["}, displayIsland, "_displayIsland");
}

} // namespace ivra::latex::handlers
