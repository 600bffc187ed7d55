#pragma once

// Pipe tables: a bordered grid of cells inside a viewport that scrolls
// sideways.  Each column is as wide as its widest cell laid out on one line,
// never narrower than 50, so cells do not wrap and a wide table scrolls
// instead of squeezing its text.
//
// The column-width rule lays cells out to measure them.  An intrinsic-width
// query from outside (an ancestor asking how wide the table wants to be)
// must not lay cells out in the middle of someone else's layout, so the
// viewport puts a guard around the grid: while a query passes through any
// guard, the rule asks the cells for their intrinsic widths instead.

#include "runemark/view/styles.h"
#include "runemark/view/widget.h"

#include <memory>
#include <vector>

namespace runemark {

// A rule giving a column's intrinsic widths from its cells (in row order)
// and the width available to the table.
class TableColumnWidth {
public:
    virtual ~TableColumnWidth() = default;
    virtual double minIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const = 0;
    virtual double maxIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const = 0;
    virtual bool equals(const TableColumnWidth &other) const = 0;
    virtual size_t hash() const = 0;
    virtual QString describe() const = 0;
    friend bool operator==(const TableColumnWidth &a, const TableColumnWidth &b) { return a.equals(b); }
};
using TableColumnWidthPtr = std::shared_ptr<const TableColumnWidth>;

// The rule of scrolling tables: at least 50; at most the available width;
// otherwise the widest cell laid out without limits.
class CustomTableColumnWidth final : public TableColumnWidth {
public:
    static constexpr double kMinimum = 50;
    double minIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const override;
    double maxIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const override;
    bool equals(const TableColumnWidth &other) const override;
    size_t hash() const override;
    QString describe() const override { return QStringLiteral("custom"); }
};

// The rule of squeezed tables: the minimum is at most an equal share of the
// available width.
class WrapTableColumnWidth final : public TableColumnWidth {
public:
    explicit WrapTableColumnWidth(int columnCount) : columnCount(columnCount) {}
    double minIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const override;
    double maxIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const override;
    bool equals(const TableColumnWidth &other) const override;
    size_t hash() const override;
    QString describe() const override { return QStringLiteral("wrap/%1").arg(columnCount); }
    const int columnCount;
};

TableColumnWidthPtr defaultTableColumnWidth(TableOverflow overflow, int columnCount);

// How many intrinsic-size queries are passing through table guards now.
int tableGuardDepth();

enum class TableCellPlacement { Left, Center, Right };

// A padded cell content placed for its column: centred, at the middle of
// the right edge, or as it is (left).
WidgetPtr placeTableCell(WidgetPtr padded, TableCellPlacement placement);

struct TableGridRow {
    std::optional<QColor> background;
    std::vector<WidgetPtr> cells;  // one per column; an empty box for a missing cell
};

// The grid: every column under one width rule, cells at the top of their
// row, a border around the grid and between all rows and columns.  The
// border is painted over the cell edges and takes no room.
class TableGrid final : public Widget {
public:
    TableGrid(std::vector<TableGridRow> rows, TableColumnWidthPtr columnWidth, QColor borderColor, double borderWidth)
        : rows(std::move(rows)), columnWidth(std::move(columnWidth)), borderColor(borderColor), borderWidth(borderWidth)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    size_t columnCount() const { return rows.empty() ? 0 : rows.front().cells.size(); }

    const std::vector<TableGridRow> rows;
    const TableColumnWidthPtr columnWidth;
    const QColor borderColor;
    const double borderWidth;
};

// The grid's box.  A small table makes and lays out every cell.  A large
// one (more cells than kExactCells) makes, measures and paints only the
// cells of the rows and columns it has measured: at first those of about a
// screen from its top left, then those that painting finds in view, plus a
// margin.  Rows and columns not measured are as high and as wide as the
// mean of those measured, so a hostile table costs time and memory by what
// has been seen of it.
class RenderTableGrid final : public RenderBox {
public:
    static constexpr size_t kExactCells = 2500;
    // The first rows and columns of a large table: more than a screen (rows
    // of one line, columns at least 50 wide).
    static constexpr size_t kFirstRows = 40, kFirstColumns = 32;
    // Rows and columns measured around what painting found in view.
    static constexpr size_t kMarginRows = 20, kMarginColumns = 4;

