/*
 * Tests markdown display at three levels: masking of inline patterns in plain strings, the
 * incremental view that splits a source into segments and reuses unchanged ones, and the widget
 * whose boxes are laid out and painted. A typical test passes text through update() or
 * setMarkdown(), changes it, and compares counters, segments, span dumps or box addresses before
 * and after. Counters keep adding up, so tests reset them or subtract an earlier reading. Reveal
 * is driven by hand with onTick(), while deferred layout and timers advance only when the event
 * loop runs.
 */
#include "runemark/view/markdown_view.h"

#include "runemark/view/code_field.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/rich_text.h"
#include "runemark/view/runemark_canvas.h"

#include "view_test_support.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace runemark;

namespace {

// The angle brackets come from the builder alone, so "<@ann>" in the output proves that the
// pattern's builder ran, where a bare "@ann" is just source text.
InlinePatternPtr bracketedMentionPattern()
{
    return std::make_shared<InlinePattern>(
        orvane::EcmaRegex(QStringLiteral("@ann")),
        [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &) {
            return textSpan(QStringLiteral("<") + m.text() + QStringLiteral(">"));
        },
        QSet<MarkdownScope>{MarkdownScope::Content, MarkdownScope::Heading, MarkdownScope::TableCell});
}

TEST(MaskTest, OpaqueRegionsAndShownText)
{
    const std::vector<InlinePatternPtr> patterns{bracketedMentionPattern()};
    // The token is made from the pattern's position in the list, 0 here, and the matched text.
    // Finding it in the masked string means the mention was replaced; not finding it means the
    // mention was left as code or formula.
    const QString token = patternToken(0, QStringLiteral("@ann"));
    struct Case {
        const char *name;
        const char *text;
        bool masked;
    };
    // The harder rows are about which delimiters pair up. In "` x `` @ann `" the double run can't
    // close a single backtick, so the code reaches the last one and covers the mention. In "`
    // @ann\n\n`" the blank line ends the paragraph first, so there is no code and the mention is
    // masked. A fence cuts in the same way: the backtick before it does not pair with the one
    // after it.
    const Case cases[] = {
        {"plain text", "hi @ann", true},
        {"backtick fence", "```\n@ann\n```", false},
        {"tilde fence", "~~~\n@ann\n~~~", false},
        {"open fence", "```\n@ann", false},
        {"tilde line inside a backtick fence", "```\n~~~\n@ann\n```", false},
        {"after a tilde fence", "~~~\nx\n~~~\n@ann", true},
        {"display formula on its own line", "\\[\n@ann\n\\]", false},
        {"inline code", "see `@ann` here", false},
        {"double backtick code", "see `` x @ann ` `` here", false},
        {"inline formula", "see \\(@ann\\) here", false},
        {"one-line display formula", "see \\[@ann\\] here", false},
        {"after inline code", "`x` @ann", true},
        {"unclosed backtick", "` @ann", true},
        {"code closing only after a blank line", "` @ann\n\n`", true},
        {"wider run before the closing run", "` x `` @ann `", false},
        {"formula closing only after a blank line", "\\( @ann\n\n\\)", true},
        {"one-line display formula broken by a line end", "x \\[ @ann\nb \\]", true},
        {"code after an unclosed formula", "\\( `@ann`", false},
        {"escaped backtick", "\\`@ann`", true},
        {"code in the paragraph after an unclosed one", "` a\n\nb `@ann`", false},
        {"formula in the paragraph after an unclosed one", "\\( a\n\nb \\(@ann\\)", false},
        {"formula after a fence", "```\nx\n```\n\\(@ann\\)", false},
        {"code cut off by a fence", "`a\n```\nx\n```\n@ann`", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString masked = maskInlinePatterns(QString::fromUtf8(c.text), patterns);
        EXPECT_EQ(masked.contains(token), c.masked) << masked.toStdString();
    }
}

// Both patterns match at position 0, and the list order decides, not the length of the match. With
// "@ann" first the token takes in the whole text; with "@an" first it takes three characters and
// the "n" stays behind. The winner is at index 0 in both calls.
TEST(MaskTest, EarlierPatternWinsAtTheSameStart)
{
    auto other = std::make_shared<InlinePattern>(orvane::EcmaRegex(QStringLiteral("@an")), InlinePattern::Builder{},
                                                 QSet<MarkdownScope>{});
    const QString masked = maskInlinePatterns(QStringLiteral("@ann"), {bracketedMentionPattern(), other});
    EXPECT_EQ(masked, patternToken(0, QStringLiteral("@ann")));
    EXPECT_EQ(maskInlinePatterns(QStringLiteral("@ann"), {other, bracketedMentionPattern()}),
              patternToken(0, QStringLiteral("@an")) + u'n');
}

// The widget's accessible name is the arriving text while it arrives (when
// a screen reader asks for it), and nothing once the text has stopped.
TEST(MarkdownViewTest, TheAccessibleNameIsClearedWhenTextStopsArriving)
{
    MarkdownView widget;
    widget.resize(400, 300);
    widget.setBuildContext(test::context());
    widget.setMarkdown(QStringLiteral("first"), test::config());
    // Plants an old name so that the next update has something to replace. Without an active
    // screen reader the expected result is an empty name, which would hold trivially if none had
    // been set.
    widget.setAccessibleName(QStringLiteral("an earlier arrival"));
    widget.setMarkdown(QStringLiteral("first\n\nsecond *part*"), test::config());
    ASSERT_TRUE(widget.view().arriving());
    // The name is the shown text, not the source: the emphasis marks are gone and the blank line
    // between the paragraphs has become one line end.
    EXPECT_EQ(widget.accessibleName(), QAccessible::isActive() ? QStringLiteral("first\nsecond part") : QString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !widget.view().arriving(); }, 2000));
    EXPECT_EQ(widget.accessibleName(), QString());
}

