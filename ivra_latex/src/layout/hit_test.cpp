#include "ivra_latex/src/layout/hit_test.h"

#include "ivra_latex/src/font/math_font.h"

#include <algorithm>
#include <limits>

namespace ivra::latex {

EmRect EmRect::united(const EmRect &o) const
{
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

QString EmRect::toString() const
{
    return QStringLiteral("EmRect(%1, %2, %3, %4)")
        .arg(QString::number(left, 'f', 3), QString::number(top, 'f', 3), QString::number(right, 'f', 3),
             QString::number(bottom, 'f', 3));
}

namespace {

bool contains(const SourceSpan &outer, const SourceSpan &inner)
{
    return outer.start <= inner.start && inner.end <= outer.end;
}

// The rectangle of a path's points; none when it has no point (the
// infinite starting rectangle would swallow every union it joins).
std::optional<EmRect> pathBounds(const std::vector<PathCommand> &commands)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    EmRect r{inf, inf, -inf, -inf};
    bool any = false;
    const auto add = [&](double x, double y) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x);
        r.bottom = std::max(r.bottom, y);
        any = true;
    };
    for (const PathCommand &c : commands) {
        if (const auto *m = std::get_if<MoveTo>(&c))
            add(m->x, m->y);
        else if (const auto *l = std::get_if<LineTo>(&c))
            add(l->x, l->y);
        else if (const auto *q = std::get_if<QuadTo>(&c))
            add(q->x, q->y);
        else if (const auto *cu = std::get_if<CubicTo>(&c))
            add(cu->x, cu->y);
    }
    if (!any)
        return std::nullopt;
    return r;
}

enum class Pick { first, last };

// For every query span, the index of the first (or the last) of the owners,
// in their order, whose span contains it; -1 when none does.  A scan of the
// owners for every item is the product of the two counts, a minute for a
// formula of a few thousand characters.  Here the queries are taken by their
// start, and each owner whose start is at or before the query's start enters
// a tree over the owners' order that keeps the largest end of every range;
// the wanted owner is then the first (or last) entered one whose end reaches
// the query's end, found by one walk down the tree.  The answer is the scan's
// for any spans, ordered or not.
std::vector<qsizetype> containingOwners(const std::vector<SourceSpan> &owners, const std::vector<SourceSpan> &queries,
                                        Pick pick)
{
    constexpr qsizetype none = std::numeric_limits<qsizetype>::min();
    const auto n = qsizetype(owners.size());
    std::vector<qsizetype> out(queries.size(), -1);
    if (n == 0)
        return out;
    const auto byStartOf = [](const std::vector<SourceSpan> &spans) {
        std::vector<std::pair<qsizetype, size_t>> keyed(spans.size());
        for (size_t i = 0; i < spans.size(); ++i)
            keyed[i] = {spans[i].start, i};
        if (!std::is_sorted(keyed.begin(), keyed.end()))
            std::sort(keyed.begin(), keyed.end());
        std::vector<size_t> order(spans.size());
        for (size_t i = 0; i < keyed.size(); ++i)
            order[i] = keyed[i].second;
        return order;
    };
    const std::vector<size_t> owner = byStartOf(owners);
    const std::vector<size_t> query = byStartOf(queries);
    size_t width = 1;
    while (width < size_t(n))
        width *= 2;
    std::vector<qsizetype> maxEnd(2 * width, none);
    size_t entered = 0;
    for (const size_t q : query) {
        const SourceSpan &wanted = queries[q];
        for (; entered < owner.size() && owners[owner[entered]].start <= wanted.start; ++entered) {
            // Ends only grow, so the walk up stops at the first range whose
            // largest end is already as far.
            const qsizetype end = owners[owner[entered]].end;
            for (size_t at = width + owner[entered]; at >= 1 && maxEnd[at] < end; at /= 2)
                maxEnd[at] = end;
        }
        if (maxEnd[1] < wanted.end)
            continue;
        size_t at = 1;
        while (at < width) {
            const size_t preferred = pick == Pick::first ? 2 * at : 2 * at + 1;
            at = maxEnd[preferred] >= wanted.end ? preferred : (preferred ^ 1);
        }
        out[q] = qsizetype(at - width);
    }
    return out;
}

