// Constructions: fractions, radicals, scripts, big and named operators,
// accents, braces, extensible arrows, over/under stacks, lines, rules,
// phantoms, laps, reflections, images and references.  Box trees are
// compared as text dumps (glyphs of the main font named by their
// characters); the rules of TeX that place them are checked against the
// font's MATH constants.

#include "layout/layout_util.h"

#include "ivra_latex/src/layout/alphabets.h"
#include "ivra_latex/src/layout/hit_test.h"
#include "ivra_latex/src/macros/extensions/registry.h"

#include <QThread>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// Reads one constant of the font's MATH table through the shared test font. The checks below
// compare the results directly with positions and sizes of boxes, so they count in em, like the
// numbers in the dumps.
double k(MathConstant c)
{
    return lm().constant(c);
}

// One dump comparison. The name also becomes the name of the generated test, so it has to be
// unique and made of letters, digits and underscores. The source text is read as UTF-8, and the
// expected text is the whole dump, so a change of a single coordinate, source range or item order
// fails the case.
struct ConstructionDumpCase {
    const char *name;
    const char *latex;
    bool display;
    const char *expected;
};

// The fixture adds nothing of its own. It exists so that the parameters can be bound to the test
// body by the suite instantiation below.
class ConstructionDumps : public testing::TestWithParam<ConstructionDumpCase> {};

// Lays the source out in the requested style and compares the complete dump. The loop over the
// diagnostics catches a case the dump cannot: a construction that is reported as unsupported but
// still yields some fallback box.
TEST_P(ConstructionDumps, BoxTree)
{
    const ConstructionDumpCase &c = GetParam();
    const auto layout = layoutOf(QString::fromUtf8(c.latex), c.display);
    EXPECT_EQ(s(namedDump(layout->box)), c.expected);
    // Every construction here has its own layout.
    for (const Diagnostic &d : layout->diagnostics)
        EXPECT_NE(s(d.code), "layoutUnsupported") << s(d.message);
}

