// Delimiters: the fixed sizes of \big and its kin, \left ... \middle ...
// \right sized by TeX's delimiter rule, the fallback font, outlines scaled
// where no font can grow, and drawn strokes stretched about their middle.

#include "layout/layout_util.h"

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// Depth counts downwards from the baseline as a positive number, so the full vertical extent is
// the sum. Unlike height alone, it does not change when a box is shifted to centre it on the axis.
double total(const Box &b)
{
    return b.height + b.depth;
}

struct BigCase {
    const char *name;
    const char *latex;
    // The least total height, in em at scale 1, that the grown parenthesis has to reach.
    double target;
};

class BigSizes : public testing::TestWithParam<BigCase> {};

TEST_P(BigSizes, FirstGrowthThatReachesTheSize)
{
    const BigCase &c = GetParam();
    const Box b = boxOf(QString::fromLatin1(c.latex));
    // Asks the stretcher directly for the same glyph and target, so the command is checked against
    // the font's growth and not against fixed numbers. For \big( the target is 1.2 and the first
    // variant that reaches it measures 0.972 + 0.472 = 1.444.
    const Box expected = Stretcher(lm()).vertical(lm().glyph(U'('), ItemInfo(), c.target, 1);
    EXPECT_NEAR(total(b), total(expected), 1e-12);
    EXPECT_GE(total(b), c.target - 1e-9);
    // Tells a single variant glyph from an assembly: \big( gives one item, \Bigg( three.
    EXPECT_EQ(b.items.size(), expected.items.size());
    // Centred on the math axis.
    EXPECT_NEAR((b.height - b.depth) / 2, 0.25, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Delimiters, BigSizes,
                         testing::Values(BigCase{"big", "\\big(", 1.2}, BigCase{"Big", "\\Big(", 1.8},
                                         BigCase{"bigg", "\\bigg(", 2.4}, BigCase{"Bigg_is_an_assembly", "\\Bigg(", 3.0}),
                         [](const testing::TestParamInfo<BigCase> &info) { return std::string(info.param.name); });

// The width is 0.12 em times the context's scale, so it shrinks in script style. The requested
// size of 5 has no effect on it, and the colour set here adds no item.
TEST(Delimiters, NullDelimiterIsASpaceOnTheBaseline)
{
    EngineFixture f;
    LayoutContext ctx = f.ctx(MathStyle::script);
    ctx.color = LatexColor{0xFFFF0000};
    const Box b = f.engine._delimiter(QStringLiteral("."), ctx, ItemInfo(), 5);
    EXPECT_NEAR(b.width, 0.12 * ctx.scale(), 1e-12);
    EXPECT_EQ(b.height, 0);
    EXPECT_EQ(b.depth, 0);
    EXPECT_TRUE(b.items.isEmpty());
}

// The pieces of a \left( ... \right) group whose body is x raised to the
// given height, x lowered to the given depth and the given extra nodes.
std::vector<Piece> groupPieces(EngineFixture &f, double height, double depth, NodeList extra = {})
{
    // U+1D465 is the math italic x, the glyph that the symbol "x" is laid out with, so its metrics
    // tell how far each copy must move.
    const GlyphMetrics &x = lm().metrics(lm().glyph(0x1D465));
    // Raising by height - x.height puts the top of the first x exactly at the wanted height. The
    // second gets a negative raise, which puts its bottom at the wanted depth. The group's extent
    // is then known without depending on the size of the letter.
    NodeList body = {std::make_shared<RaiseNode>(SourceSpan(1, 2), sym(QStringLiteral("x"), AtomType::ord, {1, 2}),
                                                 Dimension(height - x.height, LengthUnit::em)),
                     std::make_shared<RaiseNode>(SourceSpan(2, 3), sym(QStringLiteral("x"), AtomType::ord, {2, 3}),
                                                 Dimension(-(depth - x.depth), LengthUnit::em))};
    // Extra nodes follow the two letters, so the pieces come out as opening delimiter, x, x,
    // extras, closing delimiter.
    body.append(extra);
    const auto group = std::make_shared<LeftRightNode>(SourceSpan(0, 9), QStringLiteral("("), QStringLiteral(")"),
                                                       rowOf(body), false);
    return f.engine._leftRightPieces(*group, group, f.ctx());
}

// Delta is the larger distance from the axis, max(2 - 0.25, 1 + 0.25) = 1.75. The size is the
// larger of 0.901 of twice delta, 3.1535, and twice delta less 0.5 em, 3.0.
TEST(Delimiters, GroupFollowsTheDelimiterRule)
{
    // Height 2, depth 1, axis 0.25: delta 1.75, size max(3.1535, 3.0).
    EngineFixture f;
    const std::vector<Piece> pieces = groupPieces(f, 2, 1);
    ASSERT_EQ(pieces.size(), 4);
    const Box expected = Stretcher(lm()).vertical(lm().glyph(U'('), ItemInfo(), 3.1535, 1);
    for (const Piece *p : {&pieces.front(), &pieces.back()}) {
        EXPECT_NEAR(total(p->box), total(expected), 1e-9);
        EXPECT_NEAR((p->box.height - p->box.depth) / 2, 0.25, 1e-9);
    }
    EXPECT_EQ(pieces.front().type, AtomType::open);
    // The opening delimiter counts +1 and the closing one -1, so the steps of a group add up to
    // zero; a middle delimiter adds 0.
    EXPECT_EQ(pieces.front().delimStep, 1);
    EXPECT_EQ(pieces.back().type, AtomType::close);
    EXPECT_EQ(pieces.back().delimStep, -1);
    // The delimiters carry the span of the whole group, not that of the body or of a single
    // character.
    EXPECT_EQ(pieces.front().box.items.front().info.span, SourceSpan(0, 9));
}

TEST(Delimiters, MiddleTakesTheGroupSizeAndOpenSpacing)
{
    EngineFixture f;
    const NodePtr middle = std::make_shared<MiddleNode>(SourceSpan(3, 4), QStringLiteral("\u2223"));
    const std::vector<Piece> pieces = groupPieces(f, 2, 1, {middle, sym(QStringLiteral("b"))});
    ASSERT_EQ(pieces.size(), 6);
    // Index 3 follows the opening delimiter and the two letters; b and the closing delimiter come
    // after it.
    const Piece &bar = pieces[3];
    EXPECT_EQ(bar.type, AtomType::open);
    EXPECT_EQ(bar.delimStep, 0);
    // The character is U+2223, but the glyph stretched is that of the plain bar, to the same
    // 3.1535 as the outer delimiters.
    EXPECT_NEAR(total(bar.box), total(Stretcher(lm()).vertical(lm().glyph(U'|'), ItemInfo(), 3.1535, 1)), 1e-9);
    EXPECT_EQ(bar.box.items.front().info.span, SourceSpan(3, 4)) << "the middle keeps its own info";
}

TEST(Delimiters, SmallContentKeepsTheDelimiterAtItsOwnSize)
{
    // A single x: delta 0.25, size max(0.4505, 0): the plain parenthesis.
    const Box b = boxOf(QStringLiteral("\\left(x\\right)"));
    ASSERT_EQ(b.items.size(), 3);
    // Comparing glyph ids shows that the base glyph was kept and no larger variant chosen. At
    // 0.748 + 0.248 = 0.996 em it already exceeds the wanted size.
    EXPECT_EQ(b.items.front().as<GlyphItem>()->glyph, lm().glyph(U'('));
}

TEST(Delimiters, DividesDrawsTheStretchyBar)
{
    EngineFixture f;
    const Box b = f.engine._delimiter(QStringLiteral("\u2223"), f.ctx(), ItemInfo(), 3);
    const Box bar = Stretcher(lm()).vertical(lm().glyph(U'|'), ItemInfo(), 3, 1);
    EXPECT_EQ(b.items.size(), bar.items.size());
    EXPECT_EQ(b.items.front().as<GlyphItem>()->glyph, bar.items.front().as<GlyphItem>()->glyph);
    // The double bar is mapped in the same way, from U+2225 to U+2016.
    EXPECT_EQ(delimiterCodePoint(QStringLiteral("\u2225")), char32_t(0x2016));
}

TEST(Delimiters, ExtensionPieceWithoutConstructionIsScaledAsAnOutline)
{
    EngineFixture f;
    // The rest of the test depends on this: with a vertical construction in the font, the
    // delimiter could grow as glyphs and need not become a path.
    ASSERT_FALSE(lm().verticalStretch(lm().glyph(0x23AA)));
    const Box b = f.engine._delimiter(QStringLiteral("\u23AA"), f.ctx(), ItemInfo(), 5);
    ASSERT_EQ(b.items.size(), 1);
    const auto *path = b.items.front().as<PathItem>();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->fill);
    EXPECT_NEAR(total(b), 5, 1e-9);
    // An outline can be scaled to exactly 5 em, unlike a variant, which may overshoot. Half of it
    // lies on each side of the axis, so the height is 2.75 and the depth 2.25.
    EXPECT_NEAR(b.height, 2.5 + 0.25, 1e-9);
}

