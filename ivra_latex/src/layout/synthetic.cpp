// Synthetic glyphs: the table of drawn symbols, the builders every drawer
// shares, and the symbols drawn in the display frame (most centred on the
// math axis): double ceilings and floors, circled and squared wedges, Y
// junctions, steep arrows, the octagon, photon and gluon lines, a bar with
// a stroke, the star of David, the double backslash, the earth sign, the
// whole note and the circled S.

#include "ivra_latex/src/layout/drawn_shapes.h"
#include "ivra_latex/src/layout/synthetic_p.h"

#include <numbers>
#include <cmath>

namespace ivra::latex {

namespace {

} // namespace

// Draws symbols from outlines and strokes computed in code. Each call makes a SymbolDrawer for one
// node and context, and draw picks a builder by code point, falling back to the stored dingbats.
// Builders work out points in display coordinates, with the baseline at y = 0, y growing downwards
// and the math axis at -a, then wrap them with stroked or filled and pass them to box, which
// charges the item budget. Builders that need a font glyph return nullopt when it is missing.
std::optional<Box> Engine::_synthetic(char32_t c, const NodePtr &node, const LayoutContext &ctx)
{
    return SymbolDrawer(*this, node, ctx).draw(c);
}

// The lengths s, a and theta share one unit, layout em at the current scale, so builders can add
// them freely; mu is 1/18 of the em, as in TeX.
SymbolDrawer::SymbolDrawer(Engine &engine, const NodePtr &node, const LayoutContext &ctx)
    : s(ctx.scale()), mu(ctx.scale() / 18), a(ctx.c(MathConstant::axisHeight)),
      theta(ctx.c(MathConstant::fractionRuleThickness)), m_engine(engine), m_node(node), m_ctx(ctx)
{
}

// Values from 0xF0001 up lie in a Unicode private use plane and serve as internal keys, so they
// must match the ones callers pass in. Keys without a case, such as 0xF0027, go on to the dingbat
// lookup.
std::optional<Box> SymbolDrawer::draw(char32_t c)
{
    switch (c) {
    case 0x2132:
        return turned(U'F', false);
    case 0x2141:
        return turned(0x1D5A6, true);
    case 0x24C8:
        return circledLetter();
    case 0x2641:
        return earth();
    case 0x244A:
        return doubleBackslash();
    case 0x1D15D:
        return wholeNote();
    case 0x2721:
        return starOfDavid();
    case 0x27CE:
        return circledWedge(false, true);
    case 0x27CF:
        return circledWedge(true, true);
    case 0x27CA:
        return barWithStroke();
    case 0xF0001:
        return doubleCeilFloor(true, true);
    case 0xF0002:
        return doubleCeilFloor(true, false);
    case 0xF0003:
        return doubleCeilFloor(false, true);
    case 0xF0004:
        return doubleCeilFloor(false, false);
    case 0xF0005:
        return circledWedge(true);
    case 0xF0006:
        return circledWedge(false);
    case 0xF0007:
        return junction(0);
    case 0xF0008:
        return junction(std::numbers::pi);
    case 0xF0009:
        return junction(-std::numbers::pi / 2);
    case 0xF000A:
        return steepArrow(3 * std::numbers::pi / 8);
    case 0xF000B:
        return steepArrow(5 * std::numbers::pi / 8);
    case 0xF000C:
        return steepArrow(-3 * std::numbers::pi / 8);
    case 0xF000D:
        return steepArrow(-5 * std::numbers::pi / 8);
    case 0xF000E:
        return octagon();
    case 0xF000F:
        return wave(false);
    case 0xF0010:
        return wave(true);
    case 0xF0011:
        return bagElement(false);
    case 0xF0012:
        return bagElement(true);
    case 0xF0013:
        return bagIntersection(false);
    case 0xF0014:
        return subbag(false);
    case 0xF0015:
        return subbag(true);
    case 0xF0016:
        return merge();
    case 0xF0017:
        return moo();
    case 0xF0018:
        return accumulate(true, false);
    case 0xF0019:
        return accumulate(false, false);
    case 0xF001A:
        return accumulate(false, true);
    case 0xF001B:
        return accumulate(true, true);
    case 0xF001C:
        return leftRightArrowEq();
    case 0xF001D:
        return bagIntersection(true);
    case 0xF001E:
        return bigParallel();
    case 0xF001F:
        return bell();
    case 0xF0020:
        return halfCircle(true);
    case 0xF0021:
        return halfCircle(false);
    case 0xF0022:
        return hexastar(false);
    case 0xF0023:
        return hexastar(true);
    case 0xF0024:
        return veryHighFrequency();
    case 0xF0025:
        return atariBox();
    case 0xF0026:
        return pentastar();
    case 0xF0029:
        return bracePiece(false, false);
    case 0xF002A:
        return bracePiece(true, false);
    case 0xF002B:
        return bracePiece(false, true);
    case 0xF002C:
        return bracePiece(true, true);
    case 0xF002D:
        return hook(true);
    case 0xF002E:
        return hook(false);
    default:
        return m_engine._dingbat(c, m_node, m_ctx);
    }
}

Box SymbolDrawer::box(double width, double height, double depth, QList<DisplayItem> items) const
{
    Box b;
    b.width = width;
    b.height = height;
    b.depth = depth;
    // The items are paid for together. If the budget refuses, the box keeps its dimensions and has
    // no ink, so the surrounding layout does not shift.
    if (m_engine.budget().spend(items.size()))
        b.items = std::move(items);
    return b;
}

// Turns the glyph upside down within its own height and depth. With mirror it is a half turn;
// without it, only top and bottom are swapped.
std::optional<Box> SymbolDrawer::turned(char32_t c, bool mirror)
{
    const MathFont &f = m_engine.font;
    const int g = f.glyph(c);
    if (!g)
        return std::nullopt;
    const GlyphMetrics &m = f.metrics(g);
    const double w = m.advance, h = m.height, d = m.depth;
    Commands path = outlineAt(
        g,
        [&](double x, double y) {
            const double xx = mirror ? w - f.em(x) : f.em(x);
            // Leaving y unnegated flips the glyph, and the shift by h - d puts it back in its box.
            // For h = 0.7 and d = 0.2, the top y = 0.7 lands at 0.2 below the baseline and the
            // bottom y = -0.2 at 0.7 above it.
            return std::pair(xx * s, (f.em(y) - (h - d)) * s);
        },
        f);
    return box(w * s, h * s, d * s, {filled(std::move(path))});
}

std::optional<Box> SymbolDrawer::reflected(char32_t c)
{
    const MathFont &f = m_engine.font;
    const int g = f.glyph(c);
    if (!g)
        return std::nullopt;
    const GlyphMetrics &m = f.metrics(g);
    // Reflecting about the middle of the advance swaps the side bearings too, so width, height and
    // depth carry over unchanged.
    Commands path = outlineAt(
        g, [&](double x, double y) { return std::pair((m.advance - f.em(x)) * s, -f.em(y) * s); }, f);
    return box(m.advance * s, m.height * s, m.depth * s, {filled(std::move(path))});
}

// Converts between y upwards and y downwards; applying it twice restores the input.
Commands SymbolDrawer::up(const Commands &commands)
{
    Commands out;
    out.reserve(commands.size());
    for (const PathCommand &c : commands)
        out.push_back(mapCommand(c, [](double x, double y) { return std::pair(x, -y); }));
    return out;
}

// Reflects about width / 2, so a drawing that fills 0 to width stays in that range.
Commands SymbolDrawer::mirrored(const Commands &commands, double width)
{
    Commands out;
    out.reserve(commands.size());
    for (const PathCommand &c : commands)
        out.push_back(mapCommand(c, [width](double x, double y) { return std::pair(width - x, y); }));
    return out;
}

// Takes commands with y upwards, unlike stroked and filled, and flips them itself after measuring.
Box SymbolDrawer::strokedBox(const Commands &commands, double width, std::optional<double> stroke) const
{
    const double t = stroke ? *stroke : 1.2 * theta;
    // Starting at 0 keeps the baseline inside the box even when all points lie on one side of it.
    double top = 0, bottom = 0;
    for (const PathCommand &c : commands) {
        // mapCommand serves only to visit the points; its result is dropped.
        mapCommand(c, [&](double x, double y) {
            top = std::max(top, y);
            bottom = std::min(bottom, y);
            return std::pair(x, y);
        });
    }
    // Half the pen width is added at both ends. Points from -0.1 to 0.6 with a stroke of 0.04 give
    // height 0.62 and depth 0.12.
    return box(width, top + t / 2, t / 2 - bottom, {stroked(up(commands), t)});
}

DisplayItem SymbolDrawer::stroked(Commands display, std::optional<double> stroke) const
{
    PathItem p;
    p.commands = std::move(display);
    p.strokeWidth = stroke ? *stroke : 1.2 * theta;
    return DisplayItem(std::move(p), m_engine.info(m_node), m_ctx.color);
}

DisplayItem SymbolDrawer::filled(Commands display) const
{
    PathItem p;
    p.commands = std::move(display);
    p.fill = true;
    return DisplayItem(std::move(p), m_engine.info(m_node), m_ctx.color);
}

// ------------------------------------------------------- drawn on the axis

Box SymbolDrawer::circledWedge(bool vee, bool square)
{
    const double r = 0.32 * s;
    // The 0.06 em margin on each side makes the width 2 * 0.38 = 0.76 em. Height a + r and depth r
    // - a then describe a frame centred on the axis.
    const double cx = 0.06 * s + r, cy = -a;
    Commands c;
    if (square)
        c = {MoveTo{cx - r, cy - r}, LineTo{cx + r, cy - r}, LineTo{cx + r, cy + r}, LineTo{cx - r, cy + r},
             ClosePath{}};
    else
        c = drawn::circle(cx, cy, r);
    // Larger y is lower on the page, so the vee has its apex below the centre and its ends above.
    // The ends lie about 0.83 r from the centre, which keeps the wedge clear of the circle.
    const double apex = vee ? cy + 0.62 * r : cy - 0.62 * r;
    const double ends = vee ? cy - 0.62 * r : cy + 0.62 * r;
    c.push_back(MoveTo{cx - 0.55 * r, ends});
    c.push_back(LineTo{cx, apex});
    c.push_back(LineTo{cx + 0.55 * r, ends});
    return box(2 * cx, a + r, r - a, {stroked(std::move(c))});
}

Box SymbolDrawer::doubleCeilFloor(bool ceiling, bool left)
{
    const double b = 0.08 * s, c = 0.3 * s;
    // The outer bar is on the side away from the content, and the short bar runs from it across
    // the inner one. For a left delimiter, outer, inner and end are 0.08, 0.20 and 0.38 em; for a
    // right one 0.38, 0.26 and 0.08.
    const double outer = left ? b : b + c;
    const double inner = left ? b + 0.12 * s : b + c - 0.12 * s;
    const double end = left ? b + c : b;
    const double bar = ceiling ? -0.75 * s : 0.25 * s;
    Commands k = {MoveTo{outer, -0.75 * s}, LineTo{outer, 0.25 * s}, MoveTo{inner, -0.75 * s},
                  LineTo{inner, 0.25 * s},  MoveTo{outer, bar},       LineTo{end, bar}};
    return box(0.46 * s, 0.75 * s, 0.25 * s, {stroked(std::move(k))});
}

Box SymbolDrawer::junction(double th)
{
    const double f = 0.32 * s;
    const double cx = 0.06 * s + f, cy = -a;
    Commands c;
    // Three arms 120 degrees apart, each pointing along (-cos, -sin) in downward y. An angle of 0
    // gives one arm to the left and two to the right, pi the reverse, and -pi/2 one arm down and
    // two up.
    for (const double phi : {th, th + 2 * std::numbers::pi / 3, th - 2 * std::numbers::pi / 3}) {
        c.push_back(MoveTo{cx, cy});
        c.push_back(LineTo{cx - f * std::cos(phi), cy - f * std::sin(phi)});
    }
    return box(2 * cx, a + f, f - a, {stroked(std::move(c))});
}

Box SymbolDrawer::steepArrow(double th)
{
    const double l = 0.9 * s;
    // The horizontal run of the shaft plus 0.1 em on each side: at 3 * pi / 8 that is about 0.34 +
    // 0.2 = 0.54 em.
    const double w = l * std::abs(std::cos(th)) + 0.2 * s;
    // Tail and tip lie symmetrically about the axis. Since y grows downwards, a positive angle
    // needs the minus sign at the tip to point up.
    const double tx = w / 2 - l * std::cos(th) / 2, ty = -a + l * std::sin(th) / 2;
    const double px = w / 2 + l * std::cos(th) / 2, py = -a - l * std::sin(th) / 2;
    // The direction from the tip back along the shaft; the two head strokes open 0.45 radians to
    // either side of it.
    const double beta = std::atan2(-std::sin(th), std::cos(th)) + std::numbers::pi;
    const double arm = 0.18 * s;
    Commands c = {MoveTo{tx, ty},
                  LineTo{px, py},
                  MoveTo{px + arm * std::cos(beta + 0.45), py + arm * std::sin(beta + 0.45)},
                  LineTo{px, py},
                  LineTo{px + arm * std::cos(beta - 0.45), py + arm * std::sin(beta - 0.45)}};
    // Half the vertical run of the 0.9 em shaft, so height and depth follow the angle.
    const double half = 0.45 * s * std::abs(std::sin(th));
    return box(w, a + half, half - a, {stroked(std::move(c))});
}

Box SymbolDrawer::octagon()
{
    const double r = 0.35 * s;
    const double cx = 0.05 * s + r, cy = -a;
    Commands c;
    for (int i = 0; i <= 8; ++i) {
        // The offset of pi / 8 makes the top, bottom and sides flat instead of putting corners
        // there. The ninth point repeats the first and closes the outline.
        const double phi = i * std::numbers::pi / 4 + std::numbers::pi / 8;
        const double x = cx + r * std::cos(phi), y = cy + r * std::sin(phi);
        if (i == 0)
            c.push_back(MoveTo{x, y});
        else
            c.push_back(LineTo{x, y});
    }
    return box(0.8 * s, a + r, r - a, {stroked(std::move(c))});
}

Box SymbolDrawer::wave(bool loops)
{
    const double w = 1.2 * s, e = w / 4, k = 0.12 * s, y0 = -a;
    Commands c = {MoveTo{0, y0}};
    for (int j = 0; j < 4; ++j) {
        const double f = j * e;
        if (!loops) {
            // Alternate cells swing up and down, starting upwards. A cubic whose two control
            // points share one offset reaches 3/4 of it, so 1.3 * k peaks at 0.975 * k, just
            // within the k used for the box.
            const double sigma = j % 2 ? 1 : -1;
            c.push_back(CubicTo{f + e / 3, y0 + 1.3 * sigma * k, f + 2 * e / 3, y0 + 1.3 * sigma * k, f + e, y0});
            continue;
        }
        // A cycloid whose lambda exceeds rho runs backwards for part of each turn, which makes the
        // loops. It is back on the axis after every full turn, so the cells join without a gap.
        const double rho = e / (2 * std::numbers::pi), lambda = 2.2 * rho;
        for (int i = 1; i <= 24; ++i) {
            const double g = 2 * std::numbers::pi * i / 24;
            c.push_back(LineTo{f + rho * g - lambda * std::sin(g), y0 - lambda * (1 - std::cos(g))});
        }
    }
    // A loop peaks at 2 * lambda = 4.4 * rho above the axis. The depth k - a may be negative: with
    // a = 0.25 em it is -0.13 em, a box ending above the baseline.
    const double height = loops ? a + 4.4 * e / (2 * std::numbers::pi) : a + k;
    return box(w, height, k - a, {stroked(std::move(c))});
}

Box SymbolDrawer::barWithStroke()
{
    // The upright has a fixed span from 0.75 em above to 0.25 em below the baseline, while the
    // cross stroke follows the font's axis.
    Commands c = {MoveTo{0.25 * s, -0.75 * s}, LineTo{0.25 * s, 0.25 * s}, MoveTo{0.25 * s - 0.14 * s, -a},
                  LineTo{0.25 * s + 0.14 * s, -a}};
    return box(0.5 * s, 0.75 * s, 0.25 * s, {stroked(std::move(c))});
}

Box SymbolDrawer::starOfDavid()
{
    const double r = 0.38 * s;
    const double cx = 0.06 * s + r, cy = -a;
    Commands c;
    // The first triangle points up and the second down, as -pi / 2 is upwards here. Each is closed
    // separately, so no line joins the two.
    for (const double phi0 : {-std::numbers::pi / 2, std::numbers::pi / 2}) {
        for (int i = 0; i < 3; ++i) {
            const double phi = phi0 + i * 2 * std::numbers::pi / 3;
            const double x = cx + r * std::cos(phi), y = cy + r * std::sin(phi);
            if (i == 0)
                c.push_back(MoveTo{x, y});
            else
                c.push_back(LineTo{x, y});
        }
        c.push_back(ClosePath{});
    }
    return box(0.88 * s, a + r, r - a, {stroked(std::move(c))});
}

Box SymbolDrawer::doubleBackslash()
{
    // The second stroke is the first moved right by e; margins, shift and slant add up to 0.08 +
    // 0.22 + 0.4 + 0.08 = 0.78 em.
    const double c = 0.08 * s, d = 0.4 * s, e = 0.22 * s;
    Commands k = {MoveTo{c, -0.75 * s}, LineTo{c + d, 0.25 * s}, MoveTo{c + e, -0.75 * s},
                  LineTo{c + e + d, 0.25 * s}};
    return box(0.78 * s, 0.75 * s, 0.25 * s, {stroked(std::move(k))});
}

Box SymbolDrawer::earth()
{
    const double r = 0.2 * s, t = 1.5 * theta;
    const double w = 2 * r + t + 0.1 * s;
    // The circle is lifted by half the stroke so that its outer edge rests exactly on the
    // baseline, which is why the depth is 0.
    const double cx = w / 2, cy = -r - t / 2;
    Commands c = drawn::circle(cx, cy, r);
    c.push_back(MoveTo{cx, cy - r});
    c.push_back(LineTo{cx, cy - r - 0.4 * s});
    // With r = 0.2 em, cy - 2 * r is halfway up the 0.4 em stem.
    c.push_back(MoveTo{cx - 0.14 * s, cy - 2 * r});
    c.push_back(LineTo{cx + 0.14 * s, cy - 2 * r});
    return box(w, 2 * r + 0.4 * s + t, 0, {stroked(std::move(c), t)});
}

Box SymbolDrawer::wholeNote()
{
    const double cx = 0.05 * s + 0.26 * s, cy = -0.17 * s;
    constexpr double k = drawn::kQuarterBezier;
    const auto ellipse = [&](double rx, double ry, double psi, bool reversed) {
        // Twelve points around the ellipse with the first repeated at the end: every third is a
        // curve end, and those between are control points. Tilt and centre are applied in at.
        const double px[13] = {rx, rx, k * rx, 0, -k * rx, -rx, -rx, -rx, -k * rx, 0, k * rx, rx, rx};
        const double py[13] = {0, k * ry, ry, ry, ry, k * ry, 0, -k * ry, -ry, -ry, -ry, -k * ry, 0};
        const auto at = [&](int i) {
            return std::pair(cx + px[i] * std::cos(psi) - py[i] * std::sin(psi),
                             cy + px[i] * std::sin(psi) + py[i] * std::cos(psi));
        };
        Commands c;
        const auto [x0, y0] = at(0);
        c.push_back(MoveTo{x0, y0});
        for (int q = 0; q < 4; ++q) {
            // The reversed order uses points 11, 10, 9 for the first quarter and 2, 1, 0 for the
            // last, tracing the same ellipse the other way round.
            const int i1 = reversed ? 11 - 3 * q : 3 * q + 1;
            const int i2 = reversed ? 10 - 3 * q : 3 * q + 2;
            const int i3 = reversed ? 9 - 3 * q : 3 * q + 3;
            const auto [x1, y1] = at(i1);
            const auto [x2, y2] = at(i2);
            const auto [x3, y3] = at(reversed && q == 3 ? 0 : i3);
            c.push_back(CubicTo{x1, y1, x2, y2, x3, y3});
        }
        c.push_back(ClosePath{});
        return c;
    };
    Commands c = ellipse(0.26 * s, 0.17 * s, 0, false);
    // The tilted inner ellipse runs opposite to the outer one and lies inside it, so the windings
    // cancel there and the fill leaves a hole. Both contours must stay in one path for this.
    for (const PathCommand &p : ellipse(0.11 * s, 0.15 * s, -0.6, true))
        c.push_back(p);
    return box(0.62 * s, 0.34 * s, 0, {filled(std::move(c))});
}

std::optional<Box> SymbolDrawer::circledLetter()
{
    const MathFont &f = m_engine.font;
    const int g = f.glyph(U'S');
    if (!g)
        return std::nullopt;
    const GlyphMetrics &m = f.metrics(g);
    const double w = m.advance, h = m.height, d = m.depth;
    const double r = 0.45 * s;
    const double width = 2 * r + theta + 0.1 * s;
    // The circle is centred at half the height of a full-size S, so the symbol lines up with
    // capitals. With h = 0.7, theta = 0.04 and scale 1, the height is 0.35 + 0.45 + 0.02 = 0.82
    // and the depth 0.12.
    const double cx = width / 2, cy = -h * s / 2;
    Commands letter = outlineAt(
        g,
        [&](double x, double y) {
            // The letter is set at 0.7 of its size, with the middle of its advance and of its ink
            // height moved to the circle's centre.
            return std::pair((cx / s - 0.7 * w / 2 + 0.7 * f.em(x)) * s,
                             cy - (0.7 * f.em(y) - 0.7 * (h - d) / 2) * s);
        },
        f);
    // Ring and letter are two items, as one is stroked and the other filled; the budget grants
    // both or neither.
    return box(width, h * s / 2 + r + theta / 2, r + theta / 2 - h * s / 2,
               {stroked(drawn::circle(cx, cy, r), theta), filled(std::move(letter))});
}

} // namespace ivra::latex
