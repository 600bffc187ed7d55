// Proof trees and commutative diagrams: box trees compared as text dumps,
// the placement rules checked on the items, and hostile diagrams that must
// stay bounded.

#include "ivra_latex/src/layout/diagram_geometry.h"
#include "ivra_latex/src/layout/hit_test.h"
#include "layout/layout_util.h"

#include <algorithm>
#include <cmath>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// Lays out LaTeX snippets holding prooftree and tikzcd environments and checks the boxes that come
// back. Table cases share one parameterised body that compares a whole dump, while the other tests
// pull the items of one kind out of a box and compare their coordinates with lengths built from
// the math font's constants. Coordinates are in em with the baseline at y = 0 and y growing
// downwards, so whatever stands above the baseline has a negative y. Several tests pick items by
// index and so rely on the order of the items: premises before conclusions, cells before arrows,
// and an arrow's line before its tip and label.
class DiagramDumps : public testing::TestWithParam<DumpCase> {};

// Shared by both suites below, so a new dump needs just another table entry and no new test body.
TEST_P(DiagramDumps, BoxTree)
{
    expectDump(GetParam());
}

// Text spans are offsets into the LaTeX source: \begin{prooftree} takes 17 characters and \AxiomC{
// takes 8, which puts A at [25, 26). A step's extent reaches 0.4 past its text on both sides, so a
// lone A is 0.4 + 0.750 + 0.4 = 1.550 wide. A right label starts 0.3 past the rule: 1.550 + 0.3 =
// 1.850. With \rootAtTop the conclusion stays on the baseline and the premise moves below it, to a
// positive y.
INSTANTIATE_TEST_SUITE_P(
    ProofTrees, DiagramDumps,
    testing::Values(
        DumpCase{"axiom_with_overhang", "\\begin{prooftree}\\AxiomC{A}\\end{prooftree}",
                 "Box(w: 1.550, h: 0.716, d: 0.000, 1 items)\n"
                 "  text \"A\" roman at (0.400, 0.000) size 1.000 width 0.750 [25, 26)"},
        // The conclusion is centred between the overhung edges of the two
        // premise conclusions: (0 + 4.503)/2 - 0.722/2 = 1.891.
        DumpCase{"binary_centred_over_premises",
                 "\\begin{prooftree}\\AxiomC{A}\\AxiomC{B}\\BinaryInfC{C}\\end{prooftree}",
                 "Box(w: 4.503, h: 1.861, d: 0.022, 4 items)\n"
                 "  text \"A\" roman at (0.400, -1.145) size 1.000 width 0.750 [25, 26)\n"
                 "  text \"B\" roman at (3.395, -1.145) size 1.000 width 0.708 [35, 36)\n"
                 "  text \"C\" roman at (1.891, 0.000) size 1.000 width 0.722 [49, 50)\n"
                 "  rect at (0.000, -0.945) size 4.503 x 0.040 [0, 66)"},
        DumpCase{"double_rule_and_right_label",
                 "\\begin{prooftree}\\AxiomC{A}\\RightLabel{R}\\doubleLine\\UnaryInfC{B}\\end{prooftree}",
                 "Box(w: 2.586, h: 2.039, d: 0.000, 5 items)\n"
                 "  text \"A\" roman at (0.400, -1.323) size 1.000 width 0.750 [25, 26)\n"
                 "  text \"B\" roman at (0.421, 0.000) size 1.000 width 0.708 [63, 64)\n"
                 "  rect at (0.000, -1.123) size 1.550 x 0.040 [0, 80)\n"
                 "  rect at (0.000, -0.923) size 1.550 x 0.040 [0, 80)\n"
                 "  text \"R\" roman at (1.850, -0.673) size 1.000 width 0.736 [39, 40)"},
        DumpCase{"no_rule_keeps_its_space",
                 "\\begin{prooftree}\\AxiomC{A}\\noLine\\UnaryInfC{B}\\end{prooftree}",
                 "Box(w: 1.550, h: 1.899, d: 0.000, 2 items)\n"
                 "  text \"A\" roman at (0.400, -1.183) size 1.000 width 0.750 [25, 26)\n"
                 "  text \"B\" roman at (0.421, 0.000) size 1.000 width 0.708 [45, 46)"},
        DumpCase{"root_at_top", "\\begin{prooftree}\\rootAtTop\\AxiomC{A}\\UnaryInfC{B}\\end{prooftree}",
                 "Box(w: 1.550, h: 0.683, d: 1.156, 3 items)\n"
                 "  text \"A\" roman at (0.400, 1.156) size 1.000 width 0.750 [35, 36)\n"
                 "  text \"B\" roman at (0.421, 0.000) size 1.000 width 0.708 [48, 49)\n"
                 "  rect at (0.000, 0.200) size 1.550 x 0.040 [0, 65)"}),
    dumpCaseName);

