/*
 * Pins the arithmetic of TeX lengths and glue: conversion to a single dimension, text forms,
 * coercions between integers, lengths and glue, and saturation at the 64-bit limits. The local
 * pt() and em() build the operands, and results are compared through toDimension(), toTex() or
 * equality. The expected numbers rest on 1em = 10pt and on 65536 integer units to the point.
 */
#include "ivra_latex/src/macros/tex_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ivra::latex;

namespace {

TexLength pt(double v)
{
    return TexLength::of(LengthUnit::pt, v);
}

TexLength em(double v)
{
    return TexLength::of(LengthUnit::em, v);
}

} // namespace

TEST(TexLength, ToDimension)
{
    EXPECT_EQ(em(2).toDimension(), Dimension(2, LengthUnit::em));
    // Adding an empty length on either side must not lose the em unit.
    EXPECT_EQ((em(2) + TexLength()).toDimension(), Dimension(2, LengthUnit::em));
    EXPECT_EQ((TexLength() + em(2)).toDimension(), Dimension(2, LengthUnit::em));
    // Mixed units merge into em: 3pt / 10 + 1em = 1.3em.
    EXPECT_EQ((pt(3) + em(1)).toDimension(), Dimension(1.3, LengthUnit::em));
    EXPECT_EQ(TexLength::points(4).toDimension(), Dimension(4, LengthUnit::pt));
    // Setting the component directly bypasses of(), so toDimension() has to find the unit from the
    // ex field.
    TexLength halfEx;
    halfEx.ex = 0.5;
    EXPECT_EQ(halfEx.toDimension(), Dimension(0.5, LengthUnit::ex));
    EXPECT_EQ(TexLength().toDimension(), Dimension(0, LengthUnit::pt));
    // Scaling keeps the unit the length was made with: 2cm * 0.5 gives 1cm, not a number of
    // points.
    EXPECT_EQ(TexLength::of(LengthUnit::cm, 2).scale(0.5).toDimension(), Dimension(1, LengthUnit::cm));
    // Rounded to five decimals.
    EXPECT_EQ(TexLength::points(1.0 / 3).toDimension(), Dimension(0.33333, LengthUnit::pt));
    EXPECT_EQ(TexLength::fromDimension(Dimension(1, LengthUnit::inch)).pt, 72.27);
}

TEST(TexLength, ZeroAndEquality)
{
    // isZero() looks at the total: 1em counts as 10pt and cancels the -10pt.
    EXPECT_TRUE((em(1) + pt(-10)).isZero());
    TexLength box;
    // A box-relative part counts as non-zero even when the other components are 0.
    box.boxHeight = 1;
    EXPECT_FALSE(box.isZero());
    EXPECT_EQ(pt(1), TexLength::points(1));  // the kept dimension is not compared
    // These differ although em(1) + pt(-10) counts as zero, because equality compares the
    // components and not the total.
    EXPECT_NE(pt(10), em(1));
}

// toTex() writes points whatever the source unit: 1.5em is 1.5 * 10 = 15.0pt, and 18mu make one
// em, so 10.0pt. At least one decimal is written and at most five, and a negative value that
// rounds to zero loses its sign.
TEST(TexLength, TextForms)
{
    struct Case {
        const char *name;
        TexLength length;
        QString text;
    } cases[] = {
        {"third", TexLength::points(1.0 / 3), "0.33333pt"},
        {"tiny negative", TexLength::points(-0.000001), "0.0pt"},
        {"largest", TexLength::points(16383.99998), "16383.99998pt"},
        {"inch", TexLength::of(LengthUnit::inch, 1), "72.27pt"},
        {"em", em(1.5), "15.0pt"},
        {"whole", pt(12), "12.0pt"},
        {"half", pt(0.5), "0.5pt"},
        {"negative", pt(-2.25), "-2.25pt"},
        {"mu", TexLength::of(LengthUnit::mu, 18), "10.0pt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.length.toTex(), c.text);
    }
}

TEST(TexGlue, AdditionAndText)
{
    // The arguments are natural size, stretch, stretch order, shrink and shrink order; orders 0 to
    // 3 print as pt, fil, fill and filll.
    const TexGlue a(pt(1), 2, 1);
    const TexGlue b(pt(1), 3, 0, 1, 0);
    const TexGlue sum = a + b;
    // The higher order wins and the lower is dropped: 2fil + 3pt of stretch leaves 2fil. Equal
    // orders add up, so the shrink is 0 + 1 = 1pt.
    EXPECT_EQ(sum, TexGlue(pt(2), 2, 1, 1, 0));
    EXPECT_EQ(sum.toTex(), "2.0pt plus 2.0fil minus 1.0pt");
    // 1fil + 1fill is 1fill, not 2fill.
    EXPECT_EQ((TexGlue(pt(0), 1, 1) + TexGlue(pt(0), 1, 2)), TexGlue(pt(0), 1, 2));

    struct Case {
        const char *name;
        TexGlue glue;
        // Passed to toTex(): the natural size and the order 0 stretch then print in mu instead of
        // pt. Parts that are zero are left out of the text.
        bool mu;
        QString text;
    } cases[] = {
        {"fil stretch", TexGlue(pt(3), 1, 1, 2, 0), false, "3.0pt plus 1.0fil minus 2.0pt"},
        {"mu glue", TexGlue(TexLength::of(LengthUnit::mu, 4), 2, 0), true, "4.0mu plus 2.0mu"},
        {"natural only", TexGlue(pt(5)), false, "5.0pt"},
        {"fill", TexGlue(pt(0), 1, 2), false, "0.0pt plus 1.0fill"},
        {"filll shrink", TexGlue(pt(0), 0, 0, 3, 3), false, "0.0pt minus 3.0filll"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.glue.toTex(c.mu), c.text);
    }
    // Scaling changes the three amounts and leaves both orders alone.
    EXPECT_EQ(TexGlue(pt(2), 1, 0, 4, 1).scale(0.5), TexGlue(pt(1), 0.5, 0, 2, 1));
}

TEST(TexLength, Coercions)
{
    EXPECT_EQ(asInt(pt(1)), 65536);
    // Halves round away from zero: 1.5 units give 2, and -1.5 give -2.
    EXPECT_EQ(asInt(TexLength::points(1.5 / 65536)), 2);
    EXPECT_EQ(asInt(TexLength::points(-1.5 / 65536)), -2);
    // Glue loses its stretch and keeps the natural size: 2 * 65536 = 131072.
    EXPECT_EQ(asInt(TexGlue(pt(2), 5, 1)), 131072);
    EXPECT_EQ(asInt(TokenList()), 0);
    EXPECT_EQ(asLength(qint64(65536)), pt(1));
    EXPECT_EQ(asLength(TexGlue(pt(3), 1, 0)), pt(3));
    EXPECT_TRUE(asLength(TokenList()).isZero());
    EXPECT_EQ(asGlue(pt(2)), TexGlue(pt(2)));
    EXPECT_EQ(asGlue(qint64(131072)), TexGlue(pt(2)));
    EXPECT_EQ(asGlue(TokenList()), TexGlue());
}

// Conversions from huge or undefined doubles saturate instead of being
// undefined behaviour.
TEST(TexLength, ConversionsAreDefinedForEveryDouble)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    EXPECT_EQ(roundToInt64(1e300), max);
    EXPECT_EQ(roundToInt64(-1e300), min);
    EXPECT_EQ(roundToInt64(std::numeric_limits<double>::infinity()), max);
    EXPECT_EQ(roundToInt64(std::nan("")), 0);
    EXPECT_EQ(roundToInt64(9223372036854775807.0), max);  // 2^63 after rounding
    // -2^63 is exactly the minimum, so this value is in range, unlike +2^63 above.
    EXPECT_EQ(roundToInt64(-9223372036854775808.0), min);
    EXPECT_EQ(roundToInt64(2.5), 3);
    EXPECT_EQ(roundToInt64(-2.5), -3);
    // The product 1e300 * 65536 is still a finite double, and it is the conversion to an integer
    // that clamps.
    EXPECT_EQ(asInt(TexLength::points(1e300)), max);
    EXPECT_EQ(saturatingAdd(max, 1), max);
    EXPECT_EQ(saturatingAdd(min, -1), min);
    // The negated minimum would be 2^63, one more than the maximum.
    EXPECT_EQ(saturatingMul(min, -1), max);
    EXPECT_EQ(saturatingMul(max, 2), max);
    EXPECT_EQ(saturatingMul(max, -2), min);
}

