// amscd diagrams: rows of objects joined by horizontal arrows, between rows
// of vertical arrows, on a grid of object and arrow columns.

#include "ivra_latex/src/layout/engine_p.h"

#include <algorithm>

namespace ivra::latex {

namespace {

// Builds a commutative diagram in passes over one grid: the rows are normalised, the columns
// measured, and only then are the cells placed from top to bottom. Arrows come last because their
// length follows from the grid: a horizontal one fills its column less one E, a vertical one takes
// the height of its row. The labels of horizontal arrows are measured in the width pass and handed
// on to the arrow, so that they are not laid out twice.
bool isHorizontal(const QString &dir)
{
    return dir == QLatin1String("right") || dir == QLatin1String("left") || dir == QLatin1String("equals");
}

bool isVertical(const QString &dir)
{
    return dir == QLatin1String("up") || dir == QLatin1String("down") || dir == QLatin1String("vequals");
}

const CdArrowNode *arrowOf(const NodePtr &cell)
{
    return nodeAs<CdArrowNode>(cell);
}

} // namespace

Box Engine::_cdArrow(const NodePtr &node, const CdArrowNode &arrow, const LayoutContext &ctx, double length,
                     const std::optional<Box> &above, const std::optional<Box> &below)
{
    const ItemInfo i = info(node);
    const auto labelA = [&]() -> std::optional<Box> {
        // A box handed in by the caller wins over the node's own label. _cd hands in labels for
        // horizontal arrows; those of vertical arrows are laid out here.
        if (above)
            return above;
        return arrow.a ? std::optional<Box>(nodeBox(arrow.a, _upper(ctx))) : std::nullopt;
    };
    const auto labelB = [&]() -> std::optional<Box> {
        if (below)
            return below;
        return arrow.b ? std::optional<Box>(nodeBox(arrow.b, ctx.sub())) : std::nullopt;
    };
    if (isHorizontal(arrow.dir)) {
        const QString text = arrow.dir == QLatin1String("right")  ? QStringLiteral("\u2192")
                             : arrow.dir == QLatin1String("left") ? QStringLiteral("\u2190")
                                                                  : QStringLiteral("=");
        return _stackArrow(_arrowShape(text, ctx, i, length), labelA(), labelB(), ctx);
    }
    // A direction of neither kind gives an empty box, though _cd still counts its row as a tall
    // one.
    if (!isVertical(arrow.dir))
        return {};

    const char32_t cp = arrow.dir == QLatin1String("up")     ? U'\u2191'
                        : arrow.dir == QLatin1String("down") ? U'\u2193'
                                                             : U'\u2016';
    const int glyph = font.glyph(cp);
    Box shaft;
    // Without the glyph the shaft stays an empty box and the labels are still placed around it.
    if (glyph > 0)
        shaft = stretcher.vertical(glyph, i, 0.9 * length, ctx.scale());
    shaft = _centerOnAxis(shaft, ctx).decorate(ctx.color);

    const double g = 0.15 * ctx.scale();
    const double axis = ctx.c(MathConstant::axisHeight);
    const std::optional<Box> a = labelA();
    const std::optional<Box> b = labelB();
    Box gap;
    gap.width = g;
    std::vector<Box> parts;
    if (a) {
        // Brings the middle of the label to the axis. With height 0.7, depth 0.1 and the axis at
        // 0.25, the middle lies at 0.3, so the label is raised by -0.05.
        parts.push_back(a->raise(axis - (a->height - a->depth) / 2));
        parts.push_back(gap);
    }
    parts.push_back(shaft);
    if (b) {
        parts.push_back(gap);
        parts.push_back(b->raise(axis - (b->height - b->depth) / 2));
    }
    // Pad the shorter side so that the shaft stays in the middle.
    const double e = (a ? a->width + g : 0) - (b ? b->width + g : 0);
    Box pad;
    pad.width = std::abs(e);
    if (e > 0)
        parts.push_back(pad);
    else if (e < 0)
        parts.insert(parts.begin(), pad);
    return Box::hbox(parts);
}

Box Engine::_cd(const ArrayNode &node, const LayoutContext &ctx)
{
    // The objects are set in uncramped text style whatever the style around the diagram is.
    const LayoutContext dc = ctx.withStyle(MathStyle::text, false);
    const double E = dc.scale();

    // The grid: a row with a vertical arrow keeps only its arrows, each
    // under an object column.
    std::vector<NodeList> grid;
    grid.reserve(node.f.rows.size());
    for (const ArrayRow &row : node.f.rows) {
        const bool vertical = std::any_of(row.cells.begin(), row.cells.end(), [](const NodePtr &c) {
            const CdArrowNode *a = arrowOf(c);
            return a && isVertical(a->dir);
        });
        if (!vertical) {
            grid.push_back(row.cells);
            continue;
        }
        NodeList cells;
        for (const NodePtr &c : row.cells) {
            // Cells without an arrow are dropped, and a null goes between arrows: three arrows
            // become arrow, null, arrow, null, arrow in columns 0 to 4. The column thus follows
            // from the order of the arrows.
            if (!arrowOf(c))
                continue;
            if (!cells.isEmpty())
                cells.append(NodePtr());
            cells.append(c);
        }
        grid.push_back(std::move(cells));
    }
    qsizetype n = 0;
    for (const NodeList &row : grid)
        n = std::max(n, row.size());

    // Objects and horizontal labels are laid out once and kept.
    struct Cell {
        std::optional<Box> box;
        std::optional<Box> above, below;
    };
    std::vector<std::vector<Cell>> cells(grid.size());
    std::vector<double> W(size_t(n), 0.0);
    for (size_t r = 0; r < grid.size(); ++r) {
        cells[r].resize(size_t(grid[r].size()));
        for (qsizetype c = 0; c < grid[r].size(); ++c) {
            const NodePtr &cell = grid[r][c];
            // The widths of vertical arrows are not counted: such an arrow is centred on its
            // column and may stick out of it.
            if (!cell || arrowOf(cell))
                continue;
            cells[r][size_t(c)].box = nodeBox(cell, dc);
            W[size_t(c)] = nanMax(W[size_t(c)], cells[r][size_t(c)].box->width);
        }
    }
    // Odd columns hold the horizontal arrows. The E added here is taken off again when the arrow
    // is built, so an arrow is at least 3 E long.
    for (qsizetype c = 1; c < n; c += 2)
        W[size_t(c)] = nanMax(W[size_t(c)], 3 * E) + E;
    for (size_t r = 0; r < grid.size(); ++r) {
        for (qsizetype c = 0; c < grid[r].size(); ++c) {
            const CdArrowNode *a = arrowOf(grid[r][c]);
            if (!a || !isHorizontal(a->dir))
                continue;
            Cell &cell = cells[r][size_t(c)];
            if (a->a)
                cell.above = nodeBox(a->a, _upper(dc));
            if (a->b)
                cell.below = nodeBox(a->b, dc.sub());
            const double label = std::max(cell.above ? cell.above->width : 0.0, cell.below ? cell.below->width : 0.0);
            // A label 2.8 E wide makes the column 4.5 E wide and the arrow 3.5 E long, 0.7 E more
            // than its label.
            W[size_t(c)] = nanMax(W[size_t(c)], label + 1.7 * E);
        }
    }
    // Left edges of the columns as running sums. The extra last entry is the full width, and it
    // exists, as 0, even without columns.
    std::vector<double> X(size_t(n) + 1, 0.0);
    for (qsizetype c = 0; c < n; ++c)
        X[size_t(c) + 1] = X[size_t(c)] + W[size_t(c)];

    Box out;
    out.width = X[size_t(n)];
    double y = 0;
    for (size_t r = 0; r < grid.size(); ++r) {
        const NodeList &row = grid[r];
        const bool tall = std::any_of(row.begin(), row.end(), [](const NodePtr &c) {
            const CdArrowNode *a = arrowOf(c);
            return a && !isHorizontal(a->dir);
        });
        double h = tall ? 1.5 * E : 0.84 * E;
        double d = tall ? 0.8 * E : 0.36 * E;
        for (const Cell &cell : cells[r]) {
            if (cell.box) {
                h = nanMax(h, cell.box->height);
                d = nanMax(d, cell.box->depth);
            }
        }
        // y runs downwards from the top of the diagram, so the baseline lies one row height below
        // the row's top.
        const double baseline = y + h;
        for (qsizetype c = 0; c < row.size(); ++c) {
            const Cell &cell = cells[r][size_t(c)];
            const double w = W[size_t(c)];
            Box placed;
            if (const CdArrowNode *a = arrowOf(row[c]))
                placed = _cdArrow(row[c], *a, dc, tall ? h + d : w - E, cell.above, cell.below);
            else if (cell.box)
                placed = *cell.box;
            else
                continue;
            out.items.append(placed.itemsAt(X[size_t(c)] + (w - placed.width) / 2, baseline));
        }
        // The gap is added after the last row too; T takes that one back.
        y = baseline + d + 0.3 * E;
    }

    // Centred on the axis.  Without rows the box keeps no depth: the total
    // height would otherwise come out negative.
    const double T = y - 0.3 * E;
    const double A = ctx.c(MathConstant::axisHeight);
    // With T = 4 and the axis at 0.25 the height is 2.25 and the depth 1.75, which puts the middle
    // on the axis.
    out.height = T / 2 + A;
    out.depth = grid.empty() ? 0 : T - out.height;
    // The items were placed from the top edge; this shift makes y = 0 the baseline.
    out.items = out.itemsAt(0, -out.height);
    return out.decorate(dc.color);
}

} // namespace ivra::latex
