#pragma once

// The display items of a laid-out formula: glyphs of a math font, shaped
// text runs, paths, lines, rectangles and image placeholders, each with an
// optional colour and the ItemInfo that ties it to its syntax node.  Items
// are immutable values; every operation returns a moved or decorated copy.
// Lengths are in em of the formula's base size, y grows downwards.

#include "ivra_latex/src/ast/nodes.h"
#include "ivra_latex/src/font/path.h"
#include "ivra_latex/src/layout/context.h"
#include "ivra_latex/src/source/span.h"
#include "ivra_latex/src/symbols/colors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace ivra::latex {

class MathFont;
class ParseResult;

// A node identifier computed on the first read and kept.
class DeferredId {
public:
    using Compute = std::function<std::optional<QString>()>;
    explicit DeferredId(Compute compute) : m_compute(std::move(compute)) {}
    // The identifier of a node of a parse result; a node that is not part of
    // the tree (one the layout built itself) has none.
    DeferredId(std::shared_ptr<const ParseResult> result, NodePtr node)
        : m_result(std::move(result)), m_node(std::move(node))
    {
    }
    // The same over a result that whoever owns this id keeps alive (a
    // block of ids that holds the result once for all of them).  The node
    // is looked up by its address only and need not stay alive: a node of
    // the tree lives as long as the result, and no other node can take
    // its address meanwhile.
    DeferredId(const ParseResult *result, const MathNode *node) : m_borrowed(result), m_borrowedNode(node) {}

    std::optional<QString> value() const;

private:
    mutable Compute m_compute;
    mutable std::shared_ptr<const ParseResult> m_result;
    mutable const ParseResult *m_borrowed = nullptr;
    mutable NodePtr m_node;
    mutable const MathNode *m_borrowedNode = nullptr;
    mutable std::optional<QString> m_value;
};

struct ItemInfo {
    std::optional<SourceSpan> span;
    std::shared_ptr<const DeferredId> deferredId;
    std::optional<QString> id;  // a fixed id, used when deferredId is null
    // Classes of the enclosing class commands, outermost last.
    QStringList classes;
    std::optional<QString> link;
    // Shared by the items of one number or one named operator.
    std::optional<int> island;

    std::optional<QString> nodeId() const { return deferredId ? deferredId->value() : id; }
    ItemInfo withSpan(std::optional<SourceSpan> s) const
    {
        ItemInfo i = *this;
        i.span = s;
        return i;
    }
    // A class appended (to a new list), the link replaced when given: an
    // outer link wins over an inner one.
    ItemInfo wrap(const std::optional<QString> &addClass, const std::optional<QString> &newLink) const;
};

struct GlyphItem {
    const MathFont *font = nullptr;
    int glyph = 0;
    double x = 0, y = 0;
    double size = 1;
    bool mirrorable = false;
    bool flip = false;

    // The glyph's advance times its size.
    double advance() const;
    GlyphItem withFlip(bool on, double newX) const
    {
        GlyphItem g = *this;
        g.flip = on;
        g.x = newX;
        return g;
    }
};

struct TextItem {
    bool reflected = false;
    std::optional<bool> rtl;
    QString text;
    TextFont font;
    double x = 0, y = 0, size = 1, width = 0;

    TextItem withReflected(bool on, double newX) const
    {
        TextItem t = *this;
        t.reflected = on;
        t.x = newX;
        return t;
    }
};

struct PathItem {
    std::vector<PathCommand> commands;
    std::optional<double> strokeWidth;
    bool fill = false;

    static PathCommand move(const PathCommand &command, double dx, double dy);
};

struct LineItem {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double thickness = 0;
    bool dashed = false;
};

struct RectItem {
    double x = 0, y = 0, width = 0, height = 0;
};

struct ImageItem {
    bool reflected = false;
    QString src;
    double x = 0, y = 0, width = 0, height = 0;
    QString alt;

    ImageItem withReflected(bool on, double newX) const
    {
        ImageItem i = *this;
        i.reflected = on;
        i.x = newX;
        return i;
    }
};

class DisplayItem;

// A group of items drawn together, placed at its own offset.  Nothing in the
// layout makes one; it is there for painters that group what they draw.
struct CompositeItem {
    std::shared_ptr<const std::vector<DisplayItem>> items;
    double x = 0, y = 0;
};

class DisplayItem {
public:
    using Kind = std::variant<GlyphItem, TextItem, PathItem, LineItem, RectItem, ImageItem, CompositeItem>;

    // Each member is set by its own initialiser: an item made in place
    // (emplace_back()) is not cleared byte by byte first.
    DisplayItem() {}
    DisplayItem(Kind kind, ItemInfo info, std::optional<LatexColor> color = std::nullopt)
        : kind(std::move(kind)), color(color), info(std::move(info))
    {
    }

    Kind kind;
    std::optional<LatexColor> color;
    ItemInfo info;

    template <typename T>
    const T *as() const
    {
        return std::get_if<T>(&kind);
    }

    DisplayItem translate(double dx, double dy) const;
    // translate, in place; glyphs and text runs, the most common items,
    // without a visit.
    void shift(double dx, double dy)
    {
        if (auto *g = std::get_if<GlyphItem>(&kind)) {
            g->x += dx;
            g->y += dy;
        } else if (auto *t = std::get_if<TextItem>(&kind)) {
            t->x += dx;
            t->y += dy;
        } else {
            shiftOther(dx, dy);
        }
    }
    // The info wrapped with the class and link; the colour only when the
    // item has none (an inner colour wins).  Images keep their null colour.
    DisplayItem decorate(const std::optional<QString> &addClass, std::optional<LatexColor> newColor,
                         const std::optional<QString> &link) const;
    // decorate, in place.
    void decorateInPlace(const std::optional<QString> &addClass, std::optional<LatexColor> newColor,
                         const std::optional<QString> &link);
    DisplayItem withInfo(ItemInfo newInfo) const
    {
        DisplayItem d = *this;
        d.info = std::move(newInfo);
        return d;
    }

private:
    void shiftOther(double dx, double dy);
};

// How many items one layout may still make.  Hostile formulas (huge
// assemblies, many fills) run it out; what would draw past it draws
// nothing, and the layout reports that it stopped.
class ItemBudget {
public:
    explicit ItemBudget(qint64 items) : m_remaining(items) {}
    // Takes n items; false (and exhausted from then on) when fewer are left.
    bool spend(qint64 n)
    {
        if (m_exhausted || n > m_remaining) {
            m_exhausted = true;
            return false;
        }
        m_remaining -= n;
        return true;
    }
    bool exhausted() const { return m_exhausted; }
    qint64 remaining() const { return m_remaining; }

private:
    qint64 m_remaining;
    bool m_exhausted = false;
};

// One line describing an item, for dumps and test tables:
// "glyph LM#1234 at (0.000, 0.000) size 1.000 [0, 1)".
QString describeItem(const DisplayItem &item);

} // namespace ivra::latex
