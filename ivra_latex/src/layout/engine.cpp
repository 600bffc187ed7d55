// The engine's entry (prepared formulas, lines, vertical space, tags) and
// its math lists: the dispatch of nodes into pieces and atoms, TeX's
// reclassing of binary atoms and its inter-atom spacing, and the break
// penalties of a row gathered for breaking.

#include "ivra_latex/src/layout/engine_p.h"

#include <cmath>

namespace ivra::latex {

// ---------------------------------------------------------------------------
// Prepared formulas and layouts

bool MathLayout::leqno() const
{
    // One number on the left is enough to make the answer true; a layout without numbers gives
    // false.
    for (const EquationNumber &n : numbers) {
        if (n.left)
            return true;
    }
    return false;
}

// Nothing is laid out here. The engine keeps a copy of the result, and the work is done at the
// first layoutAt.
PreparedFormula prepareFormula(const ParseResult &result, const LayoutOptions &options,
                               std::shared_ptr<TextShaper> shaper)
{
    return PreparedFormula(std::make_shared<Engine>(result, options, std::move(shaper)));
}

const ParseResult &PreparedFormula::result() const
{
    return m_engine->result();
}

namespace {

// Two absent widths count as the same, and so do two NaNs. With a plain comparison a NaN width
// would miss its own entry, and repeated calls would push the other entries out.
bool sameWidth(const std::optional<double> &a, const std::optional<double> &b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

} // namespace

// The cached layouts are searched in order. A hit does not move its entry, so the entry that makes
// room is the one added first and not the one used least recently.
std::shared_ptr<const MathLayout> PreparedFormula::layoutAt(std::optional<double> width)
{
    for (const auto &[key, layout] : m_layouts) {
        if (sameWidth(key, width))
            return layout;
    }
    // Room is made before the new entry goes in, so the map never holds
    // more than kMaxLayouts.
    if (m_layouts.size() >= size_t(kMaxLayouts))
        m_layouts.erase(m_layouts.begin());
    std::shared_ptr<const MathLayout> layout = m_engine->unbroken();
    m_layouts.emplace_back(width, layout);
    return layout;
}

// ---------------------------------------------------------------------------
// The engine and the top level

Engine::Engine(const ParseResult &result, const LayoutOptions &options, std::shared_ptr<TextShaper> shaper)
    : font(MathFont::latinModern()), stretcher(font, &m_budget), m_result(std::make_shared<ParseResult>(result)),
      m_options(options), m_shaper(std::move(shaper))
{
    // The context points at the engine's own font member, so it and its copies must not outlive
    // the engine or follow it to another address.
    m_ctx.font = &font;
    m_ctx.style = options.displayMode ? MathStyle::display : MathStyle::text;
}

ItemInfo Engine::info(const NodePtr &node) const
{
    ItemInfo i;
    _setInfo(i, node);
    return i;
}

// The item gets the node's span and a deferred id, which is a pointer into a shared block of
// result and node pairs. A null node leaves the info as it was.
void Engine::_setInfo(ItemInfo &i, const NodePtr &node) const
{
    if (!node)
        return;
    i.span = node->span;
    // A full block is left to the items that point into it and a new one is begun. The reserved
    // sizes double from 16 to 32, 64 and so on, up to 1024.
    if (!m_ids || m_ids->ids.size() == m_ids->ids.capacity()) {
        // A block never grows in place: its ids stay where they are.
        const size_t size = m_ids ? std::min<size_t>(2 * m_ids->ids.capacity(), 1024) : 16;
        auto block = std::make_shared<IdBlock>();
        // The block shares ownership of the parse result, whose address its ids hold, so the
        // result lives as long as an item refers to the block.
        block->result = m_result;
        block->ids.reserve(size);
        m_ids = std::move(block);
    }
    m_ids->ids.emplace_back(m_ids->result.get(), node.get());
    // This pointer aliases one id but owns the whole block, so items need no allocation of their
    // own for an id.
    i.deferredId = std::shared_ptr<const DeferredId>(m_ids, &m_ids->ids.back());
}

void Engine::report(const QString &code, const QString &message, SourceSpan span)
{
    m_diagnostics.append(Diagnostic{code, message, span, Severity::warning});
}

// Only the first node past the limit is reported, since a deep formula can hit the limit many
// times. The return value is true either way.
bool Engine::tooDeep(const MathNode &node)
{
    if (!m_reportedDepth) {
        m_reportedDepth = true;
        report(QStringLiteral("layoutTooDeep"),
               QStringLiteral("The formula is nested too deeply to lay out; the innermost part is left out"),
               node.span);
    }
    return true;
}

// The layout is made once and shared afterwards, so its diagnostics and its use of the item budget
// are not repeated.
std::shared_ptr<const MathLayout> Engine::unbroken()
{
    if (!m_unbroken)
        m_unbroken = std::make_shared<const MathLayout>(_layoutUnbroken());
    return m_unbroken;
}

// The root's children are split into lines, the lines are laid out and stacked, and then the
// equation numbers are moved to their lines and the formula's tag is added.
MathLayout Engine::_layoutUnbroken()
{
    equationCounter = 0;
    numbers.clear();
    const LayoutContext &ctx = m_ctx;

    // There is one more line than there are breaks: n line breaks among the root's direct children
    // give n + 1 lines, possibly empty, and n gaps.
    std::vector<NodeList> lines(1);
    std::vector<std::optional<Dimension>> gaps;
    for (const NodePtr &child : result().root()->nodes) {
        const auto *br = nodeAs<LineBreakNode>(child);
        if (!br) {
            lines.back().append(child);
            continue;
        }
        // Vertical space written in a line widens the gap after it. It is added in em: a break
        // with a gap of 0.5em after a line holding 1em of \vspace becomes a gap of 1.5em.
        const double v = _vspaceIn(lines.back());
        lines.emplace_back();
        if (v == 0) {
            gaps.push_back(br->gap);
        } else {
            const double given = br->gap ? ctx.length(*br->gap) / ctx.scale() : 0;
            gaps.push_back(Dimension(given + v, LengthUnit::em));
        }
    }
    m_lines = lines;

    std::vector<Box> boxes;
    boxes.reserve(lines.size());
    // The numbers of each line's arrays, which follow their line down as
    // LaTeX sets each equation number beside its own row.
    std::vector<qsizetype> firstNumber;
    for (const NodeList &line : lines) {
        // Laying out a line may append to numbers, so the count before it marks where the line's
        // own numbers begin.
        firstNumber.push_back(numbers.size());
        boxes.push_back(_rowWithNumbers(line, ctx));
    }
    std::vector<double> offsets;
    Box box = boxes.size() == 1 ? boxes.front() : _stackLines(boxes, gaps, ctx, &offsets);
    // With first indices 0 and 2 and three numbers in total, numbers 0 and 1 move down with the
    // first line and number 2 with the second. A single line fills in no offsets, and the loop
    // does not run.
    for (size_t line = 0; line < offsets.size() && line < firstNumber.size(); ++line) {
        const qsizetype end = line + 1 < firstNumber.size() ? firstNumber[line + 1] : numbers.size();
        for (qsizetype k = firstNumber[line]; k < end; ++k)
            numbers[k].y += offsets[line];
    }
    // The last line has no gap after it, so its vertical space deepens the box instead. Negative
    // space is ignored here.
    const double v = _vspaceIn(lines.back());
    if (v > 0)
        box = box.withSize(box.depth + v * ctx.scale());

    // The formula's own tag goes in after the numbers were shifted, so it stays at y = 0.
    if (const auto &tag = result().tag())
        numbers.append(EquationNumber{tag->left, _tagBox(tag, ctx), 0});

    // The check waits until the tag too is laid out, and must come before the diagnostics are
    // copied into the layout.
    if (m_budget.exhausted()) {
        report(QStringLiteral("layoutItemBudget"),
               QStringLiteral("The formula draws more than %1 items; the rest is left out").arg(kMaxItems),
               result().root()->span);
    }
    // The width has to be read before the box is moved away.
    m_naturalWidth = box.width;
    MathLayout layout;
    layout.box = std::move(box);
    layout.numbers = numbers;
    layout.diagnostics = m_diagnostics;
    return layout;
}

Box Engine::_rowWithNumbers(const NodeList &nodes, const LayoutContext &ctx)
{
    // The set of numbered arrays holds for the layout of this one row. The destructor clears it on
    // the way out, also when an exception passes.
    struct Clear {
        Engine &e;
        ~Clear() { e.numberedArrays.clear(); }
    } clear{*this};
    numberedArrays = _topLevelArrays(nodes);
    return row(nodes, ctx);
}

// The walk uses a stack of its own instead of recursion, so deep nesting cannot exhaust the call
// stack. The set holds plain pointers into the node tree, which must stay alive while it is used.
QSet<const ArrayNode *> Engine::_topLevelArrays(const NodeList &nodes)
{
    QSet<const ArrayNode *> out;
    std::vector<const MathNode *> stack;
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        const MathNode *n = stack.back();
        stack.pop_back();
        if (!n)
            continue;
        // An array is taken but not entered, so an array inside one of its cells does not count as
        // top level.
        if (const auto *a = nodeAs<ArrayNode>(n)) {
            out.insert(a);
        } else if (const auto *r = nodeAs<RowNode>(n)) {
            // Braces hide their content: an array in a braced row is not collected, while an
            // unbraced row is looked through.
            if (!r->braced) {
                for (auto it = r->nodes.crbegin(); it != r->nodes.crend(); ++it)
                    stack.push_back(it->get());
            }
        } else if (const auto *e = nodeAs<EncloseNode>(n)) {
            stack.push_back(e->body.get());
        } else if (const auto *lr = nodeAs<LeftRightNode>(n)) {
            if (lr->body) {
                for (auto it = lr->body->nodes.crbegin(); it != lr->body->nodes.crend(); ++it)
                    stack.push_back(it->get());
            }
        }
    }
    return out;
}

// The first baseline is at y = 0, and each later one lies a normal line distance below the one
// before, or more where the boxes need it. The vector offsets, if given, receives the baselines.
Box Engine::_stackLines(const std::vector<Box> &boxes, const std::vector<std::optional<Dimension>> &gaps,
                        const LayoutContext &ctx, std::vector<double> *offsets) const
{
    std::vector<BoxEntry> entries;
    entries.reserve(boxes.size());
    double y = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (i > 0) {
            // At scale 1, a depth of 0.3 above a height of 0.7 needs 1.0 and keeps the distance
            // 1.2. A depth of 0.5 above a height of 0.9 needs 1.4 and gets 1.5.
            double d = 1.2 * ctx.scale();
            const double needed = boxes[i - 1].depth + boxes[i].height;
            if (d < needed)
                d = needed + 0.1;
            const std::optional<Dimension> &gap = i - 1 < gaps.size() ? gaps[i - 1] : std::nullopt;
            // The written gap is added after the overlap check, so a negative one can still pull
            // the lines together.
            y += d + (gap ? ctx.length(*gap) : 0);
        }
        entries.push_back({boxes[i], y, 0});
        if (offsets)
            offsets->push_back(y);
    }
    return Box::vbox(entries);
}