// Cells come first in row order, then the arrows in source order. A plain straight line is one
// path of 2 commands and a tip is one path of 3. A cut adds paths: the description label turns the
// two lines of a Rightarrow into four paths, and crossing over turns the earlier arrow's line into
// two while the later one stays whole. Arrow paths carry the span of the whole \arrow command, but
// a label glyph carries its own, such as [27, 28) inside [16, 30).
INSTANTIATE_TEST_SUITE_P(
    CommutativeDiagrams, DiagramDumps,
    testing::Values(
        DumpCase{"labelled_arrow_right", "\\begin{tikzcd}A \\arrow[r, \"f\"] & B\\end{tikzcd}",
                 "Box(w: 5.658, h: 1.101, d: 0.366, 5 items)\n"
                 "  glyph '𝐴' at (0.431, 0.000) size 1.000 [14, 15)\n"
                 "  glyph '𝐵' at (4.443, 0.000) size 1.000 [33, 34)\n"
                 "  path of 2 commands stroke 0.040 [16, 30)\n"
                 "  path of 3 commands stroke 0.040 [16, 30)\n"
                 "  glyph LM#1409 at (2.591, -0.608) size 0.700 [27, 28)"},
        DumpCase{"square_baseline_at_half_height",
                 "\\begin{tikzcd}A \\arrow[r] \\arrow[d] & B \\arrow[d] \\\\ C \\arrow[r] & D\\end{tikzcd}",
                 "Box(w: 5.744, h: 2.354, d: 2.354, 12 items)\n"
                 "  glyph '𝐴' at (0.450, -1.272) size 1.000 [14, 15)\n"
                 "  glyph '𝐵' at (4.505, -1.272) size 1.000 [38, 39)\n"
                 "  glyph '𝐶' at (0.431, 1.966) size 1.000 [53, 54)\n"
                 "  glyph '𝐷' at (4.481, 1.966) size 1.000 [67, 68)\n"
                 "  path of 2 commands stroke 0.040 [16, 25)\n"
                 "  path of 3 commands stroke 0.040 [16, 25)\n"
                 "  path of 2 commands stroke 0.040 [26, 35)\n"
                 "  path of 3 commands stroke 0.040 [26, 35)\n"
                 "  path of 2 commands stroke 0.040 [40, 49)\n"
                 "  path of 3 commands stroke 0.040 [40, 49)\n"
                 "  path of 2 commands stroke 0.040 [55, 64)\n"
                 "  path of 3 commands stroke 0.040 [55, 64)"},
        DumpCase{"description_label_splits_both_lines",
                 "\\begin{tikzcd}A \\arrow[r, Rightarrow, \"g\" description] & B\\end{tikzcd}",
                 "Box(w: 5.658, h: 1.082, d: 0.366, 8 items)\n"
                 "  glyph '𝐴' at (0.431, 0.000) size 1.000 [14, 15)\n"
                 "  glyph '𝐵' at (4.443, 0.000) size 1.000 [57, 58)\n"
                 "  path of 2 commands stroke 0.040 [16, 54)\n"
                 "  path of 2 commands stroke 0.040 [16, 54)\n"
                 "  path of 2 commands stroke 0.040 [16, 54)\n"
                 "  path of 2 commands stroke 0.040 [16, 54)\n"
                 "  path of 3 commands stroke 0.040 [16, 54)\n"
                 "  glyph LM#1410 at (2.615, -0.167) size 0.700 [39, 40)"},
        DumpCase{"crossing_over_opens_a_gap_in_the_earlier_arrow",
                 "\\begin{tikzcd}A \\arrow[rd] & B \\arrow[ld, crossing over] \\\\ C & D\\end{tikzcd}",
                 "Box(w: 5.744, h: 2.354, d: 2.354, 9 items)\n"
                 "  glyph '𝐴' at (0.450, -1.272) size 1.000 [14, 15)\n"
                 "  glyph '𝐵' at (4.505, -1.272) size 1.000 [29, 30)\n"
                 "  glyph '𝐶' at (0.431, 1.966) size 1.000 [60, 61)\n"
                 "  glyph '𝐷' at (4.481, 1.966) size 1.000 [64, 65)\n"
                 "  path of 2 commands stroke 0.040 [16, 26)\n"
                 "  path of 2 commands stroke 0.040 [16, 26)\n"
                 "  path of 3 commands stroke 0.040 [16, 26)\n"
                 "  path of 2 commands stroke 0.040 [31, 56)\n"
                 "  path of 3 commands stroke 0.040 [31, 56)"}),
    dumpCaseName);

// Items of one kind, in order.
template <typename T>
std::vector<std::pair<T, DisplayItem>> itemsOf(const Box &box)
{
    // The typed item gives the geometry and the DisplayItem beside it the span and colour. Both
    // are copies, so the result may outlive the box, which matters where a caller passes a
    // temporary one.
    std::vector<std::pair<T, DisplayItem>> out;
    for (const DisplayItem &item : box.items) {
        // as<T>() yields null for an item of another kind, which is how those are passed over.
        if (const T *t = item.as<T>())
            out.emplace_back(*t, item);
    }
    return out;
}

