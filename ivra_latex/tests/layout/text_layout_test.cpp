// Text runs: the shaper's measures scaled into boxes, the text-mode
// dispatch of nodes, sizes and faces inside text, run directions and the
// first-strong-direction test.

#include "layout/layout_util.h"

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// The expected text is the whole dump of the formula's box, with measures rounded to three
// decimals. The brackets closing an item give its half-open range in the source: in \text{hi} the
// command and its brace take offsets 0 to 5, so the run is [6, 8).
struct TextLayoutCase {
    const char *name;
    const char *latex;
    const char *expected;
};

class TextDumps : public testing::TestWithParam<TextLayoutCase> {};

TEST_P(TextDumps, BoxTree)
{
    const TextLayoutCase &c = GetParam();
    EXPECT_EQ(s(namedDump(boxOf(QString::fromUtf8(c.latex)))), c.expected);
}

// Two size cases are easy to mix up. \scriptstyle scales by 0.7, so the 0.500 wide "a" becomes
// 0.350; a size command inside the text puts 1.44 in place of that factor, which gives 0.720 and
// not 0.5 * 0.7 * 1.44 = 0.504. The \verb runs span the whole command with its delimiters, while a
// run in \text spans only its letters.
INSTANTIATE_TEST_SUITE_P(
    Text, TextDumps,
    testing::Values(
        TextLayoutCase{"text_group_is_one_run", "\\text{hi}",
                 "Box(w: 0.834, h: 0.694, d: 0.000, 1 items)\n"
                 "  text \"hi\" roman at (0.000, 0.000) size 1.000 width 0.834 [6, 8)"},
        TextLayoutCase{"empty_text_group_is_empty", "\\text{}", "Box(w: 0.000, h: 0.000, d: 0.000, 0 items)"},
        TextLayoutCase{"starred_verb_shows_visible_spaces", "\\verb*|a b|",
                 "Box(w: 1.575, h: 0.694, d: 0.105, 1 items)\n"
                 "  text \"a␣b\" mono at (0.000, 0.000) size 1.000 width 1.575 [0, 11)"},
        TextLayoutCase{"verb_keeps_spaces", "\\verb|a b|",
                 "Box(w: 1.575, h: 0.694, d: 0.011, 1 items)\n"
                 "  text \"a b\" mono at (0.000, 0.000) size 1.000 width 1.575 [0, 10)"},
        TextLayoutCase{"math_inside_text_is_math", "\\text{a $x+y$}",
                 "Box(w: 3.144, h: 0.583, d: 0.205, 4 items)\n"
                 "  text \"a \" roman at (0.000, 0.000) size 1.000 width 0.832 [6, 8)\n"
                 "  glyph '𝑥' at (0.832, 0.000) size 1.000 [9, 10)\n"
                 "  glyph '+' at (1.626, 0.000) size 1.000 [10, 11)\n"
                 "  glyph '𝑦' at (2.626, 0.000) size 1.000 [11, 12)"},
        TextLayoutCase{"text_faces_nest", "\\text{\\textbf{a\\textit{b}}}",
                 "Box(w: 1.056, h: 0.694, d: 0.011, 2 items)\n"
                 "  text \"a\" roman+bold at (0.000, 0.000) size 1.000 width 0.500 [14, 15)\n"
                 "  text \"b\" roman+bold+italic at (0.500, 0.000) size 1.000 width 0.556 [23, 24)"},
        TextLayoutCase{"text_in_a_script_style_keeps_its_size", "\\scriptstyle\\text{a}",
                 "Box(w: 0.350, h: 0.314, d: 0.008, 1 items)\n"
                 "  text \"a\" roman at (0.000, 0.000) size 0.700 width 0.350 [18, 19)"},
        TextLayoutCase{"size_inside_script_text_replaces_the_multiplier", "\\scriptstyle\\text{\\Large a}",
                 "Box(w: 0.720, h: 0.645, d: 0.016, 1 items)\n"
                 "  text \"a\" roman at (0.000, 0.000) size 1.440 width 0.720 [25, 26)"},
        TextLayoutCase{"color_inside_text", "\\text{\\color{red}a}",
                 "Box(w: 0.500, h: 0.448, d: 0.011, 1 items)\n"
                 "  text \"a\" roman at (0.000, 0.000) size 1.000 width 0.500 color #ffff0000 [17, 18)"}),
    [](const testing::TestParamInfo<TextLayoutCase> &info) { return std::string(info.param.name); });

