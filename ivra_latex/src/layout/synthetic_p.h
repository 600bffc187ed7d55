#pragma once

// Drawn glyphs for symbols no font has: glyphs of the main font turned or
// mirrored, and symbols drawn as paths (upright line art built upwards from
// the baseline in drawn_symbols.cpp, symbols on the axis and the rest in
// synthetic.cpp).  A drawer measures everything from its context: s the
// local em, mu = s/18, a the axis height and theta the rule thickness, so a
// drawn glyph shrinks in script styles like a font glyph.

#include "ivra_latex/src/layout/engine_p.h"

#include <optional>
#include <vector>

namespace ivra::latex {

using Commands = std::vector<PathCommand>;

class SymbolDrawer {
public:
    SymbolDrawer(Engine &engine, const NodePtr &node, const LayoutContext &ctx);

    // The drawn glyph of a code point of the table, or none.
    std::optional<Box> draw(char32_t c);

    // A glyph of the main font upside down (and, mirrored, turned by half a
    // revolution), or mirrored left to right on the baseline.
    std::optional<Box> turned(char32_t c, bool mirror);
    std::optional<Box> reflected(char32_t c);
    // A glyph's outline, font units with y up, through a point mapping.
    template <typename F>
    Commands outlineAt(int glyph, F map, const MathFont &from) const;

    // Commands in the upward frame turned into a stroked box of a width;
    // its height and depth reach every point, control points included.
    Box strokedBox(const Commands &up, double width, std::optional<double> stroke = std::nullopt) const;
    // Commands in the display frame as one stroked item.
    DisplayItem stroked(Commands display, std::optional<double> stroke = std::nullopt) const;
    DisplayItem filled(Commands display) const;
    static Commands up(const Commands &commands);
    static Commands mirrored(const Commands &commands, double width);
    double bagSpread() const { return 0.592625 * s; }

    // Upright drawings (drawn_symbols.cpp).
    Box hook(bool left);
    Box bracePiece(bool mirror, bool up);
    Box pentastar();
    Box veryHighFrequency();
    Box hexastar(bool vertical);
    Box halfCircle(bool left);
    Box bigParallel();
    Box leftRightArrowEq();
    Box accumulate(bool apexHead, bool upsideDown);
    Box moo();
    Box merge();
    Box subbag(bool mirror);
    Box bagIntersection(bool big);
    Box bagElement(bool mirror);
    Box bell();
    Box atariBox();

    // Drawings on the axis (synthetic.cpp).
    Box doubleCeilFloor(bool ceiling, bool left);
    Box circledWedge(bool vee, bool square = false);
    Box junction(double theta);
    Box steepArrow(double theta);
    Box octagon();
    Box wave(bool loops);
    Box barWithStroke();
    Box starOfDavid();
    Box doubleBackslash();
    Box earth();
    Box wholeNote();
    std::optional<Box> circledLetter();

    const double s, mu, a, theta;

private:
    Box box(double width, double height, double depth, QList<DisplayItem> items) const;

    Engine &m_engine;
    const NodePtr &m_node;
    const LayoutContext &m_ctx;
};

// Every point of a command passed through f (x, y) -> (x', y').
template <typename F>
PathCommand mapCommand(const PathCommand &command, F f)
{
    return std::visit(
        [&](const auto &c) -> PathCommand {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, MoveTo> || std::is_same_v<T, LineTo>) {
                const auto [x, y] = f(c.x, c.y);
                return T{x, y};
            } else if constexpr (std::is_same_v<T, QuadTo>) {
                const auto [x1, y1] = f(c.x1, c.y1);
                const auto [x, y] = f(c.x, c.y);
                return QuadTo{x1, y1, x, y};
            } else if constexpr (std::is_same_v<T, CubicTo>) {
                const auto [x1, y1] = f(c.x1, c.y1);
                const auto [x2, y2] = f(c.x2, c.y2);
                const auto [x, y] = f(c.x, c.y);
                return CubicTo{x1, y1, x2, y2, x, y};
            } else {
                return c;
            }
        },
        command);
}

template <typename F>
Commands SymbolDrawer::outlineAt(int glyph, F map, const MathFont &from) const
{
    Commands out;
    for (const PathCommand &c : from.outline(glyph).commands())
        out.push_back(mapCommand(c, map));
    return out;
}

} // namespace ivra::latex
