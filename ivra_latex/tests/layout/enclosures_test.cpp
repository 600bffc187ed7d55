// Enclosures: frames, circles, strikes, the cancel arrow and target, the
// long-division and actuarial signs, the phasor angle, sides, slashes,
// overprints and backgrounds.  Box trees are compared as text dumps; the
// shapes' geometry is checked against the body's extents.

#include "layout/layout_util.h"

#include <QElapsedTimer>

#include <cmath>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// Compares complete box trees for enclosures, one DumpCase for each test. Item order is part of
// the comparison, so these cases also fix what is painted beneath what: backgrounds come before
// the body, frames and strikes after it.
class EnclosureDumps : public testing::TestWithParam<DumpCase> {};

TEST_P(EnclosureDumps, BoxTree)
{
    expectDump(GetParam());
}

// Padding is measured to the outer edge of the frame, so the rules lie inside it. For \boxed{x}
// the width is 0.572 + 2 * 0.300 = 1.172, the bottom rule starts at 0.311 - 0.040 = 0.271 and the
// right one at 1.172 - 0.040 = 1.132. Strikes, sides and the phase angle add no padding.
// Overprints are centred by their advances: the slash, 0.500 wide, starts at (0.832 - 0.500) / 2 =
// 0.166 on the D. In a superscript the line thickness shrinks as well, 0.040 * 0.7 = 0.028, and
// the target drops to size 0.500.
INSTANTIATE_TEST_SUITE_P(
    Notations, EnclosureDumps,
    testing::Values(
    DumpCase{"boxed_frame_of_four_rules", "\\boxed{x}",
             "Box(w: 1.172, h: 0.742, d: 0.311, 5 items)\n"
             "  glyph '𝑥' at (0.300, 0.000) size 1.000 [7, 8)\n"
             "  rect at (0.000, -0.742) size 1.172 x 0.040 [0, 9)\n"
             "  rect at (0.000, 0.271) size 1.172 x 0.040 [0, 9)\n"
             "  rect at (0.000, -0.742) size 0.040 x 1.053 [0, 9)\n"
             "  rect at (1.132, -0.742) size 0.040 x 1.053 [0, 9)"},
    DumpCase{"fbox", "\\fbox{x}",
             "Box(w: 1.128, h: 0.731, d: 0.300, 5 items)\n"
             "  text \"x\" roman at (0.300, 0.000) size 1.000 width 0.528 [6, 7)\n"
             "  rect at (0.000, -0.731) size 1.128 x 0.040 [0, 8)\n"
             "  rect at (0.000, 0.260) size 1.128 x 0.040 [0, 8)\n"
             "  rect at (0.000, -0.731) size 0.040 x 1.031 [0, 8)\n"
             "  rect at (1.088, -0.731) size 0.040 x 1.031 [0, 8)"},
    DumpCase{"colorbox_background_only", "\\colorbox{red}{x}",
             "Box(w: 1.128, h: 0.731, d: 0.300, 2 items)\n"
             "  rect at (0.000, -0.731) size 1.128 x 1.031 color #ffff0000 [0, 17)\n"
             "  text \"x\" roman at (0.300, 0.000) size 1.000 width 0.528 [15, 16)"},
    DumpCase{"fcolorbox_frame_in_border_colour", "\\fcolorbox{blue}{yellow}{x}",
             "Box(w: 1.128, h: 0.731, d: 0.300, 6 items)\n"
             "  rect at (0.000, -0.731) size 1.128 x 1.031 color #ffffff00 [0, 27)\n"
             "  text \"x\" roman at (0.300, 0.000) size 1.000 width 0.528 [25, 26)\n"
             "  rect at (0.000, -0.731) size 1.128 x 0.040 color #ff0000ff [0, 27)\n"
             "  rect at (0.000, 0.260) size 1.128 x 0.040 color #ff0000ff [0, 27)\n"
             "  rect at (0.000, -0.731) size 0.040 x 1.031 color #ff0000ff [0, 27)\n"
             "  rect at (1.088, -0.731) size 0.040 x 1.031 color #ff0000ff [0, 27)"},
    DumpCase{"cancel_rising_strike", "\\cancel{x}",
             "Box(w: 0.572, h: 0.442, d: 0.011, 2 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [8, 9)\n"
             "  line (0.000, 0.011) to (0.572, -0.442) thickness 0.040 [0, 10)"},
    DumpCase{"bcancel_falling_strike", "\\bcancel{x}",
             "Box(w: 0.572, h: 0.442, d: 0.011, 2 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [9, 10)\n"
             "  line (0.000, -0.442) to (0.572, 0.011) thickness 0.040 [0, 11)"},
    DumpCase{"xcancel_both_strikes", "\\xcancel{x}",
             "Box(w: 0.572, h: 0.442, d: 0.011, 3 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [9, 10)\n"
             "  line (0.000, 0.011) to (0.572, -0.442) thickness 0.040 [0, 11)\n"
             "  line (0.000, -0.442) to (0.572, 0.011) thickness 0.040 [0, 11)"},
    DumpCase{"sout_horizontal_strike", "\\sout{x}",
             "Box(w: 0.572, h: 0.442, d: 0.011, 2 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [6, 7)\n"
             "  line (0.000, -0.215) to (0.572, -0.215) thickness 0.040 [0, 8)"},
    DumpCase{"cancelto_arrow_and_script_target", "\\cancelto{0}{x}",
             "Box(w: 1.020, h: 1.021, d: 0.011, 4 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [13, 14)\n"
             "  line (0.000, 0.011) to (0.572, -0.442) thickness 0.040 [0, 15)\n"
             "  path of 4 commands filled [0, 15)\n"
             "  glyph LM#1032 at (0.622, -0.556) size 0.700 [10, 11)"},
    DumpCase{"slashed_glyph_centred", "\\slashed{D}",
             "Box(w: 0.832, h: 0.683, d: 0.000, 2 items)\n"
             "  glyph '𝐷' at (0.000, 0.000) size 1.000 [9, 10)\n"
             "  glyph '/' at (0.166, 0.000) size 1.000 [0, 11)"},
    DumpCase{"centernot_relation", "a\\centernot\\to b",
             "Box(w: 2.528, h: 0.694, d: 0.011, 4 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '→' at (0.807, 0.000) size 1.000 mirrorable [11, 14)\n"
             "  glyph '/' at (1.057, 0.000) size 1.000 [1, 14)\n"
             "  glyph '𝑏' at (2.085, 0.000) size 1.000 [15, 16)"},
    DumpCase{"enclose_circle", "\\enclose{circle}{x}",
             "Box(w: 1.172, h: 0.742, d: 0.311, 2 items)\n"
             "  glyph '𝑥' at (0.300, 0.000) size 1.000 [17, 18)\n"
             "  path of 6 commands stroke 0.040 [0, 19)"},
    DumpCase{"enclose_roundedbox", "\\enclose{roundedbox}{x}",
             "Box(w: 1.172, h: 0.742, d: 0.311, 2 items)\n"
             "  glyph '𝑥' at (0.300, 0.000) size 1.000 [21, 22)\n"
             "  path of 10 commands stroke 0.040 [0, 23)"},
    DumpCase{"enclose_vertical_strike", "\\enclose{verticalstrike}{x}",
             "Box(w: 0.572, h: 0.442, d: 0.011, 2 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [25, 26)\n"
             "  line (0.286, -0.442) to (0.286, 0.011) thickness 0.040 [0, 27)"},
    DumpCase{"enclose_sides", "\\enclose{top,bottom,left,right}{x}",
             "Box(w: 0.572, h: 0.442, d: 0.011, 5 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [32, 33)\n"
             "  rect at (0.000, -0.442) size 0.572 x 0.040 [0, 34)\n"
             "  rect at (0.000, -0.029) size 0.572 x 0.040 [0, 34)\n"
             "  rect at (0.000, -0.442) size 0.040 x 0.453 [0, 34)\n"
             "  rect at (0.532, -0.442) size 0.040 x 0.453 [0, 34)"},
    DumpCase{"enclose_box_and_circle_share_bounds", "\\enclose{box,circle}{x}",
             "Box(w: 1.172, h: 0.742, d: 0.311, 6 items)\n"
             "  glyph '𝑥' at (0.300, 0.000) size 1.000 [21, 22)\n"
             "  rect at (0.000, -0.742) size 1.172 x 0.040 [0, 23)\n"
             "  rect at (0.000, 0.271) size 1.172 x 0.040 [0, 23)\n"
             "  rect at (0.000, -0.742) size 0.040 x 1.053 [0, 23)\n"
             "  rect at (1.132, -0.742) size 0.040 x 1.053 [0, 23)\n"
             "  path of 6 commands stroke 0.040 [0, 23)"},
    DumpCase{"enclose_unknown_notation_changes_nothing", "\\enclose{madeup}{x}",
             "Box(w: 0.572, h: 0.442, d: 0.011, 1 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [17, 18)"},
    DumpCase{"bbox_background_pads_by_default", "\\bbox[red]{x}",
             "Box(w: 1.172, h: 0.742, d: 0.311, 2 items)\n"
             "  rect at (0.000, -0.742) size 1.172 x 1.053 color #ffff0000 [0, 13)\n"
             "  glyph '𝑥' at (0.300, 0.000) size 1.000 [11, 12)"},
    // 5 pt is half an em at the base size.
    DumpCase{"bbox_pads_by_its_dimension", "\\bbox[red,5pt]{x}",
             "Box(w: 1.572, h: 0.942, d: 0.511, 2 items)\n"
             "  rect at (0.000, -0.942) size 1.572 x 1.453 color #ffff0000 [0, 17)\n"
             "  glyph '𝑥' at (0.500, 0.000) size 1.000 [15, 16)"},
    DumpCase{"bbox_padding_alone", "\\bbox[5pt]{x}",
             "Box(w: 1.572, h: 0.942, d: 0.511, 1 items)\n"
             "  glyph '𝑥' at (0.500, 0.000) size 1.000 [11, 12)"},
    // Notations are drawn in the order written, each once.
    DumpCase{"enclose_circle_then_box_in_source_order", "\\enclose{circle box circle}{x}",
             "Box(w: 1.172, h: 0.742, d: 0.311, 6 items)\n"
             "  glyph '𝑥' at (0.300, 0.000) size 1.000 [28, 29)\n"
             "  path of 6 commands stroke 0.040 [0, 30)\n"
             "  rect at (0.000, -0.742) size 1.172 x 0.040 [0, 30)\n"
             "  rect at (0.000, 0.271) size 1.172 x 0.040 [0, 30)\n"
             "  rect at (0.000, -0.742) size 0.040 x 1.053 [0, 30)\n"
             "  rect at (1.132, -0.742) size 0.040 x 1.053 [0, 30)"},
    DumpCase{"bbox_border", "\\bbox[border:2px solid blue]{x}",
             "Box(w: 1.172, h: 0.742, d: 0.311, 5 items)\n"
             "  glyph '𝑥' at (0.300, 0.000) size 1.000 [29, 30)\n"
             "  rect at (0.000, -0.742) size 1.172 x 0.040 color #ff0000ff [0, 31)\n"
             "  rect at (0.000, 0.271) size 1.172 x 0.040 color #ff0000ff [0, 31)\n"
             "  rect at (0.000, -0.742) size 0.040 x 1.053 color #ff0000ff [0, 31)\n"
             "  rect at (1.132, -0.742) size 0.040 x 1.053 color #ff0000ff [0, 31)"},
    DumpCase{"phase_angle", "\\phase{x}",
             "Box(w: 0.572, h: 0.442, d: 0.011, 3 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [7, 8)\n"
             "  line (0.000, 0.011) to (0.400, -0.442) thickness 0.040 [0, 9)\n"
             "  rect at (0.000, -0.029) size 0.572 x 0.040 [0, 9)"},
    DumpCase{"longdiv_bracket", "\\longdiv{x}",
             "Box(w: 1.072, h: 0.542, d: 0.011, 3 items)\n"
             "  glyph '𝑥' at (0.400, 0.000) size 1.000 [9, 10)\n"
             "  rect at (0.000, -0.542) size 1.072 x 0.040 [0, 11)\n"
             "  path of 2 commands stroke 0.040 [0, 11)"},
    DumpCase{"angl_actuarial", "\\angl{n}",
             "Box(w: 0.700, h: 0.542, d: 0.011, 3 items)\n"
             "  glyph '𝑛' at (0.000, 0.000) size 1.000 [6, 7)\n"
             "  rect at (0.000, -0.542) size 0.700 x 0.040 [0, 8)\n"
             "  rect at (0.660, -0.542) size 0.040 x 0.553 [0, 8)"},
    DumpCase{"apl_overprint", "\\APLvert{x}",
             "Box(w: 0.572, h: 0.750, d: 0.250, 2 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [9, 10)\n"
             "  glyph '|' at (0.147, 0.000) size 1.000 [0, 8)"},
    DumpCase{"cancel_in_script_target_scriptscript", "a^{\\cancelto{0}{x}}",
             "Box(w: 1.414, h: 1.086, d: 0.011, 5 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#1427 at (0.529, -0.363) size 0.700 [16, 17)\n"
             "  line (0.529, -0.356) to (0.983, -0.672) thickness 0.028 [3, 18)\n"
             "  path of 4 commands filled [3, 18)\n"
             "  glyph LM#625 at (1.018, -0.753) size 0.500 [13, 14)"}),
    dumpCaseName);

