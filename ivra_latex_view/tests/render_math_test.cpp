// The render object of a formula: size and baseline, selection atom by
// atom, copying as LaTeX source, the recorded ink, and the component that
// makes it (errors, the source cap, the bold wrapper).

#include "ivra_latex_view/math_cache.h"
#include "ivra_latex_view/math_widget.h"
#include "ivra_latex_view/render_math.h"
#include "ivra_latex/src/output/speech.h"

#include "ivra_latex/src/parser/parser.h"

#include "runemark/view/runemark_canvas.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

// Builds the box the way a program would, through the Math component, and returns it already laid
// out. Gives null when the component made some other box, as it does when it shows an error view,
// so callers taking arbitrary sources assert on the result first.
std::unique_ptr<RenderMath> boxFor(const QString &source, double size = 20,
                                   runemark::BoxConstraints constraints = {})
{
    Math math(source, runemark::TextStyle{}.withSize(size), {});
    runemark::RenderBoxPtr box = math.createBox(runemark::BuildContext{});
    auto *render = dynamic_cast<RenderMath *>(box.get());
    if (!render)
        return nullptr;
    // The cast only gave a second raw pointer to the same object. The base pointer must let go
    // before the typed one takes over, or both would delete it. On the null return above, the base
    // pointer still owns the box and frees it.
    box.release();
    std::unique_ptr<RenderMath> out(render);
    out->layout(constraints);
    return out;
}

struct GeometryCase {
    // Becomes the suffix of the test's name, so gtest needs it to be unique within the table and
    // made of letters, digits or underscores only.
    const char *name;
    const char *source;
};

class RenderMathGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(RenderMathGeometry, SizeAndBaselineFollowTheLayout)
{
    auto box = boxFor(QString::fromUtf8(GetParam().source), 20);
    ASSERT_TRUE(box);
    const Box &main = box->mathLayout()->box;
    // Equation numbers would add their own width and height to the box, so the plain products
    // below hold only for a formula that has none.
    ASSERT_TRUE(box->mathLayout()->numbers.isEmpty());
    // The layout measures in multiples of the font size. At size 20, a width of 1.5 in the layout
    // becomes 30 in the box.
    EXPECT_DOUBLE_EQ(box->size().width(), main.width * 20);
    EXPECT_DOUBLE_EQ(box->size().height(), (main.height + main.depth) * 20);
    EXPECT_DOUBLE_EQ(*box->baseline(), main.height * 20);
    // The origin is the left end of the baseline in the box's own coordinates, so its y equals the
    // ascent and the depth hangs below it.
    EXPECT_EQ(box->origin(), QPointF(0, main.height * 20));
    // Narrower constraints give a narrower box; the origin stays.
    EXPECT_DOUBLE_EQ(box->minIntrinsicWidth(1), main.width * 20);
    // The intrinsic widths come from the layout alone: a height of 1 and one of 1e9 give the same
    // answer.
    EXPECT_DOUBLE_EQ(box->maxIntrinsicWidth(1e9), main.width * 20);
    // Ten times the layout width is half the natural width at size 20, so the limit really takes
    // effect.
    box->layout(runemark::BoxConstraints::loose(main.width * 10));
    EXPECT_DOUBLE_EQ(box->size().width(), main.width * 10);
    EXPECT_EQ(box->origin(), QPointF(0, main.height * 20));
}

INSTANTIATE_TEST_SUITE_P(Table, RenderMathGeometry,
                         testing::Values(GeometryCase{"letter", "x"}, GeometryCase{"sum", "a+b=c"},
                                         GeometryCase{"greek", "\\alpha\\beta\\gamma"},
                                         GeometryCase{"delimiters", "\\left(x\\right)"},
                                         GeometryCase{"text", "\\text{if and only if}"},
                                         GeometryCase{"fraction", "\\frac{a}{b}"}),
                         [](const testing::TestParamInfo<GeometryCase> &info) { return std::string(info.param.name); });

