// Symbols with combining marks: the base is set like any symbol, then each
// mark in turn is placed on what was built so far: overlays centred on the
// ink, other marks attached by the top-accent points (and raised over tall
// bases), enclosing marks drawn as an outline around everything so far.

#include "ivra_latex/src/layout/drawn_shapes.h"
#include "ivra_latex/src/layout/engine_p.h"

#include <algorithm>

namespace ivra::latex {

namespace {

bool isEnclosing(char32_t c)
{
    // U+20E1 is an arrow above the base, so it is left out of the range and placed like an accent.
    return c >= 0x20DD && c <= 0x20E4 && c != 0x20E1;
}

bool isOverlay(char32_t c)
{
    switch (c) {
    case 0x334:
    case 0x335:
    case 0x336:
    case 0x337:
    case 0x338:
    case 0x20D2:
    case 0x20D3:
    case 0x20D8:
    case 0x20D9:
    case 0x20DA:
    case 0x20E5:
    case 0x20E6:
    case 0x20EA:
    case 0x20EB:
        return true;
    default:
        return false;
    }
}

// A mark higher than this (em of its font) stands above the baseline.
constexpr double kAboveMark = 0.05;
// Clear space between the base and the outline, in em.
constexpr double kEncloseMargin = 0.12;

} // namespace

// The node must be a SymbolNode, because the cast is unchecked, and cps must hold at least the
// base. Each mark sees the box as the marks before it left it, so the order of cps decides what is
// stacked or enclosed.
Box Engine::_marked(const NodePtr &node, const std::vector<char32_t> &cps, const LayoutContext &ctx)
{
    const auto &symbol = static_cast<const SymbolNode &>(*node);
    const double s = ctx.scale();
    const char32_t base = cps.front();
    Box b = _symbol(std::make_shared<SymbolNode>(node->span, QString::fromUcs4(&base, 1), symbol.atom), ctx);
    const MathFont &fallback = MathFont::stixTwo();
    for (size_t k = 1; k < cps.size(); ++k) {
        const char32_t m = cps[k];
        if (isEnclosing(m)) {
            // The new box replaces the old one, so later marks are centred on the outline's width
            // and an accent is raised over the outline.
            b = _enclosed(b, m, node, ctx);
            continue;
        }
        const MathFont *f = &font;
        int g = font.glyph(m);
        // Glyph 0 means the font lacks the mark. The fallback is then tried, and a mark that
        // neither font has is dropped while the base stays.
        if (!g && &font != &fallback) {
            f = &fallback;
            g = fallback.glyph(m);
        }
        if (!g)
            continue;
        const Box mark = Stretcher(*f, &budget()).glyphBox(g, info(node), s, false).decorate(ctx.color);
        const GlyphMetrics &metrics = f->metrics(g);
        double dx = 0, dy = 0;
        if (isOverlay(m)) {
            // Puts the middle of the mark's ink on the middle of the base. With width 0.6, ink
            // from -0.4 to 0 and s = 1, dx is 0.3 + 0.2 = 0.5, so the ink runs from 0.1 to 0.5.
            dx = b.width / 2 - (metrics.inkLeft + metrics.inkRight) / 2 * s;
        } else {
            // Half the width plus accentShift is the base's own accent point; the mark's accent
            // point is moved onto it.
            dx = b.width / 2 + b.accentShift - metrics.topAccent * s;
            // y runs downwards, so a negative dy raises the mark by what the base has above the
            // x-height: height 0.7 over x-height 0.45 gives -0.25. Marks below the baseline keep
            // dy = 0.
            if (metrics.height > kAboveMark)
                dy = -std::max(0.0, b.height - f->xHeight() * s);
        }
        // The grown height is what makes a second accent stack above the first. The width stays
        // that of the base.
        b.height = nanMax(b.height, mark.height - dy);
        b.depth = nanMax(b.depth, mark.depth + dy);
        b.items.append(mark.itemsAt(dx, dy));
    }
    return b;
}

Box Engine::_enclosed(const Box &b, char32_t mark, const NodePtr &node, const LayoutContext &ctx)
{
    const double s = ctx.scale();
    const double w = b.width, h = b.height, d = b.depth;
    const double t = ctx.c(MathConstant::fractionRuleThickness);
    const double g = w / 2;
    const double q = kEncloseMargin * s;
    // Half the larger of width and total height, plus the margin: w = 0.6, h = 0.7, d = 0.2 and s
    // = 1 give 0.45 + 0.12 = 0.57.
    const double radius = std::max(g, (h + d) / 2) + q;
    const double cx = g + q;
    const double cy = (d - h) / 2;

    std::vector<PathCommand> outline;
    // Half extents of the outline, o vertical and a horizontal, from which the box is sized below.
    double o = radius, a = radius;
    switch (mark) {
    case 0x20DD:
    case 0x20E0:
        o = a = 1.1 * radius;
        outline = drawn::circle(cx, cy, o);
        if (mark == 0x20E0) {
            outline.push_back(MoveTo{cx - 0.7071 * o, cy - 0.7071 * o});
            outline.push_back(LineTo{cx + 0.7071 * o, cy + 0.7071 * o});
        }
        break;
    case 0x20DF:
        o = a = 1.4 * radius;
        outline = {MoveTo{cx, cy - o}, LineTo{cx + o, cy}, LineTo{cx, cy + o}, LineTo{cx - o, cy}, ClosePath{}};
        break;
    case 0x20E4:
        o = 1.3 * radius;
        a = 1.5 * radius;
        outline = {MoveTo{cx, cy - o}, LineTo{cx + a, cy + 0.75 * o}, LineTo{cx - a, cy + 0.75 * o}, ClosePath{}};
        break;
    default: {
        // A square, a screen or a keycap.
        const double R = radius;
        // With r = 0 the square keeps sharp corners and the arcs are skipped.
        const double r = mark == 0x20DE ? 0 : 0.25 * R;
        outline.push_back(MoveTo{cx - R + r, cy - R});
        outline.push_back(LineTo{cx + R - r, cy - R});
        if (r > 0)
            outline.push_back(drawn::quarter(true, cx + R - r, cy - R, cx + R, cy - R + r));
        outline.push_back(LineTo{cx + R, cy + R - r});
        if (r > 0)
            outline.push_back(drawn::quarter(false, cx + R, cy + R - r, cx + R - r, cy + R));
        outline.push_back(LineTo{cx - R + r, cy + R});
        if (r > 0)
            outline.push_back(drawn::quarter(true, cx - R + r, cy + R, cx - R, cy + R - r));
        outline.push_back(LineTo{cx - R, cy - R + r});
        if (r > 0)
            outline.push_back(drawn::quarter(false, cx - R, cy - R + r, cx - R + r, cy - R));
        outline.push_back(ClosePath{});
        if (mark == 0x20E3) {
            outline.push_back(MoveTo{cx - R + r, cy + 0.85 * R});
            outline.push_back(LineTo{cx + R - r, cy + 0.85 * R});
        }
        o = a = R;
        break;
    }
    }

    Box out;
    // Half the width is the outline's half extent, or the base plus margin if that is larger, with
    // the stroke added on both sides.
    out.width = 2 * (q + std::max(g, a - q) + t);
    out.height = nanMax(h, o - cy + t);
    out.depth = nanMax(d, cy + o + t);
    out.items = b.itemsAt((out.width - w) / 2, 0);
    // When the budget refuses, the outline is left out but the box keeps its enlarged size.
    if (m_budget.spend(1)) {
        PathItem p;
        p.strokeWidth = t;
        const double dx = out.width / 2 - cx;
        for (const PathCommand &c : outline)
            p.commands.push_back(PathItem::move(c, dx, 0));
        out.items.append(DisplayItem(std::move(p), info(node), ctx.color));
    }
    return out;
}

} // namespace ivra::latex