// An enclosure around x built by hand, for the settings the parser does not
// produce (negative rules and padding, notations in any mix).
NodePtr enclosure(QStringList notation, std::optional<Dimension> pad = std::nullopt,
                  std::optional<Dimension> rule = std::nullopt, NodePtr to = nullptr)
{
    // The body is a row holding a single x, which spans [0, 1) like the enclosure itself. Omitted
    // padding and rule stay nullopt, so the engine chooses its own values, which differs from
    // passing a zero dimension. The result is a plain NodePtr, and the tests cast it back to
    // EncloseNode to reach the body and to call the engine.
    return std::make_shared<EncloseNode>(SourceSpan(0, 1), rowOf({sym(QStringLiteral("x"), AtomType::ord, {0, 1})}),
                                         pad, rule, std::move(notation), std::nullopt, std::nullopt, std::move(to),
                                         QStringLiteral("\\enclose"));
}

// A running bounding box. It starts inverted, with each minimum above its maximum, so the first
// point added sets all four sides; if no point is added it stays inverted and the comparisons
// fail.
struct Extents {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    void add(double x, double y)
    {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
};

// Bounds of the end points alone, control points left out. That equals the extent of the curve
// only when its extremes fall on end points, as with arcs cut at the quarter turns. Quadratic
// curves are not taken into account.
Extents endPoints(const std::vector<PathCommand> &commands)
{
    Extents e;
    for (const PathCommand &c : commands) {
        // ClosePath falls through as well; it returns to a point that is already counted.
        if (const auto *m = std::get_if<MoveTo>(&c))
            e.add(m->x, m->y);
        else if (const auto *l = std::get_if<LineTo>(&c))
            e.add(l->x, l->y);
        else if (const auto *q = std::get_if<CubicTo>(&c))
            e.add(q->x, q->y);
    }
    return e;
}

TEST(EnclosureGeometry, NoNotationKeepsTheBodyExactly)
{
    EngineFixture f;
    const NodePtr n = enclosure({});
    // Laid out on its own in the same context, the body gives the reference without assuming sizes
    // of the font.
    const Box body = f.engine.nodeBox(static_cast<const EncloseNode &>(*n).body, f.ctx());
    const Box b = f.engine._enclose(n, static_cast<const EncloseNode &>(*n), f.ctx());
    // Without a notation there must be no default padding either: the 0.300 that a box or circle
    // adds comes with the notation, not with the enclosure node.
    EXPECT_EQ(s(b.toString()), s(body.toString()));
    ASSERT_EQ(b.items.size(), 1);
    EXPECT_DOUBLE_EQ(b.items.front().as<GlyphItem>()->x, 0);
}

TEST(EnclosureGeometry, NegativeRuleIsZeroAndNegativePadIsKept)
{
    EngineFixture f;
    // The padding is -1 pt and the rule -2 pt. The two are treated differently: padding may pull
    // the frame into the body, while a thickness below zero has no meaning and becomes zero.
    const NodePtr n = enclosure({QStringLiteral("box")}, Dimension(-1, LengthUnit::pt), Dimension(-2, LengthUnit::pt));
    const Box body = f.engine.nodeBox(static_cast<const EncloseNode &>(*n).body, f.ctx());
    const Box b = f.engine._enclose(n, static_cast<const EncloseNode &>(*n), f.ctx());
    const double e = f.ctx().length(Dimension(-1, LengthUnit::pt));
    // Makes sure that the padding really arrives negative; at zero the sums below would hold
    // without testing a thing.
    ASSERT_LT(e, 0);
    // Padding counts twice in the width, once for each side, and once each in height and depth.
    // Where 5 pt is half an em, -1 pt is -0.1: x becomes 0.372 wide, 0.342 high and -0.089 deep.
    EXPECT_DOUBLE_EQ(b.width, body.width + 2 * e);
    EXPECT_DOUBLE_EQ(b.height, body.height + e);
    EXPECT_DOUBLE_EQ(b.depth, body.depth + e);
    // The glyph and four rules. The rules are kept at zero thickness, not dropped, so the number
    // of items does not depend on the rule.
    ASSERT_EQ(b.items.size(), 5);
    for (int i = 1; i < 5; ++i) {
        const RectItem *r = b.items[i].as<RectItem>();
        ASSERT_TRUE(r);
        // The thin side of a rule is its height when horizontal and its width when vertical, so
        // the minimum covers both directions.
        EXPECT_EQ(std::min(r->width, r->height), 0) << i;
    }
}

TEST(EnclosureGeometry, LongDivisionWithABoxKeepsItsBracketRoom)
{
    EngineFixture f;
    // The expected distances are em values at text size, multiplied by the context's scale so that
    // the test does not depend on the base size.
    const double sc = f.ctx().scale();
    const NodePtr alone = enclosure({QStringLiteral("longdiv")});
    const NodePtr boxed = enclosure({QStringLiteral("longdiv"), QStringLiteral("box")});
    const Box a = f.engine._enclose(alone, static_cast<const EncloseNode &>(*alone), f.ctx());
    const Box b = f.engine._enclose(boxed, static_cast<const EncloseNode &>(*boxed), f.ctx());
    // Alone, the sign moves the body right by the 0.4 its bracket takes, as in the longdiv_bracket
    // dump.
    EXPECT_DOUBLE_EQ(a.items.front().as<GlyphItem>()->x, 0.4 * sc);
    // With a box the 0.4 is kept and the frame's padding comes on top, a further 0.2 on the left.
    // Taking the larger of the two would let the bracket run into the body.
    EXPECT_DOUBLE_EQ(b.items.front().as<GlyphItem>()->x, 0.6 * sc);
    // The extra width is 0.2 on each side, 0.4 together. The height gains 0.3, checked on the next
    // line.
    EXPECT_NEAR(b.width - a.width, 0.4 * sc, 1e-12);
    EXPECT_NEAR(b.height - a.height, 0.3 * sc, 1e-12);
    // The bracket runs from the top-left corner to the bottom of the depth.
    const PathItem *bracket = a.items.back().as<PathItem>();
    ASSERT_TRUE(bracket);
    // One MoveTo and one QuadTo; std::get would throw if the bracket were built from other
    // commands.
    ASSERT_EQ(bracket->commands.size(), 2u);
    EXPECT_DOUBLE_EQ(std::get<MoveTo>(bracket->commands[0]).y, -a.height);
    EXPECT_DOUBLE_EQ(std::get<QuadTo>(bracket->commands[1]).y, a.depth);
}

TEST(EnclosureGeometry, EllipseTouchesTheFourSides)
{
    // The arguments are centre (1, -0.5) and radii 2 and 0.75, so the sides lie at 1 - 2 = -1, 1 +
    // 2 = 3, -0.5 - 0.75 = -1.25 and -0.5 + 0.75 = 0.25.
    const Extents e = endPoints(Engine::_ellipse(1, -0.5, 2, 0.75));
    EXPECT_DOUBLE_EQ(e.minX, -1);
    EXPECT_DOUBLE_EQ(e.maxX, 3);
    EXPECT_DOUBLE_EQ(e.minY, -1.25);
    EXPECT_DOUBLE_EQ(e.maxY, 0.25);
    const auto commands = Engine::_ellipse(1, -0.5, 2, 0.75);
    // A MoveTo, four quarter arcs and a ClosePath. The same count of 6 appears for circles in the
    // dumps, so cutting the ellipse differently would change those as well.
    ASSERT_EQ(commands.size(), 6u);
    // From the rightmost point through the bottom (y grows downwards).
    EXPECT_DOUBLE_EQ(std::get<MoveTo>(commands[0]).x, 3);
    EXPECT_DOUBLE_EQ(std::get<CubicTo>(commands[1]).y, 0.25);
    EXPECT_TRUE(std::holds_alternative<ClosePath>(commands[5]));
}

TEST(EnclosureGeometry, RoundedRectangleClampsItsRadius)
{
    // A radius beyond half the smaller side becomes that half: the straight
    // runs shrink to nothing instead of crossing over.
    const auto commands = Engine::_roundedRect(-1, 4, 0.5, 3);
    // The count is the one in the enclose_roundedbox dump: clamping does not remove commands, even
    // where a straight run has no length left.
    ASSERT_EQ(commands.size(), 10u);
    // The arguments are top -1, width 4, height 0.5 and radius 3. Half the smaller side is 0.25,
    // so the top run goes from 0.25 to 4 - 0.25 = 3.75.
    EXPECT_DOUBLE_EQ(std::get<MoveTo>(commands[0]).x, 0.25);
    EXPECT_DOUBLE_EQ(std::get<LineTo>(commands[1]).x, 3.75);
    // The outline still touches all four sides after clamping: the bottom is at -1 + 0.5 = -0.5.
    const Extents e = endPoints(commands);
    EXPECT_DOUBLE_EQ(e.minX, 0);
    EXPECT_DOUBLE_EQ(e.maxX, 4);
    EXPECT_DOUBLE_EQ(e.minY, -1);
    EXPECT_DOUBLE_EQ(e.maxY, -0.5);
}

TEST(EnclosureGeometry, ArrowHeadEndsAtTheTip)
{
    EngineFixture f;
    // Length of the head's slanted edges, measured from the tip, in proportion to the scale of the
    // context.
    const double h = 0.2 * f.ctx().scale();
    // A horizontal arrow from (0, 0) to (1, 0), which keeps the trigonometry below free of the
    // line's own angle.
    const QList<DisplayItem> items = f.engine._arrowLine(f.ctx(), std::nullopt, ItemInfo{}, 0, 0, 1, 0, 0.04);
    ASSERT_EQ(items.size(), 2);
    const LineItem *line = items[0].as<LineItem>();
    ASSERT_TRUE(line);
    // The line runs right up to the tip and is not shortened by the head.
    EXPECT_DOUBLE_EQ(line->x2, 1);
    const PathItem *head = items[1].as<PathItem>();
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->fill);
    // A stroke would add half its thickness around the triangle and push the point beyond the
    // requested end.
    EXPECT_FALSE(head->strokeWidth);
    ASSERT_EQ(head->commands.size(), 4u);
    const LineTo a = std::get<LineTo>(head->commands[1]);
    const LineTo b = std::get<LineTo>(head->commands[2]);
    // The two back corners lie 0.45 radians to either side of the shaft. At scale 1 that is x = 1
    // - 0.2 * 0.900 = 0.820 and y = 0.087 or -0.087; the first corner is the lower one, since y
    // grows downwards.
    EXPECT_NEAR(a.x, 1 - h * std::cos(0.45), 1e-12);
    EXPECT_NEAR(a.y, h * std::sin(0.45), 1e-12);
    EXPECT_NEAR(b.y, -h * std::sin(0.45), 1e-12);
}

