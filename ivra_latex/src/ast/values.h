#pragma once

// The value types of every length and colour in the syntax tree: a number
// with a TeX unit, the units themselves and the ARGB colour, with the text
// forms the tree dump writes.

#include "ivra_latex/src/symbols/colors.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace ivra::latex {

// The fifteen TeX length units, in declaration order.
enum class LengthUnit { pt, mm, cm, inch, bp, pc, dd, cc, nd, nc, sp, px, em, ex, mu };

// The name a unit is written and read as ("in" for inch).
QString lengthUnitName(LengthUnit unit);
// The size of one unit in TeX points; NaN for the relative units em, ex, mu.
double lengthUnitPoints(LengthUnit unit);
// The unit written exactly so (case-sensitive), or none.
std::optional<LengthUnit> parseLengthUnit(QStringView name);
// "LengthUnit.inch"
QString toString(LengthUnit unit);

struct Dimension {
    double value = 0;
    LengthUnit unit = LengthUnit::pt;

    constexpr Dimension() = default;
    constexpr Dimension(double v, LengthUnit u) : value(v), unit(u) {}

    // Numeric equality: 0 equals -0, a NaN equals nothing.
    bool operator==(const Dimension &o) const { return value == o.value && unit == o.unit; }
    // The sign bit flipped (so -0 for 0).
    Dimension operator-() const { return Dimension(-value, unit); }

    // "2em", "-0.5pt", "16383.99999pt" for unbounded values.
    QString toString() const;
};

size_t qHash(const Dimension &d, size_t seed = 0) noexcept;

// "#rrggbb", with "aa" appended when the colour is not opaque.
QString colorText(LatexColor color);

inline size_t qHash(const LatexColor &c, size_t seed = 0) noexcept
{
    return ::qHash(c.argb, seed);
}

namespace number {

// The shortest decimal text that reads back as the same double, in the
// form of a script language's number-to-text: positional between 1e-6 and
// 1e21, otherwise exponent form ("1e-7", "1.5e+21"); "NaN", "Infinity",
// "-Infinity".  With keepPointZero, an integral positional value keeps
// ".0" ("2.0").
QString shortest(double value, bool keepPointZero);

} // namespace number

} // namespace ivra::latex
