#pragma once

// The face of the font reader towards layout and painting: an OpenType font
// with a 'MATH' table, answering in em (font units divided by units per em).
// Vertical values are measured upwards from the baseline.

#include "ivra_latex/src/font/math_table.h"
#include "ivra_latex/src/font/opentype.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <array>
#include <memory>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ivra::latex {

struct GlyphMetrics {
    double advance = 0;
    double height = 0;
    double depth = 0;
    double inkLeft = 0;
    double inkRight = 0;
    double italicCorrection = 0;
    double topAccent = 0;
};

struct StretchPart {
    int glyph = 0;
    double startConnectorLength = 0;
    double endConnectorLength = 0;
    double fullAdvance = 0;
    bool extender = false;
};

struct StretchInfo {
    // Size variants in font order (increasing size): glyph and advance in em.
    std::vector<std::pair<int, double>> variants;
    // The glyph assembly, empty when the font has none.
    std::vector<StretchPart> parts;
    double italicCorrection = 0;
};

enum class MathKernCorner { topRight, topLeft, bottomRight, bottomLeft };

// "MathKernCorner.topRight" and so on.
QString toString(MathKernCorner corner);

class MathFont {
public:
    // Fails with FontFormatException when the font has no 'MATH' table or
    // no outlines this reader can draw.
    explicit MathFont(std::unique_ptr<OpenTypeFont> font);

    // Parses a font file and builds its math font, or the math font of its
    // instance at `variations` (axis tag to user-space value) when the map is
    // not empty; a font without axes ignores the map.
    static std::unique_ptr<MathFont> fromBytes(const QByteArray &bytes, const QMap<QString, double> &variations = {});

    // The math font of the root's variation instance at `variations`: the
    // root itself without axes or at the default position, else one kept by
    // the root (the same object for the same position).
    const MathFont &instance(const QMap<QString, double> &variations) const;

    // The embedded main font (Latin Modern Math) and fallback font (STIX Two
    // Math), built on first use and kept for the process.
    static MathFont &latinModern();
    static MathFont &stixTwo();

    const OpenTypeFont &font() const { return *font_; }
    const MathTable &table() const { return *table_; }

    double em(double value) const { return value / em_; }
    // Measured once per glyph and kept.
    const GlyphMetrics &metrics(int glyph) const;
    // In font units, y upwards.
    const GlyphPath &outline(int glyph) const { return font_->outline(glyph); }
    int glyph(std::uint32_t codePoint) const { return font_->glyphForCodePoint(codePoint); }
    // A MATH constant in em, or as a fraction for the percent constants.
    // The indexed form is the one for layout; the named one fails with
    // InvalidArgument for an unknown name.
    double constant(MathConstant constant) const { return constants_[std::size_t(constant)]; }
    double constant(const QString &name) const;
    std::optional<StretchInfo> verticalStretch(int glyph) const;
    std::optional<StretchInfo> horizontalStretch(int glyph) const;
    // The script-style alternate for level 1 (script) or 2 (script-script).
    int scriptVariant(int glyph, int level) const;
    double kernAt(int glyph, MathKernCorner corner, double height) const;
    double xHeight() const;
    double minConnectorOverlap() const;

private:
    MathFont(const OpenTypeFont &font, const MathTable *table, const MathFont *base);
    void readConstants();
    std::optional<StretchInfo> stretch(const GlyphConstruction *construction) const;

    std::unique_ptr<OpenTypeFont> owned_;
    const OpenTypeFont *font_ = nullptr;
    const MathFont *base_ = nullptr;
    // The root of an instance made by fromBytes, kept alive with it.
    std::unique_ptr<MathFont> keptRoot_;
    mutable std::map<const OpenTypeFont *, std::unique_ptr<MathFont>> instances_;
    const MathTable *table_ = nullptr;
    double em_ = 1000;
    std::array<double, MathConstants::count> constants_{};
    mutable std::unordered_map<int, GlyphMetrics> metrics_;
    mutable std::optional<double> xHeight_;
    mutable std::optional<double> minConnectorOverlap_;
};

} // namespace ivra::latex
