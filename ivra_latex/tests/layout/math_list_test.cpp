// Math lists: the node dispatch into pieces and atoms, binary atoms made
// ordinary where TeX does not allow them, TeX's inter-atom spacing in every
// style, italic corrections, switches inside a row, and the break penalties
// of a row gathered for breaking.  Box trees are compared as text dumps,
// glyphs of the main font named by their characters.

#include "layout/layout_util.h"

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// A row of the dump table: a source and the whole text its box tree must give. Positions are
// measured from the left end of the row at a base size of 1, with y growing downwards, so a raised
// item has a negative y. The range closing an item's line is half open and counts source
// characters: in \scriptstyle a+b the command takes 0 to 12, its space 12 to 13, and the a is [13,
// 14).
struct MathListDumpCase {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores and wants no duplicates within the suite.
    const char *name;
    const char *latex;
    // Handed to boxOf. The rows below all pass false, so a case that needs another style switches
    // to it inside its source, as those with \scriptstyle do.
    bool display;
    // Compared as a whole, so a change in a third decimal, an item count, a source range or a
    // colour is enough to fail the case.
    const char *expected;
};

class MathListDumps : public testing::TestWithParam<MathListDumpCase> {};

// Heights and depths are checked along with the positions. \vcenter{x}, for example, moves the x
// up by 0.035, which turns its height of 0.442 into 0.477 and its depth of 0.011 into -0.024; the
// middle then lies at (0.477 + 0.024) / 2, about 0.25 above the baseline.
TEST_P(MathListDumps, BoxTree)
{
    const MathListDumpCase &c = GetParam();
    // The source is decoded as UTF-8 because some rows hold characters outside ASCII, such as the
    // ideographic space and the full-width parentheses.
    EXPECT_EQ(s(namedDump(boxOf(QString::fromUtf8(c.latex), c.display))), c.expected);
}

