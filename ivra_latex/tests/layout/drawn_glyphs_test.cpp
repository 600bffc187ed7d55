// Drawn glyphs: symbols with combining and enclosing marks, the synthetic
// glyphs of symbols no font has (turned and mirrored glyphs, line art on
// the baseline and on the axis, filled pictographs), and the substitutes
// built from glyphs that do exist.  Boxes are compared as text dumps; the
// shapes' geometry is checked against the measures they are built from.

#include "layout/layout_util.h"

#include <cmath>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// Parameterised fixture for whole-box comparison: a DumpCase holds a test name, the LaTeX source
// and the expected dump, and the single test body below passes it to expectDump. Adding a symbol
// takes one more row in the instantiations, no new code. Sizes are in em, rounded to three
// decimals, and y grows downwards, so a raised item has a negative y.
class DrawnGlyphDumps : public testing::TestWithParam<DumpCase> {};

TEST_P(DrawnGlyphDumps, BoxTree)
{
    expectDump(GetParam());
}

// The enclosing figures follow the formulas in EnclosedBoxMeasures. For x, 0.572 wide, 0.442 high
// and 0.011 deep, the half width 0.286 plus a gap of 0.12 gives R = 0.406. The circle's radius is
// 1.1 R = 0.447, and with the 0.040 stroke the width is 2 * 0.487 = 0.973. A second mark treats
// that box as its base: half of 0.973 plus 0.12 plus 0.04, doubled, is 1.293. The ranges in
// brackets are source positions, so base and marks report one common range.
INSTANTIATE_TEST_SUITE_P(
    Marks, DrawnGlyphDumps,
    testing::Values(
        DumpCase{"enclosing_circle", "x\u20DD",
                 "Box(w: 0.973, h: 0.702, d: 0.271, 2 items)\n"
                 "  glyph '𝑥' at (0.201, 0.000) size 1.000 [0, 2)\n"
                 "  path of 6 commands stroke 0.040 [0, 2)"},
        // The square encloses the circle as well.
        DumpCase{"enclosings_nest", "x\u20DD\u20DE",
                 "Box(w: 1.293, h: 0.862, d: 0.431, 3 items)\n"
                 "  glyph '𝑥' at (0.361, 0.000) size 1.000 [0, 3)\n"
                 "  path of 6 commands stroke 0.040 [0, 3)\n"
                 "  path of 6 commands stroke 0.040 [0, 3)"},
        // The overlay's ink (left of its origin) is centred on the base.
        DumpCase{"overlay_centred", "=\u20D2",
                 "Box(w: 0.778, h: 0.750, d: 0.250, 2 items)\n"
                 "  glyph '=' at (0.000, 0.000) size 1.000 [0, 2)\n"
                 "  glyph LM#2731 at (0.653, 0.000) size 1.000 [0, 2)"},
        DumpCase{"left_right_arrow_above_is_a_mark", "x\u20E1",
                 "Box(w: 0.572, h: 0.722, d: 0.011, 2 items)\n"
                 "  glyph '𝑥' at (0.000, 0.000) size 1.000 [0, 2)\n"
                 "  glyph LM#1826 at (0.593, -0.011) size 1.000 [0, 2)"}),
    dumpCaseName);

