// The layout entry: lines and their stacking, vertical space, the \tag
// number, the layout cache of a prepared formula, layout options, and the
// limits that keep hostile formulas from exhausting the stack or memory.

#include "layout/layout_util.h"

#include <QElapsedTimer>
#include <QThread>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// The y of the first item drawn for the source offset `start`.
double yAt(const Box &box, qsizetype start)
{
    for (const DisplayItem &item : box.items) {
        // The span is optional, so an item made without a source range is passed over. Only the
        // start is compared, since the tests know where a letter begins in the source string.
        if (item.info.span && item.info.span->start == start)
            return std::visit([](const auto &k) -> double {
                using T = std::decay_t<decltype(k)>;
                // Item kinds other than glyphs and text give NaN. NaN fails every EXPECT_NEAR, so
                // a test that picks the wrong offset cannot pass by accident.
                if constexpr (std::is_same_v<T, GlyphItem> || std::is_same_v<T, TextItem>)
                    return k.y;
                else
                    return NAN;
            }, item.kind);
    }
    // The failure is recorded without stopping the test, and the NaN returned after it makes the
    // caller's comparison fail too.
    ADD_FAILURE() << "no item at " << start;
    return NAN;
}

TEST(LayoutEntry, EmptyFormulaIsTheEmptyBox)
{
    // An empty source must still give a usable layout object, since the checks below dereference
    // it at once.
    const auto layout = layoutOf(QString());
    EXPECT_EQ(s(layout->box.toString()), "Box(w: 0.000, h: 0.000, d: 0.000, 0 items)");
    EXPECT_TRUE(layout->numbers.isEmpty());
    EXPECT_TRUE(layout->diagnostics.isEmpty());
    EXPECT_FALSE(layout->rightToLeft);
    EXPECT_FALSE(layout->leqno());
}

// One formula of two lines. All measures are in em with y growing downwards, so a lower line has a
// larger y.
struct LineCase {
    const char *name;
    const char *latex;
    // Baseline of the item that starts at `second`, below the first line's.
    qsizetype second;
    // The line distance is 1.2 em plus any extra space. For a\\[1em]b the item at offset 8 is
    // expected at 1.2 + 1 = 2.2.
    double expectedY;
    // Depth of the whole box, when checked.
    double minDepth = 0;
};

class Lines : public testing::TestWithParam<LineCase> {};

// The y is compared almost exactly, while the depth is only a lower bound, because the last line's
// own descent comes on top of it. Cases that leave minDepth at 0 check little more than the
// baseline.
TEST_P(Lines, SecondBaseline)
{
    const LineCase &c = GetParam();
    const Box box = boxOf(QString::fromUtf8(c.latex));
    EXPECT_NEAR(yAt(box, c.second), c.expectedY, 1e-9);
    EXPECT_GE(box.depth, c.minDepth);
}