// A child that asks for its parent's accessible interface while it goes,
// as the accessibility bridge does for the events of a widget that dies.
struct AskingChild : QWidget {
    using QWidget::QWidget;
    // Runs while the base QWidget destructor deletes the children, when the canvas's own part of
    // the object has already been destroyed.
    ~AskingChild() override
    {
        if (QAccessibleInterface *parent = QAccessible::queryAccessibleInterface(parentWidget())) {
            parentRole = parent->role();
            parentChildren = parent->childCount();
        }
    }
    // Static, because the child is gone by the time the test reads the results. The starting
    // values NoRole and -1 stand for a parent that gave no interface.
    static inline QAccessible::Role parentRole = QAccessible::NoRole;
    static inline int parentChildren = -1;
};

// A canvas's interface goes with the canvas, before its parts are freed:
// while the children of a dying canvas are deleted, asking for its
// interface no longer reaches the canvas's own (which would read the freed
// layout), and the interface asked for before is gone from the cache.
TEST(CanvasAccessibility, TheInterfaceGoesBeforeTheCanvasParts)
{
    auto *canvas = new RunemarkCanvas;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Document);
    iface->childCount();
    // The id is taken before the delete because iface must not be used afterwards, while an id can
    // still be looked up and gives null once its interface has left the cache.
    const QAccessible::Id id = QAccessible::uniqueId(iface);
    // The canvas owns the child as its parent, so deleting the canvas also runs the child's
    // destructor.
    new AskingChild(canvas);
    delete canvas;
    EXPECT_NE(AskingChild::parentRole, QAccessible::Document) << "the canvas's own interface outlived it";
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

