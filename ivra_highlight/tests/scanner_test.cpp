/*
 * Feeds small texts to the highlighter and checks the runs, segments and scope ids that come back.
 * Several cases flatten the result with test::spans, which joins pieces with |, shows a line break
 * as \n and writes a piece as text=scope, with - for no scope. The later cases build small
 * grammars of their own to reach deep nesting, empty matches, captures and runaway backtracking.
 */
#include "highlight_harness.h"

#include "ivra_highlight/languages/dsl.h"
#include "ivra_highlight/src/engine/fast_match.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace ivra::highlight;
using namespace ivra::highlight::dsl;

TEST(Scanner, EmptyTextAndNoMatches)
{
    const HighlightResult empty = test::highlightWith(QStringLiteral("python"), QString());
    EXPECT_EQ(empty.runCount(), 0);
    // An empty text still counts as one line, although it has no runs and that line yields no
    // segments.
    EXPECT_EQ(empty.lineCount(), 1);
    int segments = 0;
    empty.forEachSegment(0, [&](qsizetype, qsizetype, int) { ++segments; });
    EXPECT_EQ(segments, 0);

    const HighlightResult plain = test::highlightWith(QStringLiteral("plaintext"), QStringLiteral("a\nb"));
    // With no match the whole text is a single run under scope 0, line break included: runs may
    // cross lines, while segments are cut per line.
    EXPECT_EQ(plain.runCount(), 1);
    EXPECT_EQ(plain.runScopes()[0], 0);
}

TEST(Scanner, UnclosedBlockCommentRunsToTheEnd)
{
    EXPECT_EQ(test::spans(test::highlightWith(QStringLiteral("c"), QStringLiteral("x /* a\nb"))).toStdString(),
              "x =-|/* a=comment|\\n|b=comment");
}

TEST(Scanner, CrLfLinesLeaveOutTheCarriageReturn)
{
    const HighlightResult r = test::highlightWith(QStringLiteral("json"), QStringLiteral("1\r\n2"));
    EXPECT_EQ(r.lineCount(), 2);
    EXPECT_EQ(r.lineEnd(0), 1);
    EXPECT_EQ(test::spans(r).toStdString(), "1=number|\\n|2=number");
}

TEST(Scanner, ScopeIds)
{
    ScopeTable t;
    const int s = t.nameId(QStringLiteral("string"));
    const int e = t.nameId(QStringLiteral("string.escape"));
    // An id stands for a path and not for a name: e under a and e under the root 0 differ, while
    // pushing e under a again gives b back.
    const int a = t.push(0, s);
    const int b = t.push(a, e);
    const int c = t.push(0, e);
    EXPECT_NE(b, c);
    EXPECT_EQ(t.push(a, e), b);
    // A parent has a lower id than its child. CodeStyles::of depends on this when it resolves
    // styles in ascending id order.
    EXPECT_LT(t.parent(b), b);
    EXPECT_EQ(t.path(b), QStringList({QStringLiteral("string"), QStringLiteral("string.escape")}));
}

TEST(Scanner, FencedBlocksEmbedTheNamedLanguage)
{
    const QString md = QStringLiteral("# T\n```rust\nlet s = \"open\n```\nafter\n~~~nosuch\nx\n~~~\n");
    const QString got = test::spans(test::highlightWith(QStringLiteral("markdown"), md));
    // The fence closes the block although the rust string is still open.
    EXPECT_NE(got.indexOf(QStringLiteral("let=keyword")), -1) << got.toStdString();
    EXPECT_NE(got.indexOf(QStringLiteral("```=code|\\n|after")), -1) << got.toStdString();
    // A fence naming an unknown language keeps its body as code instead of failing.
    EXPECT_NE(got.indexOf(QStringLiteral("x=code")), -1) << got.toStdString();
}

