// Enclosures: frames, rounded frames, circles, strikes, the cancel arrow,
// the long-division and actuarial signs, the phasor angle, single sides, a
// slash glyph, overprinting, backgrounds and cancel-to targets.

#include "ivra_latex/src/layout/engine_p.h"

#include <cmath>

namespace ivra::latex {

namespace {

// This is 4/3 * (sqrt(2) - 1), the control distance with which a cubic follows a quarter circle of
// radius 1.
constexpr double kBezierCircle = 0.5522847498;
// In radians, about 26 degrees on either side of the shaft.
constexpr double kArrowHalfAngle = 0.45;

} // namespace

// The four cubics touch the bounding box at the ends of both axes, so a caller can pass half the
// width and half the height of a frame as the radii.
std::vector<PathCommand> Engine::_ellipse(double cx, double cy, double rx, double ry)
{
    const double k = kBezierCircle;
    return {
        MoveTo{cx + rx, cy},
        CubicTo{cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry},
        CubicTo{cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy},
        CubicTo{cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry},
        CubicTo{cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy},
        ClosePath{},
    };
}

std::vector<PathCommand> Engine::_roundedRect(double top, double width, double height, double radius)
{
    const double k = kBezierCircle;
    // The radius is held to half the shorter side, so that the corners cannot cross. A frame 1
    // wide and 0.3 high with a radius of 0.2 gets 0.15, and its upright sides shrink to nothing.
    const double r = std::min(radius, std::min(width, height) / 2);
    const double b = top + height;
    return {
        MoveTo{r, top},
        LineTo{width - r, top},
        CubicTo{width - r + k * r, top, width, top + r - k * r, width, top + r},
        LineTo{width, b - r},
        CubicTo{width, b - r + k * r, width - r + k * r, b, width - r, b},
        LineTo{r, b},
        CubicTo{r - k * r, b, 0, b - r + k * r, 0, b - r},
        LineTo{0, top + r},
        CubicTo{0, top + r - k * r, r - k * r, top, r, top},
        ClosePath{},
    };
}

// The result is two items, the shaft and a filled triangle with its tip on (x2, y2), so the caller
// must take two from the item budget first.
QList<DisplayItem> Engine::_arrowLine(const LayoutContext &ctx, std::optional<LatexColor> color, const ItemInfo &i,
                                      double x1, double y1, double x2, double y2, double thickness)
{
    const double a = std::atan2(y2 - y1, x2 - x1);
    const double h = 0.2 * ctx.scale();
    PathItem head;
    head.fill = true;
    head.commands = {
        MoveTo{x2, y2},
        LineTo{x2 - h * std::cos(a - kArrowHalfAngle), y2 - h * std::sin(a - kArrowHalfAngle)},
        LineTo{x2 - h * std::cos(a + kArrowHalfAngle), y2 - h * std::sin(a + kArrowHalfAngle)},
        ClosePath{},
    };
    return {DisplayItem(LineItem{x1, y1, x2, y2, thickness, false}, i, color),
            DisplayItem(std::move(head), i, color)};
}

// The body is laid out first and the frame is sized round it. The items are listed as background,
// body and then notations, so drawn in that order the background lies beneath and the marks on
// top.
Box Engine::_enclose(const NodePtr &node, const EncloseNode &n, const LayoutContext &ctx)
{
    const Box body = nodeBox(n.body, ctx);
    const double w = body.width, u = body.height, d = body.depth;
    const ItemInfo i = info(node);
    const double s = ctx.scale();
    const QStringList &notes = n.notation;

    // A negative rule length is raised to zero, which keeps the rectangles and strokes from
    // getting a negative thickness.
    const double t = std::max(0.0, n.rule ? ctx.length(*n.rule) : 0.04 * s);
    // A padding given with no frame or background (\bbox[5pt]) pads too.
    const bool padded = notes.contains(QStringLiteral("box")) || notes.contains(QStringLiteral("roundedbox")) ||
                        notes.contains(QStringLiteral("circle")) || n.bg.has_value() ||
                        (n.pad.has_value() && notes.isEmpty());
    const double e = padded ? (n.pad ? ctx.length(*n.pad) : 0.3 * s) : 0;
    const bool longdiv = notes.contains(QStringLiteral("longdiv"));
    const bool actuarial = notes.contains(QStringLiteral("actuarial"));
    // Padding wins over the small gap of a long division. For longdiv alone at s = 1, f = 0.1 and
    // left = 0.4, so the box is w + 0.5 wide and u + 0.1 high.
    const double f = padded ? e : longdiv ? 0.1 * s : 0;
    const double left = f + (longdiv ? 0.3 * s : 0);
    const double right = f + (actuarial ? 0.1 * s : 0);
    const double extra = longdiv || actuarial ? 0.1 * s : 0;

    const double W = left + w + right;
    const double H = u + e + extra;
    const double D = d + e;
    // The border colour also colours the strikes, the arrow and the slash; without one they take
    // the colour in force.
    const std::optional<LatexColor> c = n.border ? n.border : ctx.color;

    Box out;
    out.width = W;
    out.height = H;
    out.depth = D;
    if (n.bg && m_budget.spend(1))
        out.items.append(DisplayItem(RectItem{0, -H, W, H + D}, i, n.bg));
    out.items.append(body.itemsAt(left, 0));

    const auto rect = [&](double x, double y, double rw, double rh) {
        if (m_budget.spend(1))
            out.items.append(DisplayItem(RectItem{x, y, rw, rh}, i, c));
    };
    const auto line = [&](double x1, double y1, double x2, double y2) {
        if (m_budget.spend(1))
            out.items.append(DisplayItem(LineItem{x1, y1, x2, y2, t, false}, i, c));
    };
    const auto stroked = [&](std::vector<PathCommand> commands) {
        if (!m_budget.spend(1))
            return;
        PathItem p;
        p.commands = std::move(commands);
        p.strokeWidth = t;
        out.items.append(DisplayItem(std::move(p), i, c));
    };

    // Each notation in the order the source gave it; names this layout does
    // not know draw nothing.
    for (const QString &name : notes) {
        if (name == QLatin1String("box")) {
            // The four bars lie inside the box, whose top is -H and bottom D with y downwards, so
            // the thickness does not enlarge the box.
            rect(0, -H, W, t);
            rect(0, D - t, W, t);
            rect(0, -H, t, H + D);
            rect(W - t, -H, t, H + D);
        } else if (name == QLatin1String("roundedbox")) {
            stroked(_roundedRect(-H, W, H + D, 0.2 * s));
        } else if (name == QLatin1String("circle")) {
            // The centre lies halfway between -H and D, which is above the baseline when H exceeds
            // D.
            stroked(_ellipse(W / 2, (D - H) / 2, W / 2, (H + D) / 2));
        } else if (name == QLatin1String("slash")) {
            // The slash is an ordinary symbol made on the spot with this node's span, and is
            // centred on the body instead of the padded box.
            const NodePtr slash = std::make_shared<SymbolNode>(node->span, QStringLiteral("/"), AtomType::ord);
            const Box g = _symbol(slash, ctx.withColor(c));
            out.items.append(g.itemsAt(left + (w - g.width) / 2, 0));
        } else if (name == QLatin1String("updiagonalstrike")) {
            // The strikes run over the body's own extent, from -u to d, and leave the padding
            // free.
            line(left, d, left + w, -u);
        } else if (name == QLatin1String("downdiagonalstrike")) {
            line(left, -u, left + w, d);
        } else if (name == QLatin1String("horizontalstrike")) {
            line(left, (d - u) / 2, left + w, (d - u) / 2);
        } else if (name == QLatin1String("verticalstrike")) {
            line(left + w / 2, -u, left + w / 2, d);
        } else if (name == QLatin1String("updiagonalarrow")) {
            // Shaft and head are paid for together, so the arrow is drawn whole or not at all.
            if (m_budget.spend(2))
                out.items.append(_arrowLine(ctx, c, i, left, d, left + w, -u, t));
        } else if (name == QLatin1String("actuarial")) {
            rect(0, -H, W, t);
            rect(W - t, -H, t, H + D);
        } else if (name == QLatin1String("phasorangle")) {
            line(0, D, left + 0.4 * s, -H);
            rect(0, D - t, W, t);
        } else if (name == QLatin1String("longdiv")) {
            rect(0, -H, W, t);
            // The curve starts and ends at x = 0 and bulges to half its control point, 0.15 * s,
            // which stays clear of the body that starts at least 0.3 * s in.
            stroked({MoveTo{0, -H}, QuadTo{0.3 * s, (D - H) / 2, 0, D}});
        } else if (name == QLatin1String("top")) {
            rect(0, -H, W, t);
        } else if (name == QLatin1String("bottom")) {
            rect(0, D - t, W, t);
        } else if (name == QLatin1String("left")) {
            rect(0, -H, t, H + D);
        } else if (name == QLatin1String("right")) {
            rect(W - t, -H, t, H + D);
        }
    }

    if (!n.to)
        return out;
    // An overprint shares the body's baseline and centre. It may raise the height and depth, but
    // the width stays that of the enclosure.
    if (notes.contains(QStringLiteral("overprint"))) {
        const Box over = nodeBox(n.to, ctx);
        out.items.append(over.itemsAt(left + (w - over.width) / 2, 0));
        out.height = nanMax(out.height, over.height);
        out.depth = nanMax(out.depth, over.depth);
        return out;
    }
    // A cancel-to target, set small above the upper right corner.
    const Box target = nodeBox(n.to, _upper(ctx));
    // The target's bottom ends 0.1 * s above the body's top: its baseline is moved up by u, by
    // that gap and by its own depth.
    return Box::vbox({BoxEntry{out, 0, 0}, BoxEntry{target, -(u + 0.1 * s + target.depth), W + 0.05 * s}});
}

} // namespace ivra::latex