// The bounds of the items that go to each owner (by its span, as pick
// says); none for an owner that receives no item with bounds.
std::vector<std::optional<EmRect>> ownedBounds(const std::vector<SourceSpan> &owners, const QList<DisplayItem> &items,
                                               Pick pick)
{
    std::vector<const DisplayItem *> spanned;
    std::vector<SourceSpan> spans;
    for (const DisplayItem &item : items) {
        if (item.info.span) {
            spanned.push_back(&item);
            spans.push_back(*item.info.span);
        }
    }
    std::vector<std::optional<EmRect>> out(owners.size());
    const std::vector<qsizetype> owner = containingOwners(owners, spans, pick);
    for (size_t i = 0; i < owner.size(); ++i) {
        if (owner[i] < 0)
            continue;
        if (const std::optional<EmRect> r = itemBounds(*spanned[i])) {
            std::optional<EmRect> &b = out[size_t(owner[i])];
            b = b ? b->united(*r) : *r;
        }
    }
    return out;
}

} // namespace

std::optional<EmRect> itemBounds(const DisplayItem &item)
{
    if (const auto *g = item.as<GlyphItem>()) {
        if (!g->font)
            return std::nullopt;
        const GlyphMetrics &m = g->font->metrics(g->glyph);
        const double z = g->size;
        const double a = m.advance * z;
        double l = m.inkLeft * z, r = m.inkRight * z;
        if (g->flip) {
            l = a - m.inkRight * z;
            r = a - m.inkLeft * z;
        }
        return EmRect{g->x + std::min(0.0, l), g->y - m.height * z, g->x + std::max(a, r), g->y + m.depth * z};
    }
    if (const auto *t = item.as<TextItem>())
        return EmRect{t->x, t->y - 0.75 * t->size, t->x + t->width, t->y + 0.25 * t->size};
    if (const auto *p = item.as<PathItem>())
        return pathBounds(p->commands);
    if (const auto *l = item.as<LineItem>()) {
        const double h = l->thickness / 2;
        return EmRect{std::min(l->x1, l->x2) - h, std::min(l->y1, l->y2) - h, std::max(l->x1, l->x2) + h,
                      std::max(l->y1, l->y2) + h};
    }
    if (const auto *r = item.as<RectItem>())
        return EmRect{r->x, r->y, r->x + r->width, r->y + r->height};
    if (const auto *im = item.as<ImageItem>())
        return EmRect{im->x, im->y, im->x + im->width, im->y + im->height};
    return std::nullopt;
}

QList<SelectionUnit> selectionUnits(const ParseResult &result, const MathLayout &layout)
{
    NodeList top;
    if (result.root()->braced) {
        top.append(result.root());
    } else {
        // Unbraced rows are flattened, with an explicit stack.
        std::vector<NodePtr> stack(result.root()->nodes.crbegin(), result.root()->nodes.crend());
        while (!stack.empty()) {
            NodePtr n = stack.back();
            stack.pop_back();
            if (const auto *r = nodeAs<RowNode>(n); r && !r->braced) {
                for (auto it = r->nodes.crbegin(); it != r->nodes.crend(); ++it)
                    stack.push_back(*it);
            } else if (n) {
                top.append(std::move(n));
            }
        }
    }
    std::vector<SourceSpan> spans;
    spans.reserve(size_t(top.size()));
    for (const NodePtr &n : top)
        spans.push_back(n->span);
    const std::vector<std::optional<EmRect>> bounds = ownedBounds(spans, layout.items(), Pick::first);
    QList<SelectionUnit> out;
    for (qsizetype i = 0; i < top.size(); ++i) {
        if (bounds[size_t(i)])
            out.append({top[i], *bounds[size_t(i)], {}});
    }
    return out;
}

