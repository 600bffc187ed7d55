/*
 * Compiles one case-insensitive mention expression and checks the position and text of its match.
 */
#include "support/regex/ecma_regex.h"
#include <gtest/gtest.h>
using namespace orvane;
TEST(EcmaRegexSmoke, Basic)
{
    EcmaRegex re("(?<![\\w./:-])@(?:(?:ann|bob))(?=$|[\\s,;.!?:)\\]}])", u"mi");
    auto m = re.exec("hi @Bob, x");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start(), 3);
    EXPECT_EQ(m->text(), "@Bob");
}
