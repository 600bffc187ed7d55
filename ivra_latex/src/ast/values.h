#pragma once

// The value types of every length and colour in the syntax tree (lengths are
// the engine's Dimension, see dimension.h), with the text forms the tree dump
// writes.

#include "ivra_latex/src/dimension.h"
#include "ivra_latex/src/symbols/colors.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace ivra::latex {

// The name a unit is written and read as ("in" for inch).
QString lengthUnitName(LengthUnit unit);
// The size of one unit in TeX points; NaN for the relative units em, ex, mu.
double lengthUnitPoints(LengthUnit unit);
// "LengthUnit.inch"
QString toString(LengthUnit unit);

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