// A dump records a path's command count, stroke and box but no coordinates, so a shape can change
// without failing here; the DrawnPaths cases compare the points. Shapes on the axis satisfy (h -
// d) / 2 = 0.25, as in (0.570 - 0.070) / 2 for the circled vee. A negative depth means that the
// box ends above the baseline: the photon fills 0.130 to 0.370. In the first case each bracket is
// 0.460 wide and x is 0.572, which makes 1.492 in total.
INSTANTIATE_TEST_SUITE_P(
    Synthetic, DrawnGlyphDumps,
    testing::Values(
        DumpCase{"double_ceiling_and_floor", "\\llceil x \\rrfloor",
                 "Box(w: 1.492, h: 0.750, d: 0.250, 3 items)\n"
                 "  path of 6 commands stroke 0.048 [0, 7)\n"
                 "  glyph '𝑥' at (0.460, 0.000) size 1.000 [8, 9)\n"
                 "  path of 6 commands stroke 0.048 [10, 18)"},
        DumpCase{"turned_f", "\\Finv", "Box(w: 0.653, h: 0.680, d: 0.000, 1 items)\n  path of 28 commands filled [0, 5)"},
        DumpCase{"turned_sans_g", "\\Game",
                 "Box(w: 0.667, h: 0.706, d: 0.011, 1 items)\n  path of 22 commands filled [0, 5)"},
        DumpCase{"circled_s_ring_then_letter", "\\circledS",
                 "Box(w: 1.040, h: 0.823, d: 0.118, 2 items)\n"
                 "  path of 6 commands stroke 0.040 [0, 9)\n"
                 "  path of 30 commands filled [0, 9)"},
        DumpCase{"earth", "\\earth", "Box(w: 0.560, h: 0.860, d: 0.000, 1 items)\n  path of 10 commands stroke 0.060 [0, 6)"},
        DumpCase{"whole_note_with_hole", "\\fullnote",
                 "Box(w: 0.620, h: 0.340, d: 0.000, 1 items)\n  path of 12 commands filled [0, 9)"},
        DumpCase{"circled_vee", "\\ovee", "Box(w: 0.760, h: 0.570, d: 0.070, 1 items)\n  path of 9 commands stroke 0.048 [0, 5)"},
        DumpCase{"photon_ends_above_the_baseline", "\\photon",
                 "Box(w: 1.200, h: 0.370, d: -0.130, 1 items)\n  path of 5 commands stroke 0.048 [0, 7)"},
        DumpCase{"gluon", "\\gluon", "Box(w: 1.200, h: 0.460, d: -0.130, 1 items)\n  path of 97 commands stroke 0.048 [0, 6)"},
        DumpCase{"steep_arrow", "\\nnearrow",
                 "Box(w: 0.544, h: 0.666, d: 0.166, 1 items)\n  path of 5 commands stroke 0.048 [0, 9)"},
        DumpCase{"octagon", "\\octagon", "Box(w: 0.800, h: 0.600, d: 0.100, 1 items)\n  path of 9 commands stroke 0.048 [0, 8)"},
        DumpCase{"junction", "\\Yleft", "Box(w: 0.760, h: 0.570, d: 0.070, 1 items)\n  path of 6 commands stroke 0.048 [0, 6)"},
        DumpCase{"left_hook", "\\lhook", "Box(w: 0.300, h: 0.494, d: 0.024, 1 items)\n  path of 5 commands stroke 0.048 [0, 6)"},
        DumpCase{"brace_piece_down", "\\braceld",
                 "Box(w: 0.450, h: 0.040, d: 0.240, 1 items)\n  path of 3 commands stroke 0.080 [0, 8)"},
        DumpCase{"big_parallel_on_the_axis", "\\bigparallel",
                 "Box(w: 0.444, h: 0.782, d: 0.282, 1 items)\n  path of 4 commands stroke 0.065 [0, 12)"},
        DumpCase{"bag_intersection_on_the_baseline", "\\nplus",
                 "Box(w: 0.667, h: 0.579, d: 0.024, 1 items)\n  path of 9 commands stroke 0.048 [0, 6)"},
        DumpCase{"big_bag_intersection_in_text_style", "\\bignplus",
                 "Box(w: 0.833, h: 0.782, d: 0.282, 1 items)\n  path of 9 commands stroke 0.065 [0, 9)"},
        DumpCase{"accumulate", "\\curlywedgeuparrow",
                 "Box(w: 0.667, h: 0.718, d: 0.218, 1 items)\n  path of 7 commands stroke 0.048 [0, 18)"},
        DumpCase{"bell", "\\bell", "Box(w: 0.481, h: 0.475, d: 0.000, 1 items)\n  path of 14 commands filled [0, 5)"},
        DumpCase{"atari_box", "\\ataribox", "Box(w: 0.509, h: 0.694, d: 0.000, 1 items)\n  path of 21 commands filled [0, 9)"},
        DumpCase{"hexastar", "\\hexstar", "Box(w: 0.774, h: 0.553, d: 0.053, 1 items)\n  path of 6 commands stroke 0.032 [0, 8)"},
        DumpCase{"very_high_frequency", "\\VHF",
                 "Box(w: 0.778, h: 0.483, d: 0.024, 1 items)\n  path of 99 commands stroke 0.048 [0, 4)"},
        DumpCase{"merge", "\\merge", "Box(w: 0.889, h: 0.718, d: 0.024, 1 items)\n  path of 6 commands stroke 0.048 [0, 6)"},
        DumpCase{"moo", "\\moo", "Box(w: 0.778, h: 0.524, d: 0.024, 1 items)\n  path of 9 commands stroke 0.048 [0, 4)"}),
    dumpCaseName);