TEST(Delimiters, FallbackFontGrowsThenScalesItsLargestVariant)
{
    // U+2983 (left white curly bracket): STIX Two Math only, 13 variants and
    // no assembly.
    ASSERT_EQ(lm().glyph(0x2983), 0);
    const MathFont &stix = MathFont::stixTwo();
    const StretchInfo s = *stix.verticalStretch(stix.glyph(0x2983));
    EngineFixture f;
    const Box grown = f.engine._delimiter(QStringLiteral("\u2983"), f.ctx(), ItemInfo(), 1.5);
    ASSERT_EQ(grown.items.size(), 1);
    // Fonts are compared by address, so the glyph must point at the very object that stixTwo()
    // returns.
    EXPECT_EQ(grown.items.front().as<GlyphItem>()->font, &stix);
    // The variants run from small to large, so the last one holds the greatest size.
    const double largest = s.variants.back().second;
    // At twice the largest variant, with no assembly to fall back on, the item changes from a
    // glyph to a path whose total matches the request exactly.
    const Box scaled = f.engine._delimiter(QStringLiteral("\u2983"), f.ctx(), ItemInfo(), 2 * largest);
    ASSERT_EQ(scaled.items.size(), 1);
    ASSERT_TRUE(scaled.items.front().as<PathItem>());
    EXPECT_NEAR(total(scaled), 2 * largest, 1e-9);
}

