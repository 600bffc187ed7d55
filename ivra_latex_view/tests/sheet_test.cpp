// A sheet of formulas painted offscreen, light and dark: inline formulas in
// markdown paragraphs (through the renderer's math component hook) and
// displayed formulas, compared with committed reference images.
// ORVANE_UPDATE_REFERENCE=1 writes the references instead.

#include "ivra_latex_view/math_widget.h"
#include "ivra_latex_view/render_math.h"

#include "runemark/view/component_layer.h"
#include "runemark/view/config.h"
#include "runemark/view/rich_text.h"
#include "runemark/view/runemark_canvas.h"
#include "runemark/view/spans.h"

#include "support/testing/project_paths.h"
#include "image_compare.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::test;
using namespace runemark;

namespace {

// Sets the theme, size, family and colour explicitly, so the reference images do not hang on the
// defaults of the machine. The theme goes in before colors() is read for the text colour.
BuildContext sheetContext(bool dark)
{
    BuildContext c;
    auto theme = std::make_shared<AppTheme>();
    theme->colorScheme = dark ? ColorScheme::darkScheme() : ColorScheme::light();
    c.theme = theme;
    c.defaultTextStyle.fontSize = 14;
    c.defaultTextStyle.fontFamily = QStringLiteral("DejaVu Sans");
    c.defaultTextStyle.color = c.colors().onSurface;
    return c;
}

// Formulas of atoms, delimiters, alphabets, text and colour; no fractions
// or scripts, whose layout is still changing.
const char *const kDisplayed[] = {
    "\\alpha+\\beta=\\gamma \\cdot \\delta",
    "\\left(a\\cdot b\\right) \\bigl[ x \\bigr] \\leq \\int f",
    "\\mathbb{R} \\to \\mathcal{C},\\ \\mathfrak{g} \\subseteq \\mathbf{V}",
    "\\text{if and only if } x \\neq y",
    "\\color{red}{x} + \\textbf{bold} + \\texttt{mono} + \\textsf{sans}",
};

// Builds one column: a markdown paragraph with inline formulas, then each displayed formula in its
// own padding. The math component must be installed before this runs, because the paragraph is
// turned into spans here. A change to the texts, sizes or paddings alters the picture and calls
// for new references.
WidgetPtr formulaSheet(const BuildContext &c)
{
    RunemarkConfig cfg;
    cfg.style = c.defaultTextStyle;
    // Captures by reference, which is fine as the lambda is used only while c and cfg are in
    // scope.
    auto paragraph = [&](const QString &text) {
        return cfg.getRich(textSpan(QString(), cfg.style, MarkdownComponent::generate(c, text, cfg, false)));
    };
    std::vector<WidgetPtr> blocks;
    blocks.push_back(paragraph(QStringLiteral(
        "Euler wrote \\(e\\cdot\\pi \\approx 8.54\\) and the ratio \\(\\varphi \\approx 1.618\\) sits on the "
        "baseline, **bold \\(x+y\\)** wraps with its line, and so does \\(\\Gamma(n)=(n-1)!\\) here.")));
    for (const char *formula : kDisplayed) {
        // The formula colour comes from the theme, so it changes with the scheme; only the part
        // under \color sets its own.
        auto math = std::make_shared<Math>(QString::fromUtf8(formula),
                                           TextStyle{}.withSize(20).withColor(c.colors().onSurface), nullptr);
        blocks.push_back(std::make_shared<Padding>(EdgeInsets::symmetric(0, 4), math));
    }
    return std::make_shared<Padding>(EdgeInsets::all(8), std::make_shared<Column>(std::move(blocks)));
}

TEST(FormulaSheet, MatchesReferences)
{
    installMathComponent();
    // Registers the fonts that the family check below looks for, so it has to come first.
    ensureRendererFonts();
    // Qt replaces a missing family silently. Stopping here names the cause instead of reporting
    // two images that differ all over.
    ASSERT_TRUE(QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans"))) << "fonts-dejavu-core is needed";
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const BuildContext c = sheetContext(dark);
        // The sheet is 420 wide on the theme's surface colour. Format_RGB32 has no alpha channel,
        // so the comparison sees opaque colours only.
        const QImage image =
            RunemarkCanvas::renderToImage(formulaSheet(c), c, 420, c.colors().surface).convertToFormat(QImage::Format_RGB32);
        // Gives formula_sheet_light.png on the first pass and formula_sheet_dark.png on the
        // second.
        const QString path = orvane::test::sourceDir() +
                             QStringLiteral("/ivra_latex_view/tests/data/formula_sheet_%1.png")
                                 .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        expectMatchesReference(image, path);
    }
}

// Builds the component straight from a request, without markdown, so a failure points at the
// component itself.
TEST(FormulaSheet, InlineFormulasAreMathBoxesOnTheBaseline)
{
    installMathComponent();
    const BuildContext c = sheetContext(false);
    // The lambda is called on the spot, just to fill in the request within the expression.
    const WidgetPtr w = makeMathComponent([] {
        MathRequest r;
        r.source = r.tex = QStringLiteral("x^2");
        // A fractional size shows whether it reaches the box unrounded.
        r.style.fontSize = 16.8;
        return r;
    }());
    auto box = w->createBox(c);
    auto *render = dynamic_cast<RenderMath *>(box.get());
    ASSERT_NE(render, nullptr);
    // The baseline and the size are results of layout, so this must precede the checks on them. A
    // baseline strictly between 0 and the height means the formula has ink room above and below
    // it.
    render->layout({});
    EXPECT_DOUBLE_EQ(render->fontSize(), 16.8);
    EXPECT_GT(*render->baseline(), 0);
    EXPECT_LT(*render->baseline(), render->size().height());
}

} // namespace

namespace {

// Searches depth first and returns the first paragraph in visiting order, or null when there is
// none. The box tree keeps ownership, so the result is valid only as long as the tree is.
RenderParagraph *findParagraph(RenderBox &box)
{
    if (auto *p = dynamic_cast<RenderParagraph *>(&box))
        return p;
    RenderParagraph *found = nullptr;
    // The visit cannot be broken off from inside the callback, so the test on found keeps later
    // siblings from replacing the first match.
    box.visitChildren([&](RenderBox &child, QPointF) {
        if (!found)
            found = findParagraph(child);
    });
    return found;
}

TEST(FormulaSheet, ParagraphSelectionCopiesInlineFormulas)
{
    installMathComponent();
    const BuildContext c = sheetContext(false);
    RunemarkConfig cfg;
    cfg.style = c.defaultTextStyle;
    // Covers a plain inline formula and one inside bold. The copy is expected to lose both the \(
    // \) delimiters and the asterisks.
    const QString text = QStringLiteral("so \\(a+b\\) and **\\(x\\)** too");
    const WidgetPtr w = cfg.getRich(textSpan(QString(), cfg.style, MarkdownComponent::generate(c, text, cfg, false)));
    auto box = w->createBox(c);
    box->layout(BoxConstraints::loose(400));
    RenderParagraph *paragraph = findParagraph(*box);
    ASSERT_NE(paragraph, nullptr);
    // The end offset lies far beyond this short text, so the selection is expected to take in the
    // whole paragraph.
    paragraph->setSelection(0, 1000);
    // The bold formula copies as written, without its wrapper.
    EXPECT_EQ(paragraph->selectedText(), QStringLiteral("so a+b and x too"));
}

} // namespace