// Fractions are assembled from digits at size 0.600, the numerator raised by 0.330, around a
// full-size slash at 0.220. The denominator starts at 0.640 and each digit there takes 0.300, so
// one tenth ends at 0.640 + 0.300 + 0.300 = 1.240, while an empty denominator stops at 0.640. The
// Arabic letters lie outside the basic plane and take two UTF-16 units, hence their range [0, 2)
// for a single character; the joining form is obtained by appending U+200D to the plain letter.
INSTANTIATE_TEST_SUITE_P(
    Substitutes, DrawnGlyphDumps,
    testing::Values(
        DumpCase{"ideographic_space", "\u3000", "Box(w: 1.000, h: 0.000, d: 0.000, 0 items)"},
        DumpCase{"fraction_with_empty_denominator", "\u215F",
                 "Box(w: 0.640, h: 0.750, d: 0.250, 2 items)\n"
                 "  glyph '1' at (0.000, -0.330) size 0.600 [0, 1)\n"
                 "  glyph LM#99 at (0.220, 0.000) size 1.000 [0, 1)"},
        DumpCase{"one_tenth_has_two_digits_below", "\u2152",
                 "Box(w: 1.240, h: 0.750, d: 0.250, 4 items)\n"
                 "  glyph '1' at (0.000, -0.330) size 0.600 [0, 1)\n"
                 "  glyph LM#99 at (0.220, 0.000) size 1.000 [0, 1)\n"
                 "  glyph '1' at (0.640, 0.000) size 0.600 [0, 1)\n"
                 "  glyph '0' at (0.940, 0.000) size 0.600 [0, 1)"},
        DumpCase{"roman_fifty_and_small_thousand", "\u216C\u217F",
                 "Box(w: 1.466, h: 0.683, d: 0.000, 2 items)\n"
                 "  glyph 'L' at (0.000, 0.000) size 1.000 [0, 1)\n"
                 "  glyph 'm' at (0.625, 0.000) size 1.000 [1, 2)"},
        DumpCase{"outside_the_roman_range_unsupported", "\u2182",
                 "Box(w: 0.500, h: 0.700, d: 0.000, 1 items)\n"
                 "  text \"ↂ\" roman at (0.000, 0.000) size 1.000 width 0.500 [0, 1)"},
        DumpCase{"initial_beh_joins", "\U0001EE21",
                 "Box(w: 0.500, h: 0.700, d: 0.000, 1 items)\n"
                 "  text \"ب\u200D\" roman at (0.000, 0.000) size 1.000 width 0.500 [0, 2)"},
        DumpCase{"double_struck_beh_is_plain", "\U0001EEA1",
                 "Box(w: 0.500, h: 0.700, d: 0.000, 1 items)\n"
                 "  text \"ب\" roman at (0.000, 0.000) size 1.000 width 0.500 [0, 2)"},
        DumpCase{"fullwidth_digit_is_narrow", "\uFF11",
                 "Box(w: 0.500, h: 0.666, d: 0.000, 1 items)\n  glyph '1' at (0.000, 0.000) size 1.000 [0, 1)"},
        DumpCase{"turned_two", "\u218A", "Box(w: 0.500, h: 0.666, d: 0.000, 1 items)\n  path of 20 commands filled [0, 1)"}),
    dumpCaseName);

// The points of a path's commands, in order.
std::vector<std::pair<double, double>> pointsOf(const PathItem &p)
{
    // Control points are included, so an index into this list is not a command index: a MoveTo
    // followed by one CubicTo gives four points. Callers that index it rely on the shape beginning
    // with straight strokes.
    std::vector<std::pair<double, double>> out;
    for (const PathCommand &c : p.commands) {
        // The generic lambda tests which members a command has instead of naming its type. Curve
        // control points come out before the end point, and a command with none of these members
        // adds nothing.
        std::visit(
            [&](const auto &v) {
                if constexpr (requires { v.x1; })
                    out.emplace_back(v.x1, v.y1);
                if constexpr (requires { v.x2; })
                    out.emplace_back(v.x2, v.y2);
                if constexpr (requires { v.x; })
                    out.emplace_back(v.x, v.y);
            },
            c);
    }
    return out;
}