// The "\r\n" pairs must become plain line ends for the blank line to split the text, and the two
// spaces after "b" must not end up in the last segment.
TEST(MarkdownViewTest, NormalisesLineEnds)
{
    IncrementalMdView view;
    view.update(normalizeMarkdownSource(QStringLiteral("a\r\n\r\nb  ")).text, test::config());
    view.build(test::context());
    EXPECT_EQ(view.segments(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(MarkdownViewTest, SameTextCostsNothing)
{
    IncrementalMdView view;
    view.update(QStringLiteral("a\n\nb"), test::config());
    const auto first = view.build(test::context());
    // Drops the counts of the first build, so the zeros below speak only for the repeated update
    // and build.
    view.resetCounters();
    view.update(QStringLiteral("a\n\nb"), test::config());
    const auto second = view.build(test::context());
    EXPECT_EQ(view.counters().preparations, 0);
    EXPECT_EQ(view.counters().renders, 0);
    EXPECT_EQ(describeWidget(first), describeWidget(second));
}

// The blank line between "a" and "b" lies inside the fence and must not split it. Only the blank
// line after the closing tildes starts a new segment.
TEST(MarkdownViewTest, TildeFenceIsOneSegment)
{
    IncrementalMdView view;
    view.update(QStringLiteral("~~~\na\n\nb\n~~~\n\nafter"), test::config());
    view.build(test::context());
    EXPECT_EQ(view.segments(), (QStringList{QStringLiteral("~~~\na\n\nb\n~~~"), QStringLiteral("after")}));
}

TEST(MarkdownViewTest, LoneCodeBlockIsShownDirectly)
{
    IncrementalMdView view;
    view.update(QStringLiteral("```\nx\n```"), test::config());
    const QString d = describeWidget(view.build(test::context()));
    EXPECT_FALSE(d.contains("paragraph")) << d.toStdString();
}

// A formula still open at the end of growing text gets its closing delimiter in the segment: "a
// \(x+" becomes "a \(x+ \)". The first update with "a" makes the second one an extension of known
// text.
TEST(MarkdownViewTest, OpenMathIsCompletedWhileGrowing)
{
    IncrementalMdView view;
    view.update(QStringLiteral("a"), test::config());
    view.build(test::context());
    view.update(QStringLiteral("a \\(x+"), test::config());
    view.build(test::context());
    ASSERT_FALSE(view.segments().isEmpty());
    EXPECT_EQ(view.segments().back(), QStringLiteral("a \\(x+ \\)"));
}

// Repeats the seven kinds of block in turn until the text has reached size characters. Blocks are
// added whole, so the result may run over, and the final blank line is trimmed.
QString sampleComment(int size)
{
    const QStringList blocks = {
        QStringLiteral("## Notes on the change"),
        QStringLiteral("The **parser** now keeps `offsets` for *every* node, see https://example.com/docs."),
        QStringLiteral("- first item\n- second item with `code`\n- third"),
        QStringLiteral("```cpp\nint main() { return 0; }\n```"),
        QStringLiteral("> A quoted remark\n> over two lines"),
        QStringLiteral("1. one\n2. two"),
        QStringLiteral("A formula \\(a^2+b^2\\) inline, and a ~~struck~~ word."),
    };
    QString out;
    for (int i = 0; out.size() < size; ++i)
        out += blocks[i % blocks.size()] + QStringLiteral("\n\n");
    return out.trimmed();
}

TEST(MarkdownViewTest, GrowingRebuildsOnlyTheLastSegment)
{
    const QString full = sampleComment(50 * 1024);
    const BuildContext context = test::context();
    IncrementalMdView view;
    // Starts 3000 characters before the end, so the loop takes 3000 one-character steps on top of
    // a document that is already long.
    qsizetype length = full.size() - 3000;
    view.update(full.left(length), test::config());
    view.build(context);
    int checkpoints = 0;
    for (++length; length <= full.size(); ++length) {
        view.resetCounters();
        view.update(full.left(length), test::config());
        const WidgetPtr built = view.build(context);
        // A character appended re-renders at most the segment it lands in
        // (and a new one when it starts one).
        ASSERT_LE(view.counters().renders, 2) << "at length " << length;
        ASSERT_LE(view.counters().parses, 2) << "at length " << length;
        // Comparing with a fresh build is costly, so it is done only at multiples of 997 and at
        // the full length. Among 3000 consecutive lengths at least three are such multiples, and
        // the count checked after the loop shows that the comparison really ran.
        if (length % 997 == 0 || length == full.size()) {
            ++checkpoints;
            // A view that has seen only this prefix is the reference: growing step by step must
            // give the same segments and spans as starting from scratch.
            IncrementalMdView fresh;
            fresh.update(full.left(length), test::config());
            const WidgetPtr expected = fresh.build(context);
            ASSERT_EQ(view.segments(), fresh.segments()) << "at length " << length;
            ASSERT_EQ(view.segmentSpans().size(), fresh.segmentSpans().size());
            for (size_t i = 0; i < view.segmentSpans().size(); ++i)
                ASSERT_EQ(dumpSpans(view.segmentSpans()[i]), dumpSpans(fresh.segmentSpans()[i]))
                    << "segment " << i << " at length " << length;
        }
    }
    EXPECT_GE(checkpoints, 2);
}

// The text stays the same and only the font size differs. All three segments have to be rendered
// again, yet none is parsed again, because parsing does not depend on the style.
TEST(MarkdownViewTest, ConfigurationChangeRerendersEverySegment)
{
    IncrementalMdView view;
    view.update(QStringLiteral("a\n\nb\n\nc"), test::config());
    view.build(test::context());
    view.resetCounters();
    RunemarkConfig bigger = test::config();
    bigger.style.fontSize = 20;
    view.update(QStringLiteral("a\n\nb\n\nc"), bigger);
    view.build(test::context());
    EXPECT_EQ(view.counters().renders, 3);
    EXPECT_EQ(view.counters().parses, 0);
}

// The first mention is ordinary content and goes through the builder; the second is inside inline
// code and keeps its text.
TEST(MarkdownViewTest, MentionsRenderThroughTheirBuilder)
{
    RunemarkConfig cfg = test::config();
    cfg.inlinePatterns = std::vector<InlinePatternPtr>{bracketedMentionPattern()};
    IncrementalMdView view;
    view.update(QStringLiteral("hi @ann and `@ann`"), cfg);
    view.build(test::context());
    ASSERT_EQ(view.segmentSpans().size(), 1u);
    const QString dump = dumpSpans(view.segmentSpans()[0]);
    EXPECT_TRUE(dump.contains("<@ann>")) << dump.toStdString();
    // The private-use character U+E012 must not be left in the spans that are shown.
    EXPECT_FALSE(dump.contains(QChar(0xE012))) << dump.toStdString();
}

TEST(MarkdownViewTest, WidgetShowsText)
{
    MarkdownView widget;
    widget.setBuildContext(test::context());
    widget.setMarkdown(QStringLiteral("# Title\n\nbody"), test::config());
    widget.resize(400, 200);
    EXPECT_GT(widget.heightForWidth(400), 20);
}

} // namespace

namespace {

// The child boxes of the view's column, in order (through the
// accessibility container that wraps it while text arrives).
std::vector<RenderBox *> segmentBoxes(RenderBox &root)
{
    // Goes down through single children until a box has several, which is taken to be the column.
    // The text must therefore have at least two segments, since a lone one would be unwrapped too.
    // Gaps count as boxes: n segments give 2n - 1 entries.
    std::vector<RenderBox *> out;
    root.visitChildren([&](RenderBox &child, QPointF) { out.push_back(&child); });
    if (out.size() == 1 && out[0] != &root)
        return segmentBoxes(*out[0]);
    return out;
}

TEST(MarkdownViewTest, GrowingTextKeepsTheBoxesOfUnchangedSegments)
{
    MarkdownView widget;
    widget.resize(300, 200);
    widget.setBuildContext(test::context());
    widget.setMarkdown(QStringLiteral("first paragraph\n\nsecond"), test::config());
    const auto before = segmentBoxes(*widget.box());
    ASSERT_EQ(before.size(), 3u);  // two segments and the gap between them
    widget.setMarkdown(QStringLiteral("first paragraph\n\nsecond, grown"), test::config());
    // Index 0 is the first segment, 1 the gap and 2 the second segment. Equal addresses mean the
    // box was kept, which is how reuse is told from an equal-looking rebuild.
    const auto after = segmentBoxes(*widget.box());
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]) << "the unchanged segment keeps its box";
    EXPECT_NE(after[2], before[2]);
    // New inherited values build every box anew.
    widget.setBuildContext(test::context(true));
    EXPECT_NE(segmentBoxes(*widget.box())[0], before[0]);
}

// Counts the box itself and everything below it, so a leaf gives 1.
int countBoxes(RenderBox &box)
{
    int n = 1;
    box.visitChildren([&](RenderBox &child, QPointF) { n += countBoxes(child); });
    return n;
}

// Depth-first search for the first code field, or null when there is none. The visitor has no way
// to stop the walk, so once a field is found the remaining children are just skipped.
RenderCodeField *findCodeField(RenderBox &box)
{
    if (auto *field = dynamic_cast<RenderCodeField *>(&box))
        return field;
    RenderCodeField *found = nullptr;
    box.visitChildren([&](RenderBox &child, QPointF) {
        if (!found)
            found = findCodeField(child);
    });
    return found;
}

// The number makes each paragraph's text different from the others. The text ends with a blank
// line, so a caller can append the start of a new paragraph directly.
QString manyParagraphs(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("Paragraph %1 has a few words of text, *some* in **bold**.\n\n").arg(i);
    return text;
}

// A frame of the reveal rebuilds the arriving segment in place: only its
// boxes and the ones around it lay out again, not the whole document.
TEST(MarkdownViewTest, RevealFrameLaysOutOnlyTheRebuiltSegment)
{
    MarkdownView widget;
    widget.resize(400, 300);
    // Set before the first text, so that text is revealed too and has to be ticked through below.
    widget.view().setReveal(true);
    widget.setBuildContext(test::context());
    const QString head = manyParagraphs(40);
    IncrementalMdView &view = widget.view();
    widget.setMarkdown(head + QStringLiteral("last"), test::config());
    qint64 t = 0;
    view.onTick(t);
    // Plays the reveal of the first 41 paragraphs to its end, so that later only the new paragraph
    // is still arriving. The time cap stops the loop after 3750 ticks if the position never
    // reaches the total.
    while (view.engine().wholePosition() < view.total() && t < 60'000'000)
        view.onTick(t += 16'000);
    widget.setMarkdown(head + QStringLiteral("last\n\nthe arriving paragraph has many more words than one frame shows"),
                       test::config());
    view.onTick(t += 16'000);  // the new segment begins: the view is built again
    // These two counters are shared by all boxes and are not reset, so the cost of one frame is
    // the difference between two readings.
    const quint64 breaksBefore = RenderParagraph::lineBreakings();
    const quint64 before = RenderBox::layoutsPerformed();
    view.onTick(t += 16'000);
    const quint64 frame = RenderBox::layoutsPerformed() - before;
    const auto segments = segmentBoxes(*widget.box());
    // The 40 paragraphs of head, "last" and the arriving one make 42 segments, with 41 gaps
    // between them: 83 boxes.
    ASSERT_EQ(segments.size(), 2 * 42u - 1);  // with the gaps
    const int arriving = countBoxes(*segments.back());
    const int all = countBoxes(*widget.box());
    // Guards the meaning of the limit below: it shows something only if the arriving segment is a
    // small part of the document, here less than a tenth.
    ASSERT_GT(all, 10 * (arriving + 2));
    EXPECT_GT(frame, 0u) << "the arriving segment lays out";
    // Its boxes, plus the column and the accessibility container around it.
    EXPECT_LE(frame, quint64(arriving + 2)) << "of " << all << " boxes";
    EXPECT_EQ(RenderParagraph::lineBreakings() - breaksBefore, 1u) << "one paragraph shows more text";
}

// A code field built anew because its own segment changed keeps what the
// user did to the old one: where it was scrolled and the copy button's
// confirmation (with its timer).
struct RebuildCase {
    const char *name;
    bool reveal;
};

// GoogleTest finds this function by the argument's type and prints the case name in its messages.
// No code here calls it, which is why it is marked as possibly unused.
[[maybe_unused]] void PrintTo(const RebuildCase &c, std::ostream *out)
{
    *out << c.name;
}

class CodeFieldRebuildTest : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(CodeFieldRebuildTest, StateSurvivesTheSegmentsRebuild)
{
    installCodeField();
    const bool reveal = GetParam().reveal;
    MarkdownView widget;
    widget.resize(300, 300);
    widget.view().setReveal(reveal);
    widget.setBuildContext(test::context());
    // One line of over 200 characters and 40 further lines make the code much larger than the 300
    // by 300 widget. The field must be able to scroll by more than 40 for the offset checked later
    // to be reached in full.
    QString code = QStringLiteral("```cpp\nint wide = ") + QString(200, u'1') + QStringLiteral(";\n");
    for (int i = 0; i < 40; ++i)
        code += QStringLiteral("int line%1 = %1;\n").arg(i);
    widget.setMarkdown(QStringLiteral("intro"), test::config());
    RenderCodeField *field = nullptr;
    qint64 t = 0;
    if (reveal) {
        // The block arrives with text right after it in its segment, which
        // is revealed frame by frame.
        QString tail;
        for (int i = 0; i < 20; ++i)
            tail += QStringLiteral("more words arriving after the block ");
        widget.setMarkdown(QStringLiteral("intro\n\n") + code + QStringLiteral("```\n") + tail, test::config());
        widget.view().onTick(0);
        // The field is looked up again after each tick, because a tick may rebuild the segment and
        // free the box found before. On leaving, t is already one step past the last tick. The
        // long tail keeps the segment arriving, so that another tick still rebuilds it.
        for (t = 16'000; t < 2'000'000 && !(field && field->maxScroll() > 0); t += 16'000) {
            widget.view().onTick(t);
            field = findCodeField(*widget.box());
        }
    } else {
        // The unclosed block streams in: its segment is built again as it grows.
        widget.setMarkdown(QStringLiteral("intro\n\n") + code, test::config());
        field = findCodeField(*widget.box());
    }
    ASSERT_TRUE(field);
    ASSERT_GT(field->maxScroll(), 40);
    field->scrollBy(40);
    field->copyCode();
    ASSERT_TRUE(field->state().copied);
    // Kept only to compare addresses. After the rebuild it must not be dereferenced.
    const RenderCodeField *old = field;

    if (reveal) {
        widget.view().onTick(t + 16'000);
    } else {
        // The new line is added inside the block that is still unclosed, so it is the field's own
        // segment that changes.
        widget.setMarkdown(QStringLiteral("intro\n\n") + code + QStringLiteral("int more = 1;\n"), test::config());
    }
    RenderCodeField *now = findCodeField(*widget.box());
    ASSERT_TRUE(now);
    EXPECT_NE(now, old) << "the segment was built again";
    EXPECT_EQ(now->scrollOffset(), 40);
    EXPECT_TRUE(now->state().copied);
    EXPECT_EQ(now->copyLabel(), QStringLiteral("Copied!"));
    // The confirmation's timer reaches the new field.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !findCodeField(*widget.box())->state().copied; }, 4000));
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Segments, CodeFieldRebuildTest,
                         ::testing::Values(RebuildCase{"GrowingText", false}, RebuildCase{"Reveal", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A long text is laid out in steps: what is in view at once, the rest in
// later turns of the event loop, ending where a whole layout ends.
TEST(MarkdownViewTest, LongTextIsLaidOutInViewFirstAndCompletedInSteps)
{
    const QString text = manyParagraphs(600);
    // Makes sure the text is above the length from which layout is deferred; otherwise the checks
    // below would test the ordinary path.
    ASSERT_GT(text.size(), MarkdownView::kDeferredLayoutCharacters);
    MarkdownView whole;
    whole.resize(500, 400);
    whole.setBuildContext(test::context());
    whole.setMarkdown(text, test::config());
    // Forces the remaining steps at once, which gives the reference size that the stepwise layout
    // has to reach.
    whole.completeLayout();
    ASSERT_FALSE(whole.layoutPending());
    const QSizeF exact = whole.box()->size();

    // The cache outlives the first widget's layout of this same text. Left filled, it could spare
    // the second widget its line breaking, and the count taken below would say nothing.
    RenderParagraph::clearLayoutCache();
    MarkdownView widget;
    widget.resize(500, 400);
    widget.setBuildContext(test::context());
    const quint64 before = RenderParagraph::lineBreakings();
    widget.setMarkdown(text, test::config());
    const quint64 first = RenderParagraph::lineBreakings() - before;
    EXPECT_TRUE(widget.deferredLayout());
    EXPECT_TRUE(widget.layoutPending());
    EXPECT_GT(first, 0u);
    // The text has 600 paragraphs, so fewer than 200 line breakings means most of them have not
    // been laid out yet.
    EXPECT_LT(first, 200u) << "only the part in view and a screen below it";
    EXPECT_GT(widget.box()->size().height(), 400) << "the rest has estimated heights";
    const QImage shown = widget.grab().toImage();  // paints the laid-out part only
    EXPECT_FALSE(shown.isNull());
    // The remaining steps run from the event loop, so waiting in it is what completes the layout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !widget.layoutPending(); }, 10'000));
    // The estimated heights must all have been replaced by real ones, or the total would differ
    // from the reference.
    EXPECT_EQ(widget.box()->size(), exact);
    EXPECT_EQ(widget.heightForWidth(500), whole.heightForWidth(500));

    // Short texts are laid out whole at once.
    widget.setMarkdown(manyParagraphs(3), test::config());
    EXPECT_FALSE(widget.deferredLayout());
    EXPECT_FALSE(widget.layoutPending());
}

// Reports whether at least one pixel is darker than middle grey, which tells dark text from a
// light, empty background. The search ends at the first such pixel.
bool hasInk(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (qGray(rgb.pixel(x, y)) < 128)
                return true;
    return false;
}

// In a scroll area, as a screen shows a long comment: the part in view is
// painted at once, and once the steps ran any part scrolled to is there.
TEST(MarkdownViewTest, DeferredLayoutInAScrollArea)
{
    QScrollArea area;
    area.resize(500, 300);
    area.setWidgetResizable(true);
    auto *widget = new MarkdownView;
    widget->setBuildContext(test::context());
    // The scroll area takes ownership of the widget, hence the plain new above and no delete.
    area.setWidget(widget);
    area.show();
    widget->setMarkdown(manyParagraphs(600), test::config());
    EXPECT_TRUE(widget->layoutPending());
    EXPECT_TRUE(hasInk(area.viewport()->grab().toImage())) << "the top is shown before the rest is laid out";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !widget->layoutPending(); }, 10'000));
    // The new height reaches the scroll area through events, so they are handled before the
    // widget's height is compared.
    QCoreApplication::processEvents();
    // Widget heights are whole pixels, so a fraction is rounded up: a box 1200.3 high needs 1201.
    const int exact = widget->box() ? int(std::ceil(widget->box()->size().height())) : 0;
    EXPECT_EQ(widget->height(), exact) << "the scroll area took the complete height";
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hasInk(area.viewport()->grab().toImage())) << "the middle is painted";
}

// Counts runs of performLayout(), not calls of layout(). The difference between the two is the
// work that layout() skipped.
class CountingLayouts final : public RenderBox {
public:
    void paint(QPainter &, QPointF) override {}
    int layouts = 0;

protected:
    void performLayout(const BoxConstraints &c) override
    {
        ++layouts;
        size_ = c.constrain(QSizeF(10, 10));
    }
};

// Lays its children out one below the other.
class CountingColumn final : public RenderBox {
public:
    void paint(QPainter &, QPointF) override {}
    // Not owned: the column only points to boxes that the test keeps alive longer than the column.
    std::vector<CountingLayouts *> children;
    int layouts = 0;

protected:
    void performLayout(const BoxConstraints &c) override
    {
        ++layouts;
        // Laying a child out from inside performLayout() is what ties it to the column, so that
        // the child's later request reaches the column as well.
        for (CountingLayouts *child : children)
            child->layout(c);
        size_ = c.constrain(QSizeF(10, 10.0 * double(children.size())));
    }
};

TEST(MarkdownViewTest, LayoutIsSkippedUntilTheBoxOrOneInsideAsksForOne)
{
    CountingLayouts box, other;
    box.layout(BoxConstraints::loose(100));
    // Same constraints and no request in between, so this call does no work. The change from 100
    // to 90 below is enough to cause a new layout without a request.
    box.layout(BoxConstraints::loose(100));
    EXPECT_EQ(box.layouts, 1);
    box.layout(BoxConstraints::loose(90));
    EXPECT_EQ(box.layouts, 2);
    other.requestLayout();  // another box's request leaves this one alone
    box.layout(BoxConstraints::loose(90));
    EXPECT_EQ(box.layouts, 2);
    box.requestLayout();
    box.layout(BoxConstraints::loose(90));
    EXPECT_EQ(box.layouts, 3);

    // A request climbs to the boxes that laid the asking box out; its
    // siblings keep their layout.
    CountingLayouts first, second;
    {
        CountingColumn column;
        column.children = {&first, &second};
        column.layout(BoxConstraints::loose(100));
        second.requestLayout();
        // The constraints have not changed, so only the request made by second can cause this
        // layout. The column runs again and calls layout() on both children, but first has nothing
        // to do and stays at 1.
        column.layout(BoxConstraints::loose(100));
        EXPECT_EQ(column.layouts, 2);
        EXPECT_EQ(first.layouts, 1);
        EXPECT_EQ(second.layouts, 2);
    }
    // The column is gone: a request of a child it laid out reaches no one.
    first.requestLayout();
    // The box was laid out once by the column, and its own request still counts after the column
    // is gone, so this brings it to 2.
    first.layout(BoxConstraints::loose(100));
    EXPECT_EQ(first.layouts, 2);
}

} // namespace
