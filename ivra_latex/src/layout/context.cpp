/*
 * Derives the context each child of a formula is laid out in and converts font constants and
 * written dimensions to layout em. The derived contexts are copies, so a caller's own context
 * stays as it was. MATH constants and font-relative units go through scale(), which asks the font
 * for its shrink factor in script styles; font must therefore be set before those calls. Lengths
 * end in one place that bounds them for the box arithmetic.
 */
#include "ivra_latex/src/layout/context.h"

#include "ivra_latex/src/font/math_font.h"

#include <cmath>

namespace ivra::latex {

QString toString(TextFamily family)
{
    switch (family) {
    case TextFamily::roman:
        return QStringLiteral("TextFamily.roman");
    case TextFamily::sans:
        return QStringLiteral("TextFamily.sans");
    case TextFamily::mono:
        return QStringLiteral("TextFamily.mono");
    }
    return {};
}

QString TextFont::toString() const
{
    QString out = family == TextFamily::roman  ? QStringLiteral("roman")
                  : family == TextFamily::sans ? QStringLiteral("sans")
                                               : QStringLiteral("mono");
    if (bold)
        out += QStringLiteral("+bold");
    if (italic)
        out += QStringLiteral("+italic");
    if (smallCaps)
        out += QStringLiteral("+sc");
    if (slanted)
        out += QStringLiteral("+slanted");
    return out;
}

std::optional<double> sizeCommandFactor(int sizeIndex)
{
    // Entry 6 is the neutral size: index 6 gives 1.0, index 1 gives 0.5.
    static constexpr double kFactors[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.2, 1.44, 1.728, 2.074, 2.488};
    if (sizeIndex < 1 || sizeIndex > 11)
        return std::nullopt;
    return kFactors[sizeIndex - 1];
}

double LayoutContext::styleScale() const
{
    switch (style) {
    case MathStyle::script:
        return font->constant(MathConstant::scriptPercentScaleDown);
    case MathStyle::scriptScript:
        return font->constant(MathConstant::scriptScriptPercentScaleDown);
    default:
        return 1;
    }
}

double LayoutContext::c(MathConstant constant) const
{
    return font->constant(constant) * scale();
}

double LayoutContext::c(const QString &name) const
{
    return font->constant(name) * scale();
}

double LayoutContext::length(const Dimension &dimension) const
{
    const double v = dimension.value;
    double r;
    switch (dimension.unit) {
    case LengthUnit::em:
        r = v * scale();
        break;
    case LengthUnit::ex:
        r = v * font->xHeight() * scale();
        break;
    case LengthUnit::mu:
        // At scale 0.7, 9mu gives 9 / 18 * 0.7 = 0.35.
        r = v / 18 * scale();
        break;
    default:
        // Absolute units ignore scale(), so they keep their size inside scripts; 20 points give 2
        // em.
        r = v * unitPoints(dimension.unit) / 10;
        break;
    }
    // NaN fails every comparison, so the clamp below would let it through.
    if (std::isnan(r))
        return 0;
    if (std::abs(r) > kMaxLayoutLength)
        return std::copysign(kMaxLayoutLength, r);
    return r;
}

namespace {

MathStyle smaller(MathStyle s)
{
    return s == MathStyle::display || s == MathStyle::text ? MathStyle::script : MathStyle::scriptScript;
}

MathStyle fractionStyle(MathStyle s)
{
    switch (s) {
    case MathStyle::display:
        return MathStyle::text;
    case MathStyle::text:
        return MathStyle::script;
    default:
        return MathStyle::scriptScript;
    }
}

} // namespace

LayoutContext LayoutContext::sub() const
{
    return withStyle(smaller(style), true);
}

LayoutContext LayoutContext::numerator() const
{
    return withStyle(fractionStyle(style), cramped);
}

LayoutContext LayoutContext::denominator() const
{
    return withStyle(fractionStyle(style), true);
}

LayoutContext LayoutContext::textModeHere() const
{
    LayoutContext c = *this;
    // scale() must be read before style changes: a script factor of 0.7 would otherwise be lost.
    c.sizeMultiplier = scale();
    c.style = MathStyle::text;
    c.textMode = true;
    return c;
}

} // namespace ivra::latex