// Returns the first path of the box by reference. The reference points into the box, so the box
// has to outlive its use; a temporary box works where pointsOf copies the points within the same
// expression.
const PathItem &onlyPath(const Box &b)
{
    // Static, so that the reference returned for a box without a path stays valid. Its command
    // list is empty, and size checks on the points then fail instead of reading a dead object.
    static const PathItem none;
    for (const DisplayItem &i : b.items) {
        if (const auto *p = i.as<PathItem>())
            return *p;
    }
    return none;
}

// Calls the engine's synthetic drawing step directly, bypassing the parser and the choice of font.
// An empty optional means that the code point is not one the engine draws, which the tests below
// check as a result in its own right.
struct DrawnFixture : EngineFixture {
    std::optional<Box> drawn(char32_t c, MathStyle style = MathStyle::text)
    {
        // Most of the tested code points lie above U+FFFF and need a surrogate pair, which
        // fromUcs4 produces; a single QChar could not hold them.
        const NodePtr node = sym(QString::fromUcs4(&c, 1));
        return engine._synthetic(c, node, ctx(style));
    }
};

TEST(SyntheticGlyphs, EveryTableCodePointIsDrawnAndTheTwoGapsAreNot)
{
    DrawnFixture f;
    // The range holds 46 code points in the private use plane, of which two are gaps, so 44 have
    // to be drawn. An entry added past the end needs this bound raised to be covered.
    for (char32_t c = 0xF0001; c <= 0xF002E; ++c) {
        const std::optional<Box> b = f.drawn(c);
        // The gaps must yield an empty optional, not an empty box.
        if (c == 0xF0027 || c == 0xF0028) {
            EXPECT_FALSE(b) << std::hex << unsigned(c);
            continue;
        }
        // An assertion and not an expectation, because the lines below dereference the optional.
        // The first undrawn code point therefore ends the whole test.
        ASSERT_TRUE(b) << std::hex << unsigned(c);
        ASSERT_EQ(b->items.size() > 0, true) << std::hex << unsigned(c);
        // A synthetic glyph has to consist of paths alone; a glyph or text item here would mean
        // that it leans on a font after all.
        for (const DisplayItem &i : b->items)
            EXPECT_TRUE(i.as<PathItem>()) << std::hex << unsigned(c);
        EXPECT_GT(b->width, 0) << std::hex << unsigned(c);
        EXPECT_EQ(b->italic, 0);
        EXPECT_EQ(b->accentShift, 0);
    }
    // Symbols drawn under their own Unicode code points, outside the private range walked above.
    for (const char32_t c : {char32_t(0x2132), char32_t(0x2141), char32_t(0x24C8), char32_t(0x2641), char32_t(0x244A),
                             char32_t(0x1D15D), char32_t(0x2721), char32_t(0x27CE), char32_t(0x27CF), char32_t(0x27CA)})
        EXPECT_TRUE(f.drawn(c)) << std::hex << unsigned(c);
    // An ordinary letter has to be refused, otherwise the empty optional could not tell drawn
    // symbols from the rest.
    EXPECT_FALSE(f.drawn(U'x'));
}

TEST(SyntheticGlyphs, DoubleBracketsShareOneBoxAndMirrorEachOther)
{
    DrawnFixture f;
    const Box left = *f.drawn(0xF0001), right = *f.drawn(0xF0002);
    // Equal dumps prove equal boxes, strokes and command counts, but not equal shapes, which is
    // why the points are compared separately afterwards.
    EXPECT_EQ(s(left.toString()), s(right.toString()));
    EXPECT_EQ(s(left.toString()), s(f.drawn(0xF0003)->toString()));
    const auto l = pointsOf(onlyPath(left)), r = pointsOf(onlyPath(right));
    // Guards the indexing of both lists by the same i below.
    ASSERT_EQ(l.size(), r.size());
    // The vertical strokes of one are those of the other reflected in the
    // middle of the box.
    for (size_t i = 0; i < 4; ++i) {
        // Reflection maps x to width - x and leaves y alone: in a box 0.460 wide a stroke at 0.080
        // pairs with one at 0.380. The first four points are the ends of the two vertical strokes;
        // the bar comes after them and is left out.
        EXPECT_NEAR(l[i].first, left.width - r[i].first, 1e-12) << i;
        EXPECT_NEAR(l[i].second, r[i].second, 1e-12) << i;
    }
}

