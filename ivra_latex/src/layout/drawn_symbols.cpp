// Upright drawn symbols, built upwards from the baseline out of straight
// strokes and quarter curves and then stroked into a box: hooks and brace
// pieces, the bag signs, merge and moo, the accumulate arrows, an arrow
// over a bar, the big parallel, half circles, stars, the very-high-
// frequency sign, and two filled pictographs (bell and atari box).

#include "ivra_latex/src/layout/drawn_shapes.h"
#include "ivra_latex/src/layout/synthetic_p.h"

#include <numbers>
#include <cmath>

namespace ivra::latex {

namespace {

// The curve sets off level and lands upright: H(0, 0, 1, 1) has the control points (0.5523, 0) and
// (1, 0.4477).
PathCommand H(double x0, double y0, double x1, double y1)
{
    return drawn::quarter(true, x0, y0, x1, y1);
}

// The mirror case of H sets off upright and lands level: V(0, 0, 1, 1) has the control points (0,
// 0.5523) and (0.4477, 1). An H followed by a V joins smoothly, because both are upright at the
// shared point.
PathCommand V(double x0, double y0, double x1, double y1)
{
    return drawn::quarter(false, x0, y0, x1, y1);
}

} // namespace

// The bag's top lies at a + (S + t) / 2 and the bar below it at a - (S + t) / 2, so the pair is
// centred on height a.
Box SymbolDrawer::subbag(bool mirror)
{
    const double S = bagSpread(), t = 0.2155 * s;
    const double x0 = 1.5 * mu, x1 = 14 * mu - 1.5 * mu;
    const double top = a + (S + t) / 2, bottom = top - S, mid = (top + bottom) / 2;
    // The plus sits two fifths of the way from the open end to the curved one. Its half length p
    // leaves 0.12 * s free above and below, since mid + p = top - 0.12 * s.
    const double ex = x1 + 0.4 * (x0 - x1), p = (S - 0.24 * s) / 2;
    Commands c = {MoveTo{x1, top},       LineTo{7 * mu, top},   H(7 * mu, top, x0, mid),
                  V(x0, mid, 7 * mu, bottom), LineTo{x1, bottom}, MoveTo{ex, mid + p},
                  LineTo{ex, mid - p},   MoveTo{ex - p, mid},   LineTo{ex + p, mid},
                  MoveTo{x0, bottom - t}, LineTo{x1, bottom - t}};
    return strokedBox(mirror ? mirrored(c, 14 * mu) : c, 14 * mu);
}

// A half circle of radius r joins a full-length lower arm to an upper arm that ends at 0.6 * w.
// With s = 1 the upper arm runs from x = 0.11 to 0.18.
Box SymbolDrawer::hook(bool left)
{
    const double w = 0.3 * s, r = 0.11 * s;
    Commands c = {MoveTo{w, a}, LineTo{r, a}, H(r, a, 0, a + r), V(0, a + r, r, a + 2 * r), LineTo{0.6 * w, a + 2 * r}};
    return strokedBox(left ? c : mirrored(c, w), w);
}

// The sign of e decides whether the curved end points above or below the baseline. The curve
// starts t / 2 in from the edge, so that half the thickness handed to strokedBox still fits inside
// the box.
Box SymbolDrawer::bracePiece(bool mirror, bool up)
{
    const double t = 0.08 * s, c = 0.2 * s, e = up ? c : -c;
    Commands k = {MoveTo{t / 2, e}, V(t / 2, e, c + t / 2, 0), LineTo{0.45 * s, 0}};
    return strokedBox(mirror ? mirrored(k, 0.45 * s) : k, 0.45 * s, t);
}

Box SymbolDrawer::pentastar()
{
    // The centre height is also the length of the spokes, so the upright spoke ends at 2 * y = a +
    // 6 * mu. The other four follow at steps of 72 degrees.
    const double y = (a + 6 * mu) / 2;
    Commands c;
    for (int i = 0; i < 5; ++i) {
        const double phi = std::numbers::pi / 2 + 2 * std::numbers::pi * i / 5;
        c.push_back(MoveTo{7 * mu, y});
        c.push_back(LineTo{7 * mu + y * std::cos(phi), y + y * std::sin(phi)});
    }
    return strokedBox(c, 14 * mu, 0.8 * theta);
}

Box SymbolDrawer::veryHighFrequency()
{
    const double amplitude = 0.45 * a, delta = (a + 0.04 * s) / 3;
    Commands c;
    for (const double offset : {-delta, 0.0, delta}) {
        // Each wave is one full sine period drawn as 32 straight segments, from x = mu to x = 13 *
        // mu. The MoveTo at k = 0 keeps the three waves from being joined.
        for (int k = 0; k <= 32; ++k) {
            const double x = mu + 12 * mu * k / 32, y = a + offset + amplitude * std::sin(2 * std::numbers::pi * k / 32);
            if (k == 0)
                c.push_back(MoveTo{x, y});
            else
                c.push_back(LineTo{x, y});
        }
    }
    return strokedBox(c, 14 * mu);
}

Box SymbolDrawer::hexastar(bool vertical)
{
    // Three lines of half length R cross at 60 degrees. With one line upright the widest reach is
    // 2 * R * cos(30 degrees) = 2.3 * a; with one line level it is 2 * R, about 2.65 * a. The
    // width adds mu on both sides of that.
    const double R = 2.3 * a / std::sqrt(3.0);
    const double w = (vertical ? 2.3 : 2.65) * a + 2 * mu;
    Commands c;
    for (int k = 0; k < 3; ++k) {
        const double phi = k * std::numbers::pi / 3 + (vertical ? std::numbers::pi / 2 : 0);
        c.push_back(MoveTo{w / 2 - R * std::cos(phi), a - R * std::sin(phi)});
        c.push_back(LineTo{w / 2 + R * std::cos(phi), a + R * std::sin(phi)});
    }
    return strokedBox(c, w, 0.8 * theta);
}

Box SymbolDrawer::halfCircle(bool left)
{
    // The bulge reaches x = mu on the left or x = 13 * mu on the right, while the straight side
    // stays at 7 * mu.
    const double r = 6 * mu, e = left ? 7 * mu - r : 7 * mu + r;
    Commands c = {MoveTo{7 * mu, a + r}, LineTo{7 * mu, a - r}, H(7 * mu, a - r, e, a), V(e, a, 7 * mu, a + r)};
    return strokedBox(c, 14 * mu, 0.8 * theta);
}

Box SymbolDrawer::bigParallel()
{
    const bool display = m_ctx.style == MathStyle::display;
    const double h = display ? 1.4 * s : s, w = (display ? 10 : 8) * mu;
    Commands c = {MoveTo{mu, 0}, LineTo{mu, h}, MoveTo{w - mu, 0}, LineTo{w - mu, h}};
    return m_engine._centerOnAxis(strokedBox(c, w, 0.065 * s), m_ctx);
}

Box SymbolDrawer::leftRightArrowEq()
{
    // The arrow runs e above height a and the bar e below it, a distance of 0.2155 * s. The four
    // barbs reach back h and spread k to either side of the shaft.
    const double d = 0.75 * mu, e = 0.2155 * s / 2, f = a + e, g = 14 * mu - d, h = 3 * mu, k = 0.24 * 0.694 * s;
    Commands c = {MoveTo{d, f},         LineTo{g, f},         MoveTo{g - h, f + k}, LineTo{g, f},
                  LineTo{g - h, f - k}, MoveTo{h + d, f + k}, LineTo{d, f},         LineTo{h + d, f - k},
                  MoveTo{mu, a - e},    LineTo{13 * mu, a - e}};
    return strokedBox(c, 14 * mu);
}

// Two curves rise from the feet at depth h and meet at the apex (d, m). The heads go either on the
// apex or on both feet.
Box SymbolDrawer::accumulate(bool apexHead, bool upsideDown)
{
    const double w = 12 * mu, d = w / 2, e = 0.6 * d, L = 0.2 * s, h = 0.194 * s, m = 0.694 * s;
    const double b = m - (0.431 * s + h), o = 0.6 * (b + h) - h, q = b + 0.3 * (m - b);
    Commands c = {MoveTo{0, -h}, CubicTo{e, o, d, q, d, m}, MoveTo{w, -h}, CubicTo{w - e, o, d, q, d, m}};
    // The barbs are found by turning the direction (dx, dy) round and swinging 0.6 radians to
    // either side, so the caller passes the way the arrow points.
    const auto head = [&](double x, double y, double dx, double dy) {
        const double beta = std::atan2(dy, dx) + std::numbers::pi;
        c.push_back(MoveTo{x + L * std::cos(beta + 0.6), y + L * std::sin(beta + 0.6)});
        c.push_back(LineTo{x, y});
        c.push_back(LineTo{x + L * std::cos(beta - 0.6), y + L * std::sin(beta - 0.6)});
    };
    if (apexHead) {
        head(d, m, 0, 1);
    } else {
        // At a foot the direction is the foot minus its curve's first control point, which is the
        // tangent there: (0, -h) - (e, o) = (-e, -h - o).
        head(0, -h, -e, -h - o);
        head(w, -h, e, -h - o);
    }
    // The flip comes after the heads are added, so that they turn over too. It swaps the heights m
    // and -h and so keeps the symbol's extent.
    if (upsideDown) {
        for (PathCommand &k : c)
            k = mapCommand(k, [&](double x, double y) { return std::pair(x, (m - h) - y); });
    }
    return strokedBox(c, w);
}

Box SymbolDrawer::moo()
{
    // f lies two fifths of the way from the tip b to the stem d, here at 4 * mu, and f2 is its
    // mirror image at 10 * mu. The right branch repeats the left one's control points mirrored.
    const double w = 14 * mu, d = w / 2, b = 2 * mu, f = b + 0.4 * (d - b), f2 = w - f, g = 0.3 * a;
    Commands c = {MoveTo{d, 2 * a},
                  LineTo{d, a},
                  CubicTo{d, 0.45 * a, f + 0.55 * (d - f), 0, f, 0},
                  CubicTo{f - 0.55 * (f - b), 0, b, 0.55 * g, b, g},
                  MoveTo{d, a},
                  CubicTo{d, 0.45 * a, f2 - 0.55 * (f2 - d), 0, f2, 0},
                  CubicTo{f2 + 0.55 * (w - b - f2), 0, w - b, 0.55 * g, w - b, g},
                  MoveTo{b, a},
                  LineTo{w - b, a}};
    return strokedBox(c, w);
}

Box SymbolDrawer::merge()
{
    // The second peak is the first one shifted right by D = c - d, which puts its right foot
    // exactly on c. D is smaller than d - b, so the peaks overlap.
    const double b = 1.1 * mu, c = 16 * mu - b, d = b + 0.65 * (c - b), e = (b + d) / 2, T = 0.694 * s, D = c - d;
    Commands k = {MoveTo{b, 0}, LineTo{e, T}, LineTo{d, 0}, MoveTo{b + D, 0}, LineTo{e + D, T}, LineTo{c, 0}};
    return strokedBox(k, 16 * mu);
}

Box SymbolDrawer::bagIntersection(bool big)
{
    const bool display = m_ctx.style == MathStyle::display;
    const double w = big ? (display ? 20 : 15) * mu : 12 * mu;
    const double h = big ? (display ? 1.4 * s : s) : 0.5552 * s;
    const double t = big ? 0.065 * s : 1.2 * theta;
    // The inset g fixes the plus sign's level bar, and k, half that bar, is reused for the upright
    // one, so both have the same length.
    const double g = mu + 2 * (big ? t : 0.04 * s);
    const double k = (w - 2 * g) / 2;
    Commands c = {MoveTo{mu, 0},
                  LineTo{mu, 2 * h / 3},
                  V(mu, 2 * h / 3, w / 2, h),
                  H(w / 2, h, w - mu, 2 * h / 3),
                  LineTo{w - mu, 0},
                  MoveTo{g, 0.47 * h},
                  LineTo{w - g, 0.47 * h},
                  MoveTo{w / 2, 0.47 * h - k},
                  LineTo{w / 2, 0.47 * h + k}};
    const Box b = strokedBox(c, w, t);
    return big ? m_engine._centerOnAxis(b, m_ctx) : b;
}

Box SymbolDrawer::bagElement(bool mirror)
{
    const double S = bagSpread(), w = 12 * mu, x0 = 1.5 * mu, x1 = w - 1.5 * mu, xm = w / 2 + mu, top = a + S / 2;
    // The upright bar stands 47 percent of the way from the open end to the curved one and stops
    // 0.12 * s short of the top and bottom arms.
    const double xb = x1 + 0.47 * (x0 - x1);
    Commands c = {MoveTo{x1, top},   LineTo{xm, top},         H(xm, top, x0, a),
                  V(x0, a, xm, a - S / 2), LineTo{x1, a - S / 2}, MoveTo{x0, a},
                  LineTo{x1, a},     MoveTo{xb, top - 0.12 * s}, LineTo{xb, a - S / 2 + 0.12 * s}};
    return strokedBox(mirror ? mirrored(c, w) : c, w);
}

Box SymbolDrawer::bell()
{
    const double w = 1.7 * a + mu, e = w / 2, f = mu + (e - mu) / 3, f2 = w - f, R = w - mu;
    // The outline passes the waist (f, g) with h and l on the same x, which keeps the side upright
    // and smooth there; f2 and R mirror f and mu.
    const double r = 0.06 * s + 1.5 * mu, T = 1.9 * a, g = (r + T) / 2, h = g - 0.5 * (g - r), l = g + 0.55 * (T - g);
    Commands body = up({MoveTo{mu, 1.5 * mu},
                        LineTo{mu, r},
                        CubicTo{mu + 0.8 * (f - mu), r, f, h, f, g},
                        CubicTo{f, l, e - 0.6 * (e - f), T, e, T},
                        CubicTo{e + 0.6 * (f2 - e), T, f2, l, f2, g},
                        CubicTo{f2, h, R - 0.8 * (R - f2), r, R, r},
                        LineTo{R, 1.5 * mu},
                        ClosePath{}});
    // The circle is appended after up(), so its centre is given with y downwards: -0.8 * mu lies
    // above the baseline and the circle just touches it.
    for (const PathCommand &c : drawn::circle(e, -0.8 * mu, 0.8 * mu))
        body.push_back(c);
    return box(w, T, 0, {filled(std::move(body))});
}

Box SymbolDrawer::atariBox()
{
    const double H = 0.694 * s, w = 11.0 / 15 * H, e = w / 2, f = H / 2;
    // The filled pieces are four corner triangles and a middle diamond with parallel edges. This t
    // leaves an unfilled band of even width 0.15 * w between them, centred on the lines that join
    // the midpoints of the sides.
    const double t = 0.075 * w * std::sqrt(e * e + f * f);
    const double h = e - t / f, g = f - t / e;
    Commands c;
    // A row holds a corner and the signs that point from it into the box. The pieces do not
    // overlap, so their differing directions do not matter to the fill.
    const double corners[4][4] = {{0, 0, 1, 1}, {w, 0, -1, 1}, {w, H, -1, -1}, {0, H, 1, -1}};
    for (const auto &k : corners) {
        c.push_back(MoveTo{k[0], k[1]});
        c.push_back(LineTo{k[0] + k[2] * h, k[1]});
        c.push_back(LineTo{k[0], k[1] + k[3] * g});
        c.push_back(ClosePath{});
    }
    for (const PathCommand &k : Commands{MoveTo{e - h, f}, LineTo{e, f - g}, LineTo{e + h, f}, LineTo{e, f + g},
                                         ClosePath{}})
        c.push_back(k);
    return box(w, H, 0, {filled(up(c))});
}

} // namespace ivra::latex