TEST(RenderMath, FontSizeScalesWithoutANewLayout)
{
    auto box = boxFor(QStringLiteral("a+b"), 20);
    // Holding the shared pointer lets the test compare identity later. An equal but rebuilt layout
    // would fail, which is the point: a new font size only changes the scale, from 20 to 40 here,
    // and so doubles the width.
    const auto layout = box->mathLayout();
    const double w = box->size().width();
    box->setFontSize(40);
    box->layout({});
    EXPECT_EQ(box->mathLayout(), layout);
    EXPECT_DOUBLE_EQ(box->size().width(), 2 * w);
}

// Boundaries between atoms at points relative to the atoms' rectangles.
TEST(RenderMath, BoundaryAtPoints)
{
    // Boundary i lies before unit i, so five units have boundaries 0 to 5. Unit 2 is the b: a
    // point left of its centre belongs to boundary 2, and one right of it to boundary 3.
    auto box = boxFor(QStringLiteral("a+b+c"));
    const QList<SelectionUnit> &units = box->units();
    ASSERT_EQ(units.size(), 5);
    const QRectF third = box->toLocal(units[2].bounds);
    const double y = third.center().y();
    EXPECT_EQ(box->boundaryAt({-5, y}), std::make_pair(qsizetype(0), SelectionResult::before));
    EXPECT_EQ(box->boundaryAt({third.center().x() - 0.5, y}).first, 2);
    EXPECT_EQ(box->boundaryAt({third.center().x() + 0.5, y}).first, 3);
    EXPECT_EQ(box->boundaryAt({box->size().width() + 5, y}), std::make_pair(qsizetype(5), SelectionResult::after));
    // Far above the formula counts as before it and far below as after it, although x lies inside
    // the formula in both cases.
    EXPECT_EQ(box->boundaryAt({1, -100}).second, SelectionResult::before);
    EXPECT_EQ(box->boundaryAt({1, 1000}).second, SelectionResult::after);
}

struct CopyCase {
    const char *name;
    QString source;
    // Both count from the start of the formula in selection units, not in source characters: from
    // 1 to 3 in a+b selects the plus sign and the b.
    int from, to;  // boundaries; -1 for the unit count
    QString expected;
};

class RenderMathCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(RenderMathCopy, CopiesTheSelectedSource)
{
    auto box = boxFor(GetParam().source);
    ASSERT_TRUE(box);
    const qsizetype n = box->units().size();
    const QRectF first = box->toLocal(box->units().first().bounds);
    (void)first;
    // Both edges are first put on boundary 0, then each is stepped forward one unit at a time. For
    // the case lastTwo the start takes one step and the end three, which leaves units 1 and 2
    // selected.
    box->extendDirectional(SelectionEdge::start, SelectionDirection::backward);
    box->extendDirectional(SelectionEdge::end, SelectionDirection::backward);
    for (int i = 0; i < GetParam().from; ++i)
        box->extendGranular(SelectionEdge::start, true);
    const int to = GetParam().to < 0 ? int(n) : GetParam().to;
    for (int i = 0; i < to; ++i)
        box->extendGranular(SelectionEdge::end, true);
    const auto text = box->selectedText();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->toStdString(), GetParam().expected.toStdString());
}

