// What a screen reader is given of rendered markdown, through Qt's
// accessibility interfaces: each paragraph a node with its text, each
// formula a node named by its spoken label whose children are its parts.

#include "ivra_latex/src/output/speech.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex_view/math_widget.h"
#include "ivra_latex_view/render_math.h"
#include "runemark/view/markdown_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

using namespace ivra::latex;
using runemark::MarkdownView;

namespace {

QString spoken(const QString &tex)
{
    return toSpeech(parseLatex(tex)).simplified();
}

struct Shown {
    MarkdownView view;
    explicit Shown(const QString &text)
    {
        installMathComponent();
        view.resize(600, 400);
        view.setBuildContext(runemark::BuildContext{});
        view.setMarkdown(text, runemark::RunemarkConfig{});
        view.show();
        view.completeLayout();
    }
    QAccessibleInterface *root() { return QAccessible::queryAccessibleInterface(&view); }
};

QStringList names(QAccessibleInterface *iface)
{
    QStringList out;
    for (int i = 0; i < iface->childCount(); ++i)
        out << iface->child(i)->text(QAccessible::Name);
    return out;
}

TEST(MarkdownAccessibility, ParagraphsAndADisplayFormula)
{
    Shown shown(QStringLiteral("First paragraph.\n\n\\[\n\\frac{a}{b}\n\\]\n\nLast *one*."));
    QAccessibleInterface *root = shown.root();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 3) << names(root).join(u'|').toStdString();
    EXPECT_EQ(root->child(0)->role(), QAccessible::StaticText);
    EXPECT_EQ(root->child(0)->text(QAccessible::Name), QStringLiteral("First paragraph."));
    EXPECT_EQ(root->child(2)->text(QAccessible::Name), QStringLiteral("Last one."));

    QAccessibleInterface *formula = root->child(1);
    EXPECT_EQ(formula->role(), QAccessible::Equation);
    EXPECT_EQ(formula->text(QAccessible::Name), spoken(QStringLiteral("\\frac{a}{b}")));
    EXPECT_FALSE(formula->text(QAccessible::Name).isEmpty());
    // A fraction alone gives its numerator and denominator.
    ASSERT_EQ(formula->childCount(), 2);
    EXPECT_EQ(names(formula), (QStringList{spoken(QStringLiteral("a")), spoken(QStringLiteral("b"))}));
    EXPECT_EQ(formula->child(0)->parent(), formula);
    EXPECT_EQ(formula->parent(), root);
    EXPECT_EQ(formula->indexOfChild(formula->child(1)), 1);
    // On screen where the formula is drawn, and found there.
    const QRect r = formula->rect();
    EXPECT_FALSE(r.isEmpty());
    EXPECT_TRUE(root->rect().contains(r));
    EXPECT_EQ(root->childAt(r.center().x(), r.center().y()), formula);
}

// An inline formula is a node inside its paragraph's node, and the nodes
// stay the same objects while the text only grows after them.
TEST(MarkdownAccessibility, AnInlineFormulaInsideItsParagraphKeepsItsNode)
{
    Shown shown(QStringLiteral("Take \\(\\frac{a}{b}\\) twice"));
    QAccessibleInterface *root = shown.root();
    ASSERT_EQ(root->childCount(), 1);
    QAccessibleInterface *paragraph = root->child(0);
    EXPECT_EQ(paragraph->text(QAccessible::Name), QStringLiteral("Take  twice"));
    ASSERT_EQ(paragraph->childCount(), 1);
    QAccessibleInterface *formula = paragraph->child(0);
    EXPECT_EQ(formula->text(QAccessible::Name), spoken(QStringLiteral("\\frac{a}{b}")));
    EXPECT_EQ(formula->childCount(), 2);

    shown.view.setMarkdown(QStringLiteral("Take \\(\\frac{a}{b}\\) twice\n\nand more"), runemark::RunemarkConfig{});
    shown.view.completeLayout();
    // While text arrives the view is one node named with all of it.
    EXPECT_EQ(root->childCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.view.view().arriving(); }, 2000));
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0), paragraph);
    EXPECT_EQ(paragraph->child(0), formula);
    EXPECT_EQ(root->child(1)->text(QAccessible::Name), QStringLiteral("and more"));
}

} // namespace