    // `cells[r][c]`: the component of each cell, none for an empty box.
    RenderTableGrid(std::vector<std::vector<WidgetPtr>> cells, std::vector<std::optional<QColor>> backgrounds,
                    TableColumnWidthPtr columnWidth, QColor borderColor, double borderWidth, BuildContext context);
    void paint(QPainter &painter, QPointF offset) override;
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override;
    std::optional<double> baseline() const override;
    double minIntrinsicWidth(double height) override;
    double maxIntrinsicWidth(double height) override;

    // Every column and row; those not measured are estimates.
    const std::vector<double> &columnWidths() const { return widths_; }
    const std::vector<double> &rowHeights() const { return heights_; }
    // The cell's box, made when asked for.
    RenderBox &cell(size_t row, size_t column);
    // The rows and columns measured by the last layout, in order.
    const std::vector<size_t> &measuredRows() const { return rows_; }
    const std::vector<size_t> &measuredColumns() const { return columns_; }
    // How many cell boxes exist.
    size_t cellBoxes() const { return madeCells_; }

protected:
    void performLayout(const BoxConstraints &constraints) override;

private:
    std::vector<RenderBox *> column(size_t index);
    double sumOfColumns(double (TableColumnWidth::*query)(const std::vector<RenderBox *> &, double) const);
    // Takes the wanted rows and columns into the measured ones; when none
    // is measured yet, those of the first screen.
    void chooseMeasured();
    // Asks (once, from the event loop) for a layout that measures these too.
    void want(size_t firstRow, size_t endRow, size_t firstColumn, size_t endColumn);

    std::vector<std::vector<WidgetPtr>> sources_;
    std::vector<std::vector<RenderBoxPtr>> cells_;
    std::vector<std::optional<QColor>> backgrounds_;
    TableColumnWidthPtr rule_;
    QColor borderColor_;
    double borderWidth_;
    BuildContext context_;
    size_t columnCount_ = 0;
    std::vector<char> rowWanted_, columnWanted_;
    std::vector<size_t> rows_, columns_;  // measured
    std::vector<char> rowMeasured_, columnMeasured_;
    size_t madeCells_ = 0;
    bool growthAsked_ = false;
    std::vector<double> widths_, heights_;
    std::vector<double> lefts_, tops_;  // where each column and row starts, then the end
};

// Passes layout, painting and input straight to the grid; intrinsic-size
// queries reach it with the guard depth raised.
class TableIntrinsicsGuard final : public Widget {
public:
    explicit TableIntrinsicsGuard(WidgetPtr child) : child(std::move(child)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const WidgetPtr child;
};

// The sideways scrolling place of a table.  On the desktop a scrollbar of
// thickness 8 runs in an 8-pixel gap below the grid; on a touch platform the
// grid scrolls without a scrollbar or gap.  The box owns the scroll offset.
class TableViewport final : public Widget {
public:
    TableViewport(std::shared_ptr<const TableGrid> grid, TableOverflow overflow)
        : grid(std::move(grid)), overflow(overflow)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const std::shared_ptr<const TableGrid> grid;
    const TableOverflow overflow;
};

class RenderTableViewport final : public RenderBox {
public:
    static constexpr double kScrollbarThickness = 8;
    RenderTableViewport(RenderBoxPtr child, bool scrollbar, QColor thumbColor, const void *key = nullptr);
    void paint(QPainter &painter, QPointF offset) override;
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override;
    std::optional<double> baseline() const override;
    bool pointerDown(QPointF pos) override;
    void pointerMove(QPointF pos) override;
    void pointerUp(QPointF pos) override;
    bool wheel(QPointF pos, QPointF delta) override;
    // The scroll offset outlives a rebuild of the same table.
    const void *stateKey() const override { return key_; }
    void takeState(RenderBox &previous) override;

    double scrollOffset() const { return scrollX_; }
    double maxScroll() const;
    void scrollTo(double x);
    bool hasScrollbar() const { return scrollbar_; }
    // The thumb's rectangle, empty when the grid fits.
    QRectF thumbRect() const;

protected:
    void performLayout(const BoxConstraints &constraints) override;

private:
    RenderBoxPtr child_;
    bool scrollbar_;
    QColor thumbColor_;
    const void *key_;
    double scrollX_ = 0;
    enum class Drag { None, Thumb, Content } drag_ = Drag::None;
    double dragX_ = 0;
};

} // namespace runemark