// The numbers can be followed by hand. In a+b the a is 0.529 wide, so the plus stands at 0.529 +
// 4/18 = 0.751 and the b at 0.751 + 0.778 + 4/18 = 1.751. In script style both spaces vanish and
// the b stands at 0.434 + 0.7 * 0.778 = 0.979. An explicit \, comes on top of the atom space:
// 0.529 + 3/18 + 4/18 = 0.918. With \scriptstyle after the plus, the plus keeps its left space,
// but the b follows at 0.751 + 0.778 = 1.529 without one.
INSTANTIATE_TEST_SUITE_P(
    Rows, MathListDumps,
    testing::Values(
    MathListDumpCase{"ord_bin_ord_gets_medium_spaces", "a+b", false,
             "Box(w: 2.194, h: 0.694, d: 0.083, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '+' at (0.751, 0.000) size 1.000 [1, 2)\n"
             "  glyph '𝑏' at (1.751, 0.000) size 1.000 [2, 3)"},
    MathListDumpCase{"script_style_has_no_conditional_spaces", "\\scriptstyle a+b", false,
             "Box(w: 1.330, h: 0.486, d: 0.058, 3 items)\n"
             "  glyph LM#1404 at (0.000, 0.000) size 0.700 [13, 14)\n"
             "  glyph '+' at (0.434, 0.000) size 0.700 [14, 15)\n"
             "  glyph LM#1405 at (0.979, 0.000) size 0.700 [15, 16)"},
    MathListDumpCase{"bin_at_start_is_ord", "+a", false,
             "Box(w: 1.307, h: 0.583, d: 0.083, 2 items)\n"
             "  glyph '+' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '𝑎' at (0.778, 0.000) size 1.000 [1, 2)"},
    MathListDumpCase{"bin_at_end_is_ord", "a+", false,
             "Box(w: 1.307, h: 0.583, d: 0.083, 2 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '+' at (0.529, 0.000) size 1.000 [1, 2)"},
    MathListDumpCase{"bin_after_rel_is_ord", "a=+b", false,
             "Box(w: 3.084, h: 0.694, d: 0.083, 4 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '=' at (0.807, 0.000) size 1.000 [1, 2)\n"
             "  glyph '+' at (1.863, 0.000) size 1.000 [2, 3)\n"
             "  glyph '𝑏' at (2.641, 0.000) size 1.000 [3, 4)"},
    MathListDumpCase{"bin_before_rel_is_ord", "a+=b", false,
             "Box(w: 3.084, h: 0.694, d: 0.083, 4 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '+' at (0.529, 0.000) size 1.000 [1, 2)\n"
             "  glyph '=' at (1.585, 0.000) size 1.000 [2, 3)\n"
             "  glyph '𝑏' at (2.641, 0.000) size 1.000 [3, 4)"},
    MathListDumpCase{"ord_rel_ord_gets_thick_spaces", "a=b", false,
             "Box(w: 2.306, h: 0.694, d: 0.011, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '=' at (0.807, 0.000) size 1.000 [1, 2)\n"
             "  glyph '𝑏' at (1.863, 0.000) size 1.000 [2, 3)"},
    MathListDumpCase{"rel_in_script_style_gets_none", "\\scriptstyle a=b", false,
             "Box(w: 1.330, h: 0.486, d: 0.007, 3 items)\n"
             "  glyph LM#1404 at (0.000, 0.000) size 0.700 [13, 14)\n"
             "  glyph '=' at (0.434, 0.000) size 0.700 [14, 15)\n"
             "  glyph LM#1405 at (0.979, 0.000) size 0.700 [15, 16)"},
    MathListDumpCase{"op_ord_thin_space_in_every_style", "\\scriptstyle\\mathop{x}y", false,
             "Box(w: 0.982, h: 0.333, d: 0.143, 2 items)\n"
             "  glyph LM#1427 at (0.000, -0.024) size 0.700 [20, 21)\n"
             "  glyph LM#1428 at (0.570, 0.000) size 0.700 [22, 23)"},
    MathListDumpCase{"space_node_adds_to_atom_spacing", "a\\,+b", false,
             "Box(w: 2.361, h: 0.694, d: 0.083, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '+' at (0.918, 0.000) size 1.000 [3, 4)\n"
             "  glyph '𝑏' at (1.918, 0.000) size 1.000 [4, 5)"},
    MathListDumpCase{"braced_bin_is_ord", "a{+}b", false,
             "Box(w: 1.750, h: 0.694, d: 0.083, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '+' at (0.529, 0.000) size 1.000 [2, 3)\n"
             "  glyph '𝑏' at (1.307, 0.000) size 1.000 [4, 5)"},
    MathListDumpCase{"mathbin_makes_a_bin", "a\\mathbin{+}b", false,
             "Box(w: 2.194, h: 0.694, d: 0.083, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '+' at (0.751, 0.000) size 1.000 [10, 11)\n"
             "  glyph '𝑏' at (1.751, 0.000) size 1.000 [12, 13)"},
    MathListDumpCase{"punct_then_thin_space", "a,b", false,
             "Box(w: 1.417, h: 0.694, d: 0.193, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph ',' at (0.529, 0.000) size 1.000 [1, 2)\n"
             "  glyph '𝑏' at (0.974, 0.000) size 1.000 [2, 3)"},
    MathListDumpCase{"inner_gets_thin_spaces", "a\\ldots b", false,
             "Box(w: 2.473, h: 0.694, d: 0.011, 5 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '.' at (0.696, 0.000) size 1.000 [1, 7)\n"
             "  glyph '.' at (1.140, 0.000) size 1.000 [1, 7)\n"
             "  glyph '.' at (1.585, 0.000) size 1.000 [1, 7)\n"
             "  glyph '𝑏' at (2.030, 0.000) size 1.000 [8, 9)"},
    MathListDumpCase{"open_and_close_get_none", "(a)", false,
             "Box(w: 1.307, h: 0.748, d: 0.248, 3 items)\n"
             "  glyph '(' at (0.000, 0.000) size 1.000 mirrorable [0, 1)\n"
             "  glyph '𝑎' at (0.389, 0.000) size 1.000 [1, 2)\n"
             "  glyph ')' at (0.918, 0.000) size 1.000 mirrorable [2, 3)"},
    MathListDumpCase{"italic_correction_is_a_kern", "f", false,
             "Box(w: 0.580, h: 0.705, d: 0.205, 1 items)\n"
             "  glyph '𝑓' at (0.000, 0.000) size 1.000 [0, 1)"},
    MathListDumpCase{"mathchoice_in_script_takes_third_branch", "\\scriptstyle\\mathchoice{a}{b}{c}{d}", false,
             "Box(w: 0.366, h: 0.309, d: 0.007, 1 items)\n"
             "  glyph LM#1406 at (0.000, 0.000) size 0.700 [30, 31)"},
    MathListDumpCase{"interword_space_is_the_font_space", "a\\ b", false,
             "Box(w: 1.304, h: 0.694, d: 0.011, 2 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '𝑏' at (0.861, 0.000) size 1.000 [3, 4)"},
    MathListDumpCase{"raise_moves_up", "x\\raisebox{2pt}{y}", false,
             "Box(w: 1.100, h: 0.631, d: 0.011, 2 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  text \"y\" roman at (0.572, -0.200) size 1.000 width 0.528 [16, 17)"},
    MathListDumpCase{"vcenter_centres_on_the_axis", "\\vcenter{x}", false,
             "Box(w: 0.572, h: 0.477, d: -0.024, 1 items)\n"
             "  glyph '𝑥' at (0.000, -0.035) size 1.000 [9, 10)"},
    MathListDumpCase{"smash_drops_height_and_depth", "\\smash{y}", false,
             "Box(w: 0.518, h: 0.000, d: 0.000, 1 items)\n"
             "  glyph '𝑦' at (0.000, 0.000) size 1.000 [7, 8)"},
    MathListDumpCase{"color_colours_items", "\\color{red}x", false,
             "Box(w: 0.572, h: 0.442, d: 0.011, 1 items)\n"
             "  glyph '𝑥' at (0.000, 0.000) size 1.000 color #ffff0000 [11, 12)"},
    MathListDumpCase{"error_in_error_colour", "\\middle|", false,
             "Box(w: 3.445, h: 0.750, d: 0.250, 1 items)\n"
             "  text \"\\middle\" roman at (0.000, 0.000) size 1.000 width 3.445 color #ffcc0000 [0, 7)"},
    MathListDumpCase{"error_inside_color_keeps_group_colour", "\\color{blue}\\middle|", false,
             "Box(w: 3.445, h: 0.750, d: 0.250, 1 items)\n"
             "  text \"\\middle\" roman at (0.000, 0.000) size 1.000 width 3.445 color #ff0000ff [12, 19)"},
    // The fraction keeps its null delimiters and shifts; its empty rule is
    // not drawn.
    MathListDumpCase{"unfinished_input_draws_nothing", "\\frac{", false,
             "Box(w: 0.240, h: 0.394, d: 0.345, 0 items)"},
    MathListDumpCase{"size_command_sets_size", "a\\Large b", false,
             "Box(w: 1.167, h: 0.999, d: 0.016, 2 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '𝑏' at (0.529, 0.000) size 1.440 [8, 9)"},
    MathListDumpCase{"style_switch_mid_row_keeps_spacing", "a+\\scriptstyle b", false,
             "Box(w: 1.881, h: 0.583, d: 0.083, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '+' at (0.751, 0.000) size 1.000 [1, 2)\n"
             "  glyph LM#1405 at (1.529, 0.000) size 0.700 [15, 16)"},
    MathListDumpCase{"ideographic_space_is_one_em_glue", "a\u3000b", false,
             "Box(w: 1.972, h: 0.694, d: 0.011, 2 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '𝑏' at (1.529, 0.000) size 1.000 [2, 3)"},
    MathListDumpCase{"zero_width_space_draws_nothing", "a\u200Bb", false,
             "Box(w: 0.972, h: 0.694, d: 0.011, 2 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '𝑏' at (0.529, 0.000) size 1.000 [2, 3)"},
    MathListDumpCase{"full_width_parenthesis_is_open", "\uFF08a\uFF09", false,
             "Box(w: 1.307, h: 0.748, d: 0.248, 3 items)\n"
             "  glyph '(' at (0.000, 0.000) size 1.000 mirrorable [0, 1)\n"
             "  glyph '𝑎' at (0.389, 0.000) size 1.000 [1, 2)\n"
             "  glyph ')' at (0.918, 0.000) size 1.000 mirrorable [2, 3)"}),
    [](const testing::TestParamInfo<MathListDumpCase> &info) { return std::string(info.param.name); });

