/*
 * Does the arithmetic, conversion and printing of the lengths and glue that macros compute with.
 * Each length carries separate amounts for points, em, ex, mu and box multiples, and sums and
 * scaling work part by part. pointValue reduces the font-related parts to one number, on which the
 * zero test, the printed form and the conversion to an integer rest. The coercions at the end move
 * a TexValue between integer, length and glue at 65536 units to the point.
 */
#include "ivra_latex/src/macros/tex_length.h"

#include <cmath>
#include <limits>
#include <tuple>

namespace ivra::latex {

namespace {

constexpr double kEx = 4.30554;

// Rounds to five decimals, halves away from zero.
double roundFive(double x)
{
    const double scaled = std::round(x * 100000.0);
    // For a huge x the multiplication overflows to infinity; x is then returned unrounded, as is a
    // NaN.
    return std::isfinite(scaled) ? scaled / 100000.0 : x;
}

} // namespace

qint64 roundToInt64(double x)
{
    // NaN fails both range tests below, and converting it to an integer would be undefined
    // behaviour.
    if (std::isnan(x))
        return 0;
    const double r = std::round(x);
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (r >= kLimit)
        return std::numeric_limits<qint64>::max();
    // The lower test is strict because -2^63 itself fits in the type, while +2^63 does not.
    if (r < -kLimit)
        return std::numeric_limits<qint64>::min();
    return qint64(r);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 saturatingMul(qint64 a, qint64 b)
{
    qint64 r;
    // Neither factor can be zero after an overflow, so differing signs mean the product was too
    // low and equal signs that it was too high.
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return r;
}

// ------------------------------------------------------------------ lengths

TexLength TexLength::of(LengthUnit unit, double value)
{
    TexLength l;
    switch (unit) {
    case LengthUnit::em:
        l.em = value;
        break;
    case LengthUnit::ex:
        l.ex = value;
        break;
    case LengthUnit::mu:
        l.mu = value;
        break;
    default:
        // Units that do not depend on the font become points at once; em, ex and mu keep their own
        // fields.
        l.pt = value * unitPoints(unit);
        break;
    }
    l.dimension = Dimension(value, unit);
    return l;
}

TexLength TexLength::points(double pt)
{
    // No dimension is kept here, so toDimension rounds such a length to five decimals.
    TexLength l;
    l.pt = pt;
    return l;
}

double TexLength::pointValue() const
{
    // For example, 5pt + 1em + 18mu gives 5 + 10 + 10 = 25. Box multiples have no known size here
    // and are left out.
    return pt + 10 * em + kEx * ex + 10 * mu / 18;
}

bool TexLength::isZero() const
{
    // The box parts need their own tests because pointValue does not count them.
    return pointValue() == 0 && boxHeight == 0 && boxDepth == 0 && boxWidth == 0;
}

TexLength TexLength::operator+(const TexLength &o) const
{
    // Returning the other operand whole keeps its `dimension`: 0pt + 2cm still converts back as
    // 2cm. A sum of two nonzero lengths has no single source unit, so r is left without one.
    if (o.isZero())
        return *this;
    if (isZero())
        return o;
    TexLength r;
    r.pt = pt + o.pt;
    r.em = em + o.em;
    r.ex = ex + o.ex;
    r.mu = mu + o.mu;
    r.boxHeight = boxHeight + o.boxHeight;
    r.boxDepth = boxDepth + o.boxDepth;
    r.boxWidth = boxWidth + o.boxWidth;
    return r;
}

TexLength TexLength::scale(double factor) const
{
    TexLength r;
    r.pt = pt * factor;
    r.em = em * factor;
    r.ex = ex * factor;
    r.mu = mu * factor;
    r.boxHeight = boxHeight * factor;
    r.boxDepth = boxDepth * factor;
    r.boxWidth = boxWidth * factor;
    // The kept dimension must follow the parts, or toDimension would return the unscaled size: 2cm
    // scaled by 0.5 keeps 1cm.
    if (dimension)
        r.dimension = Dimension(dimension->value * factor, dimension->unit);
    return r;
}

Dimension TexLength::toDimension() const
{
    if (dimension)
        return *dimension;
    const int nonZero = int(pt != 0) + int(em != 0) + int(ex != 0) + int(mu != 0);
    if (nonZero == 0)
        return Dimension(0, LengthUnit::pt);
    // Mixed units collapse to em at 10pt each: 1em + 5pt is 15 points and becomes 1.5em.
    if (nonZero > 1)
        return Dimension(roundFive(pointValue() / 10), LengthUnit::em);
    if (em != 0)
        return Dimension(roundFive(em), LengthUnit::em);
    if (ex != 0)
        return Dimension(roundFive(ex), LengthUnit::ex);
    if (mu != 0)
        return Dimension(roundFive(mu), LengthUnit::mu);
    return Dimension(roundFive(pt), LengthUnit::pt);
}

QString TexLength::toTex() const
{
    return texNumber(pointValue()) + QStringLiteral("pt");
}

bool TexLength::operator==(const TexLength &o) const
{
    return pt == o.pt && em == o.em && ex == o.ex && mu == o.mu && boxHeight == o.boxHeight &&
           boxDepth == o.boxDepth && boxWidth == o.boxWidth;
}

// --------------------------------------------------------------------- glue

namespace {

// Amounts of one order add; otherwise the higher order wins unchanged.
std::pair<double, int> addComponent(double a, int aOrder, double b, int bOrder)
{
    // For example, 1fil + 2fil gives 3fil, but 1fil + 2fill gives 2fill.
    if (aOrder == bOrder)
        return {a + b, aOrder};
    return aOrder > bOrder ? std::pair(a, aOrder) : std::pair(b, bOrder);
}

} // namespace

TexGlue TexGlue::operator+(const TexGlue &o) const
{
    TexGlue r;
    r.natural = natural + o.natural;
    std::tie(r.stretch, r.stretchOrder) = addComponent(stretch, stretchOrder, o.stretch, o.stretchOrder);
    std::tie(r.shrink, r.shrinkOrder) = addComponent(shrink, shrinkOrder, o.shrink, o.shrinkOrder);
    return r;
}

TexGlue TexGlue::scale(double factor) const
{
    // The factor changes amounts but not orders, so 1fil scaled by 2 is 2fil, not fill.
    return TexGlue(natural.scale(factor), stretch * factor, stretchOrder, shrink * factor, shrinkOrder);
}

namespace {

QString glueUnit(int order, bool mu)
{
    if (order == 0)
        return mu ? QStringLiteral("mu") : QStringLiteral("pt");
    // The order is the number of l's: 1 gives "fil", 3 gives "filll".
    return QStringLiteral("fi") + QString(order, u'l');
}

} // namespace

QString TexGlue::toTex(bool mu) const
{
    QString s = mu ? texNumber(natural.mu) + QStringLiteral("mu") : natural.toTex();
    if (stretch != 0)
        s += QStringLiteral(" plus ") + texNumber(stretch) + glueUnit(stretchOrder, mu);
    if (shrink != 0)
        s += QStringLiteral(" minus ") + texNumber(shrink) + glueUnit(shrinkOrder, mu);
    return s;
}

// --------------------------------------------------------------- coercions

qint64 asInt(const TexValue &value)
{
    // Lengths count in units of 1/65536 point, so 1.5pt gives 98304. Glue gives its natural size
    // only, and a token list gives 0.
    if (const auto *i = std::get_if<qint64>(&value))
        return *i;
    if (const auto *l = std::get_if<TexLength>(&value))
        return roundToInt64(l->pointValue() * 65536);
    if (const auto *g = std::get_if<TexGlue>(&value))
        return roundToInt64(g->natural.pointValue() * 65536);
    return 0;
}

// The inverse scale of asInt: the integer 65536 becomes 1pt. Glue loses its stretch and shrink,
// and a token list becomes the zero length.
TexLength asLength(const TexValue &value)
{
    if (const auto *i = std::get_if<qint64>(&value))
        return TexLength::points(double(*i) / 65536);
    if (const auto *l = std::get_if<TexLength>(&value))
        return *l;
    if (const auto *g = std::get_if<TexGlue>(&value))
        return g->natural;
    return {};
}

TexGlue asGlue(const TexValue &value)
{
    if (const auto *g = std::get_if<TexGlue>(&value))
        return *g;
    if (const auto *l = std::get_if<TexLength>(&value))
        return TexGlue(*l);
    if (const auto *i = std::get_if<qint64>(&value))
        return TexGlue(TexLength::points(double(*i) / 65536));
    return {};
}

QString texNumber(double x)
{
    if (!std::isfinite(x))
        return std::isnan(x) ? QStringLiteral("0.0") : (x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf"));
    QString s;
    const double scaled = std::round(x * 100000.0);
    // The bound lies just below 2^53, up to which a double holds whole numbers exactly, so the
    // cast loses nothing.
    if (std::fabs(scaled) < 9.0e15) {
        // Exact integer arithmetic on the scaled value, so that halves
        // round away from zero as std::round did.
        const qint64 n = qint64(scaled);
        const qint64 a = n < 0 ? -n : n;
        // The fraction is padded to five digits: 0.00012 scales to 12 and must print as "00012",
        // not "12".
        s = QString::number(a / 100000) + u'.' + QStringLiteral("%1").arg(a % 100000, 5, 10, QChar(u'0'));
        if (n < 0)
            s.prepend(u'-');
    } else {
        // Also taken when the scaled value overflowed to infinity, since this formats x itself.
        s = QString::number(x, 'f', 5);
    }
    // Both branches write a decimal point and five digits, so the loop stops at the point at the
    // latest: "100.00000" becomes "100." and then "100.0".
    while (s.endsWith(u'0'))
        s.chop(1);
    if (s.endsWith(u'.'))
        s += u'0';
    if (s == u"-0.0")
        s = QStringLiteral("0.0");
    return s;
}

} // namespace ivra::latex
