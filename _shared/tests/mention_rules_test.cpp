/*
 * Pins the rules by which "@name" in free text counts as a mention of a member, and what the
 * related helpers make of it: spans to mark, links to put in its place, links already there, and
 * the token still being typed. Tables of input and expected result carry most of the rules, so a
 * new edge case is usually one more row. The length and alphabet of project keys and the form of
 * generated random strings are checked here as well. No state passes from one test to the next.
 */
#include "_shared/model.h"
#include "_shared/utils.h"

#include <gtest/gtest.h>

#include <set>

using namespace orvane;

TEST(MentionRules, MentionsMember)
{
    struct Case {
        const char *text;
        const char *name;
        bool expected;
    };
    // A letter or digit right before "@" rules the mention out, and so does a letter or underscore
    // right after the name, in Cyrillic as in Latin. A hyphen or other punctuation ends the name,
    // so "@Ann-Lee" does mention Ann. Case is ignored and the name's outer spaces are dropped, but
    // a blank name matches nothing, not even a bare "@".
    const std::vector<Case> cases = {
        {"@Ann hi", "Ann", true},
        {"hi @ann", "Ann", true},
        {"hi @ANN, ok", "  ann  ", true},
        {"write to ann@example.com", "example", false}, // inside an e-mail address
        {"x1@Ann", "Ann", false},
        {"@Annabel", "Ann", false},
        {"@Ann_", "Ann", false},
        {"@Ann-Lee", "Ann", true},
        {"@Ann", "", false},
        {"@", "   ", false},
        {"@An", "Ann", false},
        {"(@Иван)", "иван", true},
        {"@Иванов", "Иван", false},
        {"ж@Иван", "Иван", false},
        {"@Ёжик!", "ёжик", true},
        {"@Annabel and @Ann", "Ann", true}, // the first candidate fails, the second matches
    };
    for (const Case &c : cases)
        EXPECT_EQ(mentionsMember(QString::fromUtf8(c.text), QString::fromUtf8(c.name)), c.expected) << c.text << " / " << c.name;
}

