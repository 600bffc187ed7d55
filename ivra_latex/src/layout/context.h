#pragma once

// The state that flows down the syntax tree while a formula is laid out:
// math font, TeX style and crampedness, size, colour, math alphabet, text
// face and text mode.  A context is a value: operations pass changed copies
// to their children.  It also turns MATH constants and written dimensions
// into layout em.

#include "ivra_latex/src/ast/nodes.h"
#include "ivra_latex/src/dimension.h"
#include "ivra_latex/src/font/math_table.h"
#include "ivra_latex/src/symbols/colors.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace ivra::latex {

class MathFont;

enum class TextFamily { roman, sans, mono };

// "TextFamily.sans"
QString toString(TextFamily family);

// The face of a text run.
struct TextFont {
    TextFamily family = TextFamily::roman;
    bool bold = false;
    bool italic = false;
    bool smallCaps = false;
    bool slanted = false;

    bool operator==(const TextFont &) const = default;

    TextFont withFamily(TextFamily f) const
    {
        TextFont t = *this;
        t.family = f;
        return t;
    }

    // "roman", "sans+bold+italic", "roman+bold+sc"
    QString toString() const;
};

inline size_t qHash(const TextFont &f, size_t seed = 0) noexcept
{
    return qHashMulti(seed, int(f.family), f.bold, f.italic, f.smallCaps, f.slanted);
}

// The size factor of the size commands \tiny (1) to \Huge (11); none for an
// index outside that range.
std::optional<double> sizeCommandFactor(int sizeIndex);

// TeX's largest dimension in em (16383.99999 pt at 10 pt to the em).
inline constexpr double kMaxLayoutLength = 1638.399999;

struct LayoutContext {
    const MathFont *font = nullptr;
    MathStyle style = MathStyle::text;
    bool cramped = false;
    // The em relative to the formula's base size.
    double sizeMultiplier = 1;
    std::optional<LatexColor> color;
    // The math alphabet command in force ("mathbf"), without backslash.
    std::optional<QString> mathFont;
    TextFont textFont;
    // Content is text: pieces join without math spacing.
    bool textMode = false;

    // 1 in display and text style, the font's script scales below.
    double styleScale() const;
    // sizeMultiplier times styleScale: font em to layout em here.
    double scale() const { return sizeMultiplier * styleScale(); }
    // A MATH constant scaled to this point.
    double c(MathConstant constant) const;
    double c(const QString &name) const;
    // A written dimension in layout em, clamped to TeX's largest dimension;
    // NaN becomes 0.
    double length(const Dimension &dimension) const;

    bool isScriptStyle() const { return style == MathStyle::script || style == MathStyle::scriptScript; }

    LayoutContext withStyle(MathStyle s, bool isCramped) const
    {
        LayoutContext c = *this;
        c.style = s;
        c.cramped = isCramped;
        return c;
    }
    LayoutContext withColor(std::optional<LatexColor> newColor) const
    {
        LayoutContext c = *this;
        c.color = newColor;
        return c;
    }
    LayoutContext withSize(double multiplier) const
    {
        LayoutContext c = *this;
        c.sizeMultiplier = multiplier;
        return c;
    }
    LayoutContext withTextFont(const TextFont &f) const
    {
        LayoutContext c = *this;
        c.textFont = f;
        return c;
    }
    LayoutContext withTextMode(bool on, MathStyle s) const
    {
        LayoutContext c = *this;
        c.textMode = on;
        c.style = s;
        return c;
    }

    // Scripts, limits and labels: script from display or text, scriptscript
    // otherwise; cramped.
    LayoutContext sub() const;
    LayoutContext numerator() const;
    LayoutContext denominator() const;
    LayoutContext cramp() const { return withStyle(style, true); }
    // Text inside math: text style, text mode, the style's scale folded into
    // the size multiplier.
    LayoutContext textModeHere() const;
};

} // namespace ivra::latex