INSTANTIATE_TEST_SUITE_P(
    Constructions, ConstructionDumps,
    testing::Values(
    ConstructionDumpCase{"fraction_in_text_style", "\\frac{a}{b}", false,
             "Box(w: 0.674, h: 0.703, d: 0.352, 3 items)\n"
             "  glyph LM#1404 at (0.120, -0.394) size 0.700 [6, 7)\n"
             "  glyph LM#1405 at (0.161, 0.345) size 0.700 [9, 10)\n"
             "  rect at (0.120, -0.270) size 0.434 x 0.040 [0, 11)"},
    ConstructionDumpCase{"fraction_in_display_style", "\\frac{a}{b}", true,
             "Box(w: 0.769, h: 1.119, d: 0.697, 3 items)\n"
             "  glyph '𝑎' at (0.120, -0.677) size 1.000 [6, 7)\n"
             "  glyph '𝑏' at (0.163, 0.686) size 1.000 [9, 10)\n"
             "  rect at (0.120, -0.270) size 0.529 x 0.040 [0, 11)"},
    ConstructionDumpCase{"fraction_in_script_style", "x^{\\frac{a}{b}}", false,
             "Box(w: 1.183, h: 0.860, d: 0.011, 4 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#1350 at (0.656, -0.639) size 0.500 [9, 10)\n"
             "  glyph LM#1351 at (0.691, -0.122) size 0.500 [12, 13)\n"
             "  rect at (0.656, -0.552) size 0.387 x 0.028 [3, 14)"},
    ConstructionDumpCase{"binomial_has_no_rule_and_sized_delimiters", "\\binom{n}{k}", true,
             "Box(w: 2.072, h: 1.446, d: 0.946, 4 items)\n"
             "  glyph LM#2477 at (0.000, 0.000) size 1.000 mirrorable [0, 12)\n"
             "  glyph '𝑛' at (0.736, -0.677) size 1.000 [7, 8)\n"
             "  glyph '𝑘' at (0.768, 0.686) size 1.000 [10, 11)\n"
             "  glyph LM#2478 at (1.336, 0.000) size 1.000 mirrorable [0, 12)"},
    ConstructionDumpCase{"zero_thickness_bar_draws_no_rule", "\\genfrac{}{}{0pt}{}{a}{b}", false,
             "Box(w: 0.674, h: 0.753, d: 0.352, 2 items)\n"
             "  glyph LM#1404 at (0.120, -0.444) size 0.700 [20, 21)\n"
             "  glyph LM#1405 at (0.161, 0.345) size 0.700 [23, 24)"},
    ConstructionDumpCase{"continued_fraction_numerator_flush_left", "\\cfrac[l]{1}{x+y}", true,
             "Box(w: 2.552, h: 1.390, d: 0.891, 5 items)\n"
             "  glyph '1' at (0.120, -0.690) size 1.000 [10, 11)\n"
             "  glyph '𝑥' at (0.120, 0.686) size 1.000 [13, 14)\n"
             "  glyph '+' at (0.914, 0.686) size 1.000 [14, 15)\n"
             "  glyph '𝑦' at (1.914, 0.686) size 1.000 [15, 16)\n"
             "  rect at (0.120, -0.270) size 2.312 x 0.040 [0, 17)"},
    ConstructionDumpCase{"square_root", "\\sqrt{x}", false,
             "Box(w: 1.405, h: 0.800, d: 0.240, 3 items)\n"
             "  glyph '√' at (0.000, -0.720) size 1.000 mirrorable [0, 8)\n"
             "  glyph '𝑥' at (0.833, 0.000) size 1.000 [6, 7)\n"
             "  rect at (0.833, -0.760) size 0.572 x 0.040 [0, 8)"},
    ConstructionDumpCase{"root_with_degree", "\\sqrt[3]{x}", false,
             "Box(w: 1.467, h: 0.800, d: 0.240, 4 items)\n"
             "  glyph LM#600 at (0.278, -0.360) size 0.500 [6, 7)\n"
             "  glyph '√' at (0.063, -0.720) size 1.000 mirrorable [0, 11)\n"
             "  glyph '𝑥' at (0.895, 0.000) size 1.000 [9, 10)\n"
             "  rect at (0.895, -0.760) size 0.572 x 0.040 [0, 11)"},
    ConstructionDumpCase{"root_degree_nudged", "\\sqrt[\\leftroot{2}\\uproot{3}3]{x}", false,
             "Box(w: 1.467, h: 0.860, d: 0.240, 4 items)\n"
             "  glyph LM#600 at (0.167, -0.527) size 0.500 [28, 29)\n"
             "  glyph '√' at (0.063, -0.720) size 1.000 mirrorable [0, 33)\n"
             "  glyph '𝑥' at (0.895, 0.000) size 1.000 [31, 32)\n"
             "  rect at (0.895, -0.760) size 0.572 x 0.040 [0, 33)"},
    ConstructionDumpCase{"superscript_on_a_letter", "x^2", false,
             "Box(w: 1.026, h: 0.828, d: 0.011, 2 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#1013 at (0.572, -0.363) size 0.700 [2, 3)"},
    ConstructionDumpCase{"subscript_starts_at_the_glyph_edge", "f_i", false,
             "Box(w: 0.829, h: 0.705, d: 0.254, 2 items)\n"
             "  glyph '𝑓' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#1412 at (0.490, 0.247) size 0.700 [2, 3)"},
    ConstructionDumpCase{"both_scripts_on_an_italic_letter", "f_i^2", false,
             "Box(w: 1.034, h: 0.828, d: 0.268, 3 items)\n"
             "  glyph '𝑓' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#1013 at (0.580, -0.363) size 0.700 [4, 5)\n"
             "  glyph LM#1412 at (0.490, 0.261) size 0.700 [2, 3)"},
    ConstructionDumpCase{"prime_is_a_script_size_superscript", "f'", false,
             "Box(w: 0.921, h: 0.747, d: 0.205, 2 items)\n"
             "  glyph '𝑓' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#2981 at (0.580, -0.363) size 0.700 [1, 2)"},
    ConstructionDumpCase{"apostrophes_join_into_one_prime", "f''_1", false,
             "Box(w: 1.089, h: 0.747, d: 0.262, 3 items)\n"
             "  glyph '𝑓' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#2983 at (0.580, -0.363) size 0.700 [1, 3)\n"
             "  glyph LM#966 at (0.490, 0.262) size 0.700 [4, 5)"},
    ConstructionDumpCase{"subscript_under_a_prime", "P^{\\prime}_2", false,
             "Box(w: 1.123, h: 0.747, d: 0.262, 3 items)\n"
             "  glyph '𝑃' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#2981 at (0.782, -0.363) size 0.700 [3, 9)\n"
             "  glyph LM#1013 at (0.642, 0.262) size 0.700 [11, 12)"},
    ConstructionDumpCase{"braced_letter_is_the_letter", "{d}^2", false,
             "Box(w: 0.998, h: 0.828, d: 0.011, 2 items)\n"
             "  glyph '𝑑' at (0.000, 0.000) size 1.000 [1, 2)\n"
             "  glyph LM#1013 at (0.544, -0.363) size 0.700 [4, 5)"},
    ConstructionDumpCase{"upright_letter_takes_letter_shifts", "\\mathrm{d}^2", false,
             "Box(w: 1.010, h: 0.828, d: 0.011, 2 items)\n"
             "  glyph 'd' at (0.000, 0.000) size 1.000 [8, 9)\n"
             "  glyph LM#1013 at (0.556, -0.363) size 0.700 [11, 12)"},
    ConstructionDumpCase{"prime_then_superscript", "f^{\\prime 2}", false,
             "Box(w: 1.319, h: 0.828, d: 0.205, 3 items)\n"
             "  glyph '𝑓' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#2981 at (0.580, -0.363) size 0.700 [3, 9)\n"
             "  glyph LM#1013 at (0.865, -0.363) size 0.700 [10, 11)"},
    ConstructionDumpCase{"scripts_on_a_group", "{(a)}^2_3", false,
             "Box(w: 1.761, h: 0.963, d: 0.462, 5 items)\n"
             "  glyph '(' at (0.000, 0.000) size 1.000 mirrorable [1, 2)\n"
             "  glyph '𝑎' at (0.389, 0.000) size 1.000 [2, 3)\n"
             "  glyph ')' at (0.918, 0.000) size 1.000 mirrorable [3, 4)\n"
             "  glyph LM#1013 at (1.307, -0.498) size 0.700 [6, 7)\n"
             "  glyph LM#1007 at (1.307, 0.448) size 0.700 [8, 9)"},
    ConstructionDumpCase{"prescripts", "{}^{14}_{6}C", false,
             "Box(w: 1.641, h: 0.835, d: 0.276, 4 items)\n"
             "  glyph LM#966 at (0.000, -0.363) size 0.700 [4, 5)\n"
             "  glyph LM#922 at (0.398, -0.363) size 0.700 [5, 6)\n"
             "  glyph LM#1001 at (0.000, 0.262) size 0.700 [9, 10)\n"
             "  glyph '𝐶' at (0.853, 0.000) size 1.000 [11, 12)"},
    ConstructionDumpCase{"sum_with_limits_in_display", "\\sum_{i=1}^{n} i", true,
             "Box(w: 1.956, h: 1.566, d: 1.189, 6 items)\n"
             "  glyph LM#3074 at (0.000, -0.000) size 1.000 mirrorable [0, 4)\n"
             "  glyph LM#1417 at (0.475, -1.157) size 0.700 [12, 13)\n"
             "  glyph LM#1412 at (0.109, 1.082) size 0.700 [6, 7)\n"
             "  glyph '=' at (0.392, 1.082) size 0.700 [7, 8)\n"
             "  glyph LM#966 at (0.937, 1.082) size 0.700 [8, 9)\n"
             "  glyph '𝑖' at (1.611, 0.000) size 1.000 [15, 16)"},
    ConstructionDumpCase{"sum_with_scripts_in_text", "\\sum_{i=1}^{n} i", false,
             "Box(w: 2.849, h: 0.809, d: 0.457, 6 items)\n"
             "  glyph '∑' at (0.000, 0.000) size 1.000 mirrorable [0, 4)\n"
             "  glyph LM#1417 at (1.056, -0.500) size 0.700 [12, 13)\n"
             "  glyph LM#1412 at (1.056, 0.450) size 0.700 [6, 7)\n"
             "  glyph '=' at (1.339, 0.450) size 0.700 [7, 8)\n"
             "  glyph LM#966 at (1.883, 0.450) size 0.700 [8, 9)\n"
             "  glyph '𝑖' at (2.504, 0.000) size 1.000 [15, 16)"},
    ConstructionDumpCase{"integral_keeps_scripts_beside", "\\int_0^1", true,
             "Box(w: 1.453, h: 1.576, d: 1.075, 3 items)\n"
             "  glyph LM#3063 at (0.000, 0.000) size 1.000 mirrorable [0, 4)\n"
             "  glyph LM#966 at (0.999, -1.111) size 0.700 [7, 8)\n"
             "  glyph LM#1032 at (0.408, 1.061) size 0.700 [5, 6)"},
    ConstructionDumpCase{"integral_with_limits", "\\int\\limits_0^1", true,
             "Box(w: 0.999, h: 2.126, d: 1.607, 3 items)\n"
             "  glyph LM#3063 at (0.000, 0.000) size 1.000 mirrorable [0, 11)\n"
             "  glyph LM#966 at (0.596, -1.561) size 0.700 [14, 15)\n"
             "  glyph LM#1032 at (0.005, 1.493) size 0.700 [12, 13)"},
    ConstructionDumpCase{"named_operator_is_one_island", "\\lim_{x} f", false,
             "Box(w: 2.645, h: 0.705, d: 0.254, 5 items)\n"
             "  glyph 'l' at (0.000, 0.000) size 1.000 [0, 4) island 1\n"
             "  glyph 'i' at (0.278, 0.000) size 1.000 [0, 4) island 1\n"
             "  glyph 'm' at (0.556, 0.000) size 1.000 [0, 4) island 1\n"
             "  glyph LM#1427 at (1.389, 0.247) size 0.700 [6, 7)\n"
             "  glyph '𝑓' at (2.065, 0.000) size 1.000 [9, 10)"},
    ConstructionDumpCase{"named_operator_limits_in_display", "\\lim_{x\\to 0}", true,
             "Box(w: 1.552, h: 0.694, d: 0.746, 6 items)\n"
             "  glyph 'l' at (0.081, 0.000) size 1.000 [0, 4) island 1\n"
             "  glyph 'i' at (0.359, 0.000) size 1.000 [0, 4) island 1\n"
             "  glyph 'm' at (0.637, 0.000) size 1.000 [0, 4) island 1\n"
             "  glyph LM#1427 at (0.000, 0.632) size 0.700 [6, 7)\n"
             "  glyph '→' at (0.454, 0.632) size 0.700 mirrorable [7, 10)\n"
             "  glyph LM#1032 at (1.154, 0.632) size 0.700 [11, 12)"},
    ConstructionDumpCase{"smashed_operator_hangs_over", "\\smashoperator{\\sum_{i=1234567}} x", true,
             "Box(w: 2.183, h: 0.950, d: 1.204, 11 items)\n"
             "  glyph LM#3074 at (0.000, -0.000) size 1.000 mirrorable [15, 19)\n"
             "  glyph LM#1412 at (-1.087, 1.090) size 0.700 [21, 22)\n"
             "  glyph '=' at (-0.804, 1.090) size 0.700 [22, 23)\n"
             "  glyph LM#966 at (-0.260, 1.090) size 0.700 [23, 24)\n"
             "  glyph LM#1013 at (0.139, 1.090) size 0.700 [24, 25)\n"
             "  glyph LM#1007 at (0.537, 1.090) size 0.700 [25, 26)\n"
             "  glyph LM#922 at (0.935, 1.090) size 0.700 [26, 27)\n"
             "  glyph LM#920 at (1.333, 1.090) size 0.700 [27, 28)\n"
             "  glyph LM#1001 at (1.732, 1.090) size 0.700 [28, 29)\n"
             "  glyph LM#1000 at (2.130, 1.090) size 0.700 [29, 30)\n"
             "  glyph '𝑥' at (1.611, 0.000) size 1.000 [33, 34)"},
    ConstructionDumpCase{"hat_on_a_letter", "\\hat{x}", false,
             "Box(w: 0.572, h: 0.734, d: 0.011, 2 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [5, 6)\n"
             "  glyph LM#2270 at (0.593, 0.000) size 1.000 [0, 7)"},
    ConstructionDumpCase{"hat_on_an_italic_letter_uses_its_attachment", "\\hat{f}", false,
             "Box(w: 0.490, h: 0.989, d: 0.205, 2 items)\n"
             "  glyph '𝑓' at (0.000, 0.000) size 1.000 [5, 6)\n"
             "  glyph LM#2270 at (0.728, -0.255) size 1.000 [0, 7)"},
    ConstructionDumpCase{"hat_on_a_tall_letter_is_raised", "\\hat{T}", false,
             "Box(w: 0.584, h: 0.961, d: 0.000, 2 items)\n"
             "  glyph '𝑇' at (0.000, 0.000) size 1.000 [5, 6)\n"
             "  glyph LM#2270 at (0.662, -0.227) size 1.000 [0, 7)"},
    ConstructionDumpCase{"wide_hat_grows", "\\widehat{xyz}", false,
             "Box(w: 1.585, h: 0.749, d: 0.205, 4 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [9, 10)\n"
             "  glyph '𝑦' at (0.572, 0.000) size 1.000 [10, 11)\n"
             "  glyph '𝑧' at (1.090, 0.000) size 1.000 [11, 12)\n"
             "  glyph LM#2340 at (-0.155, 0.000) size 1.000 mirrorable [0, 13)"},
    ConstructionDumpCase{"over_arrow_on_a_letter", "\\overrightarrow{x}", false,
             "Box(w: 1.000, h: 1.022, d: 0.011, 2 items)\n"
             "  glyph '𝑥' at (0.214, 0.000) size 1.000 [16, 17)\n"
             "  glyph '→' at (0.000, -0.512) size 1.000 mirrorable [0, 18)"},
    ConstructionDumpCase{"under_accent", "\\underline{x}\\utilde{x}", false,
             "Box(w: 1.224, h: 0.442, d: 0.272, 4 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [11, 12)\n"
             "  rect at (0.000, 0.131) size 0.572 x 0.040 [0, 13)\n"
             "  glyph '𝑥' at (0.612, 0.000) size 1.000 [21, 22)\n"
             "  glyph LM#2282 at (0.572, 0.822) size 1.000 mirrorable [13, 23)"},
    ConstructionDumpCase{"overbrace_with_label", "\\overbrace{a+b}^{n}", true,
             "Box(w: 2.194, h: 1.696, d: 0.083, 5 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [11, 12)\n"
             "  glyph '+' at (0.751, 0.000) size 1.000 [12, 13)\n"
             "  glyph '𝑏' at (1.751, 0.000) size 1.000 [13, 14)\n"
             "  glyph LM#2425 at (0.099, -0.355) size 1.000 mirrorable [0, 15)\n"
             "  glyph LM#1417 at (0.850, -1.387) size 0.700 [17, 18)"},
    ConstructionDumpCase{"underbrace_with_label", "\\underbrace{a+b}_{n}", true,
             "Box(w: 2.194, h: 0.694, d: 1.085, 5 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [12, 13)\n"
             "  glyph '+' at (0.751, 0.000) size 1.000 [13, 14)\n"
             "  glyph '𝑏' at (1.751, 0.000) size 1.000 [14, 15)\n"
             "  glyph LM#2426 at (0.099, 0.208) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#1417 at (0.850, 1.078) size 0.700 [18, 19)"},
    ConstructionDumpCase{"extensible_arrow_without_labels", "\\xrightarrow{}", false,
             "Box(w: 1.500, h: 0.510, d: 0.010, 4 items)\n"
             "  glyph LM#1864 at (0.000, 0.000) size 1.000 mirrorable [0, 14)\n"
             "  glyph LM#1865 at (0.444, 0.000) size 1.000 mirrorable [0, 14)\n"
             "  glyph LM#1865 at (0.719, 0.000) size 1.000 mirrorable [0, 14)\n"
             "  glyph LM#1866 at (0.993, 0.000) size 1.000 mirrorable [0, 14)"},
    ConstructionDumpCase{"extensible_arrow_with_labels", "\\xrightarrow[g]{f}", false,
             "Box(w: 1.500, h: 1.346, d: 0.629, 6 items)\n"
             "  glyph LM#1864 at (0.000, 0.000) size 1.000 mirrorable [0, 18)\n"
             "  glyph LM#1865 at (0.444, 0.000) size 1.000 mirrorable [0, 18)\n"
             "  glyph LM#1865 at (0.719, 0.000) size 1.000 mirrorable [0, 18)\n"
             "  glyph LM#1866 at (0.993, 0.000) size 1.000 mirrorable [0, 18)\n"
             "  glyph LM#1409 at (0.529, -0.853) size 0.700 [16, 17)\n"
             "  glyph LM#1410 at (0.553, 0.486) size 0.700 [13, 14)"},
    ConstructionDumpCase{"long_equal", "\\xlongequal{abc}", false,
             "Box(w: 1.851, h: 1.060, d: 0.000, 13 items)\n"
             "  glyph LM#2821 at (0.000, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2822 at (0.181, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2822 at (0.362, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2822 at (0.543, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2822 at (0.724, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2822 at (0.905, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2822 at (1.086, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2822 at (1.267, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2822 at (1.448, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#2823 at (1.629, 0.000) size 1.000 mirrorable [0, 16)\n"
             "  glyph LM#1404 at (0.350, -0.574) size 0.700 [12, 13)\n"
             "  glyph LM#1405 at (0.784, -0.574) size 0.700 [13, 14)\n"
             "  glyph LM#1406 at (1.135, -0.574) size 0.700 [14, 15)"},
    ConstructionDumpCase{"overset_stack", "\\overset{!}{=}", false,
             "Box(w: 0.778, h: 1.167, d: 0.000, 2 items)\n"
             "  glyph '=' at (0.000, 0.000) size 1.000 [12, 13)\n"
             "  glyph LM#911 at (0.276, -0.567) size 0.700 mirrorable [9, 10)"},
    ConstructionDumpCase{"overline_and_underline", "\\overline{x}\\underline{y}", false,
             "Box(w: 1.090, h: 0.642, d: 0.405, 4 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [10, 11)\n"
             "  rect at (0.000, -0.602) size 0.572 x 0.040 [0, 12)\n"
             "  glyph '𝑦' at (0.572, 0.000) size 1.000 [23, 24)\n"
             "  rect at (0.572, 0.325) size 0.518 x 0.040 [12, 25)"},
    ConstructionDumpCase{"raised_rule", "\\rule[0.5em]{1em}{2em}", false,
             "Box(w: 1.000, h: 2.500, d: -0.500, 1 items)\n"
             "  rect at (0.000, -2.500) size 1.000 x 2.000 [0, 5)"},
    ConstructionDumpCase{"negative_rule_height", "\\rule{1em}{-1em}", false,
             "Box(w: 1.000, h: 0.000, d: 0.000, 1 items)\n"
             "  rect at (0.000, 0.000) size 1.000 x 0.000 [0, 5)"},
    ConstructionDumpCase{"phantom_keeps_sizes", "\\phantom{x}\\hphantom{\\frac{a}{b}}\\vphantom{y}", false,
             "Box(w: 1.246, h: 0.442, d: 0.205, 0 items)"},
    ConstructionDumpCase{"reflected_row", "\\reflectbox{ab}", false,
             "Box(w: 1.056, h: 0.694, d: 0.011, 1 items)\n"
             "  text \"ab\" roman at (0.000, 0.000) size 1.000 width 1.056 [12, 14)"},
    ConstructionDumpCase{"laps", "\\llap{ab}\\clap{c}\\rlap{d}", false,
             "Box(w: 0.000, h: 0.694, d: 0.011, 3 items)\n"
             "  text \"ab\" roman at (-1.056, 0.000) size 1.000 width 1.056 [6, 8)\n"
             "  text \"c\" roman at (-0.222, 0.000) size 1.000 width 0.444 [15, 16)\n"
             "  text \"d\" roman at (0.000, 0.000) size 1.000 width 0.556 [23, 24)"}),
    [](const testing::TestParamInfo<ConstructionDumpCase> &info) { return std::string(info.param.name); });