// Checks the spaces as exact fractions of an em to within 1e-12, since the dumps show three
// decimals and would hide a smaller drift.
TEST(MathLists, SpacesFollowTheTable)
{
    // ord, bin, ord: 4/18 em on both sides of the plus in text style.
    const Box b = boxOf(QStringLiteral("a+b"));
    // The letter a is set as the mathematical italic a, U+1D44E, so the advance has to be asked
    // for that code point and not for the ASCII letter.
    const double a = advanceOf(0x1D44E);
    EXPECT_NEAR(b.items[1].as<GlyphItem>()->x, a + 4.0 / 18, 1e-12);
    // Positions add up along the row, so the b has both medium spaces and the plus before it:
    // 0.529 + 0.444 + 0.778 = 1.751.
    EXPECT_NEAR(b.items[2].as<GlyphItem>()->x, a + 8.0 / 18 + advanceOf(U'+'), 1e-12);
    // ord, rel, ord: 5/18 em.
    const Box r = boxOf(QStringLiteral("a=b"));
    // One thick space puts the relation at 0.529 + 0.278 = 0.807.
    EXPECT_NEAR(r.items[1].as<GlyphItem>()->x, a + 5.0 / 18, 1e-12);
}

// A lone f has a slanted top that reaches past its advance. The row must make room for it in the
// width and must not report it a second time as an italic correction of the whole box.
TEST(MathLists, ItalicCorrectionWidensSymbolsOnly)
{
    const MathFont &f = MathFont::latinModern();
    // U+1D453 is the mathematical italic f, the glyph that the source letter f is set with.
    const GlyphMetrics &m = f.metrics(f.glyph(0x1D453));
    // Without a positive correction in the font the width check below would also pass for a row
    // that ignores it, so the test stops here in that case.
    ASSERT_GT(m.italicCorrection, 0);
    const Box b = boxOf(QStringLiteral("f"));
    EXPECT_NEAR(b.width, m.advance + m.italicCorrection, 1e-12);
    EXPECT_EQ(b.italic, 0) << "the kern is the last box of the row";
}

