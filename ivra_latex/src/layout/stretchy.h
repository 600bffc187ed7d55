#pragma once

// Boxes of single glyphs of one math font, and glyphs grown to a length
// with the font's MATH data: the glyph itself, its size variants, its glyph
// assembly, and for wide accents the largest variant scaled.  Lengths are
// in layout em: font values times the size argument.

#include "ivra_latex/src/layout/box.h"

namespace ivra::latex {

class MathFont;
struct StretchInfo;

class Stretcher {
public:
    // At most this many repetitions of each extender in one assembly.
    static constexpr int kMaxRepeats = 500;

    // Items made here are taken from `budget` when one is given.
    explicit Stretcher(const MathFont &font, ItemBudget *budget = nullptr) : m_font(&font), m_budget(budget) {}

    const MathFont &font() const { return *m_font; }

    Box glyphBox(int glyph, ItemInfo info, double size, bool mirrorable = false) const;
    // Grows in height plus depth.
    Box vertical(int glyph, const ItemInfo &info, double target, double size) const;
    // Grows in width (the glyph itself is measured by its ink).
    Box horizontal(int glyph, const ItemInfo &info, double target, double size) const;
    // Grows in width; below the shortest assembly, the variant nearest to
    // the target.
    Box horizontalFit(int glyph, const ItemInfo &info, double target, double size) const;
    // Grows in width; a glyph with variants but no assembly has its largest
    // variant scaled to the target.
    Box horizontalScaled(int glyph, const ItemInfo &info, double target, double size) const;
    Box assemble(const StretchInfo &stretch, const ItemInfo &info, bool vertical, double target, double size) const;
    double inkWidth(int glyph, double size) const;

private:
    Box grow(int glyph, const ItemInfo &info, double target, double size, bool vertical) const;

    const MathFont *m_font;
    ItemBudget *m_budget;
};

} // namespace ivra::latex
