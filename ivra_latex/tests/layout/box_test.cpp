// Boxes, display items and item infos: joining and stacking, raising,
// decorating, moving items of every kind, and ids computed on first read.

#include "layout/layout_util.h"

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// The rectangle fills the box exactly: y grows downwards from the baseline, so it starts at -h and
// is h + d tall. A wrong move or measure thus shows up in the dumped item.
Box rectBox(double w, double h, double d, double italic = 0, double accentShift = 0)
{
    Box b;
    b.width = w;
    b.height = h;
    b.depth = d;
    b.italic = italic;
    b.accentShift = accentShift;
    b.items.append(DisplayItem(RectItem{0, -h, w, h + d}, ItemInfo()));
    return b;
}

QString dumpOf(const Box &b)
{
    return b.dump();
}

// A single box passes through whole, including the accent shift that a join of several boxes
// resets to 0. Sharing the list shows that no item was copied or moved.
TEST(Boxes, HboxOfOneBoxIsThatBox)
{
    const Box one = rectBox(1, 0.5, 0.2, 0.1, 0.3);
    const Box joined = Box::hbox({one});
    EXPECT_EQ(joined.accentShift, 0.3);
    EXPECT_EQ(joined.italic, 0.1);
    EXPECT_TRUE(joined.items.isSharedWith(one.items));
}

// The second box starts at x = 1, the width of the first. Height and depth are maxima, the italic
// correction is that of the last box, and the accent shift becomes 0 although both boxes carry
// 0.3. The negative size of the second rectangle is simply -1 + 0.4.
TEST(Boxes, HboxJoinsLeftToRight)
{
    const Box joined = Box::hbox({rectBox(1, 0.5, 0.2, 0.1, 0.3), rectBox(2, -1, 0.4, 0.25, 0.3)});
    EXPECT_EQ(s(dumpOf(joined)), "Box(w: 3.000, h: 0.500, d: 0.400, 2 items)\n"
                                 "  rect at (0.000, -0.500) size 1.000 x 0.700\n"
                                 "  rect at (1.000, 1.000) size 2.000 x -0.600");
    EXPECT_EQ(joined.italic, 0.25);
    EXPECT_EQ(joined.accentShift, 0);
    EXPECT_EQ(s(Box::hbox({}).toString()), "Box(w: 0.000, h: 0.000, d: 0.000, 0 items)");
    // The maxima start from zero, so boxes lying wholly on one side of the baseline cannot make
    // the result negative.
    const Box negative = Box::hbox({rectBox(1, -1, -1), rectBox(1, -2, -2)});
    EXPECT_EQ(negative.height, 0);
    EXPECT_EQ(negative.depth, 0);
}

// A plain std::max(0, NaN) returns 0, since comparisons with NaN are false, and the following 2
// would then hide the bad value. The join has to let NaN through.
TEST(Boxes, NaNWinsTheMaximum)
{
    const Box joined = Box::hbox({rectBox(1, NAN, 0), rectBox(1, 2, 0)});
    EXPECT_TRUE(std::isnan(joined.height));
}

// Each entry is a box, its downward shift and its sideways shift. Moved down by 2, a box of height
// 1 and depth 0.5 has its top below the baseline, so the height is clamped from -1 to 0 and the
// depth is 0.5 + 2 = 2.5.
TEST(Boxes, VboxMeasuresFromTheMovedBoxes)
{
    const Box stacked = Box::vbox({{rectBox(1, 1, 0.5), 2, 0}});
    EXPECT_EQ(stacked.height, 0);
    EXPECT_EQ(stacked.depth, 2.5);
    EXPECT_EQ(stacked.width, 1);
    // A negative shift moves up: the first box now reaches 1 + 1 = 2 above the baseline, while its
    // depth of 0.5 - 1 is clamped to 0.
    const Box offset = Box::vbox({{rectBox(1, 1, 0.5), -1, 0.5}, {rectBox(2, 0.2, 0), 0, 0}});
    EXPECT_EQ(s(dumpOf(offset)), "Box(w: 2.000, h: 2.000, d: 0.000, 2 items)\n"
                                 "  rect at (0.500, -2.000) size 1.000 x 1.500\n"
                                 "  rect at (0.000, -0.200) size 2.000 x 0.200");
    // A width given explicitly wins over whatever the boxes and their offsets would reach.
    EXPECT_EQ(Box::vbox({{rectBox(1, 1, 0.5), 0, 3}}, 1.5).width, 1.5);
}