// The first and last points of a path.
std::pair<std::pair<double, double>, std::pair<double, double>> endsOf(const PathItem &p)
{
    // Needs a generic lambda, since the alternatives of PathCommand don't share the same members.
    const auto pointOf = [](const PathCommand &c) {
        return std::visit(
            [](const auto &v) -> std::pair<double, double> {
                // A command without coordinates gives (0, 0), so the result means something just
                // for open paths such as arrow lines, not for one that ends in a command without a
                // point.
                if constexpr (requires { v.x; })
                    return {v.x, v.y};
                else
                    return {0, 0};
            },
            c);
    };
    // The path must hold at least one command, as front() and back() are undefined on an empty
    // list.
    return {pointOf(p.commands.front()), pointOf(p.commands.back())};
}

// Expected distances are written as multiples of this font value rather than as fixed numbers, so
// they follow the font's metrics.
double ex()
{
    return MathFont::latinModern().xHeight();
}

// Positive upwards from the baseline, the opposite of the boxes' y. A line lying on the axis is
// therefore expected at y = -axis().
double axis()
{
    return MathFont::latinModern().constant(MathConstant::axisHeight);
}

// The thickness t in the expected gaps and offsets of the arrow tests.
double rule()
{
    return MathFont::latinModern().constant(MathConstant::fractionRuleThickness);
}

TEST(ProofTrees, EmptyEnvironmentIsEmptyBox)
{
    const Box b = boxOf(QStringLiteral("\\begin{prooftree}\\end{prooftree}"));
    // An empty tree gets no overhang either: a single axiom would already add 0.4 on both sides.
    EXPECT_EQ(s(b.toString()), "Box(w: 0.000, h: 0.000, d: 0.000, 0 items)");
}

TEST(ProofTrees, TwoRootsSideBySideOnOneBaseline)
{
    const Box b = boxOf(QStringLiteral("\\begin{prooftree}\\AxiomC{A}\\AxiomC{B}\\end{prooftree}"));
    // No inference joins the two axioms, so both stay roots. They are spaced like sibling
    // premises: A's text ends at 0.4 + 0.750 = 1.150 and B starts 2.245 further on, at 3.395, the
    // same x as in the binary_centred_over_premises dump.
    const auto texts = itemsOf<TextItem>(b);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].first.y, 0);
    EXPECT_EQ(texts[1].first.y, 0);
    // A's extent ends 0.4 after A; B's starts 0.4 before B.
    EXPECT_NEAR(texts[1].first.x - (texts[0].first.x + texts[0].first.width), 0.4 + 1.4454 + 0.4, 1e-9);
}

TEST(ProofTrees, CentringMarksAlignOneAboveTheOther)
{
    // "a+" before the mark in the premise, "c" before it in the conclusion:
    // the two marks line up vertically.
    const Box b = boxOf(QStringLiteral(
        "\\begin{prooftree}\\Axiom$a+\\fCenter b$\\UnaryInf$c\\fCenter d+e$\\end{prooftree}"));
    const auto glyphs = itemsOf<GlyphItem>(b);
    // Finds a letter by its glyph, because glyph items hold a glyph number and not the character.
    // The layout sets letters in math italic, so the caller must ask for the italic code point.
    const auto xOf = [&](char32_t c) {
        const int g = MathFont::latinModern().glyph(c);
        for (const auto &[item, d] : glyphs) {
            if (item.glyph == g)
                return item.x;
        }
        return -1.0;
    };
    // b and d are the first letters after the two marks, so equal x means aligned marks. What
    // precedes the marks differs in width, and so does what follows, so centring the two lines
    // would not give this result.
    EXPECT_NEAR(xOf(U'𝑏'), xOf(U'𝑑'), 1e-9);
    // Without marks the middles line up.
    const Box plain = boxOf(QStringLiteral("\\begin{prooftree}\\AxiomC{AA}\\UnaryInfC{B}\\end{prooftree}"));
    const auto texts = itemsOf<TextItem>(plain);
    ASSERT_EQ(texts.size(), 2u);
    // AA is wider than B, so the left edges differ and the middles alone can agree.
    EXPECT_NEAR(texts[0].first.x + texts[0].first.width / 2, texts[1].first.x + texts[1].first.width / 2, 1e-9);
}

TEST(ProofTrees, WideConclusionExtendsTheRule)
{
    const Box b = boxOf(QStringLiteral("\\begin{prooftree}\\AxiomC{A}\\UnaryInfC{BBBBBB}\\end{prooftree}"));
    const auto texts = itemsOf<TextItem>(b);
    const auto rects = itemsOf<RectItem>(b);
    ASSERT_EQ(rects.size(), 1u);
    // Items of a premise precede those of its conclusion, so index 1 is the conclusion.
    const TextItem &c = texts[1].first;
    EXPECT_NEAR(rects[0].first.x, c.x - 0.4, 1e-9);
    EXPECT_NEAR(rects[0].first.x + rects[0].first.width, c.x + c.width + 0.4, 1e-9);
    // The conclusion is wider than the premise here, so its overhung extent sets the rule, and the
    // rule in turn sets the width of the whole box.
    EXPECT_NEAR(b.width, rects[0].first.width, 1e-9);
}