// Lays out a node on its own through nodeBox, without a call to row from the test, and expects the
// same demotion of a binary atom that a row with one element gives.
TEST(MathLists, SingleNodeIsAOneElementList)
{
    EngineFixture f(QStringLiteral("+"));
    const Box b = f.engine.nodeBox(f.result.root()->nodes.front(), f.ctx());
    EXPECT_NEAR(b.width, advanceOf(U'+'), 1e-12) << "a lone bin is ordinary and gets no spaces";
    // The engine counts the rows it is inside of; the count has to be back at zero once the
    // outermost call returns, or the next layout on the same engine would start at a wrong depth.
    EXPECT_EQ(f.engine.rowDepth, 0);
}

// A row of plain glyphs is joined straight from its glyphs; its box is the
// one the assembly of pieces makes of the same nodes, reached here through
// an unbraced row around them (which the assembly flattens).
struct GlyphRowCase {
    const char *name;
    const char *latex;
    // The style the context starts in, so the sources need no style command that would add a node
    // to the row.
    MathStyle style;
    // Sets the colour through the context and not with \color, which keeps the row made of symbols
    // alone.
    bool colored;
};

class GlyphRows : public testing::TestWithParam<GlyphRowCase> {};

// Lays the same nodes out twice with one engine and compares the results field by field, so a
// change to spacing, kerns or metrics in one of the two paths has to be made in the other as well.
TEST_P(GlyphRows, MatchTheAssemblyOfPieces)
{
    const GlyphRowCase &c = GetParam();
    EngineFixture f(QString::fromUtf8(c.latex));
    LayoutContext ctx = f.ctx(c.style);
    if (c.colored)
        ctx = ctx.withColor(LatexColor{0xFFCC2200});
    // Refers into the parse result held by the fixture, so the fixture has to outlive both
    // layouts.
    const NodeList &nodes = f.result.root()->nodes;
    const Box direct = f.engine.row(nodes, ctx);
    // The wrapping row has no braces. A braced one would count as a single ordinary atom, as
    // TypeOfSeesThroughRowsAndScripts shows, and would not stand for the same list.
    const Box assembled = f.engine.row(NodeList{rowOf(nodes)}, ctx);
    // The comparisons are exact, without a tolerance: both paths have to add the same numbers in
    // the same order, as a different grouping of the sums can change the last bits.
    EXPECT_EQ(direct.width, assembled.width);
    EXPECT_EQ(direct.height, assembled.height);
    EXPECT_EQ(direct.depth, assembled.depth);
    EXPECT_EQ(direct.italic, assembled.italic);
    EXPECT_EQ(direct.accentShift, assembled.accentShift);
    EXPECT_EQ(s(direct.dump()), s(assembled.dump()));
    // Stops the test when the counts differ, because the loop uses one index for both lists.
    ASSERT_EQ(direct.items.size(), assembled.items.size());
    for (qsizetype i = 0; i < direct.items.size(); ++i) {
        // The dump above rounds to three decimals, so the positions are compared again in full.
        // Items are read as glyphs here, so a case must give nothing but glyph items.
        EXPECT_EQ(direct.items[i].as<GlyphItem>()->x, assembled.items[i].as<GlyphItem>()->x) << i;
        // The dump has no node ids, so a path that linked an item to the wrong node would show up
        // only here.
        EXPECT_EQ(direct.items[i].info.nodeId(), assembled.items[i].info.nodeId()) << i;
    }
}