TEST(Boxes, RaiseMovesItemsUpWithoutClamping)
{
    const Box raised = rectBox(1, 0.5, 0.2).raise(0.3);
    EXPECT_DOUBLE_EQ(raised.height, 0.8);
    EXPECT_DOUBLE_EQ(raised.depth, -0.1);
    EXPECT_DOUBLE_EQ(raised.items.front().as<RectItem>()->y, -0.8);
}

// The first argument sets the depth and the optional second one the height; left out, the height
// stays as it was.
TEST(Boxes, WithSizeKeepsWidthAndItems)
{
    const Box b = rectBox(1, 0.5, 0.2, 0.1, 0.3).withSize(0.7);
    EXPECT_EQ(b.depth, 0.7);
    EXPECT_EQ(b.height, 0.5);
    EXPECT_EQ(b.width, 1);
    EXPECT_EQ(b.italic, 0.1);
    EXPECT_EQ(b.withSize(0, 2).height, 2);
}

// A zero offset needs no moved copies, so the implicitly shared list is reused; any real offset
// has to build a new one.
TEST(Boxes, ItemsAtZeroShareTheList)
{
    const Box b = rectBox(1, 1, 0);
    EXPECT_TRUE(b.itemsAt(0, 0).isSharedWith(b.items));
    EXPECT_FALSE(b.itemsAt(1, 0).isSharedWith(b.items));
}

// Moving by (1, 2) changes positions, while sizes, widths and line thickness stay. A line must
// move both of its ends.
TEST(Items, EveryKindMoves)
{
    const ItemInfo none;
    PathItem path;
    path.commands = {MoveTo{0, 0}, LineTo{1, 0}, QuadTo{1, 1, 2, 2}, CubicTo{0, 0, 1, 1, 2, 2}, ClosePath{}};
    const QList<DisplayItem> items = {
        DisplayItem(GlyphItem{&MathFont::latinModern(), 5, 0.5, 0.25, 1, false, false}, none),
        DisplayItem(TextItem{false, std::nullopt, QStringLiteral("ab"), TextFont(), 0, 0, 1, 0.9}, none),
        DisplayItem(path, none),
        DisplayItem(LineItem{0, 0, 1, 0, 0.04, true}, none),
        DisplayItem(ImageItem{false, QStringLiteral("a.png"), 0, 0, 1, 1, QString()}, none),
    };
    QStringList lines;
    for (const DisplayItem &item : items)
        lines << describeItem(item.translate(1, 2));
    EXPECT_EQ(s(lines.join(u'\n')), "glyph LM#5 at (1.500, 2.250) size 1.000\n"
                                    "text \"ab\" roman at (1.000, 2.000) size 1.000 width 0.900\n"
                                    "path of 5 commands\n"
                                    "line (1.000, 2.000) to (2.000, 2.000) thickness 0.040 dashed\n"
                                    "image \"a.png\" at (1.000, 2.000) size 1.000 x 1.000");
    // The description of a path gives just its command count, so the coordinates are checked here.
    // The moved item is kept in a variable because the command list referred to next lives inside
    // it.
    const DisplayItem movedPath = items[2].translate(1, 2);
    const auto &moved = movedPath.as<PathItem>()->commands;
    // Control points have to move along with the end points, or the curve would change its shape.
    EXPECT_EQ(s(toString(moved[2])), s(toString(PathCommand(QuadTo{2, 3, 3, 4}))));
    EXPECT_EQ(s(toString(moved[3])), s(toString(PathCommand(CubicTo{1, 2, 2, 3, 3, 4}))));
    EXPECT_TRUE(std::holds_alternative<ClosePath>(moved[4]));
}

