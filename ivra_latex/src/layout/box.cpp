/*
 * Joins, stacks and adjusts boxes by working on their flat item lists and recomputing the outer
 * measurements. The overloads that take const boxes copy them and pass the temporary to the &&
 * overload, which does the work. Joining, stacking and raising move items through shift, which
 * leaves width, height and depth alone, so each caller updates those itself.
 */
#include "ivra_latex/src/layout/box.h"

#include <cmath>
#include <limits>

namespace ivra::latex {

double nanMax(double a, double b)
{
    // Comparisons with NaN are false, so without this test nanMax(2, NaN) would return 2 and hide
    // the bad measurement.
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<double>::quiet_NaN();
    return a < b ? b : a;
}

Box Box::hbox(std::span<const Box> boxes)
{
    if (boxes.size() == 1)
        return boxes.front();
    // The copies share their items until they are moved.
    return hbox(std::vector<Box>(boxes.begin(), boxes.end()));
}

Box Box::hbox(std::vector<Box> &&boxes)
{
    // A lone box keeps its accentShift and any negative height or depth; the join below starts all
    // of these at 0.
    if (boxes.size() == 1)
        return std::move(boxes.front());
    Box out;
    qsizetype count = 0;
    for (const Box &b : boxes)
        count += b.items.size();
    out.items.reserve(count);
    double x = 0;
    for (Box &b : boxes) {
        // The shift must come before the append, while the box's items are still a list of their
        // own.
        if (x != 0)
            b.shift(x, 0);
        out.items.append(std::move(b.items));
        x += b.width;
        out.height = nanMax(out.height, b.height);
        out.depth = nanMax(out.depth, b.depth);
    }
    out.width = x;
    // Only the last box's lean can stick out of the row; back() needs a non-empty vector.
    out.italic = boxes.empty() ? 0 : boxes.back().italic;
    return out;
}

Box Box::vbox(std::vector<BoxEntry> &&entries, std::optional<double> width)
{
    Box out;
    qsizetype count = 0;
    for (const BoxEntry &e : entries)
        count += e.box.items.size();
    out.items.reserve(count);
    double reach = 0;
    for (BoxEntry &e : entries) {
        e.box.shift(e.dx, e.dy);
        out.items.append(std::move(e.box.items));
        // With y growing downwards, a box of height 1 and depth 0.2 at dy 3 offers height -2,
        // which loses to 0, and depth 3.2.
        out.height = nanMax(out.height, e.box.height - e.dy);
        out.depth = nanMax(out.depth, e.box.depth + e.dy);
        reach = nanMax(reach, e.dx + e.box.width);
    }
    out.width = width ? *width : reach;
    return out;
}

Box Box::vbox(const std::vector<BoxEntry> &entries, std::optional<double> width)
{
    return vbox(std::vector<BoxEntry>(entries), width);
}

Box Box::raise(double amount) const &
{
    return Box(*this).raise(amount);
}

Box Box::raise(double amount) &&
{
    // Raising height 1, depth 0.2 by 0.5 gives 1.5 and -0.3: depth may go negative.
    shift(0, -amount);
    height += amount;
    depth -= amount;
    return std::move(*this);
}

Box Box::island(int id) const &
{
    return Box(*this).island(id);
}

Box Box::island(int id) &&
{
    for (DisplayItem &item : items)
        item.info.island = id;
    return std::move(*this);
}

Box Box::decorate(const std::optional<QString> &addClass, std::optional<LatexColor> color,
                  const std::optional<QString> &link) const &
{
    if (!addClass && !color && !link)
        return *this;
    return Box(*this).decorate(addClass, color, link);
}

Box Box::decorate(const std::optional<QString> &addClass, std::optional<LatexColor> color,
                  const std::optional<QString> &link) &&
{
    // Even an idle loop over the non-const list would detach it and copy shared items.
    if (addClass || color || link) {
        for (DisplayItem &item : items)
            item.decorateInPlace(addClass, color, link);
    }
    return std::move(*this);
}

Box Box::withSize(double newDepth, std::optional<double> newHeight) const &
{
    return Box(*this).withSize(newDepth, newHeight);
}

Box Box::withSize(double newDepth, std::optional<double> newHeight) &&
{
    depth = newDepth;
    if (newHeight)
        height = *newHeight;
    return std::move(*this);
}

void Box::shift(double dx, double dy)
{
    if ((dx == 0 && dy == 0) || items.isEmpty())
        return;
    // data() detaches a shared list once, so other boxes holding the same items stay unmoved.
    DisplayItem *it = items.data();
    for (DisplayItem *end = it + items.size(); it != end; ++it)
        it->shift(dx, dy);
}

QList<DisplayItem> Box::itemsAt(double dx, double dy) const
{
    if (dx == 0 && dy == 0)
        return items;
    QList<DisplayItem> out;
    out.reserve(items.size());
    for (const DisplayItem &item : items)
        out.append(item.translate(dx, dy));
    return out;
}

QString Box::toString() const
{
    return QStringLiteral("Box(w: %1, h: %2, d: %3, %4 items)")
        .arg(QString::number(width, 'f', 3), QString::number(height, 'f', 3), QString::number(depth, 'f', 3))
        .arg(items.size());
}

QString Box::dump() const
{
    QString out = toString();
    for (const DisplayItem &item : items)
        out += QStringLiteral("\n  ") + describeItem(item);
    return out;
}

} // namespace ivra::latex