TEST(Delimiters, DelimitersTakeTheContextColour)
{
    const Box b = boxOf(QStringLiteral("\\color{red}\\big("));
    // The colour is stored on the item as ARGB, with the opaque alpha in the top byte.
    EXPECT_EQ(b.items.front().color->argb, 0xFFFF0000u);
}

TEST(Delimiters, StrokesStretchAboutTheirMiddle)
{
    Box drawn;
    drawn.width = 0.5;
    drawn.height = 0.75;
    drawn.depth = 0.25;
    PathItem stroke;
    stroke.strokeWidth = 0.04;
    stroke.commands = {MoveTo{0.25, -0.75}, LineTo{0.25, 0.25}};
    drawn.items.append(DisplayItem(stroke, ItemInfo()));
    drawn.items.append(DisplayItem(RectItem{0, 0, 1, 1}, ItemInfo()));
    // The box is 1 em tall, so stretching it to 3 triples each distance from the middle: y = -0.75
    // lies 0.5 above it and moves to -0.25 - 1.5 = -1.75. As y grows downwards, the height is 1.75
    // and the depth 1.25.
    const Box b = Engine::_stretchPaths(drawn, 3);
    // Middle at y = -0.25: the ends move to -1.75 and 1.25.
    EXPECT_NEAR(b.height, 1.75, 1e-12);
    EXPECT_NEAR(b.depth, 1.25, 1e-12);
    ASSERT_EQ(b.items.size(), 1) << "only paths are kept";
    const auto *p = b.items.front().as<PathItem>();
    // Only the points move. Scaling the pen too would make a tall delimiter's strokes three times
    // as thick here.
    EXPECT_EQ(*p->strokeWidth, 0.04);
    EXPECT_NEAR(std::get<MoveTo>(p->commands[0]).y, -1.75, 1e-12);
    EXPECT_NEAR(std::get<LineTo>(p->commands[1]).y, 1.25, 1e-12);
}

// A horizontal line has no height or depth, so the factor 3 / 0 would be infinite, and multiplying
// a zero distance by it would give NaN coordinates.
TEST(Delimiters, StretchingAFlatBoxDividesByZeroNowhere)
{
    Box flat;
    flat.width = 1;
    PathItem line;
    line.strokeWidth = 0.04;
    line.commands = {MoveTo{0, 0}, LineTo{1, 0}};
    flat.items.append(DisplayItem(line, ItemInfo()));
    const Box b = Engine::_stretchPaths(flat, 3);
    EXPECT_TRUE(std::isfinite(b.height) && std::isfinite(b.depth));
    for (const PathCommand &c : b.items.front().as<PathItem>()->commands) {
        // The path holds just a MoveTo and a LineTo; std::get would throw on another kind of
        // command.
        const double y = std::holds_alternative<MoveTo>(c) ? std::get<MoveTo>(c).y : std::get<LineTo>(c).y;
        EXPECT_TRUE(std::isfinite(y));
    }
    EngineFixture f;
    LayoutContext zero = f.ctx();
    zero.sizeMultiplier = 0;
    // At a multiplier of 0 the glyph has no extent to scale from, so the result is empty instead
    // of a box with infinite values.
    EXPECT_FALSE(f.engine._stretchedGlyph(lm(), lm().glyph(0x23AA), zero, ItemInfo(), 5));
}

