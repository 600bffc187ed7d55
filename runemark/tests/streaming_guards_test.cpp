/*
 * Exercises two functions on text that stops in the middle of a construct. One gives the length of
 * the prefix that comes before an unfinished opener; the other gives a closed form of a formula
 * still open at the end. Both take a flag that makes dollar signs count as math, and each table
 * row pairs an input with its exact result.
 */
#include "runemark/streaming/inline_hold.h"
#include "runemark/streaming/math_completion.h"

#include <gtest/gtest.h>

using namespace runemark;

namespace {

struct HoldCase {
    const char16_t *text;
    bool dollarMath;
    qsizetype safe; // -1: the whole text
};

// A case shows as its text, so a failing one says which it was.
[[maybe_unused]] void PrintTo(const HoldCase &c, std::ostream *out)
{
    *out << '"' << QString::fromUtf16(c.text).toStdString() << '"' << (c.dollarMath ? " with $ math" : "");
}

class HoldCases : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldCases, SafeLength)
{
    const HoldCase &c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(inlineSafeLength(text, c.dollarMath), c.safe < 0 ? text.size() : c.safe) << text.toStdString();
}

// The expected length is the index of the first character to hold back. In "a `code` **" the
// closed code span passes and the bare "**" at 9 is held. A line start changes the reading: "*
// item" and "a\n***" pass whole, while in "a\n * - *" only the last star, at 7, is held. With
// dollar math on, "$5" opens nothing, so the cut falls at the later "$", at 12.
INSTANTIATE_TEST_SUITE_P(InlineHold, HoldCases, ::testing::Values(
    HoldCase{u"", false, -1},
    HoldCase{u"see **bold", false, 4},
    HoldCase{u"x **y** z", false, -1},
    HoldCase{u"a `code` **", false, 9},
    HoldCase{u"a `co**de` b", false, -1},
    HoldCase{u"a `open **", false, 2},
    HoldCase{u"x *y", false, 2},
    HoldCase{u"x ~~y", false, 2},
    HoldCase{u"* item", false, -1},
    HoldCase{u"a\n***", false, -1},
    HoldCase{u"a\n *-*-", false, -1},
    HoldCase{u"a\n * - *", false, 7},
    HoldCase{u"a\n**", false, 2},
    HoldCase{u"go to [docs](guide/in", false, 6},
    HoldCase{u"[a] b", false, -1},
    HoldCase{u"[a", false, 0},
    HoldCase{u"x \\(a+b", false, 2},
    HoldCase{u"x \\[a", false, 2},
    HoldCase{u"x <u>a", false, 2},
    HoldCase{u"x \\(a\\) y", false, -1},
    HoldCase{u"| a | b |\n|--", false, 0},
    HoldCase{u"text\n| a | b", false, 5},
    HoldCase{u"ends <u", false, 5},
    HoldCase{u"ends </", false, 5},
    HoldCase{u"ends </u", false, 5},
    HoldCase{u"ends \\", false, 5},
    HoldCase{u"ends a/u", false, -1},
    HoldCase{u"$5 and $", false, -1},
    HoldCase{u"pay $5 now, $x", true, 12},
    HoldCase{u"\\$ and $x$", true, -1},
    HoldCase{u"a $$x", false, 2}));

TEST(InlineHold, OpenersBeyondTheirWindowDoNotCut)
{
    // "**" 49 characters before the end is beyond the near window.
    EXPECT_EQ(inlineSafeLength(u"**"_qs + QString(47, u'a'), false), 49);
    // One letter fewer puts the opener 48 characters before the end, still inside the window, so
    // the text is held from 0.
    EXPECT_EQ(inlineSafeLength(u"**"_qs + QString(46, u'a'), false), 0);
    // "\(" 161 characters before the end is beyond the far window.
    EXPECT_EQ(inlineSafeLength(u"\\("_qs + QString(159, u'a'), false), 161);
    // Likewise 160 characters is the furthest this opener still holds.
    EXPECT_EQ(inlineSafeLength(u"\\("_qs + QString(158, u'a'), false), 0);
}

struct MathCase {
    const char16_t *text;
    bool dollarMath;
    // Includes the opener, so it stands in for the text from cut onward, not just for the missing
    // end.
    const char16_t *completion; // nullptr: nothing
    qsizetype cut;
};

// A case shows as its text, so a failing one says which it was.
[[maybe_unused]] void PrintTo(const MathCase &c, std::ostream *out)
{
    *out << '"' << QString::fromUtf16(c.text).toStdString() << '"' << (c.dollarMath ? " with $ math" : "");
}

class MathCases : public ::testing::TestWithParam<MathCase> {};

TEST_P(MathCases, Completes)
{
    const MathCase &c = GetParam();
    const auto result = completeOpenMath(QString::fromUtf16(c.text), c.dollarMath);
    // A null completion expects no result at all, so the row's cut is not compared.
    if (!c.completion) {
        EXPECT_FALSE(result) << QString::fromUtf16(c.text).toStdString();
        return;
    }
    ASSERT_TRUE(result) << QString::fromUtf16(c.text).toStdString();
    EXPECT_EQ(result->completion, QString::fromUtf16(c.completion));
    EXPECT_EQ(result->cut, c.cut);
}

// In the first row the unfinished "\fr" is dropped before the closer is added, and the formula
// starts at 2. Dollar openers come back in backslash form: "$$y" at 7 becomes "\[y \]". Nothing is
// offered when no content is left, as with "\(" and blanks, or when the opener stands in code,
// even unclosed code.
INSTANTIATE_TEST_SUITE_P(MathCompletion, MathCases, ::testing::Values(
    MathCase{u"a \\(x+\\fr", false, u"\\(x+ \\)", 2},
    MathCase{u"\\[\\begin{ali", false, nullptr, 0},
    MathCase{u"`\\(` and more", false, nullptr, 0},
    MathCase{u"\\(a\\) and \\(b", false, u"\\(b \\)", 10},
    MathCase{u"\\[ \\begin{x} a \\end{x", false, u"\\[ \\begin{x} a  \\]", 0},
    MathCase{u"\\[ a \\\\", false, u"\\[ a \\ \\]", 0},
    MathCase{u"no math", false, nullptr, 0},
    MathCase{u"`open \\(x", false, nullptr, 0},
    MathCase{u"\\\\(x", false, nullptr, 0},
    MathCase{u"\\(  ", false, nullptr, 0},
    MathCase{u"pay $x+1", true, u"\\(x+1 \\)", 4},
    MathCase{u"pay $x+1", false, nullptr, 0},
    MathCase{u"$5 and $$y", true, u"\\[y \\]", 7},
    MathCase{u"$a\\$b", true, u"\\(a\\$b \\)", 0},
    MathCase{u"$a$ done", true, nullptr, 0}));

} // namespace
