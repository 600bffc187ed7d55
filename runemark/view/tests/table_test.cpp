// Tables: the grid, its column widths, the sideways viewport and the guard
// that keeps intrinsic-size queries from laying cells out.

#include "runemark/plusparse/block_parser.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/markdown_view.h"
#include "runemark/view/runemark_canvas.h"
#include "runemark/view/table.h"

#include "view_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <stdexcept>

using namespace runemark;

namespace {

// A cell that counts its layouts and answers intrinsic queries with its
// width (or throws, when asked to).
struct Counts {
    int layouts = 0;
    int queries = 0;
};

// Stands in for a cell's real content. It reports to a shared Counts, so a test can read the
// totals of all cells even though the boxes are owned by the tree.
class CountingBox final : public RenderBox {
public:
    CountingBox(double width, std::shared_ptr<Counts> counts, bool throws)
        : width_(width), counts_(std::move(counts)), throws_(throws)
    {
    }
    void paint(QPainter &, QPointF) override {}
    double maxIntrinsicWidth(double) override
    {
        // Counted before the throw, so a failing query is included.
        ++counts_->queries;
        if (throws_)
            throw std::runtime_error("query failed");
        return width_;
    }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        ++counts_->layouts;
        // The wish is 20 high and width_ wide, but the constraints have the last word.
        size_ = c.constrain(QSizeF(width_, 20));
    }

private:
    double width_;
    std::shared_ptr<Counts> counts_;
    bool throws_;
};

class CountingCell final : public Widget {
public:
    CountingCell(double width, std::shared_ptr<Counts> counts, bool throws = false)
        : width(width), counts(std::move(counts)), throws(throws)
    {
    }
    QString describe() const override { return QStringLiteral("(counting)"); }
    RenderBoxPtr createBox(const BuildContext &) const override
    {
        return std::make_unique<CountingBox>(width, counts, throws);
    }
    const double width;
    const std::shared_ptr<Counts> counts;
    const bool throws;
};

// A 2 by 2 table whose widest cells are 70 in the first column and 120 in the second, so its
// natural width is 190. The throws flag reaches just the right cell of the first row.
std::shared_ptr<const TableViewport> countingTable(const std::shared_ptr<Counts> &counts, bool throws = false)
{
    std::vector<TableGridRow> rows(2);
    rows[0].cells = {std::make_shared<CountingCell>(30, counts), std::make_shared<CountingCell>(120, counts, throws)};
    rows[1].cells = {std::make_shared<CountingCell>(70, counts), std::make_shared<CountingCell>(10, counts)};
    auto grid = std::make_shared<TableGrid>(std::move(rows), defaultTableColumnWidth(TableOverflow::Scroll, 2),
                                            QColor(Qt::black), 1.0);
    return std::make_shared<TableViewport>(grid, TableOverflow::Scroll);
}

// The viewport box of the first table of a markdown text, laid out in `width`.
struct RenderedTable {
    // Owns the whole box tree. The two pointers below are borrowed from it and dangle once it is
    // destroyed, so keep the struct while using them.
    RenderBoxPtr root;
    RenderTableViewport *viewport = nullptr;
    RenderTableGrid *grid = nullptr;
};

// Takes the full path from text to boxes: parse, render to spans, wrap them in one rich text,
// create its box and lay it out, then search the tree. The pointers stay null when the markdown
// yields no table, so callers assert them first.
RenderedTable renderTable(const QString &markdown, double width, BuildContext c = test::context())
{
    const MdDocument doc = parseDocument(markdown);
    const auto spans = PlusparseRenderer::renderDocument(c, doc, test::config());
    RenderedTable out;
    out.root = test::config().getRich(textSpan(QString(), std::nullopt, spans))->createBox(c);
    out.root->layout(BoxConstraints::loose(width));
    // A std::function rather than a plain lambda, because the search calls itself. It goes depth
    // first and keeps the first match of each kind.
    std::function<void(RenderBox &)> find = [&](RenderBox &box) {
        if (auto *v = dynamic_cast<RenderTableViewport *>(&box); v && !out.viewport)
            out.viewport = v;
        if (auto *g = dynamic_cast<RenderTableGrid *>(&box); g && !out.grid)
            out.grid = g;
        box.visitChildren([&](RenderBox &child, QPointF) { find(child); });
    };
    find(*out.root);
    return out;
}

