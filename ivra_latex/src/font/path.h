#pragma once

// The one outline form of the system: a glyph path is a list of path
// commands with an exact ink box computed on demand.  Font outlines are in
// font units with y growing upwards from the baseline.

#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace ivra::latex {

struct MoveTo {
    double x = 0, y = 0;
    QString toString() const;
};

struct LineTo {
    double x = 0, y = 0;
    QString toString() const;
};

struct QuadTo {
    double x1 = 0, y1 = 0, x = 0, y = 0;
    QString toString() const;
};

struct CubicTo {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x = 0, y = 0;
    QString toString() const;
};

// Ends the current contour with a straight line back to its start.
struct ClosePath {
    QString toString() const;
};

// One command of a path.  Commands are plain values held in the path's own
// list; they are compared by identity only (no equality of their own).
using PathCommand = std::variant<MoveTo, LineTo, QuadTo, CubicTo, ClosePath>;

QString toString(const PathCommand &command);

struct GlyphBounds {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    QString toString() const;
};

class GlyphPath {
public:
    GlyphPath() = default;
    explicit GlyphPath(std::vector<PathCommand> commands) : commands_(std::move(commands)) {}

    const std::vector<PathCommand> &commands() const { return commands_; }

    // The exact axis-aligned box of the drawn outline (end points and the
    // interior extremes of every curve), computed on the first call and kept.
    // A path with no points has the bounds (0, 0, 0, 0).
    const GlyphBounds &bounds() const;

    // The commands' text forms joined by single spaces (for inspection and
    // comparison with other readers).
    QString toString() const;

private:
    std::vector<PathCommand> commands_;
    mutable std::optional<GlyphBounds> bounds_;
};

// Shortest decimal text that reads back to the same double; an integral
// value gets ".0".
QString formatPathNumber(double value);

// Parameters t in (0, 1) where a curve's coordinate on one axis has an
// extremum.
int quadExtrema(double p0, double p1, double p2, double out[1]);
int cubicExtrema(double p0, double p1, double p2, double p3, double out[2]);

} // namespace ivra::latex