TEST(ProofTrees, LabelPushesNeighbourAway)
{
    const QString without = QStringLiteral(
        "\\begin{prooftree}\\AxiomC{A}\\UnaryInfC{B}\\AxiomC{C}\\UnaryInfC{D}\\BinaryInfC{E}\\end{prooftree}");
    const QString with = QStringLiteral("\\begin{prooftree}\\AxiomC{A}\\RightLabel{LLL}\\UnaryInfC{B}\\AxiomC{C}"
                                        "\\UnaryInfC{D}\\BinaryInfC{E}\\end{prooftree}");
    // The label adds a text item to one of the two boxes, so D is found by its text and not by an
    // index.
    const auto xOfD = [](const Box &b) {
        for (const auto &[t, d] : itemsOf<TextItem>(b)) {
            if (t.text == QLatin1String("D"))
                return t.x;
        }
        return -1.0;
    };
    const Box a = boxOf(without), b = boxOf(with);
    // The iterator, and the reference taken from it below, point into b.items, so b has to stay
    // alive and unchanged until the last check.
    const auto label = std::find_if(b.items.begin(), b.items.end(), [](const DisplayItem &i) {
        const auto *t = i.as<TextItem>();
        return t && t->text == QLatin1String("LLL");
    });
    ASSERT_NE(label, b.items.end());
    const TextItem &l = *label->as<TextItem>();
    // The label's extent ends where the gap to the next step's extent
    // begins: its rule, 0.4 before its conclusion D (wider than C).
    EXPECT_NEAR(xOfD(b) - 0.4 - (l.x + l.width), 1.4454, 1e-9);
    // Guards against a label that is merely drawn into the existing gap: the second subtree has to
    // move right to make room for it.
    EXPECT_GT(xOfD(b), xOfD(a));
}

TEST(ProofTrees, DashedAndDottedRules)
{
    const Box dashed = boxOf(QStringLiteral("\\begin{prooftree}\\AxiomC{AAAA}\\dashedLine\\UnaryInfC{B}\\end{prooftree}"));
    const auto paths = itemsOf<PathItem>(dashed);
    // A dashed rule is a single path item, with its dashes as MoveTo and LineTo pairs inside it,
    // not one item per dash.
    ASSERT_EQ(paths.size(), 1u);
    const PathItem &p = paths[0].first;
    EXPECT_EQ(p.strokeWidth, 0.04);
    // The first dash starts half a gap in: (0.7966 - 0.3983)/2.
    const auto first = std::get<MoveTo>(p.commands.front());
    EXPECT_NEAR(first.x, 0.39830 / 2, 1e-9);
    // The second command closes the first dash, which runs from 0.199 to 0.199 + 0.398 = 0.597.
    // The rule starts at x = 0, so these coordinates are also distances along it.
    const auto firstEnd = std::get<LineTo>(p.commands[1]);
    EXPECT_NEAR(firstEnd.x - first.x, 0.3983, 1e-9);

    const Box dotted =
        boxOf(QStringLiteral("\\begin{prooftree}\\AxiomC{AAAA}\\alwaysDottedLine\\UnaryInfC{B}\\end{prooftree}"));
    const auto dots = itemsOf<PathItem>(dotted);
    ASSERT_EQ(dots.size(), 1u);
    // The stroke width is the diameter of a dot, twice the 0.04 of a dash.
    EXPECT_EQ(dots[0].first.strokeWidth, 0.08);
    const auto rect = std::get<MoveTo>(dots[0].first.commands.front());
    // The dots sit on the rule's lower edge: their centre 0.04 above it.
    const Box solid = boxOf(QStringLiteral("\\begin{prooftree}\\AxiomC{AAAA}\\UnaryInfC{B}\\end{prooftree}"));
    // Taken by value, since the vector returned by itemsOf is gone at the end of the statement and
    // a reference into it would dangle. The solid rule of the same tree shows where the dots
    // should sit.
    const RectItem r = itemsOf<RectItem>(solid).front().first;
    EXPECT_NEAR(rect.y, r.y + r.height - 0.04, 1e-9);
    // Half a gap comes first, as with the dashes: a pitch of 0.4 less a dot of 0.08 leaves a gap
    // of 0.32, so the first dot is at 0.16.
    EXPECT_NEAR(rect.x, (0.4 - 0.08) / 2, 1e-9);
}

TEST(CommutativeDiagrams, EmptyDiagramIsEmptyBox)
{
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}\\end{tikzcd}"));
    EXPECT_EQ(s(b.toString()), "Box(w: 0.000, h: 0.000, d: 0.000, 0 items)");
}

