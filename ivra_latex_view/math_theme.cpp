/*
 * Joins a theme's class colours and class styles into one map, and hashes themes and styles to
 * match their member-wise equality.
 */
#include "ivra_latex_view/math_theme.h"

#include <QHashFunctions>

namespace ivra::latex {

LayoutOptions MathThemeData::apply() const
{
    // Class styles carry only a colour, which never changes a size.
    return LayoutOptions();
}

QMap<QString, MathClassStyle> MathThemeData::resolvedClassStyles() const
{
    QMap<QString, MathClassStyle> out;
    for (auto it = classColors.begin(); it != classColors.end(); ++it)
        out.insert(it.key(), MathClassStyle{it.value()});
    for (auto it = classStyles.begin(); it != classStyles.end(); ++it) {
        MathClassStyle style = it.value();
        // A style's own colour wins: insert below replaces the entry the first loop made for the
        // same name.
        if (!style.color && classColors.contains(it.key()))
            style.color = classColors.value(it.key());
        out.insert(it.key(), style);
    }
    return out;
}

size_t MathThemeData::fallbackFontsHash() const
{
    size_t h = 0x9e3779b9;
    // Fonts are hashed by address, as the vector's equality compares them.
    for (const MathFont *font : fallbackFonts)
        h = qHashMulti(h, quintptr(font));
    return h;
}

size_t qHash(const MathClassStyle &style, size_t seed) noexcept
{
    // Hashing has_value too keeps a style without a colour apart from one with fully transparent
    // black, whose rgba is also 0.
    return qHashMulti(seed, style.color.has_value(), style.color ? style.color->rgba() : 0u);
}

size_t qHash(const MathThemeData &theme, size_t seed) noexcept
{
    size_t colors = 0, styles = 0;
    // XOR makes the sum independent of order; keys are unique, so no entry meets its own duplicate
    // and cancels out.
    for (auto it = theme.classColors.begin(); it != theme.classColors.end(); ++it)
        colors ^= qHashMulti(0, it.key(), it.value().rgba());
    for (auto it = theme.classStyles.begin(); it != theme.classStyles.end(); ++it)
        styles ^= qHashMulti(0, it.key(), qHash(it.value()));
    return qHashMulti(seed, colors, styles, theme.fallbackFontsHash());
}

} // namespace ivra::latex