class DelimiterDumps : public testing::TestWithParam<DumpCase> {};

TEST_P(DelimiterDumps, BoxTree)
{
    EXPECT_EQ(s(namedDump(boxOf(QString::fromUtf8(GetParam().latex)))), GetParam().expected);
}

// Positions show the atom types. In a\bigr)b the parenthesis starts at 0.529, where a ends, and b
// follows directly at 0.529 + 0.523 = 1.052. In a\bigm|b a thick space of 5/18 em stands on each
// side of the bar, which therefore starts at 0.529 + 0.278 = 0.807. Spans are half-open source
// offsets. The LM# numbers are glyph ids, so they hold for one build of the font. The pieces of an
// assembly are listed from the bottom up.
INSTANTIATE_TEST_SUITE_P(
    Delimiters, DelimiterDumps,
    testing::Values(
    DumpCase{"small_group_keeps_its_glyphs", "\\left(x\\right)",
             "Box(w: 1.350, h: 0.748, d: 0.248, 3 items)\n"
             "  glyph '(' at (0.000, 0.000) size 1.000 mirrorable [0, 14)\n"
             "  glyph '𝑥' at (0.389, 0.000) size 1.000 [6, 7)\n"
             "  glyph ')' at (0.961, 0.000) size 1.000 mirrorable [0, 14)"},
    DumpCase{"null_left_delimiter", "\\left.x\\right|",
             "Box(w: 0.970, h: 0.750, d: 0.250, 2 items)\n"
             "  glyph '𝑥' at (0.120, 0.000) size 1.000 [6, 7)\n"
             "  glyph '|' at (0.692, 0.000) size 1.000 mirrorable [0, 14)"},
    DumpCase{"angle_brackets", "\\left\\langle x\\right\\rangle",
             "Box(w: 1.350, h: 0.750, d: 0.250, 3 items)\n"
             "  glyph '⟨' at (0.000, 0.000) size 1.000 mirrorable [0, 27)\n"
             "  glyph '𝑥' at (0.389, 0.000) size 1.000 [13, 14)\n"
             "  glyph '⟩' at (0.961, 0.000) size 1.000 mirrorable [0, 27)"},
    DumpCase{"big_takes_the_first_variant_past_1_2_em", "\\big(",
             "Box(w: 0.523, h: 0.972, d: 0.472, 1 items)\n"
             "  glyph LM#2411 at (0.000, 0.000) size 1.000 mirrorable [0, 4)"},
    DumpCase{"Bigg_builds_an_assembly", "\\Bigg(",
             "Box(w: 0.875, h: 1.750, d: 1.250, 3 items)\n"
             "  glyph LM#2503 at (0.000, 1.250) size 1.000 mirrorable [0, 5)\n"
             "  glyph LM#2504 at (0.000, -0.001) size 1.000 mirrorable [0, 5)\n"
             "  glyph LM#2505 at (0.000, -0.255) size 1.000 mirrorable [0, 5)"},
    DumpCase{"bigr_is_a_close_atom", "a\\bigr)b",
             "Box(w: 1.495, h: 0.972, d: 0.472, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#2412 at (0.529, 0.000) size 1.000 mirrorable [1, 6)\n"
             "  glyph '𝑏' at (1.052, 0.000) size 1.000 [7, 8)"},
    DumpCase{"bigm_bar_is_a_relation", "a\\bigm|b",
             "Box(w: 1.806, h: 0.851, d: 0.351, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#2677 at (0.807, 0.000) size 1.000 mirrorable [1, 6)\n"
             "  glyph '𝑏' at (1.363, 0.000) size 1.000 [7, 8)"},
    DumpCase{"delimiter_in_script_style", "\\scriptstyle\\big(",
             "Box(w: 0.366, h: 0.680, d: 0.330, 1 items)\n"
             "  glyph LM#2411 at (0.000, -0.000) size 0.700 mirrorable [12, 16)"}),
    [](const testing::TestParamInfo<DumpCase> &info) { return std::string(info.param.name); });

} // namespace
