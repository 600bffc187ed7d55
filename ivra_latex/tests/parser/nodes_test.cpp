/*
 * Pins the text form and the structure of the syntax tree nodes by building them by hand, without
 * running the parser. One group compares dumps character by character, for single nodes and for a
 * full array; another checks how named slots relate to the list of children, and how columns and
 * rules print. The last test dumps a tree 200000 levels deep and then takes it apart step by step.
 */
#include "ivra_latex/src/ast/nodes.h"

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

// Stands in for a child wherever a node needs one; it dumps as (row), or (row braced) when the
// flag is set.
RowPtr emptyRow(SourceSpan s = {}, bool braced = false)
{
    return std::make_shared<RowNode>(s, NodeList(), braced);
}

} // namespace

TEST(TreeDump, ExamplesFixedToTheCharacter)
{
    struct Case {
        // Shown only in failure messages, to tell which entry of the table broke.
        const char *name;
        NodePtr node;
        const char *dump;
    };
    const Dimension pt1(1, LengthUnit::pt), halfPt(0.5, LengthUnit::pt), zero(0, LengthUnit::pt);
    // Optional parts at their default are left out: a skew of 0 is not printed, but -1 gives
    // skew=-1.0. An error prints raw even when it is empty, while an incomplete node drops an
    // empty partial. Colours are held alpha first and printed alpha last, so 0x80123456 becomes
    // #12345680, and an opaque 0xFFFF0000 loses its alpha and becomes #ff0000. Notations are
    // sorted, so circle, box prints as box,circle.
    const Case cases[] = {
        {"empty row", emptyRow(), "(row)"},
        {"braced row", emptyRow({}, true), "(row braced)"},
        {"ruled fraction", std::make_shared<FracNode>(SourceSpan(), emptyRow(), emptyRow()),
         "(frac num:(row) den:(row))"},
        {"fraction without rule", std::make_shared<FracNode>(SourceSpan(), emptyRow(), emptyRow(), false),
         "(frac nobar num:(row) den:(row))"},
        {"rule", std::make_shared<RuleNode>(SourceSpan(), pt1, halfPt, zero), "(rule width=1pt height=0.5pt shift=0pt)"},
        {"sqrt", std::make_shared<SqrtNode>(SourceSpan(), emptyRow()), "(sqrt body:(row))"},
        {"line break", std::make_shared<LineBreakNode>(SourceSpan()), "(newline)"},
        {"quoted backslash and quote", std::make_shared<TextNode>(SourceSpan(), QStringLiteral("\\\"")),
         "(text text=\"\\\\\\\"\")"},
        {"incomplete empty", std::make_shared<IncompleteNode>(SourceSpan(), QString()), "(incomplete)"},
        {"incomplete partial", std::make_shared<IncompleteNode>(SourceSpan(), QStringLiteral("\\fra")),
         "(incomplete partial=\"\\\\fra\")"},
        {"accent skew 0",
         std::make_shared<AccentNode>(SourceSpan(), emptyRow(), QStringLiteral("^"), false, false),
         "(accent accent=\"^\" (row))"},
        {"accent skew -1",
         std::make_shared<AccentNode>(SourceSpan(), emptyRow(), QStringLiteral("^"), false, false, std::nullopt, -1),
         "(accent accent=\"^\" skew=-1.0 (row))"},
        {"fixed space", std::make_shared<SpaceNode>(SourceSpan(), pt1, SpaceKind::fixed), "(space width=1pt)"},
        {"interword space",
         std::make_shared<SpaceNode>(SourceSpan(), pt1, SpaceKind::interword, QStringLiteral("\\ ")),
         "(space width=1pt kind=\"interword\" cmd=\"\\\\ \")"},
        {"scripts without prescripts",
         std::make_shared<ScriptsNode>(SourceSpan(), emptyRow(), nullptr, emptyRow()), "(scripts base:(row) sup:(row))"},
        {"error with empty raw", std::make_shared<ErrorNode>(SourceSpan(), QStringLiteral("maxNodes"), QString()),
         "(error code=\"maxNodes\" raw=\"\")"},
        {"enclose without notation",
         std::make_shared<EncloseNode>(SourceSpan(), emptyRow(), std::nullopt, std::nullopt, QStringList(),
                                       std::nullopt, std::nullopt, nullptr, QStringLiteral("\\fbox")),
         "(enclose notation=\"\" cmd=\"\\\\fbox\" (row))"},
        {"enclose notations sorted",
         std::make_shared<EncloseNode>(SourceSpan(), emptyRow(), Dimension(3, LengthUnit::pt), std::nullopt,
                                       QStringList{QStringLiteral("circle"), QStringLiteral("box")}, LatexColor{0xFFFF0000},
                                       std::nullopt, emptyRow(), QStringLiteral("\\bbox")),
         "(enclose notation=\"box,circle\" bg=#ff0000 cmd=\"\\\\bbox\" pad=3pt (row) to:(row))"},
        {"underline", std::make_shared<LineNode>(SourceSpan(), emptyRow(), false), "(underline (row))"},
        {"multirow quotes its dimensions",
         std::make_shared<MultiRowNode>(SourceSpan(), 2, emptyRow(), std::nullopt, Dimension(3, LengthUnit::em),
                                        std::nullopt),
         "(multirow count=2 width=\"3em\" (row))"},
        {"raise with factors", std::make_shared<RaiseNode>(SourceSpan(), emptyRow(), Dimension(1, LengthUnit::ex), 0.5),
         "(raise shift=1ex height=0.5 (row))"},
        {"style keeps style", std::make_shared<StyleNode>(SourceSpan(), MathStyle::text, emptyRow(), true, true),
         "(style cramped (row))"},
        {"op with limits",
         std::make_shared<OpNode>(SourceSpan(), emptyRow(), true, true, LimitsMode::noLimits, QStringLiteral("\\sum")),
         "(op symbol defaultLimits limits=\"noLimits\" cmd=\"\\\\sum\" (row))"},
        {"break", std::make_shared<BreakNode>(SourceSpan(), -10000, QStringLiteral("\\penalty")),
         "(break penalty=-10000 cmd=\"\\\\penalty\")"},
        {"colour", std::make_shared<ColorNode>(SourceSpan(), LatexColor{0x80123456}, emptyRow()),
         "(color color=#12345680 (row))"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.node->dump().toStdString(), c.dump) << c.name;
        // Both text forms must stay identical.
        EXPECT_EQ(c.node->toString(), c.node->dump()) << c.name;
    }
}

