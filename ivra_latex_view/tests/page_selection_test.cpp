// Selection through a page of rendered markdown, driven by the mouse as a
// user drives it: drags from a paragraph into a formula and out again, a
// display formula crossed whole, Shift+click, a double click on a formula,
// two views of one page, and Ctrl+C giving text with each formula's
// selected part as LaTeX source.

#include "ivra_latex_view/math_widget.h"
#include "ivra_latex_view/render_math.h"
#include "runemark/view/markdown_view.h"
#include "runemark/view/rich_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace ivra::latex;
using runemark::MarkdownView;
using runemark::RenderBox;
using runemark::RenderParagraph;

namespace {

// The boxes of a view with their places in it, in tree order.
template <class Box>
std::vector<std::pair<Box *, QPointF>> boxesOf(MarkdownView &view)
{
    std::vector<std::pair<Box *, QPointF>> out;
    std::function<void(RenderBox &, QPointF)> walk = [&](RenderBox &box, QPointF at) {
        if (auto *b = dynamic_cast<Box *>(&box))
            out.emplace_back(b, at);
        box.visitChildren([&](RenderBox &child, QPointF offset) { walk(child, at + offset); });
    };
    if (view.box())
        walk(*view.box(), {});
    return out;
}

// A point of the view on the first line of a paragraph at a text offset.
QPointF atOffset(const std::pair<RenderParagraph *, QPointF> &paragraph, qsizetype offset)
{
    const double y = 6;
    for (double x = 0; x < paragraph.first->size().width(); x += 0.5)
        if (paragraph.first->offsetAt({x, y}) >= offset)
            return paragraph.second + QPointF(x + 0.25, y);
    return paragraph.second + QPointF(paragraph.first->size().width() - 1, y);
}

// The view's point at the middle of a formula's atom, or just right of it.
QPointF atAtom(const std::pair<RenderMath *, QPointF> &formula, int atom, bool right)
{
    const QRectF r = formula.first->toLocal(formula.first->units().at(atom).bounds);
    return formula.second + QPointF(right ? r.right() - 0.5 : r.center().x(), r.center().y());
}

void press(MarkdownView &view, QPointF at, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mousePress(&view, Qt::LeftButton, modifiers, at.toPoint());
}

void moveTo(MarkdownView &pressed, MarkdownView &over, QPointF at)
{
    const QPointF global = over.mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, pressed.mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&pressed, &move);
}

void release(MarkdownView &view, QPointF at)
{
    QTest::mouseRelease(&view, Qt::LeftButton, {}, at.toPoint());
}

QString copied(MarkdownView &view)
{
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
}

struct Page {
    QWidget window;
    std::vector<MarkdownView *> views;
    explicit Page(const QStringList &texts)
    {
        installMathComponent();
        auto *column = new QVBoxLayout(&window);
        for (const QString &text : texts) {
            auto *view = new MarkdownView(&window);
            view->setBuildContext(runemark::BuildContext{});
            view->setMarkdown(text, runemark::RunemarkConfig{});
            column->addWidget(view);
            views.push_back(view);
        }
        window.resize(600, 200 * int(texts.size()) + 100);
        window.show();
        for (MarkdownView *view : views)
            view->completeLayout();
        QApplication::processEvents();
    }
    MarkdownView &view(size_t i = 0) { return *views[i]; }
};

const QString kDocument = QStringLiteral("Alpha beta gamma\n\n\\[\n\\frac{a}{b}+c\n\\]\n\nOmega end");