// The sum is in em of the formula's scale, and negative spaces count. The walk enters rows, text
// groups and font and color nodes; vertical space inside other nodes, such as a fraction, is not
// counted.
double Engine::_vspaceIn(const NodeList &nodes) const
{
    double total = 0;
    std::vector<const MathNode *> stack;
    stack.reserve(4 * size_t(nodes.size()));
    for (const NodePtr &n : nodes)
        stack.push_back(n.get());
    while (!stack.empty()) {
        const MathNode *n = stack.back();
        stack.pop_back();
        if (!n)
            continue;
        if (const auto *s = nodeAs<SpaceNode>(n)) {
            if (s->cmd == QStringLiteral("\\vspace") && s->width)
                total += m_ctx.length(*s->width) / m_ctx.scale();
        } else if (const auto *r = nodeAs<RowNode>(n)) {
            for (const NodePtr &c : r->nodes)
                stack.push_back(c.get());
        } else if (const auto *t = nodeAs<TextGroupNode>(n)) {
            stack.push_back(t->body.get());
        } else if (const auto *f = nodeAs<FontNode>(n)) {
            stack.push_back(f->body.get());
        } else if (const auto *c = nodeAs<ColorNode>(n)) {
            stack.push_back(c->body.get());
        }
    }
    return total;
}

Box Engine::_tagBox(const std::shared_ptr<const TagNode> &tag, const LayoutContext &ctx)
{
    // A tag is set in text mode and text style, whatever the style of the formula around it.
    const LayoutContext here = ctx.withTextMode(true, MathStyle::text);
    if (tag->starred)
        return _textGroup(tag->body, here);
    // The tag node owns the parentheses.
    return _formed(tag->body, here, tag);
}

// The body is set between parentheses, or, if the formula defines a tag form, between that form's
// left and right parts. The owner lends the default parentheses their source information.
Box Engine::_formed(const RowPtr &body, const LayoutContext &ctx, const NodePtr &owner)
{
    const std::optional<TagForm> &form = result().tagForm();
    if (!form) {
        const ItemInfo i = info(owner);
        return Box::hbox({_shapeText(QStringLiteral("("), TextFont(), ctx, i), _textGroup(body, ctx),
                          _shapeText(QStringLiteral(")"), TextFont(), ctx, i)});
    }
    NodePtr content = body;
    if (form->format && body) {
        // The first character of the format is dropped to get the font's name, so a format \textbf
        // would ask for textbf. Only the body is wrapped, so the left and right parts keep their
        // own font.
        const auto fontNode = std::make_shared<FontNode>(body->span, form->format->mid(1), body);
        content = std::make_shared<RowNode>(body->span, NodeList{fontNode});
    }
    return Box::hbox({_textGroup(form->left, ctx), _textGroup(content, ctx), _textGroup(form->right, ctx)});
}