// The sources put the special cases at the ends of the row as well as inside it. In +a+ both plus
// signs turn ordinary and get no space, so the glyphs start at 0, 0.778 and 1.307; in xPf the
// correction of the last letter has no neighbour after it. A new shortcut for plain glyphs should
// get a row here.
INSTANTIATE_TEST_SUITE_P(
    Rows, GlyphRows,
    testing::Values(GlyphRowCase{"letters", "abc", MathStyle::text, false},
                    GlyphRowCase{"binary_atoms_at_both_ends", "+a+", MathStyle::text, false},
                    GlyphRowCase{"relation_and_punctuation", "a=b,c;d", MathStyle::text, false},
                    GlyphRowCase{"binary_before_relation", "a+=b", MathStyle::text, false},
                    GlyphRowCase{"italic_correction_inside", "fxf", MathStyle::text, false},
                    GlyphRowCase{"italic_correction_last", "xPf", MathStyle::text, false},
                    GlyphRowCase{"one_letter_with_italic_correction", "f", MathStyle::text, false},
                    GlyphRowCase{"one_letter_keeps_its_accent_point", "x", MathStyle::text, false},
                    GlyphRowCase{"one_point", ".", MathStyle::text, false},
                    GlyphRowCase{"delimiters_mirror", "(a)[b]", MathStyle::text, false},
                    GlyphRowCase{"named_symbols", "\\alpha\\times\\beta\\le\\gamma", MathStyle::text, false},
                    GlyphRowCase{"display_style", "a+b=c", MathStyle::display, false},
                    GlyphRowCase{"script_style_variants", "a+b=c", MathStyle::script, false},
                    GlyphRowCase{"scriptscript_style", "x-y", MathStyle::scriptScript, false},
                    GlyphRowCase{"coloured", "a+b", MathStyle::text, true},
                    GlyphRowCase{"wide_forms_are_assembled", "a\uFF0Bb", MathStyle::text, false},
                    GlyphRowCase{"invisible_characters_are_assembled", "a\u200Bb", MathStyle::text, false}),
    [](const testing::TestParamInfo<GlyphRowCase> &info) { return std::string(info.param.name); });

