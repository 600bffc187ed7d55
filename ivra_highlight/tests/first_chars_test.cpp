/*
 * Checks, for single patterns, which characters the analysis lets a match start with, and whether
 * it may start at the text's end or just at line starts.
 */
#include "ivra_highlight/src/engine/first_chars.h"

#include <gtest/gtest.h>

using namespace ivra::highlight;

TEST(FirstChars, Cases)
{
    const FirstChars shebang = firstCharsOf(u"^#!.*$", false);
    EXPECT_TRUE(shebang.lineStartOnly);
    EXPECT_TRUE(shebang.has('#'));
    EXPECT_EQ(shebang.bitCount(), 1);

    const FirstChars ahead = firstCharsOf(u"(?=x)", false);
    EXPECT_TRUE(ahead.has('x'));
    EXPECT_EQ(ahead.bitCount(), 1);
    EXPECT_FALSE(ahead.atEnd);

    // An empty match is possible, so whatever follows is allowed: all 128 ASCII characters and the
    // end.
    const FirstChars starred = firstCharsOf(u"x*", false);
    EXPECT_EQ(starred.bitCount(), 128);
    EXPECT_TRUE(starred.atEnd);

    const FirstChars line = firstCharsOf(u"[^\\n]+", false);
    EXPECT_EQ(line.bitCount(), 127);
    EXPECT_TRUE(line.nonAscii);

    // A pattern the analysis can't read must exclude nothing, or real matches would be skipped.
    const FirstChars unreadable = firstCharsOf(u"\\p{L}", false);
    EXPECT_EQ(unreadable.bitCount(), 128);
    EXPECT_TRUE(unreadable.atEnd);
    EXPECT_TRUE(unreadable.nonAscii);

    const FirstChars end = firstCharsOf(u"$", false);
    EXPECT_TRUE(end.atEnd);
    EXPECT_TRUE(end.has('\n'));

    const FirstChars caseless = firstCharsOf(u"k", true);
    EXPECT_TRUE(caseless.has('K'));
    EXPECT_TRUE(caseless.has('k'));
    EXPECT_TRUE(caseless.nonAscii);

    // 26 + 26 letters plus _ and $ give 54; the look-behind adds none.
    const FirstChars keyword = firstCharsOf(u"(?<![\\w$])[A-Za-z_$][\\w$]*", false);
    EXPECT_EQ(keyword.bitCount(), 54);
    EXPECT_FALSE(keyword.lineStartOnly);

    const FirstChars indented = firstCharsOf(u"^[ \\t]*#", false);
    EXPECT_TRUE(indented.lineStartOnly);
    EXPECT_TRUE(indented.has(' ') && indented.has('\t') && indented.has('#'));
}
