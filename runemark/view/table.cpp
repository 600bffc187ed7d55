/*
 * Lays out and paints a table as a scrolling viewport around a guard around a grid, each made by a
 * widget's createBox. Layout runs inward: the viewport offers unlimited width, and the grid asks a
 * width rule about each measured column, lays the measured cells out at the resulting widths and
 * adds the extents up into offsets. Painting searches those offsets for the rows and columns in
 * view and asks for a later layout when some are not measured. Rule and guard share one counter,
 * which decides whether cells may be laid out to measure them. The grid needs a layout first:
 * until then it paints nothing and visits no children.
 */
#include "runemark/view/table.h"

#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace runemark {

namespace {

// A count and not a flag, because guards nest when a cell itself holds a table: the inner guard's
// end must not lift the outer one. It is shared by all tables without locking, so queries and
// layouts belong on one thread.
int guardDepth = 0;

// Runs an intrinsic-size query with the guard depth raised; the depth is
// restored when the query throws.
template <class F>
double withoutLayout(F &&query)
{
    struct Raise {
        Raise() { ++guardDepth; }
        ~Raise() { --guardDepth; }
    } raise;
    // The result is computed before the destructor of raise runs, so the whole query sees the
    // raised depth.
    return query();
}

} // namespace

int tableGuardDepth()
{
    return guardDepth;
}

// ---------------------------------------------------------- column widths

double CustomTableColumnWidth::minIntrinsicWidth(const std::vector<RenderBox *> &, double) const
{
    return kMinimum;
}

// With 300 available, cells 20 and 120 wide give 120, and a cell 400 wide gives 300. The available
// width wins over the minimum: with 30 available the answer is 30, not 50. No cells give the
// smaller of 50 and the available width.
double CustomTableColumnWidth::maxIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const
{
    double w = kMinimum;
    for (RenderBox *cell : cells) {
        double width;
        // Outside any guard the cell is really laid out, which leaves it at its unconstrained
        // size; performLayout has to lay it out again at the final column width.
        if (guardDepth == 0) {
            cell->layout(BoxConstraints{});
            width = cell->size().width();
        } else {
            width = cell->maxIntrinsicWidth(kUnbounded);
        }
        w = std::max(w, width);
        // No later cell can change the answer once the limit is reached, so the remaining cells
        // are not measured.
        if (w >= available)
            return available;
    }
    return std::min(available, w);
}

bool CustomTableColumnWidth::equals(const TableColumnWidth &other) const
{
    // The rule has no fields, so two of the same type are interchangeable.
    return typeid(other) == typeid(CustomTableColumnWidth);
}

size_t CustomTableColumnWidth::hash() const
{
    return typeid(CustomTableColumnWidth).hash_code();
}

// With 300 available and 3 columns the share is 100: cells with minimums 40 and 70 give 70, and a
// cell with 140 gives 100. No cells give 0, since the floor of 50 does not apply here.
double WrapTableColumnWidth::minIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const
{
    // A count of zero or less would break the division below.
    const int count = std::max(1, columnCount);
    const double share = std::isfinite(available) ? available / count : kUnbounded;
    double w = 0;
    for (RenderBox *cell : cells) {
        w = std::max(w, cell->minIntrinsicWidth(kUnbounded));
        if (w >= share)
            return share;
    }
    return w;
}

double WrapTableColumnWidth::maxIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const
{
    // The preferred width is that of the scrolling rule, floor of 50 included; the two rules
    // differ in the minimum, which performLayout uses to shrink columns.
    return CustomTableColumnWidth().maxIntrinsicWidth(cells, available);
}

bool WrapTableColumnWidth::equals(const TableColumnWidth &other) const
{
    // The cast gives null for another kind of rule, which then compares unequal.
    const auto *o = dynamic_cast<const WrapTableColumnWidth *>(&other);
    return o && o->columnCount == columnCount;
}

size_t WrapTableColumnWidth::hash() const
{
    // Mixes in the same count that equals compares, so equal rules have equal hashes.
    return typeid(WrapTableColumnWidth).hash_code() * 31 + std::hash<int>()(columnCount);
}

