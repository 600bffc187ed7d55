// The streaming reveal: the reveal clock, span truncation, and the view
// with the reveal switched on (rewinds, hold-back, per-segment rebuilds).

#include "runemark/plusparse/block_parser.h"
#include "runemark/streaming/reveal_engine.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/markdown_view.h"
#include "runemark/view/reveal.h"

#include "view_test_support.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace runemark;

namespace {

// ------------------------------------------------------------ the clock

TEST(RevealEngineTest, RateGrowsWithTheBacklog)
{
    // `backlog` is the number of characters still to reveal, and `expectedStep` how many of them
    // one tick of 0.01 s should reveal.
    struct Case {
        const char *name;
        double backlog, expectedStep;
    };
    // The rate is the larger of 300 characters per second and the backlog divided by 0.4 s. A
    // backlog of 600 gives 1500 per second, so 15 in one tick; 30 would give only 75 and falls
    // back to 300, so 3. At 120 both rules give 300, which pins the point where they meet.
    for (const Case &c : {Case{"small backlog at the base rate", 30, 300 * 0.01},
                          Case{"large backlog caught up in 0.4 s", 600, 1500 * 0.01},
                          Case{"backlog of exactly 120", 120, 3}}) {
        SCOPED_TRACE(c.name);
        RevealEngine e;
        // Puts the position at 100 with nothing pending, so the backlog of the next tick is
        // exactly the one in the case.
        e.snapToEnd(100);
        EXPECT_TRUE(e.tick(100 + c.backlog, 0.01));
        EXPECT_NEAR(e.position(), 100 + c.expectedStep, 1e-9);
    }
    RevealEngine e;
    // A full second at the base rate would cover 300 characters, but the target is 2.
    e.tick(2, 1.0);
    EXPECT_EQ(e.position(), 2) << "never beyond the target";
}

TEST(RevealEngineTest, TickWithoutTimeChangesNothing)
{
    RevealEngine e;
    // Moves part of the way, about 6 of 50 characters, so that the calls below could still change
    // something.
    e.tick(50, 0.02);
    const double position = e.position(), clock = e.clock();
    // With no time passed the new target is ignored too, which is why the target is still 50 at
    // the end.
    e.tick(500, 0);
    e.tick(500, -1);
    EXPECT_EQ(e.position(), position);
    EXPECT_EQ(e.clock(), clock);
    EXPECT_EQ(e.target(), 50);
}

// Follows characters through their two stages: first the position passes them, then their progress
// climbs from 0 to 1 while they settle. The tick returns true as long as either stage has work
// left.
TEST(RevealEngineTest, ProgressAndSettling)
{
    RevealEngine e;
    // Characters present from the start skip the settling: 0 to 39 are complete at once, and 40 is
    // not yet reached.
    e.snapToEnd(40);
    for (qsizetype i = 0; i < 40; ++i)
        ASSERT_EQ(e.progressFor(i), 1) << i;
    EXPECT_EQ(e.progressFor(40), 0);
    EXPECT_FALSE(e.tick(40, 0.016)) << "nothing to reveal, nothing settling";

    // Reveal 10 more characters in one tick: their reveal times spread over
    // it, so the earliest has settled a little and the newest not at all.
    EXPECT_TRUE(e.tick(50, 10.0 / 300));
    EXPECT_EQ(e.wholePosition(), 50);
    EXPECT_GT(e.progressFor(40), 0);
    EXPECT_LT(e.progressFor(40), 1);
    EXPECT_GT(e.progressFor(40), e.progressFor(45));
    EXPECT_EQ(e.progressFor(49), 0);
    EXPECT_EQ(e.progressFor(50), 0);
    EXPECT_TRUE(e.settling());
    // The position is already at the target, so this tick only lets time pass. Its false result is
    // the sign that the clock may stop.
    EXPECT_FALSE(e.tick(50, 0.3)) << "settled after the settle time";
    EXPECT_EQ(e.progressFor(49), 1);
}

TEST(RevealEngineTest, ShrunkTextCountsAsSettled)
{
    RevealEngine e;
    e.tick(50, 1.0);
    ASSERT_EQ(e.position(), 50);
    // The target falls below the position, as when the source is rewritten shorter. The 20
    // characters left were shown before, so they count as settled and do not fade in again.
    e.tick(20, 0.016);
    EXPECT_EQ(e.settledFloor(), 20);
    EXPECT_EQ(e.position(), 50) << "the position never moves back";
    EXPECT_EQ(e.progressFor(19), 1);
    // Going back to the start is possible only through an explicit reset, which clears the settled
    // floor as well.
    e.reset();
    EXPECT_EQ(e.position(), 0);
    EXPECT_EQ(e.settledFloor(), 0);
}

// ------------------------------------------------------------ truncation

InlineSpanList renderedSpans(const QString &markdown)
{
    // Parses and renders with the default test context and config, so an expected dump depends on
    // the markdown alone.
    return PlusparseRenderer::renderDocument(test::context(), parseDocument(markdown), test::config());
}

// Reports every character as fully settled, despite its name, so the tests below see only where
// the spans are cut and no fading.
const auto noProgress = [](qsizetype) { return 1.0; };

// The limit counts visible characters and not markdown source: in "abc **def**" a limit of 5 takes
// the four of "abc " and the "d", skipping the asterisks.
TEST(ApplyRevealTest, CutsTextAndRebuildsBlocks)
{
    struct Case {
        const char *name;
        const char *markdown;
        qsizetype limit;
        const char *expected;
    };
    // Besides the cut position, the full dumps check that the rebuilt spans keep their nesting,
    // styles and kind. Cut inline code, for one, must remain a code span with its background and
    // border, not become plain text.
    const Case cases[] = {
        {"inside a text", "abc **def**", 5,
         R"((t "" {c=#FF000000 sz=14} (t "abc " {c=#FF000000 sz=14})) )"
         R"((t "" {c=#FF000000 sz=14 w=700} (t "" {c=#FF000000 sz=14 w=700} (t "" {c=#FF000000 sz=14 w=700} (t "d")))))"},
        {"negative limit keeps nothing", "abc", -1, ""},
        {"zero keeps nothing", "abc", 0, ""},
        {"whole text kept as it is", "abc", 3, R"((t "" {c=#FF000000 sz=14} (t "abc" {c=#FF000000 sz=14})))"},
        {"inline code keeps its kind", "`abcdef`", 2,
         R"((code "ab" {c=#FF1D1B20 sz=13.16 font="packages/runemark/JetBrainsMono"} )"
         R"(<bg=#1A1D1B20 border=#471D1B20 bw=1 r=4 pad=[0 1 0 1]>))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dump = dumpSpans(applyReveal(Qt::black, noProgress, c.limit, renderedSpans(QString::fromUtf8(c.markdown))));
        EXPECT_EQ(dump, QString::fromUtf8(c.expected));
    }
}

// Cutting a link creates a new span, which must still be a link with the same address and handler,
// so that a half-revealed link already works.
TEST(ApplyRevealTest, LinksKeepTheirTargetAndTapCursor)
{
    RunemarkConfig cfg = test::config();
    cfg.onLinkTap = LinkTapSlot::make([](const QString &, const QString &) {});
    const auto spans = PlusparseRenderer::renderDocument(test::context(), parseDocument(QStringLiteral("[label](https://a.io)")), cfg);
    const auto cut = applyReveal(Qt::black, noProgress, 3, spans);
    ASSERT_EQ(cut.size(), 1u);
    const auto *link = dynamic_cast<const LinkTextSpan *>(cut[0].get());
    ASSERT_TRUE(link) << dumpSpans(cut).toStdString();
    EXPECT_EQ(link->url, "https://a.io");
    EXPECT_TRUE(link->onTap);
    EXPECT_EQ(plainText(*cut[0]), "lab");
}

// A heading is not cut in its finished form. It is built again from the first characters of its
// source, so 3 of the 12 characters give a heading that reads "Hea".
TEST(ApplyRevealTest, RevealableBlocksAreBuiltFromTheirCutSource)
{
    const auto spans = renderedSpans(QStringLiteral("## Heading text"));
    ASSERT_EQ(countRevealCharacters(spans), 12);
    const auto cut = applyReveal(Qt::black, noProgress, 3, spans);
    ASSERT_EQ(cut.size(), 1u);
    const auto *revealable = dynamic_cast<const RevealableSpan *>(cut[0].get());
    ASSERT_TRUE(revealable);
    const QString dump = dumpSpan(*revealable);
    EXPECT_TRUE(dump.contains(R"((t "Hea"))")) << dump.toStdString();
    EXPECT_FALSE(dump.contains("ding")) << dump.toStdString();
}

TEST(ApplyRevealTest, EmbeddedComponentsCountOneAndShowWhole)
{
    // A table is one reveal character, shown as soon as the position passes
    // its start.
    const auto table = renderedSpans(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |"));
    EXPECT_EQ(countRevealCharacters(table), 1);
    EXPECT_TRUE(applyReveal(Qt::black, noProgress, 0, table).empty());
    // Equal dumps mean the table came through untouched; there is no state in which part of a
    // table is shown.
    EXPECT_EQ(dumpSpans(applyReveal(Qt::black, noProgress, 1, table)), dumpSpans(table));
    const auto mixed = renderedSpans(QStringLiteral("ab \\(x\\) cd"));
    // Three for "ab ", one for the formula and three for " cd". A limit of 4 therefore ends right
    // behind the formula.
    EXPECT_EQ(countRevealCharacters(mixed), 7);
    const QString dump = dumpSpans(applyReveal(Qt::black, noProgress, 4, mixed));
    EXPECT_TRUE(dump.contains("(ph")) << dump.toStdString();
    EXPECT_FALSE(dump.contains("cd")) << dump.toStdString();
}

// ------------------------------------------------------------- the view

struct RevealView {
    // Wraps a view that has the reveal on, so each test only supplies text and time.
    IncrementalMdView view;
    BuildContext context = test::context();
    RevealView(const QString &text)
    {
        // Switched on before the first update, so that the constructor's text counts as present
        // from the start and only later text is revealed gradually.
        view.setReveal(true);
        view.update(text, test::config());
        view.build(context);
    }
    // Each update is followed by a build, as on a screen; the tests read segments and notifiers as
    // they are after both.
    void show(const QString &text)
    {
        view.update(text, test::config());
        view.build(context);
    }
    // Runs the clock for `seconds` in frames of 16 ms.
    void run(double seconds)
    {
        // Times are microseconds since the start of a run, and the first call at 0 only sets the
        // starting point. A run of 0.2 s then makes 12 steps, the last at 192000.
        view.onTick(0);
        for (qint64 t = 16'000; t <= qint64(seconds * 1e6); t += 16'000)
            view.onTick(t);
    }
};

TEST(RevealViewTest, TextPresentAtCreationIsShownAtOnce)
{
    RevealView v(QStringLiteral("first\n\nsecond"));
    // The position starts at the end of the text, so nothing is pending and the clock need not
    // run.
    EXPECT_EQ(v.view.engine().position(), double(v.view.total()));
    EXPECT_FALSE(v.view.ticking());
    EXPECT_EQ(v.view.notifiers().size(), 2u);
}

TEST(RevealViewTest, ArrivingTextIsRevealedAndOnlyMovingSegmentsRebuild)
{
    // Each segment is 100 characters long, so that the first lies wholly outside the stretch that
    // is still settling and the second partly inside it.
    const QString first(100, u'a'), second(100, u'b');
    RevealView v(first + QStringLiteral("\n\n") + second);
    const qsizetype before = v.view.total();
    // The blank line between the segments does not count as text to reveal.
    EXPECT_EQ(before, 200);
    v.show(first + QStringLiteral("\n\n") + second + QStringLiteral("\n\nthird part arriving now"));
    EXPECT_TRUE(v.view.ticking());
    EXPECT_EQ(v.view.engine().wholePosition(), before);
    EXPECT_EQ(v.view.visibleCount(v.view.engine().wholePosition()), 2) << "the new segment is not shown yet";
    // The spy is created only now, so requests made while the text was being set up are not
    // counted.
    QSignalSpy rebuilds(&v.view, &IncrementalMdView::rebuildRequested);
    v.view.onTick(0);
    v.view.onTick(16'000);
    // One frame at 300 per second moves 4.8 characters, which carries the position into the third
    // segment. A segment entering needs a rebuild of the view itself, whereas progress within a
    // segment only raises that segment's notifier.
    EXPECT_EQ(rebuilds.count(), 1) << "a new segment begins";
    // Only segments within the last 64 characters are still settling.
    EXPECT_EQ(v.view.notifiers()[0]->value(), 0);
    // With the position near 205, the last 64 characters begin at about 141. That is inside the
    // second segment, 100 to 199, and beyond the first, whose notifier stays at 0.
    EXPECT_EQ(v.view.notifiers()[1]->value(), 1);
    EXPECT_EQ(v.view.notifiers()[2]->value(), 1);
    v.run(0.2);
    EXPECT_EQ(v.view.engine().wholePosition(), v.view.total());
    EXPECT_GT(v.view.notifiers()[2]->value(), 1);
    EXPECT_EQ(v.view.notifiers()[0]->value(), 0);
    // The last characters need time to settle after the position has arrived, so the clock runs on
    // a little longer before it stops.
    v.run(0.5);
    EXPECT_FALSE(v.view.ticking()) << "stops once everything settled";
}

TEST(RevealViewTest, RevealingSegmentIsCutAndRebuiltInPlace)
{
    RevealView v(QStringLiteral("one"));
    v.show(QStringLiteral("one\n\ntwo three four"));
    v.view.onTick(0);
    v.view.onTick(16000);  // 300 per second: 4 characters in
    const WidgetPtr content = v.view.build(v.context);
    const QString dump = describeWidget(content);
    // The segment being revealed is wrapped in a component that listens to its notifier, which is
    // what allows it to change without a new build of the view.
    EXPECT_TRUE(dump.contains(R"((listening)")) << dump.toStdString();
    EXPECT_TRUE(dump.contains(R"((t "two "))")) << dump.toStdString();
    EXPECT_FALSE(dump.contains("three")) << dump.toStdString();
    // The segment's box follows its notifier without a rebuild of the view.
    RenderBoxPtr box = content->createBox(v.context);
    int layouts = 0;
    // Set before the clock runs on, so the count covers the layouts the box asks for by itself as
    // its segment grows.
    box->setLayoutRequest([&] { ++layouts; });
    box->layout(BoxConstraints::loose(400));
    const double narrow = box->size().width();
    v.run(0.3);
    // The view is not built again between the two layouts, so the extra width can only come from
    // the box renewing its own content.
    EXPECT_GT(layouts, 0);
    box->layout(BoxConstraints::loose(400));
    EXPECT_GT(box->size().width(), narrow);
}

// The reveal is never switched on here: added text appears complete in the next build, no clock
// runs and no notifiers are made.
TEST(RevealViewTest, RevealOffShowsEverythingAtOnce)
{
    IncrementalMdView view;
    view.update(QStringLiteral("a"), test::config());
    view.build(test::context());
    view.update(QStringLiteral("a\n\nb c d"), test::config());
    const QString d = describeWidget(view.build(test::context()));
    EXPECT_FALSE(view.ticking());
    EXPECT_TRUE(d.contains(R"("b c d")")) << d.toStdString();
    EXPECT_TRUE(view.notifiers().empty());
}

// Decides whether a changed text continues the reveal or starts it over. What counts is how far
// behind the old position the first difference lies.
TEST(RevealViewTest, RewindRule)
{
    const QString base = QString(1000, u'x');
    struct Case {
        const char *name;
        QString old, next;
        bool rewinds;
    };
    // The old text is 1000 characters. Keeping 900 puts the change 100 back, within 168, so the
    // reveal continues; keeping 800 puts it 200 back and rewinds. The dollar case changes about
    // 300 back and would rewind too, were the two ways of writing a formula not treated as equal.
    const Case cases[] = {
        {"edit within the last 168 characters continues", base, base.left(900) + QStringLiteral("yy"), false},
        {"edit further back rewinds", base, base.left(800) + QStringLiteral("yy"), true},
        {"growth continues", base, base + QStringLiteral("more"), false},
        {"different from the first character rewinds", base, QStringLiteral("y") + base, true},
        {"dollar formula rewritten with backslashes", base.left(700) + QStringLiteral("$x$") + base.left(300),
         base.left(700) + QStringLiteral("\\(x\\)"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RevealView v(c.old);
        const double position = v.view.engine().position();
        // Must hold before the update, or a position of 0 afterwards would not prove a rewind.
        ASSERT_GT(position, 0);
        v.show(c.next);
        EXPECT_EQ(v.view.engine().position() == 0, c.rewinds);
        if (!c.rewinds) {
            EXPECT_EQ(v.view.engine().position(), position);
        }
        EXPECT_TRUE(v.view.ticking());
    }
}

// An unclosed marker at the end would show raw asterisks and then jump to bold once it closes. The
// view leaves that end out until the marker closes or the hold time runs out.
TEST(RevealViewTest, UnfinishedEndIsHeldBackUntilReleased)
{
    RevealView v(QStringLiteral("intro"));
    v.show(QStringLiteral("intro\n\nsome **bold"));
    ASSERT_EQ(v.view.segments().size(), 2);
    EXPECT_EQ(v.view.segments().back(), "some ") << "the open emphasis waits";
    // Growing further keeps what was shown.
    v.show(QStringLiteral("intro\n\nsome **bold words"));
    EXPECT_EQ(v.view.segments().back(), "some ");
    // Measuring starts a little after the text was first held back, so the lower bound below
    // allows 100 ms less than the hold time.
    QElapsedTimer waited;
    waited.start();
    QSignalSpy rebuilds(&v.view, &IncrementalMdView::rebuildRequested);
    // The upper limit makes the loop end with a failed expectation if the release never comes, and
    // not hang.
    while (v.view.segments().back() == "some " && waited.elapsed() < IncrementalMdView::kHoldMs + 2000) {
        // Waiting on the spy runs the event loop, without which the hold timer could not fire. The
        // build afterwards brings the segments up to date.
        rebuilds.wait(100);
        v.view.build(v.context);
    }
    EXPECT_EQ(v.view.segments().back(), "some **bold words") << "released after the hold time";
    EXPECT_GE(waited.elapsed(), IncrementalMdView::kHoldMs - 100);
    // Once the emphasis is closed the text is complete and appears with this update, without
    // another wait.
    v.show(QStringLiteral("intro\n\nsome **bold words**"));
    EXPECT_EQ(v.view.segments().back(), "some **bold words**");
}

TEST(RevealViewTest, LoneOpenDisplayFormulaIsLeftOut)
{
    RevealView v(QStringLiteral("intro"));
    v.show(QStringLiteral("intro\n\n\\["));
    // With nothing before the opening marker there is no part to show, so the segment is missing
    // altogether and not present as an empty one.
    EXPECT_EQ(v.view.segments(), QStringList{QStringLiteral("intro")});
}

// Checks the spoken label that wraps the view when accessible navigation is on and text has been
// added, and that its pieces are kept per segment.
TEST(RevealViewTest, SemanticsLabelWhileTextArrives)
{
    IncrementalMdView view;
    BuildContext context = test::context();
    context.accessibleNavigation = true;
    view.update(QStringLiteral("a"), test::config());
    EXPECT_EQ(describeWidget(view.build(context)).left(7), "(column");
    view.update(QStringLiteral("a **b**\n\n```\ncode\n```\n\nc"), test::config());
    // Sets the counters to zero so the counts below start with the next build.
    view.resetCounters();
    const WidgetPtr built = view.build(context);
    const auto *semantics = dynamic_cast<const SemanticsContainer *>(built.get());
    ASSERT_TRUE(semantics);
    ASSERT_TRUE(semantics->label);
    // The code block is an embedded component: it adds nothing.
    EXPECT_EQ(*semantics->label, "a b\nc");
    // One for each of the three segments, the code block included, although its text is empty.
    EXPECT_EQ(view.counters().spokenTexts, 3);
    view.update(QStringLiteral("a **b**\n\n```\ncode\n```\n\nc d"), test::config());
    view.build(context);
    // Three from before plus one for "c d"; the other two segments are reused.
    EXPECT_EQ(view.counters().spokenTexts, 4) << "only the changed segment's text is made again";
    // Only the context changes, without a text update. The wrapper stays in place and just loses
    // its label.
    context.accessibleNavigation = false;
    const WidgetPtr unlabelled = view.build(context);
    const auto *silent = dynamic_cast<const SemanticsContainer *>(unlabelled.get());
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->label);
}

} // namespace

namespace {

// The reveal on a real widget with its own ticker: the text appears, the
// segment boxes rebuild in place, and the clock stops when all is shown.
TEST(RevealViewTest, WidgetRevealsArrivingTextWithItsTicker)
{
    MarkdownView widget;
    widget.resize(400, 300);
    // Has to come before the first text, which is then shown at once and leaves only the second
    // text to reveal.
    widget.view().setReveal(true);
    widget.setBuildContext(test::context());
    widget.setMarkdown(QStringLiteral("first"), test::config());
    widget.setMarkdown(QStringLiteral("first\n\nsecond paragraph arriving **now**\n\n- an item"), test::config());
    EXPECT_TRUE(widget.view().ticking());
    // Taken before the event loop runs, so the ticker has not yet made room for the new segments.
    const double before = widget.box()->size().height();
    QElapsedTimer waited;
    waited.start();
    // Waiting lets the widget's ticker fire. The limit of 3 s turns a clock that never stops into
    // a failure and not an endless loop.
    while (widget.view().ticking() && waited.elapsed() < 3000)
        QTest::qWait(20);
    EXPECT_FALSE(widget.view().ticking());
    EXPECT_EQ(widget.view().engine().wholePosition(), widget.view().total());
    EXPECT_GT(widget.box()->size().height(), before) << "the revealed segments took their room";
    const QImage shown = widget.grab().toImage();
    EXPECT_FALSE(shown.isNull());
}

} // namespace
