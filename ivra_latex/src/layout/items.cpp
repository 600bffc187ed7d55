/*
 * Moves, decorates and prints display items, and resolves the node identifiers they refer to.
 * Moving and printing dispatch on the kind held in the item's variant, so a new kind has to fit
 * the final branch of each visitor or get its own. translate and decorate copy the item and then
 * run the in-place form, which keeps both forms in step. Copies of an item share one DeferredId,
 * so an identifier worked out through one copy is there for the others.
 */
#include "ivra_latex/src/layout/items.h"

#include "ivra_latex/src/font/math_font.h"
#include "ivra_latex/src/parser/result.h"

#include <stdexcept>

namespace ivra::latex {

std::optional<QString> DeferredId::value() const
{
    if (m_compute) {
        // The callback is taken out of the member before it runs, so it runs at most once, and
        // what it captured is released when this block ends.
        Compute compute = std::move(m_compute);
        m_compute = nullptr;
        m_value = compute();
    } else if (const ParseResult *result = m_result ? m_result.get() : m_borrowed) {
        try {
            m_value = result->idOf(m_node ? m_node.get() : m_borrowedNode);
        } catch (const std::invalid_argument &) {
            // Having no identifier is a result like any other: it is kept, and the look-up is not
            // tried again.
            m_value.reset();
        }
        // With the sources cleared, later reads go straight to m_value, and this id no longer
        // keeps the parse result alive. The clearing has to follow the look-up, which still uses
        // these pointers.
        m_result.reset();
        m_borrowed = nullptr;
        m_node.reset();
        m_borrowedNode = nullptr;
    }
    return m_value;
}

ItemInfo ItemInfo::wrap(const std::optional<QString> &addClass, const std::optional<QString> &newLink) const
{
    ItemInfo i = *this;
    if (addClass)
        i.classes.append(*addClass);
    if (newLink)
        i.link = newLink;
    return i;
}

double GlyphItem::advance() const
{
    // An item without a font has no metrics to read and counts as zero wide.
    return font ? font->metrics(glyph).advance * size : 0;
}

PathCommand PathItem::move(const PathCommand &command, double dx, double dy)
{
    // The lambda names PathCommand as its return type because std::visit needs the same type from
    // every alternative. Control points move with the end point, which keeps a curve's shape. A
    // command type not named here comes back unchanged, so a new one with coordinates needs its
    // own branch.
    return std::visit(
        [dx, dy](const auto &c) -> PathCommand {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, MoveTo>)
                return MoveTo{c.x + dx, c.y + dy};
            else if constexpr (std::is_same_v<T, LineTo>)
                return LineTo{c.x + dx, c.y + dy};
            else if constexpr (std::is_same_v<T, QuadTo>)
                return QuadTo{c.x1 + dx, c.y1 + dy, c.x + dx, c.y + dy};
            else if constexpr (std::is_same_v<T, CubicTo>)
                return CubicTo{c.x1 + dx, c.y1 + dy, c.x2 + dx, c.y2 + dy, c.x + dx, c.y + dy};
            else
                return c;
        },
        command);
}

DisplayItem DisplayItem::translate(double dx, double dy) const
{
    DisplayItem d = *this;
    d.shift(dx, dy);
    return d;
}

void DisplayItem::shiftOther(double dx, double dy)
{
    std::visit(
        [dx, dy](auto &k) {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, LineItem>) {
                k.x1 += dx;
                k.y1 += dy;
                k.x2 += dx;
                k.y2 += dy;
            } else if constexpr (std::is_same_v<T, PathItem>) {
                // A path has no origin of its own, so the shift is written into each command.
                for (PathCommand &c : k.commands)
                    c = PathItem::move(c, dx, dy);
            } else {
                // For a composite only the group's offset moves; its item list is shared between
                // copies and stays as it is.
                k.x += dx;
                k.y += dy;
            }
        },
        kind);
}

DisplayItem DisplayItem::decorate(const std::optional<QString> &addClass, std::optional<LatexColor> newColor,
                                  const std::optional<QString> &link) const
{
    DisplayItem d = *this;
    d.decorateInPlace(addClass, newColor, link);
    return d;
}