TEST(PageSelection, ADragThroughADisplayFormulaCopiesTextAndItsSource)
{
    Page page({kDocument});
    MarkdownView &view = page.view();
    const auto paragraphs = boxesOf<RenderParagraph>(view);
    const auto formulas = boxesOf<RenderMath>(view);
    ASSERT_EQ(paragraphs.size(), 2u);
    ASSERT_EQ(formulas.size(), 1u);
    const QString source = *formulas[0].first->selectionText();

    press(view, atOffset(paragraphs[0], 6));
    moveTo(view, view, atOffset(paragraphs[1], 5));
    release(view, atOffset(paragraphs[1], 5));
    EXPECT_EQ(formulas[0].first->selectionStart(), 0);
    EXPECT_EQ(formulas[0].first->selectionEnd(), formulas[0].first->units().size());
    EXPECT_FALSE(formulas[0].first->geometry().rects.isEmpty()) << "the formula shows its selection";
    EXPECT_EQ(copied(view), QStringLiteral("beta gamma\n") + source + QStringLiteral("\nOmega"));
}

TEST(PageSelection, ADragIntoAFormulaAndOutAgain)
{
    Page page({kDocument});
    MarkdownView &view = page.view();
    const auto paragraphs = boxesOf<RenderParagraph>(view);
    const auto formula = boxesOf<RenderMath>(view).at(0);

    press(view, atOffset(paragraphs[0], 6));
    // Into the formula, just right of its first atom: the numerator's a.
    moveTo(view, view, atAtom(formula, 0, true));
    EXPECT_EQ(formula.first->selectionStart(), 0);
    EXPECT_EQ(formula.first->selectionEnd(), 1);
    const QString part = formula.first->selectedText().value_or(QString());
    EXPECT_FALSE(part.isEmpty());
    EXPECT_EQ(view.selectedText(), QStringLiteral("beta gamma\n") + part);
    // And out again, back into the paragraph.
    moveTo(view, view, atOffset(paragraphs[0], 11));
    release(view, atOffset(paragraphs[0], 11));
    EXPECT_FALSE(formula.first->selectionStart().has_value());
    EXPECT_TRUE(formula.first->geometry().rects.isEmpty());
    EXPECT_EQ(copied(view), QStringLiteral("beta "));
}

TEST(PageSelection, ShiftClickExtendsAndADoubleClickTakesAFormulaWhole)
{
    Page page({kDocument});
    MarkdownView &view = page.view();
    const auto paragraphs = boxesOf<RenderParagraph>(view);
    const auto formula = boxesOf<RenderMath>(view).at(0);
    const QString source = *formula.first->selectionText();

    QTest::mouseClick(&view, Qt::LeftButton, {}, atOffset(paragraphs[0], 6).toPoint());
    EXPECT_EQ(copied(view), QString()) << "a click selects nothing";
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier, atOffset(paragraphs[1], 5).toPoint());
    EXPECT_EQ(copied(view), QStringLiteral("beta gamma\n") + source + QStringLiteral("\nOmega"));

    QTest::mouseDClick(&view, Qt::LeftButton, {}, atAtom(formula, 1, false).toPoint());
    EXPECT_EQ(copied(view), source);
    EXPECT_EQ(formula.first->selectionEnd(), formula.first->units().size());
    QTest::mouseDClick(&view, Qt::LeftButton, {}, atOffset(paragraphs[0], 7).toPoint());
    EXPECT_EQ(copied(view), QStringLiteral("beta"));
    EXPECT_FALSE(formula.first->selectionStart().has_value());
}

TEST(PageSelection, AnInlineFormulaGivesItsSelectedPart)
{
    Page page({QStringLiteral("See \\(\\frac{x}{y}\\) and more")});
    MarkdownView &view = page.view();
    const auto paragraph = boxesOf<RenderParagraph>(view).at(0);
    const auto formula = boxesOf<RenderMath>(view).at(0);

    press(view, atOffset(paragraph, 0));
    moveTo(view, view, atAtom(formula, 0, true));
    release(view, atAtom(formula, 0, true));
    const QString part = formula.first->selectedText().value_or(QString());
    EXPECT_EQ(part, QStringLiteral("x"));
    EXPECT_EQ(copied(view), QStringLiteral("See x"));
    // Past it, the formula is copied whole as its source.
    press(view, atOffset(paragraph, 0));
    moveTo(view, view, atOffset(paragraph, 9));
    release(view, atOffset(paragraph, 9));
    EXPECT_EQ(copied(view), QStringLiteral("See ") + *formula.first->selectionText() + QStringLiteral(" and"));
    EXPECT_FALSE(formula.first->selectionStart().has_value()) << "highlighted with the text around it";
}