TEST(CommutativeDiagrams, SingleRowKeepsItsBaseline)
{
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}A & B\\end{tikzcd}"));
    for (const auto &[g, d] : itemsOf<GlyphItem>(b))
        EXPECT_EQ(g.y, 0);
    // Two rows: the baseline in the middle of the grid, not on the axis.
    const Box two = boxOf(QStringLiteral("\\begin{tikzcd}A \\\\ B\\end{tikzcd}"));
    EXPECT_NEAR(two.height, two.depth, 1e-9);
}

TEST(CommutativeDiagrams, ColumnsBetweenOriginsAreExactlyApart)
{
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}[column sep={1em,between origins}]AAAA & B & C\\end{tikzcd}"));
    const auto glyphs = itemsOf<GlyphItem>(b);
    // AAAA gives four glyphs, which puts B at index 4 and C at index 5.
    ASSERT_EQ(glyphs.size(), 6u);
    // The cells' own boxes (with their italic corrections) are centred.
    const double wb = boxOf(QStringLiteral("B")).width, wc = boxOf(QStringLiteral("C")).width;
    // Half the cell's width is added to get from a glyph's left edge to the centre of its cell.
    // The centres are 1 em apart whatever the cells hold, where the default separation would add
    // the cell widths.
    EXPECT_NEAR((glyphs[5].first.x + wc / 2) - (glyphs[4].first.x + wb / 2), 1.0, 1e-9);
}

TEST(CommutativeDiagrams, ArrowsOutsideTheGridAreDroppedWithTheirLabels)
{
    // The counts are what should be left in the box after arrows that can't be placed are dropped.
    struct Case {
        const char *latex;
        int paths, glyphs;
    };
    // In a grid of one row and two columns, rr from A points past the last column and u above the
    // first row, which leaves the glyphs of A and B alone. In the third case the r arrow stays
    // with its line, tip and label, giving 2 paths and 3 glyphs, while the loop goes together with
    // its label.
    for (const Case &c : {Case{"\\begin{tikzcd}A \\arrow[rr, \"f\"] & B\\end{tikzcd}", 0, 2},
                          Case{"\\begin{tikzcd}A \\arrow[u, \"f\"] & B\\end{tikzcd}", 0, 2},
                          Case{"\\begin{tikzcd}A \\arrow[r, \"f\"] \\arrow[loop, \"f\"] & B\\end{tikzcd}", 2, 3}}) {
        const Box b = boxOf(QString::fromUtf8(c.latex));
        EXPECT_EQ(int(itemsOf<PathItem>(b).size()), c.paths) << c.latex;
        EXPECT_EQ(int(itemsOf<GlyphItem>(b).size()), c.glyphs) << c.latex;
    }
}

TEST(CommutativeDiagrams, PhantomArrowPlacesItsLabelCentredInTextStyle)
{
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}A \\arrow[r, phantom, \"\\times\"] & B\\end{tikzcd}"));
    EXPECT_TRUE(itemsOf<PathItem>(b).empty());
    const auto glyphs = itemsOf<GlyphItem>(b);
    // The two cells and the label: a phantom arrow loses its line and tip but still places what is
    // attached to it.
    ASSERT_EQ(glyphs.size(), 3u);
    const GlyphItem &label = glyphs[2].first;
    // Labels of visible arrows are set at size 0.700, as the dumps above show.
    EXPECT_EQ(label.size, 1.0);
    // Centred on the axis between the cells.
    const MathFont &f = MathFont::latinModern();
    const GlyphMetrics &m = f.metrics(label.glyph);
    // The ink runs from label.y - height to label.y + depth, so its middle is label.y - (height -
    // depth) / 2. That middle is what has to lie on the axis, not the glyph's baseline.
    EXPECT_NEAR(label.y - (m.height - m.depth) / 2, -axis(), 1e-9);
}

TEST(CommutativeDiagrams, AutoLabelSitsHalfAnExAboveTheLineAndSwapBelow)
{
    const MathFont &f = MathFont::latinModern();
    for (const bool swap : {false, true}) {
        const Box b = boxOf(swap ? QStringLiteral("\\begin{tikzcd}A \\arrow[r, \"g\"'] & B\\end{tikzcd}")
                                 : QStringLiteral("\\begin{tikzcd}A \\arrow[r, \"g\"] & B\\end{tikzcd}"));
        // Labels follow the cells in the item order, so the last glyph is the label.
        const GlyphItem label = itemsOf<GlyphItem>(b).back().first;
        const GlyphMetrics &m = f.metrics(label.glyph);
        const double lineY = -axis();
        // The distance is measured from the edge of the ink that faces the line: the bottom of a
        // label above it, the top of a swapped one below. Metrics are per em and must be scaled by
        // the label's size first.
        if (!swap)
            EXPECT_NEAR(label.y + m.depth * label.size, lineY - 0.5 * ex(), 1e-9);
        else
            EXPECT_NEAR(label.y - m.height * label.size, lineY + 0.5 * ex(), 1e-9);
    }
}