void DisplayItem::decorateInPlace(const std::optional<QString> &addClass, std::optional<LatexColor> newColor,
                                  const std::optional<QString> &link)
{
    if (addClass)
        info.classes.append(*addClass);
    if (link)
        info.link = link;
    // Calls made from the inside out treat colour and link differently: with red and link a first,
    // then blue and link b, the item ends up red with link b. A null newColor leaves an uncoloured
    // item open to a later call.
    if (!color && !std::holds_alternative<ImageItem>(kind))
        color = newColor;
}

namespace {

QString num(double v)
{
    // Always three decimals with a point, whatever the locale, so 0.5 prints as 0.500 and smaller
    // differences may not show.
    return QString::number(v, 'f', 3);
}

QString point(double x, double y)
{
    return QStringLiteral("(%1, %2)").arg(num(x), num(y));
}

} // namespace

QString describeItem(const DisplayItem &item)
{
    QString out = std::visit(
        [](const auto &k) -> QString {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, GlyphItem>) {
                // Fonts are told apart by address; one that is neither of these two, or a null
                // font, prints as "font".
                const QString font = k.font == &MathFont::latinModern() ? QStringLiteral("LM")
                                     : k.font == &MathFont::stixTwo()   ? QStringLiteral("STIX")
                                                                        : QStringLiteral("font");
                return QStringLiteral("glyph %1#%2 at %3 size %4%5%6")
                    .arg(font)
                    .arg(k.glyph)
                    .arg(point(k.x, k.y), num(k.size), k.mirrorable ? QStringLiteral(" mirrorable") : QString(),
                         k.flip ? QStringLiteral(" flip") : QString());
            } else if constexpr (std::is_same_v<T, TextItem>) {
                // The values go in through a single arg call, so a text that itself contains %2 is
                // not taken for a placeholder.
                return QStringLiteral("text \"%1\" %2 at %3 size %4 width %5")
                    .arg(k.text, k.font.toString(), point(k.x, k.y), num(k.size), num(k.width));
            } else if constexpr (std::is_same_v<T, PathItem>) {
                return QStringLiteral("path of %1 commands%2%3")
                    .arg(k.commands.size())
                    .arg(k.fill ? QStringLiteral(" filled") : QString(),
                         k.strokeWidth ? QStringLiteral(" stroke %1").arg(num(*k.strokeWidth)) : QString());
            } else if constexpr (std::is_same_v<T, LineItem>) {
                return QStringLiteral("line %1 to %2 thickness %3%4")
                    .arg(point(k.x1, k.y1), point(k.x2, k.y2), num(k.thickness),
                         k.dashed ? QStringLiteral(" dashed") : QString());
            } else if constexpr (std::is_same_v<T, RectItem>) {
                return QStringLiteral("rect at %1 size %2 x %3").arg(point(k.x, k.y), num(k.width), num(k.height));
            } else if constexpr (std::is_same_v<T, ImageItem>) {
                return QStringLiteral("image \"%1\" at %2 size %3 x %4")
                    .arg(k.src, point(k.x, k.y), num(k.width), num(k.height));
            } else {
                return QStringLiteral("group of %1 items at %2")
                    .arg(k.items ? qsizetype(k.items->size()) : 0)
                    .arg(point(k.x, k.y));
            }
        },
        item.kind);
    // The optional parts follow in a fixed order and are left out when unset. The colour is padded
    // to eight hex digits, so 0xff prints as #000000ff. The node identifier is not printed, so
    // describing an item does not trigger its deferred computation.
    if (item.color)
        out += QStringLiteral(" color #%1").arg(item.color->argb, 8, 16, QLatin1Char('0'));
    if (item.info.span)
        out += QLatin1Char(' ') + item.info.span->toString();
    if (!item.info.classes.isEmpty())
        out += QStringLiteral(" classes ") + item.info.classes.join(QLatin1Char(','));
    if (item.info.link)
        out += QStringLiteral(" link ") + *item.info.link;
    if (item.info.island)
        out += QStringLiteral(" island %1").arg(*item.info.island);
    return out;
}

} // namespace ivra::latex
