// Hit testing: where items are drawn, the selectable units of a formula at
// the top level and atom by atom, the source span of a selection, and the
// parts of a formula for moving between siblings.  Round trips: a point
// inside each atom's drawing finds that atom.

#include "ivra_latex/src/layout/hit_test.h"
#include "layout/layout_util.h"

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// The parse result stays beside the layout because the tests need both: the layout gives
// rectangles, while the result holds the source that turns a node's span back into text.
struct Laid {
    ParseResult result;
    std::shared_ptr<const MathLayout> layout;
};

Laid laid(const QString &latex)
{
    // The layout stays null until the next line, which prepares the formula from the parse result
    // already stored in the struct, so spans and rectangles come from one parse.
    Laid l{parsed(latex), nullptr};
    l.layout = prepareFormula(l.result, {}, metricShaper()).layoutAt(std::nullopt);
    return l;
}

// A span is a half-open pair of offsets into the normalized source, not into the string the test
// passed in. In "a+b" the span 0 to 1 gives "a".
QString sourceOf(const ParseResult &r, SourceSpan span)
{
    return r.source().normalized().mid(span.start, span.end - span.start);
}

// Writes the units in list order with one space between them, so the expected strings check both
// the number of units and their order. A unit drawn through a macro shows whatever source its node
// spans, which may be the call itself.
QString unitTexts(const ParseResult &r, const QList<SelectionUnit> &units)
{
    QStringList out;
    for (const SelectionUnit &u : units)
        out << sourceOf(r, u.node->span);
    return out.join(u' ');
}

TEST(HitTesting, TopLevelUnitsInNodeOrder)
{
    const Laid l = laid(QStringLiteral("a+b"));
    const QList<SelectionUnit> units = selectionUnits(l.result, *l.layout);
    EXPECT_EQ(s(unitTexts(l.result, units)), "a + b");
    // A top-level unit has an empty path, in contrast to the deep units below, whose path leads
    // down through the enclosing nodes.
    EXPECT_TRUE(units.front().path.isEmpty());
    // Units 0 and 2 are a and b. The strict comparison leaves a gap between them, where the plus
    // is drawn.
    EXPECT_LT(units[0].bounds.right, units[2].bounds.left);

    // Braces make the group one node of the top row, so its three atoms come back as a single
    // unit.
    const Laid braced = laid(QStringLiteral("{a+b}"));
    EXPECT_EQ(s(unitTexts(braced.result, selectionUnits(braced.result, *braced.layout))), "{a+b}");

    const Laid spaced = laid(QStringLiteral("a\\quad b"));
    EXPECT_EQ(s(unitTexts(spaced.result, selectionUnits(spaced.result, *spaced.layout))), "a b")
        << "a space draws nothing and has no unit";
}

TEST(HitTesting, UnbracedRowsAreFlattened)
{
    const Laid l = laid(QStringLiteral("\\color{red}{x}y"));
    // Units are joined with a space, so the lack of one before y means that a single unit spans
    // the entire source: y lies in the same top-level node as the colour command.
    EXPECT_EQ(s(unitTexts(l.result, selectionUnits(l.result, *l.layout))), "\\color{red}{x}y");
}

TEST(HitTesting, DeepUnitsSelectAcrossParts)
{
    const Laid l = laid(QStringLiteral("\\frac{ab}{c}"));
    const QList<SelectionUnit> units = deepSelectionUnits(l.result, *l.layout);
    ASSERT_EQ(s(unitTexts(l.result, units)), "a b c");
    EXPECT_EQ(units[0].path.size(), 2) << "the fraction, then the atom";
    // The two indices are a half-open range of units. Units 0 and 1 both lie in the numerator, so
    // the span covers just their own text, without the braces.
    EXPECT_EQ(s(sourceOf(l.result, selectedSpan(units, 0, 2))), "ab");
    // Adding unit 2 crosses from the numerator into the denominator. The raw text between would be
    // "ab}{c", which is no formula, so the span grows to the smallest node that holds both ends,
    // the fraction.
    EXPECT_EQ(s(sourceOf(l.result, selectedSpan(units, 0, 3))), "\\frac{ab}{c}");
    EXPECT_EQ(s(sourceOf(l.result, selectedSpan(units, 2, 3))), "c");
}

