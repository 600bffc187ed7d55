/*
 * Builds and edits the polylines and tip outlines that arrows and dashed rules are drawn from.
 * Curve::flatten samples a cubic into a polyline; trimPolyline, offsetPolyline and cutPolyline
 * each return a new polyline or pieces of one; polylineCommands and dashed turn the result into
 * path commands. Trimming, dashing and cutting all measure arc length through polylineLength.
 * tipCut and tip are a pair: the distance cut off a double line is derived from the head outline
 * that tip draws, so their constants must change together.
 */
#include "ivra_latex/src/layout/diagram_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ivra::latex::diagram {

namespace {

// An absolute tolerance, not scaled to the drawing; it serves for direction components, curve
// tests and dash lengths alike.
constexpr double kEpsilon = 1e-9;

bool finite(Point p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool finite(const Polyline &points)
{
    return std::all_of(points.begin(), points.end(), [](Point p) { return finite(p); });
}

} // namespace

double len(Point p)
{
    return std::sqrt(p.x * p.x + p.y * p.y);
}

Point unit(Point p)
{
    const double l = len(p);
    // The negated test also catches NaN, so callers get a usable direction for any input.
    if (!(l > 0) || !std::isfinite(l))
        return {1, 0};
    return {p.x / l, p.y / l};
}

Point border(Point p, Point d, const Rect &r)
{
    // The nearest side wins: s is the smallest multiple of d that reaches one. From (2, 1) along
    // (1, 0.5) in a rectangle from (0, 0) to (10, 4), the right side gives 8 and the bottom 6, so
    // the ray leaves at (8, 4).
    double s = std::numeric_limits<double>::infinity();
    if (d.x > kEpsilon)
        s = std::min(s, (r.right - p.x) / d.x);
    if (d.x < -kEpsilon)
        s = std::min(s, (r.left - p.x) / d.x);
    if (d.y > kEpsilon)
        s = std::min(s, (r.bottom - p.y) / d.y);
    if (d.y < -kEpsilon)
        s = std::min(s, (r.top - p.y) / d.y);
    // Infinite when d has no component above the tolerance, negative when p already lies beyond a
    // side it moves towards; both give back p.
    if (!std::isfinite(s) || s < 0)
        s = 0;
    return add(p, mul(d, s));
}

bool Curve::straight() const
{
    const Point third = add(m_p0, mul(sub(m_p3, m_p0), 1.0 / 3));
    return len(sub(m_p1, third)) < kEpsilon;
}

Point Curve::at(double t) const
{
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * m_p0.x + b * m_p1.x + c * m_p2.x + d * m_p3.x, a * m_p0.y + b * m_p1.y + c * m_p2.y + d * m_p3.y};
}

Polyline Curve::flatten() const
{
    if (straight())
        return {m_p0, m_p3};
    Polyline out;
    out.reserve(41);
    for (int i = 0; i <= 40; ++i)
        out.push_back(at(i / 40.0));
    return out;
}

Point Curve::tangent(double t) const
{
    const double u = 1 - t;
    Point d = add(add(mul(sub(m_p1, m_p0), 3 * u * u), mul(sub(m_p2, m_p1), 6 * u * t)),
                  mul(sub(m_p3, m_p2), 3 * t * t));
    // The derivative vanishes, for example, at an end whose control point coincides with it. If
    // the chord is zero as well, unit falls back to (1, 0).
    if (len(d) < kEpsilon)
        d = sub(m_p3, m_p0);
    return unit(d);
}

std::vector<PathCommand> polylineCommands(const Polyline &points)
{
    std::vector<PathCommand> out;
    if (points.empty())
        return out;
    out.reserve(points.size());
    out.push_back(MoveTo{points[0].x, points[0].y});
    for (size_t i = 1; i < points.size(); ++i)
        out.push_back(LineTo{points[i].x, points[i].y});
    return out;
}

double polylineLength(const Polyline &points)
{
    double total = 0;
    for (size_t i = 1; i < points.size(); ++i)
        total += len(sub(points[i], points[i - 1]));
    return total;
}