TEST(EnclosureGeometry, OverprintWithoutItsPartDrawsNothing)
{
    EngineFixture f;
    // The node names "overprint" but carries no part to print, so the body has to come through as
    // the single item.
    const NodePtr n = enclosure({QStringLiteral("overprint")});
    const Box b = f.engine._enclose(n, static_cast<const EncloseNode &>(*n), f.ctx());
    EXPECT_EQ(b.items.size(), 1);
    // A part without "overprint" is always a small target at the upper right.
    const NodePtr t = enclosure({QStringLiteral("box")}, std::nullopt, std::nullopt, sym(QStringLiteral("y")));
    const Box withTarget = f.engine._enclose(t, static_cast<const EncloseNode &>(*t), f.ctx(MathStyle::script));
    // The target is added after the frame, hence the last item.
    const GlyphItem *target = withTarget.items.back().as<GlyphItem>();
    ASSERT_TRUE(target);
    // The target is set one script level smaller than its surroundings: inside script style it
    // must have the scriptscript size, not the script size again.
    EXPECT_DOUBLE_EQ(target->size, f.ctx(MathStyle::scriptScript).scale());
}

TEST(EnclosureLimits, NestedEnclosuresLayOutInAOneMegabyteStack)
{
    // The two depths lie on either side of the engine's limit: 200 levels have to be laid out in
    // full, and three times kMaxDepth has to be cut off.
    for (const int levels : {200, 3 * Engine::kMaxDepth}) {
        NodePtr node = sym(QStringLiteral("x"), AtomType::ord, {0, 1});
        // The tree is built from the inside outwards in a loop, so making it needs no deep stack.
        // Each level adds a row, two notations and a target, which exercises more of the layout
        // code at each step than a plain frame would.
        for (int i = 0; i < levels; ++i)
            node = std::make_shared<EncloseNode>(SourceSpan(0, 1), rowOf({node}), std::nullopt, std::nullopt,
                                                 QStringList{QStringLiteral("box"), QStringLiteral("circle")},
                                                 std::nullopt, std::nullopt, sym(QStringLiteral("0")),
                                                 QStringLiteral("\\boxed"));
        const ParseResult tree = resultOf(rowOf({node}));
        // Laid out on a small stack, so that too much stack use for each level shows up here as a
        // crash instead of in a program's worker thread.
        const auto layout = layoutInSmallStack(tree);
        ASSERT_TRUE(layout);
        // One comparison checks both directions: no diagnostics at 200 levels, and at least one
        // when the limit is passed, so that content is not cut off silently.
        EXPECT_EQ(layout->diagnostics.isEmpty(), levels == 200) << levels;
    }
}