TEST(CommutativeDiagrams, DiagonalLabelPushedByBothHalves)
{
    const MathFont &f = MathFont::latinModern();
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}A \\arrow[rd, \"h\"] & \\\\ & B\\end{tikzcd}"));
    const GlyphItem label = itemsOf<GlyphItem>(b).back().first;
    const auto lines = itemsOf<PathItem>(b);
    // Nothing cuts this arrow, so the first path is the complete line and its ends give the
    // direction of travel.
    const auto [p0, p3] = endsOf(lines.front().first);
    const GlyphMetrics &m = f.metrics(label.glyph);
    const double cx = label.x + m.advance * label.size / 2;
    const double cy = label.y - (m.height - m.depth) * label.size / 2;
    // The label's centre is to the upper right of the line (left of travel
    // down and right is up and right).
    const double side = (p3.first - p0.first) * (cy - p0.second) - (p3.second - p0.second) * (cx - p0.first);
    // The sign of a cross product tells the side. With y growing downwards, a line from (0, 0) to
    // (2, 2) and a point at (2, 0) give 2 * 0 - 2 * 2 = -4, so negative means the upper right.
    EXPECT_LT(side, 0);
    // The sign alone would accept a label moved just sideways or just upwards. These two checks
    // ask for a shift from the midpoint in both directions.
    EXPECT_GT(cx, (p0.first + p3.first) / 2);
    EXPECT_LT(cy, (p0.second + p3.second) / 2);
}

TEST(CommutativeDiagrams, BentArrowBulgesToTheLeftOfTravel)
{
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}A \\arrow[r, bend left=30] & B\\end{tikzcd}"));
    const auto paths = itemsOf<PathItem>(b);
    ASSERT_EQ(paths.size(), 2u);
    const PathItem &line = paths[0].first;
    // A bend is drawn as a run of short pieces, 41 commands in all, against 2 for a straight line.
    EXPECT_EQ(line.commands.size(), 41u);
    // Starts at the baseline and takes the minimum, because the highest point of the curve has the
    // smallest y. Commands without a y are passed over.
    double top = 0;
    for (const PathCommand &c : line.commands) {
        std::visit(
            [&](const auto &v) {
                if constexpr (requires { v.y; })
                    top = std::min(top, v.y);
            },
            c);
    }
    // Up the page, above the axis the straight arrow would follow.
    EXPECT_LT(top, -axis() - 0.3);
    const Box straight = boxOf(QStringLiteral("\\begin{tikzcd}A \\arrow[r, bend left=0] & B\\end{tikzcd}"));
    // A bend of zero degrees must take the straight path and not produce 41 commands along one
    // line.
    EXPECT_EQ(itemsOf<PathItem>(straight)[0].first.commands.size(), 2u);
}

TEST(CommutativeDiagrams, CrossingGapRadius)
{
    // Two perpendicular diagonals of a square grid of equal cells: the gap
    // in the first has radius (0.75 ex + t) / sine.
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}[sep={3em,between origins}]A \\arrow[rd] & A "
                                       "\\arrow[ld, crossing over] \\\\ A & A\\end{tikzcd}"));
    const auto paths = itemsOf<PathItem>(b);
    // Two pieces of the first arrow, its tip, then the line and tip of the second. A missing gap
    // would give 4 paths and make the indices below point at the wrong items.
    ASSERT_EQ(paths.size(), 5u);
    const auto first = endsOf(paths[0].first), second = endsOf(paths[1].first);
    // From the end of the piece before the crossing to the start of the piece after it. At right
    // angles the sine is 1, so the gap is 1.5 ex plus twice the rule thickness.
    const double gap = std::hypot(second.first.first - first.second.first, second.first.second - first.second.second);
    const double radius = 0.75 * ex() + rule();
    // The samples are 0.01 em apart along the line.
    EXPECT_NEAR(gap, 2 * radius, 0.03);
}

TEST(CommutativeDiagrams, ShallowCrossingTakesTheWidestGap)
{
    // A nearly flat arrow crossing a long horizontal one.
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}[row sep={0.3em,between origins}, column sep=6em]A "
                                       "\\arrow[rrd] & & B \\\\ C \\arrow[rru, crossing over] & & D\\end{tikzcd}"));
    const auto paths = itemsOf<PathItem>(b);
    ASSERT_GE(paths.size(), 2u);
    const auto first = endsOf(paths[0].first), second = endsOf(paths[1].first);
    const double gap = std::hypot(second.first.first - first.second.first, second.first.second - first.second.second);
    // The sine that widens the gap is not taken below 0.3. These arrows drop 0.3 em over more than
    // 12 em, so they cross with a sine of about 0.05. Dividing by that would open a gap twenty
    // times the perpendicular one, where the limit stops at 1 / 0.3, about 3.3 times.
    EXPECT_NEAR(gap, 2 * (0.75 * ex() + rule()) / 0.3, 0.03);
}