std::vector<PathCommand> dashed(const Polyline &points, double dash, double gap)
{
    std::vector<PathCommand> out;
    if (points.size() < 2 || !finite(points) || !std::isfinite(dash) || !std::isfinite(gap))
        return out;
    dash = std::max(dash, 0.0);
    gap = std::max(gap, 0.0);
    const double total = polylineLength(points);
    if (!std::isfinite(total))
        return out;
    // A pattern too fine for the length (or of no length at all) is
    // stretched so that at most kMaxDashes dashes are drawn.
    const double period = dash + gap;
    // Both parts are zero here, so the line is split evenly into dashes and gaps of total /
    // kMaxDashes each, which also avoids dividing by zero below.
    if (!(period > 0)) {
        dash = gap = total / kMaxDashes;
    } else if (total / period > kMaxDashes) {
        // Scaling both parts by k keeps their ratio. For length 100, dash 0.004 and gap 0.001
        // there would be 20000 periods, so k is 5 and the pattern becomes 0.02 and 0.005.
        const double k = total / period / kMaxDashes;
        dash *= k;
        gap *= k;
    }
    // Without this a zero-length line, or two near-zero parts, would flip the state without moving
    // on.
    if (!(dash > kEpsilon) && !(gap > kEpsilon))
        return out;

    // These two live outside the segment loop so that the pattern runs on round corners. With dash
    // 2 and gap 2 on (0, 0), (3, 0), (3, 3), the gap uses 1 of the first segment and 1 of the
    // second, and the next dash starts at (3, 1).
    bool on = true;
    double remaining = dash;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Point a = points[i];
        const Point b = points[i + 1];
        const double l = len(sub(b, a));
        const Point u = l > 0 ? mul(sub(b, a), 1 / l) : Point{1, 0};
        if (on && (i == 0 || out.empty()))
            out.push_back(MoveTo{a.x, a.y});
        double walked = 0;
        // Each pass ends a segment or flips the state; a flip to a length
        // of (near) nothing still moves on by the other part of the pattern.
        while (walked < l) {
            const double step = std::min(l - walked, remaining);
            const Point from = add(a, mul(u, walked));
            // A step too small to move on (far from the origin) ends the
            // segment rather than looping.
            if (step > 0)
                walked = walked + step > walked ? walked + step : l;
            // Taking b itself at the end keeps rounding from pulling the dash off the corner.
            const Point to = walked >= l ? b : add(a, mul(u, walked));
            if (on) {
                if (out.empty())
                    out.push_back(MoveTo{from.x, from.y});
                out.push_back(LineTo{to.x, to.y});
            }
            remaining -= step;
            // A remainder within the tolerance counts as used up, so rounding leaves no sliver of
            // a dash or gap.
            if (remaining <= kEpsilon) {
                on = !on;
                remaining = on ? dash : gap;
                if (on)
                    out.push_back(MoveTo{to.x, to.y});
            }
        }
    }
    // A gap that ends just at the end of the line has already opened a dash that gets no LineTo.
    while (!out.empty() && std::holds_alternative<MoveTo>(out.back()))
        out.pop_back();
    return out;
}

qint64 subpaths(const std::vector<PathCommand> &commands)
{
    const auto moves = std::count_if(commands.begin(), commands.end(),
                                     [](const PathCommand &c) { return std::holds_alternative<MoveTo>(c); });
    // The explicit qint64 is needed because count_if returns a difference type that may differ
    // from it.
    return std::max<qint64>(1, moves);
}

Polyline trimPolyline(const Polyline &points, double a, double b)
{
    const double total = polylineLength(points);
    // Written as a negation so that NaN lengths also give an empty result.
    if (points.size() < 2 || !(a + b < total))
        return {};
    // The point at arc length s, found by walking the segments and interpolating in the one that
    // reaches s.
    const auto at = [&](double s) -> Point {
        double start = 0;
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const double l = len(sub(points[i + 1], points[i]));
            if (start + l >= s) {
                const double f = l > 0 ? (s - start) / l : 0;
                return add(points[i], mul(sub(points[i + 1], points[i]), f));
            }
            start += l;
        }
        return points.back();
    };
    Polyline out;
    out.push_back(at(a));
    double s = 0;
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        s += len(sub(points[i], points[i - 1]));
        // Strict comparisons drop a corner that coincides with a cut end, which would otherwise
        // appear twice. Trimming 1 and 2 from (0, 0), (4, 0), (4, 4) keeps the corner at 4,
        // between 1 and 6, and gives (1, 0), (4, 0), (4, 2).
        if (s > a && s < total - b)
            out.push_back(points[i]);
    }
    out.push_back(at(total - b));
    return out;
}

