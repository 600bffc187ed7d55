/*
 * Checks the ink box that a glyph path works out from its drawing commands, and the text forms of
 * commands, boxes and numbers. Box cases run from a table: each command list becomes a path whose
 * box must match, with curves counted by where they really go and not by their control points.
 */
#include "ivra_latex/src/font/path.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ivra::latex;

namespace {

// The expected box is in the order xMin, yMin, xMax, yMax.
struct BoundsCase {
    const char *name;
    std::vector<PathCommand> commands;
    GlyphBounds expected;
};

} // namespace

// Curve extremes are worked out at t = 0.5: the first quad peaks at 2 * 0.25 * 100 = 50, the cubic
// arch at 2 * 0.375 * 100 = 75. The quad without a move passes (50, -50) there, and as its start
// is left out, xMin is 50 and not 0.
TEST(GlyphPath, BoundsAreTheExactInkBox)
{
    const std::vector<BoundsCase> cases = {
        {"empty", {}, {0, 0, 0, 0}},
        {"close only", {ClosePath{}}, {0, 0, 0, 0}},
        {"quad never reaches its control point", {MoveTo{0, 0}, QuadTo{50, 100, 100, 0}}, {0, 0, 100, 50}},
        {"cubic arch", {MoveTo{0, 0}, CubicTo{0, 100, 100, 100, 100, 0}}, {0, 0, 100, 75}},
        {"line without move leaves out the implicit start", {LineTo{10, 10}}, {10, 10, 10, 10}},
        {"straight cubic with even spacing", {MoveTo{0, 0}, CubicTo{10, 10, 20, 20, 30, 30}}, {0, 0, 30, 30}},
        // Extremum of x exactly at t = 1: only the end points count.
        {"extremum at an end", {MoveTo{0, 0}, QuadTo{100, 50, 100, 100}}, {0, 0, 100, 100}},
        // The curve is evaluated from the implicit start (0, 0), which itself is not included.
        {"first curve starts at the origin", {QuadTo{50, -100, 100, 0}}, {50, -50, 100, 0}},
        {"two contours", {MoveTo{5, 5}, LineTo{6, 7}, ClosePath{}, MoveTo{-3, 2}, LineTo{1, 1}, ClosePath{}},
         {-3, 1, 6, 7}},
    };
    for (const BoundsCase &c : cases) {
        SCOPED_TRACE(c.name);
        const GlyphPath path(c.commands);
        const GlyphBounds &b = path.bounds();
        EXPECT_NEAR(b.xMin, c.expected.xMin, 1e-12);
        EXPECT_NEAR(b.yMin, c.expected.yMin, 1e-12);
        EXPECT_NEAR(b.xMax, c.expected.xMax, 1e-12);
        EXPECT_NEAR(b.yMax, c.expected.yMax, 1e-12);
        EXPECT_EQ(&path.bounds(), &b) << "bounds are computed once and kept";
    }
}

// Each coordinate is judged alone: the first point's y of 5 counts although its x is NaN.
TEST(GlyphPath, NotANumberIsNeverTaken)
{
    const GlyphPath path({MoveTo{std::nan(""), 5}, LineTo{3, std::nan("")}, LineTo{4, 6}});
    EXPECT_EQ(path.bounds().toString(), QStringLiteral("GlyphBounds(3.0, 5.0, 4.0, 6.0)"));
}

TEST(GlyphPath, TextForms)
{
    EXPECT_EQ(toString(PathCommand(MoveTo{1, 2})), QStringLiteral("M1.0,2.0"));
    EXPECT_EQ(toString(PathCommand(LineTo{0.5, -3})), QStringLiteral("L0.5,-3.0"));
    EXPECT_EQ(toString(PathCommand(QuadTo{1, 2, 3, 4})), QStringLiteral("Q1.0,2.0 3.0,4.0"));
    EXPECT_EQ(toString(PathCommand(CubicTo{1, 2, 3, 4, 5, 6.25})), QStringLiteral("C1.0,2.0 3.0,4.0 5.0,6.25"));
    EXPECT_EQ(toString(PathCommand(ClosePath{})), QStringLiteral("Z"));
    EXPECT_EQ((GlyphBounds{0, -1.5, 2, 0.1}).toString(), QStringLiteral("GlyphBounds(0.0, -1.5, 2.0, 0.1)"));
    // Numbers keep at least one decimal and, over this range, never switch to an exponent.
    for (auto [value, text] : std::vector<std::pair<double, const char *>>{
             {103.83969139504366, "103.83969139504366"}, {100000, "100000.0"}, {-1e15, "-1000000000000000.0"},
             {0.0001, "0.0001"}, {0.00015, "0.00015"}}) {
        EXPECT_EQ(formatPathNumber(value), QString::fromLatin1(text)) << value;
    }
}