// ---------------------------------------------------------------------------
// Math lists

namespace {

// TeX's spacing between adjacent atoms (The TeXbook, chapter 18), by left
// and right atom type: 1 thin, 2 medium, 3 thick; negative entries only in
// display and text style.
constexpr int kSpacing[8][8] = {
    //        ord op bin rel open close punct inner
    /* ord */ {0, 1, -2, -3, 0, 0, 0, -1},
    /* op  */ {1, 1, 0, -3, 0, 0, 0, -1},
    /* bin */ {-2, -2, 0, 0, -2, 0, 0, -2},
    /* rel */ {-3, -3, 0, 0, -3, 0, 0, -3},
    /* open */ {0, 0, 0, 0, 0, 0, 0, 0},
    /* close */ {0, 1, -2, -3, 0, 0, 0, -1},
    /* punct */ {-1, -1, 0, -1, -1, -1, -1, -1},
    /* inner */ {-1, 1, -2, -3, -1, 0, -1, -1},
};

// The hyphen and the true minus sign are both listed, since either may be a symbol's text. _chunks
// charges 300 for a break at one of these.
bool isAdditive(const QString &t)
{
    static const QSet<QString> set = {QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("\u2212"),
                                      QStringLiteral("\u00B1"), QStringLiteral("\u2213"), QStringLiteral("\u2214")};
    return set.contains(t);
}

// Breaking at a product costs 600 in _chunks, twice the price of a sum, so a line would rather
// break between terms than inside one.
bool isMultiplicative(const QString &t)
{
    static const QSet<QString> set = {
        QStringLiteral("\u00D7"), QStringLiteral("\u00B7"), QStringLiteral("\u22C5"), QStringLiteral("\u2217"),
        QStringLiteral("*"),      QStringLiteral("\u2218"), QStringLiteral("\u00F7"), QStringLiteral("\u2297"),
        QStringLiteral("\u2299"), QStringLiteral("\u2298"), QStringLiteral("\u22C6"), QStringLiteral("\u2219"),
        QStringLiteral("\u2A2F"), QStringLiteral("/")};
    return set.contains(t);
}

// The math space between adjacent atoms: none, or thin, medium or thick
// in mu of the right atom's scale.
std::optional<double> spaceBetween(AtomType left, AtomType right, bool scriptStyle, double scale)
{
    // The enum values index the table directly, so the order of AtomType must match its rows and
    // columns.
    const int entry = kSpacing[int(left)][int(right)];
    if (entry > 0 || (entry < 0 && !scriptStyle)) {
        // An ordinary atom before a relation has the entry -3: 5/18 of the scale in display and
        // text style, and no space in script styles. An operator before an ordinary atom has 1,
        // which gives 3/18 in all styles.
        static constexpr double kMu[] = {0, 3, 4, 5};
        return kMu[std::abs(entry)] / 18 * scale;
    }
    return std::nullopt;
}

// TeX's reclassing of binary atoms into ordinary ones, over the types of
// a row's atoms: typeAt(i) is the type of its i-th atom.
template <typename TypeAt>
void binToOrdIn(size_t count, TypeAt typeAt)
{
    // The pass runs left to right and sees the types it has already changed. In "a + + b" the
    // first plus stays binary and the second becomes ordinary; in "- - x" the first becomes
    // ordinary, so the second stays binary.
    for (size_t i = 0; i < count; ++i) {
        if (typeAt(i) != AtomType::bin)
            continue;
        if (i == 0) {
            typeAt(i) = AtomType::ord;
            continue;
        }
        switch (typeAt(i - 1)) {
        case AtomType::bin:
        case AtomType::op:
        case AtomType::rel:
        case AtomType::open:
        case AtomType::punct:
            typeAt(i) = AtomType::ord;
            break;
        default:
            break;
        }
    }
    // The second pass looks the other way: a binary atom just before a relation, a closing or a
    // punctuation has no right operand and becomes ordinary.
    for (size_t i = 1; i < count; ++i) {
        const AtomType t = typeAt(i);
        if ((t == AtomType::rel || t == AtomType::close || t == AtomType::punct) && typeAt(i - 1) == AtomType::bin)
            typeAt(i - 1) = AtomType::ord;
    }
    // A binary atom at the end of the row lacks its right operand as well.
    if (count > 0 && typeAt(count - 1) == AtomType::bin)
        typeAt(count - 1) = AtomType::ord;
}

// Raises the engine's row depth for one nested layout, also when an
// exception passes.
struct RowDepth {
    explicit RowDepth(int &d) : depth(d) { ++depth; }
    ~RowDepth() { --depth; }
    int &depth;
};

} // namespace

// A row is first tried as plain glyphs and otherwise goes through pieces and _assemble. Past the
// depth limit the box is empty and the problem is reported at the root, as a list of nodes has no
// span of its own.
Box Engine::row(const NodeList &nodes, const LayoutContext &ctx)
{
    DepthGuard guard(*this);
    if (!guard.ok()) {
        tooDeep(*result().root());
        return {};
    }
    // The raised depth tells _pieces that this row is nested, so break hints are dropped and text
    // and delimiter groups inside it stay whole.
    RowDepth depth(rowDepth);
    if (std::optional<Box> glyphs = _glyphRow(nodes, ctx))
        return std::move(*glyphs);
    std::vector<Piece> pieces;
    pieces.reserve(size_t(nodes.size()));
    _rowPieces(nodes, ctx, pieces);
    return _assemble(pieces, ctx);
}

// This lays out a row node's glyphs without placing them: they are added to the given list, and
// the box carries just their measurements. No value means that the caller has to take the ordinary
// way.
std::optional<Box> Engine::_glyphRowInto(const NodePtr &node, const LayoutContext &ctx, std::vector<PendingGlyph> &into)
{
    const auto *r = nodeAs<RowNode>(node);
    if (!r || r->nodes.isEmpty())
        return std::nullopt;
    // As row() would: past the depth nodeBox reports what is left out.
    DepthGuard guard(*this);
    if (!guard.ok())
        return std::nullopt;
    RowDepth depth(rowDepth);
    return _glyphRow(r->nodes, ctx, &into);
}

