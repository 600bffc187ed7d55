/*
 * Looks up the names and point sizes of the TeX length units and writes a dimension as text. One
 * table indexed by enumerator value serves both directions: name and size lookups index it, and
 * parsing searches it.
 */
#include "ivra_latex/src/dimension.h"

#include <QLocale>

#include <array>
#include <cmath>
#include <limits>

namespace ivra::latex {

namespace {

struct UnitInfo {
    const char *name;
    double points;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rows must follow the order of LengthUnit, because the enumerator is the index and parsing
// casts the index back.
constexpr std::array<UnitInfo, 15> kUnits = {{
    {"pt", 1.0},
    {"mm", 2.8452755905511813},
    {"cm", 28.45275590551181},
    {"in", 72.27},
    {"bp", 1.00375},
    {"pc", 12.0},
    {"dd", 1.070008643042351},
    {"cc", 12.84010371650821},
    {"nd", 1.0669781931464175},
    {"nc", 12.80373831775701},
    {"sp", 0.0000152587890625},
    {"px", 1.00375},
    {"em", kNaN},
    {"ex", kNaN},
    {"mu", kNaN},
}};

} // namespace

double unitPoints(LengthUnit unit)
{
    return kUnits[size_t(unit)].points;
}

QString unitName(LengthUnit unit)
{
    return QString::fromLatin1(kUnits[size_t(unit)].name);
}

std::optional<LengthUnit> parseLengthUnit(const QString &name)
{
    return parseLengthUnit(QStringView(name));
}

std::optional<LengthUnit> parseLengthUnit(QStringView name)
{
    for (size_t i = 0; i < kUnits.size(); ++i) {
        if (name == QLatin1String(kUnits[i].name))
            return LengthUnit(i);
    }
    return std::nullopt;
}

QString Dimension::toString() const
{
    QString number;
    if (!std::isfinite(value)) {
        // NaN fails the comparison and takes the positive text. Both texts end in "pt" whatever
        // the unit is.
        return value < 0 ? QStringLiteral("-16383.99999pt") : QStringLiteral("16383.99999pt");
    } else if (value == std::round(value)) {
        number = QString::number(value, 'f', 0);
        if (number == u"-0")
            number = QStringLiteral("0");
    } else if (std::fabs(value) >= 0.0001) {
        // Shortest text that reads back as the same double, positional.
        number = QString::number(value, 'f', QLocale::FloatingPointShortest);
    } else {
        // Five decimals, then trailing zeros go: 0.00001234 gives "0.00001", and 0.000001 gives
        // "0.00000", which shrinks to "0". The point stops the first loop, so the leading zero
        // survives.
        number = QString::number(value, 'f', 5);
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
        // A tiny negative value also rounds to nothing and would otherwise keep its sign.
        if (number == u"-0")
            number = QStringLiteral("0");
    }
    return number + unitName(unit);
}

} // namespace ivra::latex
