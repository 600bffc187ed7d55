#pragma once

// Styles for the formulas of a part of the screen: colours per class name
// (the classes that \htmlClass and its kin give display items) and the
// fallback math fonts the layout may try.  Nothing in the application sets
// a theme yet, so every formula uses the default.

#include "ivra_latex/src/layout/options.h"

#include <QColor>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace ivra::latex {

class MathFont;

struct MathClassStyle {
    std::optional<QColor> color;
    bool operator==(const MathClassStyle &) const = default;
};

struct MathThemeData {
    QMap<QString, QColor> classColors;
    QMap<QString, MathClassStyle> classStyles;
    // Tried in order before the layout's own fallback font.
    std::vector<const MathFont *> fallbackFonts;

    bool operator==(const MathThemeData &) const = default;

    // The layout options the theme asks for (the layout's defaults: no
    // class style changes a size).
    LayoutOptions apply() const;
    // classColors joined with classStyles; a style without a colour takes
    // the class colour of the same name.
    QMap<QString, MathClassStyle> resolvedClassStyles() const;
    // An order-dependent hash of the fallback fonts; a fixed value when
    // there are none.
    size_t fallbackFontsHash() const;
};

size_t qHash(const MathClassStyle &style, size_t seed = 0) noexcept;
size_t qHash(const MathThemeData &theme, size_t seed = 0) noexcept;

} // namespace ivra::latex
