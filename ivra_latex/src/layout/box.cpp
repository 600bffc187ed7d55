#include "ivra_latex/src/layout/box.h"

#include <cmath>
#include <limits>

namespace ivra::latex {

double nanMax(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<double>::quiet_NaN();
    return a < b ? b : a;
}

Box Box::hbox(std::span<const Box> boxes)
{
    if (boxes.size() == 1)
        return boxes.front();
    Box out;
    qsizetype count = 0;
    for (const Box &b : boxes)
        count += b.items.size();
    out.items.reserve(count);
    double x = 0;
    for (const Box &b : boxes) {
        if (x == 0) {
            out.items.append(b.items);
        } else {
            for (const DisplayItem &item : b.items)
                out.items.append(item.translate(x, 0));
        }
        x += b.width;
        out.height = nanMax(out.height, b.height);
        out.depth = nanMax(out.depth, b.depth);
    }
    out.width = x;
    out.italic = boxes.empty() ? 0 : boxes.back().italic;
    return out;
}

Box Box::vbox(const std::vector<BoxEntry> &entries, std::optional<double> width)
{
    Box out;
    double reach = 0;
    for (const BoxEntry &e : entries) {
        out.items.append(e.box.itemsAt(e.dx, e.dy));
        out.height = nanMax(out.height, e.box.height - e.dy);
        out.depth = nanMax(out.depth, e.box.depth + e.dy);
        reach = nanMax(reach, e.dx + e.box.width);
    }
    out.width = width ? *width : reach;
    return out;
}

Box Box::raise(double amount) const
{
    Box b = *this;
    b.items = itemsAt(0, -amount);
    b.height += amount;
    b.depth -= amount;
    return b;
}

Box Box::island(int id) const
{
    Box b = *this;
    for (DisplayItem &item : b.items)
        item.info.island = id;
    return b;
}

Box Box::decorate(const std::optional<QString> &addClass, std::optional<LatexColor> color,
                  const std::optional<QString> &link) const
{
    if (!addClass && !color && !link)
        return *this;
    Box b = *this;
    for (DisplayItem &item : b.items)
        item = item.decorate(addClass, color, link);
    return b;
}

Box Box::withSize(double newDepth, std::optional<double> newHeight) const
{
    Box b = *this;
    b.depth = newDepth;
    if (newHeight)
        b.height = *newHeight;
    return b;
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