// Decorations are applied from the inside out. A colour already set stays, a later link replaces
// the earlier one, and classes are appended in the order of the calls.
TEST(Items, DecorationKeepsInnerColourAndOuterLinkAndAccumulatesClasses)
{
    const DisplayItem plain(RectItem{0, 0, 1, 1}, ItemInfo());
    const DisplayItem red = plain.decorate(QStringLiteral("inner"), LatexColor{0xFFFF0000}, QStringLiteral("a"));
    const DisplayItem outer = red.decorate(QStringLiteral("outer"), LatexColor{0xFF0000FF}, QStringLiteral("b"));
    EXPECT_EQ(outer.color->argb, 0xFFFF0000u);
    EXPECT_EQ(*outer.info.link, QStringLiteral("b"));
    EXPECT_EQ(outer.info.classes, QStringList({QStringLiteral("inner"), QStringLiteral("outer")}));
    EXPECT_TRUE(red.info.classes == QStringList{QStringLiteral("inner")}) << "decorating copies the class list";
    const DisplayItem image(ImageItem{}, ItemInfo());
    // An image takes no colour from a decoration.
    EXPECT_FALSE(image.decorate(std::nullopt, LatexColor{0xFFFF0000}, std::nullopt).color);
}

// The function must not run when the info is filled in, only on the first read; the second read
// gets the stored result, so the counter stays at 1.
TEST(Items, NodeIdIsComputedOnceWhenRead)
{
    int runs = 0;
    ItemInfo info;
    info.deferredId = std::make_shared<DeferredId>([&runs] {
        ++runs;
        return std::optional<QString>(QStringLiteral("sym@0:1"));
    });
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(*info.nodeId(), QStringLiteral("sym@0:1"));
    EXPECT_EQ(*info.nodeId(), QStringLiteral("sym@0:1"));
    EXPECT_EQ(runs, 1);
}

// A node created on its own gets an info without an id, while one reached from the parsed root has
// an id and also passes on its source span.
TEST(Items, NodesOutsideTheTreeHaveNoId)
{
    EngineFixture f(QStringLiteral("x"));
    const NodePtr inTree = f.result.root()->nodes.front();
    EXPECT_TRUE(f.engine.info(inTree).nodeId().has_value());
    EXPECT_FALSE(f.engine.info(sym(QStringLiteral("y"))).nodeId().has_value());
    EXPECT_EQ(f.engine.info(inTree).span, inTree->span);
}

TEST(Items, NodesOutsideTheTreeHaveNoIdOnceTheyAreGone)
{
    EngineFixture f(QStringLiteral("x"));
    ItemInfo info;
    {
        // The test's own reference to this node ends with the block, before the id is read for the
        // first time below.
        const NodePtr gone = sym(QStringLiteral("y"));
        info = f.engine.info(gone);
    }
    // A node made now may take the address of the one that is gone; it is
    // not part of the tree either.
    const NodePtr made = sym(QStringLiteral("z"));
    EXPECT_FALSE(info.nodeId().has_value());
    const NodePtr inTree = f.result.root()->nodes.front();
    EXPECT_EQ(f.engine.info(inTree).nodeId(), f.result.idOf(inTree));
}

// In "a+b" each of the three nodes gives one item, in the same order, so item i can be matched
// with node i. The size is asserted first because the loop indexes both lists.
TEST(Items, LaidOutItemsCarryTheIdsOfTheirNodes)
{
    const ParseResult r = parsed(QStringLiteral("a+b"));
    const auto layout = prepareFormula(r, {}, metricShaper()).layoutAt(std::nullopt);
    ASSERT_EQ(layout->items().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(layout->items()[i].info.nodeId(), r.idOf(r.root()->nodes[i]));
}

} // namespace
