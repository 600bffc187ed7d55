/*
 * Checks paragraphs from the choice of component down to the pixels. Small helpers build spans for
 * placeholders, inline code and tappable text, and `paragraph` turns a span into a render box that
 * is already laid out, which the tests then query for runs, boxes, taps, hover and selection.
 * Positions in the text count characters from 0 with an exclusive end, and an embedded component
 * takes one position. Layouts are kept in a cache shared by all paragraphs, so the tests that
 * count line breakings clear it first and compare the counter before and after.
 */
#include "runemark/view/rich_text.h"

#include "runemark/view/components.h"

#include "view_test_support.h"

using namespace runemark;

namespace {

// An embedded box of a known size, standing on the line's baseline. Tests tell several of them
// apart by their width or height.
InlineSpanPtr ph(double w = 10, double h = 10)
{
    return std::make_shared<PlaceholderSpan>(std::make_shared<SizedBox>(w, h), PlaceholderAlignment::Baseline,
                                             TextBaseline::Alphabetic);
}

// Resolves the full style first and replaces the padding afterwards, so a test can choose padding
// that is easy to see in the boxes.
InlineSpanPtr code(const QString &text, EdgeInsets padding = EdgeInsets::symmetric(0, 1))
{
    InlineCodeStyle s = InlineCodeStyle{}.resolve(ColorScheme::light());
    s.padding = padding;
    return std::make_shared<CodeTextSpan>(text, test::config().style, s);
}

// An empty `action` gives a run that is found but not tappable. The red hover colour is a marker
// that the hover test looks for.
InlineSpanPtr tappable(const QString &text, TapAction action, InlineSpanList children = {})
{
    TextStyle hover;
    hover.color = QColor::fromRgba(0xFFFF0000);
    return std::make_shared<TappableTextSpan>(text, std::nullopt, std::move(children), std::move(action), hover);
}

// Asks for root text, which yields the text component itself without the "noscale" wrapper; with
// the wrapper the cast to `RichText` would give null.
std::unique_ptr<RenderParagraph> paragraph(const InlineSpanPtr &span, double width = 400)
{
    const RunemarkConfig cfg = test::config();
    auto widget = std::dynamic_pointer_cast<const RichText>(cfg.getRich(textSpan(QString(), cfg.style, {span}), false, true));
    std::unique_ptr<RenderBox> box = widget->createBox(test::context());
    // Takes the box over from the first pointer under its concrete type, so exactly one owner
    // remains.
    std::unique_ptr<RenderParagraph> p(static_cast<RenderParagraph *>(box.release()));
    // Laid out before it is returned, because sizes, rectangles and hit tests have no meaning
    // until then.
    p->layout(BoxConstraints::loose(width));
    return p;
}

TEST(RichTextTest, ChoiceOfComponent)
{
    const RunemarkConfig cfg = test::config();
    // `ambient` and `root` are passed straight to `getRich`, and `prefix` is the beginning of the
    // description that shows which component was chosen.
    struct Case {
        const char *name;
        InlineSpanPtr span;
        bool ambient, root;
        QString prefix;
    };
    // Plain text gets the simple component, and runs of code or taps need the other one. So does
    // right-to-left text with at least two components, since a single one has no order to get
    // wrong. In the dump, code=[2-4] is "cd" after "ab", and the exclamation mark in [0-1!] marks
    // a run without an action.
    const Case cases[] = {
        {"plain text", textSpan(QStringLiteral("a")), false, false, QStringLiteral("(noscale (rich-text scale=1 ")},
        {"plain text, ambient kept", textSpan(QStringLiteral("a")), true, false, QStringLiteral("(rich-text scale=ambient ")},
        {"plain text, root", textSpan(QStringLiteral("a")), false, true, QStringLiteral("(rich-text scale=ambient ")},
        {"inline code", textSpan(QStringLiteral("ab"), std::nullopt, {code(QStringLiteral("cd"))}), false, false,
         QStringLiteral("(noscale (bidi-text bidi=off code=[2-4] taps=[] scale=1 ")},
        {"tappable without action", tappable(QStringLiteral("x"), {}), false, true,
         QStringLiteral("(bidi-text bidi=off code=[] taps=[0-1!] scale=ambient ")},
        {"empty code span makes no run", textSpan(QStringLiteral("a"), std::nullopt, {code(QString())}), false, true,
         QStringLiteral("(rich-text ")},
        {"two components in Hebrew", textSpan(QStringLiteral("שלום "), std::nullopt, {ph(), ph()}), false, true,
         QStringLiteral("(bidi-text bidi=on code=[] taps=[] ")},
        {"one component in Hebrew", textSpan(QStringLiteral("שלום "), std::nullopt, {ph()}), false, true,
         QStringLiteral("(rich-text ")},
        {"two components in Latin text", textSpan(QStringLiteral("hello "), std::nullopt, {ph(), ph()}), false, true,
         QStringLiteral("(rich-text ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString d = cfg.getRich(c.span, c.ambient, c.root)->describe();
        EXPECT_TRUE(d.startsWith(c.prefix)) << d.toStdString();
    }
}

// The positions are: "ab" 0 to 2, "x" 2 to 3, "in" 3 to 5, the component 5 to 6 and "c" 6 to 7.
// The outer run therefore spans 2 to 6 and the link inside it 3 to 5, and the link comes first in
// the list.
TEST(RichTextTest, RunsCoverNestedSpansInnerFirst)
{
    TapAction outer = [] {}, inner = [] {};
    auto link = tappable(QStringLiteral("in"), inner);
    auto span = textSpan(QStringLiteral("ab"), std::nullopt,
                         {tappable(QStringLiteral("x"), outer, {link, ph()}), code(QStringLiteral("c"))});
    const auto taps = collectInlineTapRuns(*span);
    ASSERT_EQ(taps.size(), 2u);
    EXPECT_EQ(std::make_pair(taps[0].start, taps[0].end), std::make_pair(qsizetype(3), qsizetype(5)));
    EXPECT_EQ(std::make_pair(taps[1].start, taps[1].end), std::make_pair(qsizetype(2), qsizetype(6)));
    const auto codes = collectInlineCodeRuns(*span);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].start, 6);
    EXPECT_EQ(codes[0].end, 7);
}

TEST(RichTextTest, InlineCodeOverTwoLinesGetsTwoBoxes)
{
    auto span = textSpan(QStringLiteral("aaaa "), std::nullopt,
                         {code(QStringLiteral("bbbb cccc dddd eeee"), EdgeInsets::symmetric(3, 1)), textSpan(QStringLiteral(" end"))});
    // Narrow enough that the code, which begins after "aaaa ", has to continue on a second line.
    auto p = paragraph(span, 120);
    ASSERT_GE(p->lineCount(), 2);
    const auto rects = p->inlineCodeRects();
    ASSERT_EQ(rects.size(), 1u);
    // The outer list has one entry per code run, the inner one a box for each line the run
    // touches.
    ASSERT_EQ(rects[0].size(), 2u);
    const QRectF first = rects[0][0], second = rects[0][1];
    EXPECT_LT(first.bottom(), second.bottom());
    // Left padding on the first box only (the second starts at the line's
    // start), and one box per line of equal height.
    EXPECT_NEAR(second.left(), 0, 0.01);
    EXPECT_NEAR(first.height(), second.height(), 0.01);
    EXPECT_LT(first.left(), 40);
    EXPECT_GT(first.left(), 30);
}

TEST(RichTextTest, TapsReachTheShortestRun)
{
    QStringList taps;
    auto link = tappable(QStringLiteral("link"), [&] { taps << QStringLiteral("link"); });
    auto span = tappable(QStringLiteral("outer "), [&] { taps << QStringLiteral("outer"); }, {link});
    auto p = paragraph(textSpan(QStringLiteral("xx "), std::nullopt, {span, textSpan(QStringLiteral(" none"))}));
    const double y = 5;
    // Find x positions from the text layout through runAt.
    double linkX = -1, outerX = -1, noneX = -1;
    // Glyph positions depend on the font, so the test scans the line for them. The runs are told
    // apart by length: "link" has 4 characters, and "outer " together with the link has 10.
    for (double x = 0; x < 300; x += 1) {
        const InlineTapRun *r = p->runAt({x, y}, true);
        if (r && r->end - r->start == 4 && linkX < 0)
            linkX = x + 2;
        if (r && r->end - r->start == 10 && outerX < 0)
            outerX = x + 2;
        // Waits until both runs have been found, because "xx " at the start has no run either, and
        // the point wanted is the one behind them.
        if (!r && outerX > 0 && linkX > 0 && noneX < 0)
            noneX = x + 5;
    }
    ASSERT_GT(linkX, 0);
    ASSERT_GT(outerX, 0);
    p->pointerDown({linkX, y});
    p->pointerUp({linkX, y});
    p->pointerDown({outerX, y});
    p->pointerUp({outerX, y});
    p->pointerDown({noneX, y});
    p->pointerUp({noneX, y});
    // Where the runs overlap only the link fires, although the point also lies in the outer run.
    // The tap on " none" adds nothing.
    EXPECT_EQ(taps, (QStringList{QStringLiteral("link"), QStringLiteral("outer")}));

    // Hovering shows the run's hover style on every piece of the run and
    // the click cursor; the text around it keeps its colour.
    const QColor red = QColor::fromRgba(0xFFFF0000);
    EXPECT_EQ(p->hover({outerX, y}), Qt::PointingHandCursor);
    ASSERT_TRUE(p->hoveredRun());
    // "xx " takes 0 to 3, "outer " 3 to 9 and "link" 9 to 13, so hovering over the outer text
    // reports the whole of 3 to 13.
    EXPECT_EQ(*p->hoveredRun(), std::make_pair(qsizetype(3), qsizetype(13)));
    EXPECT_EQ(p->colorAt(3), red);   // "outer "
    EXPECT_NE(p->colorAt(10), red);  // the link inside keeps its own style
    EXPECT_NE(p->colorAt(1), red);
    EXPECT_EQ(p->hover({linkX, y}), Qt::PointingHandCursor);
    // Moving on to the link replaces the hovered run, and the outer text gets its normal colour
    // back without a separate exit.
    EXPECT_EQ(p->hoveredRun()->first, 9);
    EXPECT_NE(p->colorAt(3), red);
    EXPECT_EQ(p->colorAt(10), red);
    p->hoverExit();
    EXPECT_FALSE(p->hoveredRun());
    EXPECT_NE(p->colorAt(10), red);
}

TEST(RichTextTest, TapWithoutActionDoesNothing)
{
    auto p = paragraph(tappable(QStringLiteral("dead"), {}));
    // With true only runs that have an action are found, and with false this one is found as well.
    EXPECT_EQ(p->runAt({5, 5}, true), nullptr);
    EXPECT_NE(p->runAt({5, 5}, false), nullptr);
}

TEST(RichTextTest, ComponentsTakeTheirVisualPlacesInRightToLeftText)
{
    // Two formulas inside one Hebrew phrase of a left-to-right line: the
    // first formula stands to the right of the second.
    auto hebrew = textSpan(QStringLiteral("אבג "), std::nullopt,
                           {ph(20, 10), textSpan(QStringLiteral(" דהו ")), ph(30, 10), textSpan(QStringLiteral(" זחט"))});
    auto p = paragraph(textSpan(QStringLiteral("Latin "), std::nullopt, {hebrew}));
    // The rectangles come in the order of the text, so comparing their left edges shows whether
    // the visual order is reversed.
    auto rects = p->componentRects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_GT(rects[0].left(), rects[1].left());
    EXPECT_DOUBLE_EQ(rects[0].width(), 20);
    EXPECT_GE(rects[1].right(), 0);

    // The counterpart: in left-to-right text the same two components keep their order from left to
    // right.
    auto latin = paragraph(textSpan(QStringLiteral("abc "), std::nullopt, {ph(20, 10), textSpan(QStringLiteral(" def ")), ph(30, 10)}));
    rects = latin->componentRects();
    EXPECT_LT(rects[0].left(), rects[1].left());
}

TEST(RichTextTest, ComponentsSitOnTheBaseline)
{
    // A component with a baseline of its own (a text) hangs below the
    // line's baseline by its descent.
    TextStyle big;
    // Larger than the text around it, so the component clearly reaches further below the baseline
    // than the line would by itself.
    big.fontSize = 30;
    auto text = std::make_shared<PlainText>(QStringLiteral("Qg"), big);
    auto span = textSpan(QStringLiteral("x "), std::nullopt,
                         {std::make_shared<PlaceholderSpan>(text, PlaceholderAlignment::Baseline, TextBaseline::Alphabetic)});
    auto p = paragraph(span);
    const auto rects = p->componentRects();
    ASSERT_EQ(rects.size(), 1u);
    const QFontMetricsF m(fontFor(big, 1));
    // The component's own baseline lies one ascent below its top edge, and that point has to meet
    // the baseline of the line.
    EXPECT_NEAR(rects[0].top() + m.ascent(), *p->baseline(), 0.01);
    EXPECT_GT(rects[0].bottom(), *p->baseline() + 1);
    // The paragraph must grow to hold the part that hangs below, or the component would stick out
    // at the bottom.
    EXPECT_GE(p->size().height(), rects[0].bottom() - 0.5);
}

TEST(RichTextTest, SelectionCopiesText)
{
    auto p = paragraph(textSpan(QStringLiteral("one two"), std::nullopt, {ph(), textSpan(QStringLiteral("\nthree"))}));
    // The component is stored as the object replacement character, which keeps positions in the
    // text and in the spans the same.
    EXPECT_EQ(p->text(), QStringLiteral("one two") + QChar(0xFFFC) + QStringLiteral("\nthree"));
    // From 4 to 13 the selection takes "two", the component at 7, the line break at 8 and "thre".
    // The copied text leaves the component out.
    p->setSelection(4, 13);
    EXPECT_EQ(p->selectedText(), QStringLiteral("two\nthre"));
    p->pointerDown({0, 2});
    // Dragging far beyond the right edge selects to the end of the first line and does not run on
    // into the second.
    p->pointerMove({1000, 2});
    p->pointerUp({1000, 2});
    EXPECT_EQ(p->selectedText(), QStringLiteral("one two"));
}

} // namespace