TEST(SyntheticGlyphs, FamiliesShareTheirBoxes)
{
    DrawnFixture f;
    // Each row lists code points whose dumps must be identical. The first entry is the reference
    // for its row, so its own comparison is trivially true and a row needs at least two entries to
    // check something.
    const std::vector<std::vector<char32_t>> families = {
        {0xF000A, 0xF000B, 0xF000C, 0xF000D}, // steep arrows
        {0xF0005, 0xF0006},                   // circled vee and wedge
        {0x27CE, 0x27CF},                     // squared ones
        {0xF0007, 0xF0008, 0xF0009},          // junctions
        {0xF0020, 0xF0021},                   // half circles
    };
    for (const auto &family : families) {
        for (const char32_t c : family)
            EXPECT_EQ(s(f.drawn(c)->toString()), s(f.drawn(family.front())->toString())) << std::hex << unsigned(c);
    }
    // The steep arrows' box, as measured out: 0.5444151 wide, 0.4157458
    // above and below the axis.
    const Box steep = *f.drawn(0xF000A);
    // With the axis at 0.25 these measures give a height of 0.666 and a depth of 0.166, the
    // rounded values in the steep_arrow dump. The total of 0.8314916 does not depend on the axis.
    const double axis = MathFont::latinModern().constant(MathConstant::axisHeight);
    EXPECT_NEAR(steep.width, 0.5444151, 1e-7);
    EXPECT_NEAR(steep.height, axis + 0.4157458, 1e-7);
    EXPECT_NEAR(steep.depth, 0.4157458 - axis, 1e-7);
    // North-north-east and south-south-west are one line, heads at
    // opposite ends.
    const auto nne = pointsOf(onlyPath(steep)), ssw = pointsOf(onlyPath(*f.drawn(0xF000D)));
    // Points 0 and 1 are the two ends of the shaft, so the opposite arrow must list them swapped.
    // The points of the heads come later and are not compared.
    EXPECT_NEAR(nne[0].first, ssw[1].first, 1e-12);
    EXPECT_NEAR(nne[0].second, ssw[1].second, 1e-12);
    EXPECT_NEAR(nne[1].first, ssw[0].first, 1e-12);
}

TEST(SyntheticGlyphs, JunctionsLeftAndRightAreMirrorImages)
{
    DrawnFixture f;
    const Box l = *f.drawn(0xF0007), r = *f.drawn(0xF0008);
    const auto pl = pointsOf(onlyPath(l)), pr = pointsOf(onlyPath(r));
    // The arm drawn first points left in one and right in the other.
    EXPECT_LT(pl[1].first, pl[0].first);
    // Point 0 is where the first arm starts and point 1 where it ends.
    EXPECT_GT(pr[1].first, pr[0].first);
    // Mirrored abscissas x and width - x add up to the width, so no position of the arm needs to
    // be written down here.
    EXPECT_NEAR(pl[1].first + pr[1].first, l.width, 1e-12);
}

TEST(SyntheticGlyphs, TurnedGlyphKeepsItsBox)
{
    DrawnFixture f;
    const MathFont &font = MathFont::latinModern();
    // The metrics of the upright F are the reference: a half turn inside the box must leave
    // advance, height and depth untouched, hence the exact comparisons below.
    const GlyphMetrics &m = font.metrics(font.glyph(U'F'));
    const Box b = *f.drawn(0x2132);
    EXPECT_DOUBLE_EQ(b.width, m.advance);
    EXPECT_DOUBLE_EQ(b.height, m.height);
    EXPECT_DOUBLE_EQ(b.depth, m.depth);
    // The F's top bar lands on the line y = depth, its foot at the top.
    double low = -1e9, high = 1e9;
    // Since y grows downwards, the lowest point has the largest y. A half turn within the box maps
    // y to depth - height - y: for an F of height 0.680 and depth 0, the bar at -0.680 lands on 0
    // and the foot at 0 lands on -0.680.
    for (const auto &[x, y] : pointsOf(onlyPath(b))) {
        low = std::max(low, y);
        high = std::min(high, y);
    }
    EXPECT_NEAR(low, m.depth, 1e-3);
    EXPECT_NEAR(high, -m.height, 1e-3);
}

