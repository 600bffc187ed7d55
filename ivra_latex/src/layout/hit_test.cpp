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

struct Collect {
    NodePtr node;
    NodeList path;
    std::optional<EmRect> bounds;

    void add(const EmRect &r) { bounds = bounds ? bounds->united(r) : r; }
};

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
    std::vector<Collect> top;
    if (result.root()->braced) {
        top.push_back({result.root(), {}, {}});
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
                top.push_back({n, {}, {}});
            }
        }
    }
    for (const DisplayItem &item : layout.items()) {
        if (!item.info.span)
            continue;
        for (Collect &c : top) {
            if (contains(c.node->span, *item.info.span)) {
                if (const std::optional<EmRect> r = itemBounds(item))
                    c.add(*r);
                break;
            }
        }
    }
    QList<SelectionUnit> out;
    for (const Collect &c : top) {
        if (c.bounds)
            out.append({c.node, *c.bounds, {}});
    }
    return out;
}

QList<SelectionUnit> deepSelectionUnits(const ParseResult &result, const MathLayout &layout)
{
    std::vector<Collect> atoms;
    // The atom walk with an explicit stack of (node, ancestors).
    struct Visit {
        NodePtr node;
        NodeList ancestors;
    };
    std::vector<Visit> stack;
    stack.push_back({result.root(), {}});
    while (!stack.empty()) {
        Visit v = std::move(stack.back());
        stack.pop_back();
        const NodePtr &n = v.node;
        if (!n)
            continue;
        const auto *row = nodeAs<RowNode>(n);
        if (row && !row->braced) {
            for (auto it = row->nodes.crbegin(); it != row->nodes.crend(); ++it)
                stack.push_back({*it, v.ancestors});
            continue;
        }
        NodeList parts;
        if (const auto *lr = nodeAs<LeftRightNode>(n)) {
            parts = {lr->body};
        } else if (const auto *sq = nodeAs<SqrtNode>(n)) {
            if (sq->index)
                parts.append(sq->index);
            parts.append(sq->body);
        } else if (const auto *sc = nodeAs<ScriptsNode>(n)) {
            for (const NodePtr &p : {sc->base, sc->sub, sc->sup}) {
                if (p)
                    parts.append(p);
            }
        } else if (const auto *fr = nodeAs<FracNode>(n)) {
            parts = {fr->num, fr->den};
        } else if (row) {
            parts = {n};
        } else {
            NodeList path = v.ancestors;
            path.append(n);
            atoms.push_back({n, path, {}});
            continue;
        }
        NodeList inner = v.ancestors;
        inner.append(n);
        for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
            const NodePtr &part = *it;
            if (!part)
                continue;
            if (const auto *pr = nodeAs<RowNode>(part)) {
                for (auto c = pr->nodes.crbegin(); c != pr->nodes.crend(); ++c)
                    stack.push_back({*c, inner});
            } else {
                stack.push_back({part, inner});
            }
        }
    }
    std::stable_sort(atoms.begin(), atoms.end(),
                     [](const Collect &a, const Collect &b) { return a.node->span.start < b.node->span.start; });
    for (const DisplayItem &item : layout.items()) {
        if (!item.info.span)
            continue;
        for (auto it = atoms.rbegin(); it != atoms.rend(); ++it) {
            if (contains(it->node->span, *item.info.span)) {
                if (const std::optional<EmRect> r = itemBounds(item))
                    it->add(*r);
                break;
            }
        }
    }
    QList<SelectionUnit> out;
    for (const Collect &c : atoms) {
        if (c.bounds)
            out.append({c.node, *c.bounds, c.path});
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