TableColumnWidthPtr defaultTableColumnWidth(TableOverflow overflow, int columnCount)
{
    if (overflow == TableOverflow::Wrap)
        return std::make_shared<WrapTableColumnWidth>(columnCount);
    // This rule has no state, so one immutable object serves every table; the wrapping rule
    // depends on the column count and is made anew for each call.
    static const TableColumnWidthPtr custom = std::make_shared<CustomTableColumnWidth>();
    return custom;
}

// ------------------------------------------------------------------ grid

WidgetPtr placeTableCell(WidgetPtr padded, TableCellPlacement placement)
{
    switch (placement) {
    case TableCellPlacement::Center: return std::make_shared<Align>(AlignPlacement::Center, std::move(padded));
    case TableCellPlacement::Right: return std::make_shared<Align>(AlignPlacement::CenterRight, std::move(padded));
    case TableCellPlacement::Left: break;
    }
    return padded;
}

QString TableGrid::describe() const
{
    QStringList out;
    for (const auto &row : rows) {
        QStringList cells;
        for (const auto &cell : row.cells)
            cells << describeWidget(cell);
        out << QStringLiteral("(tr%1 %2)")
                   .arg(row.background ? QStringLiteral(" bg=") + colorText(row.background) : QString(),
                        cells.join(u' '));
    }
    return QStringLiteral("(table %1 border=%2/%3 %4)")
        .arg(columnWidth->describe(), colorText(borderColor), numberText(borderWidth), out.join(u' '));
}

RenderBoxPtr TableGrid::createBox(const BuildContext &context) const
{
    std::vector<std::vector<WidgetPtr>> cells;
    std::vector<std::optional<QColor>> backgrounds;
    const size_t columns = columnCount();
    cells.reserve(rows.size());
    backgrounds.reserve(rows.size());
    for (const auto &row : rows) {
        // The first row sets the column count. With 3 columns, a row of 5 cells loses its last
        // two, and a row of 1 gets two null widgets, which RenderTableGrid::cell turns into empty
        // boxes.
        std::vector<WidgetPtr> own(row.cells.begin(), row.cells.begin() + qsizetype(std::min(columns, row.cells.size())));
        own.resize(columns);
        cells.push_back(std::move(own));
        backgrounds.push_back(row.background);
    }
    return std::make_unique<RenderTableGrid>(std::move(cells), std::move(backgrounds), columnWidth, borderColor,
                                             borderWidth, context);
}

RenderTableGrid::RenderTableGrid(std::vector<std::vector<WidgetPtr>> cells,
                                 std::vector<std::optional<QColor>> backgrounds, TableColumnWidthPtr columnWidth,
                                 QColor borderColor, double borderWidth, BuildContext context)
    : sources_(std::move(cells)), backgrounds_(std::move(backgrounds)), rule_(std::move(columnWidth)),
      borderColor_(borderColor), borderWidth_(borderWidth), context_(std::move(context))
{
    // Relies on rows of equal length, as createBox delivers them; cell indexes sources_ without
    // checking.
    columnCount_ = sources_.empty() ? 0 : sources_.front().size();
    cells_.resize(sources_.size());
    for (auto &row : cells_)
        row.resize(columnCount_);
    // A table of 50 rows by 50 columns has 2500 cells and wants everything from the start. One of
    // 51 by 50 wants nothing yet, and chooseMeasured picks its first part.
    const bool exact = sources_.size() * columnCount_ <= kExactCells;
    rowWanted_.assign(sources_.size(), exact);
    columnWanted_.assign(columnCount_, exact);
    rowMeasured_.assign(sources_.size(), false);
    columnMeasured_.assign(columnCount_, false);
}

// Makes the box on first use and returns the same one afterwards, so the cost follows the cells
// asked for. The indexes must be in range.
RenderBox &RenderTableGrid::cell(size_t row, size_t column)
{
    RenderBoxPtr &slot = cells_[row][column];
    if (!slot) {
        const WidgetPtr &source = sources_[row][column];
        // A null source becomes a box of no size, so callers need no null check.
        slot = source ? source->createBox(context_) : SizedBox(0, 0).createBox(context_);
        adopt(*slot);
        ++madeCells_;
    }
    return *slot;
}

