#pragma once

// Small path builders shared by the drawn symbols: a quarter of a circle or
// ellipse as one cubic, and a circle of four.  Lengths in layout em, y
// downwards (or upwards: the builders do not care).

#include "ivra_latex/src/font/path.h"

#include <vector>

namespace ivra::latex::drawn {

inline constexpr double kQuarterBezier = 0.5523;

// One cubic from (x0, y0) to (x1, y1) that leaves horizontally and arrives
// vertically, or the other way round.
inline PathCommand quarter(bool horizontalFirst, double x0, double y0, double x1, double y1)
{
    const double k = kQuarterBezier;
    if (horizontalFirst)
        return CubicTo{x0 + (x1 - x0) * k, y0, x1, y1 + (y0 - y1) * k, x1, y1};
    return CubicTo{x0, y0 + (y1 - y0) * k, x1 + (x0 - x1) * k, y1, x1, y1};
}

// A closed circle from its rightmost point.
inline std::vector<PathCommand> circle(double cx, double cy, double r)
{
    const double k = kQuarterBezier;
    return {MoveTo{cx + r, cy},
            CubicTo{cx + r, cy + k * r, cx + k * r, cy + r, cx, cy + r},
            CubicTo{cx - k * r, cy + r, cx - r, cy + k * r, cx - r, cy},
            CubicTo{cx - r, cy - k * r, cx - k * r, cy - r, cx, cy - r},
            CubicTo{cx + k * r, cy - r, cx + r, cy - k * r, cx + r, cy},
            ClosePath{}};
}

} // namespace ivra::latex::drawn