QList<SelectionUnit> deepSelectionUnits(const ParseResult &result, const MathLayout &layout)
{
    // The atom walk with an explicit stack.  The enclosing structures form a
    // tree of frames (each names its node and its parent frame), so the walk
    // copies no list and no node handle; a unit's path is made from its
    // frames only for the atoms that draw something.
    struct Frame {
        const NodePtr *node;
        qsizetype parent;  // -1 at the top
    };
    struct Visit {
        const NodePtr *node;
        qsizetype frame;  // the innermost enclosing structure, or -1
    };
    const NodePtr root = result.root();
    std::vector<Frame> frames;
    std::vector<Visit> atoms;
    std::vector<Visit> stack{{&root, -1}};
    const auto pushRow = [&](const RowNode &row, qsizetype frame) {
        for (auto it = row.nodes.crbegin(); it != row.nodes.crend(); ++it)
            stack.push_back({&*it, frame});
    };
    while (!stack.empty()) {
        const Visit v = stack.back();
        stack.pop_back();
        const NodePtr &n = *v.node;
        if (!n)
            continue;
        const auto *row = nodeAs<RowNode>(n);
        if (row && !row->braced) {
            pushRow(*row, v.frame);
            continue;
        }
        const NodePtr *parts[3] = {nullptr, nullptr, nullptr};
        if (const auto *lr = nodeAs<LeftRightNode>(n)) {
            frames.push_back({v.node, v.frame});
            if (lr->body)
                pushRow(*lr->body, qsizetype(frames.size()) - 1);
            continue;
        } else if (const auto *sq = nodeAs<SqrtNode>(n)) {
            parts[0] = &sq->index;
            parts[1] = &sq->body;
        } else if (const auto *sc = nodeAs<ScriptsNode>(n)) {
            parts[0] = &sc->base;
            parts[1] = &sc->sub;
            parts[2] = &sc->sup;
        } else if (const auto *fr = nodeAs<FracNode>(n)) {
            parts[0] = &fr->num;
            parts[1] = &fr->den;
        } else if (row) {
            parts[0] = v.node;
        } else {
            atoms.push_back(v);
            continue;
        }
        const auto inner = qsizetype(frames.size());
        frames.push_back({v.node, v.frame});
        for (int i = 2; i >= 0; --i) {
            if (!parts[i] || !*parts[i])
                continue;
            if (const auto *pr = nodeAs<RowNode>(*parts[i]))
                pushRow(*pr, inner);
            else
                stack.push_back({parts[i], inner});
        }
    }
    // By the start of the atom's span; equal starts keep the walk's order.
    std::vector<std::pair<qsizetype, size_t>> order(atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i)
        order[i] = {(*atoms[i].node)->span.start, i};
    std::sort(order.begin(), order.end());
    std::vector<SourceSpan> spans;
    spans.reserve(order.size());
    for (const auto &[start, i] : order)
        spans.push_back((*atoms[i].node)->span);
    const std::vector<std::optional<EmRect>> bounds = ownedBounds(spans, layout.items(), Pick::last);
    QList<SelectionUnit> out;
    for (size_t k = 0; k < order.size(); ++k) {
        if (!bounds[k])
            continue;
        const Visit &a = atoms[order[k].second];
        NodeList path{*a.node};
        for (qsizetype f = a.frame; f >= 0; f = frames[size_t(f)].parent)
            path.append(*frames[size_t(f)].node);
        std::reverse(path.begin(), path.end());
        out.append({*a.node, *bounds[k], std::move(path)});
    }
    return out;
}

namespace {

// The first child of parent whose span contains node's span.
const MathNode *rowOf(const NodePtr &parent, const NodePtr &node)
{
    for (const NodePtr &c : parent->children()) {
        if (contains(c->span, node->span))
            return c.get();
    }
    return nullptr;
}

} // namespace