// The cells of a column in the measured rows.
std::vector<RenderBox *> RenderTableGrid::column(size_t index)
{
    std::vector<RenderBox *> out;
    out.reserve(rows_.size());
    // Uses the rows chosen by chooseMeasured, which has to run first, and makes any box still
    // missing.
    for (size_t r : rows_)
        out.push_back(&cell(r, index));
    return out;
}

void RenderTableGrid::chooseMeasured()
{
    // A small table has all its columns marked by the constructor, so this holds just for a large
    // table not yet measured or one without columns.
    const bool first = std::find(columnWanted_.begin(), columnWanted_.end(), char(1)) == columnWanted_.end();
    if (first) {
        // Nothing measured yet: the rows and columns of the first screen.
        std::fill_n(columnWanted_.begin(), std::min(columnCount_, kFirstColumns), char(1));
        std::fill_n(rowWanted_.begin(), std::min(rowWanted_.size(), kFirstRows), char(1));
    }
    rows_.clear();
    columns_.clear();
    // The assignment in the condition copies the flag and tests it at once. Wanted flags are not
    // cleared, so the measured set can only grow, and both index lists come out in ascending
    // order.
    for (size_t r = 0; r < rowWanted_.size(); ++r)
        if ((rowMeasured_[r] = rowWanted_[r]))
            rows_.push_back(r);
    for (size_t i = 0; i < columnWanted_.size(); ++i)
        if ((columnMeasured_[i] = columnWanted_[i]))
            columns_.push_back(i);
}

// The sum over the columns of the rule's answer, the width unbounded; the
// columns not measured count at the mean of those measured.
double RenderTableGrid::sumOfColumns(double (TableColumnWidth::*query)(const std::vector<RenderBox *> &, double) const)
{
    // A width query may arrive before the first layout; the choice is then made here, or the sum
    // would be zero.
    if (columns_.empty())
        chooseMeasured();
    double w = 0;
    for (size_t i : columns_)
        w += (rule_.get()->*query)(column(i), kUnbounded);
    // If 3 of 10 columns are measured and sum to 240, the mean of 80 stands in for the other 7,
    // giving 240 + 560 = 800.
    return columns_.empty() ? 0 : w + w / double(columns_.size()) * double(columnCount_ - columns_.size());
}

double RenderTableGrid::minIntrinsicWidth(double)
{
    return sumOfColumns(&TableColumnWidth::minIntrinsicWidth);
}

double RenderTableGrid::maxIntrinsicWidth(double)
{
    return sumOfColumns(&TableColumnWidth::maxIntrinsicWidth);
}

namespace {

// Where each extent starts when they are laid end to end, then where the
// last one ends.
std::vector<double> startsOf(const std::vector<double> &extents)
{
    // One entry more than there are extents: 60 and 80 give 0, 60, 140. The last entry is the
    // total, and place i spans starts[i] to starts[i + 1].
    std::vector<double> starts(extents.size() + 1, 0);
    for (size_t i = 0; i < extents.size(); ++i)
        starts[i + 1] = starts[i] + extents[i];
    return starts;
}

// The extents of the measured places kept; the others get their mean.
void estimateOthers(std::vector<double> &extents, const std::vector<size_t> &measured)
{
    double sum = 0;
    for (size_t i : measured)
        sum += extents[i];
    // Measured extents of 50 and 90 give every other place 70. With nothing measured the mean is
    // 0, which also avoids dividing by zero.
    const double mean = measured.empty() ? 0 : sum / double(measured.size());
    std::vector<char> known(extents.size(), 0);
    for (size_t i : measured)
        known[i] = 1;
    for (size_t i = 0; i < extents.size(); ++i)
        if (!known[i])
            extents[i] = mean;
}

} // namespace