TEST(MentionRules, SpansAreUtf16OffsetsOfTheOriginalText)
{
    struct Case {
        const char *text;
        QStringList names;
        QList<TextSpan> expected;
    };
    // Spans are start and exclusive end, and the longest name wins: "@Ann Lee" gives 0 to 8, not 0
    // to 4. In the rocket row the emoji takes two UTF-16 units, the capital letter and the space
    // one each, so the mention starts at 4 and its five units end at 9.
    const std::vector<Case> cases = {
        {"@Ann Lee, hi", {"Ann", "Ann Lee"}, {{0, 8}}},
        {"@Ann and @ann lee", {"Ann Lee", " Ann "}, {{0, 4}, {9, 17}}},
        {"mail a@Ann", {"Ann"}, {}},
        // Astral and combining characters before the mention must not move it;
        // "İ" lower-cases to two characters under full case mapping.
        {"🚀İ @İVAN", {"i̇van", "İvan"}, {{4, 9}}},
        {"@Ивану @Иван", {"Иван"}, {{7, 12}}},
        {"@", {"Ann"}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mentionSpans(QString::fromUtf8(c.text), c.names), c.expected) << c.text;
}

TEST(MentionRules, UpgradeTurnsTypedMentionsIntoLinks)
{
    const QString base = trackerWebBaseUrl();
    // The blank name must never match, and the name with brackets would break the Markdown link
    // text if it were copied as it is.
    const QList<MentionMember> members = {{QStringLiteral("m1"), QStringLiteral("Ann")},
                                          {QStringLiteral("m2"), QStringLiteral("Ann Lee")},
                                          {QStringLiteral("m3"), QStringLiteral("   ")},
                                          {QStringLiteral("m4"), QStringLiteral("A[b]")}};
    struct Case {
        QString text;
        QString expected;
    };
    // The link keeps the spelling typed in the text, not the member's own, and a mention that is
    // already a link is not wrapped again. Brackets are dropped from the link text, so "@a[B]"
    // becomes "[@aB]".
    const std::vector<Case> cases = {
        {QStringLiteral("no mention"), QStringLiteral("no mention")},
        {QStringLiteral("@nobody here"), QStringLiteral("@nobody here")},
        {QStringLiteral("hi @ann lee and @Ann!"),
         QStringLiteral("hi [@ann lee](%1/user/m2) and [@Ann](%1/user/m1)!").arg(base)},
        {QStringLiteral("[@Ann](%1/user/m1) and @Ann").arg(base),
         QStringLiteral("[@Ann](%1/user/m1) and [@Ann](%1/user/m1)").arg(base)},
        {QStringLiteral("@a[B] x"), QStringLiteral("[@aB](%1/user/m4) x").arg(base)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(upgradeMemberMentions(c.text, members), c.expected) << c.text.toStdString();

    // Same lower-cased name: the later member wins.
    EXPECT_EQ(upgradeMemberMentions(QStringLiteral("@bob"), {{QStringLiteral("b1"), QStringLiteral("Bob")},
                                                             {QStringLiteral("b2"), QStringLiteral("BOB")}}),
              QStringLiteral("[@bob](%1/user/b2)").arg(base));
}

TEST(MentionRules, MemberLinks)
{
    const QString base = trackerWebBaseUrl();
    const QString text = QStringLiteral("see [@Ann](%1/user/m1) and [x](https://other.example/user/m2) [@B](%1/user/m 3)").arg(base);
    // The link starts at 4, after "see ". Its length is 7 for "[@Ann](", then the base address,
    // then 9 for "/user/m1)". The link to another site and the one with a space in its id give no
    // span.
    EXPECT_EQ(memberLinkSpans(text), (QList<TextSpan>{{4, 4 + 7 + base.size() + 9}}));
    EXPECT_TRUE(mentionsMemberLink(text, QStringLiteral("m1")));
    EXPECT_FALSE(mentionsMemberLink(text, QStringLiteral("m2")));
    // The id is compared whole: "m" is a mere prefix of "m1" and must not match.
    EXPECT_FALSE(mentionsMemberLink(text, QStringLiteral("m")));
}

TEST(MentionRules, MentionToken)
{
    struct Case {
        const char *text;
        qsizetype cursor;
        std::optional<QString> expected;
    };
    // An empty token and no token differ: a bare "@" before the cursor is a mention just begun,
    // while nullopt means none is being typed. A cursor past the end acts as the end, a negative
    // one finds nothing, and text after the cursor is ignored. Spaces may stand inside the token
    // but not directly after "@".
    const std::vector<Case> cases = {
        {"hi @an", 6, QStringLiteral("an")},
        {"hi @", 4, QString()},
        {"hi @an", 100, QStringLiteral("an")},
        {"hi @an more", 6, QStringLiteral("an")},
        {"hi @ an", 7, std::nullopt},
        {"hi a@an", 7, std::nullopt},
        {"hi @an\nx", 8, std::nullopt},
        {"no at", 5, std::nullopt},
        {"@x", -3, std::nullopt},
        {"@Ann Lee", 8, QStringLiteral("Ann Lee")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mentionToken(QString::fromUtf8(c.text), c.cursor), c.expected) << c.text << " @" << c.cursor;
}

TEST(MentionRules, ProjectKeyRule)
{
    struct Case {
        const char *key;
        bool alphabet;
        bool valid;
    };
    // The alphabet is upper-case Latin letters and digits, and an empty key fails it. A valid key
    // also has 2 to 15 characters: the 15-character row passes, the 16-character row fails on
    // length alone.
    const std::vector<Case> cases = {
        {"AB", true, true},        {"SHOP2024ABCDEFG", true, true}, {"A", true, false},
        {"SHOP2024ABCDEFGH", true, false}, {"Shop", false, false},  {"SH-OP", false, false},
        {"", false, false},        {"ДОМ", false, false},           {"12", true, true},
        {"AB ", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hasProjectKeyAlphabet(QString::fromUtf8(c.key)), c.alphabet) << c.key;
        EXPECT_EQ(isValidProjectKey(QString::fromUtf8(c.key)), c.valid) << c.key;
    }
}

TEST(MentionRules, RandomString)
{
    std::set<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString s = generateRandomString();
        ASSERT_EQ(s.size(), 10);
        // QChar accepts letters of any script, so the bound of 128 is what restricts the string to
        // ASCII.
        for (QChar c : s)
            EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128) << s.toStdString();
        seen.insert(s);
    }
    // A repeated string would leave fewer than 50 entries in the set.
    EXPECT_EQ(seen.size(), 50u);
}
