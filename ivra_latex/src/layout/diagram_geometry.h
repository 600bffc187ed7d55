#pragma once

// The geometry behind diagram arrows and the dashed rules of proof trees: a
// cubic curve with flattening and tangents, where a ray leaves a rectangle,
// polylines turned into path commands with or without a dash pattern,
// trimming, sideways offsets for double lines, cuts where labels sit and
// gaps where other arrows cross over, the crossings themselves and the
// shapes of the arrow tips.  Every function is pure.  x grows to the right
// and y downwards, so the left of a direction (x, y) is (y, -x).
//
// Hostile diagrams are kept in bounds here: a sampled piece never has more
// than kMaxSamples points, a dash pattern never makes more than kMaxDashes
// dashes, and lengths that are not finite draw nothing.

#include "ivra_latex/src/ast/diagrams.h"
#include "ivra_latex/src/font/path.h"

#include <vector>

namespace ivra::latex::diagram {

struct Point {
    double x = 0, y = 0;
};
using Polyline = std::vector<Point>;

struct Rect {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct Gap {
    Point centre;
    double radius = 0;
};

struct Crossing {
    Point point;
    double sine = 0;
};

// Samples one cut polyline may take, over all its segments.
inline constexpr int kMaxSamples = 2000;
// Dashes one dashed polyline may draw; a longer pattern is stretched.
inline constexpr int kMaxDashes = 4000;

inline Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point mul(Point a, double k) { return {a.x * k, a.y * k}; }
double len(Point p);
// The point divided by its length; (1, 0) for a zero vector.
Point unit(Point p);
// A quarter turn to the left.
inline Point left(Point d) { return {d.y, -d.x}; }

// Where the ray from p (inside the rectangle) along d leaves it; p itself
// for a zero direction.
Point border(Point p, Point d, const Rect &r);

// A cubic Bezier curve.
class Curve {
public:
    Curve(Point start, Point control1, Point control2, Point end)
        : m_p0(start), m_p1(control1), m_p2(control2), m_p3(end)
    {
    }
    Point start() const { return m_p0; }
    Point end() const { return m_p3; }
    // The first control point lies on the one-third point of the chord.
    bool straight() const;
    // Two points for a straight curve, else 41 at t = i/40.
    Polyline flatten() const;
    Point at(double t) const;
    // The unit tangent; the chord where the derivative vanishes.
    Point tangent(double t) const;

private:
    Point m_p0, m_p1, m_p2, m_p3;
};

// MoveTo the first point, LineTo the others.
std::vector<PathCommand> polylineCommands(const Polyline &points);
// The dashes of a pattern that carries across corners; empty when nothing
// is drawn.
std::vector<PathCommand> dashed(const Polyline &points, double dash, double gap);
// The sub-paths of a command list (its MoveTos), at least 1: what a path
// costs of a layout's item budget, so that a line of many dashes costs as
// much as that many lines.
qint64 subpaths(const std::vector<PathCommand> &commands);
double polylineLength(const Polyline &points);
// `a` cut from the start and `b` from the end; empty when they meet.
Polyline trimPolyline(const Polyline &points, double a, double b);
// Every point moved sideways by d (positive to the left).
Polyline offsetPolyline(const Polyline &points, double d);
// The crossings of a with b, as points on a with the sine of the angle.
std::vector<Crossing> crossings(const Polyline &a, const Polyline &b);
// The pieces of a polyline left outside the rectangles and gaps.
std::vector<Polyline> cutPolyline(const Polyline &points, const std::vector<Rect> &cuts,
                                  const std::vector<Gap> &gaps);
// At most about 40 of the points.
Polyline thin(const Polyline &points);

// How far a line is trimmed at a tip so that it ends inside the head.
double tipCut(DiagramTip tip, bool doubleLine, double length, double halfWidth, double offset, double thickness);
// The tip's paths at point p, d pointing outwards from the line.
std::vector<std::vector<PathCommand>> tip(DiagramTip tip, Point p, Point d, bool doubleLine, double length,
                                          double halfWidth, bool tail = false);

// One drawn arrow of a diagram: its lines (one, or two for a double line),
// its tips, the rectangles of its description labels and the gaps later
// crossing-over arrows open in it.
struct ArrowShape {
    const DiagramArrow *style = nullptr;
    std::vector<Polyline> lines;
    std::vector<std::vector<PathCommand>> tips;
    std::vector<Rect> cuts;
    std::vector<Gap> gaps;
};

} // namespace ivra::latex::diagram