void RenderTableGrid::performLayout(const BoxConstraints &c)
{
    // From here on a paint may ask for growth again; whatever was wanted up to now is taken in by
    // the next call.
    growthAsked_ = false;
    // Has to come before the calls to column, which read rows_.
    chooseMeasured();
    widths_.assign(columnCount_, 0);
    for (size_t i : columns_)
        widths_[i] = rule_->maxIntrinsicWidth(column(i), c.maxWidth);
    estimateOthers(widths_, columns_);
    double total = 0;
    for (double w : widths_)
        total += w;
    // A grid wider than a bounded place gives up width down to the columns'
    // minimum widths, each in proportion to what it can give (a column not
    // measured gives nothing).
    if (c.hasBoundedWidth() && total > c.maxWidth) {
        // Widths 100 and 200 in a place of 240, with minimums 80 and 100, have a slack of 120 and
        // an excess of 60. The share is 0.5, so they become 90 and 150.
        std::vector<double> mins(widths_);
        double slack = 0;
        for (size_t i : columns_) {
            // The rule's minimum can exceed the width: in a place 30 wide the scrolling rule gives
            // a width of 30 but a minimum of 50. Taking the smaller keeps a column from adding
            // negative slack and growing.
            mins[i] = std::min(widths_[i], rule_->minIntrinsicWidth(column(i), c.maxWidth));
            slack += widths_[i] - mins[i];
        }
        const double excess = total - c.maxWidth;
        if (slack > 0) {
            // At a share of 1 every measured column is at its minimum, and the grid may still be
            // wider than the place.
            const double share = std::min(1.0, excess / slack);
            total = 0;
            for (size_t i = 0; i < columnCount_; ++i) {
                widths_[i] -= (widths_[i] - mins[i]) * share;
                total += widths_[i];
            }
        }
    }
    heights_.assign(sources_.size(), 0);
    for (size_t r : rows_) {
        for (size_t i : columns_) {
            RenderBox &box = cell(r, i);
            // Equal minimum and maximum force the cell to the column's final width, replacing the
            // size it got while being measured. The height stays free, and the tallest measured
            // cell sets the row's height.
            box.layout(BoxConstraints{widths_[i], widths_[i], 0, kUnbounded});
            heights_[r] = std::max(heights_[r], box.size().height());
        }
    }
    estimateOthers(heights_, rows_);
    lefts_ = startsOf(widths_);
    tops_ = startsOf(heights_);
    size_ = c.constrain({total, tops_.back()});
}

// The end indexes are exclusive and may lie past the table; they are cut to its size.
void RenderTableGrid::want(size_t firstRow, size_t endRow, size_t firstColumn, size_t endColumn)
{
    bool more = false;
    for (size_t r = firstRow; r < std::min(endRow, rowWanted_.size()); ++r)
        if (!rowWanted_[r]) {
            rowWanted_[r] = 1;
            more = true;
        }
    for (size_t i = firstColumn; i < std::min(endColumn, columnWanted_.size()); ++i)
        if (!columnWanted_[i]) {
            columnWanted_[i] = 1;
            more = true;
        }
    if (!more || growthAsked_)
        return;
    // One request is enough until the next layout. Later calls still set their flags above, and
    // the same layout picks them up.
    growthAsked_ = true;
    // Not now: the tree is being painted.
    const quint64 id = boxId();
    // The box may be destroyed before the timer fires, so the lambda holds its id and looks it up,
    // not a pointer to it.
    QTimer::singleShot(0, [id] {
        if (RenderBox *box = RenderBox::liveBox(id))
            box->requestLayout();
    });
}

void RenderTableGrid::visitChildren(const std::function<void(RenderBox &, QPointF)> &f)
{
    // The offsets have one entry more than there are rows or columns; before the first layout they
    // are empty, and the indexing below would run out of bounds.
    if (tops_.size() != sources_.size() + 1 || lefts_.size() != columnCount_ + 1)
        return;
    // Boxes made through cell outside the measured rows and columns are left out, as performLayout
    // has not sized them.
    for (size_t r : rows_)
        for (size_t i : columns_)
            if (cells_[r][i])
                f(*cells_[r][i], {lefts_[i], tops_[r]});
}

std::optional<double> RenderTableGrid::baseline() const
{
    if (cells_.empty())
        return std::nullopt;
    // The first row starts at the grid's top, so a cell's baseline is also the grid's; the largest
    // one counts, and cells not yet made are skipped.
    std::optional<double> b;
    for (const auto &cell : cells_.front())
        if (cell)
            if (auto cb = cell->baseline(); cb && (!b || *cb > *b))
                b = cb;
    return b;
}

