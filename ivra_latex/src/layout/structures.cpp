// Delimiters of a requested size (\big and its kin, \left ... \middle ...
// \right, and the delimiters other constructions ask for), and the
// constructions that are laid out so far only as their parts side by side.

#include "ivra_latex/src/layout/engine_p.h"

#include <cmath>

namespace ivra::latex {

// Builds delimiters of a requested total height, and sets constructions without a layout of their
// own as a row of parts. A delimiter string is reduced to one code point (0 if it is empty), which
// is looked up in the main math font, then in STIX Two, then through the symbol lookup. A \left
// ... \right group lays out its body first, derives one target from it, and only then makes its
// delimiters. Outlines and stroked paths are scaled only when the unscaled shape stays well short
// of the target. Path y grows downwards, so ink above the baseline has negative y.
char32_t delimiterCodePoint(const QString &delim)
{
    if (delim == QStringLiteral("\u2223"))
        return 0x7C;
    if (delim == QStringLiteral("\u2225"))
        return 0x2016;
    const std::vector<char32_t> cps = codePointsOf(delim);
    return cps.empty() ? 0 : cps.front();
}

namespace {

// These three are extension pieces, plain strokes that can be scaled lengthwise without visible
// distortion.
bool scalableExtension(char32_t c)
{
    return c == 0x23AA || c == 0x23AE || c == 0x23D0;
}

// Control points go through f as well as end points, so an affine f transforms the curves exactly.
// Commands without points, such as ClosePath, come back unchanged.
template <typename F>
PathCommand mapPoints(const PathCommand &command, F f)
{
    return std::visit(
        [&f](const auto &p) -> PathCommand {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, MoveTo>) {
                const auto [x, y] = f(p.x, p.y);
                return MoveTo{x, y};
            } else if constexpr (std::is_same_v<T, LineTo>) {
                const auto [x, y] = f(p.x, p.y);
                return LineTo{x, y};
            } else if constexpr (std::is_same_v<T, QuadTo>) {
                const auto [x1, y1] = f(p.x1, p.y1);
                const auto [x, y] = f(p.x, p.y);
                return QuadTo{x1, y1, x, y};
            } else if constexpr (std::is_same_v<T, CubicTo>) {
                const auto [x1, y1] = f(p.x1, p.y1);
                const auto [x2, y2] = f(p.x2, p.y2);
                const auto [x, y] = f(p.x, p.y);
                return CubicTo{x1, y1, x2, y2, x, y};
            } else {
                return p;
            }
        },
        command);
}

} // namespace