TEST(CommutativeDiagrams, DoubleLineGapAndTipsKeptWhenTheLineIsTooShort)
{
    const Box b = boxOf(QStringLiteral("\\begin{tikzcd}A \\arrow[r, Rightarrow] & B\\end{tikzcd}"));
    const auto paths = itemsOf<PathItem>(b);
    // The two parallel lines and one tip shared by them.
    ASSERT_EQ(paths.size(), 3u);
    const MathFont &f = MathFont::latinModern();
    const double q = f.metrics(f.glyph(U'=')).height;
    const double t = rule();
    // The inner gap is copied from the equals sign but is at least t, and half a stroke more leads
    // to the centre of each line. If q - axis were 0.15 with t = 0.04, the gap would be 0.22 and
    // the offset 0.11 + 0.02 = 0.13, so the outer edge would lie at 0.15, level with the top of
    // the sign.
    const double offset = std::max(t, 2 * (q - axis() - t)) / 2 + t / 2;
    // The upper line comes first, hence the minus sign here and the plus for the second path.
    EXPECT_NEAR(endsOf(paths[0].first).first.second, -axis() - offset, 1e-9);
    EXPECT_NEAR(endsOf(paths[1].first).first.second, -axis() + offset, 1e-9);

    // Cells touching each other leave no room: the tip alone is drawn.
    const Box tight = boxOf(QStringLiteral("\\begin{tikzcd}[column sep=0em]A \\arrow[r, Rightarrow] & B\\end{tikzcd}"));
    EXPECT_EQ(itemsOf<PathItem>(tight).size(), 1u);
}

TEST(CommutativeDiagrams, ArrowItemsCarryTheArrowSpanAndColour)
{
    const QString latex = QStringLiteral("\\begin{tikzcd}A \\arrow[r, red] & B\\end{tikzcd}");
    const Box b = boxOf(latex);
    const auto paths = itemsOf<PathItem>(b);
    ASSERT_FALSE(paths.empty());
    const DisplayItem &item = paths[0].second;
    ASSERT_TRUE(item.info.span);
    // The span is half open and covers the complete command with its options, so cutting it out of
    // the source must return exactly what was typed.
    EXPECT_EQ(s(latex.mid(item.info.span->start, item.info.span->end - item.info.span->start)), "\\arrow[r, red]");
    ASSERT_TRUE(item.color);
    // Packed as alpha, red, green, blue: opaque pure red.
    EXPECT_EQ(item.color->argb, 0xFFFF0000u);
    EXPECT_TRUE(item.info.nodeId().has_value());
}

TEST(CommutativeDiagrams, HostileDiagramsStayBounded)
{
    // Hundreds of bent arrows, every one crossing over all before it,
    // between far-apart cells, cut by labels and by many gaps.
    QString many = QStringLiteral("\\begin{tikzcd}[column sep=1000em]A & B \\\\ C & D");
    for (int i = 0; i < 900; ++i)
        many += i % 2 ? QStringLiteral("\\arrow[llu, bend left=20, crossing over, dashed, \"x\" description]")
                      : QStringLiteral("\\arrow[lu, bend right=20, crossing over, dotted]");
    many += QStringLiteral("\\end{tikzcd}");
    const auto layout = layoutOf(many);
    // Every dash counts against the item budget: the long dotted lines run
    // it out, and the layout says so.
    EXPECT_GT(layout->box.items.size(), 900);
    qint64 dashes = 0;
    for (const DisplayItem &item : layout->box.items) {
        // One dashed line is a single item however many dashes it has, so counting items would
        // miss its real cost. The subpaths are summed instead and held against the same limit.
        if (const auto *p = item.as<PathItem>())
            dashes += diagram::subpaths(p->commands);
    }
    EXPECT_LE(dashes, Engine::kMaxItems);
    // Running out of budget must be reported as a diagnostic and not just shorten the drawing
    // silently.
    EXPECT_TRUE(std::any_of(layout->diagnostics.begin(), layout->diagnostics.end(),
                            [](const Diagnostic &d) { return d.code == QLatin1String("layoutItemBudget"); }));

    // A ragged grid: one long row over many short ones costs its cells,
    // not rows times columns; an arrow may still reach a missing cell.
    QString ragged = QStringLiteral("\\begin{tikzcd}") + QStringLiteral("a&").repeated(20000) +
                     QStringLiteral("a\\arrow[d]") + QStringLiteral("\\\\ b").repeated(20000) +
                     QStringLiteral("\\end{tikzcd}");
    // The first row has 20001 cells and each of the 20000 rows below has one, 40001 in all, where
    // a full grid would need about 400 million. The arrow starts in the last column and points
    // down to a place where the second row has no cell.
    const auto raggedLayout = layoutOf(ragged);
    EXPECT_GT(raggedLayout->box.width, 20000 * 2.4);
    EXPECT_GT(raggedLayout->box.height + raggedLayout->box.depth, 20000 * 1.8);

    // Diagrams nested in labels of diagrams.
    QString nested = QStringLiteral("x");
    for (int i = 0; i < 40; ++i)
        nested = QStringLiteral("\\begin{tikzcd}A \\arrow[r, \"%1\"] & B\\end{tikzcd}").arg(nested);
    // Each turn puts the previous diagram into the label of a new one, 40 levels deep. Any
    // positive width will do: the point is that the layout finishes and returns something.
    EXPECT_GT(layoutOf(nested)->box.width, 0);

    // Huge and odd lengths.
    for (const char *latex : {"\\begin{tikzcd}[row sep=1e300pt]A \\arrow[d, bend left=89, dotted] \\\\ B\\end{tikzcd}",
                              "\\begin{tikzcd}A \\arrow[r, shift left=1e300pt, dashed] & B\\end{tikzcd}",
                              "\\begin{tikzcd}A \\arrow[r, bend left=1e308] & B\\end{tikzcd}"}) {
        const Box b = boxOf(QString::fromUtf8(latex));
        // Two cells and one arrow need a handful of items, so the limit checks that an extreme
        // length does not multiply them.
        EXPECT_LE(b.items.size(), 20) << latex;
    }
}