void RenderTableGrid::paint(QPainter &p, QPointF offset)
{
    if (tops_.size() != sources_.size() + 1 || lefts_.size() != columnCount_ + 1 || sources_.empty() || columnCount_ == 0)
        return;
    // Only what is in view is painted; rows or columns in view that are not
    // measured are asked for.
    QRectF view(QPointF(0, 0), size_);
    // The clip is moved into the grid's own coordinates, in which the offsets are kept. Without a
    // clip the whole grid counts as in view.
    if (p.hasClipping())
        view &= p.clipBoundingRect().translated(-offset);
    if (view.isEmpty())
        return;
    // The place holding `at`, and the end of the places starting before `end`.
    const auto firstOf = [](const std::vector<double> &starts, double at) {
        // The closing end entry is left out, so the result is always a real place. With starts 0,
        // 60, 140 and an end of 200, position 60 gives place 1 and position 250 gives place 2.
        const auto it = std::upper_bound(starts.begin(), starts.end() - 1, at);
        return size_t(std::max<qsizetype>(0, qsizetype(it - starts.begin()) - 1));
    };
    const auto endOf = [](const std::vector<double> &starts, double end) {
        // The result is an exclusive end: with the same starts, an end of 140 gives 2, leaving out
        // the place that starts exactly there.
        return size_t(std::lower_bound(starts.begin(), starts.end() - 1, end) - starts.begin());
    };
    const size_t rows = sources_.size();
    // At least one row is taken even when the search finds an empty range, and r1 cannot pass the
    // row count because r0 is at most the last row.
    const size_t r0 = firstOf(tops_, view.top()), r1 = std::max(r0 + 1, endOf(tops_, view.bottom()));
    const size_t c0 = firstOf(lefts_, view.left()), c1 = std::max(c0 + 1, endOf(lefts_, view.right()));
    bool missing = false;
    for (size_t r = r0; r < r1 && !missing; ++r)
        missing = !rowMeasured_[r];
    for (size_t i = c0; i < c1 && !missing; ++i)
        missing = !columnMeasured_[i];
    // The test before subtracting keeps the unsigned index from wrapping: row 12 gives 0, row 100
    // gives 80.
    if (missing)
        want(r0 > kMarginRows ? r0 - kMarginRows : 0, r1 + kMarginRows, c0 > kMarginColumns ? c0 - kMarginColumns : 0,
             c1 + kMarginColumns);
    const double left = offset.x() + lefts_[c0], right = offset.x() + lefts_[c1];
    const double top = offset.y() + tops_[r0], bottom = offset.y() + tops_[r1];
    // Backgrounds come before the cells so that they do not cover them. Rows not yet measured get
    // theirs too, at the estimated height.
    for (size_t r = r0; r < r1; ++r) {
        if (backgrounds_[r] && backgrounds_[r]->alpha() > 0)
            p.fillRect(QRectF(left, offset.y() + tops_[r], right - left, heights_[r]), *backgrounds_[r]);
    }
    // Cells in unmeasured rows or columns stay blank until the layout asked for above has run.
    for (size_t r = r0; r < r1; ++r)
        for (size_t i = c0; i < c1; ++i)
            if (rowMeasured_[r] && columnMeasured_[i] && cells_[r][i])
                cells_[r][i]->paint(p, offset + QPointF(lefts_[i], tops_[r]));
    if (borderWidth_ <= 0)
        return;
    // Outer edges inside the grid; inner lines centred on the cell edges.
    p.save();
    const double w = borderWidth_;
    const QRectF bounds(offset, size_);
    // An outer edge is drawn only when its row or column is in view. With a border of 2, the top
    // edge covers 0 to 2, while an inner line at 60 covers 59 to 61.
    if (r0 == 0)
        p.fillRect(QRectF(left, bounds.top(), right - left, w), borderColor_);
    if (r1 == rows)
        p.fillRect(QRectF(left, bounds.bottom() - w, right - left, w), borderColor_);
    if (c0 == 0)
        p.fillRect(QRectF(bounds.left(), top, w, bottom - top), borderColor_);
    if (c1 == columnCount_)
        p.fillRect(QRectF(bounds.right() - w, top, w, bottom - top), borderColor_);
    // Starts at 1 because edge 0 is the outer border, and includes c1 because half of the line on
    // that edge lies within the last column in view.
    for (size_t i = std::max<size_t>(c0, 1); i <= c1 && i < columnCount_; ++i)
        p.fillRect(QRectF(offset.x() + lefts_[i] - w / 2, top, w, bottom - top), borderColor_);
    for (size_t r = std::max<size_t>(r0, 1); r <= r1 && r < rows; ++r)
        p.fillRect(QRectF(left, offset.y() + tops_[r] - w / 2, right - left, w), borderColor_);
    p.restore();
}