// The first glyph item of a box drawing the character.
const GlyphItem *glyphOf(const Box &b, char32_t c)
{
    // The lookup gives the plain glyph of the character. A display-size variant or a script-size
    // variant has another glyph number and is not found this way, so the tests on those take the
    // first glyph item or use scriptGlyphOf.
    const int g = lm().glyph(c);
    for (const DisplayItem &item : b.items) {
        if (const auto *gi = item.as<GlyphItem>(); gi && gi->glyph == g)
            return gi;
    }
    // A missing glyph is reported as null. The callers assert on the pointers first, so that a
    // changed layout ends in a failed test and not in a crash. The pointer refers into the items
    // of the box and is valid for as long as that box lives unchanged.
    return nullptr;
}

// Finds a character set at script size. The font has separate drawings for small sizes, so the
// script variant is tried first and the plain glyph second.
const GlyphItem *scriptGlyphOf(const Box &b, char32_t c)
{
    // Level 1 is the variant used at size 0.700. Scriptscript size takes yet another glyph: in the
    // dumps the numerator a is LM#1404 at 0.700 but LM#1350 at 0.500, so a scriptscript letter is
    // not matched by this number.
    const int g = lm().scriptVariant(lm().glyph(c), 1);
    for (const DisplayItem &item : b.items) {
        if (const auto *gi = item.as<GlyphItem>(); gi && gi->glyph == g)
            return gi;
    }
    // Characters without a drawing of their own for scripts keep the plain glyph at a smaller
    // size. The fallback does not check the size, so it can return a full-size occurrence if the
    // character also stands in the formula at text size.
    return glyphOf(b, c);
}

// Recomputes the text-style fraction from the font constants instead of from recorded numbers, so
// it explains the first dump: numerator at -0.394, denominator at 0.345, box width 0.674.
TEST(Fractions, TextStyleShiftsFollowTheRuleAndTheGaps)
{
    const Box b = boxOf(QStringLiteral("\\frac{a}{b}"));
    const GlyphItem *num = scriptGlyphOf(b, 0x1D44E);
    const GlyphItem *den = scriptGlyphOf(b, 0x1D44F);
    ASSERT_TRUE(num && den);
    // The constant comes back as a factor, not as a percentage. It is multiplied straight into the
    // glyph metrics, which are given for size 1, while numerator and denominator are set at script
    // size here.
    const double ss = lm().constant(MathConstant::scriptPercentScaleDown);
    const GlyphMetrics &a = lm().metrics(num->glyph);
    const GlyphMetrics &bm = lm().metrics(den->glyph);
    const double axis = k(MathConstant::axisHeight), theta = k(MathConstant::fractionRuleThickness);
    // The numerator shift is the font's preferred value unless that would bring the letter too
    // close to the rule. The second operand is the lowest baseline allowed: the top edge of the
    // rule at axis + theta / 2, then the minimum gap, then the part of the letter that hangs below
    // its own baseline.
    const double u = std::max(k(MathConstant::fractionNumeratorShiftUp),
                              axis + theta / 2 + k(MathConstant::fractionNumeratorGapMin) + a.depth * ss);
    // The same rule mirrored and measured downwards. The bottom edge of the rule lies at -axis +
    // theta / 2, and the top of the letter must stay at least the gap below it, so its baseline is
    // the letter's height further down. The axis therefore enters with a minus sign here and a
    // plus sign above.
    const double v = std::max(k(MathConstant::fractionDenominatorShiftDown),
                              bm.height * ss + k(MathConstant::fractionDenominatorGapMin) - axis + theta / 2);
    EXPECT_NEAR(num->y, -u, 1e-9);
    EXPECT_NEAR(den->y, v, 1e-9);
    // Null delimiters of 0.12 em on both sides; the rule on the axis.
    const double w = std::max(a.advance, bm.advance) * ss;
    // With the values of the first dump, the wider letter takes 0.434 and the two null delimiters
    // 0.120 each, together 0.674.
    EXPECT_NEAR(b.width, w + 0.24, 1e-9);
    const RectItem *rule = nullptr;
    for (const DisplayItem &item : b.items)
        rule = rule ? rule : item.as<RectItem>();
    ASSERT_TRUE(rule);
    EXPECT_NEAR(rule->x, 0.12, 1e-9);
    // The y of a rectangle is its top edge, so half of its height has to be added to reach the
    // middle: -0.270 + 0.020 = -0.250.
    EXPECT_NEAR(rule->y + rule->height / 2, -axis, 1e-9);
    EXPECT_NEAR(rule->width, w, 1e-9);
}

// A negative thickness suppresses the rule but is not treated like 0pt. A bar of exactly 0pt takes
// the shifts for stacks without a rule, which in the dumps lifts the numerator from -0.394 to
// -0.444. The negative bar is compared with a nearly invisible positive one, which goes through
// the ordinary fraction shifts.
TEST(Fractions, NegativeBarDrawsNoRuleAndKeepsTheFractionShifts)
{
    const Box negative = boxOf(QStringLiteral("\\genfrac{}{}{-2pt}{}{a}{b}"));
    const Box thin = boxOf(QStringLiteral("\\genfrac{}{}{0.0001pt}{}{a}{b}"));
    for (const DisplayItem &item : negative.items)
        EXPECT_FALSE(item.as<RectItem>());
    // At 10 pt to the em, 0.0001pt is 0.00001 em, so the thin rule can change the extents only by
    // about that much. The tolerance of 1e-4 absorbs this and is still far below the 0.05 em
    // between the two kinds of shift.
    EXPECT_NEAR(negative.height, thin.height, 1e-4);
    EXPECT_NEAR(negative.depth, thin.depth, 1e-4);
}

TEST(Fractions, ForcedStyleIgnoresTheOuterCramping)
{
    // \dfrac in a denominator (cramped): the numerator is not cramped, so a
    // superscript in it sits at the uncramped shift.
    const Box cramped = boxOf(QStringLiteral("\\frac{1}{\\dfrac{x^2}{y}}"));
    const Box free = boxOf(QStringLiteral("\\dfrac{x^2}{y}"));
    const GlyphItem *two = scriptGlyphOf(cramped, U'2');
    const GlyphItem *freeTwo = scriptGlyphOf(free, U'2');
    const GlyphItem *x = glyphOf(cramped, 0x1D465);
    const GlyphItem *freeX = glyphOf(free, 0x1D465);
    ASSERT_TRUE(two && freeTwo && x && freeX);
    // The inner fraction is moved down as a whole when it is a denominator, so the absolute
    // heights of the two boxes differ. The height of the 2 is taken relative to the x beside it,
    // which leaves just the superscript shift to compare.
    EXPECT_NEAR(two->y - x->y, freeTwo->y - freeX->y, 1e-9);
}

// Checks the parts of a root against each other: the gap under the rule, the thickness of the
// rule, the space above it, and the rule starting exactly where the body starts.
TEST(Radicals, RuleSitsOnTheSurdAndTheGapGrowsByHalfTheExcess)
{
    const Box b = boxOf(QStringLiteral("\\sqrt{x}"));
    const RectItem *rule = nullptr;
    const GlyphItem *x = glyphOf(b, 0x1D465);
    for (const DisplayItem &item : b.items)
        rule = rule ? rule : item.as<RectItem>();
    ASSERT_TRUE(rule && x);
    const GlyphMetrics &xm = lm().metrics(x->glyph);
    const double theta = k(MathConstant::radicalRuleThickness);
    const double phi = k(MathConstant::radicalVerticalGap);
    // The gap above the body is at least the constant.
    EXPECT_GE(-rule->y - theta - xm.height, phi - 1e-9);
    EXPECT_NEAR(rule->height, theta, 1e-12);
    // The box is taller than the top of the rule by the font's extra ascender. In the dump the
    // rule begins at 0.760 and the box is 0.800 high.
    EXPECT_NEAR(b.height, -rule->y + k(MathConstant::radicalExtraAscender), 1e-9);
    EXPECT_NEAR(rule->x, x->x, 1e-12);
}

TEST(Radicals, NegativeDegreeOffsetMovesTheWholeRadicalRight)
{
    // A degree that is only a large \leftroot keeps the radical in place;
    // kb + width + ka stays as the font gives it.
    const Box plain = boxOf(QStringLiteral("\\sqrt{x}"));
    const Box nudged = boxOf(QStringLiteral("\\sqrt[\\leftroot{9}]{x}"));
    const double o = k(MathConstant::radicalKernBeforeDegree) + k(MathConstant::radicalKernAfterDegree);
    // A degree without width leaves just the two kerns before the surd. If their sum o is
    // negative, the surd would begin left of the box, so z moves everything right by the same
    // amount. If o is positive, z is zero and the kerns show in full.
    const double z = o < 0 ? -o : 0;
    // The two terms of 0.24 cancel, so the expected width is that of the plain root plus o + z.
    // For a negative o that sum is zero and both roots are equally wide. The body must move by the
    // same o + z, which the last check of this test confirms.
    EXPECT_NEAR(nudged.width, plain.width - 0.24 + o + z + 0.24, 1e-9);
    const GlyphItem *x = glyphOf(nudged, 0x1D465);
    const GlyphItem *x0 = glyphOf(plain, 0x1D465);
    ASSERT_TRUE(x && x0);
    EXPECT_NEAR(x->x - x0->x, o + z, 1e-9);
}

// Italic corrections of symbol bases: a subscript starts at the glyph's own
// edge, a superscript after its italic correction, both with the font's
// cut-in kerns.
struct ItalicCase {
    // Used as the name of the generated test, which is why it is stored as a string beside the
    // character itself.
    const char *name;
    // The plain letter as it is typed. The test turns it into the italic math letter before it
    // looks for the glyph.
    char32_t letter;
};

class ScriptsOnItalicLetters : public testing::TestWithParam<ItalicCase> {};

