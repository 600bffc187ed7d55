/*
 * Draws arrows and dingbats as closed polygons, for code points that isDrawnSymbol accepts.
 * drawnSymbol looks in a locked cache and calls draw on a miss; draw handles the dingbats and
 * hands the remaining code points to drawArrow. Small builders make the shapes, often as an arrow
 * pointing right about the origin, which aimed or twin then turns into place. centred sets the
 * margins, and shapeOf turns the result into path commands with y downwards. Solid outlines share
 * one orientation and holes have the opposite one, so under a nonzero winding fill overlapping
 * parts merge and holes stay open.
 */
#include "ivra_latex/src/layout/dingbats.h"

#include <numbers>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>

namespace ivra::latex {

namespace {

// Drawings are made with y upwards from the baseline, in em.
struct P {
    double x = 0, y = 0;
};
using Polygon = std::vector<P>;
using Shape = std::vector<Polygon>;

P operator+(P a, P b) { return {a.x + b.x, a.y + b.y}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y}; }
P operator*(P a, double k) { return {a.x * k, a.y * k}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y; }
double length(P a) { return std::sqrt(dot(a, a)); }

void append(Shape &to, const Shape &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// One orientation for every outline (non-positive signed area).
Polygon polygon(Polygon points)
{
    // Twice the signed area by the shoelace sum, positive for counterclockwise points with y
    // upwards. The unit square (0,0), (1,0), (1,1), (0,1) sums to 2 and is turned round to run
    // clockwise.
    double area = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const P a = points[i], b = points[(i + 1) % points.size()];
        area += a.x * b.y - b.x * a.y;
    }
    if (area > 0)
        std::reverse(points.begin(), points.end());
    return points;
}

// Applied to an outline that polygon has put in order, this makes a hole of it.
Polygon reversed(Polygon points)
{
    std::reverse(points.begin(), points.end());
    return points;
}

// The unit left normal of the segment from p to q.
P normal(P p, P q)
{
    const double l = length(q - p);
    // Coinciding points have no direction; a fixed upright normal avoids a division by zero.
    if (!(l > 0))
        return {0, 1};
    return {-(q.y - p.y) / l, (q.x - p.x) / l};
}

// The outline of a stroke of half-width w along an open polyline: butt ends
// and mitre joins.
Polygon polyline(const Polygon &points, double w)
{
    // One edge of the stroke, to the left of the path for sign 1 and to the right for -1. It reads
    // points[1], so it may run only after the size check below.
    const auto side = [&](double sign) {
        Polygon out;
        const size_t n = points.size();
        for (size_t i = 0; i < n; ++i) {
            const double v = sign * w;
            if (i == 0) {
                out.push_back(points[0] + normal(points[0], points[1]) * v);
            } else if (i + 1 == n) {
                out.push_back(points[i] + normal(points[i - 1], points[i]) * v);
            } else {
                // The joint moves along the sum of both normals, scaled so that it ends up at
                // distance v from either segment. Going right and then up, the normals are (0, 1)
                // and (-1, 0), d is 1 and the point moves by (-v, v). When the path doubles back,
                // the sum vanishes and the first normal is used alone.
                const P n1 = normal(points[i - 1], points[i]), n2 = normal(points[i], points[i + 1]);
                const P m = n1 + n2;
                const double d = dot(n1, m);
                out.push_back(std::abs(d) > 1e-12 ? points[i] + m * (v / d) : points[i] + n1 * v);
            }
        }
        return out;
    };
    if (points.size() < 2)
        return {};
    Polygon out = side(1);
    Polygon back = side(-1);
    // The second edge is added backwards, so the outline runs up one side and down the other
    // without crossing itself at the ends.
    out.insert(out.end(), back.rbegin(), back.rend());
    return polygon(out);
}

// Here a is half the shaft's thickness, b half the head's width and c the head's length. The
// default y places the arrow 0.25 above the baseline; shapes that will be turned pass 0 so that
// they rotate about their own middle.
Polygon arrow(double a, double b, double c, double x0, double tip, double y = 0.25)
{
    return polygon({{x0, y + a},
                    {tip - c, y + a},
                    {tip - c, y + b},
                    {tip, y},
                    {tip - c, y - b},
                    {tip - c, y - a},
                    {x0, y - a}});
}

Polygon head(double b, double c, double tipX)
{
    return polygon({{tipX, 0}, {tipX - c, b}, {tipX - c, -b}});
}

// A bar centred on the x axis with half height h, whereas box takes both vertical bounds.
Polygon rect(double h, double x0, double x1)
{
    return polygon({{x0, -h}, {x1, -h}, {x1, h}, {x0, h}});
}

Polygon box(double x0, double x1, double y0, double y1)
{
    return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

Polygon circle(double cx, double cy, double r)
{
    // The number of sides grows with the radius but is at least 24: a radius of 0.4 gives 64
    // sides, and 0.075 would give 12 and gets 24.
    const int n = std::max(24, int(std::ceil(160 * r)));
    Polygon out;
    for (int i = 0; i < n; ++i)
        out.push_back({cx + r * std::cos(2 * std::numbers::pi * i / n), cy + r * std::sin(2 * std::numbers::pi * i / n)});
    return polygon(out);
}

// An open polyline in steps of at most 10 degrees, both ends included. If to is less than from it
// runs clockwise: 65 to -245 makes 31 steps and 32 points. The two angles must differ, as n is a
// divisor.
Polygon arc(double r, double from, double to)
{
    const int n = int(std::ceil(std::abs(to - from) / 10));
    Polygon out;
    for (int i = 0; i <= n; ++i) {
        const double t = (from + i * (to - from) / n) * std::numbers::pi / 180;
        out.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return out;
}

Shape cross(double cx, double cy, double half, double w)
{
    return {polyline({{cx - half, cy - half}, {cx + half, cy + half}}, w),
            polyline({{cx - half, cy + half}, {cx + half, cy - half}}, w)};
}

// Four overlapping bars rather than a square with a hole. The top stays at 0.75 and y0 sets the
// bottom edge.
Shape squareRing(double y0)
{
    return {box(0.06, 0.86, y0, y0 + 0.05), box(0.06, 0.86, 0.7, 0.75), box(0.06, 0.11, y0, 0.75),
            box(0.86 - 0.05, 0.86, y0, 0.75)};
}

// Moves each corner inwards by the line width with the same joint rule as polyline. The points are
// first put in clockwise order, because inward takes the right-hand side of an edge, which is the
// inside only in that order.
Polygon inset(const Polygon &points)
{
    const Polygon p = polygon(points);
    const size_t n = p.size();
    const auto inward = [](P a, P b) {
        const double l = length(b - a);
        return l > 0 ? P{(b.y - a.y) / l, -(b.x - a.x) / l} : P{0, 0};
    };
    Polygon out;
    for (size_t i = 0; i < n; ++i) {
        const P before = inward(p[(i + n - 1) % n], p[i]);
        const P after = inward(p[i], p[(i + 1) % n]);
        const P m = before + after;
        const double d = dot(before, m);
        out.push_back(std::abs(d) > 1e-12 ? p[i] + m * (0.035 / d) : p[i]);
    }
    return out;
}

// An outline of line width 0.035 whose inside is a hole.
Shape white(const Polygon &points)
{
    // inset returns its points in the same orientation as the outer outline, so they are reversed
    // to cut the hole.
    return {polygon(points), reversed(inset(points))};
}

P unit(double angle)
{
    // Rounding makes the cosine of 90 degrees exactly 0, so quarter turns keep level and upright
    // edges exact.
    const auto round9 = [](double v) { return std::round(v * 1e9) / 1e9; };
    const double t = angle * std::numbers::pi / 180;
    return {round9(std::cos(t)), round9(std::sin(t))};
}

// Turns counterclockwise about the origin. A rotation keeps the orientation of each outline, so
// holes stay holes.
Shape turn(const Shape &shape, double angle)
{
    const P u = unit(angle);
    Shape out;
    for (const Polygon &poly : shape) {
        Polygon p;
        for (const P &q : poly)
            p.push_back({q.x * u.x - q.y * u.y, q.x * u.y + q.y * u.x});
        out.push_back(std::move(p));
    }
    return out;
}

Shape move(const Shape &shape, double dx, double dy)
{
    Shape out;
    for (const Polygon &poly : shape) {
        Polygon p;
        for (const P &q : poly)
            p.push_back({q.x + dx, q.y + dy});
        out.push_back(std::move(p));
    }
    return out;
}

// Both shaft and head are half widths, measured from the middle line; length runs from the head's
// base to its tip.
struct Style {
    double shaft, head, length;
};
constexpr Style kDefault{0.03, 0.12, 0.22};
constexpr Style kHeavy{0.07, 0.19, 0.27};
constexpr Style kSmall{0.03, 0.08, 0.14};

// An open polyline ending in an arrow head at its last point.
Shape path(const Polygon &points, Style style = kDefault)
{
    // Walks back from the tip until the head's length is used up; the point reached, q, becomes
    // the base of the head. The points may not be empty.
    const P tip = points.back();
    P q = points.front();
    size_t segment = 0;
    double left = style.length;
    bool found = false;
    for (size_t i = points.size() - 1; i > 0; --i) {
        const double l = length(points[i] - points[i - 1]);
        // If the last segment is 0.1 long and the head 0.22, the remaining 0.12 is taken from the
        // segment before it.
        if (l >= left) {
            q = points[i] + (points[i - 1] - points[i]) * (l > 0 ? left / l : 0);
            segment = i - 1;
            found = true;
            break;
        }
        left -= l;
    }
    // The whole polyline is shorter than the head, so the head starts at its first point.
    if (!found) {
        q = points.front();
        segment = 0;
    }
    // Keeps the points before the base, then adds the base and a point 30% into the head. The
    // overlap leaves no seam between shaft and head.
    Polygon shaft(points.begin(), points.begin() + long(segment) + 1);
    shaft.push_back(q);
    shaft.push_back(q + (tip - q) * 0.3);
    // The head is aimed along the line from q to the tip, so on a curved end it follows the chord
    // rather than the last segment.
    const P d = tip - q;
    const double l = length(d);
    const P n = l > 0 ? P{-d.y / l, d.x / l} : P{0, 1};
    return {polyline(shaft, style.shaft), polygon({tip, q + n * style.head, q - n * style.head})};
}

DrawnSymbol shapeOf(const Shape &shape, double width)
{
    DrawnSymbol d;
    d.width = width;
    // Starting from 0 makes the height and depth include the baseline, and neither can become
    // negative for a shape lying wholly above or below it.
    double top = 0, bottom = 0;
    for (const Polygon &poly : shape) {
        if (poly.empty())
            continue;
        for (size_t i = 0; i < poly.size(); ++i) {
            top = std::max(top, poly[i].y);
            bottom = std::min(bottom, poly[i].y);
            // The sign of y changes here and nowhere else, so every builder can work with y
            // upwards.
            if (i == 0)
                d.commands.push_back(MoveTo{poly[i].x, -poly[i].y});
            else
                d.commands.push_back(LineTo{poly[i].x, -poly[i].y});
        }
        d.commands.push_back(ClosePath{});
    }
    d.height = std::max(0.0, top);
    d.depth = std::max(0.0, -bottom);
    return d;
}

// The ink 0.06 from the left edge with 0.06 after it, its middle 0.25 above
// the baseline.
DrawnSymbol centred(const Shape &shape)
{
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Polygon &poly : shape) {
        for (const P &p : poly) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
    }
    // Only the relative position of a shape's points matters to this function. Ink from -0.44 to
    // 0.44 moves right by 0.5 and gets a width of 1.
    return shapeOf(move(shape, 0.06 - minX, 0.25 - (minY + maxY) / 2), maxX - minX + 0.12);
}

using Drawer = std::function<Shape(double)>;

// The exact comparison works because the angles passed here are whole degrees.
bool multiple(double angle, double of)
{
    return std::fmod(angle, of) == 0;
}

DrawnSymbol aimed(const Drawer &drawer, double angle)
{
    // Half lengths by direction: 0.42 on a diagonal, 0.4 upright and 0.44 level. An angle of 90
    // fails the second test and gives 0.4.
    const double l = !multiple(angle, 90) ? 0.42 : !multiple(angle, 180) ? 0.4 : 0.44;
    return centred(turn(drawer(l), angle));
}

// Two arrows side by side: a is on the left when they are upright and on top when they are level.
// Only a decides the layout, so b must be parallel or opposite to it.
DrawnSymbol twin(const Drawer &drawer, double a, double b)
{
    const bool vertical = !multiple(a, 180);
    const double l = vertical ? 0.4 : 0.44;
    const P offset = vertical ? P{-0.17, 0} : P{0, 0.17};
    Shape s = move(turn(drawer(l), a), offset.x, offset.y);
    append(s, move(turn(drawer(l), b), -offset.x, -offset.y));
    return centred(s);
}

// Goes l1 in direction a, then l2 in direction b, where the head sits. With 270 and 180 the arrow
// runs down and then left.
DrawnSymbol bent(double a, double b, Style style, double l1, double l2)
{
    const P first = unit(a) * l1;
    return centred(path({{0, 0}, first, first + unit(b) * l2}, style));
}

// A short run along a, a quarter circle of radius 0.32 and a straight end along b. For 0 and 90 it
// goes from (0, 0) to (0.1, 0), curves to (0.42, 0.32) and ends at (0.42, 0.62). The last 0.3 is
// longer than the heavy head, which therefore sits on a straight piece.
DrawnSymbol curved(double a, double b)
{
    const P u = unit(a), v = unit(b);
    const P c = u * 0.1 + v * 0.32;
    Polygon points = {{0, 0}};
    for (int k = 0; k <= 12; ++k) {
        const double t = k * std::numbers::pi / 24;
        points.push_back(c + (v * -std::cos(t) + u * std::sin(t)) * 0.32);
    }
    points.push_back(c + u * 0.32 + v * 0.3);
    return centred(path(points, kHeavy));
}

Shape plain(double l)
{
    return {arrow(0.03, 0.12, 0.22, -l, l, 0)};
}

// The tip stops where the bar begins, so the whole still ends at l.
Shape toBar(double l)
{
    return {arrow(0.03, 0.12, 0.22, -l, l - 0.06, 0), rect(0.16, l - 0.06, l)};
}

Shape dashedArrow(double l)
{
    Shape s = {head(0.12, 0.22, l)};
    // Three dashes and two gaps of 0.07 reach from -l to l - 0.2, which is 0.02 inside the head.
    // For l = 0.44 a dash is 0.18 long and the dashes start at -0.44, -0.19 and 0.06.
    const double c = (2 * l - 0.34) / 3;
    for (int i = 0; i < 3; ++i) {
        const double x = -l + i * (c + 0.07);
        s.push_back(box(x, x + c, -0.03, 0.03));
    }
    return s;
}

// A single outline with a head at each end. It needs l above 0.22, or the heads would run into
// each other; aimed passes at least 0.4.
Shape twoWay(double l)
{
    return {polygon({{-l, 0},
                     {-l + 0.22, 0.12},
                     {-l + 0.22, 0.03},
                     {l - 0.22, 0.03},
                     {l - 0.22, 0.12},
                     {l, 0},
                     {l - 0.22, -0.12},
                     {l - 0.22, -0.03},
                     {-l + 0.22, -0.03},
                     {-l + 0.22, -0.12}})};
}

Shape doubleStroke(double l)
{
    Shape s = plain(l);
    // Two strokes 0.06 wide with an equal space between them, crossing the shaft just behind its
    // middle.
    for (const double v : {-0.13, -0.01})
        s.push_back(box(v - 0.03, v + 0.03, -0.1, 0.1));
    return s;
}

Shape twoHeaded(double l)
{
    Shape s = plain(l);
    // The second head sits 0.16 behind the first and is 0.22 long, so the two overlap.
    s.push_back(head(0.12, 0.22, l - 0.16));
    return s;
}

Shape blackDiagonal(double l)
{
    return {arrow(0.065, 0.2, 0.3, -l, l, 0)};
}

Shape whiteDiagonal(double l)
{
    return white(arrow(0.09, 0.24, 0.34, -l, l, 0));
}

// Ignores the length and takes the parameter only to fit Drawer. The sides come out equal: the
// base is 0.6, and the slanted sides span 0.52 by 0.3, also about 0.6.
Shape equilateralHead(double)
{
    return {polygon({{0.3, 0}, {-0.22, 0.3}, {-0.22, -0.3}})};
}

Shape notchedHead(double)
{
    return {polygon({{0.3, 0}, {-0.24, 0.3}, {-0.1, 0}, {-0.24, -0.3}})};
}

// The hollow arrow starts where the end bar stops. The two small boxes begin at the shaft's edge,
// 0.08 from the middle, and so leave its inside open.
Shape whiteFromBar(double l)
{
    Shape s = white(arrow(0.08, 0.22, 0.3, 0.06 - l, l, 0));
    s.push_back(box(-l, 0.06 - l, -0.22, 0.22));
    s.push_back(box(-0.06, 0, 0.08, 0.2));
    s.push_back(box(-0.06, 0, -0.2, -0.08));
    return s;
}

// Angles in degrees, counterclockwise from the right, in the order of the code points. They are
// indexed by the distance from the first code point of a range, so reordering a table changes
// which symbol is drawn.
constexpr double kOrthogonal[4] = {180, 90, 0, 270};
constexpr double kDiagonal[4] = {135, 45, 315, 225};
// Differs from kDiagonal in its first two entries, which are swapped.
constexpr double kWhiteBlackDiagonal[4] = {45, 135, 315, 225};
constexpr double kBends[8][2] = {{270, 180}, {270, 0}, {90, 180}, {90, 0}, {180, 90}, {0, 90}, {180, 270}, {0, 270}};

// Code points with a drawing of their own are picked by the switch, regular runs by the range
// tests around it. The runs and the cases do not overlap, and each run is as long as the table it
// indexes.
std::optional<DrawnSymbol> drawArrow(char32_t c)
{
    const auto in = [c](char32_t from, char32_t to) { return c >= from && c <= to; };
    if (in(0x2B00, 0x2B03))
        return aimed(whiteDiagonal, kWhiteBlackDiagonal[c - 0x2B00]);
    if (in(0x2B08, 0x2B0B))
        return aimed(blackDiagonal, kWhiteBlackDiagonal[c - 0x2B08]);
    if (in(0x2B0E, 0x2B11)) {
        static constexpr double kDirs[4][2] = {{0, 270}, {0, 90}, {180, 270}, {180, 90}};
        return bent(kDirs[c - 0x2B0E][0], kDirs[c - 0x2B0E][1], kDefault, 0.55, 0.45);
    }
    switch (c) {
    case 0x2B4D:
        return centred(path({{0.12, 0.8}, {0.32, 0.42}, {0.1, 0.32}, {0.3, -0.12}}));
    case 0x2B4E:
        return centred(path({{0, 0}, {0.18, 0.5}}));
    case 0x2B4F:
        return centred(path({{0, 0.5}, {0.18, 0}}));
    case 0x2B5A:
        // Three separate strokes that meet at (0.26, 0.65); the last one bends over several points
        // to look curved.
        return centred({polyline({{0, -0.15}, {0.26, 0.65}}, 0.03), polyline({{0.26, 0.65}, {0.08, 0.5}}, 0.03),
                        polyline({{0.26, 0.65}, {0.37, 0.62}, {0.44, 0.54}, {0.45, 0.44}}, 0.03)});
    case 0x2B5B: {
        Shape s = path({{0.1, 0.65}, {0.36, -0.15}});
        // The added stroke begins a little way down the shaft, so the two overlap where they join.
        s.push_back(polyline({{0.115, 0.6}, {0.1, 0.65}, {0.05, 0.75}, {-0.04, 0.8}, {-0.14, 0.77}}, 0.03));
        return centred(s);
    }
    case 0x2B5C:
        return centred(path({{0, -0.15}, {0.16, -0.15}, {0.4, 0.65}}));
    case 0x2B5D:
        return centred(path({{0, 0.65}, {0.16, 0.65}, {0.4, -0.15}}));
    case 0x2B5E:
        return centred(path({{0, 0.65}, {0.16, -0.12}, {0.62, 0.45}}));
    case 0x2B5F:
        return centred(path({{0, 0.45}, {0.1, 0}, {0.42, 0.32}}));
    case 0x2B64:
        return aimed(twoWay, 0);
    case 0x2B65:
        return aimed(twoWay, 90);
    case 0x2B6E:
        // Most of a circle, 310 degrees clockwise; the next case covers the same angle
        // counterclockwise.
        return centred(path(arc(0.3, 65, -245)));
    case 0x2B6F:
        return centred(path(arc(0.3, 115, 425)));
    case 0x2B7E:
        return twin(toBar, 0, 180);
    case 0x2B7F:
        return twin(toBar, 90, 270);
    case 0x2B94: {
        Shape s;
        // One small corner arrow, repeated at each quarter turn about the origin, forms the whole
        // square.
        for (const double a : {0, 90, 180, 270})
            append(s, turn(path({{0.02, -0.3}, {0.3, -0.3}, {0.3, -0.02}}, kSmall), a));
        return centred(s);
    }
    case 0x2BB8:
        return aimed(whiteFromBar, 90);
    default:
        break;
    }
    if (in(0x2B60, 0x2B63))
        return aimed(plain, kOrthogonal[c - 0x2B60]);
    if (in(0x2B66, 0x2B69))
        return aimed(plain, kDiagonal[c - 0x2B66]);
    if (in(0x2B6A, 0x2B6D))
        return aimed(dashedArrow, kOrthogonal[c - 0x2B6A]);
    if (in(0x2B70, 0x2B73))
        return aimed(toBar, kOrthogonal[c - 0x2B70]);
    if (in(0x2B76, 0x2B79))
        return aimed(toBar, kDiagonal[c - 0x2B76]);
    if (in(0x2B7A, 0x2B7D))
        return aimed(doubleStroke, kOrthogonal[c - 0x2B7A]);
    if (in(0x2B80, 0x2B83)) {
        // Opposite directions in each pair; the first goes to the top or left arrow.
        static constexpr double kPairs[4][2] = {{180, 0}, {90, 270}, {0, 180}, {270, 90}};
        return twin(plain, kPairs[c - 0x2B80][0], kPairs[c - 0x2B80][1]);
    }
    if (in(0x2B84, 0x2B87))
        return twin(plain, kOrthogonal[c - 0x2B84], kOrthogonal[c - 0x2B84]);
    if (in(0x2B88, 0x2B8B)) {
        Shape s = {circle(0, 0, 0.4)};
        // The arrow is cut out of the disc. Its half length of 0.27 keeps it inside the radius of
        // 0.4.
        for (const Polygon &p : turn({arrow(0.065, 0.17, 0.2, -0.27, 0.27, 0)}, kOrthogonal[c - 0x2B88]))
            s.push_back(reversed(polygon(p)));
        return centred(s);
    }
    if (in(0x2B8C, 0x2B8F)) {
        static constexpr double kTurns[4] = {0, 270, 180, 90};
        Polygon points = {{-0.25, -0.2}, {0, -0.2}};
        // The arc stops 10 degrees short of each end, so it does not repeat the points (0, -0.2)
        // and (0, 0.2) that join it to the straight legs.
        for (const P &p : arc(0.2, -80, 80))
            points.push_back(p);
        points.push_back({0, 0.2});
        points.push_back({-0.25, 0.2});
        return centred(turn(path(points), kTurns[c - 0x2B8C]));
    }
    if (in(0x2B90, 0x2B93)) {
        static constexpr double kDirs[4][2] = {{270, 180}, {270, 0}, {90, 180}, {90, 0}};
        return bent(kDirs[c - 0x2B90][0], kDirs[c - 0x2B90][1], kDefault, 0.4, 0.55);
    }
    if (in(0x2B98, 0x2B9B))
        return aimed(notchedHead, kOrthogonal[c - 0x2B98]);
    if (in(0x2B9C, 0x2B9F))
        return aimed(equilateralHead, kOrthogonal[c - 0x2B9C]);
    if (in(0x2BA0, 0x2BA7))
        return bent(kBends[c - 0x2BA0][0], kBends[c - 0x2BA0][1], kDefault, 0.32, 0.6);
    if (in(0x2BA8, 0x2BAF))
        return curved(kBends[c - 0x2BA8][0], kBends[c - 0x2BA8][1]);
    if (in(0x2BB0, 0x2BB7))
        return bent(kBends[c - 0x2BB0][0], kBends[c - 0x2BB0][1], kHeavy, 0.4, 0.55);
    if (in(0x2BEC, 0x2BEF))
        return aimed(twoHeaded, kOrthogonal[c - 0x2BEC]);
    return std::nullopt;
}

// The shapes here are placed by their own coordinates with a fixed width, through shapeOf rather
// than centred, so changing a point also moves the symbol on its line.
std::optional<DrawnSymbol> draw(char32_t c)
{
    switch (c) {
    case 0x2705: {
        Shape s = squareRing(-0.05);
        s.push_back(polyline({{0.2, 0.36}, {0.39, 0.15}, {0.72, 0.58}}, 0.06));
        return shapeOf(s, 0.92);
    }
    case 0x2714:
        return shapeOf({polyline({{0.08, 0.36}, {0.32, 0.07}, {0.78, 0.7}}, 0.065)}, 0.85);
    case 0x2715:
        return shapeOf(cross(0.4, 0.25, 0.25, 0.032), 0.8);
    case 0x2716:
        return shapeOf(cross(0.4, 0.25, 0.27, 0.07), 0.8);
    case 0x2717:
    case 0x2718: {
        // Both crosses share their points and differ only in stroke weight.
        const double w = c == 0x2717 ? 0.035 : 0.07;
        return shapeOf({polyline({{0.1, 0.02}, {0.7, 0.68}}, w), polyline({{0.16, 0.62}, {0.66, 0.06}}, w)}, 0.8);
    }
    case 0x274C:
        return shapeOf(cross(0.45, 0.25, 0.33, 0.08), 0.9);
    case 0x274E: {
        Shape s = squareRing(-0.05);
        append(s, cross(0.46, 0.35, 0.2, 0.055));
        return shapeOf(s, 0.92);
    }
    case 0x2757:
        return shapeOf({polygon({{0.15, 0.72}, {0.35, 0.72}, {0.29, 0.22}, {0.21, 0.22}}), circle(0.25, 0.07, 0.075)},
                       0.5);
    case 0x2794:
        // From 0.06 to 0.94 in a width of 1, which leaves the same margin of 0.06 that centred
        // gives.
        return shapeOf({arrow(0.07, 0.24, 0.36, 0.06, 0.94)}, 1);
    case 0x279C:
        return shapeOf({arrow(0.09, 0.2, 0.3, 0.06, 0.94)}, 1);
    case 0x2B95:
        return shapeOf({arrow(0.06, 0.2, 0.3, 0.06, 0.94)}, 1);
    default:
        return drawArrow(c);
    }
}

} // namespace

// Has to list the same code points as draw and drawArrow. One added only there would never be
// reached, since drawnSymbol asks here first.
bool isDrawnSymbol(char32_t c)
{
    switch (c) {
    case 0x2705:
    case 0x2714:
    case 0x2715:
    case 0x2716:
    case 0x2717:
    case 0x2718:
    case 0x274C:
    case 0x274E:
    case 0x2757:
    case 0x2794:
    case 0x279C:
    case 0x2B95:
        return true;
    default:
        break;
    }
    const auto in = [c](char32_t from, char32_t to) { return c >= from && c <= to; };
    // The spaces between these ranges are code points without a drawing, such as 0x2B74 and
    // 0x2B75.
    return in(0x2B00, 0x2B03) || in(0x2B08, 0x2B0B) || in(0x2B0E, 0x2B11) || in(0x2B4D, 0x2B4F) ||
           in(0x2B5A, 0x2B73) || in(0x2B76, 0x2B94) || in(0x2B98, 0x2BB8) || in(0x2BEC, 0x2BEF);
}

std::shared_ptr<const DrawnSymbol> drawnSymbol(char32_t c)
{
    // Leaving before the cache keeps other characters out of it, so it cannot grow past the
    // accepted set, and they never wait for the lock.
    if (!isDrawnSymbol(c))
        return nullptr;
    // Drawn once per code point and kept; layouts may run on more than one
    // thread, so the cache is locked.
    static std::mutex lock;
    static QHash<char32_t, std::shared_ptr<const DrawnSymbol>> cache;
    // Held while drawing as well, so two threads asking for the same new symbol cannot both draw
    // it.
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = cache.constFind(c); found != cache.constEnd())
        return *found;
    std::optional<DrawnSymbol> d = draw(c);
    // The result is const and shared: callers may keep it for as long as they like and read it
    // without the lock. An empty result would be cached as a null pointer and not tried again.
    auto symbol = d ? std::make_shared<const DrawnSymbol>(std::move(*d)) : nullptr;
    cache.insert(c, symbol);
    return symbol;
}

} // namespace ivra::latex