// ----------------------------------------------------------------- guard

namespace {

// Only the two intrinsic queries raise the depth. Layout leaves it alone, so the width rule can
// measure by laying cells out unless a query is already under way.
class RenderTableIntrinsicsGuard final : public RenderBox {
public:
    explicit RenderTableIntrinsicsGuard(RenderBoxPtr child) : child_(std::move(child)) {}
    void paint(QPainter &p, QPointF offset) override { child_->paint(p, offset); }
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override { f(*child_, {}); }
    std::optional<double> baseline() const override { return child_->baseline(); }
    double minIntrinsicWidth(double height) override
    {
        return withoutLayout([&] { return child_->minIntrinsicWidth(height); });
    }
    double maxIntrinsicWidth(double height) override
    {
        return withoutLayout([&] { return child_->maxIntrinsicWidth(height); });
    }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        child_->layout(c);
        size_ = c.constrain(child_->size());
    }

private:
    RenderBoxPtr child_;
};

} // namespace

QString TableIntrinsicsGuard::describe() const
{
    return QStringLiteral("(guard %1)").arg(describeWidget(child));
}

RenderBoxPtr TableIntrinsicsGuard::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderTableIntrinsicsGuard>(child->createBox(context));
}

// -------------------------------------------------------------- viewport

QString TableViewport::describe() const
{
    return QStringLiteral("(hscroll %1 %2)").arg(enumText(overflow), describeWidget(grid));
}

RenderBoxPtr TableViewport::createBox(const BuildContext &context) const
{
    const bool scrollbar = !context.touchPlatform;
    WidgetPtr content = std::make_shared<TableIntrinsicsGuard>(grid);
    // The gap is part of the scrolled content's height, so the thumb at the viewport's bottom does
    // not lie over the last row.
    if (scrollbar)
        content = std::make_shared<Padding>(EdgeInsets::only(0, 0, 0, RenderTableViewport::kScrollbarThickness), content);
    QColor thumb = context.colors().onSurface;
    thumb.setAlphaF(0.4f);
    // The widget's address serves as the state key, so boxes made from the same widget object
    // carry the same key.
    return std::make_unique<RenderTableViewport>(content->createBox(context), scrollbar, thumb, this);
}

RenderTableViewport::RenderTableViewport(RenderBoxPtr child, bool scrollbar, QColor thumbColor, const void *key)
    : child_(std::move(child)), scrollbar_(scrollbar), thumbColor_(thumbColor), key_(key)
{
}

void RenderTableViewport::takeState(RenderBox &previous)
{
    if (const auto *old = dynamic_cast<const RenderTableViewport *>(&previous))
        scrollX_ = old->scrollX_;  // clamped by the next layout
}

void RenderTableViewport::performLayout(const BoxConstraints &c)
{
    // Unlimited width lets the grid take what its columns ask for; whatever exceeds the viewport
    // becomes scroll range.
    child_->layout(BoxConstraints{0, kUnbounded, 0, c.maxHeight});
    const QSizeF inner = child_->size();
    size_ = c.constrain({std::min(inner.width(), c.maxWidth), inner.height()});
    // Has to follow the new size_, which maxScroll reads. An offset of 300 becomes 100 when the
    // content is 500 wide and the viewport 400.
    scrollX_ = std::clamp(scrollX_, 0.0, maxScroll());
}

double RenderTableViewport::maxScroll() const
{
    return std::max(0.0, child_->size().width() - size_.width());
}

void RenderTableViewport::scrollTo(double x)
{
    const double next = std::clamp(x, 0.0, maxScroll());
    // The offset matters only when painting and visiting children, so a change needs a repaint but
    // no layout.
    if (next != scrollX_) {
        scrollX_ = next;
        requestRepaint();
    }
}