// This shortcut handles math rows made up of plain symbols. It has to give the same measurements
// as _pieces and _assemble would, so a change to spacing or italic correction there is needed here
// too.
std::optional<Box> Engine::_glyphRow(const NodeList &nodes, const LayoutContext &ctx, std::vector<PendingGlyph> *into)
{
    if (ctx.textMode || nodes.isEmpty())
        return std::nullopt;
    // The nodes would each be laid out one level deeper.
    DepthGuard guard(*this);
    if (!guard.ok())
        return std::nullopt;
    // The scratch list is reused from row to row. Its entries point at the elements of nodes, as
    // the pending glyphs do, so that list must outlive them.
    std::vector<RowGlyph> &glyphs = m_glyphScratch;
    glyphs.clear();
    // All nodes are checked before a glyph is placed or the budget touched here, so giving up
    // halfway leaves nothing to undo when the row is laid out the other way.
    for (const NodePtr &node : nodes) {
        if (!node)
            return std::nullopt;
        // The cast below needs this to succeed for symbol nodes only.
        const std::optional<MainGlyph> g = _plainGlyph(*node, ctx);
        if (!g)
            return std::nullopt;
        // Below the wide forms a symbol keeps its own atom class.
        glyphs.push_back(RowGlyph{&node, static_cast<const SymbolNode &>(*node).atom, *g});
    }
    binToOrdIn(glyphs.size(), [&glyphs](size_t i) -> AtomType & { return glyphs[i].type; });

    // What _assemble makes of the glyphs' boxes: each atom after a math
    // space, followed by its italic correction, the boxes joined left to
    // right.
    const bool scriptStyle = ctx.isScriptStyle();
    const double scale = ctx.scale();
    Box out;
    if (!into)
        out.items.reserve(qsizetype(glyphs.size()));
    double x = 0;
    const RowGlyph *prev = nullptr;
    bool corrected = false;
    double lastItalic = 0;
    for (const RowGlyph &g : glyphs) {
        if (prev) {
            if (const std::optional<double> space = spaceBetween(prev->type, g.type, scriptStyle, scale))
                x += *space;
        }
        prev = &g;
        // The glyph's box; an empty one once the item budget is spent.
        double w = 0, h = 0, d = 0, italic = 0, accentShift = 0;
        if (m_budget.spend(1)) {
            const GlyphMetrics &m = *g.glyph.metrics;
            const double size = g.glyph.size;
            w = m.advance * size;
            h = m.height * size;
            d = m.depth * size;
            italic = m.italicCorrection * size;
            // This is how far the accent's attachment point lies right of the glyph's middle: with
            // topAccent 0.35, an advance of 0.5 and size 1 the shift is 0.1.
            accentShift = (m.topAccent - m.advance / 2) * size;
            const PendingGlyph placed{g.node, g.glyph.glyph, g.glyph.mirrorable, x, size, ctx.color};
            if (into)
                into->push_back(placed);
            else
                _placeGlyph(out.items, placed, 0, 0);
        }
        // A positive italic correction becomes part of the width and is then no longer reported as
        // the row's italic: a width of 0.5 with a correction of 0.05 gives 0.55 and 0. This
        // matches the kern that _atomBox adds.
        corrected = italic > 0;
        if (corrected)
            w = w + italic;
        lastItalic = corrected ? 0 : italic;
        x += w;
        out.height = nanMax(out.height, h);
        out.depth = nanMax(out.depth, d);
        // A lone glyph without correction skips the maximum taken above, so that its own height
        // and depth come through unchanged, and it keeps its accent shift.
        if (glyphs.size() == 1 && !corrected) {
            // One glyph box is the row's box as it is.
            out.height = h;
            out.depth = d;
            out.accentShift = accentShift;
        }
    }
    out.width = x;
    out.italic = lastItalic;
    return out;
}

// The offset moves a glyph whose row was laid out by _glyphRowInto to where that row ends up. The
// node behind the glyph must still exist, because its span is read here.
void Engine::_placeGlyph(QList<DisplayItem> &items, const PendingGlyph &g, double dx, double dy) const
{
    // Made in place: a default item holds an empty glyph.
    DisplayItem &made = items.emplaceBack();
    GlyphItem &item = std::get<GlyphItem>(made.kind);
    item.font = &font;
    item.glyph = g.glyph;
    item.x = g.x;
    item.size = g.size;
    item.mirrorable = g.mirrorable;
    // A pending glyph has no y, as its row lies on one baseline; the vertical position comes from
    // the offset alone.
    if (dx != 0 || dy != 0) {
        item.x += dx;
        item.y += dy;
    }
    made.color = g.color;
    _setInfo(made.info, *g.node);
}

// A row node is left to row(), which raises the row depth itself. Another node is treated as a row
// of one, with the depth raised here. A null node gives an empty box.
Box Engine::nodeBox(const NodePtr &node, const LayoutContext &ctx)
{
    if (!node)
        return {};
    if (const auto *r = nodeAs<RowNode>(node)) {
        if (r->nodes.isEmpty() && r->incomplete)
            return _incomplete(ctx);
        return row(r->nodes, ctx);
    }
    RowDepth depth(rowDepth);
    std::vector<Piece> pieces;
    _rowPieces(NodeList{node}, ctx, pieces);
    return _assemble(pieces, ctx);
}

void Engine::_rowPieces(const NodeList &nodes, const LayoutContext &ctx, std::vector<Piece> &out)
{
    for (const NodePtr &node : nodes)
        _pieces(node, ctx, out);
}