// The atom type of a compound node comes from what it wraps, and which types pass through depends
// on the wrapper: scripts keep a relation, a stack keeps a binary atom, but a stack over an
// opening delimiter or an operator is ordinary.
TEST(MathLists, TypeOfSeesThroughRowsAndScripts)
{
    // Wraps a node in an unbraced row, which lets the type of its single element through.
    const auto one = [](NodePtr n) { return std::make_shared<RowNode>(SourceSpan(0, 0), NodeList{std::move(n)}); };
    const NodePtr plus = sym(QStringLiteral("+"), AtomType::bin);
    EXPECT_EQ(Engine::_typeOf(one(plus).get()), AtomType::bin);
    // Braces make the same plus ordinary, which is why a{+}b is set without spaces in the dumps.
    EXPECT_EQ(Engine::_typeOf(rowOf({plus}, true).get()), AtomType::ord);
    const auto scripts = std::make_shared<ScriptsNode>(SourceSpan(0, 0), sym(QStringLiteral("="), AtomType::rel),
                                                       sym(QStringLiteral("2")), nullptr);
    EXPECT_EQ(Engine::_typeOf(scripts.get()), AtomType::rel);
    const auto overBin = std::make_shared<OverUnderNode>(SourceSpan(0, 0), one(plus), sym(QStringLiteral("x")), nullptr);
    EXPECT_EQ(Engine::_typeOf(overBin.get()), AtomType::bin);
    const auto overOpen =
        std::make_shared<OverUnderNode>(SourceSpan(0, 0), sym(QStringLiteral("("), AtomType::open), nullptr, nullptr);
    EXPECT_EQ(Engine::_typeOf(overOpen.get()), AtomType::ord);
    // Scripts may stand without a base, as in a formula that starts with ^; the null base must be
    // accepted and counts as ordinary.
    EXPECT_EQ(Engine::_typeOf(std::make_shared<ScriptsNode>(SourceSpan(0, 0), nullptr, nullptr, nullptr).get()),
              AtomType::ord);
    // A deep chain of stacks is followed without recursion.
    NodePtr chain = plus;
    // Each turn adds a stack and a row, so the plus ends up under 40000 nodes. A lookup that
    // called itself for each of them could run out of call stack.
    for (int i = 0; i < 20000; ++i)
        chain = std::make_shared<OverUnderNode>(SourceSpan(0, 0), one(chain), nullptr, nullptr);
    EXPECT_EQ(Engine::_typeOf(chain.get()), AtomType::bin);
    const auto overSum = std::make_shared<OverUnderNode>(SourceSpan(0, 0), rowOf({std::make_shared<OpNode>(SourceSpan(0, 0), sym(QStringLiteral("∑"), AtomType::op), true, true)}), nullptr, nullptr);
    EXPECT_EQ(Engine::_typeOf(overSum.get()), AtomType::ord) << "an operator base counts as ord";
}

// Builds the tree by hand and follows the decorations through to the finished items: scales change
// the glyph size, while class names, ids and links are recorded in the item's info.
TEST(MathLists, ClassesAndLinksDecorateTheirPieces)
{
    LayoutOptions options;
    options.classScales.insert(QStringLiteral("big"), 2);
    options.classScales.insert(QStringLiteral("small"), 0.5);
    const auto html = [](const QString &value, NodePtr body) {
        return std::make_shared<HtmlNode>(SourceSpan(0, 1), QStringLiteral("class"), value, std::move(body));
    };
    // The scales of several classes multiply, here 2 * 0.5 = 1. Taking just the first or the last
    // class would give size 2 or 0.5.
    const NodePtr both = html(QStringLiteral("big small"), sym(QStringLiteral("x")));
    const NodePtr big = html(QStringLiteral("big"), sym(QStringLiteral("x")));
    // The link encloses the id, so both have to reach the same glyph; neither may replace the
    // other.
    const NodePtr link = std::make_shared<LinkNode>(SourceSpan(0, 1), QStringLiteral("https://a.test"),
                                                    std::make_shared<HtmlNode>(SourceSpan(0, 1), QStringLiteral("id"),
                                                                               QStringLiteral("n"), sym(QStringLiteral("y"))));
    const auto layout =
        prepareFormula(resultOf(rowOf({both, big, link})), options, metricShaper()).layoutAt(std::nullopt);
    // The items are indexed below, so a wrong count ends the test here.
    ASSERT_EQ(layout->items().size(), 3);
    EXPECT_EQ(layout->items()[0].as<GlyphItem>()->size, 1);
    // The attribute value is recorded as it was written, as one string, although its names are
    // looked up separately for the scale.
    EXPECT_EQ(layout->items()[0].info.classes, QStringList{QStringLiteral("big small")});
    EXPECT_EQ(layout->items()[1].as<GlyphItem>()->size, 2);
    // An id is kept in the same list as the classes and told apart by its id: prefix.
    EXPECT_EQ(layout->items()[2].info.classes, QStringList{QStringLiteral("id:n")});
    EXPECT_EQ(layout->items()[2].info.link, QStringLiteral("https://a.test"));
}

// A class without an entry gives 1, the neutral factor of the product, so unknown names leave the
// size alone.
TEST(MathLists, ClassScaleIsOneWithoutScales)
{
    EngineFixture f;
    EXPECT_EQ(f.engine._classScale(QStringLiteral("big")), 1);
}

// ---------------------------------------------------------------------------
// Break penalties