SourceSpan selectedSpan(const QList<SelectionUnit> &units, qsizetype start, qsizetype end)
{
    const SelectionUnit &first = units.at(start);
    const SelectionUnit &last = units.at(end - 1);
    const NodeList &a = first.path;
    const NodeList &b = last.path;
    if (a.isEmpty() || b.isEmpty())
        return first.node->span.cover(last.node->span);
    qsizetype i = 0;
    while (i < a.size() - 1 && i < b.size() - 1 && a[i] == b[i])
        ++i;
    if (i > 0) {
        const NodePtr &p = a[i - 1];
        if (rowOf(p, a[i]) != rowOf(p, b[i]))
            return p->span;
    }
    return a[i]->span.cover(b[i]->span);
}

namespace {

bool isWrapper(NodeClass c)
{
    switch (c) {
    case NodeClass::html:
    case NodeClass::mathClass:
    case NodeClass::textGroup:
    case NodeClass::color:
    case NodeClass::font:
    case NodeClass::style:
        return true;
    default:
        return false;
    }
}

// The parts of a node list; every recursion of the tree goes through an
// explicit stack of frames, so no depth of formula can exhaust the call
// stack.
struct PartFrame {
    NodePtr node;          // null for a frame that lists nodes
    NodeList pending;      // nodes still to visit, in reverse order
    QList<MathPart> parts; // parts gathered so far
    bool isRow = false;    // the node is a row whose parts are its nodes' parts
};

} // namespace

QList<MathPart> mathParts(const ParseResult &result)
{
    // Each frame gathers the parts of its pending nodes; a node that has
    // parts of its own opens a frame, which becomes one part when done.
    std::vector<PartFrame> stack;
    const auto listFrame = [](const NodePtr &owner, const NodeList &nodes, bool isRow) {
        PartFrame f;
        f.node = owner;
        f.isRow = isRow;
        for (auto it = nodes.crbegin(); it != nodes.crend(); ++it)
            f.pending.append(*it);
        return f;
    };
    stack.push_back(listFrame(nullptr, result.root()->nodes, true));
    QList<MathPart> done;
    while (!stack.empty()) {
        PartFrame &f = stack.back();
        if (f.pending.isEmpty()) {
            PartFrame finished = std::move(f);
            stack.pop_back();
            if (!finished.node) {
                // A flattened row: its parts go straight to the parent.
                if (stack.empty())
                    done = finished.parts;
                else
                    stack.back().parts.append(finished.parts);
                continue;
            }
            MathPart part{finished.node, finished.parts};
            if (!finished.isRow && part.children.size() == 1 && isWrapper(finished.node->nodeClass))
                part.children = QList<MathPart>(part.children.front().children);
            stack.back().parts.append(part);
            continue;
        }
        NodePtr n = f.pending.takeLast();
        if (!n)
            continue;
        const bool inList = f.isRow;
        if (inList) {
            if (const auto *r = nodeAs<RowNode>(n); r && !r->braced) {
                stack.push_back(listFrame(nullptr, r->nodes, true));
                continue;
            }
        }
        // One node's part.
        if (nodeAs<BreakNode>(n) || nodeAs<LineBreakNode>(n) || nodeAs<SpaceNode>(n))
            continue;
        while (const auto *r = nodeAs<RowNode>(n)) {
            if (r->nodes.size() != 1)
                break;
            n = r->nodes.front();
        }
        if (nodeAs<TextNode>(n) || nodeAs<SymbolNode>(n)) {
            f.parts.append(MathPart{n, {}});
            continue;
        }
        if (const auto *r = nodeAs<RowNode>(n)) {
            if (r->nodes.isEmpty())
                continue;
            stack.push_back(listFrame(n, r->nodes, true));
            continue;
        }
        stack.push_back(listFrame(n, n->children(), false));
    }
    return done;
}

} // namespace ivra::latex