// Space from \vspace and from the optional argument of the break add up: 1.2 + 1 + 1 = 3.2 for the
// fourth case, where 10pt counts as 1 em. In the last line \vspace has no following baseline to
// move, so b stays at 1.2 and the box must reach down to 2.2 instead. The trailing break has no
// second item to look up, so that case checks the first letter at 0 and finds the empty line
// through the depth of 1.2.
INSTANTIATE_TEST_SUITE_P(
    Stacking, Lines,
    testing::Values(LineCase{"two_letters", "a\\\\b", 3, 1.2},
                    LineCase{"gap_of_one_em", "a\\\\[1em]b", 8, 2.2},
                    LineCase{"vspace_in_first_line", "a\\vspace{1em}\\\\b", 15, 2.2},
                    LineCase{"gap_in_points_and_vspace", "a\\vspace{1em}\\\\[10pt]b", 21, 3.2},
                    LineCase{"vspace_in_last_line_deepens_the_box", "a\\\\b\\vspace{1em}", 3, 1.2, 2.2},
                    LineCase{"trailing_break_adds_an_empty_line", "a\\\\", 0, 0, 1.2}),
    [](const testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST(LayoutEntry, DeepLinesAreSeparatedByTheirExtentAndATenthEm)
{
    // \Bigg( is 3 em tall, centred on the axis: its depth alone passes 1.2 em.
    const Box first = boxOf(QStringLiteral("\\Bigg("));
    // The two lines are laid out alone first, so the expected distance comes from their measured
    // extents and not from fixed numbers.
    const Box second = boxOf(QStringLiteral("b"));
    const Box box = boxOf(QStringLiteral("\\Bigg(\\\\b"));
    // This is the precondition of the test: were the extents to fit within 1.2 em, the normal line
    // distance could apply and the next check would test the wrong rule.
    EXPECT_GT(first.depth + second.height, 1.2);
    EXPECT_NEAR(yAt(box, 8), first.depth + second.height + 0.1, 1e-9);
}

// A layout without a width is requested with std::nullopt. Comparing addresses proves sharing,
// because the first result is still held and its address cannot be reused by a second layout.
TEST(LayoutEntry, UnbrokenLayoutIsMadeOnceAndShared)
{
    PreparedFormula p = prepareFormula(parsed(QStringLiteral("a+b")), {}, metricShaper());
    const auto first = p.layoutAt(std::nullopt);
    EXPECT_EQ(first.get(), p.layoutAt(std::nullopt).get());
    EXPECT_EQ(p.cachedLayouts(), 1);
}

// The unbroken layout and 40 different widths ask for 41 keys, far more than the cache may keep.
// The bound is checked after each request, so even a brief overshoot between two calls would show.
TEST(LayoutEntry, LayoutMapNeverHoldsMoreThanSixteenEntries)
{
    PreparedFormula p = prepareFormula(parsed(QStringLiteral("a+b")), {}, metricShaper());
    p.layoutAt(std::nullopt);
    for (int w = 1; w <= 40; ++w) {
        p.layoutAt(double(w));
        EXPECT_LE(p.cachedLayouts(), PreparedFormula::kMaxLayouts) << "after width " << w;
    }
    // The cache must also have filled up to its limit; without this check a cache that stored
    // nothing would pass the loop.
    EXPECT_EQ(p.cachedLayouts(), PreparedFormula::kMaxLayouts);
    // A NaN width is one key, not a new entry each time.
    p.layoutAt(NAN);
    const qsizetype n = p.cachedLayouts();
    p.layoutAt(NAN);
    EXPECT_EQ(p.cachedLayouts(), n);
}

// The two fixtures differ in displayMode alone, so the style difference must come from that
// option. The text font and the size multiplier have to stay at their defaults in display mode.
TEST(LayoutEntry, DisplayModeStartsInDisplayStyle)
{
    EngineFixture text(QStringLiteral("x"));
    LayoutOptions options;
    options.displayMode = true;
    EngineFixture display(QStringLiteral("x"), options);
    EXPECT_EQ(text.engine._ctx().style, MathStyle::text);
    EXPECT_EQ(display.engine._ctx().style, MathStyle::display);
    EXPECT_EQ(display.engine._ctx().textFont, TextFont());
    EXPECT_EQ(display.engine._ctx().sizeMultiplier, 1);
}

// The same two entries go in by opposite orders. Equality and hash must depend on the contents
// alone, otherwise equal options could miss each other when used as a hash key.
TEST(LayoutOptionsTest, EqualWhenTheirMapsHoldEqualEntries)
{
    LayoutOptions a, b;
    a.classScales.insert(QStringLiteral("big"), 2);
    a.classScales.insert(QStringLiteral("small"), 0.5);
    b.classScales.insert(QStringLiteral("small"), 0.5);
    b.classScales.insert(QStringLiteral("big"), 2);
    EXPECT_EQ(a, b);
    // Equal keys must have equal hashes, or a hash lookup would search the wrong bucket.
    EXPECT_EQ(qHash(a), qHash(b));

    LayoutOptions c = a;
    c.referenceTexts.insert(QStringLiteral("eq:1"), QStringLiteral("3"));
    EXPECT_NE(a, c) << "options that lay out differently must not share a cache entry";
    EXPECT_NE(a, a.withDisplayMode(true));
    // auto is a C++ keyword and cannot name an enumerator, so the enumerators carry a longer name
    // while the printed form is the plain "auto".
    EXPECT_EQ(s(toString(LineBreaking::autoBreaking)), "LineBreaking.auto");
    EXPECT_EQ(s(toString(MissingGlyphs::shape)), "MissingGlyphs.shape");
    EXPECT_EQ(s(toString(TextRunDirection::autoDirection)), "TextRunDirection.auto");
}

// ---------------------------------------------------------------------------
// The \tag number

std::shared_ptr<const TagNode> tagOf(const QString &text, bool starred, bool left)
{
    // The body and the tag get different spans, 10 to 11 and 5 to 12, so a test can tell from an
    // item which of the two nodes it came from.
    const auto body = rowOf({std::make_shared<TextNode>(SourceSpan(10, 11), text)});
    return std::make_shared<TagNode>(SourceSpan(5, 12), body, starred, left);
}

// Gives each text item as its text, a slash and its font, in drawing order. Glyph items are left
// out, so a number set in math glyphs would show up as missing text.
QStringList textsOf(const Box &box)
{
    QStringList out;
    for (const DisplayItem &item : box.items) {
        if (const auto *t = item.as<TextItem>())
            out << t->text + QLatin1Char('/') + t->font.toString();
    }
    return out;
}

// The number is kept in layout->numbers, apart from the formula's own box, with a y that ties it
// to a line; 0 is the baseline of the first line.
TEST(Tags, NumberInParenthesesOnTheFirstBaseline)
{
    const auto root = rowOf({sym(QStringLiteral("x"), AtomType::ord, {0, 1})});
    const auto tag = tagOf(QStringLiteral("x"), false, false);
    const auto layout = prepareFormula(resultOf(root, tag), {}, metricShaper()).layoutAt(std::nullopt);
    ASSERT_EQ(layout->numbers.size(), 1);
    const EquationNumber &n = layout->numbers.front();
    EXPECT_FALSE(n.left);
    EXPECT_EQ(n.y, 0);
    EXPECT_EQ(textsOf(n.box).join(u' '), QStringLiteral("(/roman x/roman )/roman"));
    // The parentheses belong to the tag node.
    EXPECT_EQ(n.box.items.front().info.span, SourceSpan(5, 12));
    EXPECT_FALSE(layout->leqno());
}

// The star removes the parentheses and the left flag sets leqno() for the whole layout. Both are
// switched on here, and the test above covers both switched off.
TEST(Tags, StarredTagHasNoParenthesesAndLeftTagsMarkTheLayout)
{
    const auto root = rowOf({sym(QStringLiteral("x"))});
    const auto layout =
        prepareFormula(resultOf(root, tagOf(QStringLiteral("x"), true, true)), {}, metricShaper()).layoutAt(std::nullopt);
    ASSERT_EQ(layout->numbers.size(), 1);
    EXPECT_EQ(textsOf(layout->numbers.front().box).join(u' '), QStringLiteral("x/roman"));
    EXPECT_TRUE(layout->leqno());
}

// The format command applies to the body alone: 7 turns bold while the brackets around it stay in
// plain roman. The formula itself is an empty row, which must not keep the number from being made.
TEST(Tags, TagFormWrapsTheBodyInItsFormatCommand)
{
    TagForm form;
    form.left = rowOf({std::make_shared<TextNode>(SourceSpan(0, 0), QStringLiteral("["))});
    form.right = rowOf({std::make_shared<TextNode>(SourceSpan(0, 0), QStringLiteral("]"))});
    form.format = QStringLiteral("\\textbf");
    const auto layout = prepareFormula(resultOf(rowOf({}), tagOf(QStringLiteral("7"), false, false), form), {},
                                       metricShaper())
                            .layoutAt(std::nullopt);
    ASSERT_EQ(layout->numbers.size(), 1);
    EXPECT_EQ(textsOf(layout->numbers.front().box).join(u' '), QStringLiteral("[/roman 7/roman+bold ]/roman"));
}

// ---------------------------------------------------------------------------
// Limits against hostile formulas

TEST(LayoutLimits, ParserNestingLimitLaysOutCompletely)
{
    // Each level opens a group and switches the colour inside it. The tree that the parser makes
    // of 120 such levels has to stay within the engine's depth limit, or the diagnostics checked
    // below would not be empty.
    QString latex;
    for (int i = 0; i < 120; ++i)
        latex += QStringLiteral("{\\color{red}");
    latex += QLatin1Char('x');
    for (int i = 0; i < 120; ++i)
        latex += QLatin1Char('}');
    const auto layout = layoutOf(latex);
    // Groups and colours draw nothing themselves, so the single item is the innermost x. Its
    // presence shows that no level was cut off.
    EXPECT_EQ(layout->items().size(), 1);
    EXPECT_TRUE(layout->diagnostics.isEmpty());
}

// A linear tree far deeper than the layout's depth limit, built by hand (the
// parser would never make one).
ParseResult deepTree()
{
    NodePtr node = sym(QStringLiteral("x"), AtomType::ord, {0, 1});
    // Each round wraps the previous node once more, cycling through a colour, a text group and a
    // row, so the depth limit is met across different kinds of nodes. The row rounds also add a y
    // next to the nested node, which leaves something to draw on the outer levels when the inner
    // ones are cut off.
    for (int i = 0; i < 3 * Engine::kMaxDepth; ++i) {
        if (i % 3 == 0)
            node = std::make_shared<ColorNode>(SourceSpan(0, 1), LatexColor{0xFF00FF00}, node);
        else if (i % 3 == 1)
            node = std::make_shared<TextGroupNode>(
                SourceSpan(0, 1), rowOf({std::make_shared<RowNode>(SourceSpan(0, 1), NodeList{node})}));
        else
            node = rowOf({node, sym(QStringLiteral("y"))}, true);
    }
    return resultOf(rowOf({node}));
}

// Reaching the limit is a warning and not a failure: layoutAt still returns a layout, with the
// reason in its diagnostics.
TEST(LayoutLimits, TreesDeeperThanTheLayoutDepthStopWithADiagnostic)
{
    const auto layout = prepareFormula(deepTree(), {}, metricShaper()).layoutAt(std::nullopt);
    ASSERT_FALSE(layout->diagnostics.isEmpty());
    EXPECT_EQ(s(layout->diagnostics.front().code), "layoutTooDeep");
    EXPECT_EQ(layout->diagnostics.front().severity, Severity::warning);
    // The outer levels are still drawn.
    EXPECT_GT(layout->items().size(), 100);
}

TEST(LayoutLimits, DeepestLayoutFitsInAOneMegabyteStack)
{
    // The tree is built on the test's own thread, so the small stack has to carry the preparation
    // and the layout, not the building.
    const ParseResult tree = deepTree();
    bool done = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        prepareFormula(tree, {}, metricShaper()).layoutAt(std::nullopt);
        done = true;
    }));
    // The stack size takes effect only when set before start(). The one megabyte is multiplied by
    // the engine's own kStackScale.
    thread->setStackSize(1024 * 1024 * Engine::kStackScale);
    thread->start();
    // wait() returns false after 30 seconds. Once it returns true the thread has finished, so
    // reading the flag it wrote is free of a race.
    ASSERT_TRUE(thread->wait(30000));
    EXPECT_TRUE(done);
}

