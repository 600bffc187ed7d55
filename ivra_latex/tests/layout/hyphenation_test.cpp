/*
 * Checks where words may be hyphenated, first through hyphenationPoints and then in the tables
 * behind it. The parameterized cases compare the complete list of points for a word, including
 * words that must give none. The table tests pin the sizes and sample entries directly, so a lost
 * pattern shows up even when the sample words still come out right. The last test checks the
 * margins at both ends of long and short words.
 */
#include "ivra_latex/src/layout/hyphenation.h"

#include <gtest/gtest.h>

namespace ivra::latex {
namespace {

struct HyphenationExample {
    const char *name;
    QString word;
    // Offsets in letters from the start of the word, ascending: {2, 6} stands for hy-phen-ation.
    std::vector<int> points;
};

class HyphenationCase : public testing::TestWithParam<HyphenationExample> {};

TEST_P(HyphenationCase, Points) {
    const HyphenationExample &c = GetParam();
    EXPECT_EQ(hyphenationPoints(c.word), c.points) << c.name;
}

// Capitals give the same points as small letters. A digit, an apostrophe or an accented letter
// anywhere rules out the entire word, and the exceptions include words that must stay whole.
const HyphenationExample kHyphenationExamples[] = {
    {"hyphenation", QStringLiteral("hyphenation"), {2, 6}},
    {"paragraph", QStringLiteral("paragraph"), {4}},
    {"mathematics", QStringLiteral("mathematics"), {4, 5, 8}},
    {"typesetting", QStringLiteral("typesetting"), {4, 7}},
    {"upper_case", QStringLiteral("Hyphenation"), {2, 6}},
    {"four_letters", QStringLiteral("math"), {}},
    {"empty", QString(), {}},
    {"digit", QStringLiteral("hyphen8tion"), {}},
    {"apostrophe", QStringLiteral("typesetter's"), {}},
    {"accented_letter", QStringLiteral("hyphenátion"), {}},
    {"exception_present", QStringLiteral("present"), {}},
    {"exception_projects", QStringLiteral("projects"), {}},
    {"exception_table", QStringLiteral("table"), {2}},
    {"exception_recognizance", QStringLiteral("recognizance"), {2, 5, 7}},
    {"exception_associates", QStringLiteral("associates"), {2, 4}},
};

INSTANTIATE_TEST_SUITE_P(Hyphenation, HyphenationCase, testing::ValuesIn(kHyphenationExamples),
                         [](const testing::TestParamInfo<HyphenationExample> &info) {
                             return std::string(info.param.name);
                         });

TEST(HyphenationTables, Patterns) {
    const auto &patterns = detail::hyphenationPatterns();
    EXPECT_EQ(patterns.size(), 4938);
    // One value for each gap between characters, both ends included, so four characters give five
    // values; here the 4 stands after the h. In the next entry it stands before the a.
    EXPECT_EQ(patterns.value(QStringLiteral(".ach")), (std::vector<int>{0, 0, 0, 0, 4}));
    EXPECT_EQ(patterns.value(QStringLiteral("ab.")), (std::vector<int>{4, 0, 0, 0}));
    int highest = 0;
    for (auto it = patterns.cbegin(); it != patterns.cend(); ++it) {
        EXPECT_EQ(it->size(), static_cast<size_t>(it.key().size()) + 1) << it.key().toStdString();
        for (int v : *it)
            highest = std::max(highest, v);
    }
    EXPECT_EQ(highest, 6);
    EXPECT_EQ(detail::longestHyphenationPattern(), 9);
    EXPECT_EQ(detail::hyphenationExceptions().size(), 14);
    // Offsets count letters only, not the hyphens already passed: dec ends at 3, li at 5, na at 7.
    // A word without hyphens gives an empty list, which is how an exception forbids breaks.
    EXPECT_EQ(detail::hyphensOf(QStringLiteral("dec-li-na-tion")), (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(detail::hyphensOf(QStringLiteral("present")), std::vector<int>{});
}

// The minimums hold for every word: two letters before a hyphen, three after.
TEST(HyphenationTables, Minimums) {
    const QString words[] = {QStringLiteral("incomprehensibilities"),
                             QStringLiteral("antidisestablishmentarianism"),
                             QStringLiteral("characteristically"), QStringLiteral("abbey"),
                             QStringLiteral("electroencephalography")};
    for (const QString &w : words) {
        for (int p : hyphenationPoints(w)) {
            EXPECT_GE(p, 2) << w.toStdString();
            // For the five letters of "abbey" the two limits meet, leaving 2 as the only possible
            // point.
            EXPECT_LE(p, w.size() - 3) << w.toStdString();
        }
    }
}

} // namespace
} // namespace ivra::latex