TEST(SyntheticGlyphs, ScriptStyleScalesEveryMeasure)
{
    DrawnFixture f;
    // The font states the script size as a factor of the text size, and each measure, stroke
    // thickness included, has to shrink by that same factor.
    const double k = MathFont::latinModern().constant(MathConstant::scriptPercentScaleDown);
    // The listed shapes must be stroked ones, because strokeWidth is an optional that is
    // dereferenced below and a filled path may carry none.
    for (const char32_t c : {char32_t(0xF002D), char32_t(0xF0011), char32_t(0xF0005), char32_t(0x2641)}) {
        const Box text = *f.drawn(c), script = *f.drawn(c, MathStyle::script);
        EXPECT_NEAR(script.width, text.width * k, 1e-12) << std::hex << unsigned(c);
        EXPECT_NEAR(script.height, text.height * k, 1e-12) << std::hex << unsigned(c);
        EXPECT_NEAR(script.depth, text.depth * k, 1e-12) << std::hex << unsigned(c);
        EXPECT_NEAR(*onlyPath(script).strokeWidth, *onlyPath(text).strokeWidth * k, 1e-12) << std::hex << unsigned(c);
    }
}

TEST(SyntheticGlyphs, MirroredFormsKeepTheirBox)
{
    DrawnFixture f;
    // Only the dumps are compared, so this shows that mirroring changes neither the box nor the
    // number of commands; it does not show that the shape was mirrored.
    for (const auto &[a, b] : std::vector<std::pair<char32_t, char32_t>>{
             {0xF002D, 0xF002E}, {0xF0029, 0xF002A}, {0xF002B, 0xF002C}, {0xF0011, 0xF0012}, {0xF0014, 0xF0015}})
        EXPECT_EQ(s(f.drawn(a)->toString()), s(f.drawn(b)->toString())) << std::hex << unsigned(a);
    // Upside down accumulate arrows keep the box as well.
    for (char32_t c = 0xF0019; c <= 0xF001B; ++c)
        EXPECT_EQ(s(f.drawn(c)->toString()), s(f.drawn(0xF0018)->toString())) << std::hex << unsigned(c);
}

TEST(SyntheticGlyphs, BigParallelGrowsInDisplayStyleOnTheAxis)
{
    DrawnFixture f;
    // A math unit, one eighteenth of an em. Text style is 8 units wide, 0.444 em as in the
    // big_parallel dump, and display style 10 units, 0.556 em.
    const double s18 = 1.0 / 18;
    const Box display = *f.drawn(0xF001E, MathStyle::display), text = *f.drawn(0xF001E);
    EXPECT_NEAR(display.width, 10 * s18, 1e-12);
    EXPECT_NEAR(text.width, 8 * s18, 1e-12);
    const double axis = MathFont::latinModern().constant(MathConstant::axisHeight);
    // Centred on the axis means that height - axis equals depth + axis, which rearranges to half
    // the difference of height and depth.
    for (const Box &b : {display, text})
        EXPECT_NEAR((b.height - b.depth) / 2, axis, 1e-12);
    // The strokes are 1.4 long in display style, and the box adds one stroke thickness of 0.065 to
    // that length.
    EXPECT_NEAR(display.height + display.depth, 1.4 + 0.065, 1e-12);
}

TEST(MarkedSymbols, MissingMarksAreDroppedAndBaseKept)
{
    EngineFixture f;
    // The node keeps the full text, in which the mark is a surrogate pair, while _marked takes the
    // decoded code points, base first.
    const NodePtr node = sym(QStringLiteral("x\U000E01EF"));
    // A mark neither font has: the base alone.
    const Box b = f.engine._marked(node, {U'x', 0xE01EF}, f.ctx());
    const Box base = boxOf(QStringLiteral("x"));
    EXPECT_EQ(s(b.toString()), s(base.toString()));
}

