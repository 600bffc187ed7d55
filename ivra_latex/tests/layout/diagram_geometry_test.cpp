// The geometry of diagram arrows: curves, borders, dashes, trimming,
// offsets, crossings, cuts and tips, as text dumps of points and commands,
// and the bounds that keep hostile lengths from stalling a layout.

#include "ivra_latex/src/layout/diagram_geometry.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <string>

using namespace ivra::latex;
using namespace ivra::latex::diagram;

namespace {

QString num(double v)
{
    return QString::number(std::abs(v) < 5e-4 ? 0.0 : v, 'f', 3);
}

std::string dump(const Polyline &points)
{
    QStringList out;
    for (const Point &p : points)
        out << QStringLiteral("(%1, %2)").arg(num(p.x), num(p.y));
    return out.join(QLatin1Char(' ')).toStdString();
}

std::string dump(const std::vector<PathCommand> &commands)
{
    QStringList out;
    for (const PathCommand &c : commands) {
        if (const auto *m = std::get_if<MoveTo>(&c))
            out << QStringLiteral("M %1 %2").arg(num(m->x), num(m->y));
        else if (const auto *l = std::get_if<LineTo>(&c))
            out << QStringLiteral("L %1 %2").arg(num(l->x), num(l->y));
        else if (const auto *q = std::get_if<QuadTo>(&c))
            out << QStringLiteral("Q %1 %2 %3 %4").arg(num(q->x1), num(q->y1), num(q->x), num(q->y));
        else if (const auto *k = std::get_if<CubicTo>(&c))
            out << QStringLiteral("C %1 %2 %3 %4 %5 %6")
                       .arg(num(k->x1), num(k->y1), num(k->x2), num(k->y2), num(k->x), num(k->y));
        else
            out << QStringLiteral("Z");
    }
    return out.join(QStringLiteral(", ")).toStdString();
}

TEST(DiagramGeometry, UnitAndBorder)
{
    EXPECT_EQ(dump({unit({0, 0})}), "(1.000, 0.000)");
    EXPECT_EQ(dump({unit({3, -4})}), "(0.600, -0.800)");
    EXPECT_EQ(dump({left({1, 0})}), "(0.000, -1.000)");
    const Rect r{0, 0, 4, 2};
    EXPECT_EQ(dump({border({1, 1}, {0, 0}, r)}), "(1.000, 1.000)");
    EXPECT_EQ(dump({border({1, 1}, {1, 0}, r)}), "(4.000, 1.000)");
    EXPECT_EQ(dump({border({1, 1}, unit({1, -1}), r)}), "(2.000, 0.000)");
    // A start outside the rectangle gives a negative distance: the start.
    EXPECT_EQ(dump({border({5, 1}, {1, 0}, r)}), "(5.000, 1.000)");
}

TEST(DiagramGeometry, CurveFlattensAndTurns)
{
    // Straight when the first control point is on the one-third point,
    // wherever the second is.
    const Curve straight({0, 0}, {1, 0}, {5, 5}, {3, 0});
    EXPECT_TRUE(straight.straight());
    EXPECT_EQ(dump(straight.flatten()), "(0.000, 0.000) (3.000, 0.000)");

    const Curve bent({0, 0}, {1, -1}, {2, -1}, {3, 0});
    EXPECT_FALSE(bent.straight());
    const Polyline points = bent.flatten();
    ASSERT_EQ(points.size(), 41u);
    EXPECT_EQ(dump({points[20]}), "(1.500, -0.750)");
    EXPECT_EQ(dump({bent.tangent(0)}), "(0.707, -0.707)");
    EXPECT_EQ(dump({bent.tangent(0.5)}), "(1.000, 0.000)");
    // A vanishing derivative falls back to the chord.
    EXPECT_EQ(dump({Curve({0, 0}, {0, 0}, {2, 0}, {2, 0}).tangent(0)}), "(1.000, 0.000)");
}

struct DashCase {
    const char *name;
    Polyline points;
    double dash, gap;
    const char *expected;
};

class Dashes : public testing::TestWithParam<DashCase> {};

TEST_P(Dashes, Commands)
{
    const DashCase &c = GetParam();
    EXPECT_EQ(dump(dashed(c.points, c.dash, c.gap)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Dashes,
    testing::Values(
        DashCase{"shorter_than_a_dash_is_one_dash", {{0, 0}, {0.5, 0}}, 1, 1, "M 0.000 0.000, L 0.500 0.000"},
        DashCase{"ends_in_a_gap", {{0, 0}, {2.5, 0}}, 1, 1,
                 "M 0.000 0.000, L 1.000 0.000, M 2.000 0.000, L 2.500 0.000"},
        DashCase{"ends_on_a_dash", {{0, 0}, {3, 0}}, 1, 1,
                 "M 0.000 0.000, L 1.000 0.000, M 2.000 0.000, L 3.000 0.000"},
        DashCase{"trailing_move_removed", {{0, 0}, {2, 0}}, 1, 1, "M 0.000 0.000, L 1.000 0.000"},
        // The phase carries over the corner: the second dash starts on the
        // first segment and turns the corner as one sub-path.
        DashCase{"phase_kept_across_corner", {{0, 0}, {1.5, 0}, {1.5, 2}}, 1, 0.25,
                 "M 0.000 0.000, L 1.000 0.000, M 1.250 0.000, L 1.500 0.000, L 1.500 0.750, M 1.500 1.000, "
                 "L 1.500 2.000"},
        DashCase{"too_short_to_draw", {{0, 0}}, 1, 1, ""},
        DashCase{"infinite_length_draws_nothing", {{0, 0}, {INFINITY, 0}}, 1, 1, ""}),
    [](const testing::TestParamInfo<DashCase> &info) { return std::string(info.param.name); });

TEST(DiagramGeometry, DashesOfAFinePatternAreBounded)
{
    // A pattern of no length, or far too fine for the line, is stretched.
    for (const double dash : {0.0, 1e-12}) {
        const std::vector<PathCommand> c = dashed({{0, 0}, {1e6, 0}, {1e6, 1e6}}, dash, dash);
        EXPECT_FALSE(c.empty());
        EXPECT_LE(c.size(), size_t(2 * kMaxDashes + 4)) << dash;
    }
    // A dash of nothing with a real gap draws zero-length dashes.
    EXPECT_EQ(dashed({{0, 0}, {1, 0}}, 0, 0.5).size(), 4u);
}

TEST(DiagramGeometry, TrimAndOffset)
{
    const Polyline l{{0, 0}, {1, 0}, {1, 1}, {2, 1}};
    EXPECT_EQ(dump(trimPolyline(l, 0.5, 0.25)), "(0.500, 0.000) (1.000, 0.000) (1.000, 1.000) (1.750, 1.000)");
    EXPECT_EQ(dump(trimPolyline(l, 1.2, 0.5)), "(1.000, 0.200) (1.000, 1.000) (1.500, 1.000)");
    EXPECT_TRUE(trimPolyline(l, 2, 1).empty());
    EXPECT_TRUE(trimPolyline(l, 3, 0).empty());
    EXPECT_EQ(dump(offsetPolyline({{0, 0}, {2, 0}}, 0.5)), "(0.000, -0.500) (2.000, -0.500)");
    EXPECT_EQ(dump(offsetPolyline({{0, 0}, {0, 2}}, -0.5)), "(-0.500, 0.000) (-0.500, 2.000)");
}

TEST(DiagramGeometry, Crossings)
{
    const std::vector<Crossing> x = crossings({{0, 0}, {2, 2}}, {{0, 2}, {2, 0}});
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(dump({x[0].point}), "(1.000, 1.000)");
    EXPECT_NEAR(x[0].sine, 1, 1e-12);
    EXPECT_TRUE(crossings({{0, 0}, {2, 0}}, {{0, 1}, {2, 1}}).empty());
    EXPECT_TRUE(crossings({{0, 0}, {2, 0}}, {{0, 0}, {2, 0}}).empty());
    // A crossing on the shared end of two segments of b is seen by both.
    EXPECT_EQ(crossings({{1, -1}, {1, 1}}, {{0, 0}, {1, 0}, {2, 0}}).size(), 2u);
    const std::vector<Crossing> shallow = crossings({{0, 0}, {10, 0}}, {{0, -1}, {10, 1}});
    ASSERT_EQ(shallow.size(), 1u);
    EXPECT_NEAR(shallow[0].sine, 2 / std::hypot(10.0, 2.0), 1e-12);
}

TEST(DiagramGeometry, CutsAndGaps)
{
    const Polyline line{{0, 0}, {4, 0}};
    // Nothing to cut: the polyline itself, unsampled.
    EXPECT_EQ(cutPolyline(line, {}, {}).size(), 1u);
    // A two-point line stays two-pointed in every piece.
    const std::vector<Polyline> pieces = cutPolyline(line, {{1, -1, 2, 1}}, {{{3, 0}, 0.5}});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(dump(pieces[0]), "(0.000, 0.000) (1.000, 0.000)");
    EXPECT_EQ(dump(pieces[1]), "(2.000, 0.000) (2.500, 0.000)");
    EXPECT_EQ(dump(pieces[2]), "(3.500, 0.000) (4.000, 0.000)");
    // A rectangle is open: a point on its edge stays.
    EXPECT_EQ(cutPolyline(line, {{0, 0, 4, 1}}, {}).size(), 1u);
    // A piece of one sample is dropped.
    EXPECT_TRUE(cutPolyline({{0, 0}, {0.01, 0}}, {}, {{{0.01, 0}, 0.005}}).empty());
    // A curve's pieces are thinned to about 40 points (a step of n div 40
    // keeps fewer than 81).
    Polyline curve;
    for (int i = 0; i <= 40; ++i)
        curve.push_back({i * 0.25, std::sin(i * 0.25)});
    for (const Polyline &p : cutPolyline(curve, {}, {{{5, std::sin(5.0)}, 0.3}}))
        EXPECT_LE(p.size(), 81u);
}

TEST(DiagramGeometry, SamplingIsCappedOnLongLines)
{
    // A million em at 0.01 em would be 10^8 samples per segment; the cap
    // keeps the whole polyline within kMaxSamples.
    const Polyline longLine{{0, 0}, {1e6, 0}, {1e6, 1e6}};
    const std::vector<Polyline> pieces = cutPolyline(longLine, {}, {{{5e5, 0}, 10}});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(dump({pieces[0].front()}), "(0.000, 0.000)");
    EXPECT_EQ(dump({pieces[1].back()}), "(1000000.000, 1000000.000)");
    EXPECT_TRUE(cutPolyline({{0, 0}, {NAN, 0}}, {}, {{{0, 0}, 1}}).empty());
}

TEST(DiagramGeometry, TipCuts)
{
    EXPECT_DOUBLE_EQ(tipCut(DiagramTip::arrow, false, 0.25, 0.19, 0.1, 0.04), 0.04);
    EXPECT_DOUBLE_EQ(tipCut(DiagramTip::twoHeads, true, 0.3, 0.3, 0.1, 0.04), 0.14 / 0.6);
    for (const DiagramTip t : {DiagramTip::none, DiagramTip::bar, DiagramTip::hook, DiagramTip::hookOpposite,
                               DiagramTip::tail})
        EXPECT_EQ(tipCut(t, true, 0.3, 0.3, 0.1, 0.04), 0) << toString(t).toStdString();
    EXPECT_EQ(tipCut(DiagramTip::arrow, true, 0.3, 0, 0.1, 0.04), 0);
}

struct TipCase {
    const char *name;
    DiagramTip tip;
    bool doubleLine;
    bool tail;
    const char *expected;
};

class Tips : public testing::TestWithParam<TipCase> {};

// Tips at (0, 0) pointing along +x, length 1 and half-width 0.5: the left of
// travel is -y.
TEST_P(Tips, Paths)
{
    const TipCase &c = GetParam();
    QStringList paths;
    for (const std::vector<PathCommand> &p : tip(c.tip, {0, 0}, {1, 0}, c.doubleLine, 1, 0.5, c.tail))
        paths << QString::fromStdString(dump(p));
    EXPECT_EQ(paths.join(QStringLiteral(" | ")).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Tips,
    testing::Values(
        TipCase{"none", DiagramTip::none, false, false, ""},
        TipCase{"arrow", DiagramTip::arrow, false, false,
                "M -1.000 -0.500, Q -0.500 -0.150 0.000 0.000, Q -0.500 0.150 -1.000 0.500"},
        TipCase{"two_heads", DiagramTip::twoHeads, false, false,
                "M -1.000 -0.500, Q -0.500 -0.150 0.000 0.000, Q -0.500 0.150 -1.000 0.500 | "
                "M -1.550 -0.500, Q -1.050 -0.150 -0.550 0.000, Q -1.050 0.150 -1.550 0.500"},
        TipCase{"harpoon_upper_arm", DiagramTip::harpoon, false, false,
                "M -1.000 -0.500, Q -0.500 -0.150 0.000 0.000"},
        TipCase{"harpoon_at_tail_lower_arm", DiagramTip::harpoon, false, true,
                "M 0.000 0.000, Q -0.500 0.150 -1.000 0.500"},
        TipCase{"harpoon_opposite", DiagramTip::harpoonOpposite, false, false,
                "M 0.000 0.000, Q -0.500 0.150 -1.000 0.500"},
        TipCase{"tail", DiagramTip::tail, false, true,
                "M 0.000 0.500, Q -0.500 0.150 -1.000 0.000, Q -0.500 -0.150 0.000 -0.500"},
        TipCase{"bar_single_is_1_6_h", DiagramTip::bar, false, false, "M 0.000 -0.400, L 0.000 0.400"},
        TipCase{"bar_double_is_2_h", DiagramTip::bar, true, false, "M 0.000 -0.500, L 0.000 0.500"},
        TipCase{"hook_to_the_left", DiagramTip::hook, false, false,
                "M 0.000 0.000, C 0.138 0.000 0.250 -0.112 0.250 -0.250, C 0.250 -0.388 0.138 -0.500 0.000 -0.500"},
        TipCase{"hook_at_tail_to_the_right", DiagramTip::hook, false, true,
                "M 0.000 0.000, C 0.138 0.000 0.250 0.112 0.250 0.250, C 0.250 0.388 0.138 0.500 0.000 0.500"},
        TipCase{"hook_opposite", DiagramTip::hookOpposite, false, false,
                "M 0.000 0.000, C 0.138 0.000 0.250 0.112 0.250 0.250, C 0.250 0.388 0.138 0.500 0.000 0.500"}),
    [](const testing::TestParamInfo<TipCase> &info) { return std::string(info.param.name); });

} // namespace
