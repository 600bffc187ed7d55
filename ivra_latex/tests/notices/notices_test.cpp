// The licence notices of the math package: six works in a fixed order, each
// with the licence text it was published under compiled in.

#include "ivra_latex/src/notices.h"

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

struct NoticeCase {
    const char *name;
    const char *title;
    const char *phrase;  // a line only that licence has
};

[[maybe_unused]] void PrintTo(const NoticeCase &c, std::ostream *os) { *os << c.name; }

const NoticeCase kNotices[] = {
    {"Unicode", "Unicode Character Database", "UNICODE, INC. LICENSE AGREEMENT"},
    {"HarfBuzz", "HarfBuzz", "\"Old MIT\" license"},
    {"LaTeXPackages", "LaTeX packages", "LPPL Version 1.3c"},
    {"LatinModernMath", "Latin Modern Math", "GUST Font License"},
    {"StixTwoMath", "STIX Two Math", "SIL OPEN FONT LICENSE"},
    {"Hyphenation", "hyph-utf8 American English hyphenation patterns", "Gerard D.C. Kuiken"},
};

class NoticeTest : public testing::TestWithParam<int> {};

TEST_P(NoticeTest, HoldsItsTitleAndPublishedLicence)
{
    const NoticeCase &expected = kNotices[GetParam()];
    ASSERT_EQ(thirdPartyNotices().size(), qsizetype(std::size(kNotices)));
    const ThirdPartyNotice &notice = thirdPartyNotices().at(GetParam());
    EXPECT_EQ(notice.title, QString::fromUtf8(expected.title));
    EXPECT_FALSE(notice.covers.isEmpty());
    EXPECT_TRUE(notice.license.contains(QString::fromUtf8(expected.phrase), Qt::CaseInsensitive))
        << notice.license.left(200).toStdString();
    EXPECT_FALSE(notice.license.startsWith(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(Notices, NoticeTest, testing::Range(0, int(std::size(kNotices))),
                         [](const testing::TestParamInfo<int> &info) { return kNotices[info.param].name; });

} // namespace
