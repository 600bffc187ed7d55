#pragma once

// What selection, copying and keyboard navigation ask of a laid-out formula:
// the selectable nodes and where they are drawn, where one item is drawn,
// the source span of a run of selected units, and the tree of parts of a
// formula.  Coordinates are those of the layout's box: em, y downwards.
// Items belong to a node when the node's span contains the item's span.

#include "ivra_latex/src/layout/engine.h"

#include <QList>
#include <QString>

#include <optional>

namespace ivra::latex {

struct EmRect {
    double left = 0, top = 0, right = 0, bottom = 0;

    bool isEmpty() const { return !(left <= right && top <= bottom); }
    bool contains(double x, double y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    EmRect united(const EmRect &o) const;
    bool operator==(const EmRect &) const = default;
    // "EmRect(0.000, -0.683, 0.572, 0.000)"
    QString toString() const;
};

struct SelectionUnit {
    NodePtr node;
    EmRect bounds;
    // For a deep unit, the enclosing structures and braced rows from the top
    // down, ending with the node itself; empty for a top-level unit.
    NodeList path;
};

struct MathPart {
    NodePtr node;
    QList<MathPart> children;
};

// One unit per top-level node that draws something, in node order.
QList<SelectionUnit> selectionUnits(const ParseResult &result, const MathLayout &layout);
// One unit per atom that draws something, by the start of its span.
QList<SelectionUnit> deepSelectionUnits(const ParseResult &result, const MathLayout &layout);
// Where an item is drawn; none for a kind without bounds and for a path
// without points.
std::optional<EmRect> itemBounds(const DisplayItem &item);
// The source to select for units[start] .. units[end - 1]
// (0 <= start < end <= units.size()).
SourceSpan selectedSpan(const QList<SelectionUnit> &units, qsizetype start, qsizetype end);
// The parts of the root row, for moving between siblings.
QList<MathPart> mathParts(const ParseResult &result);

} // namespace ivra::latex