// Nodes that merely change the context, such as colors, fonts and unbraced rows, add their
// children's pieces to the same list, so that math spacing works across them. Most other nodes
// become one atom through _atomFor.
void Engine::_pieces(const NodePtr &node, const LayoutContext &ctx, std::vector<Piece> &out)
{
    if (!node)
        return;
    DepthGuard guard(*this);
    if (!guard.ok()) {
        tooDeep(*node);
        return;
    }
    // The children of a size or style switch, one by one, so that no digit
    // run or word is formed across them.
    const auto childPieces = [&](const NodePtr &body, const LayoutContext &inner) {
        if (const auto *r = nodeAs<RowNode>(body)) {
            for (const NodePtr &child : r->nodes)
                _pieces(child, inner, out);
        } else {
            _pieces(body, inner, out);
        }
    };
    switch (node->nodeClass) {
    // Hints count while breaking and in the outermost row; row() and nodeBox both raise the depth
    // above 0, so elsewhere they vanish.
    case NodeClass::breakHint:
        if (breaking && rowDepth == 0)
            out.push_back(Piece::mark(static_cast<const BreakNode &>(*node).penalty));
        return;
    case NodeClass::lineBreak:
    case NodeClass::cellColor:
        return;
    case NodeClass::html: {
        const auto &h = static_cast<const HtmlNode &>(*node);
        LayoutContext inner = ctx;
        const bool isClass = h.attr == QStringLiteral("class");
        if (isClass) {
            const double f = _classScale(h.value);
            if (f != 1)
                inner.sizeMultiplier *= f;
        }
        // The length beforehand marks the first piece that this node adds, so the decoration
        // leaves the pieces already in the list alone.
        const size_t from = out.size();
        _pieces(h.body, inner, out);
        // A class is passed on by its bare value, another attribute together with its name: an id
        // of eq gives "id:eq".
        _decorateFrom(out, from, isClass ? h.value : h.attr + QLatin1Char(':') + h.value, std::nullopt);
        return;
    }
    case NodeClass::link: {
        const auto &l = static_cast<const LinkNode &>(*node);
        const size_t from = out.size();
        _pieces(l.body, ctx, out);
        _decorateFrom(out, from, std::nullopt, l.url);
        return;
    }
    case NodeClass::mathChoice: {
        const auto &m = static_cast<const MathChoiceNode &>(*node);
        // Just the branch for the current style is laid out, so the other three use no budget and
        // add no equation numbers.
        switch (ctx.style) {
        case MathStyle::display:
            _pieces(m.d, ctx, out);
            break;
        case MathStyle::text:
            _pieces(m.t, ctx, out);
            break;
        case MathStyle::script:
            _pieces(m.s, ctx, out);
            break;
        case MathStyle::scriptScript:
            _pieces(m.ss, ctx, out);
            break;
        }
        return;
    }
    case NodeClass::color: {
        const auto &c = static_cast<const ColorNode &>(*node);
        _pieces(c.body, ctx.withColor(c.color), out);
        return;
    }
    case NodeClass::font: {
        const auto &f = static_cast<const FontNode &>(*node);
        _pieces(f.body, _withFont(ctx, f.font), out);
        return;
    }
    case NodeClass::size: {
        const auto &s = static_cast<const SizeNode &>(*node);
        // A size command without a known factor keeps the size in force.
        childPieces(s.body, ctx.withSize(sizeCommandFactor(s.size).value_or(ctx.sizeMultiplier)));
        return;
    }
    case NodeClass::style: {
        const auto &s = static_cast<const StyleNode &>(*node);
        // With keepStyle the style stays as it is, and the node has an effect through its cramped
        // flag alone.
        childPieces(s.body, ctx.withStyle(s.keepStyle ? ctx.style : s.style, s.cramped));
        return;
    }
    case NodeClass::space: {
        const auto &sp = static_cast<const SpaceNode &>(*node);
        static const QSet<QString> kDrawnFills = {QStringLiteral("\\dotfill"), QStringLiteral("\\hrulefill"),
                                                  QStringLiteral("\\upbracefill"), QStringLiteral("\\downbracefill"),
                                                  QStringLiteral("\\hdotsfor")};
        // These fills are drawn in math mode; in text mode they fall back to a kern of their
        // written width.
        if (sp.cmd && kDrawnFills.contains(*sp.cmd) && !ctx.textMode)
            out.push_back(Piece::glue(_fillBox(node, ctx)));
        else
            out.push_back(Piece::glue(_space(sp, ctx)));
        return;
    }
    case NodeClass::row: {
        const auto &r = static_cast<const RowNode &>(*node);
        // Without braces the content joins the surrounding list and its atoms keep their types.
        // With braces it becomes a single ordinary atom, so the relation in a{=}b gets no thick
        // spaces.
        if (!r.braced) {
            _rowPieces(r.nodes, ctx, out);
        } else {
            Box b = r.nodes.isEmpty() && r.incomplete ? _incomplete(ctx) : row(r.nodes, ctx);
            out.push_back(Piece::atom(std::move(b), AtomType::ord, ctx));
        }
        return;
    }
    case NodeClass::textGroup:
        // In a row gathered for breaking, the text goes in word by word so that lines can end
        // between words. Otherwise it falls through and becomes one atom.
        if (breaking && rowDepth == 0 && !ctx.textMode) {
            _textWords(static_cast<const TextGroupNode &>(*node), ctx, out);
            return;
        }
        break;
    case NodeClass::leftRight:
        // A delimited group at the outermost level is likewise opened into its parts while
        // breaking; elsewhere it stays one inner atom.
        if (breaking && rowDepth == 0 && !ctx.textMode) {
            std::vector<Piece> group = _leftRightPieces(static_cast<const LeftRightNode &>(*node), node, ctx);
            for (Piece &p : group)
                out.push_back(std::move(p));
            return;
        }
        break;
    default:
        break;
    }
    // In text mode what is left becomes glue, which takes no atom spacing. This stands after the
    // switch, since spaces, rows and context changes have to be handled in text mode as well.
    if (ctx.textMode) {
        out.push_back(Piece::glue(_textNode(node, ctx)));
        return;
    }
    if (const auto *s = nodeAs<SymbolNode>(node)) {
        // The comparison is a cheap filter that spares common characters the call. An invisible
        // symbol leaves no piece, so its neighbours are spaced as if they touched.
        if (!s->text.isEmpty() && s->text[0].unicode() > 0xAC && _invisible(s->text))
            return;
        // U+3000, the ideographic space, is a blank one em wide and counts as glue, not as an
        // atom.
        if (s->text.size() == 1 && s->text[0].unicode() == 0x3000) {
            out.push_back(Piece::glue(Box::kern(ctx.scale())));
            return;
        }
    }
    out.push_back(_atomFor(node, ctx));
}

