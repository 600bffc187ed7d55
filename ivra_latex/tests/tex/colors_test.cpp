/*
 * Checks how colour text becomes a packed ARGB value, both for free-form colours with mixing and
 * for a model with its specification. Failure is an empty optional, never a substitute colour. A
 * caller can also pass a lookup for its own names, which is asked before the built-in ones.
 */
#include "ivra_latex/src/symbols/colors.h"

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

// Reduces the result to a plain number that GoogleTest can compare and print, while keeping "no
// colour" distinct from the value 0.
std::optional<uint32_t> argb(const std::optional<LatexColor> &c)
{
    return c ? std::optional<uint32_t>(c->argb) : std::nullopt;
}

} // namespace

// Names match by exact case first: RoyalBlue and royalblue are different colours, and ROYALBLUE
// falls back to the lower-case one. A missing second colour means white, so red!30 has green 255 *
// 0.7 = 178.5, rounded to 179 or B3. Alpha is mixed too: #ff000080!50 gives (128 + 255) / 2 =
// 191.5, rounded to C0.
TEST(Colors, ParseColor)
{
    struct Case {
        QString text;
        std::optional<uint32_t> argb;
    };
    const std::vector<Case> cases = {
        {"red", 0xFFFF0000}, {"Red", 0xFFFF0000}, {"RoyalBlue", 0xFF0080FF}, {"royalblue", 0xFF4169E1},
        {"ROYALBLUE", 0xFF4169E1}, {" rebeccapurple ", 0xFF663399}, {"grey", 0xFF808080},
        {"#abc", 0xFFAABBCC}, {"ff000080", 0x80FF0000}, {"#12345", std::nullopt}, {"##abc", std::nullopt},
        {"abz", std::nullopt}, {"", std::nullopt},
        {"red!30", 0xFFFFB3B3}, {"red!30!blue", 0xFF4D00B3}, {"-red", 0xFF00FFFF}, {"--red", 0xFFFF0000},
        {"- red", 0xFF00FFFF}, {"red ! 50 ! black", 0xFF800000},
        {"red!130", std::nullopt}, {"red!x", std::nullopt}, {"red!", std::nullopt}, {"red!-1", std::nullopt},
        {"red!50!nosuch", std::nullopt}, {"nosuch!50", std::nullopt}, {"red!1e400", std::nullopt},
        {"#ff000080!50", 0xC0FF8080},
        // 242 * 99 / 100 + 92 * (1 - 99 / 100) is 240.5 exactly, rounded up.
        {"#F2F2F2!99!#5C5C5C", 0xFFF1F1F1},
        // Hexadecimal digits are ASCII only.
        {u"#\u0663\u0663\u0663"_qs, std::nullopt}, {u"\u0661\u0662\u0663abc"_qs, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(argb(parseColor(c.text)), c.argb) << c.text.toStdString();
}

TEST(Colors, DefinedColorsWin)
{
    const DefinedColors defined = [](const QString &name) -> std::optional<LatexColor> {
        if (name == "red" || name == "mine")
            return LatexColor{0xFF010203};
        return std::nullopt;
    };
    EXPECT_EQ(argb(parseColor("red", defined)), 0xFF010203u);
    // At 0 percent nothing of mine remains, but the name must still resolve for the mix to
    // succeed.
    EXPECT_EQ(argb(parseColor("mine!0!white", defined)), 0xFFFFFFFFu);
    EXPECT_EQ(argb(parseColor("mine", {})), std::nullopt);
}

// Out-of-range components fail instead of being clamped, and model names are case-sensitive. For
// cmyk, black is added to each ink and the sum stops at 1: with 0.5,0,0,0.75 red is 1 - min(1,
// 1.25) = 0, and green is 0.25 * 255 = 63.75, rounded to 64 or 40.
TEST(Colors, ParseModelColor)
{
    struct Case {
        QString model;
        QString spec;
        std::optional<uint32_t> argb;
    };
    const std::vector<Case> cases = {
        {"rgb", "1, 0.5, 0", 0xFFFF8000}, {"RGB", "255,128,0", 0xFFFF8000}, {"HTML", "FF8000", 0xFFFF8000},
        {"gray", "0.5", 0xFF808080}, {"cmyk", "0,1,1,0", 0xFFFF0000}, {"rgb/cmyk", "1,0,0/0,1,1,0", 0xFFFF0000},
        {"rgb", "1,0", std::nullopt}, {"rgb", "1,0,2", std::nullopt}, {"RGB", "255,128.5,0", std::nullopt},
        {"RGB", "256,0,0", std::nullopt}, {"HTML", "FF80", std::nullopt}, {"Rgb", "1,0,0", std::nullopt},
        {"named", "red!50", 0xFFFF8080}, {"HTML", u"\u0663\u0663\u0663\u0663\u0663\u0663"_qs, std::nullopt},
        {"cmyk", "0.5,0,0,0.75", 0xFF004040}, {"gray", "x", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(argb(parseModelColor(c.model, c.spec)), c.argb) << c.model.toStdString() << " " << c.spec.toStdString();
}
