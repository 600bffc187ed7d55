#pragma once

// The box every layout operation returns: TeX's width, height above and
// depth below the baseline, the italic correction and the top-accent
// offset, and the flat list of display items that draw it.  There is no
// tree of boxes: joining boxes moves their items into the new box.  The
// origin is the left end of the baseline; y grows downwards.

#include "ivra_latex/src/layout/items.h"

#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace ivra::latex {

struct BoxEntry;

struct Box {
    double width = 0;
    double height = 0;
    double depth = 0;
    // How far the last glyph's ink leans out past the width.
    double italic = 0;
    // The top-accent point's offset from the horizontal middle.
    double accentShift = 0;
    QList<DisplayItem> items;

    // A box with only a width (kerns and spaces).
    static Box kern(double w)
    {
        Box b;
        b.width = w;
        return b;
    }

    // Left to right; one box is returned as it is.
    static Box hbox(std::span<const Box> boxes);
    static Box hbox(std::initializer_list<Box> boxes) { return hbox(std::span<const Box>(boxes.begin(), boxes.size())); }
    // The same, taking the boxes' items instead of copying them.
    static Box hbox(std::vector<Box> &&boxes);

    // Stacks boxes, each moved by (dx, dy); the width is the given one or
    // the widest reach.
    static Box vbox(const std::vector<BoxEntry> &entries, std::optional<double> width = std::nullopt);
    static Box vbox(std::vector<BoxEntry> &&entries, std::optional<double> width = std::nullopt);

    // Each operation has a form for boxes about to be dropped, which
    // changes their items in place instead of copying them.
    Box raise(double amount) const &;
    Box raise(double amount) &&;
    Box island(int id) const &;
    Box island(int id) &&;
    Box decorate(const std::optional<QString> &addClass, std::optional<LatexColor> color,
                 const std::optional<QString> &link) const &;
    Box decorate(const std::optional<QString> &addClass, std::optional<LatexColor> color,
                 const std::optional<QString> &link) &&;
    Box decorate(std::optional<LatexColor> color) const & { return decorate(std::nullopt, color, std::nullopt); }
    Box decorate(std::optional<LatexColor> color) && { return std::move(*this).decorate(std::nullopt, color, std::nullopt); }
    Box withSize(double newDepth, std::optional<double> newHeight = std::nullopt) const &;
    Box withSize(double newDepth, std::optional<double> newHeight = std::nullopt) &&;
    // The items moved; the list itself when nothing moves.
    QList<DisplayItem> itemsAt(double dx, double dy) const;
    // Moves the items by (dx, dy) in place.
    void shift(double dx, double dy);

    // "Box(w: 1.000, h: 0.500, d: 0.000, 2 items)"
    QString toString() const;
    // toString, then one indented line per item (describeItem).
    QString dump() const;
};

// One box of a vertical stack, moved by (dx, dy).
struct BoxEntry {
    Box box;
    double dy = 0;
    double dx = 0;
};

// The floating-point maximum in which a NaN wins.
double nanMax(double a, double b);

} // namespace ivra::latex