// The atoms of a row gathered for breaking, each followed by its penalty in
// brackets: "a [300] + b".
QString penalties(const QString &latex, LineBreaking mode, bool withBreakableText = false)
{
    EngineFixture f(latex);
    // Set before the row is gathered: the LeftRightIsSplitWhileBreaking test relies on this for
    // the atoms inside \left and \right to come out one by one.
    f.engine.breaking = true;
    std::vector<Piece> pieces;
    f.engine._rowPieces(f.result.root()->nodes, f.ctx(MathStyle::display), pieces);
    // The glue stands for breakable text. It comes last and still raises the penalty of an earlier
    // atom, from 300 to 700 in a+b, so the chunks cannot be priced by looking only at what
    // precedes them.
    if (withBreakableText)
        pieces.push_back(Piece::glue(Box::kern(0.3), 0));
    QStringList out;
    for (const Chunk &c : f.engine._chunks(pieces, mode)) {
        // Chunks without an atom type, such as that glue, are left out of the text.
        if (!c.type)
            continue;
        // The square marks an atom without a symbol text of its own, such as the delimiters of
        // \left and \right.
        out << c.symbolText.value_or(QStringLiteral("□"));
        // Tests whether a penalty is present, not whether it differs from zero: a [0] is a break
        // that costs nothing, while an atom without brackets has no penalty after it.
        if (c.penalty)
            out << QStringLiteral("[%1]").arg(*c.penalty);
    }
    return out.join(u' ');
}

struct PenaltyCase {
    const char *name;
    const char *latex;
    LineBreaking mode;
    // Adds the glue at the end of the row.
    bool text;
    // Symbols appear as they are set, so a hyphen in the source is a minus sign, U+2212, here.
    const char *expected;
};

class Penalties : public testing::TestWithParam<PenaltyCase> {};

TEST_P(Penalties, OnTheAtoms)
{
    const PenaltyCase &c = GetParam();
    EXPECT_EQ(s(penalties(QString::fromUtf8(c.latex), c.mode, c.text)), c.expected);
}

// A penalty is a sum. The plus costs 300, breakable text in the row adds 400 to make 700, and a
// pair of parentheses around the break adds 5000 to make 5300. Between (a) and (b) the break lies
// outside both pairs, so it stays at 1500. The mode decides the side: display puts the penalty on
// the atom before a binary operator, tex on the operator itself. A negative value, as from
// \linebreak, favours the break.
INSTANTIATE_TEST_SUITE_P(
    Breaking, Penalties,
    testing::Values(
        PenaltyCase{"display_breaks_before_operators", "a+b-c\\times d", LineBreaking::display, false,
                    "a [300] + b [300] − c [600] × d"},
        PenaltyCase{"tex_breaks_after_operators", "a+b-c\\times d", LineBreaking::tex, false,
                    "a + [300] b − [300] c × [600] d"},
        PenaltyCase{"breakable_text_adds_400", "a+b", LineBreaking::display, true, "a [700] + b"},
        PenaltyCase{"parentheses_add_5000", "(a+b)", LineBreaking::display, false, "( a [5300] + b )"},
        PenaltyCase{"relation_costs_nothing_more", "a=b", LineBreaking::display, false, "a [0] = b"},
        PenaltyCase{"other_bins_cost_400", "a\\cup b", LineBreaking::display, false, "a [400] ∪ b"},
        PenaltyCase{"punctuation_costs_500", "a,b", LineBreaking::display, false, "a , [500] b"},
        PenaltyCase{"between_groups_costs_1500", "(a)(b)", LineBreaking::display, false, "( a ) [1500] ( b )"},
        PenaltyCase{"nolinebreak_removes_the_penalty", "a\\nolinebreak+b", LineBreaking::display, false, "a + b"},
        PenaltyCase{"linebreak_sets_its_penalty", "a\\linebreak[1] b", LineBreaking::display, false, "a [-51] b"},
        PenaltyCase{"none_computes_no_penalties", "a+b", LineBreaking::none, false, "a + b"}),
    [](const testing::TestParamInfo<PenaltyCase> &info) { return std::string(info.param.name); });

// The a carries the same 300 + 5000 as in the plain (a+b), so stretchy delimiters have to count as
// parentheses too.
TEST(MathLists, LeftRightIsSplitWhileBreaking)
{
    EXPECT_EQ(s(penalties(QStringLiteral("\\left(a+b\\right)"), LineBreaking::display)), "□ a [5300] + b □");
}

} // namespace
