/*
 * Pins the text and comparison rules of the small value types: lengths, length units and colours.
 * The checks build values directly, without parsing a document. The edge cases matter most here,
 * namely signed zero, NaN, infinity and rounding, because the printed text has to remain a length
 * that TeX can read.
 */
#include "ivra_latex/src/ast/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ivra::latex;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// From 0.0001 up the shortest digits that round-trip are printed, with no exponent even for 1e20.
// Smaller values are rounded to five decimals, so 0.00003 stays and 0.000004 becomes 0, and a zero
// result loses its sign. Non-finite values become 16383.99999pt whatever their unit, and NaN takes
// the positive form.
TEST(Dimension, TextForms)
{
    struct Case {
        const char *name;
        Dimension d;
        const char *text;
    };
    const Case cases[] = {
        {"integral em", {2, LengthUnit::em}, "2em"},
        {"negative pt", {-3, LengthUnit::pt}, "-3pt"},
        {"inch", {1.5, LengthUnit::inch}, "1.5in"},
        {"tenth cm", {0.1, LengthUnit::cm}, "0.1cm"},
        {"smallest positional", {0.0001, LengthUnit::pt}, "0.0001pt"},
        {"five decimals", {0.00003, LengthUnit::mm}, "0.00003mm"},
        {"rounded away", {0.000004, LengthUnit::pt}, "0pt"},
        {"negative rounded away", {-0.000004, LengthUnit::pt}, "0pt"},
        {"negative five decimals", {-0.00002, LengthUnit::pt}, "-0.00002pt"},
        {"infinity", {kInf, LengthUnit::em}, "16383.99999pt"},
        {"negative infinity", {-kInf, LengthUnit::mu}, "-16383.99999pt"},
        {"nan", {kNaN, LengthUnit::ex}, "16383.99999pt"},
        {"1e20 written out", {1e20, LengthUnit::pt}, "100000000000000000000pt"},
        {"negative zero", {-0.0, LengthUnit::pt}, "0pt"},
        {"shortest round trip", {0.1 + 0.2, LengthUnit::bp}, "0.30000000000000004bp"},
        {"maxdimen", {16383.99999, LengthUnit::pt}, "16383.99999pt"},
    };
    // The name is added to the message because all rows fail at this same line.
    for (const Case &c : cases)
        EXPECT_EQ(c.d.toString().toStdString(), c.text) << c.name;
}

TEST(Dimension, EqualityAndNegation)
{
    const Dimension zero(0, LengthUnit::pt);
    EXPECT_EQ(-zero, zero);
    // Negation really flips the sign bit, so equality, text and hash each have to treat -0.0 as 0.
    EXPECT_TRUE(std::signbit((-zero).value));
    EXPECT_EQ((-zero).toString(), QStringLiteral("0pt"));
    // Equal keys must hash alike, or a QHash could miss an entry stored under the other zero.
    EXPECT_EQ(qHash(-zero), qHash(zero));
    const Dimension nan(kNaN, LengthUnit::pt);
    EXPECT_FALSE(nan == nan);
    // Units are compared as they are, without conversion.
    EXPECT_FALSE(Dimension(1, LengthUnit::pt) == Dimension(1, LengthUnit::px));
    EXPECT_EQ(Dimension(1, LengthUnit::pt), Dimension(1, LengthUnit::pt));
}

TEST(LengthUnit, ParseAndNames)
{
    EXPECT_EQ(parseLengthUnit(u"in"), LengthUnit::inch);
    // The enumerator is called inch, but the only accepted spelling is "in". Matching is also
    // case-sensitive and does not trim.
    EXPECT_EQ(parseLengthUnit(u"inch"), std::nullopt);
    EXPECT_EQ(parseLengthUnit(u"px"), LengthUnit::px);
    EXPECT_EQ(parseLengthUnit(u"PT"), std::nullopt);
    EXPECT_EQ(parseLengthUnit(u" pt"), std::nullopt);
    EXPECT_EQ(parseLengthUnit(u"truept"), std::nullopt);
    EXPECT_EQ(toString(LengthUnit::inch), QStringLiteral("LengthUnit.inch"));
    // 72.27 points to the inch divided by 2.54 gives this value.
    EXPECT_DOUBLE_EQ(lengthUnitPoints(LengthUnit::cm), 28.45275590551181);
    EXPECT_DOUBLE_EQ(lengthUnitPoints(LengthUnit::sp), 1.0 / 65536);
    // A mu depends on the current font, so it has no fixed size in points. Callers must test with
    // isnan, since NaN compares equal to nothing.
    EXPECT_TRUE(std::isnan(lengthUnitPoints(LengthUnit::mu)));
}

// The value is packed as ARGB, but the text puts alpha last: 0x80FF0000 gives #ff000080. An opaque
// alpha of FF is left out, and any other, including 0, gives eight digits.
TEST(LatexColorText, Forms)
{
    EXPECT_EQ(colorText(LatexColor{0xFF1E88E5}), QStringLiteral("#1e88e5"));
    EXPECT_EQ(colorText(LatexColor{0}), QStringLiteral("#00000000"));
    EXPECT_EQ(colorText(LatexColor{0xFFFF0000}), QStringLiteral("#ff0000"));
    EXPECT_EQ(colorText(LatexColor{0x80FF0000}), QStringLiteral("#ff000080"));
}

