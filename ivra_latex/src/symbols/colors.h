#pragma once

// Colours of \color, \textcolor, \colorbox, \definecolor and their kin, after
// the conventions of LaTeX's color and xcolor packages: named colours,
// colour models and mixing expressions.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace ivra::latex {

// One 32-bit ARGB value, alpha in the top byte.
struct LatexColor {
    uint32_t argb = 0xFF000000;

    constexpr int alpha() const { return int(argb >> 24); }
    constexpr int red() const { return int((argb >> 16) & 0xFF); }
    constexpr int green() const { return int((argb >> 8) & 0xFF); }
    constexpr int blue() const { return int(argb & 0xFF); }

    constexpr bool operator==(const LatexColor &) const = default;
};

// Maps a name to a colour the document defined, or none.
using DefinedColors = std::function<std::optional<LatexColor>(const QString &)>;

// A colour name, hexadecimal value or mixing expression ("red!30!blue").
std::optional<LatexColor> parseColor(const QString &text, const DefinedColors &defined = {});
// A colour in a model ("rgb", "RGB", "HTML", "gray", "cmyk", "named").
std::optional<LatexColor> parseModelColor(const QString &model, const QString &spec,
                                          const DefinedColors &defined = {});

// A CSS colour name (lower case), opaque; none for any other text.
std::optional<LatexColor> cssColorNamed(const QString &name);

} // namespace ivra::latex
