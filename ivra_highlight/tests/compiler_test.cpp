/*
 * Checks how a grammar turns into a compiled root state: the numbering and text of its joined
 * expression, the errors raised for bad rules, and keyword lookup. Each case builds a small
 * grammar with the rule helpers, compiles it, and reads the state directly or runs a highlighter
 * over a short text. The expected strings fix exact group numbers and messages, so a change in how
 * alternatives are wrapped shows up here first.
 */
#include "highlight_harness.h"

#include "ivra_highlight/languages/dsl.h"
#include "ivra_highlight/src/engine/compiler.h"
#include "ivra_highlight/src/engine/regex_util.h"

#include <gtest/gtest.h>

using namespace ivra::highlight;
using namespace ivra::highlight::dsl;

TEST(Compiler, IncludeErrors)
{
    const GrammarPtr cyclic = Grammar::make({.name = QStringLiteral("c"), .rules = {include(QStringLiteral("$self"))}});
    // Compilation has to happen inside the try block. When nothing is thrown, FAIL() records the
    // failure and returns from the whole test, so the later grammars are not tried.
    try {
        CompiledGrammar::of(*cyclic).root();
        FAIL();
    } catch (const GrammarException &e) {
        EXPECT_EQ(e.detail, QStringLiteral("include cycle through \"$self\""));
    }
    const GrammarPtr missing = Grammar::make({.name = QStringLiteral("m"), .rules = {include(QStringLiteral("nope"))}});
    try {
        CompiledGrammar::of(*missing).root();
        FAIL();
    } catch (const GrammarException &e) {
        EXPECT_EQ(e.detail, QStringLiteral("unknown include \"nope\""));
        EXPECT_EQ(e.grammar, QStringLiteral("m"));
    }
    const GrammarPtr invalid = Grammar::make({.name = QStringLiteral("i"), .rules = {tok(QStringLiteral("(a"))}});
    try {
        CompiledGrammar::of(*invalid).root();
        FAIL();
    } catch (const GrammarException &e) {
        // Just the prefix is compared, because the rest of the message describes the pattern error
        // itself.
        EXPECT_TRUE(e.detail.startsWith(QStringLiteral("invalid pattern /(a/: "))) << e.detail.toStdString();
    }
    // $self inside a region's content is no cycle.
    const GrammarPtr nested = Grammar::make(
        {.name = QStringLiteral("n"),
         .rules = {region({.begin = QStringLiteral("\\("), .end = QStringLiteral("\\)"), .content = {include(QStringLiteral("$self"))}})}});
    EXPECT_NO_THROW(CompiledGrammar::of(*nested).root());
}

TEST(Compiler, GroupIndexesAndShiftedBackReferences)
{
    // The first rule gives group 2 a scope, so its groups must stay capturing. The second refers
    // to its own group, and the third has groups that nothing uses.
    const GrammarPtr g = Grammar::make({.name = QStringLiteral("g"),
                                        .rules = {tok(QStringLiteral("(a)(b)(c)"), {}, {{2, QStringLiteral("keyword")}}),
                                                  tok(QStringLiteral("(x)\\1[\\1]")), tok(QStringLiteral("(y)(?<n>z)(?<=q)")),
                                                  tok(QStringLiteral("w"))}});
    CompiledState &root = CompiledGrammar::of(*g).root();
    ASSERT_EQ(root.alternatives.size(), 4u);
    EXPECT_EQ(root.alternatives[0]->groupIndex, 1);
    // Groups are counted across the joined expression: wrapper 1 holds a, b and c as 2 to 4, so
    // the next wrapper is 5 and its x is group 6.
    EXPECT_EQ(root.alternatives[1]->groupIndex, 5);
    // An alternative whose groups nobody reads keeps only its wrapper group
    // (unless it refers to them).
    EXPECT_EQ(root.alternatives[2]->groupIndex, 7);
    EXPECT_EQ(root.alternatives[3]->groupIndex, 8);
    // The reference \1 moves by its wrapper's index, 1 + 5 = 6. Inside a character class \1 is no
    // back-reference and stays as written.
    EXPECT_EQ(root.combinedText, QStringLiteral("((a)(b)(c))|((x)\\6[\\1])|((?:y)(?:z)(?<=q))|(w)"));
    EXPECT_EQ(toString(root.alternatives[0]->kind), QStringLiteral("AlternativeKind.token"));
}