Box Engine::_delimiter(const QString &delim, const LayoutContext &ctx, const ItemInfo &i, double target)
{
    const double s = ctx.scale();
    // The null delimiter draws nothing but still takes up 0.12 em of width.
    if (delim == QStringLiteral("."))
        return Box::kern(0.12 * s);
    const char32_t c = delimiterCodePoint(delim);
    Box box;
    // Glyph 0 means the font lacks the character; an empty delimiter string takes the same path.
    if (const int g = c ? font.glyph(c) : 0) {
        box = stretcher.vertical(g, i, target, s);
        // The factor 1.2 tolerates a small shortfall: a piece 1.0 em tall is left alone up to a
        // target of 1.2 em and scaled beyond it. A font with a vertical construction for the piece
        // is never overridden.
        if (scalableExtension(c) && target > 1.2 * (box.height + box.depth) && !font.verticalStretch(g)) {
            if (std::optional<Box> scaled = _stretchedGlyph(font, g, ctx, i, target))
                box = std::move(*scaled);
        }
    } else {
        const MathFont &fallback = MathFont::stixTwo();
        const int g2 = c ? fallback.glyph(c) : 0;
        if (!g2) {
            // No font has it: the symbol through the lookup chain.
            const SourceSpan span = i.span.value_or(SourceSpan(0, 0));
            const Box b = _symbol(std::make_shared<SymbolNode>(span, delim, AtomType::ord), ctx);
            if (b.items.isEmpty())
                return b;
            // Scaling keeps stroke widths, so it suits only symbols made entirely of stroked
            // paths. One filled path or text item turns it off, and the symbol is returned at its
            // natural size.
            bool stroked = true;
            for (const DisplayItem &item : b.items) {
                const auto *p = item.as<PathItem>();
                stroked = stroked && p && p->strokeWidth;
            }
            if (stroked && target > 1.2 * (b.height + b.depth))
                return _centerOnAxis(_stretchPaths(b, target), ctx);
            return b;
        }
        // The temporary stretcher measures with the fallback font but draws on the engine's own
        // item budget.
        box = Stretcher(fallback, &budget()).vertical(g2, i, target, s);
        const std::optional<StretchInfo> construction = fallback.verticalStretch(g2);
        // Without assembly parts the fallback glyph cannot grow past its variants, so the last
        // variant, or the glyph itself if there are none, is scaled to the target.
        if ((!construction || construction->parts.empty()) && target > 1.2 * (box.height + box.depth)) {
            const int h = construction && !construction->variants.empty() ? construction->variants.back().first : g2;
            if (std::optional<Box> scaled = _stretchedGlyph(fallback, h, ctx, i, target))
                box = std::move(*scaled);
        }
    }
    return _centerOnAxis(box, ctx).decorate(ctx.color);
}

Box Engine::_delimSize(const NodePtr &node, const DelimSizeNode &d, const LayoutContext &ctx)
{
    // The entries are total heights in em, indexed by the clamped size. Size 2 at scale 0.7 asks
    // for 1.8 * 0.7 = 1.26, and a size of 7 is treated as 4.
    static constexpr double kSizes[] = {0, 1.2, 1.8, 2.4, 3.0};
    const int size = std::clamp(d.size, 0, 4);
    return _delimiter(d.delim, ctx, info(node), kSizes[size] * ctx.scale());
}

Box Engine::_leftRight(const LeftRightNode &node, const NodePtr &owner, const LayoutContext &ctx)
{
    std::vector<Piece> pieces = _leftRightPieces(node, owner, ctx);
    return _assemble(pieces, ctx);
}

std::vector<Piece> Engine::_leftRightPieces(const LeftRightNode &node, const NodePtr &owner, const LayoutContext &ctx)
{
    std::vector<Piece> body;
    std::vector<std::pair<size_t, NodePtr>> middles;
    if (node.body) {
        for (const NodePtr &child : node.body->nodes) {
            if (nodeAs<MiddleNode>(child)) {
                // The index is taken before the placeholder is pushed, because one ordinary child
                // may add several pieces. The empty box keeps the middle delimiter's place without
                // affecting the height measured below.
                middles.emplace_back(body.size(), child);
                body.push_back(Piece::atom(Box(), AtomType::open, ctx));
            } else {
                _pieces(child, ctx, body);
            }
        }
    }
    double height = 0, depth = 0;
    for (const Piece &p : body) {
        height = nanMax(height, p.box.height);
        depth = nanMax(depth, p.box.depth);
    }
    const double axis = ctx.c(MathConstant::axisHeight);
    // TeX's rule: delta is the larger reach from the axis, and the delimiter covers at least 90.1%
    // of 2 * delta or falls at most 0.5 em short. At scale 1, 2 * delta = 2 gives max(1.802, 1.5)
    // = 1.802, while 10 gives max(9.01, 9.5) = 9.5. An empty body still has delta equal to the
    // axis height.
    const double delta = nanMax(height - axis, depth + axis);
    const double target = nanMax(0.901 * 2 * delta, 2 * delta - 0.5 * ctx.scale());
    for (const auto &[index, middle] : middles) {
        const auto &m = static_cast<const MiddleNode &>(*middle);
        body[index] = Piece::atom(_delimiter(m.delim, ctx, info(middle), target), AtomType::open, ctx);
    }
    const ItemInfo i = info(owner);
    std::vector<Piece> out;
    out.reserve(body.size() + 2);
    Piece left = Piece::atom(_delimiter(node.left, ctx, i, target), AtomType::open, ctx);
    // The steps +1 here and -1 on the right piece cancel over the whole group.
    left.delimStep = 1;
    out.push_back(std::move(left));
    for (Piece &p : body)
        out.push_back(std::move(p));
    Piece right = Piece::atom(_delimiter(node.right, ctx, i, target), AtomType::close, ctx);
    right.delimStep = -1;
    out.push_back(std::move(right));
    return out;
}

