#pragma once

// A length in one TeX unit, as the syntax tree and the macro engine carry it.

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace ivra::latex {

// The TeX length units, in declaration order.  "inch" is written "in".
enum class LengthUnit { pt, mm, cm, inch, bp, pc, dd, cc, nd, nc, sp, px, em, ex, mu };

// The size of one unit in TeX points; NaN for em, ex and mu (their size
// depends on the font).
double unitPoints(LengthUnit unit);
// The written name ("pt", "in", ...).
QString unitName(LengthUnit unit);
// The unit written exactly so (case-sensitive), or none.
std::optional<LengthUnit> parseLengthUnit(const QString &name);
std::optional<LengthUnit> parseLengthUnit(QStringView name);

struct Dimension {
    double value = 0;
    LengthUnit unit = LengthUnit::pt;

    constexpr Dimension() = default;
    constexpr Dimension(double v, LengthUnit u) : value(v), unit(u) {}

    // Numeric equality of the values (0 equals -0, NaN equals nothing).
    constexpr bool operator==(const Dimension &o) const { return value == o.value && unit == o.unit; }
    // The sign bit of the value flipped.
    constexpr Dimension operator-() const { return Dimension(-value, unit); }

    // "2em", "1.5in", "0pt"; unbounded values are "16383.99999pt".
    QString toString() const;
};

inline size_t qHash(const Dimension &d, size_t seed = 0) noexcept
{
    // 0 and -0 are equal and must hash alike.
    return qHashMulti(seed, d.value == 0 ? 0.0 : d.value, int(d.unit));
}

} // namespace ivra::latex