Polyline offsetPolyline(const Polyline &points, double d)
{
    Polyline out;
    out.reserve(points.size());
    const size_t last = points.empty() ? 0 : points.size() - 1;
    for (size_t i = 0; i < points.size(); ++i) {
        // The direction at a point runs from its predecessor to its successor, and at the ends
        // along the single segment there. A corner therefore moves by d along the normal of that
        // chord: at a right angle it ends up about 0.71 d from each segment's line.
        const Point from = points[i > 0 ? i - 1 : 0];
        const Point to = points[std::min(i + 1, last)];
        const Point u = unit(sub(to, from));
        out.push_back(add(points[i], mul(left(u), d)));
    }
    return out;
}

std::vector<Crossing> crossings(const Polyline &a, const Polyline &b)
{
    std::vector<Crossing> out;
    for (size_t i = 0; i + 1 < a.size(); ++i) {
        const Point p = a[i];
        const Point r = sub(a[i + 1], p);
        for (size_t j = 0; j + 1 < b.size(); ++j) {
            const Point q = b[j];
            const Point s = sub(b[j + 1], q);
            // The cross product of the two segments. Near zero means parallel or degenerate, so
            // overlapping collinear segments report no crossing; past this test both lengths are
            // nonzero and the divisions below are sound.
            const double c = r.x * s.y - r.y * s.x;
            if (!(std::abs(c) >= 1e-12))
                continue;
            const Point w = sub(q, p);
            const double lambda = (w.x * s.y - w.y * s.x) / c;
            const double mu = (w.x * r.y - w.y * r.x) / c;
            // lambda is the position along a's segment and mu along b's. Both ends count, so a
            // crossing exactly at a shared corner is reported for each segment that touches it.
            if (lambda < 0 || lambda > 1 || mu < 0 || mu > 1)
                continue;
            out.push_back({add(p, mul(r, lambda)), std::abs(c) / (len(r) * len(s))});
        }
    }
    return out;
}

Polyline thin(const Polyline &points)
{
    const size_t n = points.size();
    if (n < 4)
        return points;
    const size_t k = std::max<size_t>(1, n / 40);
    Polyline out;
    for (size_t i = 0; i < n; i += k)
        out.push_back(points[i]);
    // The stride can step over the last point: with 100 points k is 2 and the loop stops at index
    // 98, so index 99 is added to keep the end in place.
    if ((n - 1) % k != 0)
        out.push_back(points.back());
    return out;
}

std::vector<Polyline> cutPolyline(const Polyline &points, const std::vector<Rect> &cuts, const std::vector<Gap> &gaps)
{
    if (cuts.empty() && gaps.empty())
        return {points};
    if (points.size() < 2 || !finite(points))
        return {};
    const auto removed = [&](Point p) {
        for (const Rect &r : cuts) {
            // Strict, so a sample exactly on the edge is kept.
            if (r.left < p.x && p.x < r.right && r.top < p.y && p.y < r.bottom)
                return true;
        }
        for (const Gap &g : gaps) {
            const double dx = p.x - g.centre.x, dy = p.y - g.centre.y;
            if (dx * dx + dy * dy < g.radius * g.radius)
                return true;
        }
        return false;
    };
    // Samples every 0.01 em, or coarser so that the whole polyline takes at
    // most kMaxSamples of them.
    const double total = polylineLength(points);
    if (!std::isfinite(total))
        return {};
    const double spacing = std::max(0.01, total / kMaxSamples);
    std::vector<Polyline> out;
    Polyline piece;
    const auto flush = [&] {
        // A lone surviving sample makes no line and is dropped. The clear below is needed either
        // way, as a moved-from vector has no specified content.
        if (piece.size() > 1)
            out.push_back(std::move(piece));
        piece.clear();
    };
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Point a = points[i];
        const Point d = sub(points[i + 1], a);
        const double l = len(d);
        // The cap is applied before the conversion to int, and at least one step is taken so that
        // a zero-length segment still works.
        const int n = std::max(1, int(std::min<double>(kMaxSamples, std::ceil(l / spacing))));
        // Later segments start at 1 because their first point was already handled as the end of
        // the previous one.
        for (int k = i == 0 ? 0 : 1; k <= n; ++k) {
            const Point p = k == n ? points[i + 1] : add(a, mul(d, double(k) / n));
            if (removed(p))
                flush();
            else
                piece.push_back(p);
        }
    }
    flush();
    for (Polyline &p : out) {
        // Pieces of a single segment are straight, so their two ends describe them fully.
        if (points.size() == 2)
            p = {p.front(), p.back()};
        else
            p = thin(p);
    }
    return out;
}