TEST(TableTest, ColumnsAreAtLeastFiftyAndAsWideAsTheirWidestCellOnOneLine)
{
    const QString sentence = QStringLiteral("a long sentence that would wrap in a narrow column of a squeezed table");
    auto t = renderTable(QStringLiteral("| a | b |\n|---|---|\n| 1 | %1 |").arg(sentence), 300);
    ASSERT_TRUE(t.grid && t.viewport);
    const auto &widths = t.grid->columnWidths();
    ASSERT_EQ(widths.size(), 2u);
    // The cells "a" and "1" need less than this, so the minimum applies.
    EXPECT_EQ(widths[0], 50);
    // The sentence's own width on one line plus the horizontal cell padding.
    RenderBox &cell = t.grid->cell(1, 1);
    EXPECT_NEAR(widths[1], cell.maxIntrinsicWidth(kUnbounded), 1);
    EXPECT_GT(widths[1], 300);
    EXPECT_EQ(t.grid->rowHeights()[1], t.grid->rowHeights()[0]) << "the sentence does not wrap";
    // The place is 300 wide: the table scrolls instead of squeezing.
    EXPECT_EQ(t.viewport->size().width(), 300);
    // What can be scrolled is the part that does not fit: the sum of the columns minus the 300 of
    // the viewport.
    EXPECT_NEAR(t.viewport->maxScroll(), widths[0] + widths[1] - 300, 0.01);
}