TEST(MarkedSymbols, EnclosedBoxMeasures)
{
    EngineFixture f;
    const NodePtr node = sym(QStringLiteral("x"));
    const Box base = f.engine._symbol(node, f.ctx());
    const double t = MathFont::latinModern().constant(MathConstant::fractionRuleThickness);
    // R is the larger half extent of the base plus the gap q, so the mark clears the base in both
    // directions. For x that is max(0.286, 0.227) + 0.12 = 0.406, decided by the width.
    const double q = 0.12, g = base.width / 2, R = std::max(g, (base.height + base.depth) / 2) + q;
    struct Case {
        char32_t mark;
        double a, o;
    };
    // Each case gives a mark's horizontal reach a and vertical reach o from the centre, as
    // multiples of R. Round, slanted and triangular outlines need more than R, because their edges
    // come closer to the corners of the base.
    for (const Case &c : {Case{0x20DD, 1.1 * R, 1.1 * R}, Case{0x20DE, R, R}, Case{0x20DF, 1.4 * R, 1.4 * R},
                          Case{0x20E2, R, R}, Case{0x20E3, R, R}, Case{0x20E4, 1.5 * R, 1.3 * R}}) {
        const Box b = f.engine._enclosed(base, c.mark, node, f.ctx());
        // The vertical centre of the base. It is negative when the centre lies above the baseline:
        // (0.011 - 0.442) / 2 = -0.216 for x.
        const double cy = (base.depth - base.height) / 2;
        // With a >= R, as in each case here, a - q is at least g, so this reduces to 2 * (a + t).
        // The maximum states the rule that the box never becomes narrower than the base.
        EXPECT_NEAR(b.width, 2 * (q + std::max(g, c.a - q) + t), 1e-12) << std::hex << unsigned(c.mark);
        // The top edge lies at cy - o - t, and height is its negation. The base's own height acts
        // as a lower limit.
        EXPECT_NEAR(b.height, std::max(base.height, c.o - cy + t), 1e-12) << std::hex << unsigned(c.mark);
        // The triangle reserves its full reach below the centre.
        EXPECT_NEAR(b.depth, std::max(base.depth, cy + c.o + t), 1e-12) << std::hex << unsigned(c.mark);
        EXPECT_EQ(b.accentShift, 0);
        // The base is centred in the new width.
        EXPECT_NEAR(b.items[0].as<GlyphItem>()->x, (b.width - base.width) / 2, 1e-12);
    }
}

TEST(MarkedSymbols, AboveMarkRisesWithATallBase)
{
    EngineFixture f;
    const NodePtr node = sym(QStringLiteral("X"));
    // U+0307 COMBINING DOT ABOVE over a capital: raised by the capital's
    // height over the x-height.
    const Box b = f.engine._marked(node, {U'X', 0x307}, f.ctx());
    const Box base = f.engine._symbol(sym(QStringLiteral("X")), f.ctx());
    // Base first, mark second: the items are indexed in that order below.
    ASSERT_EQ(b.items.size(), 2);
    // Marks are placed for letters of x-height, so only the excess of the base over that height is
    // added. The raise appears as a negative y because y grows downwards.
    const double raise = base.height - MathFont::latinModern().xHeight();
    EXPECT_NEAR(b.items[1].as<GlyphItem>()->y, -raise, 1e-12);
    // The mark takes no width of its own, so the text after a marked symbol does not move.
    EXPECT_EQ(b.width, base.width);
    // A below-mark is never raised.
    const Box below = f.engine._marked(node, {U'X', 0x323}, f.ctx());
    EXPECT_EQ(below.items[1].as<GlyphItem>()->y, 0);
}

// The commands of every path of a box, three decimals, one path a line.
std::string pathDump(const Box &b)
{
    // Values that would round to zero are set to exactly zero first; otherwise a rounding error
    // such as -0.0003 would print as "-0.000" and differ from "0.000".
    const auto n = [](double v) { return QString::number(std::abs(v) < 5e-4 ? 0.0 : v, 'f', 3); };
    QStringList paths;
    for (const DisplayItem &item : b.items) {
        const auto *p = item.as<PathItem>();
        if (!p)
            continue;
        QStringList out;
        for (const PathCommand &c : p->commands) {
            // MoveTo, LineTo, CubicTo and ClosePath have letters of their own; another command,
            // such as QuadTo, prints as "?", so a shape that starts using one shows up in the
            // comparison.
            if (const auto *m = std::get_if<MoveTo>(&c))
                out << QStringLiteral("M %1 %2").arg(n(m->x), n(m->y));
            else if (const auto *l = std::get_if<LineTo>(&c))
                out << QStringLiteral("L %1 %2").arg(n(l->x), n(l->y));
            else if (const auto *k = std::get_if<CubicTo>(&c))
                out << QStringLiteral("C %1 %2 %3 %4 %5 %6").arg(n(k->x1), n(k->y1), n(k->x2), n(k->y2), n(k->x), n(k->y));
            else if (std::holds_alternative<ClosePath>(c))
                out << QStringLiteral("Z");
            else
                out << QStringLiteral("?");
        }
        paths << out.join(QStringLiteral(", "));
    }
    return paths.join(QLatin1Char('\n')).toStdString();
}