double tipCut(DiagramTip tip, bool doubleLine, double length, double halfWidth, double offset, double thickness)
{
    switch (tip) {
    case DiagramTip::arrow:
    case DiagramTip::harpoon:
    case DiagramTip::harpoonOpposite:
    case DiagramTip::twoHeads: {
        if (!doubleLine)
            return thickness;
        // The slope of the head's edge at its apex: tip puts the control point 0.3 halfWidth
        // sideways at half the length. Dividing by it gives how far back the edge is offset +
        // thickness wide. With halfWidth 2, length 4, offset 1 and thickness 0.2 the slope is 0.3
        // and the cut is 4.
        const double slope = 0.6 * halfWidth / length;
        return slope > 0 && std::isfinite(slope) ? (offset + thickness) / slope : 0;
    }
    default:
        return 0;
    }
}

std::vector<std::vector<PathCommand>> tip(DiagramTip kind, Point p, Point d, bool doubleLine, double length,
                                          double h, bool tail)
{
    const Point n = left(d);
    // Tip coordinates: x runs outwards along d and y to its left, with p as origin. d is expected
    // to be a unit vector, as it is not normalised here.
    const auto local = [&](double x, double y) { return add(add(p, mul(d, x)), mul(n, y)); };
    // At the tail d points against the line's direction, which swaps left and right; sigma swaps
    // them back so that one-sided tips stay on the same side of the line at both ends.
    const double sigma = tail ? -1 : 1;
    const double l = length;
    // The upper barb is drawn towards the apex and the lower one away from it, so a full head is
    // one continuous stroke; without the upper barb the path has to start at the apex.
    const auto head = [&](double x, bool lower = true, bool upper = true) {
        std::vector<PathCommand> c;
        const Point apex = local(x, 0);
        if (upper) {
            const Point s = local(x - l, h);
            const Point k = local(x - l / 2, 0.3 * h);
            c.push_back(MoveTo{s.x, s.y});
            c.push_back(QuadTo{k.x, k.y, apex.x, apex.y});
        } else {
            c.push_back(MoveTo{apex.x, apex.y});
        }
        if (lower) {
            const Point k = local(x - l / 2, -0.3 * h);
            const Point e = local(x - l, -h);
            c.push_back(QuadTo{k.x, k.y, e.x, e.y});
        }
        return c;
    };
    switch (kind) {
    case DiagramTip::none:
        return {};
    case DiagramTip::arrow:
        return {head(0)};
    case DiagramTip::twoHeads:
        return {head(0), head(-0.55 * l)};
    case DiagramTip::harpoon:
        return {sigma > 0 ? head(0, false, true) : head(0, true, false)};
    case DiagramTip::harpoonOpposite:
        return {sigma > 0 ? head(0, true, false) : head(0, false, true)};
    // Like a head moved one length outwards: the arms meet at l behind p and spread to h either
    // side of p.
    case DiagramTip::tail: {
        const Point a = local(0, -h), k1 = local(-l / 2, -0.3 * h), m = local(-l, 0), k2 = local(-l / 2, 0.3 * h),
                    e = local(0, h);
        return {{MoveTo{a.x, a.y}, QuadTo{k1.x, k1.y, m.x, m.y}, QuadTo{k2.x, k2.y, e.x, e.y}}};
    }
    case DiagramTip::bar: {
        const double b = doubleLine ? h : 0.8 * h;
        const Point a = local(0, b), e = local(0, -b);
        return {{MoveTo{a.x, a.y}, LineTo{e.x, e.y}}};
    }
    case DiagramTip::hook:
    case DiagramTip::hookOpposite: {
        // Two quarter-circle Beziers form a half circle of radius r that starts at p, bulges
        // outwards and ends h to the side. For h = 2 and g = 1 it passes (0, 0), (1, 1) and (0, 2)
        // in tip coordinates.
        const double r = h / 2;
        const double g = kind == DiagramTip::hook ? sigma : -sigma;
        const Point o = local(0, 0);
        const Point a1 = local(0.5523 * r, 0), a2 = local(r, 0.4477 * g * r), a3 = local(r, g * r);
        const Point b1 = local(r, 1.5523 * g * r), b2 = local(0.5523 * r, 2 * g * r), b3 = local(0, 2 * g * r);
        return {{MoveTo{o.x, o.y}, CubicTo{a1.x, a1.y, a2.x, a2.y, a3.x, a3.y},
                 CubicTo{b1.x, b1.y, b2.x, b2.y, b3.x, b3.y}}};
    }
    }
    return {};
}

} // namespace ivra::latex::diagram