namespace {

// Paragraphs share a shaped layout only when everything their lines and
// their look depend on is equal: a wrong share would show one paragraph in
// another's colours, font or line breaks.
struct ShareCase {
    const char *name;
    // Laid out after a fixed first paragraph of blue words at width 120; `shared` says whether it
    // may reuse that layout.
    InlineSpanPtr other;
    double width;
    bool shared;
};

// GoogleTest finds this function by its name and prints the case's name with it, where it would
// otherwise dump the raw bytes of the struct.
[[maybe_unused]] void PrintTo(const ShareCase &c, std::ostream *out)
{
    *out << c.name;
}

// A colour or weight left empty stays unset in the style, so it is inherited from the surrounding
// span.
TextStyle styled(std::optional<QColor> color, std::optional<int> weight = std::nullopt)
{
    TextStyle s;
    s.color = color;
    s.fontWeight = weight;
    return s;
}

QImage painted(RenderParagraph &p)
{
    // Rounded up so that no partly covered row or column is cut off, and at least 1 by 1, because
    // an image without area is null and cannot be painted on.
    QImage image(std::max(1, int(std::ceil(p.size().width()))), std::max(1, int(std::ceil(p.size().height()))),
                 QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    p.paint(painter, {});
    return image;
}

const QString kWords = QStringLiteral("a sentence long enough to wrap over more than one line at a narrow width");

class LayoutShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(LayoutShareTest, SharedOnlyWhenEqual)
{
    const ShareCase &c = GetParam();
    // Starts from an empty cache, so a layout left by an earlier test cannot hide a line breaking.
    RenderParagraph::clearLayoutCache();
    const auto first = paragraph(textSpan(kWords, styled(QColor(Qt::blue))), 120);
    // Read after the first paragraph is laid out. If the counter has not moved after the second
    // one, that one took its layout from the cache.
    const quint64 before = RenderParagraph::lineBreakings();
    const auto second = paragraph(c.other, c.width);
    EXPECT_EQ(RenderParagraph::lineBreakings() == before, c.shared);
    // Shared or not, it looks as it would alone.
    const QImage shown = painted(*second);
    // With the cache cleared, the paragraph is laid out anew without the first one's influence,
    // and its picture must match the one made before.
    RenderParagraph::clearLayoutCache();
    EXPECT_EQ(painted(*paragraph(c.other, c.width)), shown);
}

// Each unshared case differs from the first paragraph in one respect only. The last case splits
// the same words after 10 characters, but both pieces inherit the same style, so the result is
// equal and the layout is shared.
INSTANTIATE_TEST_SUITE_P(
    Paragraphs, LayoutShareTest,
    ::testing::Values(ShareCase{"SameTextStyleAndWidth", textSpan(kWords, styled(QColor(Qt::blue))), 120, true},
                      ShareCase{"OtherColour", textSpan(kWords, styled(QColor(Qt::red))), 120, false},
                      ShareCase{"OtherWeight", textSpan(kWords, styled(QColor(Qt::blue), 700)), 120, false},
                      ShareCase{"OtherWidth", textSpan(kWords, styled(QColor(Qt::blue))), 200, false},
                      ShareCase{"OtherText", textSpan(kWords + u'.', styled(QColor(Qt::blue))), 120, false},
                      ShareCase{"SameTextInTwoRuns",
                                textSpan(QString(), styled(QColor(Qt::blue)),
                                         {textSpan(kWords.left(10)), textSpan(kWords.mid(10))}),
                                120, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Component sizes belong to what the cache compares, even though both components are the same
// single character in the text.
TEST(LayoutShareTest, ComponentsOfOtherSizesAreLaidOutApart)
{
    RenderParagraph::clearLayoutCache();
    const auto small = paragraph(textSpan(kWords, std::nullopt, {ph(10, 10)}), 120);
    const quint64 before = RenderParagraph::lineBreakings();
    const auto same = paragraph(textSpan(kWords, std::nullopt, {ph(10, 10)}), 120);
    EXPECT_EQ(RenderParagraph::lineBreakings(), before);
    const auto tall = paragraph(textSpan(kWords, std::nullopt, {ph(10, 40)}), 120);
    // Exactly one more line breaking: the taller component alone forces a new layout.
    EXPECT_EQ(RenderParagraph::lineBreakings(), before + 1);
    EXPECT_GT(tall->size().height(), small->size().height());
    EXPECT_EQ(same->size(), small->size());
    EXPECT_EQ(same->componentRects(), small->componentRects());
}

} // namespace

TEST(RichTextTest, AComponentThatWrapsLeavesTheLineBeforeItAsItWas)
{
    // The text fills the first line; the tall component goes to the next
    // one, and the first line keeps the height of its text.
    const RunemarkConfig cfg = test::config();
    const QString words = QStringLiteral("abcdefgh abcdefgh ");
    const QFontMetricsF m(fontFor(test::context().defaultTextStyle, 1));
    // Measured without the trailing space and at a width where the text stays on one line, which
    // gives the plain line height and text width.
    auto alone = paragraph(textSpan(words.trimmed()));
    const double lineHeight = alone->size().height();
    // Leaves 12 pixels behind the words: too little for the component, which is 30 wide, so it
    // must move to the next line.
    const double width = alone->size().width() + 12;
    auto p = paragraph(textSpan(words, std::nullopt, {ph(30, 60)}), width);
    ASSERT_EQ(p->lineCount(), 2);
    const auto rects = p->componentRects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_NEAR(rects[0].left(), 0, 0.5);
    EXPECT_LT(rects[0].top(), lineHeight + 1) << "the first line took the component's height";
    // The second line needs 60 for the component, which stands on the baseline, plus the descent
    // below it; the 2 allows for rounding. If the component also counted for the first line, the
    // total would be far higher.
    EXPECT_LT(p->size().height(), lineHeight + 60 + m.descent() + 2);
}
