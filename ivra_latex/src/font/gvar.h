#pragma once

// Glyph variations ('gvar'): moves the points of one TrueType glyph by the
// deltas of every tuple variation active at the font's normalised
// coordinates.  Points a tuple does not list are inferred from their
// neighbours on the same contour; phantom points (the last four) carry the
// varied advance.

#include "ivra_latex/src/font/reader.h"

#include <optional>
#include <vector>

namespace ivra::latex {

class GlyphVariations {
public:
    GlyphVariations(FontReader reader, std::int64_t offset, std::vector<double> coordinates);

    const std::vector<double> &coordinates() const { return coordinates_; }

    // Adds the glyph's deltas to `xs` and `ys` in place.  `endPoints` are the
    // contour ends of a simple glyph (for inferring unlisted points); empty
    // for composites and glyphs without data, whose unlisted points stay.
    void apply(int glyph, std::vector<double> &xs, std::vector<double> &ys, const std::vector<int> &endPoints) const;

    // The scalar of one tuple at the coordinates; `start` and `end` are empty
    // without an intermediate region.
    double scalar(const std::vector<double> &peak, const std::vector<double> &start,
                  const std::vector<double> &end) const;

    // Packed point numbers at `at`: none for "all points"; moves `at` past them.
    std::optional<std::vector<int>> points(std::int64_t &at) const;
    // `count` packed deltas at `at`; moves `at` past the last one used.
    std::vector<double> deltas(std::int64_t &at, std::size_t count) const;

    // Fills the deltas of untouched points from the touched ones of each
    // contour, over unvaried coordinates.
    static void infer(std::vector<double> &deltas, const std::vector<double> &coordinates,
                      const std::vector<bool> &touched, const std::vector<int> &endPoints);

private:
    struct Header {
        int axisCount = 0;
        std::int64_t sharedTuples = 0;
        int glyphCount = 0;
        bool longOffsets = false;
        std::int64_t data = 0;
    };
    const Header &header() const;
    std::pair<std::int64_t, std::int64_t> range(int glyph) const;
    std::vector<double> tuple(std::int64_t at) const;

    FontReader reader_;
    std::int64_t offset_;
    std::vector<double> coordinates_;
    mutable std::optional<Header> header_;
};

} // namespace ivra::latex
