/*
 * Tests the line breaker with written-out cases, with direct calls of its rule functions and with
 * two wider comparisons. In the first, placeByPlace derives the breaks in the plainest way and
 * must agree with lineBreaks on random texts. It takes classes and pair rules from the library, so
 * the outcome of the rules is checked separately, against Unicode's own test file. There a
 * committed list names the lines that may differ, and the list itself must stay exact.
 */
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

// Gives offsets separated by spaces, with "!" after a mandatory break, as in "2!".
QString joined(const std::vector<LineBreakOpportunity> &breaks) {
    QStringList parts;
    for (const auto &b : breaks)
        parts << b.toString();
    return parts.join(u' ');
}

struct LineBreakCase {
    const char *name;
    QString text;
    const char *expected;
};

class LineBreaksCase : public testing::TestWithParam<LineBreakCase> {};

TEST_P(LineBreaksCase, Opportunities) {
    const LineBreakCase &c = GetParam();
    EXPECT_EQ(joined(lineBreaks(c.text)).toStdString(), c.expected) << c.name;
}

// Offsets count UTF-16 units and the ends of the text are not reported. Each regional indicator
// takes two units, so four of them break after the second, at 4; a combining mark after the first
// moves that break to 5.
const LineBreakCase kLineBreakCases[] = {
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

INSTANTIATE_TEST_SUITE_P(LineBreaks, LineBreaksCase, testing::ValuesIn(kLineBreakCases),
                         [](const testing::TestParamInfo<LineBreakCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(LineBreakTable, FirstRowsAndVersion) {
    EXPECT_EQ(lineBreakClassOf(0x0000), LineBreakClass::CM);
    EXPECT_EQ(lineBreakClassOf(0x0009), LineBreakClass::BA);
    EXPECT_EQ(lineBreakClassOf(0x0085), LineBreakClass::NL);
    EXPECT_EQ(lineBreakClassOf(0x00A3), LineBreakClass::PR);
    // The class XX stands for code points the table does not assign. These neighbours fix which
    // edition of Unicode the table follows: 08C7 is assigned, 08C8 is not.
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
    // Looking left from index 3, the spaces at 2 and 1 are skipped and the opening bracket at 0 is
    // found. That is why the pair rule below forbids a break after the spaces in "( word". With
    // nothing but spaces there is no class to return.
    EXPECT_EQ(detail::beforeSpaces(resolved, 3), C::OP);
    EXPECT_EQ(detail::beforeSpaces({C::SP, C::SP}, 2), std::nullopt);
    EXPECT_EQ(detail::pairRule(resolved, resolved, 3, C::SP, C::AL, 0), BreakRule::noBreak);
    const std::vector<C> ri = {C::RI, C::RI, C::RI};
    // The last argument counts the regional indicators before the place. After one, the next
    // completes a pair and must stay with it; after two, a new pair begins and a break is allowed.
    EXPECT_EQ(detail::pairRule(ri, ri, 1, C::RI, C::RI, 1), BreakRule::noBreak);
    EXPECT_EQ(detail::pairRule(ri, ri, 2, C::RI, C::RI, 2), BreakRule::allowed);
    // A hyphen between ordinary letters allows a break, as in "ab-cd". After a Hebrew letter it
    // does not, so the rule must look two places back, beyond the pair it is given.
    const std::vector<C> hebrew = {C::HL, C::HY, C::AL};
    EXPECT_EQ(detail::pairRule(hebrew, hebrew, 2, C::HY, C::AL, 0), BreakRule::noBreak);
    const std::vector<C> lines = {C::CR, C::LF, C::AL};
    // CR and LF count as one line end: no break between them, a mandatory one after the LF.
    EXPECT_EQ(detail::pairRule(lines, lines, 1, C::CR, C::LF, 0), BreakRule::noBreak);
    EXPECT_EQ(detail::pairRule(lines, lines, 2, C::LF, C::AL, 0), BreakRule::mandatory);
}

// The breaker against the rules applied place by place, as written: every
// class resolved first, then each place judged on its own.  Regional
// indicators count only where the text has one (a mark on an indicator
// does not add to the count).
std::vector<LineBreakOpportunity> placeByPlace(const QString &text) {
    using C = LineBreakClass;
    // Two lists are kept because a mark takes its base's class in the resolved one, while the raw
    // one still shows that it is a mark. The offsets map a code point's index back to UTF-16.
    std::vector<C> raw, resolved;
    std::vector<int> offsets;
    for (int i = 0; i < text.size();) {
        offsets.push_back(i);
        char32_t cp = text[i].unicode();
        // A surrogate without its partner is kept as a unit of its own, so broken text still gets
        // one class per position.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        C c = lineBreakClassOf(cp);
        // These classes are settled before any rule is applied. Complex-script letters (SA) count
        // as ordinary letters, which is why the Thai run in the cases above has no break.
        if (c == C::AI || c == C::SG || c == C::XX || c == C::SA)
            c = C::AL;
        else if (c == C::CJ)
            c = C::NS;
        raw.push_back(c);
    }
    const auto noBase = [](C c) {
        return c == C::BK || c == C::CR || c == C::LF || c == C::NL || c == C::SP || c == C::ZW;
    };
    for (size_t j = 0; j < raw.size(); ++j) {
        const bool mark = raw[j] == C::CM || raw[j] == C::ZWJ;
        // A mark takes the resolved class of the character before it, so several marks in a row
        // all pass on the class of their base. At the start, or after a space or line end, there
        // is no base and it counts as a letter.
        resolved.push_back(!mark ? raw[j] : j == 0 || noBase(resolved[j - 1]) ? C::AL : resolved[j - 1]);
    }
    std::vector<LineBreakOpportunity> out;
    for (int j = 1; j < int(raw.size()); ++j) {
        // A mark stays attached to its base, so there is no break before it. A mark without a base
        // is judged like a letter.
        if ((raw[j] == C::CM || raw[j] == C::ZWJ) && !noBase(resolved[j - 1]))
            continue;
        int ri = 0;
        // The walk follows the resolved classes, so a mark does not end the run of indicators, but
        // just the raw ones are counted. For indicator, mark, indicator, indicator the count
        // before the last is 2, which allows a break there.
        for (int k = j - 1; k >= 0 && resolved[k] == C::RI; --k)
            ri += raw[k] == C::RI ? 1 : 0;
        const detail::BreakRule rule = detail::pairRule(resolved, raw, j, resolved[j - 1], resolved[j], ri);
        if (rule != detail::BreakRule::noBreak)
            out.push_back({offsets[j], rule == detail::BreakRule::mandatory});
    }
    return out;
}

TEST(LineBreakConformance, AgreesWithTheRulesPlaceByPlace) {
    // One code point of every class (the first the table gives it), with
    // spaces, marks and joiners more often, in short random texts: every
    // pair of classes and the contexts the rules read around them.
    std::vector<QString> pool;
    QSet<int> classes;
    for (char32_t cp = 0; cp <= 0x10FFFF && classes.size() < 42; ++cp) {
        // A lone surrogate is not a valid code point for fromUcs4; one is added to the pool by
        // hand below.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const int c = static_cast<int>(lineBreakClassOf(cp));
        if (!classes.contains(c)) {
            classes.insert(c);
            pool.push_back(QString::fromUcs4(&cp, 1));
        }
    }
    ASSERT_EQ(classes.size(), 42) << "every class but the surrogates'";
    pool.push_back(QString(QChar(0xD800)));
    // Repeated entries raise the odds of being drawn, since the pool is sampled evenly.
    for (const char16_t *extra : {u" ", u" ", u"\u0301", u"\u200D", u"\U0001F1E6", u"-", u"\u05D0", u"a", u"Z", u"ab"})
        pool.push_back(QString::fromUtf16(extra));
    // The fixed seed makes each run test the same texts, so a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits by design of the generator, and the shift drops the low
    // bits, which vary least.
    quint32 seed = 37;
    const auto next = [&seed](quint32 bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    for (int n = 0; n < 20000; ++n) {
        QString text;
        // Two to seven pool entries: short enough to read in a failure, long enough for rules that
        // look beyond the pair.
        const int length = 2 + int(next(6));
        for (int i = 0; i < length; ++i)
            text += pool[next(quint32(pool.size()))];
        // Code units are printed in hex because marks, joiners and lone surrogates cannot be read
        // in a failure message.
        QStringList units;
        for (QChar u : text)
            units << QString::number(u.unicode(), 16);
        ASSERT_EQ(joined(lineBreaks(text)).toStdString(), joined(placeByPlace(text)).toStdString()) << units.join(u' ').toStdString();
    }
}

// Line numbers of the Unicode test file where this breaker deliberately
// answers otherwise, from the committed list (number, then a reason).
QSet<int> expectedDifferences() {
    QSet<int> lines;
    QFile file(dataPath("linebreak_differences.txt"));
    // A file that cannot be opened gives an empty set, which the caller's check for a non-empty
    // list turns into a failure.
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
        // Counted before blank and comment lines are skipped, so the numbers agree with those in
        // the committed list.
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
                // In "× 0023 ÷ 0020 ×" the inner mark comes when the text holds one unit, so the
                // expected offset is 1. A mark in the first or last field is an end of the text
                // and is left out.
                if (i > 0 && i + 1 < fields.size())
                    expected << QString::number(text.size());
            } else if (field != QStringLiteral("×")) {
                const char32_t cp = field.toUInt(nullptr, 16);
                text += QString::fromUcs4(&cp, 1);
            }
        }
        // Compares offsets only, since the file's marks do not tell mandatory breaks from optional
        // ones.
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
    // Keeps a truncated test file from passing with few cases.
    EXPECT_GT(cases, 7000);
    // The list is checked in the other direction too: an entry whose line now agrees must be
    // removed, or it would hide a later change.
    for (int n : listed)
        EXPECT_TRUE(differing.contains(n)) << "line " << n << " is listed but now agrees";
}

} // namespace
} // namespace ivra::latex
