#pragma once

// Text styles, colours, insets and the ambient values every markdown
// component is built with (the colour scheme, the text theme, the default
// text style and the text scale).  Values only; nothing here paints.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <optional>

namespace runemark {

class RunemarkTheme;
struct RunemarkThemeData;

// A colour with its alpha replaced by `opacity` (0..1), rounded as 8 bits.
QColor withOpacity(const QColor &color, double opacity);
// "#AARRGGBB" (upper-case hex); "-" for an absent colour.
QString colorText(const std::optional<QColor> &color);

// Linear interpolation of colours (absent ends count as transparent black,
// both absent stay absent).
std::optional<QColor> lerpColor(const std::optional<QColor> &a, const std::optional<QColor> &b, double t);
double lerpDouble(double a, double b, double t);

enum class TextDecoration : int {
    None = 0,
    Underline = 1,
    Overline = 2,
    LineThrough = 4,
};

enum class FontStyle { Normal, Italic };

// An immutable text style.  Every field may be unset; merge() lays one style
// over another field by field.  Equality is by value over every field.
struct TextStyle {
    std::optional<QColor> color;
    std::optional<QColor> backgroundColor;
    std::optional<double> fontSize;
    std::optional<int> fontWeight;  // 100..900
    std::optional<FontStyle> fontStyle;
    std::optional<int> decoration;  // TextDecoration bits
    std::optional<QColor> decorationColor;
    std::optional<double> decorationThickness;
    std::optional<QString> fontFamily;
    std::optional<QStringList> fontFamilyFallback;
    std::optional<double> letterSpacing;
    std::optional<double> height;

    // `other`'s set fields replace this style's.
    TextStyle merge(const TextStyle &other) const;
    TextStyle merge(const std::optional<TextStyle> &other) const { return other ? merge(*other) : *this; }

    TextStyle withColor(const QColor &c) const { TextStyle s = *this; s.color = c; return s; }
    TextStyle withWeight(int w) const { TextStyle s = *this; s.fontWeight = w; return s; }
    TextStyle withSize(double v) const { TextStyle s = *this; s.fontSize = v; return s; }

    // A compact text form: the set fields only, in field order, for dumps.
    QString describe() const;

    friend bool operator==(const TextStyle &, const TextStyle &) = default;
};

// Insets of a box.  Directional insets are resolved for left-to-right text
// when they are made (start = left), since the renderer is always
// left-to-right.
struct EdgeInsets {
    double left = 0, top = 0, right = 0, bottom = 0;

    static EdgeInsets all(double v) { return {v, v, v, v}; }
    static EdgeInsets symmetric(double horizontal, double vertical) { return {horizontal, vertical, horizontal, vertical}; }
    static EdgeInsets only(double l, double t, double r, double b) { return {l, t, r, b}; }
    static EdgeInsets directional(double start, double top, double end, double bottom) { return {start, top, end, bottom}; }

    double horizontal() const { return left + right; }
    double vertical() const { return top + bottom; }
    bool isZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    QString describe() const;
    static EdgeInsets lerp(const EdgeInsets &a, const EdgeInsets &b, double t);

    friend bool operator==(const EdgeInsets &, const EdgeInsets &) = default;
};

// The colour roles the renderer reads.  On-surface, surface and outline are
// always present; a missing optional role falls back as each reader says.
struct ColorScheme {
    bool dark = false;
    QColor onSurface;
    QColor surface;
    QColor outline;
    std::optional<QColor> onSurfaceVariant;
    std::optional<QColor> outlineVariant;
    std::optional<QColor> surfaceContainer;
    std::optional<QColor> surfaceContainerHighest;
    std::optional<QColor> inverseOnSurface;

    static ColorScheme light();
    static ColorScheme darkScheme();
};

// The text-theme roles the renderer reads.
struct TextTheme {
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyMedium;

    static TextTheme standard();
};

// The application theme: colours, text roles and an optional markdown theme
// extension.
struct AppTheme {
    ColorScheme colorScheme = ColorScheme::light();
    TextTheme textTheme = TextTheme::standard();
    std::shared_ptr<const RunemarkThemeData> markdownExtension;
};

// What a component is built with: the values a toolkit would inherit from
// the component tree, passed explicitly.  Copies are cheap.
struct BuildContext {
    std::shared_ptr<const AppTheme> theme = std::make_shared<AppTheme>();
    // The nearest enclosing markdown theme carrier, or none.
    const RunemarkTheme *markdownTheme = nullptr;
    TextStyle defaultTextStyle;
    double textScale = 1.0;     // the ambient (linear) text scaler
    bool highContrast = false;
    bool boldText = false;
    double mediaWidth = 800;    // the window's width
    std::optional<QColor> selectionColor;
    // A touch platform (no scrollbars on scrolling tables); this program runs
    // on the desktop.
    bool touchPlatform = false;
    // The platform asks for accessible navigation (a screen reader is on).
    bool accessibleNavigation = false;
    // The platform asks for animations to be switched off.
    bool disableAnimations = false;
    // The ambient text direction: the layout direction of the widget that
    // shows the content (set by the canvas); none outside a widget.
    std::optional<Qt::LayoutDirection> textDirection;
    // Set when a lookup of the markdown theme was made through this context
    // (or a copy sharing the flag), so the owner rebuilds on theme changes.
    std::shared_ptr<bool> themeDependency = std::make_shared<bool>(false);

    const ColorScheme &colors() const { return theme->colorScheme; }
    BuildContext withoutTextScaling() const { BuildContext c = *this; c.textScale = 1.0; return c; }
    // The font size after the ambient text scale.
    double scaledFontSize(double size) const { return size * textScale; }
};

// Helpers of the text dumps: a number in its shortest form (up to six
// digits); a text in double quotes with backslash, quote and line feed
// escaped.
QString numberText(double v);
QString quotedText(const QString &text);

// The base font of a resolved style with the text scale applied (14 when the
// style has no size, weight 400, upright).
QFont fontFor(const TextStyle &style, double textScale);

} // namespace runemark