TEST(TreeDump, ArrayForm)
{
    ArrayNode::Fields f;
    f.env = QStringLiteral("array");
    f.arrayKind = ArrayKind::array;
    // Separators are entries in the same list as the aligned columns, so these three entries print
    // as c|p{2cm}: a solid separator gives the bar and a width goes in braces.
    f.cols = {std::make_shared<AlignColumn>(QStringLiteral("c")), std::make_shared<SeparatorColumn>(LineStyle::solid),
              std::make_shared<AlignColumn>(QStringLiteral("p"), Dimension(2, LengthUnit::cm))};
    ArrayRow r0;
    r0.cells = {emptyRow(), emptyRow()};
    // A default HLine has no range and prints as plain hline.
    r0.hlines = {HLine{}};
    r0.gap = Dimension(2, LengthUnit::pt);
    r0.numbered = true;
    // The quote inside the label is dumped as it stands, unlike the text node above, whose quotes
    // and backslashes are escaped.
    r0.label = QStringLiteral("a\"b");
    r0.tag = std::make_shared<TagNode>(SourceSpan(), emptyRow(), true, false);
    ArrayRow r1;  // no cells
    // The rows are copied here, so r0 and r1 must be filled in first. The row without cells still
    // dumps, as (tr).
    f.rows = {r0, r1};
    // A rule with a name and a range prints the name without its backslash followed by the range,
    // cmidrule2-3. It comes after the last row because it is in hlinesAfter.
    HLine cmid;
    cmid.rule = QStringLiteral("\\cmidrule");
    cmid.from = 2;
    cmid.to = 3;
    f.hlinesAfter = {cmid};
    const auto array = std::make_shared<ArrayNode>(SourceSpan(), f);
    EXPECT_EQ(array->dump().toStdString(),
              "(array env=\"array\" kind=\"array\" cols=\"c|p{2cm}\" (tr hline gap=2pt numbered label=\"a\"b\" (row) "
              "(row) tag:(tag starred (row))) (tr) cmidrule2-3)");
    // Slot names use zero-based row and cell numbers, with the tag after the cells of its row. The
    // empty second row contributes no slot.
    const Slots arraySlots = array->nodeSlots();
    ASSERT_EQ(arraySlots.size(), 3);
    EXPECT_EQ(arraySlots[0].first, QStringLiteral("r0c0"));
    EXPECT_EQ(arraySlots[1].first, QStringLiteral("r0c1"));
    EXPECT_EQ(arraySlots[2].first, QStringLiteral("r0tag"));
}