// Takes the heights of the scripts from the finished layout, asks the engine for the cut-in kerns
// at these heights, and then checks the horizontal positions. The vertical shifts are thus inputs
// here and are not tested.
TEST_P(ScriptsOnItalicLetters, SubscriptAtTheEdgeSuperscriptAfterTheCorrection)
{
    const ItalicCase &c = GetParam();
    const QString latex = QString::fromUcs4(&c.letter, 1) + QStringLiteral("_1^2");
    // The fixture parses the same source a second time, so that the syntax tree and an engine are
    // at hand for the direct kern queries. The symbol reference taken below points into its parse
    // result, so the fixture has to stay alive until the end of the test.
    EngineFixture f(latex);
    const auto layout = layoutOf(latex);
    const Box &b = layout->box;
    const GlyphItem *base = nullptr;
    // A typed f is drawn as the italic math letter, whose code point and glyph differ from those
    // of the ASCII letter. Looking up the typed character itself would find no item in the box.
    const int g = lm().glyph(styledCodePoint(c.letter, defaultVariant(c.letter)));
    for (const DisplayItem &item : b.items) {
        if (const auto *gi = item.as<GlyphItem>(); gi && gi->glyph == g)
            base = gi;
    }
    const GlyphItem *one = scriptGlyphOf(b, U'1');
    const GlyphItem *two = scriptGlyphOf(b, U'2');
    ASSERT_TRUE(base && one && two);
    const GlyphMetrics &m = lm().metrics(g);
    // The casts are unchecked and rely on the form of the source: the first node of the root is
    // the scripts node, and its base is a plain symbol. A source that began with a group or a
    // command could break this assumption.
    const auto &symbol = static_cast<const SymbolNode &>(*static_cast<const ScriptsNode &>(
        *f.result.root()->nodes.front()).base);
    // Both kerns take a distance from the baseline as a positive number. The subscript's y already
    // is one, because y grows downwards. The superscript's y is negative and is turned round on
    // the next line.
    const double subKern = f.engine._mathKern(symbol, MathKernCorner::bottomRight, f.ctx(), one->y);
    const double supKern = f.engine._mathKern(symbol, MathKernCorner::topRight, f.ctx(), -two->y);
    // The subscript ignores the italic correction and the superscript adds it. In the dump of
    // f_i^2 the subscript stands at 0.490, the advance of the letter, and the superscript further
    // right at 0.580.
    EXPECT_NEAR(one->x, m.advance + subKern, 1e-9);
    EXPECT_NEAR(two->x, m.advance + m.italicCorrection + supKern, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptsOnItalicLetters,
                         testing::Values(ItalicCase{"f", U'f'}, ItalicCase{"P", U'P'}, ItalicCase{"T", U'T'},
                                         ItalicCase{"V", U'V'}),
                         [](const testing::TestParamInfo<ItalicCase> &info) { return std::string(info.param.name); });

// Operators treat the correction the other way round from letters. The superscript stands at the
// advance and the subscript is pulled in under the slanted sign. In the display dump of the
// integral the superscript is at 0.999 and the subscript at 0.408, so the correction there is
// 0.591.
TEST(Scripts, SymbolOperatorMovesItsSubscriptInByTheCorrection)
{
    const Box b = boxOf(QStringLiteral("\\int_0^1"));
    const GlyphItem *sign = glyphOf(b, 0x222B);
    const GlyphItem *zero = scriptGlyphOf(b, U'0');
    const GlyphItem *one = scriptGlyphOf(b, U'1');
    ASSERT_TRUE(sign && zero && one);
    const GlyphMetrics &m = lm().metrics(sign->glyph);
    EXPECT_NEAR(zero->x, m.advance - m.italicCorrection, 1e-9);
    EXPECT_NEAR(one->x, m.advance, 1e-9);
}

// The subscript takes the largest of three shifts: the depth of the base plus the font's drop, the
// font's standard shift, and the shift that keeps the top of the subscript under its allowed
// maximum. The fraction reaches 0.352 below the baseline, which makes the first of them matter.
TEST(Scripts, LoneSubscriptOnADeepGroupDropsBelowItsDepth)
{
    const Box group = boxOf(QStringLiteral("{\\frac{a}{b}}"));
    const Box b = boxOf(QStringLiteral("{\\frac{a}{b}}_x"));
    const GlyphItem *x = scriptGlyphOf(b, 0x1D465);
    ASSERT_TRUE(x);
    // Metrics are given for size 1, so the height of the x is scaled by the size at which it was
    // really set before it enters the third limit.
    const double xHeight = lm().metrics(x->glyph).height * x->size;
    EXPECT_NEAR(x->y,
                std::max({group.depth + k(MathConstant::subscriptBaselineDropMin), k(MathConstant::subscriptShiftDown),
                          xHeight - k(MathConstant::subscriptTopMax)}),
                1e-9);
    // On a single letter the drop below the base does not apply.
    const Box letter = boxOf(QStringLiteral("f_x"));
    // With a single symbol as base the first of the three limits is left out, even though f has a
    // depth. The remaining two are the same as above, and xHeight can be reused because the script
    // is the same x at the same size.
    EXPECT_NEAR(scriptGlyphOf(letter, 0x1D465)->y,
                std::max(k(MathConstant::subscriptShiftDown), xHeight - k(MathConstant::subscriptTopMax)), 1e-9);
}

// A script at the very start still gets a place: it begins at x = 0 and is raised by the font's
// standard shift, since an empty base has no height that could push it higher. The prescripts dump
// shows the same for the 1 of 14, at 0.000 and -0.363.
TEST(Scripts, ScriptsWithoutBaseSitOnAnEmptyOrd)
{
    const Box b = boxOf(QStringLiteral("^2"));
    const GlyphItem *two = scriptGlyphOf(b, U'2');
    ASSERT_TRUE(two);
    EXPECT_NEAR(two->x, 0, 1e-12);
    EXPECT_NEAR(two->y, -k(MathConstant::superscriptShiftUp), 1e-9);
}

// Pins down the decision table on nodes built by hand. With no explicit mode the sum takes limits
// in display style but not in text style, and the integral takes none in display style. Explicit
// limits win even in text style, explicit noLimits win even in display style, and displayLimits
// makes the integral behave as the sum does by default.
TEST(Operators, LimitsFollowTheModeAndTheStyle)
{
    const OpNode sum(SourceSpan(0, 1), sym(QStringLiteral("\u2211")), true, true);
    const OpNode integral(SourceSpan(0, 1), sym(QStringLiteral("\u222B")), true, false);
    LayoutContext display, text;
    display.style = MathStyle::display;
    text.style = MathStyle::text;
    EXPECT_TRUE(Engine::_limitsApply(sum, display));
    EXPECT_FALSE(Engine::_limitsApply(sum, text));
    EXPECT_FALSE(Engine::_limitsApply(integral, display));
    EXPECT_TRUE(Engine::_limitsApply(*integral.withLimits(LimitsMode::limits, {}), text));
    EXPECT_FALSE(Engine::_limitsApply(*sum.withLimits(LimitsMode::noLimits, {}), display));
    EXPECT_TRUE(Engine::_limitsApply(*integral.withLimits(LimitsMode::displayLimits, {}), display));
    EXPECT_FALSE(Engine::_limitsApply(*integral.withLimits(LimitsMode::displayLimits, {}), text));
}

// In display style the sum is drawn with a larger glyph than the one its character maps to, at
// least as tall as the font's display minimum. Centring on the axis means that half the difference
// of height and depth equals the axis height: with an axis of 0.250 and a height of 0.950, the
// depth is 0.450.
TEST(Operators, DisplaySumTakesTheVariantAndSitsOnTheAxis)
{
    const Box b = boxOf(QStringLiteral("\\sum"), true);
    ASSERT_EQ(b.items.size(), 1);
    const auto *g = b.items.front().as<GlyphItem>();
    ASSERT_TRUE(g);
    EXPECT_NE(g->glyph, lm().glyph(0x2211));
    EXPECT_GE(lm().metrics(g->glyph).height + lm().metrics(g->glyph).depth,
              k(MathConstant::displayOperatorMinHeight) - 1e-9);
    EXPECT_NEAR((b.height - b.depth) / 2, k(MathConstant::axisHeight), 1e-9);
}

// The upper limit moves right and the lower one left, each by half the correction. The two figures
// are equally wide, so their positions differ by the whole correction, as in the dump: 0.596 -
// 0.005 = 0.591.
TEST(Operators, LimitsAreShiftedByHalfTheItalicCorrection)
{
    const Box b = boxOf(QStringLiteral("\\int\\limits_0^1"), true);
    // The display integral uses a size variant, which glyphOf would not recognise by its
    // character. The sign is therefore taken as the first glyph item, and this relies on the
    // operator coming before its limits in the box.
    const GlyphItem *sign = nullptr;
    for (const DisplayItem &item : b.items)
        sign = sign ? sign : item.as<GlyphItem>();
    const GlyphItem *zero = scriptGlyphOf(b, U'0');
    const GlyphItem *one = scriptGlyphOf(b, U'1');
    ASSERT_TRUE(sign && zero && one);
    const double delta = lm().metrics(sign->glyph).italicCorrection;
    EXPECT_GT(delta, 0);
    EXPECT_NEAR(one->x - zero->x, delta, 1e-9);
}

// The long limit is centred under the sum and sticks out equally on both sides, by (wide - sum) /
// 2. Smashing both sides leaves the width of the sum, and smashing one side leaves one overhang,
// which is (wide + sum) / 2. In the dump the limit starts at -1.087, so one side accounts for
// about 1.09 em.
TEST(Operators, SmashedSidesRemoveTheOverhang)
{
    const Box sum = boxOf(QStringLiteral("\\sum"), true);
    const Box both = boxOf(QStringLiteral("\\smashoperator{\\sum_{i=1234567}}"), true);
    const Box right = boxOf(QStringLiteral("\\smashoperator[r]{\\sum_{i=1234567}}"), true);
    const Box wide = boxOf(QStringLiteral("\\sum_{i=1234567}"), true);
    EXPECT_NEAR(both.width, sum.width, 1e-9);
    EXPECT_NEAR(right.width, (wide.width + sum.width) / 2, 1e-9);
}

// The letters of one operator name share an island number, and the next name gets a different one.
// The items are s, i, n, x, c, o, s, y, so indices 0 to 2 and 4 to 6 are the two names, while the
// variable at index 3 has no number.
TEST(Operators, NamedOperatorsTakeTheNextIsland)
{
    const auto layout = layoutOf(QStringLiteral("\\sin x\\cos y"));
    QList<std::optional<int>> islands;
    for (const DisplayItem &item : layout->items())
        islands.append(item.info.island);
    ASSERT_EQ(islands.size(), 8);
    EXPECT_EQ(islands.mid(0, 3), QList<std::optional<int>>(3, islands[0]));
    EXPECT_FALSE(islands[3]);
    EXPECT_EQ(islands.mid(4, 3), QList<std::optional<int>>(3, islands[4]));
    EXPECT_NE(islands[0], islands[4]);
}

TEST(Operators, ArabicOperatorTextIsStretchedByKashidas)
{
    LayoutOptions options;
    // The options replace the text of an operator by command name, here with three Arabic letters.
    // Display mode is needed as well, since it sets the row of ten x below the operator and so
    // makes it wider than the word.
    options.operatorTexts.insert(QStringLiteral("\\lim"), QStringLiteral("\u0646\u0647\u0627"));
    const auto layout = prepareFormula(parsed(QStringLiteral("\\lim_{xxxxxxxxxx}")), options.withDisplayMode(true),
                                       metricShaper())
                            .layoutAt(std::nullopt);
    QString text;
    // The stretched word may be spread over several text items, so their texts are joined before
    // they are compared.
    for (const DisplayItem &item : layout->items()) {
        if (const auto *t = item.as<TextItem>())
            text += t->text;
    }
    // U+0640 is the kashida, the stroke that lengthens a join between Arabic letters. The two
    // checks allow for one or more of them and fix where they go: after the second letter and
    // before the last one, with the letters themselves kept in order.
    EXPECT_TRUE(text.startsWith(QStringLiteral("\u0646\u0647\u0640"))) << s(text);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\u0640\u0627"))) << s(text);
}

// Checks for five letters that the accent follows the font's attachment points, and that it
// changes neither the width nor the italic correction that later scripts and neighbours depend on.
TEST(Accents, HatSitsOnTheTopAccentPointOfTheLetter)
{
    for (const char32_t c : {U'f', U'P', U'T', U'V', U'x'}) {
        const QString latex = QStringLiteral("\\hat{") + QString::fromUcs4(&c, 1) + QLatin1Char('}');
        const Box b = boxOf(latex);
        const int g = lm().glyph(styledCodePoint(c, defaultVariant(c)));
        const int hat = lm().glyph(0x302);
        // The base comes first and the accent second. The index below relies on this order.
        ASSERT_EQ(b.items.size(), 2) << s(latex);
        const auto *accent = b.items[1].as<GlyphItem>();
        ASSERT_TRUE(accent && accent->glyph == hat) << s(latex);
        // The attachment points of both glyphs have to meet, so neither edges nor centres are
        // compared. The x of the hat can look surprising: over x it is 0.593 although the letter
        // is only 0.572 wide, because the point lies at an offset from the glyph's origin.
        EXPECT_NEAR(accent->x + lm().metrics(hat).topAccent, lm().metrics(g).topAccent, 1e-9) << s(latex);
        // The accented letter keeps its width and italic correction.
        EXPECT_NEAR(b.width, lm().metrics(g).advance, 1e-9) << s(latex);
        EXPECT_NEAR(b.italic, lm().metrics(g).italicCorrection, 1e-9) << s(latex);
        // The accent is drawn for letters up to the font's accent base height and is raised by the
        // excess over it. In the dumps f is 0.705 high and its hat is raised by 0.255, while the
        // hat of the x stays at 0. The lower bound of zero keeps the accent from sinking onto
        // short letters.
        EXPECT_NEAR(-accent->y, std::max(0.0, lm().metrics(g).height - k(MathConstant::accentBaseHeight)), 1e-9);
    }
}

// The two nodes differ just in the skew of 3. A mu is 1/18 em, so the accent has to move right by
// 3 / 18, about 0.167 em. The engine method takes the node twice, as a shared pointer and as a
// reference to its concrete type, and both must name the same object.
TEST(Accents, SkewMovesTheAccentByMu)
{
    EngineFixture f;
    const auto plain = std::make_shared<AccentNode>(SourceSpan(0, 1), sym(QStringLiteral("x")),
                                                    QStringLiteral("^"), false, false);
    const auto skewed = std::make_shared<AccentNode>(SourceSpan(0, 1), sym(QStringLiteral("x")),
                                                     QStringLiteral("^"), false, false, std::nullopt, 3);
    const Box a = f.engine._accent(plain, *plain, f.ctx());
    const Box b = f.engine._accent(skewed, *skewed, f.ctx());
    EXPECT_NEAR(b.items[1].as<GlyphItem>()->x - a.items[1].as<GlyphItem>()->x, 3.0 / 18, 1e-12);
}

// A requested width of 0.1 is raised to 0.5, with a height of 0.24. At a width of 10 the height is
// 0.4, so the height grows much more slowly than the width and a long accent stays flat.
TEST(Accents, WideTriangleHasAMinimumWidthAndAGrowingHeight)
{
    EngineFixture f;
    const Box narrow = f.engine._triangle(f.ctx(), ItemInfo(), 0.1);
    const Box wide = f.engine._triangle(f.ctx(), ItemInfo(), 10);
    EXPECT_NEAR(narrow.width, 0.5, 1e-12);
    EXPECT_NEAR(narrow.height, 0.24, 1e-12);
    EXPECT_NEAR(wide.height, 0.4, 1e-12);
}

// U+E000 is a private use character for which the font has no glyph. The accent is then dropped
// and the base is kept, so the box holds one item and not an empty or doubled one.
TEST(Accents, MissingAccentGlyphLeavesTheBase)
{
    EngineFixture f;
    const auto node = std::make_shared<AccentNode>(SourceSpan(0, 1), sym(QStringLiteral("x")),
                                                   QStringLiteral("\uE000"), false, false);
    const Box b = f.engine._accent(node, *node, f.ctx());
    EXPECT_EQ(b.items.size(), 1);
}

// Without labels the arrow is 1.5 em long, even for a command name that the engine does not know,
// and both labels may be null. With a label the arrow grows to the label's width plus 0.7 em.
TEST(Arrows, LengthIsAtLeastOneAndAHalfEmAndCoversTheLabels)
{
    EngineFixture f;
    const auto bare = std::make_shared<ExtArrowNode>(SourceSpan(0, 1), QStringLiteral("\\xunknown"), nullptr, nullptr);
    const Box b = f.engine._extArrow(bare, *bare, f.ctx());
    EXPECT_NEAR(b.width, 1.5, 1e-9);
    // A 2 em label (1.4 em at script size): 2.1 em of arrow, the label
    // centred.
    const auto label = std::make_shared<RuleNode>(SourceSpan(0, 1), Dimension(2, LengthUnit::em),
                                                  Dimension(0.1, LengthUnit::em), Dimension(0, LengthUnit::em));
    const auto labelled = std::make_shared<ExtArrowNode>(SourceSpan(0, 1), QStringLiteral("\\xrightarrow"),
                                                         rowOf({label}), nullptr);
    const Box l = f.engine._extArrow(labelled, *labelled, f.ctx());
    EXPECT_NEAR(l.width, 2.1, 1e-9);
    // The arrow itself is made of glyphs, so the first rectangle in the box is the label. It is
    // set at script size, 2 x 0.7 = 1.4 em wide, and centring it on 2.1 em of arrow leaves (2.1 -
    // 1.4) / 2 = 0.35 em in front of it.
    const RectItem *rule = nullptr;
    for (const DisplayItem &item : l.items)
        rule = rule ? rule : item.as<RectItem>();
    ASSERT_TRUE(rule);
    EXPECT_NEAR(rule->x, 0.35, 1e-9);
}

// If the font lacks the character, the requested length is still met by a plain rectangle, so
// labels and neighbours are placed as they would be with a real arrow.
TEST(Arrows, CharacterWithoutGlyphIsADrawnShaftOfTheWidth)
{
    EngineFixture f;
    const Box b = f.engine._arrowShape(QStringLiteral("\uE000"), f.ctx(), ItemInfo(), 5);
    ASSERT_EQ(b.items.size(), 1);
    const auto *shaft = b.items[0].as<RectItem>();
    ASSERT_TRUE(shaft);
    EXPECT_NEAR(b.width, 5, 1e-12);
    // Drawn around the baseline, then centred on the math axis.
    EXPECT_NEAR(shaft->y + shaft->height / 2, -f.ctx().c(MathConstant::axisHeight), 1e-12);
}

// The brace cannot be drawn, but the body must come through with its own advance. An absent brace
// must not add to the width or make the body disappear.
TEST(Braces, MissingBraceGlyphKeepsTheBodyWidth)
{
    EngineFixture f;
    const auto node = std::make_shared<BraceNode>(SourceSpan(0, 1), sym(QStringLiteral("x")), QStringLiteral("\uE000"),
                                                  true);
    const Box b = f.engine._brace(node, *node, f.ctx());
    EXPECT_NEAR(b.width, advanceOf(0x1D465), 1e-9);
}

// Wide braces sit the stretch-stack gap from their body whether the font
// gives a size variant or the brace is assembled from parts; the parts of an
// over-brace lie wholly above the baseline, so the assembly's depth is
// negative (an assembly of depth 0 floated 4.93 pt higher than TeX sets it).
TEST(Braces, WideBracesSitTheGapFromTheirBody)
{
    // The cases come on both sides of the point where the font runs out of ready-made sizes: over
    // seven letters the brace is a single glyph, and over eight it is assembled from parts. The
    // flag records which of the two is expected, so that a case cannot silently end up testing the
    // other path.
    const struct {
        const char *name;
        const char *source;
        const char *body;
        bool over;
        bool assembled;
    } cases[] = {
        {"over-brace variant", "\\overbrace{abcdefg}", "abcdefg", true, false},
        {"over-brace assembly", "\\overbrace{abcdefgh}", "abcdefgh", true, true},
        {"over-paren assembly", "\\overparen{abcdefghijkl}", "abcdefghijkl", true, true},
        {"over-bracket assembly", "\\overbracket{abcdefghijkl}", "abcdefghijkl", true, true},
        {"under-brace assembly", "\\underbrace{abcdefgh}", "abcdefgh", false, true},
        {"under-paren assembly", "\\underparen{abcdefghijkl}", "abcdefghijkl", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = QString::fromLatin1(c.source);
        const auto layout = layoutOf(source);
        // The body is laid out alone to get its height and depth without the brace, since the
        // extents of the whole formula include the brace.
        const Box body = boxOf(QString::fromLatin1(c.body));
        // The brace's glyphs carry the whole formula's span, the letters
        // their own.
        std::optional<EmRect> brace;
        int glyphs = 0;
        for (const DisplayItem &item : layout->items()) {
            if (item.as<GlyphItem>() && item.info.span == SourceSpan(0, source.size())) {
                // The bounds of the parts are united, so an assembled brace is measured like a
                // single glyph. The union covers what is drawn, which does not depend on how the
                // parts' own heights and depths are reported.
                const EmRect r = *itemBounds(item);
                brace = brace ? brace->united(r) : r;
                ++glyphs;
            }
        }
        ASSERT_TRUE(brace);
        EXPECT_EQ(glyphs > 1, c.assembled);
        if (c.over) {
            // With y growing downwards, the lower edge of an over-brace is at a negative y, and
            // its distance from the baseline is the height of the body plus the gap. The next
            // check makes sure that the box ends at the brace's outer edge with no space added.
            EXPECT_NEAR(-brace->bottom, body.height + lm().constant(MathConstant::stretchStackGapBelowMin), 1e-9);
            EXPECT_NEAR(layout->box.height, -brace->top, 1e-9);
        } else {
            // Mirrored for braces below: the upper edge of the brace lies the gap under the depth
            // of the body. A different constant of the font applies here than for the braces
            // above.
            EXPECT_NEAR(brace->top, body.depth + lm().constant(MathConstant::stretchStackGapAboveMin), 1e-9);
            EXPECT_NEAR(layout->box.depth, brace->bottom, 1e-9);
        }
    }
}

// A stretched arrow glyph keeps the height the font gives it, as TeX's
// extensible arrows do: harpoons stay on their side of the axis and the
// "=" of \xlongequal lies where an ordinary "=" lies.
TEST(Arrows, StretchedGlyphsKeepTheirHeight)
{
    // The third field is the ordinary character whose height and depth the stretched form must
    // keep. Some cases have an empty label and others a long one, so the arrow is tested at its
    // minimum length and when it is stretched further.
    const struct {
        const char *name;
        const char *source;
        char32_t character;
    } cases[] = {
        {"right harpoon up", "\\xrightharpoonup{}", U'\u21C0'},
        {"left harpoon down", "\\xleftharpoondown{abcdefgh}", U'\u21BD'},
        {"long equal", "\\xlongequal{abc}", U'='},
        {"right arrow", "\\xrightarrow{abcdefgh}", U'\u2192'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = QString::fromLatin1(c.source);
        const auto layout = layoutOf(source);
        const GlyphMetrics &single = lm().metrics(lm().glyph(c.character));
        std::optional<EmRect> arrow;
        for (const DisplayItem &item : layout->items()) {
            if (item.as<GlyphItem>() && item.info.span == SourceSpan(0, source.size())) {
                // Exactly zero is meant: the parts stay on the baseline and are not centred on the
                // axis again. The positions come from the glyph design, and an extra shift would
                // move a harpoon away from its side.
                EXPECT_EQ(item.as<GlyphItem>()->y, 0);
                const EmRect r = *itemBounds(item);
                arrow = arrow ? arrow->united(r) : r;
            }
        }
        ASSERT_TRUE(arrow);
        EXPECT_NEAR(-arrow->top, single.height, 1e-3);
        EXPECT_NEAR(arrow->bottom, single.depth, 1e-3);
    }
    // The "=" of \xlongequal lies where the character "=" lies.
    const Box equal = boxOf(QStringLiteral("="));
    // The phantom keeps the height of the arrow and drops its drawing. With no label there is
    // nothing above the sign, so the height can be compared directly with that of an ordinary
    // equals sign.
    const Box wide = boxOf(QStringLiteral("\\vphantom{\\xlongequal{}}"));
    EXPECT_NEAR(wide.height, equal.height, 1e-9);
}

// A box to a width beyond TeX's largest dimension is that dimension wide:
// the width is cut before it is halved for the centred content (each half
// was cut alone: twice the largest dimension).
TEST(Boxes, WidthBeyondTheLargestDimensionIsCutBeforeHalving)
{
    const double largest = 16383.99999 / 10;  // em at 10 pt to the em
    const ParseOptions options = extensions::withPackageEmulations(ParseOptions::display());
    // The lengths lie just above TeX's limit of 16383.99999pt and far beyond it. The variant with
    // l does not centre its content, and it must still come out equally wide.
    for (const char *source : {"\\makebox[1000000000pt]{a}", "\\makebox[20000pt]{a}", "\\makebox[1000000000pt][l]{a}",
                               "\\mathmakebox[1000000000pt]{a}", "\\mathmakebox[20000pt]{a}"}) {
        SCOPED_TRACE(source);
        const ParseResult r = parseLatex(QString::fromLatin1(source), options);
        EXPECT_NEAR(prepareFormula(r, {}, metricShaper()).layoutAt(std::nullopt)->box.width, largest, 1e-6);
    }
    const ParseResult wide = parseLatex(QStringLiteral("\\mathmakebox[1000000000pt]{a}"), options);
    // The oversized length is reported once, with a message that names the command and the limit.
    // The message is read with value(0), which returns a default entry if the list is empty, so a
    // missing diagnostic fails the check instead of reading past the end.
    EXPECT_EQ(wide.diagnostics().size(), 1);
    EXPECT_EQ(wide.diagnostics().value(0).message,
              QStringLiteral("Dimension too large for \\mathmakebox (the largest is \\maxdimen, 16383.99999pt)"));
    // A length within the limit passes unchanged. There are 72.27 pt in an inch of 2.54 cm, so 2
    // cm is about 56.91 pt, or 5.69 em at 10 pt to the em.
    EXPECT_NEAR(boxOf(QStringLiteral("\\makebox[2cm]{a}")).width, 2 * 72.27 / 2.54 / 10, 1e-6);
}

// A cramped superscript is raised less, so it has the larger y of the two. Only the order is
// checked, since the exact shifts depend on the font.
TEST(Lines, OverlineCrampsItsBodyUnderlineDoesNot)
{
    const Box over = boxOf(QStringLiteral("\\overline{x^2}"));
    const Box under = boxOf(QStringLiteral("\\underline{x^2}"));
    const GlyphItem *o = scriptGlyphOf(over, U'2');
    const GlyphItem *u = scriptGlyphOf(under, U'2');
    ASSERT_TRUE(o && u);
    EXPECT_GT(o->y, u->y);
}

// Mirroring sends an item at x to width - x - its own width, and doing this twice gives x again.
// The formula contains an overline, so a rectangle is covered beside the glyphs.
TEST(Reflection, TwiceGivesBackThePositions)
{
    const Box b = boxOf(QStringLiteral("ab\\overline{c}"));
    const Box back = Engine::_reflect(Engine::_reflect(b));
    EXPECT_EQ(s(namedDump(back)), s(namedDump(b)));
    const Box once = Engine::_reflect(b);
    // The order of the items is kept, so the first one is still the a, which stood at x = 0. After
    // one reflection it is flipped and ends at the right edge of the box, at width minus its
    // advance.
    const auto *first = once.items.front().as<GlyphItem>();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->flip);
    EXPECT_NEAR(first->x, b.width - first->advance(), 1e-9);
}

TEST(Images, SourceIsKeptAsDataAndNeverOpened)
{
    // A path that exists and one that climbs out: both stay text.
    EngineFixture f;
    for (const QString &src : {QStringLiteral("/dev/zero"), QStringLiteral("../../etc/passwd")}) {
        // No width is given here, just 1.5 em above the baseline and 2 em in total. The remaining
        // 0.5 em becomes the depth, the image starts at y = -1.5, and the width falls back to 1
        // em. Source and alternative text have to arrive in the item unchanged.
        const auto node = std::make_shared<GraphicsNode>(SourceSpan(0, 1), src, std::nullopt,
                                                         Dimension(1.5, LengthUnit::em), Dimension(2, LengthUnit::em),
                                                         QStringLiteral("alt"));
        const Box b = f.engine._graphics(node, *node, f.ctx());
        ASSERT_EQ(b.items.size(), 1);
        const auto *image = b.items.front().as<ImageItem>();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->src, src);
        EXPECT_EQ(s(image->alt), "alt");
        EXPECT_NEAR(b.width, 1, 1e-12);
        EXPECT_NEAR(b.height, 1.5, 1e-12);
        EXPECT_NEAR(b.depth, 0.5, 1e-12);
        EXPECT_NEAR(image->y, -1.5, 1e-12);
        EXPECT_NEAR(image->height, 2, 1e-12);
        EXPECT_FALSE(b.items.front().color);
    }
    // Only a width: a square.
    const auto square = std::make_shared<GraphicsNode>(SourceSpan(0, 1), QStringLiteral("a.png"),
                                                       Dimension(2, LengthUnit::em), std::nullopt, std::nullopt,
                                                       std::nullopt);
    const Box b = f.engine._graphics(square, *square, f.ctx());
    EXPECT_NEAR(b.height, 2, 1e-12);
    EXPECT_EQ(b.depth, 0);
}

// The text is looked up by label in the options. The known label gives 3, and the flag on its node
// adds the parentheses. The label without an entry gives two question marks, as LaTeX prints for
// an undefined reference.
TEST(References, TextsFromTheOptionsElseQuestionMarks)
{
    LayoutOptions options;
    options.referenceTexts.insert(QStringLiteral("eq:1"), QStringLiteral("3"));
    EngineFixture f(QString(), options);
    const auto known = std::make_shared<RefNode>(SourceSpan(0, 1), QStringLiteral("eq:1"), true);
    const auto unknown = std::make_shared<RefNode>(SourceSpan(0, 1), QStringLiteral("x"), false);
    const Box a = f.engine._ref(known, *known, f.ctx());
    const Box b = f.engine._ref(unknown, *unknown, f.ctx());
    ASSERT_EQ(a.items.size(), 1);
    ASSERT_EQ(b.items.size(), 1);
    EXPECT_EQ(s(a.items.front().as<TextItem>()->text), "(3)");
    EXPECT_EQ(s(b.items.front().as<TextItem>()->text), "??");
    // The reference is set in the default text font and not in math italic, although it stands
    // inside a formula.
    EXPECT_EQ(a.items.front().as<TextItem>()->font, TextFont());
}

// 200 nested fractions, built by hand: the parser stops far earlier.
ParseResult nestedFractions(int levels)
{
    NodePtr node = sym(QStringLiteral("x"), AtomType::ord, {0, 1});
    // Each step makes the tree so far the numerator of a new fraction, so the x ends up as many
    // levels deep as there are steps. The denominators are single letters and add no depth of
    // their own.
    for (int i = 0; i < levels; ++i)
        node = std::make_shared<FracNode>(SourceSpan(0, 1), rowOf({node}), rowOf({sym(QStringLiteral("y"))}));
    return resultOf(rowOf({node}));
}

// Runs the layout in a thread with a small stack, so that unbounded recursion would show up as a
// crash. 200 levels have to pass without a diagnostic. Three times the engine's maximum depth must
// still return a layout, but with a diagnostic that reports the cut.
TEST(ConstructionLimits, NestedFractionsLayOutInAOneMegabyteStack)
{
    for (const int levels : {200, 3 * Engine::kMaxDepth}) {
        const ParseResult tree = nestedFractions(levels);
        std::shared_ptr<const MathLayout> layout;
        // The worker writes the layout through a captured reference, and the test reads it after
        // wait has returned. That order is what makes the shared variable usable without a lock.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            layout = prepareFormula(tree, {}, metricShaper()).layoutAt(std::nullopt);
        }));
        // The size must be set before the thread is started. The factor adapts the limit to builds
        // whose stack frames are larger.
        thread->setStackSize(1024 * 1024 * Engine::kStackScale);
        thread->start();
        ASSERT_TRUE(thread->wait(60000));
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->diagnostics.isEmpty(), levels == 200) << levels;
        // Even the tree that is cut off must keep a good part of its content. At 200 levels there
        // are 201 letters and 200 rules, well above this bound.
        EXPECT_GT(layout->items().size(), 200);
    }
}

} // namespace
namespace {

// Arrays built by hand: a cell of each text given, one row per list.
std::shared_ptr<ArrayNode> arrayOf(ArrayKind kind, const QString &env, const QList<QStringList> &rows,
                                   ColumnList cols = {}, std::optional<QString> left = std::nullopt,
                                   std::optional<QString> right = std::nullopt)
{
    // The builder fills a plain set of fields and turns it into a node at the end. Tests that need
    // rules, tags or numbered rows copy the fields out of the finished node, change the copy, and
    // build a new node from it.
    ArrayNode::Fields f;
    f.env = env;
    f.arrayKind = kind;
    f.cols = std::move(cols);
    f.left = std::move(left);
    f.right = std::move(right);
    for (const QStringList &cells : rows) {
        ArrayRow r;
        for (const QString &cell : cells) {
            NodeList nodes;
            // A cell's text is split into characters, and each becomes a symbol of its own. The
            // equals sign is marked as a relation, because the spacing tests for aligned columns
            // depend on the thick space around it. Rows may have different numbers of cells.
            for (const QChar ch : cell)
                nodes.append(sym(QString(ch), ch == u'=' ? AtomType::rel : AtomType::ord));
            r.cells.append(rowOf(nodes));
        }
        f.rows.append(r);
    }
    return std::make_shared<ArrayNode>(SourceSpan(0, 1), std::move(f));
}

// The width of a letter in a row: its advance and italic correction.
double cellWidth(const char *letter)
{
    return boxOf(QString::fromLatin1(letter)).width;
}

std::vector<const GlyphItem *> glyphs(const Box &b)
{
    // Collects the glyph items in drawing order, so the tests can address letters by index: first
    // row from left to right, then the next row. Rules and text items are skipped and do not shift
    // the indices. The pointers refer into the box, which must outlive them.
    std::vector<const GlyphItem *> out;
    for (const DisplayItem &item : b.items) {
        if (const auto *g = item.as<GlyphItem>())
            out.push_back(g);
    }
    return out;
}

TEST(Arrays, MatrixHasMarginsOnlyBetweenColumns)
{
    EngineFixture f;
    // The second row is one cell short on purpose. The missing cell must add no glyph, so index 2
    // is the c.
    const auto m = arrayOf(ArrayKind::matrix, QStringLiteral("matrix"), {{"a", "b"}, {"c"}});
    const Box b = f.engine._array(m, *m, f.ctx());
    const auto g = glyphs(b);
    ASSERT_EQ(g.size(), 3);
    const double wa = cellWidth("a"), wc = cellWidth("c");
    const double w0 = std::max(wa, wc);
    // Centred columns, 2 x 0.5 em between them, none outside.
    EXPECT_NEAR(g[0]->x, (w0 - wa) / 2, 1e-9);
    // The b is alone in its column and so needs no centring. It starts right after the first
    // column and the two margins of 0.5 em.
    EXPECT_NEAR(g[1]->x, w0 + 1, 1e-9);
    EXPECT_NEAR(b.width, w0 + 1 + cellWidth("b"), 1e-9);
    // Struts: rows 0.84 + 0.36 em; the middle of the rows on the axis.
    EXPECT_NEAR(g[2]->y - g[0]->y, 1.2, 1e-9);
    EXPECT_NEAR((b.height - b.depth) / 2, k(MathConstant::axisHeight), 1e-9);
}

TEST(Arrays, AlignedPairsAreFlushAgainstEachOtherAndSpaceTheRelation)
{
    EngineFixture f;
    const auto a = arrayOf(ArrayKind::aligned, QStringLiteral("aligned"), {{"ab", "=c"}, {"x", "=y"}});
    const Box b = f.engine._array(a, *a, f.ctx());
    // The seven glyphs are a, b, =, c in the first row and x, =, y in the second. Indices 1 and 4
    // are thus the last letters before the relations, and 2 and 5 are the relations themselves.
    const auto g = glyphs(b);
    ASSERT_EQ(g.size(), 7);
    // Right-aligned first column, the relations lined up after a thick
    // space (5 mu) from the empty group in front of them.
    EXPECT_NEAR(g[1]->x + cellWidth("b"), g[4]->x + cellWidth("x"), 1e-9);
    EXPECT_NEAR(g[2]->x, g[5]->x, 1e-9);
    EXPECT_NEAR(g[2]->x - (g[1]->x + cellWidth("b")), 5.0 / 18, 1e-9);
    // Display struts plus a jot of 0.3 em between the rows.
    EXPECT_GE(g[4]->y - g[0]->y, 1.5 - 1e-9);
}

TEST(Arrays, AlignedatLeavesTheSpaceBetweenPairsToTheWriter)
{
    // aligned puts an em between its column pairs; alignedat and alignat
    // put nothing there.
    EngineFixture f;
    // The array kind and the cells are the same in all four calls, so the environment name alone
    // decides whether the em between the pairs is added.
    const auto widthOf = [&f](const char *env) {
        const auto a = arrayOf(ArrayKind::aligned, QString::fromLatin1(env), {{"a", "=e", "x", "=m"}});
        return f.engine._array(a, *a, f.ctx()).width;
    };
    const double aligned = widthOf("aligned");
    EXPECT_NEAR(widthOf("alignedat"), aligned - 1, 1e-9);
    EXPECT_NEAR(widthOf("alignat"), aligned - 1, 1e-9);
    EXPECT_NEAR(widthOf("align*"), aligned, 1e-9);
}

TEST(Arrays, CasesPutAnEmBetweenValueAndCondition)
{
    EngineFixture f;
    const auto c = arrayOf(ArrayKind::cases, QStringLiteral("cases"), {{"a", "x"}, {"bb", "y"}});
    const Box b = f.engine._array(c, *c, f.ctx());
    // The order is a, x, b, b, y. No delimiters were passed to the builder, so no brace appears
    // among the glyphs and the first column starts at 0.
    const auto g = glyphs(b);
    ASSERT_EQ(g.size(), 5);
    EXPECT_NEAR(g[0]->x, 0, 1e-12);
    // The first column is as wide as its widest cell, bb, and one em follows it. The x of the
    // first row starts there although its own value, a, is shorter.
    EXPECT_NEAR(g[1]->x, cellWidth("bb") + 1, 1e-9);
}

TEST(Arrays, DelimitersCoverTheArrayAboutTheAxis)
{
    EngineFixture f;
    const auto p = arrayOf(ArrayKind::matrix, QStringLiteral("pmatrix"), {{"a"}, {"b"}}, {}, QStringLiteral("("),
                           QStringLiteral(")"));
    const auto bare = arrayOf(ArrayKind::matrix, QStringLiteral("matrix"), {{"a"}, {"b"}});
    const Box b = f.engine._array(p, *p, f.ctx());
    const Box inner = f.engine._array(bare, *bare, f.ctx());
    const double axis = k(MathConstant::axisHeight);
    // A delimiter is centred on the axis, so it has to cover twice the larger of the two distances
    // from the axis to the edges of the array. Two plain rows reach 1.2 em to either side, which
    // gives S = 2.4.
    const double S = 2 * std::max(inner.height - axis, inner.depth + axis);
    // TeX's rule for the size of delimiters: at least 901 thousandths of the span, and at most 5
    // pt short of it. For S = 2.4 that is max(2.162, 1.9) = 2.162. From about S = 5.05 on, the
    // second term takes over.
    const Box paren = f.engine._delimiter(QStringLiteral("("), f.ctx(), ItemInfo(), std::max(0.901 * S, S - 0.5));
    EXPECT_NEAR(b.width, inner.width + 2 * paren.width, 1e-9);
}

TEST(Arrays, RulesTakeRoomAtTheirBoundariesAndClinesClamp)
{
    EngineFixture f;
    // From left to right: a rule, a column, a solid and a dashed rule side by side, and a column
    // without a closing rule. The pair in the middle tests the space between adjacent rules.
    ColumnList cols{std::make_shared<SeparatorColumn>(LineStyle::solid), std::make_shared<AlignColumn>(QStringLiteral("c")),
                    std::make_shared<SeparatorColumn>(LineStyle::solid), std::make_shared<SeparatorColumn>(LineStyle::dashed),
                    std::make_shared<AlignColumn>(QStringLiteral("c"))};
    auto a = arrayOf(ArrayKind::array, QStringLiteral("array"), {{"a", "b"}, {"c", "d"}}, cols);
    ArrayNode::Fields fields = a->f;
    HLine cline;
    cline.from = 0;  // before the first column: clamped to it
    cline.to = 99;
    fields.rows[1].hlines.append(cline);
    // A line with default values has no column range and runs across the whole array. This is the
    // item that the search for the widest rectangle is meant to find.
    fields.rows[0].hlines.append(HLine());
    a = std::make_shared<ArrayNode>(SourceSpan(0, 1), fields);
    const Box b = f.engine._array(a, *a, f.ctx());
    const double t = 0.04;
    const double wa = cellWidth("a"), wb = cellWidth("b"), wc = cellWidth("c"), wd = cellWidth("d");
    // t, then G + column + G, two rules (2t + 0.2), G + column + G.
    EXPECT_NEAR(b.width, t + 1 + std::max(wa, wc) + 2 * t + 0.2 + 1 + std::max(wb, wd), 1e-9);
    int solid = 0, dashed = 0;
    const RectItem *widest = nullptr;
    for (const DisplayItem &item : b.items) {
        if (const auto *r = item.as<RectItem>()) {
            ++solid;
            if (!widest || r->width > widest->width)
                widest = r;
        }
        // The dashed rule is drawn as a line item and not as a rectangle, so it does not enter the
        // count of solid ones.
        if (const auto *l = item.as<LineItem>(); l && l->dashed)
            ++dashed;
    }
    EXPECT_EQ(solid, 4);  // two vertical rules, the \hline and the \cline
    EXPECT_EQ(dashed, 1);
    ASSERT_TRUE(widest);
    EXPECT_NEAR(widest->x, 0, 1e-9);
    EXPECT_NEAR(widest->width, b.width, 1e-9);
    // The \\cline from column 0 starts at the first column's left margin
    // and its end beyond the last column stops at the last one.
    bool clineDrawn = false;
    for (const DisplayItem &item : b.items) {
        // Wider than high picks out horizontal rules, and starting at t leaves out the full-width
        // line, which starts at 0. The partial line must then run to the right edge of the box,
        // which is b.width - t.
        if (const auto *r = item.as<RectItem>(); r && r->height < r->width && std::abs(r->x - t) < 1e-9)
            clineDrawn = clineDrawn || std::abs(r->width - (b.width - t)) < 1e-9;
    }
    EXPECT_TRUE(clineDrawn);
}

TEST(Arrays, ColumnsNoRowReachesAreNotSet)
{
    EngineFixture f;
    ColumnList cols;
    for (int i = 0; i < 4; ++i) {
        // This declares four columns with a rule after each, but the rows have two cells. The
        // comparison array keeps the first four entries, which are the two used columns with their
        // rules.
        cols.append(std::make_shared<AlignColumn>(QStringLiteral("c")));
        cols.append(std::make_shared<SeparatorColumn>(LineStyle::solid));
    }
    const auto wide = arrayOf(ArrayKind::array, QStringLiteral("array"), {{"a", "b"}, {"c", "d"}}, cols);
    const auto two = arrayOf(ArrayKind::array, QStringLiteral("array"), {{"a", "b"}, {"c", "d"}},
                             cols.mid(0, 4));
    const Box b = f.engine._array(wide, *wide, f.ctx());
    // The rule after the second column is drawn, those after the third and
    // fourth are not, and neither takes margins.
    EXPECT_NEAR(b.width, f.engine._array(two, *two, f.ctx()).width, 1e-9);
    int rules = 0;
    for (const DisplayItem &item : b.items) {
        // A vertical rule is recognised by being higher than wide. Two must remain, one after each
        // column that the rows fill.
        if (const auto *r = item.as<RectItem>(); r && r->height > r->width)
            ++rules;
    }
    EXPECT_EQ(rules, 2);
}

TEST(Arrays, TabularsHaveWiderColumnMargins)
{
    EngineFixture f;
    // Both arrays have the same kind, cells and default columns. The environment name is the only
    // difference, so it must be what selects the margin.
    const auto array = arrayOf(ArrayKind::array, QStringLiteral("array"), {{"a", "b"}});
    const auto tabular = arrayOf(ArrayKind::array, QStringLiteral("tabular"), {{"a", "b"}});
    // \tabcolsep is 6 pt, \arraycolsep 5 pt: four margins of 0.1 em more.
    EXPECT_NEAR(f.engine._array(tabular, *tabular, f.ctx()).width, f.engine._array(array, *array, f.ctx()).width + 0.4,
                1e-9);
}

TEST(Arrays, MultirowOfCountZeroInTheFirstRowStaysInItsRow)
{
    EngineFixture f;
    auto a = arrayOf(ArrayKind::array, QStringLiteral("array"), {{"a", "b"}, {"c", "d"}});
    ArrayNode::Fields fields = a->f;
    // A count of zero is placed in the first row, where there is no row above to extend to. The
    // node must then act like an ordinary cell of its own row.
    fields.rows[0].cells[1] =
        std::make_shared<MultiRowNode>(SourceSpan(0, 1), 0, sym(QStringLiteral("m")), std::nullopt, std::nullopt,
                                       std::nullopt);
    // A negative count extends upwards. From the second row, -5 points far above the array and has
    // to be limited to the first row. The position t aligns the content at the top.
    const auto before = std::make_shared<MultiRowNode>(SourceSpan(0, 1), -5, sym(QStringLiteral("n")),
                                                       QStringLiteral("t"), std::nullopt, std::nullopt);
    fields.rows[1].cells[1] = before;
    a = std::make_shared<ArrayNode>(SourceSpan(0, 1), fields);
    const Box b = f.engine._array(a, *a, f.ctx());
    const auto g = glyphs(b);
    ASSERT_EQ(g.size(), 4);
    // m is centred in row 0 alone: between its strut's top and bottom.
    const GlyphMetrics &mm = lm().metrics(g[1]->glyph);
    const double top = g[0]->y - 0.84, bottom = g[0]->y + 0.36;
    // A glyph's middle lies (height - depth) / 2 above its baseline, so the baseline has to be
    // that much below the middle of the row. With the first baseline at 0, the row runs from -0.84
    // to 0.36 and its middle is at -0.24.
    EXPECT_NEAR(g[1]->y, (top + bottom) / 2 + (mm.height - mm.depth) / 2, 1e-9);
    // n reaches back to row 0 at most and sits on its baseline.
    EXPECT_NEAR(g[3]->y, g[0]->y, 1e-9);
}

TEST(Arrays, NumberedRowsOfATopLevelAlignmentGetNumbers)
{
    auto a = arrayOf(ArrayKind::aligned, QStringLiteral("align"), {{"a", "=b"}, {"c", "=d"}, {"e", "=f"}});
    ArrayNode::Fields fields = a->f;
    // Rows 0 and 2 ask for automatic numbers, while row 1 carries a tag of its own. The tag must
    // appear between them without using up a number, so the third row gets (2) and not (3).
    fields.rows[0].numbered = true;
    fields.rows[2].numbered = true;
    fields.rows[1].tag = std::make_shared<TagNode>(SourceSpan(0, 1), rowOf({sym(QStringLiteral("*"))}), false, true);
    a = std::make_shared<ArrayNode>(SourceSpan(0, 1), fields);
    const auto layout = prepareFormula(resultOf(rowOf({a})), {}, metricShaper()).layoutAt(std::nullopt);
    ASSERT_EQ(layout->numbers.size(), 3);
    QStringList texts;
    for (const EquationNumber &n : layout->numbers) {
        QString text;
        for (const DisplayItem &item : n.box.items) {
            if (const auto *t = item.as<TextItem>())
                text += t->text;
        }
        texts.append(text);
    }
    EXPECT_EQ(s(texts.join(u' ')), "(1) (*) (2)") << s(texts.join(u' '));
    EXPECT_TRUE(layout->numbers[1].left);
    EXPECT_LT(layout->numbers[0].y, layout->numbers[1].y);
    EXPECT_LT(layout->numbers[1].y, layout->numbers[2].y);
    // The three rows are equally high, so the middle number has to lie exactly halfway between the
    // outer ones. This ties the numbers to the baselines of their rows and not just to their
    // order.
    EXPECT_NEAR(layout->numbers[0].y + layout->numbers[2].y, 2 * layout->numbers[1].y, 1e-9);
}

TEST(Arrays, NumbersOfALaterLineFollowItsOffset)
{
    auto a = arrayOf(ArrayKind::aligned, QStringLiteral("align"), {{"a", "=b"}});
    ArrayNode::Fields fields = a->f;
    fields.rows[0].numbered = true;
    a = std::make_shared<ArrayNode>(SourceSpan(0, 1), fields);
    const auto alone = prepareFormula(resultOf(rowOf({a})), {}, metricShaper()).layoutAt(std::nullopt);
    // The same array is placed after a letter and a line break. Numbers are positioned within the
    // array first, so the offset of its line must be added when the lines are stacked.
    const auto second = prepareFormula(resultOf(rowOf({sym(QStringLiteral("x")),
                                                       std::make_shared<LineBreakNode>(SourceSpan(0, 1)), a})),
                                       {}, metricShaper())
                            .layoutAt(std::nullopt);
    ASSERT_EQ(alone->numbers.size(), 1);
    ASSERT_EQ(second->numbers.size(), 1);
    // The second line sits at least 1.2 em below the first.
    EXPECT_GE(second->numbers[0].y - alone->numbers[0].y, 1.2 - 1e-9);
    const GlyphItem *b = nullptr;
    for (const DisplayItem &item : second->items()) {
        if (const auto *g = item.as<GlyphItem>(); g && g->glyph == lm().glyph(0x1D44F))
            b = g;
    }
    ASSERT_TRUE(b);
    // The number must share the baseline of the row that it belongs to. The b is part of the
    // array, so its y already includes the line's offset.
    EXPECT_NEAR(second->numbers[0].y, b->y, 1e-9);
}

TEST(Arrays, NestedArraysAreNotNumbered)
{
    auto inner = arrayOf(ArrayKind::aligned, QStringLiteral("aligned"), {{"a", "=b"}});
    ArrayNode::Fields fields = inner->f;
    fields.rows[0].numbered = true;
    inner = std::make_shared<ArrayNode>(SourceSpan(0, 1), fields);
    const auto layout =
        prepareFormula(resultOf(rowOf({rowOf({inner}, true)})), {}, metricShaper()).layoutAt(std::nullopt);
    EXPECT_TRUE(layout->numbers.isEmpty());
}

NodePtr fill(const char *cmd, std::optional<Dimension> width = std::nullopt)
{
    // A fill is a space node that carries its command name. The counting test below gives the same
    // kind of node a count or none depending on that name, so the spelling has to match exactly,
    // including the backslash.
    return std::make_shared<SpaceNode>(SourceSpan(0, 1), width, SpaceKind::fixed, QString::fromLatin1(cmd));
}

int dots(const NodePtr &node)
{
    // Counts the symbols that are direct children of a row, which for these fills are the dots.
    // Anything that is not a row counts as zero, so a fill that was turned into a plain space
    // needs no special case.
    int n = 0;
    if (const auto *r = nodeAs<RowNode>(node)) {
        for (const NodePtr &child : r->nodes)
            n += nodeAs<SymbolNode>(child) ? 1 : 0;
    }
    return n;
}

TEST(Fills, DotsAreCentredInTheWidthAndBounded)
{
    const NodePtr three = Engine::_withFills(fill("\\dotfill"), 3);
    // The dots are 0.44 em apart and 3 / 0.44 is about 6.8, so six whole dots fit. They take 2.64
    // em, and the remaining 0.36 em is split into 0.18 on each side, which the first space of the
    // row shows.
    EXPECT_EQ(dots(three), 6);
    const auto *r = nodeAs<RowNode>(three);
    ASSERT_TRUE(r);
    EXPECT_NEAR(nodeAs<SpaceNode>(r->nodes.front())->width->value, (3 - 6 * 0.44) / 2, 1e-12);
    // The number of dots is capped, since a very large width would otherwise create billions of
    // nodes. A negative width, checked next, gives no dots at all.
    EXPECT_EQ(dots(Engine::_withFills(fill("\\dotfill"), 1e9)), 10000);
    EXPECT_EQ(dots(Engine::_withFills(fill("\\dotfill"), -1)), 0);
    const NodePtr hdots = Engine::_withFills(fill("\\hdotsfor", Dimension(2, LengthUnit::em)), 0.611333 * 2);
    EXPECT_EQ(dots(hdots), 1);
    EXPECT_NEAR(nodeAs<SpaceNode>(nodeAs<RowNode>(hdots)->nodes[1])->width->value, 1.0 / 6, 1e-12);
}

TEST(Fills, EachKindBecomesItsConcreteNode)
{
    EXPECT_TRUE(nodeAs<BraceNode>(Engine::_withFills(fill("\\downbracefill"), 1)));
    EXPECT_TRUE(nodeAs<ExtArrowNode>(Engine::_withFills(fill("\\rightarrowfill"), 1)));
    // With no width to fill, an arrow becomes an empty space. An arrow has a minimum length, so it
    // could not be drawn in zero width. A rule can, and the next check keeps it as a rule of zero
    // width.
    EXPECT_TRUE(nodeAs<SpaceNode>(Engine::_withFills(fill("\\leftarrowfill"), 0)));
    const NodePtr filled = Engine::_withFills(fill("\\hrulefill"), 0);
    const auto *rule = nodeAs<RuleNode>(filled);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->width.value, 0);
    EXPECT_EQ(rule->height.value, 0.04);
    // Counting goes into nested content: one fill stands directly in the row and the other inside
    // a coloured group. The count has to include both, because the free width of a cell is divided
    // by it. An ordinary space such as a quad is not counted.
    EXPECT_EQ(Engine::_countFills(rowOf({fill("\\hfill"), sym(QStringLiteral("x")),
                                         std::make_shared<ColorNode>(SourceSpan(0, 1), LatexColor{0xFF000000},
                                                                     rowOf({fill("\\hss")}))})),
              2);
    EXPECT_EQ(Engine::_countFills(fill("\\quad")), 0);
}

