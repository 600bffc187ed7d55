// Stretchy glyphs over Latin Modern Math: the glyph itself, its size
// variants, glyph assemblies with their joints and repetition cap, the
// nearest variant of braces and the scaled variant of wide accents.

#include "layout/layout_util.h"

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

int glyphOf(char32_t c)
{
    return lm().glyph(c);
}

int onlyGlyph(const Box &b)
{
    EXPECT_EQ(b.items.size(), 1);
    const auto *g = b.items.isEmpty() ? nullptr : b.items.front().as<GlyphItem>();
    return g ? g->glyph : -1;
}

struct VariantCase {
    const char *name;
    char32_t character;
    double target;
    // Index of the size variant expected (0 is the glyph itself).
    int variant;
};

class VerticalVariants : public testing::TestWithParam<VariantCase> {};

TEST_P(VerticalVariants, FirstThatReachesTheTarget)
{
    const VariantCase &c = GetParam();
    const int g = glyphOf(c.character);
    const StretchInfo s = *lm().verticalStretch(g);
    const Box b = Stretcher(lm()).vertical(g, ItemInfo(), c.target, 1);
    EXPECT_EQ(onlyGlyph(b), s.variants[size_t(c.variant)].first);
    EXPECT_TRUE(b.items.front().as<GlyphItem>()->mirrorable);
}

// The parenthesis is 0.996 em tall and deep; its variants 1.095, 1.195,
// 1.445, 1.793 ... 2.991 em.
INSTANTIATE_TEST_SUITE_P(
    Parenthesis, VerticalVariants,
    testing::Values(VariantCase{"glyph_covers_target", U'(', 0.9, 0},
                    VariantCase{"between_two_variants_takes_the_larger", U'(', 1.3, 3},
                    VariantCase{"exactly_a_variant", U'(', 1.195, 2},
                    VariantCase{"largest_variant", U'(', 2.9, 7}),
    [](const testing::TestParamInfo<VariantCase> &info) { return std::string(info.param.name); });

TEST(Stretching, VerticalAssemblyStandsOnTheBaseline)
{
    const int g = glyphOf(U'(');
    const Box b = Stretcher(lm()).vertical(g, ItemInfo(), 5, 1);
    // Bottom (1.495), extenders (0.498 each), top (1.495), overlapping by at
    // least 0.02 em at each joint.
    EXPECT_GE(b.height, 5);
    EXPECT_LT(b.height, 5.5);
    EXPECT_EQ(b.depth, 0);
    EXPECT_GT(b.items.size(), 3);
    // The lowest part's ink starts at the baseline.
    const auto *bottom = b.items.front().as<GlyphItem>();
    EXPECT_NEAR(bottom->y, -lm().metrics(bottom->glyph).depth, 1e-12);
}

TEST(Stretching, AssemblyStopsAtFiveHundredRepetitions)
{
    const int g = glyphOf(U'(');
    const Box b = Stretcher(lm()).vertical(g, ItemInfo(), 10000, 1);
    EXPECT_EQ(b.items.size(), 2 + Stretcher::kMaxRepeats);
    EXPECT_LT(b.height, 10000);
}

TEST(Stretching, ExcessIsSpreadOverTheJointsUpToTheirConnectors)
{
    // Three fixed parts of 1 em; the joints allow 0.1 and 0.3 em; 0.5 em too
    // long: e = 0.25, the joints take 0.1 and 0.25, and the assembly ends
    // 0.15 em longer than the target.
    const int g = glyphOf(U'x');
    StretchInfo s;
    s.parts = {{g, 0, 0.1, 1, false}, {g, 0.1, 0.3, 1, false}, {g, 0.3, 0, 1, false}};
    const Box b = Stretcher(lm()).assemble(s, ItemInfo(), false, 2.5, 1);
    EXPECT_NEAR(b.width, 2.65, 1e-12);
    ASSERT_EQ(b.items.size(), 3);
    const double ink = lm().metrics(g).inkLeft;
    EXPECT_NEAR(b.items[1].as<GlyphItem>()->x, 1 - 0.1 - ink, 1e-12);
    EXPECT_NEAR(b.items[2].as<GlyphItem>()->x, 2 - 0.35 - ink, 1e-12);
}

TEST(Stretching, PartsAlreadyLongerThanTheTargetKeepOneRepetition)
{
    const int g = glyphOf(U'(');
    const StretchInfo s = *lm().verticalStretch(g);
    const Box b = Stretcher(lm()).assemble(s, ItemInfo(), true, 3.2, 1);
    EXPECT_EQ(b.items.size(), 3);
    // 3.488 em of parts: the two joints absorb up to their connectors.
    EXPECT_NEAR(b.height, 1.495 + 0.498 + 1.495 - 2 * 0.144, 0.01);
}