TEST(LayoutLimits, ItemBudgetStopsHugeAssembliesWithADiagnostic)
{
    // Every pair of delimiters around 100 em of content is two assemblies of
    // hundreds of parts.
    QString latex;
    // 10pt is 1 em here, so 1000pt raises the x by 100 em. The loop makes 400 pairs, or 800 tall
    // delimiters, to run past the budget.
    for (int i = 0; i < 400; ++i)
        latex += QStringLiteral("\\left(\\raisebox{1000pt}{x}\\right)");
    QElapsedTimer timer;
    timer.start();
    const auto layout = layoutOf(latex);
    ASSERT_FALSE(layout->diagnostics.isEmpty());
    EXPECT_EQ(s(layout->diagnostics.back().code), "layoutItemBudget");
    EXPECT_LE(layout->items().size(), Engine::kMaxItems);
    // The lower bound shows that the layout kept what it had drawn until the budget ran out and
    // did not drop the whole formula.
    EXPECT_GT(layout->items().size(), Engine::kMaxItems / 2);

    // The budget belongs to one layout: the next formula is whole.
    const auto next = layoutOf(QStringLiteral("\\left(\\raisebox{1000pt}{x}\\right)"));
    EXPECT_TRUE(next->diagnostics.isEmpty());
    EXPECT_GT(next->items().size(), 100);
}