// The cases fix how a range of units maps back to source. Reaching from numerator to denominator
// copies the whole fraction command, as half of it would not be valid LaTeX, while a range inside
// the numerator copies just its letters. A full selection returns the source untouched: outer
// spaces, the carriage return and the combining accent all survive.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderMathCopy,
    testing::Values(CopyCase{"firstAtom", QStringLiteral("a+b"), 0, 1, QStringLiteral("a")},
                    CopyCase{"lastTwo", QStringLiteral("a+b"), 1, 3, QStringLiteral("+b")},
                    CopyCase{"wholeKeepsSpaces", QStringLiteral("  a + b  "), 0, -1, QStringLiteral("  a + b  ")},
                    CopyCase{"numeratorToDenominator", QStringLiteral("\\frac{a}{b}+c"), 0, 2,
                             QStringLiteral("\\frac{a}{b}")},
                    CopyCase{"insideNumerator", QStringLiteral("\\frac{ab}{c}"), 0, 1, QStringLiteral("a")},
                    CopyCase{"scriptBase", QStringLiteral("x^{2}+1"), 0, 1, QStringLiteral("x")},
                    CopyCase{"wholeAsWritten", QStringLiteral("a\r\n+\\text{e\u0301}"), 0, -1,
                             QStringLiteral("a\r\n+\\text{e\u0301}")}),
    [](const testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

TEST(RenderMath, SelectionEvents)
{
    auto box = boxFor(QStringLiteral("a+b"));
    const qsizetype n = box->units().size();
    ASSERT_EQ(n, 3);
    // A double click inside selects everything.
    EXPECT_EQ(box->selectWordAt({1, box->size().height() / 2}), SelectionResult::inside);
    EXPECT_EQ(box->selectedText(), QStringLiteral("a+b"));
    EXPECT_EQ(box->geometry().status, SelectionStatus::uncollapsed);
    // Three selected atoms on one row give one joined rectangle, not one for each atom.
    EXPECT_EQ(box->geometry().rects.size(), 1);
    box->clearSelection();
    EXPECT_FALSE(box->selectedText().has_value());
    EXPECT_EQ(box->geometry().status, SelectionStatus::none);
    // A start edge alone makes a collapsed selection: nothing copied.
    box->updateEdge(SelectionEdge::start, {1, box->size().height() / 2});
    EXPECT_EQ(box->geometry().status, SelectionStatus::collapsed);
    EXPECT_FALSE(box->selectedText().has_value());
    box->clearSelection();
    // Granular extension clamps and answers past the ends.
    box->extendDirectional(SelectionEdge::end, SelectionDirection::forward);
    // Only the end edge was moved, yet the start is set too: with no selection to extend, both
    // edges land on the same boundary, here the last.
    EXPECT_EQ(box->selectionStart(), n);
    EXPECT_EQ(box->extendGranular(SelectionEdge::end, true), SelectionResult::after);
    EXPECT_EQ(box->selectionEnd(), n);
    box->clearSelection();
    box->extendDirectional(SelectionEdge::start, SelectionDirection::backward);
    // False steps backward. At boundary 0 there is nowhere to go, so the edge stays and the answer
    // tells the caller that the selection continues before this formula.
    EXPECT_EQ(box->extendGranular(SelectionEdge::start, false), SelectionResult::before);
    EXPECT_EQ(box->selectionStart(), 0);
}

TEST(RenderMath, ListenersHearGeometryChangesOnce)
{
    // Clearing at the end does change the selection, so the count staying at 1 shows that the
    // removed listener is no longer called.
    auto box = boxFor(QStringLiteral("a+b"));
    int heard = 0;
    const int id = box->addListener([&] { ++heard; });
    box->selectAll();
    box->selectAll();  // unchanged: not published again
    EXPECT_EQ(heard, 1);
    box->removeListener(id);
    box->clearSelection();
    EXPECT_EQ(heard, 1);
}

TEST(RenderMath, InkIsRecordedOnceAndAgainForBold)
{
    auto box = boxFor(QStringLiteral("\\sum x_i"));
    QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    // Declared after the image, so it is destroyed first. A painter must not outlive the device it
    // draws on.
    QPainter p(&img);
    box->paint(p, {0, 0});
    // The selection is not part of the recorded ink, so changing it between two paints must not
    // cause a new recording. Bold alters the strokes themselves and does.
    box->selectAll();
    box->paint(p, {0, 0});
    EXPECT_EQ(box->pictureRecordings(), 1);
    box->setBold(true);
    box->paint(p, {0, 0});
    EXPECT_EQ(box->pictureRecordings(), 2);
}

TEST(RenderMath, NewLayoutClearsTheSelection)
{
    auto box = boxFor(QStringLiteral("a+b"));
    box->selectAll();
    box->setMathLayout(box->mathLayout());  // the same object: nothing changes
    EXPECT_TRUE(box->selectionStart().has_value());
    // The copy has the same content at a new address. That alone drops the selection, because the
    // layout is compared by identity and the old boundaries refer to the old object.
    auto other = std::make_shared<MathLayout>(*box->mathLayout());
    box->setMathLayout(other);
    EXPECT_FALSE(box->selectionStart().has_value());
}

TEST(MathComponent, ErrorsAndOversizedSourcesShowTheErrorView)
{
    int built = 0;
    auto error = [&](const runemark::BuildContext &, const ParseResult *) -> runemark::WidgetPtr {
        ++built;
        return std::make_shared<runemark::PlainText>(QStringLiteral("error"), runemark::TextStyle{});
    };
    // Two characters repeated half the cap plus one times is longer than the cap whether it is
    // even or odd: a cap of 10 or 11 would give 12 characters.
    const QString huge = QStringLiteral("x+").repeated(Math::kMaxSourceLength / 2 + 1);
    for (const QString &source : {QStringLiteral("\\frac{a}{b}}"), huge}) {
        Math math(source, {}, error);
        const auto box = math.createBox(runemark::BuildContext{});
        EXPECT_EQ(dynamic_cast<RenderMath *>(box.get()), nullptr);
        EXPECT_EQ(math.layout(), nullptr);
    }
    // One call for each source: createBox asks for the error view once, and asking for the layout
    // afterwards does not ask for it again.
    EXPECT_EQ(built, 2);
}

TEST(MathComponent, FormulasAreSpokenAsSentences)
{
    for (const auto &[tex, bold] : std::vector<std::pair<const char *, bool>>{{"x^{22}", false}, {"x+y", true}}) {
        SCOPED_TRACE(tex);
        runemark::MathRequest request;
        request.tex = QString::fromLatin1(tex);
        // The request carries two texts: the source is what gets typeset, with the bold wrapper,
        // and tex is what the user wrote. Speech and copying must go by the second.
        request.source = bold ? QStringLiteral("\\boldsymbol{%1}").arg(request.tex) : request.tex;
        request.style.fontSize = 20;
        const auto widget = makeMathWidget(request);
        runemark::RenderBoxPtr box = widget->createBox(runemark::BuildContext{});
        auto *render = dynamic_cast<RenderMath *>(box.get());
        ASSERT_NE(render, nullptr);
        render->layout({});
        // The user's own text is spoken, never the bold wrapper.
        EXPECT_EQ(render->label(), toSpeech(parseLatex(request.tex)).simplified());
    }
    runemark::MathRequest power;
    power.tex = power.source = QStringLiteral("x^{22}");
    const auto box = makeMathWidget(power)->createBox(runemark::BuildContext{});
    EXPECT_TRUE(dynamic_cast<RenderMath *>(box.get())->label().contains(QStringLiteral("22")));
}

TEST(MathComponent, BoldFormulaCopiesTheUsersText)
{
    runemark::MathRequest request;
    request.tex = QStringLiteral("x+y");
    request.source = QStringLiteral("\\boldsymbol{x+y}");
    request.style.fontSize = 20;
    const auto widget = makeMathWidget(request);
    runemark::RenderBoxPtr box = widget->createBox(runemark::BuildContext{});
    auto *render = dynamic_cast<RenderMath *>(box.get());
    ASSERT_NE(render, nullptr);
    render->layout({});
    render->selectAll();
    EXPECT_EQ(render->selectedText(), QStringLiteral("x+y"));
    // A part of it: the user's text of that part, never the wrapper.
    for (qsizetype to = 1; to < render->units().size(); ++to) {
        render->clearSelection();
        render->extendDirectional(SelectionEdge::start, SelectionDirection::backward);
        render->extendDirectional(SelectionEdge::end, SelectionDirection::backward);
        for (qsizetype i = 0; i < to; ++i)
            render->extendGranular(SelectionEdge::end, true);
        const auto text = render->selectedText();
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(request.tex.startsWith(*text)) << text->toStdString();
        EXPECT_FALSE(text->contains(QLatin1String("boldsymbol")));
    }
}

// The text runs of a formula take the direction of the widget that shows
// it: "123 שלום" is set left to right in a left-to-right program, right to
// left under a right-to-left one, and by its own text where no widget gives a
// direction.
TEST(MathComponent, TextRunsTakeTheAmbientDirection)
{
    // Gives the direction of the first text run, true for right to left. An empty result means
    // there is no formula box, no layout or no text run, and so differs from both directions in
    // the comparisons below.
    const auto runDirection = [](const RenderBox *box) -> std::optional<bool> {
        const auto *math = dynamic_cast<const RenderMath *>(box);
        if (!math || !math->mathLayout())
            return std::nullopt;
        for (const DisplayItem &item : math->mathLayout()->items())
            if (const auto *t = item.as<TextItem>())
                return t->rtl;
        return std::nullopt;
    };
    // One widget is shown in both canvases and also used alone, so the direction has to come from
    // the place where the box is made and cannot be stored in the widget.
    const auto formula = std::make_shared<Math>(QStringLiteral("\\text{123 \u05E9\u05DC\u05D5\u05DD}"),
                                                runemark::TextStyle{}, Math::ErrorBuilder{});
    ASSERT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    runemark::RunemarkCanvas leftToRight;
    leftToRight.setContent(formula, runemark::BuildContext{});
    EXPECT_EQ(runDirection(leftToRight.box()), std::optional<bool>(false)) << "left to right";

    runemark::RunemarkCanvas rightToLeft;
    rightToLeft.setLayoutDirection(Qt::RightToLeft);
    rightToLeft.setContent(formula, runemark::BuildContext{});
    EXPECT_EQ(runDirection(rightToLeft.box()), std::optional<bool>(true)) << "right to left";

    const runemark::RenderBoxPtr alone = formula->createBox(runemark::BuildContext{});
    const auto *math = dynamic_cast<const RenderMath *>(alone.get());
    ASSERT_TRUE(math && math->mathLayout());
    // Without this flag the loop would pass on a layout that holds no text run at all.
    bool anyText = false;
    for (const DisplayItem &item : math->mathLayout()->items()) {
        if (const auto *t = item.as<TextItem>()) {
            anyText = true;
            EXPECT_FALSE(t->rtl) << "no ambient direction: the run's own";
        }
    }
    EXPECT_TRUE(anyText);
}

TEST(MathComponent, HighContrastMakesTheColourOpaque)
{
    runemark::BuildContext c;
    c.highContrast = true;
    // Alpha 128 over white would blend to about 255, 127, 127, so pure red can only come from a
    // colour made opaque. Pixels on the edges of the glyph are blended in any case, which is why a
    // handful of pure ones is enough.
    Math math(QStringLiteral("x"), runemark::TextStyle{}.withColor(QColor(255, 0, 0, 128)).withSize(30), {});
    auto box = math.createBox(c);
    box->layout({});
    QImage img(60, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    box->paint(p, {10, 10});
    p.end();
    int pure = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (img.pixel(x, y) == qRgb(255, 0, 0))
                ++pure;
    EXPECT_GT(pure, 5);
}

} // namespace

namespace {

struct SemanticsCase {
    const char *name;
    QString source;
    // Spoken labels of the child nodes, "/" between siblings, "(...)"
    // around a node's own children; empty when the formula is one node.
    QString tree;
};

// Writes the nodes depth first, going into a node's children inside the brackets. An empty list
// gives an empty string, which is what the table expects for a formula of one symbol.
QString treeOf(const QList<std::shared_ptr<SemanticsNode>> &nodes)
{
    QStringList out;
    for (const auto &n : nodes)
        out << (n->children.isEmpty() ? n->label : n->label + QStringLiteral("(") + treeOf(n->children) + QStringLiteral(")"));
    return out.join(QLatin1Char('/'));
}

// Found by gtest through argument-dependent lookup. It makes failure messages show the case's name
// instead of a dump of the struct's bytes.
void PrintTo(const SemanticsCase &c, std::ostream *out)
{
    *out << c.name;
}

class RenderMathSemantics : public testing::TestWithParam<SemanticsCase> {};

TEST_P(RenderMathSemantics, OneNodePerVisiblePart)
{
    auto box = boxFor(GetParam().source);
    ASSERT_TRUE(box);
    const auto root = box->semantics();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(treeOf(root->children).toStdString(), GetParam().tree.toStdString());
    for (const auto &child : root->children)
        EXPECT_FALSE(child->rect.isEmpty());
}

// A formula that is a single fraction gives its numerator and denominator directly, since the root
// already speaks for the fraction. Inside a row the fraction is a node of its own with the parts
// below it, and a numerator of several atoms is split once more.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderMathSemantics,
    testing::Values(SemanticsCase{"oneSymbol", QStringLiteral("x"), QString()},
                    SemanticsCase{"row", QStringLiteral("a+b"), QStringLiteral("a/plus/b")},
                    SemanticsCase{"fractionGivesItsParts", QStringLiteral("\\frac{a}{b}"), QStringLiteral("a/b")},
                    SemanticsCase{"nested", QStringLiteral("x+\\frac{a+b}{c}"),
                                  QStringLiteral("x/plus/the fraction with numerator a plus b and denominator c end "
                                                 "fraction(a plus b(a/plus/b)/c)")},
                    SemanticsCase{"emptyGroupHasNoPart", QStringLiteral("a{}b"), QStringLiteral("a/b")}),
    [](const testing::TestParamInfo<SemanticsCase> &info) { return std::string(info.param.name); });

TEST(RenderMath, SemanticsNodesKeepTheirIdentity)
{
    auto box = boxFor(QStringLiteral("a+a"));
    const auto first = box->semantics();
    ASSERT_NE(first, nullptr);
    // This copy keeps the old nodes alive, so a node made after clearing cannot reuse an old
    // address and look unchanged. The two equal letters also show that each part has its own node,
    // whatever its label.
    const auto children = first->children;
    ASSERT_EQ(children.size(), 3);
    const auto again = box->semantics();
    EXPECT_EQ(again->children, children);
    box->clearSemantics();
    EXPECT_NE(box->semantics()->children.first(), children.first());
}

TEST(RenderMath, SpeakerLabelsThePartsFromTheirOwnText)
{
    auto box = boxFor(QStringLiteral("\\frac{a}{b}"));
    QStringList spoken;
    box->setSpeaker([&](const ParseResult &r) {
        spoken << r.source().original();
        return QStringLiteral("said ") + r.source().original();
    });
    const auto root = box->semantics();
    EXPECT_EQ(root->label, QStringLiteral("said \\frac{a}{b}"));
    EXPECT_EQ(treeOf(root->children), QStringLiteral("said a/said b"));
    box->semantics();
    // Labels are computed once per text.
    EXPECT_EQ(spoken.size(), 3);
    // A new speaker replaces the labels already computed. A label of spaces alone counts as
    // nothing to say, and the formula then has no node at all.
    box->setSpeaker([](const ParseResult &) { return QStringLiteral("  "); });
    EXPECT_EQ(box->semantics(), nullptr);
}

} // namespace

