/*
 * Implements the value types that components are styled with: colour arithmetic, field-by-field
 * merging of text styles, the built-in colour and text themes, and the text forms used in dumps. A
 * style usually starts as a default, has other styles merged over it, and ends in fontFor(), which
 * turns the result into a QFont and fills in what is still unset. The functions keep no state, so
 * they can be called in any order.
 */
#include "runemark/view/text_style.h"

#include <QStringList>

#include <cmath>

namespace runemark {

QColor withOpacity(const QColor &color, double opacity)
{
    QColor c = color;
    // Rounds to the nearest step: an opacity of 0.5 gives 127.5 and so alpha 128. Values outside
    // 0..1 are clamped first, because QColor accepts only 0..255.
    c.setAlpha(int(std::lround(std::clamp(opacity, 0.0, 1.0) * 255)));
    return c;
}

QString colorText(const std::optional<QColor> &color)
{
    if (!color)
        return QStringLiteral("-");
    // Padding to eight digits keeps leading zeros, so transparent black reads "#00000000" and the
    // alpha digits stay in place.
    return QStringLiteral("#%1").arg(color->rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

double lerpDouble(double a, double b, double t)
{
    return a + (b - a) * t;
}

std::optional<QColor> lerpColor(const std::optional<QColor> &a, const std::optional<QColor> &b, double t)
{
    if (!a && !b)
        return std::nullopt;
    // An absent end fades in colour as well as alpha: from nothing to opaque red at t = 0.5 gives
    // red 128 with alpha 128.
    const QColor x = a.value_or(QColor::fromRgba(0));
    const QColor y = b.value_or(QColor::fromRgba(0));
    // A t outside 0..1 would carry a channel past its range, so the result is clamped after
    // rounding.
    auto ch = [t](int p, int q) { return std::clamp(int(std::lround(lerpDouble(p, q, t))), 0, 255); };
    return QColor(ch(x.red(), y.red()), ch(x.green(), y.green()), ch(x.blue(), y.blue()), ch(x.alpha(), y.alpha()));
}

TextStyle TextStyle::merge(const TextStyle &o) const
{
    TextStyle s = *this;
    // An unset source field leaves the destination as it was, so a merge can replace a value but
    // can't clear one. A field added to TextStyle needs its own line below, or merging silently
    // drops it.
    auto take = [](auto &dst, const auto &src) {
        if (src)
            dst = src;
    };
    take(s.color, o.color);
    take(s.backgroundColor, o.backgroundColor);
    take(s.fontSize, o.fontSize);
    take(s.fontWeight, o.fontWeight);
    take(s.fontStyle, o.fontStyle);
    take(s.decoration, o.decoration);
    take(s.decorationColor, o.decorationColor);
    take(s.decorationThickness, o.decorationThickness);
    take(s.fontFamily, o.fontFamily);
    take(s.fontFamilyFallback, o.fontFamilyFallback);
    take(s.letterSpacing, o.letterSpacing);
    take(s.height, o.height);
    return s;
}

QString numberText(double v)
{
    // Six significant digits hide floating-point noise in dumps: 14.0 prints as "14" and 0.1 + 0.2
    // as "0.3".
    return QString::number(v, 'g', 6);
}

QString quotedText(const QString &text)
{
    QString t = text;
    // Backslashes are doubled first; done later, the ones added for quotes and line feeds would be
    // doubled too.
    t.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'\n', QStringLiteral("\\n"));
    return u'"' + t + u'"';
}

QString TextStyle::describe() const
{
    QStringList parts;
    if (color)
        parts << QStringLiteral("c=") + colorText(color);
    if (backgroundColor)
        parts << QStringLiteral("bg=") + colorText(backgroundColor);
    if (fontSize)
        parts << QStringLiteral("sz=") + numberText(*fontSize);
    if (fontWeight)
        parts << QStringLiteral("w=") + QString::number(*fontWeight);
    if (fontStyle)
        parts << (*fontStyle == FontStyle::Italic ? QStringLiteral("italic") : QStringLiteral("upright"));
    // A decoration set to no bits prints "dec=none", which differs from an unset one that prints
    // nothing: the first overrides an underline in a merge, the second keeps it.
    if (decoration) {
        QStringList d;
        if (*decoration & int(TextDecoration::Underline))
            d << QStringLiteral("underline");
        if (*decoration & int(TextDecoration::Overline))
            d << QStringLiteral("overline");
        if (*decoration & int(TextDecoration::LineThrough))
            d << QStringLiteral("through");
        parts << QStringLiteral("dec=") + (d.isEmpty() ? QStringLiteral("none") : d.join(u'+'));
    }
    if (decorationColor)
        parts << QStringLiteral("dc=") + colorText(decorationColor);
    if (decorationThickness)
        parts << QStringLiteral("dt=") + numberText(*decorationThickness);
    if (fontFamily)
        parts << QStringLiteral("font=\"") + *fontFamily + u'"';
    if (fontFamilyFallback)
        parts << QStringLiteral("fallback=[") + fontFamilyFallback->join(u',') + u']';
    if (letterSpacing)
        parts << QStringLiteral("ls=") + numberText(*letterSpacing);
    if (height)
        parts << QStringLiteral("h=") + numberText(*height);
    return u'{' + parts.join(u' ') + u'}';
}

QString EdgeInsets::describe() const
{
    return QStringLiteral("[%1 %2 %3 %4]").arg(numberText(left), numberText(top), numberText(right), numberText(bottom));
}

EdgeInsets EdgeInsets::lerp(const EdgeInsets &a, const EdgeInsets &b, double t)
{
    return {lerpDouble(a.left, b.left, t), lerpDouble(a.top, b.top, t), lerpDouble(a.right, b.right, t),
            lerpDouble(a.bottom, b.bottom, t)};
}

ColorScheme ColorScheme::light()
{
    ColorScheme s;
    s.dark = false;
    s.onSurface = QColor::fromRgba(0xFF1D1B20);
    s.surface = QColor::fromRgba(0xFFFEF7FF);
    s.outline = QColor::fromRgba(0xFF79747E);
    s.onSurfaceVariant = QColor::fromRgba(0xFF49454F);
    s.outlineVariant = QColor::fromRgba(0xFFCAC4D0);
    s.surfaceContainer = QColor::fromRgba(0xFFF3EDF7);
    s.surfaceContainerHighest = QColor::fromRgba(0xFFE6E0E9);
    s.inverseOnSurface = QColor::fromRgba(0xFFF5EFF7);
    return s;
}

ColorScheme ColorScheme::darkScheme()
{
    ColorScheme s;
    s.dark = true;
    s.onSurface = QColor::fromRgba(0xFFE6E0E9);
    s.surface = QColor::fromRgba(0xFF141218);
    s.outline = QColor::fromRgba(0xFF938F99);
    s.onSurfaceVariant = QColor::fromRgba(0xFFCAC4D0);
    s.outlineVariant = QColor::fromRgba(0xFF49454F);
    s.surfaceContainer = QColor::fromRgba(0xFF211F26);
    s.surfaceContainerHighest = QColor::fromRgba(0xFF36343B);
    s.inverseOnSurface = QColor::fromRgba(0xFF322F35);
    return s;
}

TextTheme TextTheme::standard()
{
    // Colours and families stay unset in the roles, so merging a role over another style keeps
    // that style's own.
    TextTheme t;
    t.headlineLarge.fontSize = 32;
    t.headlineMedium.fontSize = 28;
    t.headlineSmall.fontSize = 24;
    t.titleLarge.fontSize = 22;
    t.titleMedium.fontSize = 16;
    t.titleMedium.fontWeight = 500;
    t.titleSmall.fontSize = 14;
    t.titleSmall.fontWeight = 500;
    t.bodyMedium.fontSize = 14;
    return t;
}

QFont fontFor(const TextStyle &style, double textScale)
{
    QFont f;
    // The fallback list counts only when a family is set; otherwise the application's default font
    // stays in use.
    if (style.fontFamily) {
        QStringList families{*style.fontFamily};
        if (style.fontFamilyFallback)
            families += *style.fontFamilyFallback;
        f.setFamilies(families);
    }
    // Sizes are logical pixels; the paragraph lays text out at 96 dots per
    // inch, where one pixel is 0.75 point.
    f.setPointSizeF(style.fontSize.value_or(14) * textScale * 0.75);
    // Qt 6 accepts weights from 1 to 1000, so anything outside is pulled to the nearest end.
    f.setWeight(QFont::Weight(std::clamp(style.fontWeight.value_or(400), 1, 1000)));
    f.setItalic(style.fontStyle == FontStyle::Italic);
    if (style.letterSpacing)
        f.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing);
    const int dec = style.decoration.value_or(0);
    f.setUnderline(dec & int(TextDecoration::Underline));
    f.setOverline(dec & int(TextDecoration::Overline));
    f.setStrikeOut(dec & int(TextDecoration::LineThrough));
    return f;
}

} // namespace runemark