TEST(ProofTrees, DeepAndWideTreesStayBounded)
{
    QString deep = QStringLiteral("\\begin{prooftree}\\AxiomC{A}");
    for (int i = 0; i < 120; ++i)
        deep += QStringLiteral("\\dashedLine\\RightLabel{r}\\UnaryInfC{B}");
    deep += QStringLiteral("\\end{prooftree}");
    const ParseResult tree = parsed(deep);
    const auto layout = layoutInSmallStack(tree);
    ASSERT_NE(layout, nullptr);
    // One dashed rule per inference: at 120 levels no step may be left out yet.
    EXPECT_EQ(itemsOf<PathItem>(layout->box).size(), 120u);

    // A chain far deeper than the parser lets through, built by hand: the
    // steps past the layout's depth are left out, in a 1 MB stack.
    ProofStep chain;
    chain.conclusion = sym(QStringLiteral("x"));
    // Each turn makes the chain so far the sole premise of a new step, so x ends up as the deepest
    // leaf and the last y as the root, with 10000 inferences between them.
    for (int i = 0; i < 10000; ++i) {
        ProofStep parent;
        parent.conclusion = sym(QStringLiteral("y"));
        parent.premises = {chain};
        chain = parent;
    }
    const ParseResult handBuilt = resultOf(
        rowOf({std::make_shared<ProofTreeNode>(SourceSpan(0, 0), QList<ProofStep>{chain}, false, false)}));
    const auto chainLayout = layoutInSmallStack(handBuilt);
    ASSERT_NE(chainLayout, nullptr);
    // Each inference that is laid out draws one solid rule, so the number of rects is the number
    // of steps kept: 256 out of 10000.
    EXPECT_EQ(itemsOf<RectItem>(chainLayout->box).size(), 256u);

    QString wide = QStringLiteral("\\begin{prooftree}");
    for (int i = 0; i < 5000; ++i)
        wide += QStringLiteral("\\AxiomC{A}\\AxiomC{B}\\BinaryInfC{C}");
    wide += QStringLiteral("\\end{prooftree}");
    // Each \BinaryInfC uses up the two axioms just before it, so 5000 separate roots with one rule
    // each remain. Width, unlike depth, does not cause steps to be left out.
    EXPECT_EQ(itemsOf<RectItem>(boxOf(wide)).size(), 5000u);
}

TEST(CommutativeDiagrams, DiagramsAndTreesAreSelectedWhole)
{
    const ParseResult r = parsed(QStringLiteral("x+\\begin{tikzcd}A \\arrow[r, \"f\"] & B\\end{tikzcd}+"
                                                "\\begin{prooftree}\\AxiomC{$a$}\\UnaryInfC{$b$}\\end{prooftree}"));
    const auto layout = prepareFormula(r, {}, metricShaper()).layoutAt(std::nullopt);
    // The diagram and the tree are one unit each, top-level and deep (the
    // atom walk does not enter them), between the symbols around them;
    // their bounds take in every cell, arrow, label and rule.
    for (const QList<SelectionUnit> &units : {selectionUnits(r, *layout), deepSelectionUnits(r, *layout)}) {
        // In order: x, +, the diagram, +, the proof tree. That is why the loop below looks at
        // units 2 and 4.
        ASSERT_EQ(units.size(), 5);
        for (const int i : {2, 4}) {
            const SelectionUnit &u = units[i];
            EXPECT_TRUE(nodeAs<DiagramNode>(u.node) || nodeAs<ProofTreeNode>(u.node)) << i;
            for (const DisplayItem &item : layout->box.items) {
                // Keeps the items whose source lies entirely within the unit's node, and passes
                // over the symbols around it as well as items without a span.
                if (!item.info.span || item.info.span->start < u.node->span.start || item.info.span->end > u.node->span.end)
                    continue;
                const std::optional<EmRect> b = itemBounds(item);
                ASSERT_TRUE(b);
                // Uniting with a rectangle that is already covered changes nothing, so equality
                // here means that the item lies inside the unit's bounds.
                EXPECT_EQ(u.bounds.united(*b), u.bounds) << s(describeItem(item));
            }
        }
    }
}

} // namespace
