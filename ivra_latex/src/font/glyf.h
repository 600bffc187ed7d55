#pragma once

// TrueType outlines: the 'glyf' and 'loca' tables.  Simple glyphs become
// moves, lines and quadratic curves (never converted to cubic ones);
// composite glyphs are assembled from their components, each through its own
// transform.  Hinting instructions are skipped.  In a variation instance the
// points (and a composite's component offsets) move by the glyph's 'gvar'
// deltas first, and the varied advance comes from the phantom points.

#include "ivra_latex/src/font/gvar.h"
#include "ivra_latex/src/font/path.h"
#include "ivra_latex/src/font/reader.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ivra::latex {

class GlyfOutlines {
public:
    // A glyph's 'hmtx' advance and left side bearing, in font units.
    using Metrics = std::function<std::pair<int, int>(int)>;

    GlyfOutlines(FontReader reader, std::int64_t glyfOffset, std::int64_t locaOffset, int glyphCount,
                 bool longOffsets, std::shared_ptr<const GlyphVariations> variations = nullptr,
                 Metrics metrics = nullptr);

    // The outline in font units, y upwards; empty for a glyph outside the
    // font or without data.
    GlyphPath outline(int glyph) const;

    // The advance after variation, in font units; none without variations or
    // for a glyph outside the font.
    std::optional<double> advance(int glyph) const;

    int glyphCount() const { return glyphCount_; }

private:
    struct Transform {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
        double x(double px, double py) const { return a * px + c * py + e; }
        double y(double px, double py) const { return b * px + d * py + f; }
        // This transform applied after `inner`.
        Transform after(const Transform &inner) const;
    };
    // The glyph being outlined and how many more glyphs it may draw.
    struct Work {
        int glyph;
        int budget;
    };
    struct Component {
        int glyph = 0;
        Transform transform;
        bool xyOffsets = false;
    };

    // The glyph's data as [start, end) within 'glyf'; start >= end for none.
    std::pair<std::int64_t, std::int64_t> range(int glyph) const;
    void append(int glyph, std::vector<PathCommand> &commands, const Transform &transform, int depth,
                Work &work) const;
    struct Points {
        std::vector<double> xs, ys;
        std::vector<std::uint8_t> flags;
        std::vector<int> ends;
    };
    Points simplePoints(int glyph, std::int64_t offset, int contours) const;
    void simple(int glyph, std::int64_t offset, int contours, std::vector<PathCommand> &commands,
                const Transform &transform) const;
    std::vector<Component> components(std::int64_t offset) const;
    // The components with their offsets moved by the glyph's variations.
    std::vector<Component> variedComponents(int glyph, std::int64_t offset) const;
    // Appends the four phantom points of the glyph (xMin from its header, 0
    // without data).
    void addPhantoms(int glyph, std::optional<std::int64_t> offset, std::vector<double> &xs,
                     std::vector<double> &ys) const;

    FontReader reader_;
    std::int64_t glyfOffset_;
    std::int64_t locaOffset_;
    int glyphCount_;
    bool longOffsets_;
    std::shared_ptr<const GlyphVariations> variations_;
    Metrics metrics_;
};

} // namespace ivra::latex