// Rounding to five decimals takes halves away from zero, so 0.000005 becomes 0.00001, while
// -0.000001 becomes "0.0" without a sign.
TEST(TexNumber, Formatting)
{
    struct Case {
        double value;
        QString text;
    } cases[] = {
        {12, "12.0"},       {0.5, "0.5"},       {1.0 / 3, "0.33333"}, {-0.000001, "0.0"}, {0.000005, "0.00001"},
        {-0.000005, "-0.00001"}, {72.27, "72.27"}, {16383.99998, "16383.99998"}, {-7.125, "-7.125"}, {0, "0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(texNumber(c.value), c.text);
    }
}

// Unlike toTex(), toString() keeps the unit and writes whole numbers without ".0". Infinities and
// NaN become 16383.99999pt, in points even when the unit was em, and large values are written out
// without an exponent.
TEST(Dimension, TextAndUnits)
{
    struct Case {
        Dimension d;
        QString text;
    } cases[] = {
        {{2, LengthUnit::em}, "2em"},
        {{-3, LengthUnit::pt}, "-3pt"},
        {{1.5, LengthUnit::inch}, "1.5in"},
        {{0.1, LengthUnit::cm}, "0.1cm"},
        {{0.0001, LengthUnit::pt}, "0.0001pt"},
        {{0.00003, LengthUnit::mm}, "0.00003mm"},
        {{0.000004, LengthUnit::pt}, "0pt"},
        {{-0.000004, LengthUnit::pt}, "0pt"},
        {{std::numeric_limits<double>::infinity(), LengthUnit::em}, "16383.99999pt"},
        {{-std::numeric_limits<double>::infinity(), LengthUnit::em}, "-16383.99999pt"},
        {{std::nan(""), LengthUnit::em}, "16383.99999pt"},
        {{1e20, LengthUnit::pt}, "100000000000000000000pt"},
        {-Dimension(0, LengthUnit::pt), "0pt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.d.toString(), c.text);
    }
    EXPECT_EQ(-Dimension(0, LengthUnit::pt), Dimension(0, LengthUnit::pt));
    const Dimension nan(std::nan(""), LengthUnit::pt);
    // NaN stays unequal to itself, as with plain doubles, so such a dimension never matches in a
    // comparison.
    EXPECT_FALSE(nan == nan);
    EXPECT_EQ(parseLengthUnit("in"), LengthUnit::inch);
    // The accepted spelling is "in", whatever the enumerator is called, and case matters.
    EXPECT_EQ(parseLengthUnit("inch"), std::nullopt);
    EXPECT_EQ(parseLengthUnit("px"), LengthUnit::px);
    EXPECT_EQ(parseLengthUnit("PT"), std::nullopt);
    // mu has no entry as a fixed number of points here, so callers must be ready for NaN.
    EXPECT_TRUE(std::isnan(unitPoints(LengthUnit::mu)));
    EXPECT_EQ(unitPoints(LengthUnit::sp), 1.0 / 65536);
}