TEST(EnclosureLimits, HostileInputsStayBounded)
{
    // Many frames spend the item budget; huge padding and rules stay finite
    // numbers in a bounded list of items.
    QString many;
    // Each \boxed{x} makes 5 items, so 50000 of them would make 250000 without a budget.
    for (int i = 0; i < 50000; ++i)
        many += QStringLiteral("\\boxed{x}");
    for (const QString &latex : {many, QStringLiteral("\\fcolorbox{red}{blue}{\\rule{1e300pt}{1e300pt}}"),
                                 QStringLiteral("\\enclose{circle,roundedbox,longdiv,actuarial,phasorangle,"
                                                "updiagonalarrow,slash}{}"),
                                 QStringLiteral("\\cancelto{\\cancelto{\\cancelto{1}{2}}{3}}{4}")}) {
        const auto layout = layoutOf(latex);
        ASSERT_TRUE(layout);
        // The 16 leaves a small margin above the budget. The message prints the first 40
        // characters only, because the first input is 450000 characters long.
        EXPECT_LE(layout->items().size(), Engine::kMaxItems + 16) << s(latex.left(40));
    }
}

} // namespace

// amscd diagrams.
namespace {

// The x of each glyph named by its character, in dump order.
double xOf(const Box &box, const char *glyph)
{
    // Reads the position from the text dump, in which glyphs appear by character and not by font
    // index. With several glyphs of the same name the first one counts.
    const QString dump = namedDump(box);
    const qsizetype at = dump.indexOf(QStringLiteral("glyph '%1' at (").arg(QString::fromUtf8(glyph)));
    // NaN compares false with everything, so a missing glyph fails the EXPECT_NEAR of the caller
    // instead of passing as zero.
    if (at < 0)
        return std::nan("");
    const qsizetype from = dump.indexOf(u'(', at) + 1;
    // The number between the parenthesis and the comma: "glyph '𝐵' at (4.750, ..." gives 4.750. It
    // carries three decimals, hence the tolerance of 1e-3 in the tests.
    return dump.mid(from, dump.indexOf(u',', from) - from).toDouble();
}

// Input and expected measures of one diagram, in em. Height and depth follow from the centring on
// the axis: their sum is the total of the rows and gaps, and half their difference is 0.25.
struct CdCase {
    const char *name;
    const char *latex;
    double objectB;  // where the object B starts: A's width plus the arrow column
    double width;
    double height;
    double depth;
};

// Checks a few measures instead of a full dump, so the cases do not depend on how an arrow is put
// together.
class CdDiagrams : public testing::TestWithParam<CdCase> {};

TEST_P(CdDiagrams, GridAndExtents)
{
    const CdCase &c = GetParam();
    const auto layout = layoutOf(QString::fromUtf8(c.latex));
    const Box &b = layout->box;
    // The start of B gives the column widths away. With the long label it is 6.747, so the arrow
    // column is 6.747 - 0.750 = 5.997 wide: the label's 4.297 plus 1.7, more than the minimum of
    // 4.
    EXPECT_NEAR(xOf(b, "𝐵"), c.objectB, 1e-3);
    EXPECT_NEAR(b.width, c.width, 1e-3);
    EXPECT_NEAR(b.height, c.height, 1e-3);
    EXPECT_NEAR(b.depth, c.depth, 1e-3);
    // Correct measures alone would not show that a part was skipped as unsupported. Diagnostics
    // with other codes are let through.
    for (const Diagnostic &d : layout->diagnostics)
        EXPECT_NE(s(d.code), "layoutUnsupported") << s(d.message);
}

// A is 0.750 wide, B 0.759; an arrow column is 4 em without labels, and a
// label's width plus 1.7 em when that is wider.  One row of objects has the
// 0.84/0.36 strut and is centred on the axis (0.25).
INSTANTIATE_TEST_SUITE_P(
    Cd, CdDiagrams,
    testing::Values(
    CdCase{"arrow_column_four_em", "\\begin{CD}A @>>> B\\end{CD}", 4.750, 5.534, 0.850, 0.350},
    CdCase{"short_label_changes_nothing", "\\begin{CD}A @>{ab}>> B\\end{CD}", 4.750, 5.534, 0.850, 0.350},
    CdCase{"long_label_widens_its_column", "\\begin{CD}A @>{abcdefghijk}>> B\\end{CD}", 6.747, 7.531, 0.850,
           0.350},
    // Rows 1.2, 2.3 and 1.2 tall, 0.3 apart: 5.3, centred on the axis.
    CdCase{"square_with_vertical_arrows", "\\begin{CD}A @>>> B\\\\ @VVV @AfAA\\\\ C @= D\\end{CD}", 4.812,
           5.620, 2.900, 2.400}),
    [](const testing::TestParamInfo<CdCase> &info) { return std::string(info.param.name); });

TEST(CdArrows, VerticalArrowWithOneLabelStaysCentred)
{
    // The arrow alone, and with a left label: the label's width and the gap
    // pad the right side, so the shaft keeps the middle of the result.
    const Box bare = boxOf(QStringLiteral("\\begin{CD}A\\\\ @VVV\\end{CD}"));
    const Box labelled = boxOf(QStringLiteral("\\begin{CD}A\\\\ @VgVV\\end{CD}"));
    // One row of objects, the gap and one row of arrows, 3.8 in total.
    EXPECT_NEAR(bare.height + bare.depth, 1.2 + 0.3 + 2.3, 1e-9);
    const auto shaftX = [](const Box &b) {
        // Picks the shaft among the glyphs. Labels are set smaller than size 1, and A is too high
        // up: the diagram's top is at -(0.25 + 1.9) = -2.15 and the first baseline 0.84 below it,
        // at -1.31, which y > -1 excludes.
        for (const DisplayItem &item : b.items)
            if (const GlyphItem *g = item.as<GlyphItem>(); g && g->size == 1 && g->y > -1)
                return g->x;
        return std::nan("");
    };
    EXPECT_NEAR(shaftX(bare), shaftX(labelled), 1e-9);
}

TEST(CdArrows, EmptyArrowKeepsItsColumnAndDrawsNothing)
{
    const Box withNone = boxOf(QStringLiteral("\\begin{CD}A @. B\\end{CD}"));
    // The column keeps the same 4 em as a drawn arrow: 0.750 + 4 = 4.750.
    EXPECT_NEAR(xOf(withNone, "𝐵"), 4.750, 1e-3);
    // A and B alone; the empty arrow leaves no item behind, not even an invisible one.
    EXPECT_EQ(withNone.items.size(), 2);
    // A row with only an empty arrow is still a tall row.
    EXPECT_NEAR(withNone.height + withNone.depth, 2.3, 1e-9);
}

TEST(CdArrows, DiagramWithoutRowsHasNoDepth)
{
    EngineFixture f;
    // Built by hand with no rows at all, then given straight to _cd, so the result does not depend
    // on what the parser makes of an empty environment.
    ArrayNode::Fields fields;
    fields.env = QStringLiteral("CD");
    fields.arrayKind = ArrayKind::cd;
    const ArrayNode empty(SourceSpan(0, 0), fields);
    const Box b = f.engine._cd(empty, f.ctx());
    EXPECT_EQ(b.width, 0);
    // The depth stops at zero and does not turn negative, although the diagram is still centred on
    // the axis.
    EXPECT_EQ(b.depth, 0);
    // With the axis at 0.25 this is 0.10; the 0.15 is half of the 0.3 gap between rows.
    EXPECT_NEAR(b.height, f.ctx().c(MathConstant::axisHeight) - 0.15, 1e-12);
    EXPECT_TRUE(b.items.isEmpty());
}

TEST(CdLimits, NestedDiagramsInLabelsStayLinear)
{
    // Labels are laid out once each: a diagram nested in the label of a
    // diagram, 40 deep, would take 2^40 layouts if labels were measured
    // and then laid out again.
    QString latex = QStringLiteral("x");
    // Each round puts the previous diagram into the label of a new one, so the text grows by a
    // fixed amount while the nesting deepens by one.
    for (int i = 0; i < 40; ++i)
        latex = QStringLiteral("\\begin{CD}A @>{%1}>> B\\end{CD}").arg(latex);
    QElapsedTimer timer;
    // Started after the text is built, so the time covers the work of layoutOf alone.
    timer.start();
    const auto layout = layoutOf(latex);
    ASSERT_TRUE(layout);
    // A generous limit that a slow machine can meet with linear work, while 2^40 layouts, about
    // 10^12, could not finish within it.
    EXPECT_LT(timer.elapsed(), 10000);
}

} // namespace