TEST(Stretching, HorizontalMeasuresTheGlyphByItsInk)
{
    // The arrow's ink is 0.885 em of its 1 em advance.
    const int g = glyphOf(U'\u2192');
    const Box b = Stretcher(lm()).horizontal(g, ItemInfo(), 0.95, 1);
    EXPECT_EQ(onlyGlyph(b), lm().horizontalStretch(g)->variants[1].first);
    EXPECT_EQ(onlyGlyph(Stretcher(lm()).horizontal(g, ItemInfo(), 0.8, 1)), g);
}

TEST(Stretching, HorizontalAssemblyStartsAtTheLeftInkEdge)
{
    const int g = glyphOf(U'\u2192');
    const Box b = Stretcher(lm()).horizontal(g, ItemInfo(), 4, 1);
    EXPECT_NEAR(b.width, 4, 1e-9) << "the excess goes into the joints";
    const auto *first = b.items.front().as<GlyphItem>();
    EXPECT_NEAR(first->x + lm().metrics(first->glyph).inkLeft, 0, 1e-12);
}

TEST(Stretching, BraceBelowItsShortestAssemblyTakesTheNearestVariant)
{
    const int g = glyphOf(U'\u23DE');
    const StretchInfo s = *lm().horizontalStretch(g);
    // The shortest assembly is about 4 em; 1.3 em is nearest to the 1.495
    // em variant, 1.1 em to the 0.994 em one (which is narrower).
    EXPECT_EQ(onlyGlyph(Stretcher(lm()).horizontalFit(g, ItemInfo(), 1.3, 1)), s.variants[2].first);
    EXPECT_EQ(onlyGlyph(Stretcher(lm()).horizontalFit(g, ItemInfo(), 1.1, 1)), s.variants[1].first);
    EXPECT_GT(Stretcher(lm()).horizontalFit(g, ItemInfo(), 6, 1).items.size(), 3);
}

TEST(Stretching, WideAccentScalesItsLargestVariant)
{
    const int g = glyphOf(U'\u0303');
    const StretchInfo s = *lm().horizontalStretch(g);
    const auto [largest, advance] = s.variants.back();
    const Box b = Stretcher(lm()).horizontalScaled(g, ItemInfo(), 1.5 * advance, 1);
    ASSERT_EQ(b.items.size(), 1);
    const auto *path = b.items.front().as<PathItem>();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->fill);
    EXPECT_FALSE(path->strokeWidth);
    EXPECT_NEAR(b.width, 1.5 * advance, 1e-12);
    EXPECT_NEAR(b.height, lm().metrics(largest).height, 1e-12);
    EXPECT_NEAR(b.depth, lm().metrics(largest).depth, 1e-12);
}

TEST(Stretching, ZeroSizeDividesByZeroNowhere)
{
    const Stretcher st(lm());
    for (char32_t c : {U'\u0303', U'(', U'\u2192', U'\u23DE'}) {
        for (const Box &b : {st.horizontalScaled(glyphOf(c), ItemInfo(), 1, 0), st.vertical(glyphOf(c), ItemInfo(), 1, 0),
                             st.horizontalFit(glyphOf(c), ItemInfo(), 1, 0)}) {
            EXPECT_TRUE(std::isfinite(b.width) && std::isfinite(b.height) && std::isfinite(b.depth))
                << "U+" << std::hex << unsigned(c) << " " << s(b.toString());
        }
    }
}

TEST(Stretching, GlyphBoxCarriesTheGlyphMetrics)
{
    const int g = glyphOf(0x1D453);  // italic f
    const GlyphMetrics &m = lm().metrics(g);
    ItemInfo info;
    info.span = SourceSpan(2, 3);
    const Box b = Stretcher(lm()).glyphBox(g, info, 2);
    EXPECT_DOUBLE_EQ(b.width, 2 * m.advance);
    EXPECT_DOUBLE_EQ(b.italic, 2 * m.italicCorrection);
    EXPECT_GT(b.italic, 0);
    EXPECT_DOUBLE_EQ(b.accentShift, 2 * (m.topAccent - m.advance / 2));
    EXPECT_EQ(b.items.front().info.span, SourceSpan(2, 3));
    EXPECT_FALSE(b.items.front().color);
}

TEST(Stretching, BudgetRefusesAssembliesItCannotPay)
{
    ItemBudget budget(100);
    const Stretcher st(lm(), &budget);
    EXPECT_TRUE(st.vertical(glyphOf(U'('), ItemInfo(), 1000, 1).items.isEmpty());
    EXPECT_TRUE(budget.exhausted());
    EXPECT_TRUE(st.glyphBox(glyphOf(U'x'), ItemInfo(), 1).items.isEmpty()) << "an exhausted budget stays so";
}

} // namespace