// The highlight of a selection is one layer, over text and over an inline
// formula taken whole alike: the blank corner of the formula shows the same
// colour as a blank part of the selected text.
TEST(PageSelection, AnInlineFormulaTakenWholeIsHighlightedOnceWithItsText)
{
    Page page({QStringLiteral("Take \\(\\frac{a}{b}\\) twice")});
    MarkdownView &view = page.view();
    const auto paragraph = boxesOf<RenderParagraph>(view).at(0);
    const auto formula = boxesOf<RenderMath>(view).at(0);
    const QImage before = view.grab().toImage();
    press(view, atOffset(paragraph, 0));
    moveTo(view, view, atOffset(paragraph, 9));
    release(view, atOffset(paragraph, 9));
    QApplication::processEvents();
    const QImage after = view.grab().toImage();
    const double ratio = after.width() / double(view.width());
    const auto pixel = [&](const QImage &image, QPointF at) { return image.pixelColor((at * ratio).toPoint()); };

    // The space after "Take", near the top of the line; the formula's
    // top-left corner, left of its numerator.
    const QPointF space = atOffset(paragraph, 4) + QPointF(1, -4);
    const QPointF corner = formula.second + QPointF(0.5, 1.5);
    ASSERT_EQ(pixel(before, space), pixel(before, corner)) << "both points are blank ground";
    EXPECT_NE(pixel(after, space), pixel(before, space)) << "the text is highlighted";
    EXPECT_EQ(pixel(after, corner), pixel(after, space)) << "the formula is highlighted once, as its text";
}

// A selection in a line mixing directions shows where its characters are:
// "c אב" of "abc אבג def" is two pieces on screen, with the unselected ג
// between them.
TEST(PageSelection, ASelectionAcrossDirectionsShowsOnItsCharactersOnly)
{
    Page page({QStringLiteral("abc \u05D0\u05D1\u05D2 def")});
    MarkdownView &view = page.view();
    const auto paragraph = boxesOf<RenderParagraph>(view).at(0);
    paragraph.first->setSelection(2, 6);
    QApplication::processEvents();
    const QImage image = view.grab().toImage();
    const double ratio = image.width() / double(view.width());
    const QColor ground = image.pixelColor((paragraph.second * ratio).toPoint() + QPoint(0, 1));
    // Along the top of the line, where no ink is: the highlighted pieces.
    int pieces = 0;
    bool inside = false;
    for (double x = 0; x < paragraph.first->size().width(); x += 0.5) {
        const QPoint at = ((paragraph.second + QPointF(x, 1)) * ratio).toPoint();
        const bool lit = image.pixelColor(at) != ground;
        pieces += lit && !inside;
        inside = lit;
    }
    EXPECT_EQ(pieces, 2);
}

TEST(PageSelection, OneSelectionRunsThroughTheViewsOfAPage)
{
    Page page({QStringLiteral("First comment text"), QStringLiteral("Second comment \\(a^2\\) text")});
    const auto first = boxesOf<RenderParagraph>(page.view(0)).at(0);
    const auto second = boxesOf<RenderParagraph>(page.view(1)).at(0);
    press(page.view(0), atOffset(first, 6));
    moveTo(page.view(0), page.view(1), atOffset(second, 6));
    release(page.view(0), atOffset(second, 6));
    EXPECT_EQ(copied(page.view(0)), QStringLiteral("comment text\nSecond"));
    // A press in the other view starts anew there.
    press(page.view(1), atOffset(second, 0));
    release(page.view(1), atOffset(second, 0));
    EXPECT_EQ(page.view(0).selectedText(), QString());
    EXPECT_EQ(boxesOf<RenderParagraph>(page.view(0)).at(0).first->selection().second, 0);
}

} // namespace