TEST(TextRuns, ShaperMeasuresAreScaledAndCached)
{
    EngineFixture f;
    // Script style has a scale other than 1, so a measure passed on unscaled would fail the
    // comparisons below.
    LayoutContext ctx = f.ctx(MathStyle::script);
    const Box b = f.engine._shapeText(QStringLiteral("abc"), TextFont(), ctx, ItemInfo());
    const ShapedText m = f.shaper->shape(QStringLiteral("abc"), TextFont());
    EXPECT_DOUBLE_EQ(b.width, m.width * ctx.scale());
    EXPECT_DOUBLE_EQ(b.height, m.ascent * ctx.scale());
    EXPECT_DOUBLE_EQ(b.depth, m.descent * ctx.scale());
    EXPECT_EQ(b.italic, 0);
    // The direct request above repeats the engine's text and font; if the two differed in either,
    // it would miss the cache and the count would be 2.
    EXPECT_EQ(f.shaper->calls, 1) << "the engine asks again; the shaper answers from its cache";
}

// The run is a Hebrew letter, yet the automatic setting leaves rtl unset, so the layout records no
// direction of its own. The fixed settings store a value, and ltr does so against the letter's own
// direction.
TEST(TextRuns, DirectionOptionFixesEveryRun)
{
    const auto rtlOf = [](TextRunDirection d) {
        LayoutOptions options;
        options.textDirection = d;
        const auto layout =
            prepareFormula(parsed(QStringLiteral("\\text{\u05D0}")), options, metricShaper()).layoutAt(std::nullopt);
        return layout->items().front().as<TextItem>()->rtl;
    };
    EXPECT_EQ(rtlOf(TextRunDirection::autoDirection), std::nullopt);
    EXPECT_EQ(rtlOf(TextRunDirection::ltr), std::optional<bool>(false));
    EXPECT_EQ(rtlOf(TextRunDirection::rtl), std::optional<bool>(true));
}

struct RtlCase {
    const char *name;
    const char *text;
    bool rtl;
};

class FirstStrong : public testing::TestWithParam<RtlCase> {};

TEST_P(FirstStrong, IsRtlText)
{
    EXPECT_EQ(isRtlText(QString::fromUtf8(GetParam().text)), GetParam().rtl);
}

// The first character with a strong direction decides. In "12 " before Hebrew the digits and the
// space are passed over and the answer is true; in "ab" before Hebrew the Latin a settles it as
// false. Text without a strong character counts as left to right. U+10800 takes two UTF-16 units,
// so its case needs the surrogate pair joined before the lookup.
INSTANTIATE_TEST_SUITE_P(
    Directions, FirstStrong,
    testing::Values(RtlCase{"digits_and_space_then_hebrew", "12 \u05D0\u05D1", true},
                    RtlCase{"latin_then_hebrew", "ab\u05D0", false},
                    RtlCase{"empty", "", false},
                    RtlCase{"arabic", "\u0628", true},
                    RtlCase{"astral_hebrew_range", "\U00010800", true},
                    RtlCase{"cyrillic", "\u0436", false},
                    RtlCase{"punctuation_only", "!?", false}),
    [](const testing::TestParamInfo<RtlCase> &info) { return std::string(info.param.name); });

// A high surrogate at the end of a string has no partner to form a character with, so it must
// neither count as strong nor be paired with something past the end.
TEST(TextRuns, LoneSurrogateIsNotRightToLeft)
{
    EXPECT_FALSE(isRtlText(QString(QChar(0xD800))));
}

} // namespace