TEST(Scanner, RegionsNestAtMost512Deep)
{
    // The region includes its own grammar, so each ( opens one level deeper inside the last.
    const GrammarPtr g = Grammar::make(
        {.name = QStringLiteral("deep"),
         .rules = {region({.begin = QStringLiteral("\\("), .end = QStringLiteral("\\)"), .scope = QStringLiteral("meta"),
                           .content = {include(QStringLiteral("$self"))}})}});
    const QString text = QString(2000, QLatin1Char('(')) + QString(2000, QLatin1Char(')'));
    Highlighter h;
    const HighlightResult r = h.highlight(text, *g);
    EXPECT_EQ(r.runEnds()[std::size_t(r.runCount() - 1)], text.size());
    // One scope per bracket would need over 2000 entries, so the bound shows that the depth stops
    // growing; the check before it shows that the text is still covered to its end.
    EXPECT_LE(r.scopeTable()->size(), 514);
}

TEST(Scanner, RepeatedEmptyMatchesMoveOn)
{
    // Both rules match without taking a character: the region opens and closes before the same a,
    // and the token is a bare lookahead. A scanner that stayed where such a match ended would loop
    // forever.
    const GrammarPtr g = Grammar::make(
        {.name = QStringLiteral("empty"),
         .rules = {region({.begin = QStringLiteral("(?=a)"), .end = QStringLiteral("(?=a)"), .scope = QStringLiteral("meta")}),
                   tok(QStringLiteral("(?=b)"), QStringLiteral("number"))}});
    Highlighter h;
    const HighlightResult r = h.highlight(QStringLiteral("aab"), *g);
    EXPECT_EQ(r.runEnds()[std::size_t(r.runCount() - 1)], 3);
}

// Capture groups are placed where the match put them, not where their text
// first occurs in the match.
TEST(Scanner, CapturesArePlacedByTheirOffsets)
{
    const GrammarPtr g = Grammar::make(
        {.name = QStringLiteral("caps"),
         .rules = {tok(QStringLiteral("(\\w+)=(\\w+)"), QString(), {{1, QStringLiteral("property")}, {2, QStringLiteral("string")}}),
                   tok(QStringLiteral("a(a)"), QString(), {{1, QStringLiteral("keyword")}})}});
    Highlighter on;
    Highlighter off;
    off.setUseDispatch(false);
    for (const Highlighter *h : {&on, &off}) {
        // Group 2 of x=x starts at offset 2 and group 1 of aa at offset 1, while a search for
        // their texts would find both at 0. The token itself has no scope, so the rest of the
        // match shows as -.
        EXPECT_EQ(test::spans(h->highlight(QStringLiteral("x=x"), *g)).toStdString(), "x=property|==-|x=string");
        EXPECT_EQ(test::spans(h->highlight(QStringLiteral("aa"), *g)).toStdString(), "a=-|a=keyword");
    }
}

// A grammar whose expression backtracks without end leaves the rest of the
// line plain and goes on with the next line, in a short time.
TEST(Scanner, StepBudgetLeavesTheRestOfTheLinePlain)
{
    // The text holds no !, so neither invalid rule can match, yet there is a huge number of ways
    // to split 3000 letters among the stars before that is certain.
    const GrammarPtr g = Grammar::make(
        {.name = QStringLiteral("slow"),
         .rules = {tok(QStringLiteral("\\w*\\w*\\w*\\w*\\w*\\w*!"), QStringLiteral("invalid")),
                   tok(QStringLiteral("(?:a|a)*!"), QStringLiteral("invalid")), tok(QStringLiteral("\\d+"), QStringLiteral("number"))}});
    const QString text = QString(3000, QLatin1Char('a')) + QStringLiteral("\n12");
    for (bool dispatch : {true, false}) {
        Highlighter h;
        h.setUseDispatch(dispatch);
        QElapsedTimer t;
        t.start();
        const QString got = test::spans(h.highlight(text, *g));
        EXPECT_LT(t.elapsed(), 5000);
        // Only the end is compared: the number on the next line must still be found, with dispatch
        // on and off.
        EXPECT_TRUE(got.endsWith(QStringLiteral("\\n|12=number"))) << got.right(40).toStdString();
    }
}