// Outside a cell there is no column width to share out, so a fill gets a fixed 2 em. The second
// half checks that this width simply adds to the row, with no extra spacing between the letters
// and the dots.
TEST(Fills, OutsideAnArrayADotFillIsTwoEmWide)
{
    EngineFixture f;
    const Box b = f.engine._fillBox(fill("\\hrulefill"), f.ctx());
    EXPECT_NEAR(b.width, 2, 1e-12);
    const Box row = boxOf(QStringLiteral("a\\dotfill b"));
    EXPECT_NEAR(row.width, boxOf(QStringLiteral("ab")).width + 2, 1e-9);
}

TEST(Fills, CellFillsShareTheFreeWidthOfTheColumn)
{
    EngineFixture f;
    // The five letters m set the width of the column, so the other two rows have free space to
    // distribute. The column is left-aligned, so content that ends at the right edge must have
    // been moved there by its fills.
    auto a = arrayOf(ArrayKind::array, QStringLiteral("array"), {{"mmmmm"}, {"x"}, {"a"}},
                     {std::make_shared<AlignColumn>(QStringLiteral("l"))});
    ArrayNode::Fields fields = a->f;
    fields.rows[1].cells[0] = rowOf({fill("\\hfill"), sym(QStringLiteral("x"))});
    // This row has two fills of different names. They get equal shares of the free width, so the e
    // ends up with the same gap on both sides.
    fields.rows[2].cells[0] = rowOf({sym(QStringLiteral("a")), fill("\\hfill"), sym(QStringLiteral("e")),
                                     fill("\\hfil"), sym(QStringLiteral("n"))});
    a = std::make_shared<ArrayNode>(SourceSpan(0, 1), fields);
    const Box b = f.engine._array(a, *a, f.ctx());
    const auto g = glyphs(b);
    ASSERT_EQ(g.size(), 9);
    // The column starts after a left margin of 0.5 em and is as wide as the first row. Glyphs 0 to
    // 4 are the m letters, 5 is the x of the second row, and 6 to 8 are a, e and n of the third.
    const double columnRight = 0.5 + cellWidth("mmmmm");
    EXPECT_NEAR(g[5]->x + cellWidth("x"), columnRight, 1e-9);
    EXPECT_NEAR(g[6]->x, 0.5, 1e-9);
    EXPECT_NEAR(g[8]->x + advanceOf(0x1D45B), columnRight, 1e-9);
    // Two fills, equal shares: e sits midway between the gaps.
    EXPECT_NEAR(g[7]->x - (g[6]->x + advanceOf(0x1D44E)), g[8]->x - (g[7]->x + advanceOf(0x1D452)), 1e-9);
}

} // namespace