std::optional<Box> Engine::_stretchedGlyph(const MathFont &from, int glyph, const LayoutContext &ctx,
                                           const ItemInfo &i, double target)
{
    const GlyphMetrics &m = from.metrics(glyph);
    const double t = m.height + m.depth;
    const double s = ctx.scale();
    // A glyph without ink height or a zero scale cannot be stretched.
    if (!(t > 0) || !(s > 0))
        return std::nullopt;
    // With the budget used up the result is an empty box, not nullopt, so callers replace their
    // glyph with it.
    if (!m_budget.spend(1))
        return Box();
    // Only y is scaled by k; advance and x keep their natural size. Adding the depth first puts
    // the lowest ink on the baseline and the top at -target, so the caller still has to centre the
    // box.
    const double k = target / (t * s);
    const double e = from.em(1);
    PathItem path;
    path.fill = true;
    for (const PathCommand &c : from.outline(glyph).commands()) {
        path.commands.push_back(mapPoints(c, [&](double x, double y) {
            return std::pair<double, double>(x * e * s, -(y * e + m.depth) * k * s);
        }));
    }
    Box b;
    b.width = m.advance * s;
    b.height = target;
    b.items.append(DisplayItem(std::move(path), i, ctx.color));
    return b;
}

Box Engine::_stretchPaths(const Box &b, double target)
{
    const double total = b.height + b.depth;
    // Nothing to stretch about: a box without height would divide by zero.
    if (!(total > 0))
        return b;
    // The middle of the box in downward y, which stays fixed. Height 0.75 and depth 0.25 give mid
    // = -0.25; for target 2, k = 2, the top moves from -0.75 to -1.25, and the new height and
    // depth are 1.25 and 0.75.
    const double mid = (b.depth - b.height) / 2;
    const double k = target / total;
    Box out;
    out.width = b.width;
    out.height = target / 2 - mid;
    out.depth = mid + target / 2;
    for (const DisplayItem &item : b.items) {
        const auto *p = item.as<PathItem>();
        if (!p)
            continue;
        PathItem stretched;
        stretched.fill = p->fill;
        stretched.strokeWidth = p->strokeWidth;
        for (const PathCommand &c : p->commands) {
            stretched.commands.push_back(mapPoints(c, [&](double x, double y) {
                return std::pair<double, double>(x, (y - mid) * k + mid);
            }));
        }
        out.items.append(DisplayItem(std::move(stretched), item.info, item.color));
    }
    return out;
}

Box Engine::_pending(const NodePtr &node, const LayoutContext &ctx)
{
    const QString kind = node->kind();
    // Each kind is reported once per engine, however many such nodes occur.
    if (!m_reportedKinds.contains(kind)) {
        m_reportedKinds.insert(kind);
        report(QStringLiteral("layoutUnsupported"),
               QStringLiteral("%1 is not laid out yet; its parts are set side by side").arg(kind), node->span);
    }
    std::vector<Box> boxes;
    for (const NodePtr &child : node->children())
        boxes.push_back(nodeBox(child, ctx));
    if (boxes.empty())
        return {};
    return Box::hbox(boxes);
}

} // namespace ivra::latex