// Reuses DumpCase with another meaning for the expected text: it is compared with pathDump, so it
// holds coordinates instead of a box tree, and the box and the stroke are not checked here.
class DrawnPaths : public testing::TestWithParam<DumpCase> {};

TEST_P(DrawnPaths, Commands)
{
    const DumpCase &c = GetParam();
    EXPECT_EQ(pathDump(boxOf(QString::fromUtf8(c.latex))), c.expected);
}

// In the hook, 0.5523 is the usual ratio for approximating a quarter circle by a cubic. With
// radius 0.110 a control point lies 0.061 along the tangent, so the curve leaving x = 0.110 has
// its first control at 0.110 - 0.061 = 0.049. The arrow is symmetric about y = -0.250, the math
// axis: its shaft runs from -0.320 to -0.180 and its head from -0.490 to -0.010.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DrawnPaths,
    testing::Values(
        // Outer and inner strokes, and the bar from the outer one past the
        // inner one.
        DumpCase{"left_double_ceiling", "\\llceil",
                 "M 0.080 -0.750, L 0.080 0.250, M 0.200 -0.750, L 0.200 0.250, M 0.080 -0.750, L 0.380 -0.750"},
        // Drawn upwards with quarter curves of 0.5523, turned into the
        // display frame.
        DumpCase{"left_hook", "\\lhook",
                 "M 0.300 -0.250, L 0.110 -0.250, C 0.049 -0.250 0.000 -0.299 0.000 -0.360, "
                 "C 0.000 -0.421 0.049 -0.470 0.110 -0.470, L 0.180 -0.470"},
        DumpCase{"heavy_wide_headed_arrow", "\u2794",
                 "M 0.060 -0.320, L 0.580 -0.320, L 0.580 -0.490, L 0.940 -0.250, L 0.580 -0.010, L 0.580 -0.180, "
                 "L 0.060 -0.180, Z"}),
    dumpCaseName);

} // namespace

namespace {

// The drawn glyphs stand in for glyphs the main font lacks; where the
// fallback font has one, the two boxes are alike (the shapes differ in
// detail: STIX Two Math's earth sign is a crossed circle, the drawn one a
// circle under a cross).
TEST(SyntheticGlyphs, BoxesResembleTheFallbackFontsGlyphs)
{
    DrawnFixture f;
    const MathFont &stix = MathFont::stixTwo();
    int compared = 0;
    for (char32_t c = 0x2100; c < 0x2800; ++c) {
        const int g = stix.glyph(c);
        // Glyph index 0 means that the font lacks the character. What remains are characters found
        // in the fallback font but not in the main one, the case in which a drawn glyph has a real
        // one to be measured against.
        if (!g || MathFont::latinModern().glyph(c))
            continue;
        const std::optional<Box> b = f.drawn(c);
        if (!b)
            continue;
        // Counted so that the loop cannot pass by skipping every character; the total is checked
        // at the end and has to be updated when the drawn set or the fonts change.
        ++compared;
        const GlyphMetrics &m = stix.metrics(g);
        // A quarter of an em is a loose limit on purpose: the shapes differ, and only boxes of
        // similar size are asked for.
        EXPECT_NEAR(b->width, m.advance, 0.25) << std::hex << unsigned(c);
        EXPECT_NEAR(b->height, m.height, 0.25) << std::hex << unsigned(c);
        EXPECT_NEAR(b->depth, m.depth, 0.25) << std::hex << unsigned(c);
    }
    // Turned F, turned sans-serif G, circled S and the earth sign.
    EXPECT_EQ(compared, 4);
}

} // namespace