TEST(TableTest, NarrowTableKeepsItsOwnWidthAndDoesNotScroll)
{
    auto t = renderTable(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |"), 600);
    ASSERT_TRUE(t.grid && t.viewport);
    // Two columns at the minimum of 50 make 100. The remaining 500 are not handed out to the
    // columns.
    EXPECT_EQ(t.viewport->size().width(), 100);
    EXPECT_EQ(t.viewport->maxScroll(), 0);
    EXPECT_TRUE(t.viewport->thumbRect().isEmpty());
}

TEST(TableTest, DesktopShowsAScrollbarInAnEightPixelGapTouchHasNeither)
{
    const QString wide = QStringLiteral("| %1 | b |\n|---|---|\n| 1 | 2 |").arg(QString(60, u'w'));
    auto desktop = renderTable(wide, 200);
    BuildContext touch = test::context();
    touch.touchPlatform = true;
    auto mobile = renderTable(wide, 200, touch);
    ASSERT_TRUE(desktop.viewport && mobile.viewport);
    EXPECT_TRUE(desktop.viewport->hasScrollbar());
    EXPECT_FALSE(mobile.viewport->hasScrollbar());
    EXPECT_EQ(desktop.viewport->size().height() - mobile.viewport->size().height(), 8);
    // The grids are equally high, so the 8 pixels belong to the viewport and not to the rows.
    EXPECT_EQ(desktop.grid->size().height(), mobile.grid->size().height());
    const QRectF thumb = desktop.viewport->thumbRect();
    EXPECT_EQ(thumb.height(), RenderTableViewport::kScrollbarThickness);
    // The thumb sits flush with the lower edge, inside the gap below the grid.
    EXPECT_EQ(thumb.bottom(), desktop.viewport->size().height());
    EXPECT_TRUE(mobile.viewport->thumbRect().isEmpty());
}

TEST(TableTest, ScrollsByDragWheelAndScrollbar)
{
    auto t = renderTable(QStringLiteral("| %1 | b |\n|---|---|\n| 1 | 2 |").arg(QString(80, u'w')), 200);
    RenderTableViewport &v = *t.viewport;
    // Leaves room for the offsets 40 and 65 below, which would otherwise be cut off at the end.
    ASSERT_GT(v.maxScroll(), 100);
    // Dragging the content to the left scrolls right (pressed in a cell's
    // padding: a press on a cell's text selects text instead).
    ASSERT_TRUE(v.pointerDown({150, 2}));
    // From 150 to 110 the pointer moves 40 to the left, and the offset grows by the same 40.
    v.pointerMove({110, 2});
    v.pointerUp({110, 2});
    EXPECT_EQ(v.scrollOffset(), 40);
    // The first argument is the pointer's position, the second the distance: 40 + 25 = 65.
    EXPECT_TRUE(v.wheel({10, 10}, {25, 0}));
    EXPECT_EQ(v.scrollOffset(), 65);
    // 65 - 1000 is held at 0. The wheel call is evaluated first, so the offset is read after the
    // move; the check passes whether or not the call reports the event as used.
    EXPECT_FALSE(v.wheel({10, 10}, {-1000, 0}) && v.scrollOffset() != 0);
    EXPECT_EQ(v.scrollOffset(), 0);
    // Dragging the thumb to the end of the track shows the last column.
    const QRectF thumb = v.thumbRect();
    ASSERT_TRUE(v.pointerDown(thumb.center()));
    // A whole viewport width is more than the thumb can travel, so the move overshoots and the
    // offset stops at maxScroll().
    v.pointerMove(thumb.center() + QPointF(v.size().width(), 0));
    v.pointerUp(thumb.center());
    EXPECT_EQ(v.scrollOffset(), v.maxScroll());
    // The grid moves with the offset.
    QPointF gridAt;
    v.visitChildren([&](RenderBox &, QPointF offset) { gridAt = offset; });
    // The grid is shifted to the left by the offset, hence the minus sign.
    EXPECT_EQ(gridAt.x(), -v.maxScroll());
}

TEST(TableTest, CanvasSendsSidewaysWheelToTheTableUnderThePointer)
{
    const BuildContext c = test::context();
    const MdDocument doc = parseDocument(QStringLiteral("| %1 | b |\n|---|---|\n| 1 | 2 |").arg(QString(80, u'w')));
    RunemarkCanvas canvas;
    canvas.resize(200, 100);
    canvas.setContent(test::config().getRich(textSpan(QString(), std::nullopt,
                                                      PlusparseRenderer::renderDocument(c, doc, test::config()))),
                      c);
    RenderTableViewport *viewport = nullptr;
    std::function<void(RenderBox &)> find = [&](RenderBox &box) {
        if (auto *v = dynamic_cast<RenderTableViewport *>(&box))
            viewport = v;
        box.visitChildren([&](RenderBox &child, QPointF) { find(child); });
    };
    find(*canvas.box());
    ASSERT_TRUE(viewport);
    // Just the pixel delta is set. Its sign is the reverse of the offset's: -30 scrolls the table
    // 30 to the right.
    QWheelEvent sideways(QPointF(20, 10), QPointF(20, 10), QPoint(-30, 0), QPoint(), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    // sendEvent() delivers before it returns, so the accepted flag and the offset can be read
    // straight away.
    QApplication::sendEvent(&canvas, &sideways);
    EXPECT_TRUE(sideways.isAccepted());
    EXPECT_EQ(viewport->scrollOffset(), 30);
    // A vertical wheel is left to the page around the canvas.
    QWheelEvent down(QPointF(20, 10), QPointF(20, 10), QPoint(0, -40), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &down);
    // An event that is not accepted can travel on to a parent widget, which is what lets the page
    // scroll while the pointer is over a table.
    EXPECT_FALSE(down.isAccepted());
    EXPECT_EQ(viewport->scrollOffset(), 30);
}

// Returns the first viewport in depth-first order, or null when there is none. The pointer belongs
// to the tree, so look it up again after the view's content changes.
RenderTableViewport *findViewport(RenderBox &root)
{
    RenderTableViewport *found = nullptr;
    std::function<void(RenderBox &)> find = [&](RenderBox &box) {
        if (auto *v = dynamic_cast<RenderTableViewport *>(&box); v && !found)
            found = v;
        box.visitChildren([&](RenderBox &child, QPointF) { find(child); });
    };
    find(root);
    return found;
}

TEST(TableTest, ScrollPositionOutlivesARebuildOfTheView)
{
    MarkdownView view;
    // Narrower than the long header, so there is something to scroll; in a wide view the table
    // would have no offset to keep.
    view.resize(200, 300);
    view.setBuildContext(test::context());
    const QString table = QStringLiteral("| %1 | b |\n|---|---|\n| 1 | 2 |").arg(QString(80, u'w'));
    view.setMarkdown(table, test::config());
    RenderTableViewport *before = findViewport(*view.box());
    ASSERT_TRUE(before);
    before->scrollTo(120);
    // More text arrives: the table's segment is kept, and so is its offset.
    view.setMarkdown(table + QStringLiteral("\n\nmore text"), test::config());
    // Searched anew instead of reusing the earlier pointer, since the test does not rely on the
    // box surviving the update, just on its offset.
    RenderTableViewport *after = findViewport(*view.box());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->scrollOffset(), 120);
    // Another table starts at the left.
    view.setMarkdown(QStringLiteral("| %1 | c |\n|---|---|").arg(QString(80, u'v')), test::config());
    EXPECT_EQ(findViewport(*view.box())->scrollOffset(), 0);
}

TEST(TableTest, IntrinsicWidthFromOutsideNeverLaysCellsOut)
{
    auto counts = std::make_shared<Counts>();
    auto box = countingTable(counts)->createBox(test::context());
    // The sum of each column's widest cell: 70 from the second row and 120 from the first.
    EXPECT_EQ(box->maxIntrinsicWidth(kUnbounded), 70 + 120);
    EXPECT_EQ(counts->layouts, 0);
    // One query for each of the four cells, and not a single layout.
    EXPECT_EQ(counts->queries, 4);
    // The guard is entered during the query and must be left again. tableGuardDepth() takes no
    // argument, so a leftover level would not be confined to this table.
    EXPECT_EQ(tableGuardDepth(), 0);
    // Its own layout measures each cell by laying it out, then lays it out
    // in its column.
    box->layout(BoxConstraints::loose(1000));
    // Four cells, each laid out twice. The zero from before the layout shows that all eight come
    // from here.
    EXPECT_EQ(counts->layouts, 8);
    EXPECT_EQ(box->size().width(), 190);
}

TEST(TableTest, GuardDepthIsRestoredWhenAQueryThrows)
{
    auto counts = std::make_shared<Counts>();
    auto box = countingTable(counts, true)->createBox(test::context());
    // The exception leaves through the table's own query code, so the depth has to be restored
    // during unwinding; a decrement placed after the query would be skipped.
    EXPECT_THROW(box->maxIntrinsicWidth(kUnbounded), std::runtime_error);
    EXPECT_EQ(tableGuardDepth(), 0);
}

TEST(TableTest, ColumnWidthRules)
{
    // The pointers are dereferenced to compare the rules by value. Two separately made rules of
    // one kind must be equal and hash alike.
    EXPECT_EQ(*defaultTableColumnWidth(TableOverflow::Scroll, 3), CustomTableColumnWidth());
    EXPECT_EQ(defaultTableColumnWidth(TableOverflow::Scroll, 3)->hash(), CustomTableColumnWidth().hash());
    EXPECT_EQ(*defaultTableColumnWidth(TableOverflow::Wrap, 3), WrapTableColumnWidth(3));
    EXPECT_FALSE(WrapTableColumnWidth(3) == WrapTableColumnWidth(4));
    // Rules of different kinds differ even when they are given the same cells.
    EXPECT_FALSE(WrapTableColumnWidth(3) == CustomTableColumnWidth());
    EXPECT_NE(WrapTableColumnWidth(3).hash(), WrapTableColumnWidth(4).hash());

    const BuildContext c = test::context();
    auto wide = SizedBox(300, 10).createBox(c), narrow = SizedBox(20, 10).createBox(c);
    // Borrowed pointers; the unique pointers above keep the boxes alive until the end of the test.
    std::vector<RenderBox *> cells{narrow.get(), wide.get()};
    const CustomTableColumnWidth custom;
    // The minimum is a flat 50, although the widest cell wants 300.
    EXPECT_EQ(custom.minIntrinsicWidth(cells, 1000), 50);
    EXPECT_EQ(custom.maxIntrinsicWidth(cells, 1000), 300);
    EXPECT_EQ(custom.maxIntrinsicWidth(cells, 120), 120) << "never beyond the available width";
    std::vector<RenderBox *> small{narrow.get()};
    // The 20 wide cell is raised to the minimum of 50.
    EXPECT_EQ(custom.maxIntrinsicWidth(small, 1000), 50);
    const WrapTableColumnWidth wrap(4);
    // 400 shared by four columns is 100, which is less than the 300 the widest cell wants.
    EXPECT_EQ(wrap.minIntrinsicWidth(cells, 400), 100) << "at most an equal share";
    // Without a bound there is no share to work out, so the widest cell decides.
    EXPECT_EQ(wrap.minIntrinsicWidth(cells, kUnbounded), 300);
    // One column's share of 200 is the full 200, still below the wanted 300. Taking the 0 as it is
    // would mean dividing by zero.
    EXPECT_EQ(WrapTableColumnWidth(0).minIntrinsicWidth(cells, 200), 200) << "a count below 1 counts as 1";
}

// The rows include the header but not the delimiter line: 2 columns and 3 rows give a header, the
// delimiter and two body lines.
QString tableText(int columns, int rows)
{
    QString text = QStringLiteral("|a").repeated(columns) + QStringLiteral("|\n") + QStringLiteral("|-").repeated(columns) + u'|';
    for (int r = 1; r < rows; ++r)  // rows shown: the header and the body
        text += QStringLiteral("\n") + QStringLiteral("|b").repeated(columns) + u'|';
    return text;
}

// Size must not turn a table into something else. 10 columns by 251 rows are 2510 cells, and 3000
// by 3 are 9000.
TEST(TableTest, EveryTableKeepsItsGrid)
{
    struct Case {
        const char *name;
        int columns, rows;
    };
    const Case cases[] = {
        {"65 columns", 65, 3},
        {"more than 2500 cells", 10, 251},
        {"hostile width", 3000, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = tableText(c.columns, c.rows);
        const auto doc = parseDocument(text);
        const QString dump = dumpSpans(PlusparseRenderer::renderDocument(test::context(), doc, test::config()));
        EXPECT_TRUE(dump.contains(QStringLiteral("(table")));
        // A table flattened into text would show its cells joined by this separator.
        EXPECT_FALSE(dump.contains(QStringLiteral("(t \" | \"")));
        // The pattern layer's table too.
        const QString layer = test::generated(text, test::config(), true);
        // The dump of a large table is huge, so a failure prints just its beginning.
        EXPECT_TRUE(layer.contains(QStringLiteral("(table"))) << layer.left(200).toStdString();
    }
}

// A large table makes and measures the cells of about a screen; painting a
// part that is not measured yet asks for a layout that measures it, and
// what lies between stays unmade.
TEST(TableTest, ALargeTableMeasuresWhatIsInView)
{
    QString text = QStringLiteral("| a | b | c | d | e | f | g | h | i | j |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (int r = 0; r < 1000; ++r) {
        for (int c = 0; c < 10; ++c)
            text += QStringLiteral("| cell %1.%2 ").arg(r).arg(c);
        text += QStringLiteral("|\n");
    }
    auto t = renderTable(text, 800);
    ASSERT_NE(t.grid, nullptr);
    // The 1000 rows written above plus the header.
    ASSERT_EQ(t.grid->rowHeights().size(), 1001u);
    EXPECT_EQ(t.grid->measuredRows().size(), RenderTableGrid::kFirstRows);
    EXPECT_EQ(t.grid->measuredColumns().size(), 10u);
    // Cells are made for measured rows alone, ten in each.
    EXPECT_EQ(t.grid->cellBoxes(), RenderTableGrid::kFirstRows * 10);
    // All body rows hold one short line, so the mean matches the height measured for row 1.
    EXPECT_DOUBLE_EQ(t.grid->rowHeights()[1000], t.grid->rowHeights()[1]) << "rows not measured get the mean";

    bool asked = false;
    // The callback just notes the request. The layout is run by hand further down, so the state
    // before it stays under the test's control.
    t.root->setLayoutRequest([&] { asked = true; });
    const double height = t.root->size().height();
    QImage image(800, 300, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setClipRect(0, 0, 800, 300);
        // Moves the content up until its lower edge meets that of the 300 high image, which brings
        // the last rows into view.
        t.root->paint(p, {0, 300 - height});
    }
    // Runs the event loop for up to two seconds, so a request that arrives after paint() has
    // returned is still seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, 2000));
    t.root->layout(BoxConstraints::loose(800));
    const std::vector<size_t> &rows = t.grid->measuredRows();
    EXPECT_EQ(rows.back(), 1000u) << "the last row was in view";
    // Far fewer than 1001: the rows between the first screen and the last were skipped, not
    // measured on the way down.
    EXPECT_LT(rows.size(), 200u);
    EXPECT_LT(t.grid->cellBoxes(), 2000u);
    // Its cells are in the tree where they are drawn.
    bool found = false;
    // Looks for a child placed in the last 100 pixels of the grid, which shows that the new cells
    // sit at the bottom and not after the first rows.
    t.grid->visitChildren([&](RenderBox &, QPointF at) { found = found || at.y() >= t.grid->size().height() - 100; });
    EXPECT_TRUE(found);
}

TEST(TableTest, TableWithoutCellsIsAnEmptyText)
{
    // No alignments or columns to lay out: the header and the single body row are both empty. The
    // result is an empty text in the base style, so no grid without columns is built.
    const MdTable empty({}, MdTableRow{}, {MdTableRow{}});
    EXPECT_EQ(dumpSpan(*PlusparseRenderer::table(test::context(), empty, test::config())),
              "(t \"\" {c=#FF000000 sz=14})");
}

} // namespace
