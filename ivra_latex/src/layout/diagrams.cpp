// tikz-cd commutative diagrams: a grid of cells, each centred on its column
// and set on its row's baseline, and arrows between cells: straight or bent
// cubic curves from border to border, shifted sideways, single or double,
// solid, dashed or dotted, with tips at either end, labels along them and
// gaps where a later arrow crosses over.
//
// Hostile diagrams stay bounded: the crossings a diagram looks for are
// limited to kMaxCrossingWork pairs of segments, an arrow keeps at most
// kMaxGaps gaps, cutting lines tests at most kMaxCutWork samples against
// cuts and gaps (lines past that are drawn whole), sampled lines keep at
// most a fixed number of points (diagram_geometry.h) and every item comes
// out of the layout's budget.

#include "ivra_latex/src/layout/diagram_geometry.h"
#include "ivra_latex/src/layout/engine_p.h"

#include <numbers>
#include <algorithm>
#include <cmath>

namespace ivra::latex {

namespace {

using namespace diagram;

// Segment pairs the crossing-over arrows of one diagram may test.
constexpr qint64 kMaxCrossingWork = 2'000'000;
// Gaps one arrow may receive from the arrows crossing over it.
constexpr size_t kMaxGaps = 256;
// Sample tests against cuts and gaps one diagram may make.
constexpr qint64 kMaxCutWork = 20'000'000;

// Components below 0.05 count as zero, so a label beside a nearly level arrow is not pushed
// sideways: a normal of (0.03, -1) gives (0, -1), straight up.
double sign(double v)
{
    return std::abs(v) >= 0.05 ? (v > 0 ? 1 : -1) : 0;
}

} // namespace

// Works in two passes. The first walks the arrows in order, places their labels and collects line
// shapes; the second strokes the shapes, because a later arrow may still add gaps to an earlier
// one. Coordinates start at the grid's top left with y growing downwards and are moved to the
// baseline at the end.
Box Engine::_diagram(const NodePtr &node, const DiagramNode &n, const LayoutContext &outer)
{
    const LayoutContext ctx = outer.withStyle(MathStyle::text, false);
    const double e = ctx.scale();
    const double ex = font.xHeight() * e;
    const double axis = ctx.c(MathConstant::axisHeight);
    const double t = _thick(ctx.c(MathConstant::fractionRuleThickness));
    const double rowSep = n.f.rowSep ? ctx.length(*n.f.rowSep) : 1.8 * e;
    const double columnSep = n.f.columnSep ? ctx.length(*n.f.columnSep) : 2.4 * e;
    const qsizetype rows = n.f.rows.size();
    const qsizetype columns = n.columnCount();
    // The code below reads xs[0], ys[0] and the last elements, so neither count may be zero.
    if (rows == 0 || columns == 0)
        return {};
    // An environment with nothing in it (the parser still gives it one
    // empty cell) draws nothing either.
    const auto blank = [](const NodePtr &cell) {
        const auto *r = nodeAs<RowNode>(cell);
        return !cell || (r && r->nodes.isEmpty());
    };
    // One arrow is enough to keep a diagram whose cells are all blank, since its arrows and labels
    // still need the grid.
    if (n.f.arrows.isEmpty() && std::all_of(n.f.rows.begin(), n.f.rows.end(), [&](const NodeList &row) {
            return std::all_of(row.begin(), row.end(), blank);
        }))
        return {};

    // The grid.  Short rows are not padded: a missing cell is an empty box,
    // which widens nothing (so a ragged grid costs its cells, not rows times
    // columns).
    std::vector<std::vector<Box>> cells(rows);
    for (qsizetype i = 0; i < rows; ++i) {
        const NodeList &row = n.f.rows[i];
        cells[i].reserve(row.size());
        for (qsizetype j = 0; j < row.size(); ++j)
            cells[i].push_back(nodeBox(row[j], ctx));
    }
    static const Box kEmpty;
    const auto cellAt = [&](qint64 i, qint64 j) -> const Box & {
        return j < qint64(cells[i].size()) ? cells[i][j] : kEmpty;
    };
    // Half widths per column, heights and depths per row, padding included. They start at the
    // padding alone, so an empty row or column still takes up room. No row may be longer than
    // columnCount(), as hw is indexed by the cell's place in its row.
    std::vector<double> hw(columns, ex), rh(rows, 0.85 * ex), rd(rows, 0.85 * ex);
    for (qsizetype i = 0; i < rows; ++i) {
        for (qsizetype j = 0; j < qsizetype(cells[i].size()); ++j) {
            const Box &b = cells[i][j];
            hw[j] = std::max(hw[j], b.width / 2 + ex);
            rh[i] = std::max(rh[i], b.height + 0.85 * ex);
            rd[i] = std::max(rd[i], b.depth + 0.85 * ex);
        }
    }
    std::vector<double> xs(columns), ys(rows);
    xs[0] = hw[0];
    // Between origins the separation is the whole distance from centre to centre; otherwise it
    // lies between the padded cells. With half widths 10 and 20 and a separation of 24 the centres
    // are 24 or 54 apart.
    for (qsizetype j = 1; j < columns; ++j)
        xs[j] = xs[j - 1] + (n.f.columnSepBetweenOrigins ? columnSep : hw[j - 1] + columnSep + hw[j]);
    ys[0] = rh[0];
    for (qsizetype i = 1; i < rows; ++i)
        ys[i] = ys[i - 1] + (n.f.rowSepBetweenOrigins ? rowSep : rd[i - 1] + rowSep + rh[i]);

    // The extent begins as that of the grid and is only ever widened, by labels and by arrows that
    // reach outside it.
    double minX = 0, maxX = xs.back() + hw.back(), minY = 0, maxY = ys.back() + rd.back();
    Box out;
    for (qsizetype i = 0; i < rows; ++i) {
        for (qsizetype j = 0; j < qsizetype(cells[i].size()); ++j) {
            const Box &b = cells[i][j];
            if (!b.items.isEmpty())
                out.items.append(b.itemsAt(xs[j] - b.width / 2, ys[i]));
        }
    }
    // The padded outline of a cell. Arrows start and stop on it, so the padding is also the
    // clearance between an arrow and the cell's content.
    const auto cellRect = [&](qint64 i, qint64 j) {
        const Box &b = cellAt(i, j);
        return Rect{xs[j] - b.width / 2 - ex, ys[i] - b.height - 0.85 * ex, xs[j] + b.width / 2 + ex,
                    ys[i] + b.depth + 0.85 * ex};
    };

    // Lengths of the arrows.
    const int equals = font.glyph(U'=');
    // The two lines of a double arrow are spaced like the bars of the equals sign. With its top q
    // at 0.367, the axis at 0.25 and t at 0.04, the gap is 0.154 and each line's middle lies 0.097
    // from the arrow's centre. The gap is never less than one line thickness.
    const double q = equals > 0 ? font.metrics(equals).height * e : 0.367 * e;
    const double doubleGap = std::max(t, 2 * (q - axis - t));
    const double doubleOffset = doubleGap / 2 + t / 2;
    const ItemInfo diagramInfo = info(node);

    // Kept for each arrow until all arrows are known. The shape holds a pointer to its
    // DiagramArrow, which stays valid because the node's list is not changed here.
    struct Drawn {
        ArrowShape shape;
        ItemInfo info;
        std::optional<LatexColor> color;
    };
    std::vector<Drawn> drawn;
    QList<DisplayItem> labelItems;
    qint64 crossingWork = 0;

    for (const DiagramArrow &arrow : n.f.arrows) {
        const auto inside = [&](qint64 i, qint64 j) { return i >= 0 && i < rows && j >= 0 && j < columns; };
        // An arrow that leaves the grid or ends in its own cell is dropped together with its
        // labels; between equal cells there would be no direction to build the curve on.
        if (!inside(arrow.fromRow, arrow.fromColumn) || !inside(arrow.toRow, arrow.toColumn) ||
            (arrow.fromRow == arrow.toRow && arrow.fromColumn == arrow.toColumn))
            continue;
        const std::optional<LatexColor> arrowColor = arrow.color ? arrow.color : ctx.color;

        const Rect from = cellRect(arrow.fromRow, arrow.fromColumn);
        const Rect to = cellRect(arrow.toRow, arrow.toColumn);
        // Arrows aim at the math axis of the row, not at its baseline; y grows downwards, so the
        // axis is subtracted.
        Point s{xs[arrow.fromColumn], ys[arrow.fromRow] - axis};
        Point target{xs[arrow.toColumn], ys[arrow.toRow] - axis};
        // The shift and the bend both use nl, so positive values of either move the arrow to the
        // same side.
        const Point u = unit(diagram::sub(target, s));
        const Point nl = diagram::left(u);
        if (arrow.shift) {
            // Both ends move by the same vector, which keeps the arrow parallel to its unshifted
            // course.
            const Point by = mul(nl, ctx.length(*arrow.shift));
            s = add(s, by);
            target = add(target, by);
        }
        const double theta = arrow.bend * std::numbers::pi / 180;
        // ds leaves the start and de leaves the target, both turned by the bend towards nl, so the
        // curve bulges evenly to one side. A bend of 30 degrees gives 0.866 u + 0.5 nl and -0.866
        // u + 0.5 nl.
        const Point ds = add(mul(u, std::cos(theta)), mul(nl, std::sin(theta)));
        const Point de = add(mul(u, -std::cos(theta)), mul(nl, std::sin(theta)));
        const Point p0 = border(s, ds, from);
        const Point p3 = border(target, de, to);
        const Curve curve = [&] {
            if (theta != 0) {
                // The control points scale with the distance between the borders, not between the
                // cell centres: for 100 units each handle is 39.15 long.
                const double k = 0.3915 * len(diagram::sub(p3, p0));
                return Curve(p0, add(p0, mul(ds, k)), add(p3, mul(de, k)), p3);
            }
            // Control points at the thirds make the parameter run evenly along the straight line,
            // so a label at 0.25 sits a quarter of the way.
            const Point chord = diagram::sub(p3, p0);
            return Curve(p0, add(p0, mul(chord, 1.0 / 3)), add(p0, mul(chord, 2.0 / 3)), p3);
        }();

        // Labels, drawn or not.
        std::vector<Rect> cuts;
        for (const DiagramLabel &label : arrow.labels) {
            const bool centred = label.placement == DiagramLabelPlacement::center;
            Box b = nodeBox(label.content, centred ? ctx : _upper(ctx));
            b = b.decorate(label.color ? label.color : arrowColor);
            // A position that is infinite or not a number would spoil the label's place and the
            // whole extent, so the middle is used instead.
            const double position = std::isfinite(label.position) ? label.position : 0.5;
            Point f = curve.at(position);
            const Point d = curve.tangent(position);
            // With y downwards this normal points to the left of travel: an arrow to the right, d
            // = (1, 0), gets (0, -1), so its label goes above unless swapped.
            Point normal{d.y, -d.x};
            if (label.swap)
                normal = mul(normal, -1);
            // Half the label's size plus a margin of half an x-height, which is how far its centre
            // moves to clear the curve.
            const double j = b.width / 2 + 0.5 * ex;
            const double k = (b.height + b.depth) / 2 + 0.5 * ex;
            switch (label.placement) {
            case DiagramLabelPlacement::autoPlacement:
                // Moving by the signs rather than along the normal puts the label's corner next to
                // a slanted arrow. For one running down to the right, the label goes right by j
                // and up by k.
                f = add(f, {sign(normal.x) * j, sign(normal.y) * k});
                break;
            case DiagramLabelPlacement::above:
                f.y -= k;
                break;
            case DiagramLabelPlacement::below:
                f.y += k;
                break;
            case DiagramLabelPlacement::left:
                f.x -= j;
                break;
            case DiagramLabelPlacement::right:
                f.x += j;
                break;
            case DiagramLabelPlacement::description:
                // The label stays on the curve, and its padded rectangle is cut out of the arrow's
                // own lines later.
                cuts.push_back({f.x - j, f.y - k, f.x + j, f.y + k});
                break;
            case DiagramLabelPlacement::center:
                break;
            }
            // From the label's centre to its left edge and baseline. With height 8 and depth 2 the
            // baseline lies 3 below the centre.
            const double x = f.x - b.width / 2;
            const double y = f.y + (b.height - b.depth) / 2;
            labelItems.append(b.itemsAt(x, y));
            minX = std::min(minX, x);
            maxX = std::max(maxX, x + b.width);
            minY = std::min(minY, y - b.height);
            maxY = std::max(maxY, y + b.depth);
        }
        // An undrawn arrow has still placed its labels and widened the extent, but it gets no
        // lines and takes no part in crossings.
        if (!arrow.drawn)
            continue;

        const double tipLength = (arrow.doubleLine ? 0.3 : 0.25) * e;
        const double halfWidth = (arrow.doubleLine ? 0.3 : 0.19) * e;
        const Polyline centre = curve.flatten();
        // Each end of the line is shortened by the amount its tip asks for. If nothing is left,
        // the arrow keeps its tips and has no line.
        const Polyline trimmed =
            trimPolyline(centre, tipCut(arrow.tailTip, arrow.doubleLine, tipLength, halfWidth, doubleOffset, t),
                         tipCut(arrow.headTip, arrow.doubleLine, tipLength, halfWidth, doubleOffset, t));
        ArrowShape shape;
        shape.style = &arrow;
        if (trimmed.size() >= 2) {
            if (arrow.doubleLine) {
                shape.lines.push_back(offsetPolyline(trimmed, doubleOffset));
                shape.lines.push_back(offsetPolyline(trimmed, -doubleOffset));
            } else {
                shape.lines.push_back(trimmed);
            }
        }
        for (auto &&c : tip(arrow.headTip, p3, curve.tangent(1), arrow.doubleLine, tipLength, halfWidth))
            shape.tips.push_back(std::move(c));
        // The start tangent is reversed because the tail tip points away from the curve.
        for (auto &&c : tip(arrow.tailTip, p0, mul(curve.tangent(0), -1), arrow.doubleLine, tipLength, halfWidth,
                            true))
            shape.tips.push_back(std::move(c));
        // The untrimmed centre line is widened by the tip's half width along its whole length, so
        // the tips are covered without measuring them.
        for (const Point &p : centre) {
            minX = std::min(minX, p.x - halfWidth);
            maxX = std::max(maxX, p.x + halfWidth);
            minY = std::min(minY, p.y - halfWidth);
            maxY = std::max(maxY, p.y + halfWidth);
        }
        shape.cuts = std::move(cuts);

        if (arrow.crossingOver && crossingWork < kMaxCrossingWork) {
            // Once the budget is spent, no further crossings are looked for.
            const double base = 0.75 * ex + t;
            // Only arrows already in the list are opened, so the order of the arrows decides which
            // one passes over. The current arrow is added after this search and cannot cut itself.
            for (Drawn &earlier : drawn) {
                for (const Polyline &line : earlier.shape.lines) {
                    // The cost is checked before it is spent: lines of 100 and 200 points cost
                    // 20,000 pairs. Setting the counter to its limit ends the search for this and
                    // all following arrows, although the break leaves only the inner loop.
                    const qint64 work = qint64(line.size()) * qint64(centre.size());
                    if (crossingWork + work > kMaxCrossingWork) {
                        crossingWork = kMaxCrossingWork;
                        break;
                    }
                    crossingWork += work;
                    for (const Crossing &c : crossings(line, centre)) {
                        // A shallow crossing needs a longer gap to show the same clearance. A
                        // right angle gives base, a sine of 0.5 gives twice that, and the floor of
                        // 0.3 stops the growth at about 3.3 times.
                        if (earlier.shape.gaps.size() < kMaxGaps)
                            earlier.shape.gaps.push_back({c.point, base / std::max(c.sine, 0.3)});
                    }
                }
            }
        }
        ItemInfo arrowInfo;
        arrowInfo.span = arrow.span;
        arrowInfo.deferredId = diagramInfo.deferredId;
        drawn.push_back({std::move(shape), std::move(arrowInfo), arrowColor});
    }

    // The arrows' lines and tips, then the labels.
    qint64 cutWork = 0;
    for (const Drawn &d : drawn) {
        const ArrowShape &shape = d.shape;
        for (const Polyline &line : shape.lines) {
            // Past the budget nothing more is drawn, so nothing is cut.
            if (m_budget.exhausted())
                break;
            const qint64 holes = qint64(shape.cuts.size() + shape.gaps.size());
            // An estimate of the samples cutting will test. A line of length 5 with 20 points
            // counts 520, and three holes make that 1560. The cap is applied before the conversion
            // to an integer, so a huge length cannot overflow it.
            const double samples = std::min<double>(kMaxSamples, polylineLength(line) / 0.01) + double(line.size());
            const qint64 work = holes * qint64(samples);
            // A line that would pass the limit is left whole and adds nothing to cutWork, so a
            // cheaper line after it may still be cut.
            const bool cut = holes > 0 && cutWork + work <= kMaxCutWork;
            if (cut)
                cutWork += work;
            const std::vector<Polyline> pieces =
                cut ? cutPolyline(line, shape.cuts, shape.gaps) : std::vector<Polyline>{line};
            for (const Polyline &piece : pieces) {
                std::vector<PathCommand> commands;
                switch (shape.style->line) {
                case DiagramLine::solid:
                    commands = polylineCommands(piece);
                    break;
                case DiagramLine::dashed:
                    commands = dashed(piece, 7 * t, 4 * t);
                    break;
                case DiagramLine::dotted:
                    commands = dashed(piece, t, 0.2 * e);
                    break;
                }
                // The price is the number of subpaths, so a finely dashed line pays for its
                // pieces. Empty commands are skipped before anything is spent.
                if (commands.empty() || !m_budget.spend(subpaths(commands)))
                    continue;
                PathItem path;
                path.commands = std::move(commands);
                path.strokeWidth = t;
                out.items.append(DisplayItem(std::move(path), d.info, d.color));
            }
        }
        for (const std::vector<PathCommand> &commands : shape.tips) {
            if (commands.empty() || !m_budget.spend(1))
                continue;
            PathItem path;
            path.commands = commands;
            path.strokeWidth = t;
            out.items.append(DisplayItem(std::move(path), d.info, d.color));
        }
    }
    // Labels go in last and so lie over every line and tip.
    out.items.append(labelItems);

    // A single row keeps its own baseline and lines up with the text around it; several rows are
    // set with the middle of the grid on the baseline. Labels and bent arrows add height or depth
    // but do not move this point.
    const double baseline = rows == 1 ? ys[0] : (ys.back() + rd.back()) / 2;
    out.width = maxX - minX;
    out.height = baseline - minY;
    out.depth = maxY - baseline;
    // Until here the items use grid coordinates; this puts the left edge of the extent at x = 0
    // and the baseline at y = 0.
    out.items = out.itemsAt(-minX, -baseline);
    return out.decorate(ctx.color);
}

} // namespace ivra::latex