class LineDumps : public testing::TestWithParam<DumpCase> {};

// Compares the printed box tree as a whole, so a change in any position, size, span or item order
// shows up as a text difference.
TEST_P(LineDumps, BoxTree)
{
    EXPECT_EQ(s(namedDump(boxOf(QString::fromUtf8(GetParam().latex)))), GetParam().expected);
}

// In a+b the plus sits at 0.751, the 0.529 width of a and 0.222 of space, which is 4/18 em. With
// \vspace{2pt} and [3pt] the second baseline is 1.2 + 0.2 + 0.3 = 1.7, and the depth adds the
// 0.011 descent of b. Around the tall delimiter the extents decide: its lowest part sits at 3.111,
// and 0.1 of gap and the 0.694 height of b put the last baseline at 3.905. The height of each box
// is that of its first line, since everything after it counts as depth.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineDumps,
    testing::Values(
    DumpCase{"one_line", "a+b",
             "Box(w: 2.194, h: 0.694, d: 0.083, 3 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '+' at (0.751, 0.000) size 1.000 [1, 2)\n"
             "  glyph '𝑏' at (1.751, 0.000) size 1.000 [2, 3)"},
    DumpCase{"two_lines", "a\\\\b",
             "Box(w: 0.529, h: 0.442, d: 1.211, 2 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '𝑏' at (0.000, 1.200) size 1.000 [3, 4)"},
    DumpCase{"gap_and_vspace", "a\\vspace{2pt}\\\\[3pt]b",
             "Box(w: 0.529, h: 0.442, d: 1.711, 2 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph '𝑏' at (0.000, 1.700) size 1.000 [20, 21)"},
    DumpCase{"three_lines_with_tall_middle", "a\\\\\\Bigg(\\\\b",
             "Box(w: 0.875, h: 0.442, d: 3.916, 5 items)\n"
             "  glyph '𝑎' at (0.000, 0.000) size 1.000 [0, 1)\n"
             "  glyph LM#2503 at (0.000, 3.111) size 1.000 mirrorable [3, 8)\n"
             "  glyph LM#2504 at (0.000, 1.860) size 1.000 mirrorable [3, 8)\n"
             "  glyph LM#2505 at (0.000, 1.606) size 1.000 mirrorable [3, 8)\n"
             "  glyph '𝑏' at (0.000, 3.905) size 1.000 [11, 12)"}),
    [](const testing::TestParamInfo<DumpCase> &info) { return std::string(info.param.name); });

} // namespace
