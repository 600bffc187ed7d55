// Layout contexts: lengths in every unit and style, the derived contexts of
// scripts and fractions, text inside math, and text faces.

#include "layout/layout_util.h"

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// Sets just the font and style, so the other fields keep LayoutContext's defaults; the
// expectations below need those to give a size multiplier of 1. The context stores the address of
// the object that latinModern() returns by reference, so that object must outlive the context.
LayoutContext top(MathStyle style = MathStyle::text)
{
    LayoutContext c;
    c.font = &MathFont::latinModern();
    c.style = style;
    return c;
}

// Read from the font instead of written as literals, so the expected script lengths below follow
// the font's own constants.
const double kScript = MathFont::latinModern().constant(MathConstant::scriptPercentScaleDown);
const double kScriptScript = MathFont::latinModern().constant(MathConstant::scriptScriptPercentScaleDown);

struct LengthCase {
    // Becomes the last part of the test name, so it must be unique in its table and hold just
    // letters, digits and underscores.
    const char *name;
    Dimension dimension;
    MathStyle style;
    double sizeMultiplier;
    double expected;
};

class Lengths : public testing::TestWithParam<LengthCase> {};

TEST_P(Lengths, InLayoutEm)
{
    const LengthCase &c = GetParam();
    EXPECT_NEAR(top(c.style).withSize(c.sizeMultiplier).length(c.dimension), c.expected, 1e-9);
}

// One pt is 0.1 em whatever the style or size, which makes an inch of 72.27 pt equal 7.227. Units
// of mu and em do scale: 1 em in scriptScript at size 2 is 2 * kScriptScript. 100000 pt would be
// 10000 em, so it stops at the limit, with its sign kept. NaN has no order to clamp by and becomes
// 0, while infinity is clamped like a large length.
INSTANTIATE_TEST_SUITE_P(
    Units, Lengths,
    testing::Values(
        LengthCase{"point_is_a_tenth_em_in_text", {1, LengthUnit::pt}, MathStyle::text, 1, 0.1},
        LengthCase{"point_ignores_script_style", {1, LengthUnit::pt}, MathStyle::script, 1, 0.1},
        LengthCase{"point_ignores_size", {1, LengthUnit::pt}, MathStyle::text, 2, 0.1},
        LengthCase{"inch", {1, LengthUnit::inch}, MathStyle::text, 1, 7.227},
        LengthCase{"eighteen_mu_is_an_em", {18, LengthUnit::mu}, MathStyle::text, 1, 1},
        LengthCase{"mu_follows_script_style", {18, LengthUnit::mu}, MathStyle::script, 1, kScript},
        LengthCase{"em_in_script_style", {1, LengthUnit::em}, MathStyle::script, 1, kScript},
        LengthCase{"em_in_scriptscript_at_size_two", {1, LengthUnit::em}, MathStyle::scriptScript, 2,
                   2 * kScriptScript},
        LengthCase{"ex_is_the_x_height", {1, LengthUnit::ex}, MathStyle::text, 1,
                   MathFont::latinModern().xHeight()},
        LengthCase{"huge_is_clamped", {100000, LengthUnit::pt}, MathStyle::text, 1, 1638.399999},
        LengthCase{"huge_negative_is_clamped", {-100000, LengthUnit::pt}, MathStyle::text, 1, -1638.399999},
        LengthCase{"nan_is_zero", {NAN, LengthUnit::pt}, MathStyle::text, 1, 0},
        LengthCase{"infinite_em_is_clamped", {INFINITY, LengthUnit::em}, MathStyle::text, 1, 1638.399999}),
    [](const testing::TestParamInfo<LengthCase> &info) { return std::string(info.param.name); });

struct DerivedCase {
    const char *name;
    MathStyle from;
    bool fromCramped;
    // A pointer to a const member function without arguments, so a row of the table can name the
    // derivation it tests.
    LayoutContext (LayoutContext::*derive)() const;
    MathStyle style;
    bool cramped;
};

class Derived : public testing::TestWithParam<DerivedCase> {};

TEST_P(Derived, StyleAndCrampedness)
{
    const DerivedCase &c = GetParam();
    // top() takes no crampedness, so withStyle() supplies it. The outer parentheses are needed
    // because a call binds tighter than .* does.
    const LayoutContext d = (top(c.from).withStyle(c.from, c.fromCramped).*c.derive)();
    EXPECT_EQ(d.style, c.style);
    EXPECT_EQ(d.cramped, c.cramped);
}