TEST(Compiler, RegexUtilities)
{
    // All digits of a reference are read as one number, so \12 shifted by 3 becomes \15, while \d
    // and the class are left alone.
    EXPECT_EQ(shiftBackrefs(QStringLiteral("\\12\\d[\\2]"), 3), QStringLiteral("\\15\\d[\\2]"));
    EXPECT_EQ(shiftBackrefs(QStringLiteral("\\1"), 0), QStringLiteral("\\1"));
    const auto groups = [](int d) { return d == 1 ? QStringLiteral("a.b") : QString(); };
    // The captured text goes in escaped, so the dot of "a.b" matches a plain dot and not any
    // character.
    EXPECT_EQ(substituteBeginRefs(QStringLiteral("\\1$"), groups), QStringLiteral("a\\.b$"));
    // Here a reference is a single digit: \12 is group 1 followed by a literal 2. Group 2 is empty
    // and vanishes, and \n is kept.
    EXPECT_EQ(substituteBeginRefs(QStringLiteral("\\2\\n\\12"), groups), QStringLiteral("\\na\\.b2"));
    EXPECT_EQ(countGroups(QStringLiteral("(a)(?:b)(?<n>c)"), false, QStringLiteral("t")), 2);
}

TEST(Compiler, EmptyGrammarHasNoCombinedExpression)
{
    const GrammarPtr g = Grammar::make({.name = QStringLiteral("plain")});
    CompiledState &root = CompiledGrammar::of(*g).root();
    // With no rules there is nothing to join, so both the expression and the dispatch are null,
    // and the text comes out as one run of scope 0.
    EXPECT_EQ(root.combined(), nullptr);
    EXPECT_EQ(root.dispatch, nullptr);
    Highlighter h;
    const HighlightResult r = h.highlight(QStringLiteral("anything"), *g);
    EXPECT_EQ(r.runCount(), 1);
    EXPECT_EQ(r.runScopes()[0], 0);
}

TEST(Compiler, KeywordsIgnoringCase)
{
    const GrammarPtr g = Grammar::make({.name = QStringLiteral("k"),
                                        .rules = {keywords({{QStringLiteral("keyword"), words("select from")}}, kWord)},
                                        .ignoreCase = true});
    Highlighter h;
    EXPECT_EQ(test::spans(h.highlight(QStringLiteral("SELECT x From"), *g)).toStdString(),
              "SELECT=keyword| x =-|From=keyword");
    CompiledState &root = CompiledGrammar::of(*g).root();
    // The arguments are the text and a half-open range, so 1 to 7 picks "SeLeCt" out of the longer
    // text.
    EXPECT_EQ(root.alternatives[0]->keywords->scopeOf(u"xSeLeCt", 1, 7), QStringLiteral("keyword"));
    EXPECT_EQ(root.alternatives[0]->keywords->scopeOf(u"selects", 0, 7), std::nullopt);
}

// Without a dispatch the producing alternative comes from the combined
// match (with the last-hit table), with one the same alternative wins.
TEST(Compiler, DispatchAndCombinedSearchAgree)
{
    // The order of rules matters: "#!" at a line start fits the first two rules and the earlier
    // one wins. The last rule matches empty text and leaves no segment.
    const GrammarPtr g = Grammar::make({.name = QStringLiteral("d"),
                                        .rules = {tok(QStringLiteral("^#!.*$"), QStringLiteral("meta")),
                                                  tok(QStringLiteral("#.*$"), QStringLiteral("comment")),
                                                  tok(QStringLiteral("\\d+"), QStringLiteral("number")),
                                                  tok(QStringLiteral("$"), QStringLiteral("invalid"))}});
    const QString text = QStringLiteral("#!sh\nx #!a 12\n#!b");
    Highlighter on;
    Highlighter off;
    off.setUseDispatch(false);
    const QString a = test::spans(on.highlight(text, *g));
    EXPECT_EQ(a, test::spans(off.highlight(text, *g)));
    // In the second line "#!a 12" is not at a line start, so it falls to the comment rule, which
    // also swallows the digits.
    EXPECT_EQ(a.toStdString(), "#!sh=meta|\\n|x =-|#!a 12=comment|\\n|#!b=meta");
}