// The node becomes one atom: its box comes from the method for its kind, and its type decides the
// spacing that _assemble or _chunks puts round it.
Piece Engine::_atomFor(const NodePtr &node, const LayoutContext &ctx)
{
    // Opening atoms count 1 and closing ones -1; _chunks adds these up to know how deep inside
    // delimiters a break would fall.
    const auto stepOf = [](AtomType t) { return t == AtomType::open ? 1 : t == AtomType::close ? -1 : 0; };
    switch (node->nodeClass) {
    case NodeClass::symbol: {
        const auto &s = static_cast<const SymbolNode &>(*node);
        const AtomType type = _symbolAtom(s);
        Piece p = Piece::atom(_symbol(node, ctx), type, ctx);
        // The flag asks for a positive italic correction to be added after the symbol. It is left
        // to _atomBox, so the box itself still carries the value.
        p.addItalic = true;
        // Only break penalties read the text.
        if (breaking)
            p.symbolText = s.text;
        p.delimStep = stepOf(type);
        return p;
    }
    case NodeClass::leftRight:
        return Piece::atom(_leftRight(static_cast<const LeftRightNode &>(*node), node, ctx), AtomType::inner, ctx);
    case NodeClass::delimSize: {
        const auto &d = static_cast<const DelimSizeNode &>(*node);
        Piece p = Piece::atom(_delimSize(node, d, ctx), d.atom, ctx);
        p.delimStep = stepOf(d.atom);
        return p;
    }
    case NodeClass::middle:
        return Piece::atom(_delimiter(static_cast<const MiddleNode &>(*node).delim, ctx, info(node), ctx.scale()),
                           AtomType::ord, ctx);
    case NodeClass::textGroup:
        return Piece::atom(_textGroup(static_cast<const TextGroupNode &>(*node).body, ctx.textModeHere()),
                           AtomType::ord, ctx);
    case NodeClass::text:
    case NodeClass::verb:
        return Piece::atom(_textNode(node, ctx), AtomType::ord, ctx);
    case NodeClass::tag:
        return Piece::atom(_tagBox(std::static_pointer_cast<const TagNode>(node), ctx), AtomType::ord, ctx);
    case NodeClass::incomplete:
        return Piece::atom(_incomplete(ctx), AtomType::ord, ctx);
    case NodeClass::error:
        return Piece::atom(_error(node, static_cast<const ErrorNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::mathClass: {
        const auto &c = static_cast<const ClassNode &>(*node);
        return Piece::atom(nodeBox(c.body, ctx), c.atom, ctx);
    }
    case NodeClass::vcenter:
        return Piece::atom(_centerOnAxis(nodeBox(static_cast<const VCenterNode &>(*node).body, ctx), ctx),
                           AtomType::ord, ctx);
    case NodeClass::raise: {
        const auto &r = static_cast<const RaiseNode &>(*node);
        const Box b = nodeBox(r.body, ctx);
        // The shift is a fixed length plus multiples of the body's own measurements: a height
        // factor of 0.5 on a body 0.8 high raises it by 0.4.
        const double amount = ctx.length(r.shift) + r.height * b.height + r.depth * b.depth + r.width * b.width;
        return Piece::atom(b.raise(amount), AtomType::ord, ctx);
    }
    case NodeClass::smash: {
        const auto &s = static_cast<const SmashNode &>(*node);
        const Box b = nodeBox(s.body, ctx);
        // Smashing sets the depth, the height or both to zero in the measurements; no value for
        // the height means that it stays as it is.
        return Piece::atom(b.withSize(s.depth ? 0 : b.depth, s.height ? std::optional<double>(0) : std::nullopt),
                           AtomType::ord, ctx);
    }
    case NodeClass::multiRow:
        return Piece::atom(nodeBox(static_cast<const MultiRowNode &>(*node).body, ctx), AtomType::ord, ctx);
    case NodeClass::multiColumn:
        return Piece::atom(nodeBox(static_cast<const MultiColumnNode &>(*node).body, ctx), AtomType::ord, ctx);
    case NodeClass::scripts: {
        const auto &s = static_cast<const ScriptsNode &>(*node);
        Piece p = _scripts(node, s, ctx);
        // A delimiter keeps its step under scripts, so the parenthesis in ")^2" still closes its
        // group when depths are counted.
        if (const auto *base = nodeAs<SymbolNode>(s.base))
            p.delimStep = stepOf(base->atom);
        return p;
    }
    case NodeClass::overUnder: {
        const auto &o = static_cast<const OverUnderNode &>(*node);
        // An atom type given by the node wins; otherwise the type follows from the base.
        return Piece::atom(_overUnder(o, ctx), o.atom ? *o.atom : _typeOf(o.base.get()), ctx);
    }
    case NodeClass::frac: {
        const auto &f = static_cast<const FracNode &>(*node);
        Piece p = Piece::atom(_frac(node, f, ctx), AtomType::inner, ctx);
        // Being broken, a line too wide for the fraction may take it with
        // its parts broken into lines.
        if (breaking) {
            // The function runs after this call has returned, so it holds the node and the context
            // by value. It also refers to the engine, which must still exist then.
            p.alternative = [this, node, ctx](double width) {
                return _fracFit(node, static_cast<const FracNode &>(*node), ctx, width);
            };
        }
        return p;
    }
    case NodeClass::sqrt:
        return Piece::atom(_sqrt(node, static_cast<const SqrtNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::op:
        return Piece::atom(_op(node, static_cast<const OpNode &>(*node), ctx), AtomType::op, ctx);
    case NodeClass::brace:
        return Piece::atom(_brace(node, static_cast<const BraceNode &>(*node), ctx), AtomType::op, ctx);
    case NodeClass::extArrow:
        return Piece::atom(_extArrow(node, static_cast<const ExtArrowNode &>(*node), ctx), AtomType::rel, ctx);
    case NodeClass::accent:
        return Piece::atom(_accent(node, static_cast<const AccentNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::line:
        return Piece::atom(_line(node, static_cast<const LineNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::rule:
        return Piece::atom(_rule(node, static_cast<const RuleNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::phantom:
        return Piece::atom(_phantom(static_cast<const PhantomNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::lap:
        return Piece::atom(_lap(static_cast<const LapNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::reflect:
        return Piece::atom(_reflect(nodeBox(static_cast<const ReflectNode &>(*node).body, ctx)), AtomType::ord, ctx);
    case NodeClass::graphics:
        return Piece::atom(_graphics(node, static_cast<const GraphicsNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::ref:
        return Piece::atom(_ref(node, static_cast<const RefNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::array:
        return Piece::atom(_array(node, static_cast<const ArrayNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::cdArrow:
        return Piece::atom(_cdArrow(node, static_cast<const CdArrowNode &>(*node), ctx, 2.5 * ctx.scale()),
                           AtomType::rel, ctx);
    case NodeClass::enclose:
        return Piece::atom(_enclose(node, static_cast<const EncloseNode &>(*node), ctx), _typeOf(node.get()), ctx);
    case NodeClass::proofTree:
        return Piece::atom(_proofTree(node, static_cast<const ProofTreeNode &>(*node), ctx), AtomType::ord, ctx);
    case NodeClass::diagram:
        return Piece::atom(_diagram(node, static_cast<const DiagramNode &>(*node), ctx), AtomType::ord, ctx);
    default:
        return Piece::atom(_pending(node, ctx), AtomType::ord, ctx);
    }
}

// Stacking something over an equals sign thus leaves a relation with its thick spaces, while a
// stack over an opening delimiter becomes ordinary.
AtomType Engine::_typeOf(const MathNode *node)
{
    // A row of one child stands for that child, scripts for their base and
    // an over/under stack for its base, bin and rel kept, all else ord; the
    // loop follows them without recursion.
    bool folded = false;
    // Once an over/under stack has been passed the flag stays set, and types other than bin and
    // rel are reduced to ord.
    const auto done = [&folded](AtomType t) {
        return !folded || t == AtomType::bin || t == AtomType::rel ? t : AtomType::ord;
    };
    while (node) {
        switch (node->nodeClass) {
        case NodeClass::mathClass:
            return done(static_cast<const ClassNode *>(node)->atom);
        case NodeClass::op:
        case NodeClass::brace:
            return done(AtomType::op);
        case NodeClass::extArrow:
            return done(AtomType::rel);
        case NodeClass::leftRight:
        case NodeClass::frac:
            return done(AtomType::inner);
        case NodeClass::delimSize:
            return done(static_cast<const DelimSizeNode *>(node)->atom);
        case NodeClass::symbol:
            return done(_symbolAtom(*static_cast<const SymbolNode *>(node)));
        case NodeClass::enclose:
            return done(static_cast<const EncloseNode *>(node)->cmd == QStringLiteral("\\centernot") ? AtomType::rel
                                                                                                     : AtomType::ord);
        case NodeClass::overUnder: {
            const auto *o = static_cast<const OverUnderNode *>(node);
            if (o->atom)
                return done(*o->atom);
            folded = true;
            node = o->base.get();
            // A base of one child is unwrapped here even if it is braced, unlike in the row case
            // below, so \overset{a}{=} still finds the relation.
            if (const auto *r = nodeAs<RowNode>(node); r && r->nodes.size() == 1)
                node = r->nodes.front().get();
            continue;
        }
        case NodeClass::scripts: {
            const auto *s = static_cast<const ScriptsNode *>(node);
            if (!s->base)
                return done(AtomType::ord);
            node = s->base.get();
            continue;
        }
        case NodeClass::row: {
            const auto *r = static_cast<const RowNode *>(node);
            if (r->braced || r->nodes.size() != 1)
                return done(AtomType::ord);
            node = r->nodes.front().get();
            continue;
        }
        default:
            return done(AtomType::ord);
        }
    }
    return done(AtomType::ord);
}

// The boxes are moved out of the pieces, so the pieces are spent afterwards. Binary atoms are
// reclassed before the first space is worked out, since the spacing depends on the final types.
Box Engine::_assemble(std::vector<Piece> &pieces, const LayoutContext &ctx)
{
    // Nothing here lays anything out, so the lists of atoms and boxes can
    // be the engine's own, kept from row to row.
    std::vector<Box> &boxes = m_boxScratch;
    boxes.clear();
    // The list is cleared after the move so that the next row starts from an empty one.
    const auto joined = [&boxes] {
        Box out = boxes.empty() ? Box() : Box::hbox(std::move(boxes));
        boxes.clear();
        return out;
    };
    // Text is joined as it is, with no math spacing and no added italic correction.
    if (ctx.textMode) {
        for (Piece &p : pieces)
            boxes.push_back(std::move(p.box));
        return joined();
    }
    // The boxes of _chunks(pieces, LineBreaking::none), without the
    // chunks: their break penalties are not needed here.
    std::vector<Piece *> &atoms = m_atomScratch;
    atoms.clear();
    for (Piece &p : pieces) {
        if (p.kind == Piece::Kind::atom)
            atoms.push_back(&p);
    }
    _binToOrd(atoms);
    // This follows atoms alone. Glue between two atoms adds its own width but does not hide the
    // left one, so the math space before the right one is still added.
    const Piece *prev = nullptr;
    for (Piece &p : pieces) {
        switch (p.kind) {
        case Piece::Kind::mark:
            break;
        case Piece::Kind::glue:
            boxes.push_back(std::move(p.box));
            break;
        case Piece::Kind::atom:
            if (const std::optional<double> space = _spaceBefore(prev, p))
                boxes.push_back(Box::kern(*space));
            boxes.push_back(_atomBox(p));
            prev = &p;
            break;
        }
    }
    return joined();
}

// The style and scale of the right-hand piece decide the space; the first atom of a row has none
// before it.
std::optional<double> Engine::_spaceBefore(const Piece *prev, const Piece &p)
{
    if (!prev)
        return std::nullopt;
    return spaceBetween(prev->type, p.type, p.scriptStyle, p.scale);
}

// The box is moved out of the piece, so this can be called once for a piece. A symbol 0.5 wide
// with a correction of 0.05 comes back as a box 0.55 wide.
Box Engine::_atomBox(Piece &p)
{
    if (!(p.addItalic && p.box.italic > 0))
        return std::move(p.box);
    // The value is read first, because the box is moved away below.
    const double italic = p.box.italic;
    std::vector<Box> parts;
    parts.reserve(2);
    parts.push_back(std::move(p.box));
    parts.push_back(Box::kern(italic));
    return Box::hbox(std::move(parts));
}

void Engine::_binToOrd(std::vector<Piece *> &atoms)
{
    binToOrdIn(atoms.size(), [&atoms](size_t i) -> AtomType & { return atoms[i]->type; });
}

// Pieces become chunks, with math spaces as chunks of their own. Unless breaking is off, a second
// pass then puts a penalty on the chunks after which a line may end.
std::vector<Chunk> Engine::_chunks(std::vector<Piece> &pieces, LineBreaking lineBreaking)
{
    // The atoms' types, reclassed, and the spaces before them, worked out
    // in a compact list of their own: the pieces are read once for it and
    // once to make the chunks.
    struct AtomSpacing {
        double scale;
        AtomType type;
        bool scriptStyle;
        bool spaced = false;
        double space = 0;
    };
    std::vector<AtomSpacing> atoms;
    atoms.reserve(pieces.size());
    for (const Piece &p : pieces) {
        if (p.kind == Piece::Kind::atom)
            atoms.push_back(AtomSpacing{p.scale, p.type, p.scriptStyle});
    }
    // The types must be final before the loop below asks for the spaces.
    binToOrdIn(atoms.size(), [&atoms](size_t i) -> AtomType & { return atoms[i].type; });
    // Room for every piece and the spaces between the atoms (each space
    // follows the atom before it).
    size_t spaces = 0;
    for (size_t i = 1; i < atoms.size(); ++i) {
        AtomSpacing &here = atoms[i];
        if (const std::optional<double> space = spaceBetween(atoms[i - 1].type, here.type, here.scriptStyle, here.scale)) {
            here.spaced = true;
            here.space = *space;
            ++spaces;
        }
    }
    std::vector<Chunk> chunks;
    chunks.reserve(pieces.size() + spaces);
    // The atoms' chunks, their types and delimiter steps and their depth
    // inside delimiters, gathered on the way for the break penalties, which
    // then read the chunks only where they store one.
    std::vector<size_t> a;
    std::vector<int> depth, steps;
    std::vector<AtomType> types;
    if (lineBreaking != LineBreaking::none) {
        a.reserve(atoms.size());
        depth.reserve(atoms.size());
        steps.reserve(atoms.size());
        types.reserve(atoms.size());
    }
    int delimiters = 0;
    bool anyNoBreak = false;
    size_t atom = 0;
    bool text = false;
    for (Piece &p : pieces) {
        switch (p.kind) {
        // A mark has no box and acts on the chunk before it; at the start of the row there is
        // none, and the mark is dropped.
        case Piece::Kind::mark: {
            if (chunks.empty())
                break;
            Chunk &last = chunks.back();
            if (p.breakBox) {
                last.breakBox = std::move(p.breakBox);
                last.breakWord = p.word;
            }
            // A mark without a penalty counts as 0. From 10000 on, TeX's value for infinitely bad,
            // it forbids the break. Of several smaller ones the lowest stays: marks of 200 and 50
            // leave 50.
            const qint64 penalty = p.penalty.value_or(0);
            if (penalty < 10000) {
                last.penalty = last.penalty ? std::min(*last.penalty, penalty) : penalty;
            } else {
                last.noBreak = true;
                anyNoBreak = true;
            }
            break;
        }
        case Piece::Kind::glue: {
            Chunk &c = chunks.emplace_back();
            c.box = std::move(p.box);
            c.penalty = p.penalty;
            // Glue with a penalty is a place to break: it may be dropped or stretched. Glue
            // without one is a fixed width.
            c.discardable = c.stretchable = p.penalty.has_value();
            c.runId = p.runId;
            // One such glue anywhere makes this a row with text, which adds 400 to the penalties
            // worked out below.
            text = text || p.penalty.has_value();
            break;
        }
        case Piece::Kind::atom: {
            // The spacing list was built from the same atoms in the same order, so the running
            // index stays in step with the pieces.
            const AtomSpacing &spacing = atoms[atom++];
            p.type = spacing.type;
            if (spacing.spaced) {
                Chunk &c = chunks.emplace_back();
                c.box = Box::kern(spacing.space);
                // A math space may be dropped, so it need not be left over where a line is broken.
                c.discardable = true;
            }
            Chunk &c = chunks.emplace_back();
            // Most atoms take no italic correction: their box is moved
            // without a call.
            if (p.addItalic && p.box.italic > 0)
                c.box = _atomBox(p);
            else
                c.box = std::move(p.box);
            c.type = p.type;
            c.alternative = std::move(p.alternative);
            c.runId = p.runId;
            c.symbolText = std::move(p.symbolText);
            c.delimStep = p.delimStep;
            c.word = p.word;
            // A closing atom lowers the depth before it is recorded and an opening one raises it
            // afterwards, so both count as outside. In "(a+b)" the depths are 0, 1, 1, 1, 0. An
            // unmatched closing delimiter leaves the depth at 0.
            if (lineBreaking != LineBreaking::none) {
                if (c.delimStep < 0)
                    delimiters = std::max(delimiters - 1, 0);
                a.push_back(chunks.size() - 1);
                depth.push_back(delimiters);
                steps.push_back(c.delimStep);
                types.push_back(p.type);
                if (c.delimStep > 0)
                    ++delimiters;
            }
            break;
        }
        }
    }
    if (lineBreaking == LineBreaking::none)
        return chunks;

    // Break penalties.
    const auto store = [](Chunk &c, qint64 penalty) {
        c.penalty = c.penalty ? std::min(*c.penalty, penalty) : penalty;
    };
    for (size_t j = 0; j < a.size(); ++j) {
        const bool hasPred = j > 0;
        const bool hasSucc = j + 1 < a.size();
        // Each level of delimiters adds 5000, so a plus costs 300 at the outermost level and 5300
        // inside one pair of parentheses.
        const qint64 d = (text ? 400 : 0) + 5000 * qint64(depth[j]);
        const AtomType t = types[j];
        // Atoms other than operators and relations allow a break in two places: after punctuation,
        // unless a closing atom or more punctuation follows, and between a closing and an opening
        // delimiter, as in ")(".
        if (t != AtomType::bin && t != AtomType::rel) {
            if (!hasSucc)
                continue;
            if (t == AtomType::punct && types[j + 1] != AtomType::close && types[j + 1] != AtomType::punct)
                store(chunks[a[j]], d + 500);
            else if (steps[j] < 0 && steps[j + 1] >= 1)
                store(chunks[a[j]], d + 1500);
            continue;
        }
        // A relation costs no more than its depth and is therefore the cheapest place to break;
        // binary atoms add 300, 400 or 600.
        qint64 cost = d;
        if (t == AtomType::bin) {
            // Symbols carry their text while breaking is on; an atom without one is charged the
            // middle price of 400.
            const QString symbol = chunks[a[j]].symbolText.value_or(QString());
            cost += isAdditive(symbol) ? 300 : isMultiplicative(symbol) ? 600 : 400;
        }
        // TeX's way is to break after the operator, so the penalty goes on the operator itself. It
        // is left out at the end of the row and before a relation, a closing or a punctuation.
        if (lineBreaking == LineBreaking::tex) {
            if (!hasSucc || types[j + 1] == AtomType::rel || types[j + 1] == AtomType::close
                || types[j + 1] == AtomType::punct)
                continue;
            store(chunks[a[j]], cost);
        } else {
            // The other way breaks before the operator, so the penalty goes on the atom to its
            // left: in "a = b" it sits on a, not on the equals sign. A leading operator has no
            // such atom and gets no break.
            if (!hasPred)
                continue;
            const AtomType pt = types[j - 1];
            // No break goes between an operator and one of these, so a line does not end right
            // after an opening delimiter or another operator.
            if (pt == AtomType::bin || pt == AtomType::rel || pt == AtomType::open || pt == AtomType::punct)
                continue;
            store(chunks[a[j - 1]], cost);
        }
    }
    // Forbidden breaks are applied last, so that they override penalties from marks as well as the
    // computed ones.
    if (anyNoBreak) {
        for (Chunk &c : chunks) {
            if (c.noBreak)
                c.penalty.reset();
        }
    }
    return chunks;
}

Box Engine::_space(const SpaceNode &node, const LayoutContext &ctx)
{
    const QString cmd = node.cmd.value_or(QString());
    // Vertical space takes no room in the row; _vspaceIn collects it from the nodes for the line
    // gaps.
    if (cmd == QStringLiteral("\\vspace"))
        return {};
    if (node.spaceKind == SpaceKind::interword || node.spaceKind == SpaceKind::nonBreaking) {
        // A word space is as wide as the font's own space glyph. Glyph 0 means that the font has
        // none, and a third of an em stands in.
        const int g = font.glyph(0x20);
        const double w = g ? font.metrics(g).advance : 0.3333;
        return Box::kern(w * ctx.scale());
    }
    // The fills (\dotfill, \hrulefill, the brace fills, \hdotsfor) take
    // their written width here until they are drawn.
    return Box::kern(node.width ? ctx.length(*node.width) : 0);
}

Box Engine::_centerOnAxis(const Box &box, const LayoutContext &ctx) const
{
    // The middle of a box lies (height - depth) / 2 above its baseline, and the raise brings it to
    // the axis. A box 1 high with no depth and an axis at 0.25 moves by -0.25 and then reaches
    // from -0.25 to 0.75.
    return box.raise(ctx.c(MathConstant::axisHeight) - (box.height - box.depth) / 2);
}

Box Engine::_incomplete(const LayoutContext &) const
{
    return {};
}

Box Engine::_unsupported(const NodePtr &node, const SymbolNode &symbol, const LayoutContext &ctx)
{
    // The symbol's characters are shaped as text in the current text font, and the node's source
    // information goes with them.
    return _shapeText(symbol.text, ctx.textFont, ctx, info(node));
}

Box Engine::_error(const NodePtr &node, const ErrorNode &error, const LayoutContext &ctx)
{
    // The source text that failed is shown in the error color, or a question mark if it is empty,
    // so that the error stays visible.
    const QString text = error.raw.isEmpty() ? QStringLiteral("?") : error.raw;
    return _shapeText(text, TextFont(), ctx, info(node)).decorate(m_options.errorColor);
}

} // namespace ivra::latex
