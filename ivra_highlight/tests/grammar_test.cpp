/*
 * Tests the reusable grammar blocks from two sides: the rules they expand to, and the segments
 * they produce on short texts. The first kind reads the begin and end patterns of a block's
 * region. The second puts the rules into a throwaway grammar, highlights the text and compares the
 * segments in their compact form, where "-" is unstyled text and a path such as "string >
 * string.escape" shows nesting.
 */
#include "highlight_harness.h"

#include "ivra_highlight/languages/dsl.h"
#include "ivra_highlight/src/grammar/grammar.h"

#include <gtest/gtest.h>

using namespace ivra::highlight;
using namespace ivra::highlight::dsl;

namespace {

QString run(const RuleList &rules, const QString &text, bool ignoreCase = false)
{
    const GrammarPtr g = Grammar::make({.name = QStringLiteral("t"), .rules = rules, .ignoreCase = ignoreCase});
    Highlighter h;
    return test::spans(h.highlight(text, *g));
}

const RegionRule &onlyRegion(const BlockRule &b)
{
    EXPECT_EQ(b.expansion().size(), 1u);
    // The cast is unchecked, so pass just blocks that expand to a single region rule.
    return static_cast<const RegionRule &>(*b.expansion().front());
}

} // namespace

TEST(GrammarModel, QuotedStringCloseForms)
{
    const QuotedString doubledGreedy({.quote = QStringLiteral("'"), .doubled = true, .greedyClose = true});
    // The look-ahead keeps the first half of a doubled quote from closing the string, and "|$"
    // ends a single-line string at its line end.
    EXPECT_EQ(onlyRegion(doubledGreedy).end, QStringLiteral("'(?!')|$"));
    const QuotedString greedy({.quote = QStringLiteral("\"\"\""), .multiline = true, .greedyClose = true});
    // A multi-line string has no "|$". With the look-ahead, four quotes in a row close at the last
    // three, and the first belongs to the content.
    EXPECT_EQ(onlyRegion(greedy).end, QStringLiteral("\"\"\"(?!\")"));
    const QuotedString prefixed({.quote = QStringLiteral("\""), .prefix = QStringLiteral("[rb]?"), .escape = QLatin1Char('\\')});
    // The prefix goes into the opening pattern alone; the close stays the bare quote or the line
    // end.
    EXPECT_EQ(onlyRegion(prefixed).begin, QStringLiteral("[rb]?\""));
    EXPECT_EQ(onlyRegion(prefixed).end, QStringLiteral("\"|$"));
}

TEST(GrammarModel, BlocksAtWork)
{
    struct Row {
        const char *name;
        RuleList rules;
        QString text;
        QString spans;
    };
    const QChar bs = QLatin1Char('\\');
    // Neighbouring text of the same scope path shows up as one segment, which is why the nested
    // comment appears whole. In the single-line string row, the second line starts unstyled and
    // its lone quote opens a new string.
    const std::vector<Row> rows = {
        {"single-line string ends at its line", {quoted({.quote = QStringLiteral("\""), .escape = bs})},
         QStringLiteral("\"a\\\"b\nc\""), QStringLiteral("\"a=string|\\\"=string > string.escape|b=string|\\n|c=-|\"=string")},
        {"multi-line string goes on", {quoted({.quote = QStringLiteral("\""), .escape = bs, .multiline = true})},
         QStringLiteral("\"a\nb\" c"), QStringLiteral("\"a=string|\\n|b\"=string| c=-")},
        {"doubled quote", {quoted({.quote = QStringLiteral("'"), .doubled = true})},
         QStringLiteral("'it''s'"), QStringLiteral("'it=string|''=string > string.escape|s'=string")},
        {"numbers with separator", {numbers({.hex = true, .separator = QLatin1Char('_')})},
         QStringLiteral("1_000 0xFF_FF 1_ _1"), QStringLiteral("1_000=number| =-|0xFF_FF=number| 1_ _1=-")},
        {"nested block comment", {blockComment(QStringLiteral("/*"), QStringLiteral("*/"), QStringLiteral("comment"), true)},
         QStringLiteral("/* a /* b */ c */ d"), QStringLiteral("/* a /* b */ c */=comment| d=-")},
        {"flat block comment", {blockComment(QStringLiteral("/*"), QStringLiteral("*/"))},
         QStringLiteral("/* a /* b */ c */"), QStringLiteral("/* a /* b */=comment| c */=-")},
        {"interpolation balances braces",
         {quoted({.quote = QStringLiteral("\""), .extra = {interpolation(QStringLiteral("${"), QStringLiteral("}"), {tok(QStringLiteral("[{}]"), QStringLiteral("punctuation"))})}})},
         QStringLiteral("\"${ {a} }b\""),
         QStringLiteral("\"=string|${ {a} }=string > interpolation|b\"=string")},
        {"interpolation with other close has no balancing",
         {quoted({.quote = QStringLiteral("\""), .extra = {interpolation(QStringLiteral("$("), QStringLiteral(")"), {tok(QStringLiteral("[()]"), QStringLiteral("punctuation"))})}})},
         QStringLiteral("\"$((a))\""),
         QStringLiteral("\"=string|$(=string > interpolation|(=string > interpolation > punctuation|a)=string > interpolation|)\"=string")},
        {"operators with class metacharacters", {operators(QStringLiteral("-]^\\"))},
         QStringLiteral("a-]^\\b"), QStringLiteral("a=-|-]^\\=operator|b=-")},
        {"line comment after space only", {lineComment(QStringLiteral("#"), QStringLiteral("comment"), true)},
         QStringLiteral("a#b #c"), QStringLiteral("a#b =-|#c=comment")},
        {"preprocessor continues over backslash-newline", {preprocessor(QStringLiteral("#"))},
         QStringLiteral("#define A \\\n  1\nx"), QStringLiteral("#define A \\=meta|\\n|  1=meta|\\n|x=-")},
    };
    for (const Row &r : rows)
        EXPECT_EQ(run(r.rules, r.text).toStdString(), r.spans.toStdString()) << r.name;
}

TEST(GrammarModel, SingleLanguageBlocks)
{
    // These sizes pin how many rules each block expands to, so adding or dropping a delimiter or
    // sigil form changes the number here.
    EXPECT_EQ(QuoteLike(QStringLiteral("qw|q"), QStringLiteral("string"), false).expansion().size(), 9u);
    EXPECT_EQ(PercentLiteral(QStringLiteral("[qwis]"), QStringLiteral("string"), false).expansion().size(), 7u);
    EXPECT_EQ(Sigils().expansion().size(), 40u);
    EXPECT_EQ(Grammar::make({.name = QStringLiteral("python")})->toString(), QStringLiteral("Grammar(python)"));
    EXPECT_EQ(QString::fromStdString(GrammarException(QStringLiteral("x"), QStringLiteral("bad")).what()),
              QStringLiteral("GrammarException(x): bad"));
}
