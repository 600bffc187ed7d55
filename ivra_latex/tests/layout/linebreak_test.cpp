#include "ivra_latex/src/layout/linebreak.h"

#include "support/testing/project_paths.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace ivra::latex {
namespace {

QString dataPath(const char *name) {
    return orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/layout/data/") +
           QString::fromLatin1(name);
}

QString joined(const std::vector<LineBreakOpportunity> &breaks) {
    QStringList parts;
    for (const auto &b : breaks)
        parts << b.toString();
    return parts.join(u' ');
}

struct Case {
    const char *name;
    QString text;
    const char *expected;
};

class LineBreaksCase : public testing::TestWithParam<Case> {};

TEST_P(LineBreaksCase, Opportunities) {
    const Case &c = GetParam();
    EXPECT_EQ(joined(lineBreaks(c.text)).toStdString(), c.expected) << c.name;
}

const Case kCases[] = {
    {"empty", QString(), ""},
    {"one_code_point", QStringLiteral("a"), ""},
    {"space_between_letters", QStringLiteral("a b"), "2"},
    {"line_feed", QStringLiteral("a\nb"), "2!"},
    {"cr_lf", QStringLiteral("a\r\nb"), "3!"},
    {"hyphenated_compound", QStringLiteral("ab-cd"), "3"},
    {"combining_accent", QStringLiteral("a\u0301 b"), "3"},
    {"leading_combining_mark", QStringLiteral("\u0301a"), ""},
    {"open_parenthesis_space", QStringLiteral("( word"), ""},
    {"decimal_number", QStringLiteral("3.14"), ""},
    {"four_regional_indicators",
     QStringLiteral("\U0001F1E6\U0001F1E8\U0001F1E6\U0001F1E8"), "4"},
    {"regional_indicators_with_mark",
     QStringLiteral("\U0001F1E6\u0301\U0001F1E8\U0001F1E6\U0001F1E8"), "5"},
    {"unassigned_is_letter", QStringLiteral("a\U000E0080b"), ""},
    {"thai_run", QStringLiteral("\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"), ""},
    {"surrogate_pair", QStringLiteral("\U0001F600\U0001F600"), "2"},
    {"lone_surrogate", QString(QChar(0xD800)) + QStringLiteral(" a"), "2"},
    {"zero_width_space", QStringLiteral("a\u200Bb"), "2"},
    {"mandatory_after_form_feed", QStringLiteral("a\u000Cb"), "2!"},
    {"ideographs", QStringLiteral("\u4E00\u4E8C\u4E09"), "1 2"},
};

INSTANTIATE_TEST_SUITE_P(LineBreaks, LineBreaksCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

TEST(LineBreakTable, FirstRowsAndVersion) {
    EXPECT_EQ(lineBreakClassOf(0x0000), LineBreakClass::CM);
    EXPECT_EQ(lineBreakClassOf(0x0009), LineBreakClass::BA);
    EXPECT_EQ(lineBreakClassOf(0x0085), LineBreakClass::NL);
    EXPECT_EQ(lineBreakClassOf(0x00A3), LineBreakClass::PR);
    EXPECT_EQ(lineBreakClassOf(0x08BE), LineBreakClass::AL);
    EXPECT_EQ(lineBreakClassOf(0x08C7), LineBreakClass::AL);
    EXPECT_EQ(lineBreakClassOf(0x08B5), LineBreakClass::XX);
    EXPECT_EQ(lineBreakClassOf(0x08C8), LineBreakClass::XX);
    EXPECT_EQ(lineBreakClassOf(0x08D2), LineBreakClass::XX);
    EXPECT_EQ(lineBreakClassOf(0x0870), LineBreakClass::XX);
    EXPECT_EQ(lineBreakClassOf(0x089F), LineBreakClass::XX);
    EXPECT_EQ(lineBreakClassOf(0x10FFFF), LineBreakClass::XX);
    EXPECT_EQ(lineBreakClassName(LineBreakClass::ZWJ), QStringLiteral("ZWJ"));
}

TEST(LineBreakRule, Prints) {
    EXPECT_EQ(detail::toString(detail::BreakRule::noBreak), QStringLiteral("_Rule.noBreak"));
    EXPECT_EQ(detail::toString(detail::BreakRule::mandatory), QStringLiteral("_Rule.mandatory"));
    EXPECT_EQ((LineBreakOpportunity{7, true}).toString(), QStringLiteral("7!"));
}

TEST(LineBreakRule, PairAndSpaces) {
    using C = LineBreakClass;
    using detail::BreakRule;
    const std::vector<C> resolved = {C::OP, C::SP, C::SP, C::AL};
    EXPECT_EQ(detail::beforeSpaces(resolved, 3), C::OP);
    EXPECT_EQ(detail::beforeSpaces({C::SP, C::SP}, 2), std::nullopt);
    EXPECT_EQ(detail::pairRule(resolved, resolved, 3, C::SP, C::AL, 0), BreakRule::noBreak);
    const std::vector<C> ri = {C::RI, C::RI, C::RI};
    EXPECT_EQ(detail::pairRule(ri, ri, 1, C::RI, C::RI, 1), BreakRule::noBreak);
    EXPECT_EQ(detail::pairRule(ri, ri, 2, C::RI, C::RI, 2), BreakRule::allowed);
    const std::vector<C> hebrew = {C::HL, C::HY, C::AL};
    EXPECT_EQ(detail::pairRule(hebrew, hebrew, 2, C::HY, C::AL, 0), BreakRule::noBreak);
    const std::vector<C> lines = {C::CR, C::LF, C::AL};
    EXPECT_EQ(detail::pairRule(lines, lines, 1, C::CR, C::LF, 0), BreakRule::noBreak);
    EXPECT_EQ(detail::pairRule(lines, lines, 2, C::LF, C::AL, 0), BreakRule::mandatory);
}

// Line numbers of the Unicode test file where this breaker deliberately
// answers otherwise, from the committed list (number, then a reason).
QSet<int> expectedDifferences() {
    QSet<int> lines;
    QFile file(dataPath("linebreak_differences.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        lines.insert(line.section(u' ', 0, 0).toInt());
    }
    return lines;
}

// Every line of Unicode's LineBreakTest.txt: "× 0023 ÷ 0020 ×" marks the
// places; the first and last marks are the ends of the text, not places.
TEST(LineBreakConformance, UnicodeTestFile) {
    QFile file(dataPath("LineBreakTest.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QSet<int> listed = expectedDifferences();
    ASSERT_FALSE(listed.isEmpty());
    QSet<int> differing;
    int lineNumber = 0;
    int cases = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).section(u'#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        ++cases;
        QString text;
        QStringList expected;
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        for (int i = 0; i < fields.size(); ++i) {
            const QString &field = fields[i];
            if (field == QStringLiteral("÷")) {
                if (i > 0 && i + 1 < fields.size())
                    expected << QString::number(text.size());
            } else if (field != QStringLiteral("×")) {
                const char32_t cp = field.toUInt(nullptr, 16);
                text += QString::fromUcs4(&cp, 1);
            }
        }
        QStringList actual;
        for (const auto &b : lineBreaks(text))
            actual << QString::number(b.offset);
        if (actual != expected) {
            differing.insert(lineNumber);
            EXPECT_TRUE(listed.contains(lineNumber))
                << "line " << lineNumber << ": " << line.toStdString() << "\n  expected "
                << expected.join(u' ').toStdString() << "\n  actual   "
                << actual.join(u' ').toStdString();
        }
    }
    EXPECT_GT(cases, 7000);
    for (int n : listed)
        EXPECT_TRUE(differing.contains(n)) << "line " << n << " is listed but now agrees";
}

} // namespace
} // namespace ivra::latex
