#include "runemark/view/table.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace runemark {

namespace {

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

double CustomTableColumnWidth::maxIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const
{
    double w = kMinimum;
    for (RenderBox *cell : cells) {
        double width;
        if (guardDepth == 0) {
            cell->layout(BoxConstraints{});
            width = cell->size().width();
        } else {
            width = cell->maxIntrinsicWidth(kUnbounded);
        }
        w = std::max(w, width);
        if (w >= available)
            return available;
    }
    return std::min(available, w);
}

bool CustomTableColumnWidth::equals(const TableColumnWidth &other) const
{
    return typeid(other) == typeid(CustomTableColumnWidth);
}

size_t CustomTableColumnWidth::hash() const
{
    return typeid(CustomTableColumnWidth).hash_code();
}

double WrapTableColumnWidth::minIntrinsicWidth(const std::vector<RenderBox *> &cells, double available) const
{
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
    return CustomTableColumnWidth().maxIntrinsicWidth(cells, available);
}

bool WrapTableColumnWidth::equals(const TableColumnWidth &other) const
{
    const auto *o = dynamic_cast<const WrapTableColumnWidth *>(&other);
    return o && o->columnCount == columnCount;
}

size_t WrapTableColumnWidth::hash() const
{
    return typeid(WrapTableColumnWidth).hash_code() * 31 + std::hash<int>()(columnCount);
}

TableColumnWidthPtr defaultTableColumnWidth(TableOverflow overflow, int columnCount)
{
    if (overflow == TableOverflow::Wrap)
        return std::make_shared<WrapTableColumnWidth>(columnCount);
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
    std::vector<std::vector<RenderBoxPtr>> cells;
    std::vector<std::optional<QColor>> backgrounds;
    const size_t columns = columnCount();
    for (const auto &row : rows) {
        std::vector<RenderBoxPtr> boxes;
        for (size_t i = 0; i < columns; ++i) {
            const WidgetPtr &cell = i < row.cells.size() ? row.cells[i] : nullptr;
            boxes.push_back(cell ? cell->createBox(context) : SizedBox(0, 0).createBox(context));
        }
        cells.push_back(std::move(boxes));
        backgrounds.push_back(row.background);
    }
    return std::make_unique<RenderTableGrid>(std::move(cells), std::move(backgrounds), columnWidth, borderColor,
                                             borderWidth);
}

RenderTableGrid::RenderTableGrid(std::vector<std::vector<RenderBoxPtr>> cells,
                                 std::vector<std::optional<QColor>> backgrounds, TableColumnWidthPtr columnWidth,
                                 QColor borderColor, double borderWidth)
    : cells_(std::move(cells)), backgrounds_(std::move(backgrounds)), rule_(std::move(columnWidth)),
      borderColor_(borderColor), borderWidth_(borderWidth)
{
}

std::vector<RenderBox *> RenderTableGrid::column(size_t index) const
{
    std::vector<RenderBox *> out;
    out.reserve(cells_.size());
    for (const auto &row : cells_)
        out.push_back(row[index].get());
    return out;
}

// The sum over the columns of the rule's answer, the width unbounded.
double RenderTableGrid::sumOfColumns(double (TableColumnWidth::*query)(const std::vector<RenderBox *> &, double) const) const
{
    const size_t columns = cells_.empty() ? 0 : cells_.front().size();
    double w = 0;
    for (size_t i = 0; i < columns; ++i)
        w += (rule_.get()->*query)(column(i), kUnbounded);
    return w;
}

double RenderTableGrid::minIntrinsicWidth(double)
{
    return sumOfColumns(&TableColumnWidth::minIntrinsicWidth);
}

double RenderTableGrid::maxIntrinsicWidth(double)
{
    return sumOfColumns(&TableColumnWidth::maxIntrinsicWidth);
}

void RenderTableGrid::performLayout(const BoxConstraints &c)
{
    const size_t columns = cells_.empty() ? 0 : cells_.front().size();
    widths_.assign(columns, 0);
    double total = 0;
    for (size_t i = 0; i < columns; ++i) {
        widths_[i] = rule_->maxIntrinsicWidth(column(i), c.maxWidth);
        total += widths_[i];
    }
    // A grid wider than a bounded place gives up width down to the columns'
    // minimum widths, each in proportion to what it can give.
    if (c.hasBoundedWidth() && total > c.maxWidth) {
        std::vector<double> mins(columns);
        double slack = 0;
        for (size_t i = 0; i < columns; ++i) {
            mins[i] = std::min(widths_[i], rule_->minIntrinsicWidth(column(i), c.maxWidth));
            slack += widths_[i] - mins[i];
        }
        const double excess = total - c.maxWidth;
        if (slack > 0) {
            const double share = std::min(1.0, excess / slack);
            total = 0;
            for (size_t i = 0; i < columns; ++i) {
                widths_[i] -= (widths_[i] - mins[i]) * share;
                total += widths_[i];
            }
        }
    }
    heights_.assign(cells_.size(), 0);
    double height = 0;
    for (size_t r = 0; r < cells_.size(); ++r) {
        for (size_t i = 0; i < columns; ++i) {
            cells_[r][i]->layout(BoxConstraints{widths_[i], widths_[i], 0, kUnbounded});
            heights_[r] = std::max(heights_[r], cells_[r][i]->size().height());
        }
        height += heights_[r];
    }
    size_ = c.constrain({total, height});
}

void RenderTableGrid::visitChildren(const std::function<void(RenderBox &, QPointF)> &f)
{
    double y = 0;
    for (size_t r = 0; r < cells_.size(); ++r) {
        double x = 0;
        for (size_t i = 0; i < cells_[r].size(); ++i) {
            f(*cells_[r][i], {x, y});
            x += i < widths_.size() ? widths_[i] : 0;
        }
        y += r < heights_.size() ? heights_[r] : 0;
    }
}

std::optional<double> RenderTableGrid::baseline() const
{
    if (cells_.empty())
        return std::nullopt;
    std::optional<double> b;
    for (const auto &cell : cells_.front())
        if (auto cb = cell->baseline(); cb && (!b || *cb > *b))
            b = cb;
    return b;
}

void RenderTableGrid::paint(QPainter &p, QPointF offset)
{
    double y = 0;
    for (size_t r = 0; r < cells_.size() && r < heights_.size(); ++r) {
        if (backgrounds_[r] && backgrounds_[r]->alpha() > 0)
            p.fillRect(QRectF(offset.x(), offset.y() + y, size_.width(), heights_[r]), *backgrounds_[r]);
        y += heights_[r];
    }
    visitChildren([&](RenderBox &cell, QPointF at) { cell.paint(p, offset + at); });
    if (borderWidth_ <= 0)
        return;
    // Outer edges inside the grid; inner lines centred on the cell edges.
    p.save();
    const double w = borderWidth_;
    const QRectF bounds(offset, size_);
    p.fillRect(QRectF(bounds.left(), bounds.top(), bounds.width(), w), borderColor_);
    p.fillRect(QRectF(bounds.left(), bounds.bottom() - w, bounds.width(), w), borderColor_);
    p.fillRect(QRectF(bounds.left(), bounds.top(), w, bounds.height()), borderColor_);
    p.fillRect(QRectF(bounds.right() - w, bounds.top(), w, bounds.height()), borderColor_);
    double x = bounds.left();
    for (size_t i = 0; i + 1 < widths_.size(); ++i) {
        x += widths_[i];
        p.fillRect(QRectF(x - w / 2, bounds.top(), w, bounds.height()), borderColor_);
    }
    y = bounds.top();
    for (size_t r = 0; r + 1 < heights_.size(); ++r) {
        y += heights_[r];
        p.fillRect(QRectF(bounds.left(), y - w / 2, bounds.width(), w), borderColor_);
    }
    p.restore();
}

// ----------------------------------------------------------------- guard

namespace {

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
    if (scrollbar)
        content = std::make_shared<Padding>(EdgeInsets::only(0, 0, 0, RenderTableViewport::kScrollbarThickness), content);
    QColor thumb = context.colors().onSurface;
    thumb.setAlphaF(0.4f);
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
    child_->layout(BoxConstraints{0, kUnbounded, 0, c.maxHeight});
    const QSizeF inner = child_->size();
    size_ = c.constrain({std::min(inner.width(), c.maxWidth), inner.height()});
    scrollX_ = std::clamp(scrollX_, 0.0, maxScroll());
}

double RenderTableViewport::maxScroll() const
{
    return std::max(0.0, child_->size().width() - size_.width());
}

void RenderTableViewport::scrollTo(double x)
{
    const double next = std::clamp(x, 0.0, maxScroll());
    if (next != scrollX_) {
        scrollX_ = next;
        requestRepaint();
    }
}

QRectF RenderTableViewport::thumbRect() const
{
    const double content = child_->size().width();
    if (!scrollbar_ || maxScroll() <= 0 || content <= 0)
        return {};
    const double track = size_.width();
    const double thumb = std::max(kScrollbarThickness * 2, track * track / content);
    const double x = (track - thumb) * (scrollX_ / maxScroll());
    return {x, size_.height() - kScrollbarThickness, thumb, kScrollbarThickness};
}

void RenderTableViewport::visitChildren(const std::function<void(RenderBox &, QPointF)> &f)
{
    f(*child_, {-scrollX_, 0});
}

std::optional<double> RenderTableViewport::baseline() const
{
    return child_->baseline();
}

void RenderTableViewport::paint(QPainter &p, QPointF offset)
{
    p.save();
    p.setClipRect(QRectF(offset, size_), Qt::IntersectClip);
    child_->paint(p, offset + QPointF(-scrollX_, 0));
    p.restore();
    const QRectF thumb = thumbRect();
    if (!thumb.isEmpty()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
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
    if (!thumb.isEmpty() && pos.y() >= size_.height() - kScrollbarThickness) {
        if (!thumb.contains(pos)) {
            // A press on the track pages towards it.
            scrollTo(scrollX_ + (pos.x() < thumb.left() ? -size_.width() : size_.width()));
        }
        drag_ = Drag::Thumb;
        dragX_ = pos.x();
        return true;
    }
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
        if (track > 0)
            scrollTo(scrollX_ + dx * maxScroll() / track);
        break;
    }
    case Drag::Content: scrollTo(scrollX_ - dx); break;
    case Drag::None: RenderBox::pointerMove(pos); break;
    }
}

void RenderTableViewport::pointerUp(QPointF pos)
{
    if (drag_ == Drag::None)
        RenderBox::pointerUp(pos);
    drag_ = Drag::None;
}

bool RenderTableViewport::wheel(QPointF pos, QPointF delta)
{
    if (RenderBox::wheel(pos, delta))
        return true;
    if (maxScroll() <= 0 || delta.x() == 0)
        return false;
    const double before = scrollX_;
    scrollTo(scrollX_ + delta.x());
    return scrollX_ != before;
}

} // namespace runemark