TEST(SyntaxTree, SlotsAndChildren)
{
    const auto sqrt = std::make_shared<SqrtNode>(SourceSpan(), emptyRow());
    const Slots sqrtSlots = sqrt->nodeSlots();
    // Slots keep their place even when empty, so the missing index is present as null, whereas
    // children() leaves it out and returns the body alone.
    ASSERT_EQ(sqrtSlots.size(), 2);
    EXPECT_EQ(sqrtSlots[0].first, QStringLiteral("index"));
    EXPECT_EQ(sqrtSlots[0].second, nullptr);
    EXPECT_EQ(sqrt->children().size(), 1);

    // The three rows are separate objects, and the checks below compare pointers, so they prove
    // which row sits where and not merely that the rows look alike.
    const auto presub = emptyRow(SourceSpan(1, 1)), presup = emptyRow(SourceSpan(2, 2)), base = emptyRow(SourceSpan(3, 3));
    // The constructor takes the base first, then the two scripts after it, then the two before it.
    // The children come in another order, with the prescripts ahead of the base.
    const auto scripts = std::make_shared<ScriptsNode>(SourceSpan(), base, nullptr, nullptr, presub, presup);
    EXPECT_EQ(scripts->nodeSlots().size(), 5);
    const NodeList children = scripts->children();
    ASSERT_EQ(children.size(), 3);
    EXPECT_EQ(children[0], presub);
    EXPECT_EQ(children[1], presup);
    EXPECT_EQ(children[2], base);

    EXPECT_TRUE(emptyRow()->nodeSlots().isEmpty());
    // The flag picks the kind: true is an overline, false the underline seen in the dumps.
    EXPECT_EQ(std::make_shared<LineNode>(SourceSpan(), emptyRow(), true)->kind(), QStringLiteral("overline"));
}

TEST(SyntaxTree, ColumnsAndRules)
{
    // A column counts as math only with a dollar sign in both the code before and the code after
    // it. Blanks around the sign do not matter for this test, as the next column shows.
    const AlignColumn onlyBefore(QStringLiteral("l"), std::nullopt, QStringLiteral("$"));
    EXPECT_FALSE(onlyBefore.isMathColumn());
    const AlignColumn math(QStringLiteral("l"), std::nullopt, QStringLiteral(" $ "), QStringLiteral("$"));
    EXPECT_TRUE(math.isMathColumn());
    // Of two alignment commands the last wins: \centering overrides \raggedleft and gives c.
    // Without any code, a p column gives j.
    EXPECT_EQ(AlignColumn(QStringLiteral("p"), Dimension(1, LengthUnit::cm), QStringLiteral("\\raggedleft\\centering"))
                  .lineAlign(),
              QStringLiteral("c"));
    EXPECT_EQ(AlignColumn(QStringLiteral("p")).lineAlign(), QStringLiteral("j"));
    // Passing nullopt keeps the existing code before the column, blanks included, and only the
    // code after it changes from $ to !. The result is a new column; math is const and stays as it
    // was.
    const auto withCode = math.withCode(std::nullopt, QStringLiteral("!"));
    EXPECT_EQ(withCode->toString(), QStringLiteral(">{ $ }l<{!}"));

    // With no rule name set, the range decides the word: from 1 to 2 prints cline1-2, while a
    // dashed line without a range prints hdashline.
    HLine cline;
    cline.from = 1;
    cline.to = 2;
    EXPECT_EQ(cline.toString(), QStringLiteral("cline1-2"));
    HLine dashed;
    dashed.style = LineStyle::dashed;
    EXPECT_EQ(dashed.toString(), QStringLiteral("hdashline"));
    EXPECT_EQ(SeparatorColumn(LineStyle::dashed).toString(), QStringLiteral(":"));
    EXPECT_EQ(SpacerColumn(emptyRow()).toString(), QStringLiteral("@{(row)}"));
    // toString puts the type in front of the value, while enumName gives the bare name, which for
    // autoLimits is auto and not the C++ spelling.
    EXPECT_EQ(toString(AtomType::rel), QStringLiteral("AtomType.rel"));
    EXPECT_EQ(enumName(LimitsMode::autoLimits), QStringLiteral("auto"));
}

// A tree far deeper than any parse builds is still dumped: the dump keeps
// its own stack.
TEST(TreeDump, DeepTreeDoesNotExhaustTheStack)
{
    NodePtr node = emptyRow();
    for (int i = 0; i < 200000; ++i)
        node = std::make_shared<RowNode>(SourceSpan(), NodeList{node}, true);
    const QString dump = node->dump();
    // Each wrapper adds the 13 characters of "(row braced )" and the innermost "(row)" adds 5, so
    // 2600005 in all. EXPECT rather than ASSERT matters here: an early return would skip the
    // unwinding below.
    EXPECT_EQ(dump.size(), 200000 * QStringLiteral("(row braced )").size() + 5);
    // Nested shared pointers are released one level at a time by the
    // destructor chain; unwind it here by hand so that the test measures
    // the dump only.
    while (const auto *row = nodeAs<RowNode>(node)) {
        // The innermost row has no child, so front() must not be called on it; what is left can be
        // released normally.
        if (row->nodes.isEmpty())
            break;
        // This copy keeps the inner row alive while the assignment to node releases the outer one,
        // so only one level is destroyed per turn. After that assignment row dangles until the
        // loop condition sets it again.
        NodePtr next = row->nodes.front();
        node = next;
    }
}