TEST(HitTesting, SelectionOutOfARootCoversTheRoot)
{
    const Laid l = laid(QStringLiteral("\\sqrt{x}+y"));
    const QList<SelectionUnit> units = deepSelectionUnits(l.result, *l.layout);
    ASSERT_EQ(s(unitTexts(l.result, units)), "x + y");
    // The first unit, x, lies inside the root and the others outside it, so the selection must
    // take in the complete root. The next line starts after the root and therefore leaves it
    // alone.
    EXPECT_EQ(s(sourceOf(l.result, selectedSpan(units, 0, 3))), "\\sqrt{x}+y");
    EXPECT_EQ(s(sourceOf(l.result, selectedSpan(units, 1, 3))), "+y");
}

TEST(HitTesting, DelimitersOfAGroupBelongToNoDeepUnit)
{
    const Laid l = laid(QStringLiteral("\\left(x\\right)"));
    const QList<SelectionUnit> units = deepSelectionUnits(l.result, *l.layout);
    ASSERT_EQ(s(unitTexts(l.result, units)), "x");
    // Seen from the top level the group is one unit, delimiters included in its source, while the
    // deep walk above yields x alone.
    EXPECT_EQ(selectionUnits(l.result, *l.layout).size(), 1);
}

// Spans from macros overlap and come out of source order: every item still
// goes to the first top-level node (the last atom by start) whose span holds
// it, as one scan per item in that order finds.
TEST(HitTesting, ItemsGoToTheOwnerTheRulesName)
{
    // Works out the expected rectangle by brute force, scanning the units once per item. The flag
    // picks which match wins when several units hold the item: the first for top-level units, the
    // last for deep ones.
    const auto united = [](const MathLayout &layout, const SelectionUnit &unit, const QList<SelectionUnit> &units,
                           bool last) {
        // The union of the items whose scan owner is the unit.
        std::optional<EmRect> rect;
        for (const DisplayItem &item : layout.items()) {
            const std::optional<EmRect> b = itemBounds(item);
            // An item without a span cannot be matched to a node, and one without bounds adds
            // nothing to a rectangle.
            if (!item.info.span || !b)
                continue;
            const SelectionUnit *owner = nullptr;
            for (const SelectionUnit &u : units) {
                // The unit must contain the item's span completely; an equal span counts, a mere
                // overlap does not.
                if (u.node->span.start <= item.info.span->start && item.info.span->end <= u.node->span.end) {
                    owner = &u;
                    // Without this break the scan runs on and a later match replaces the earlier
                    // one, which is the rule for deep units.
                    if (!last)
                        break;
                }
            }
            // Owners are compared by address, so the unit passed in must be an element of the list
            // passed in and not a copy.
            if (owner == &unit)
                rect = rect ? rect->united(*b) : *b;
        }
        return rect;
    };
    // In the first case the macro draws its second argument first: the top-level list follows node
    // order, c d a b, while the deep list follows source order, a b c d. In the others, letters
    // drawn by one call share that call's span and appear as one unit, so \p gives one entry for
    // its two letters.
    const struct {
        const char *name;
        const char *source;
        const char *top;
        const char *deep;
    } cases[] = {
        {"arguments swapped", "\\def\\s#1#2{#2#1}\\s{ab}{cd}+e", "c d a b + e", "a b c d + e"},
        {"one call draws two letters", "\\def\\p{xy}\\p+\\p", "\\p + \\p", "\\p + \\p"},
        {"nested calls", "\\def\\p{xy}\\def\\q{\\p z\\p}\\q\\frac{\\q}{2}", "\\q \\frac{\\q}{2}", "\\q \\q 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Laid l = laid(QString::fromUtf8(c.source));
        const QList<SelectionUnit> top = selectionUnits(l.result, *l.layout);
        const QList<SelectionUnit> deep = deepSelectionUnits(l.result, *l.layout);
        EXPECT_EQ(s(unitTexts(l.result, top)), c.top);
        EXPECT_EQ(s(unitTexts(l.result, deep)), c.deep);
        // Holds pointers to the two lists rather than copies, and pairs each with its owner rule:
        // first match for the top level, last match for the deep units.
        for (const auto &[units, last] : {std::pair{&top, false}, std::pair{&deep, true}}) {
            for (const SelectionUnit &u : *units) {
                const std::optional<EmRect> expected = united(*l.layout, u, *units, last);
                // Guards the dereference below, and also demands that each unit owns at least one
                // item with bounds.
                ASSERT_TRUE(expected) << s(sourceOf(l.result, u.node->span));
                EXPECT_EQ(u.bounds, *expected) << s(sourceOf(l.result, u.node->span));
            }
        }
    }
}

// The deep unit with the smallest rectangle that contains the point.
const SelectionUnit *unitAt(const QList<SelectionUnit> &units, double x, double y)
{
    // Rectangles of neighbouring atoms may overlap, so the first hit is not enough. On equal areas
    // the earlier unit stays, and a point outside all rectangles gives null.
    const SelectionUnit *best = nullptr;
    for (const SelectionUnit &u : units) {
        if (!u.bounds.contains(x, y))
            continue;
        const auto area = [](const EmRect &r) { return (r.right - r.left) * (r.bottom - r.top); };
        if (!best || area(u.bounds) < area(best->bounds))
            best = &u;
    }
    return best;
}

class RoundTrips : public testing::TestWithParam<const char *> {};

TEST_P(RoundTrips, PointInsideEachAtomFindsIt)
{
    const Laid l = laid(QString::fromUtf8(GetParam()));
    const QList<SelectionUnit> units = deepSelectionUnits(l.result, *l.layout);
    // With no units, no item would find an owner, and the loop below would pass without checking
    // anything.
    ASSERT_FALSE(units.isEmpty());
    for (const DisplayItem &item : l.layout->items()) {
        const std::optional<EmRect> r = itemBounds(item);
        if (!r || !item.info.span)
            continue;
        // The owner: the last atom in span order that contains the item.
        const SelectionUnit *owner = nullptr;
        for (const SelectionUnit &u : units) {
            if (u.node->span.start <= item.info.span->start && item.info.span->end <= u.node->span.end)
                owner = &u;
        }
        // Some drawings belong to no atom, such as the delimiters of a \left group, and so have no
        // unit to be found.
        if (!owner)
            continue;
        // The probe is the centre of the item, not of the unit, so an atom drawn with several
        // items is probed at each of them.
        const SelectionUnit *found = unitAt(units, (r->left + r->right) / 2, (r->top + r->bottom) / 2);
        ASSERT_TRUE(found) << describeItem(item).toStdString();
        EXPECT_EQ(found->node, owner->node) << s(sourceOf(l.result, owner->node->span)) << " found "
                                            << s(sourceOf(l.result, found->node->span));
    }
}

INSTANTIATE_TEST_SUITE_P(HitTesting, RoundTrips,
                         testing::Values("a+b=c", "(x+y)\\cdot z", "\\left(x\\middle|y\\right)", "\\text{ab}+c",
                                         "\\mathbb{R}\\times\\mathbb{C}", "\\big(a,b\\big)", "\\frac{x}{y}+1",
                                         "\\alpha\\beta\\gamma", "a\\ldots b", "x_i^2+y'", "\\sqrt[3]{a+b}",
                                         "\\sum_{i=1}^{n} a_i", "\\hat{f}\\overline{xy}", "\\overbrace{a+b}^{n}",
                                         "\\xrightarrow[g]{f} z", "\\binom{n}{k}", "\\lim_{x\\to 0} f"));

TEST(ItemBounds, LineIsWidenedByHalfItsThickness)
{
    const DisplayItem line(LineItem{0, 0, 1, 0, 0.04, false}, ItemInfo());
    // Half of 0.04 is added on all four sides, at the ends of the line too: x runs from -0.02 to
    // 1.02 although the line itself runs from 0 to 1.
    EXPECT_EQ(s(itemBounds(line)->toString()), "EmRect(-0.020, -0.020, 1.020, 0.020)");
}

TEST(ItemBounds, PathWithoutPointsHasNoBounds)
{
    PathItem empty;
    // Closing a path adds no point of its own, so there is nothing to build a rectangle from.
    empty.commands = {ClosePath{}};
    EXPECT_FALSE(itemBounds(DisplayItem(empty, ItemInfo())));
    PathItem curve;
    // The curve goes from (0, 0) to (1, 1). Were its control points counted, the rectangle would
    // reach from -5 to 5.
    curve.commands = {MoveTo{0, 0}, CubicTo{5, 5, -5, -5, 1, 1}, ClosePath{}};
    EXPECT_EQ(s(itemBounds(DisplayItem(curve, ItemInfo()))->toString()), "EmRect(0.000, 0.000, 1.000, 1.000)")
        << "control points do not count";
}

TEST(ItemBounds, EmptyPathIsLeftOutOfTheUnion)
{
    // A path item without points among a node's items must not turn its
    // rectangle infinite.
    const auto root = rowOf({sym(QStringLiteral("x"), AtomType::ord, {0, 1})});
    const ParseResult r = resultOf(root);
    MathLayout layout;
    layout.box = Box::hbox({Stretcher(MathFont::latinModern()).glyphBox(MathFont::latinModern().glyph(U'x'),
                                                                       ItemInfo{SourceSpan(0, 1), {}, {}, {}, {}, {}}, 1)});
    PathItem empty;
    // The path carries the same span as the glyph, so both go to the same unit and their bounds
    // meet in one union.
    layout.box.items.append(DisplayItem(empty, ItemInfo{SourceSpan(0, 1), {}, {}, {}, {}, {}}));
    const QList<SelectionUnit> units = selectionUnits(r, layout);
    ASSERT_EQ(units.size(), 1);
    EXPECT_TRUE(std::isfinite(units.front().bounds.left) && std::isfinite(units.front().bounds.right));
}

TEST(ItemBounds, GlyphCoversAdvanceAndInkAndMirrorsWhenFlipped)
{
    const MathFont &f = MathFont::latinModern();
    // An italic letter whose ink starts left of its origin.
    int g = 0;
    // Looks through the mathematical italic small letters and stops at the first one with ink left
    // of its origin. A character the font lacks maps to glyph 0 and is passed over.
    for (char32_t c = 0x1D44E; c <= 0x1D467 && !g; ++c) {
        if (f.glyph(c) && f.metrics(f.glyph(c)).inkLeft < 0)
            g = f.glyph(c);
    }
    ASSERT_NE(g, 0);
    const GlyphMetrics &m = f.metrics(g);
    // The glyph sits at x = 1 on the baseline at size 2, so each metric is doubled and horizontal
    // ones are shifted by 1. Since y grows downwards, the height becomes a negative top.
    GlyphItem item{&f, g, 1, 0, 2, false, false};
    const EmRect r = *itemBounds(DisplayItem(item, ItemInfo()));
    EXPECT_DOUBLE_EQ(r.left, 1 + 2 * m.inkLeft);
    EXPECT_DOUBLE_EQ(r.right, 1 + 2 * std::max(m.advance, m.inkRight));
    EXPECT_DOUBLE_EQ(r.top, -2 * m.height);
    EXPECT_DOUBLE_EQ(r.bottom, 2 * m.depth);
    item.flip = true;
    const EmRect flipped = *itemBounds(DisplayItem(item, ItemInfo()));
    // Flipping mirrors the ink within the advance, x becoming advance - x. With advance 0.5,
    // inkLeft -0.1 and inkRight 0.45 the bounds change from 0.8..2.0 to 1.0..2.2.
    EXPECT_DOUBLE_EQ(flipped.left, 1 + std::min(0.0, 2 * (m.advance - m.inkRight)));
    EXPECT_DOUBLE_EQ(flipped.right, 1 + std::max(2 * m.advance, 2 * (m.advance - m.inkLeft)));
}

TEST(ItemBounds, TextUsesFixedProportions)
{
    const DisplayItem text(TextItem{false, std::nullopt, QStringLiteral("ab"), TextFont(), 1, 0, 2, 3}, ItemInfo());
    // The text starts at x = 1 with width 3, hence 1 to 4. At size 2 it reaches 0.75 * 2 = 1.5
    // above the baseline and 0.25 * 2 = 0.5 below it, whatever its letters are.
    EXPECT_EQ(s(itemBounds(text)->toString()), "EmRect(1.000, -1.500, 4.000, 0.500)");
}

QString partsText(const ParseResult &r, const QList<MathPart> &parts)
{
    QStringList out;
    for (const MathPart &p : parts) {
        QString t = sourceOf(r, p.node->span);
        // Children follow their parent in brackets, so the nesting can be read from the string: a
        // fraction prints as its source, then [numerator denominator].
        if (!p.children.isEmpty())
            t += QLatin1Char('[') + partsText(r, p.children) + QLatin1Char(']');
        out << t;
    }
    return out.join(u' ');
}

struct PartsCase {
    // Also becomes the suffix of the test's name, where GoogleTest accepts just letters, digits
    // and underscores.
    const char *name;
    const char *latex;
    const char *expected;
};

class Parts : public testing::TestWithParam<PartsCase> {};

TEST_P(Parts, Tree)
{
    // Parts come from the parse result alone, so these cases need no layout.
    const ParseResult r = parsed(QString::fromUtf8(GetParam().latex));
    EXPECT_EQ(s(partsText(r, mathParts(r))), GetParam().expected);
}

// In the fraction case {ab} forms a level of its own with the parts a and b, while the one-atom
// denominator {c} is given as c directly.
INSTANTIATE_TEST_SUITE_P(
    HitTesting, Parts,
    testing::Values(PartsCase{"scripts_have_base_and_script", "x^2", "x^2[x 2]"},
                    PartsCase{"font_wrapper_stands_for_its_content", "\\mathbf{x}", "\\mathbf{x}"},
                    PartsCase{"spaces_and_breaks_are_no_parts", "a\\,b\\\\c", "a b c"},
                    PartsCase{"fraction_has_its_rows", "\\frac{ab}{c}", "\\frac{ab}{c}[{ab}[a b] c]"},
                    PartsCase{"empty_group_is_no_part", "a{}", "a"},
                    PartsCase{"colour_wrapper_takes_the_parts_of_its_content", "\\color{red}{ab}", "\\color{red}{ab}[a b]"}),
    [](const testing::TestParamInfo<PartsCase> &info) { return std::string(info.param.name); });

TEST(HitTesting, DeepFormulasAreWalkedWithoutRecursion)
{
    // Parts and units of a formula nested far beyond the parser's limit.
    NodePtr node = sym(QStringLiteral("x"), AtomType::ord, {0, 1});
    // Builds from the inside out: each round puts the previous node into the numerator of a new
    // fraction. A walk that called itself once per level could exhaust the stack at this depth.
    for (int i = 0; i < 20000; ++i)
        node = std::make_shared<FracNode>(SourceSpan(0, 1), rowOf({node}, true), sym(QStringLiteral("y"), AtomType::ord, {0, 1}));
    const ParseResult r = resultOf(rowOf({node}));
    EXPECT_EQ(mathParts(r).size(), 1);
    MathLayout layout;
    // The box is made by hand, so the layout engine never has to handle the deep tree. Its one
    // glyph has the span 0 to 1, which the fractions and symbols of the tree share.
    layout.box = Stretcher(MathFont::latinModern()).glyphBox(5, ItemInfo{SourceSpan(0, 1), {}, {}, {}, {}, {}}, 1);
    // A single drawn item can have just one owner, and nodes that own nothing give no unit.
    EXPECT_EQ(deepSelectionUnits(r, layout).size(), 1);
}

} // namespace