QRectF RenderTableViewport::thumbRect() const
{
    const double content = child_->size().width();
    // Leaving here when nothing can scroll also keeps the divisions below from dividing by zero.
    if (!scrollbar_ || maxScroll() <= 0 || content <= 0)
        return {};
    const double track = size_.width();
    // A viewport of 400 over content of 1000 gives a thumb of 160. At offset 300 of 600 it stands
    // at 240 * 0.5 = 120. Very wide content still leaves a thumb 16 wide.
    const double thumb = std::max(kScrollbarThickness * 2, track * track / content);
    const double x = (track - thumb) * (scrollX_ / maxScroll());
    return {x, size_.height() - kScrollbarThickness, thumb, kScrollbarThickness};
}

void RenderTableViewport::visitChildren(const std::function<void(RenderBox &, QPointF)> &f)
{
    // The same shift as in paint, so positions of children agree with what is on screen.
    f(*child_, {-scrollX_, 0});
}

std::optional<double> RenderTableViewport::baseline() const
{
    return child_->baseline();
}

void RenderTableViewport::paint(QPainter &p, QPointF offset)
{
    p.save();
    // Intersecting keeps any outer clip in force. This clip is also what the grid reads to find
    // the rows and columns in view.
    p.setClipRect(QRectF(offset, size_), Qt::IntersectClip);
    child_->paint(p, offset + QPointF(-scrollX_, 0));
    p.restore();
    const QRectF thumb = thumbRect();
    if (!thumb.isEmpty()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Trimming one pixel above and below makes the thumb 6 high within its strip of 8, with
        // ends of radius 3.
        const QRectF r = thumb.translated(offset).adjusted(0, 1, 0, -1);
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(path, thumbColor_);
        p.restore();
    }
}

bool RenderTableViewport::pointerDown(QPointF pos)
{
    drag_ = Drag::None;
    const QRectF thumb = thumbRect();
    // The scrollbar strip is tested first, over its whole width, so a press there does not reach
    // the content.
    if (!thumb.isEmpty() && pos.y() >= size_.height() - kScrollbarThickness) {
        if (!thumb.contains(pos)) {
            // A press on the track pages towards it.
            scrollTo(scrollX_ + (pos.x() < thumb.left() ? -size_.width() : size_.width()));
        }
        // Holds after a press on the track too, so the same press can go on as a drag.
        drag_ = Drag::Thumb;
        dragX_ = pos.x();
        return true;
    }
    // The content gets the press before sideways dragging does. If it takes it, drag_ stays None,
    // and later moves and the release go to the base class.
    if (RenderBox::pointerDown(pos))
        return true;
    if (maxScroll() > 0) {
        drag_ = Drag::Content;
        dragX_ = pos.x();
        return true;
    }
    return false;
}

void RenderTableViewport::pointerMove(QPointF pos)
{
    const double dx = pos.x() - dragX_;
    dragX_ = pos.x();
    switch (drag_) {
    case Drag::Thumb: {
        const QRectF thumb = thumbRect();
        const double track = size_.width() - thumb.width();
        // The thumb's travel is scaled to the scroll range: with 240 of travel for a range of 600,
        // one pixel of pointer movement scrolls 2.5.
        if (track > 0)
            scrollTo(scrollX_ + dx * maxScroll() / track);
        break;
    }
    // The sign is opposite to the thumb's: dragging left raises the offset, so the content follows
    // the pointer.
    case Drag::Content: scrollTo(scrollX_ - dx); break;
    case Drag::None: RenderBox::pointerMove(pos); break;
    }
}

void RenderTableViewport::pointerUp(QPointF pos)
{
    // The base class gets the release only if this box did not start a drag of its own.
    if (drag_ == Drag::None)
        RenderBox::pointerUp(pos);
    drag_ = Drag::None;
}

bool RenderTableViewport::wheel(QPointF pos, QPointF delta)
{
    // Boxes inside may use the wheel first. A purely vertical turn is declined below, leaving it
    // to the caller.
    if (RenderBox::wheel(pos, delta))
        return true;
    if (maxScroll() <= 0 || delta.x() == 0)
        return false;
    const double before = scrollX_;
    scrollTo(scrollX_ + delta.x());
    // scrollTo clamps, so at either end the offset does not change and the event is reported as
    // unused.
    return scrollX_ != before;
}

} // namespace runemark