// A numerator goes one step down, display to text, text to script, script to scriptScript, and
// passes crampedness on unchanged. A denominator of text takes the same step but becomes cramped,
// as both subscripts do. cramp() changes the flag alone.
INSTANTIATE_TEST_SUITE_P(
    Contexts, Derived,
    testing::Values(DerivedCase{"sub_of_display", MathStyle::display, false, &LayoutContext::sub, MathStyle::script, true},
                    DerivedCase{"sub_of_script", MathStyle::script, false, &LayoutContext::sub, MathStyle::scriptScript, true},
                    DerivedCase{"numerator_of_display", MathStyle::display, false, &LayoutContext::numerator, MathStyle::text, false},
                    DerivedCase{"numerator_of_script_keeps_cramped", MathStyle::script, true, &LayoutContext::numerator, MathStyle::scriptScript, true},
                    DerivedCase{"numerator_of_text_uncramped", MathStyle::text, false, &LayoutContext::numerator, MathStyle::script, false},
                    DerivedCase{"denominator_of_text", MathStyle::text, false, &LayoutContext::denominator, MathStyle::script, true},
                    DerivedCase{"cramp_keeps_style", MathStyle::display, false, &LayoutContext::cramp, MathStyle::display, true}),
    [](const testing::TestParamInfo<DerivedCase> &info) { return std::string(info.param.name); });

TEST(Contexts, TextModeHereKeepsTheVisualSize)
{
    const LayoutContext script = top(MathStyle::script);
    const LayoutContext text = script.textModeHere();
    EXPECT_EQ(text.style, MathStyle::text);
    EXPECT_TRUE(text.textMode);
    // Going back to text style would drop the script factor, so that factor moves into the
    // multiplier and scale() stays the same.
    EXPECT_DOUBLE_EQ(text.sizeMultiplier, kScript);
    EXPECT_DOUBLE_EQ(text.scale(), script.scale());
}

TEST(Contexts, ConstantsAreScaled)
{
    const double axis = MathFont::latinModern().constant(MathConstant::axisHeight);
    EXPECT_DOUBLE_EQ(top().c(MathConstant::axisHeight), axis);
    // The lookup by name must agree with the enum lookup, and both factors apply: the axis height
    // times kScript times 2.
    EXPECT_DOUBLE_EQ(top(MathStyle::script).withSize(2).c(QStringLiteral("axisHeight")), axis * kScript * 2);
}

TEST(Contexts, SizeCommandsSetTheMultiplier)
{
    EXPECT_EQ(*sizeCommandFactor(8), 1.44);
    EXPECT_EQ(*sizeCommandFactor(1), 0.5);
    EXPECT_EQ(*sizeCommandFactor(11), 2.488);
    // Valid steps run from 1 to 11. Outside them the result is empty, so it must be tested before
    // it is dereferenced.
    EXPECT_FALSE(sizeCommandFactor(0));
    EXPECT_FALSE(sizeCommandFactor(12));
    // \Large inside \tiny is 1.44, not 0.72.
    const Box b = boxOf(QStringLiteral("\\tiny{\\Large x}"));
    EXPECT_DOUBLE_EQ(b.items.front().as<GlyphItem>()->size, 1.44);
}

TEST(TextFonts, ValueEqualityAndText)
{
    TextFont a;
    EXPECT_EQ(s(a.toString()), "roman");
    TextFont b;
    b.bold = true;
    b.smallCaps = true;
    EXPECT_EQ(s(b.toString()), "roman+bold+sc");
    TextFont c = b;
    EXPECT_EQ(b, c);
    // Equal fonts must hash alike, or a QHash keyed by them would miss entries.
    EXPECT_EQ(qHash(b), qHash(c));
    c.family = TextFamily::sans;
    c.italic = c.slanted = true;
    // The parts come in a fixed order, not the order in which the fields were set: family, bold,
    // italic, sc, slanted.
    EXPECT_EQ(s(c.toString()), "sans+bold+italic+sc+slanted");
    EXPECT_NE(b, c);
    EXPECT_EQ(s(toString(TextFamily::mono)), "TextFamily.mono");
}

} // namespace