namespace {

TEST(RenderMath, EquationNumbersWidenTheBox)
{
    for (bool left : {false, true}) {
        SCOPED_TRACE(left ? "left" : "right");
        // The layout is made by hand so that the numbers are exact. The parse result below is
        // unrelated to it, and the sizes expected here follow from the layout alone.
        auto layout = std::make_shared<MathLayout>();
        layout->box.width = 10;
        layout->box.height = 0.5;
        EquationNumber number;
        number.left = left;
        number.box.width = 2;
        number.box.height = 1.0;  // taller than the formula
        number.box.depth = 0.25;
        number.y = 0.25;          // moved down
        layout->numbers.append(number);
        RenderMath::Settings s;
        s.layout = layout;
        s.result = std::make_shared<const ParseResult>(parseLatex(QStringLiteral("x")));
        s.fontSize = 20;
        RenderMath box(s);
        box.layout({});
        // Formula 10, number 2 and a gap of 1 make 13, times 20 is 260. A number on the left
        // pushes the formula right by 2 plus 1, which is 60.
        EXPECT_DOUBLE_EQ(box.naturalWidth(), 260);
        EXPECT_EQ(box.origin().x(), left ? 60 : 0);
        // The number's top is 1.0 above its own baseline, which lies 0.25 lower, so it reaches
        // 0.75, above the formula's 0.5. Its bottom is 0.25 plus 0.25 below. The box must hold the
        // larger extent on both sides: 15 up and 10 down.
        EXPECT_DOUBLE_EQ(box.ascent(), (1.0 - 0.25) * 20);
        EXPECT_DOUBLE_EQ(box.descent(), (0.25 + 0.25) * 20);
    }
}

// Paints a box into an image and counts the inked pixels right of x.
int inkRightOf(RenderMath &box, double x, QSize canvas = {400, 80})
{
    QImage img(canvas, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    box.paint(p, {0, 0});
    p.end();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int i = int(std::ceil(x)); i < img.width(); ++i)
            if (qAlpha(img.pixel(i, y)) > 0)
                ++n;
    return n;
}

TEST(RenderMath, ANarrowBoxClipsItsInk)
{
    auto box = boxFor(QStringLiteral("a+b+c+d"), 20);
    const double natural = box->naturalWidth();
    // Slightly too narrow, but the right half must still show ink. This also proves that the zero
    // count below comes from clipping and not from an empty picture.
    box->layout(runemark::BoxConstraints::loose(natural - 0.4));
    EXPECT_GT(inkRightOf(*box, natural / 2), 0);
    box->layout(runemark::BoxConstraints::loose(natural / 2));
    // The extra pixel leaves room for a partly covered column at the clip edge, as the helper
    // counts even the faintest ink.
    EXPECT_EQ(inkRightOf(*box, natural / 2 + 1), 0);
}

TEST(RenderMath, FocusRingAroundTheFocusedPart)
{
    auto box = boxFor(QStringLiteral("a+b"), 30);
    const QList<MathPart> &parts = box->parts();
    ASSERT_EQ(parts.size(), 3);
    QImage plain(200, 80, QImage::Format_ARGB32_Premultiplied), ringed = plain;
    plain.fill(Qt::white);
    ringed.fill(Qt::white);
    {
        QPainter p(&plain);
        box->paint(p, {10, 10});
    }
    // The focus is given as a span of the source, here that of the b, and the box finds the
    // matching rectangle itself.
    box->setFocusSpan(parts.last().node->span);
    {
        QPainter p(&ringed);
        box->paint(p, {10, 10});
    }
    int blue = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            const QRgb q = ringed.pixel(x, y);
            // Only pixels that the ring changed count, and they must be clearly blue. Black text
            // on white has about equal red and blue, even on its smoothed edges.
            if (q != plain.pixel(x, y) && qBlue(q) > qRed(q) + 60)
                ++blue;
        }
    EXPECT_GT(blue, 20);
    // A span without ink draws no ring.
    box->setFocusSpan(SourceSpan(100, 200));
    EXPECT_FALSE(box->partRect(SourceSpan(100, 200)).has_value());
}

} // namespace
