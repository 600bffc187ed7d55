/*
 * Turns partly filled style records into complete ones, blends styles and themes, and finds the
 * theme that applies to a build context. A resolve() takes a value set in the record where it
 * honours one, then a colour of the scheme, sometimes with a second scheme colour behind it, or a
 * constant. Theme lookup goes from the carrier to the application theme's extension and ends at
 * defaults computed by fromTheme, which itself resolves an empty inline code style. The records
 * are plain values; the one mutable holder is RunemarkTheme, which signals when its data pointer
 * changes.
 */
#include "runemark/view/styles.h"

#include <cmath>

namespace runemark {

namespace {
const QString kJetBrainsMono = QStringLiteral("JetBrainsMono");
const QString kRunemarkPackage = QStringLiteral("runemark");

QColor onSurfaceVariantOr(const ColorScheme &s)
{
    return s.onSurfaceVariant.value_or(s.onSurface);
}
} // namespace

// Starts from a copy, so fields without a default here, such as fontWeight and fontFamilyFallback,
// pass through as they were.
InlineCodeStyle InlineCodeStyle::resolve(const ColorScheme &scheme) const
{
    InlineCodeStyle r = *this;
    r.fontFamily = fontFamily.value_or(kJetBrainsMono);
    // The default package belongs to the default family. A caller's own family keeps the package
    // it came with, possibly none, since filling in ours would make applyTo look for that font in
    // the wrong package.
    r.fontPackage = fontFamily ? fontPackage : std::optional<QString>(fontPackage.value_or(kRunemarkPackage));
    r.fontSizeFactor = fontSizeFactor.value_or(kInlineCodeFontSizeFactor);
    r.color = color.value_or(scheme.onSurface);
    r.backgroundColor = backgroundColor.value_or(withOpacity(scheme.onSurface, scheme.dark ? 0.14 : 0.10));
    r.borderColor = borderColor.value_or(withOpacity(scheme.onSurface, scheme.dark ? 0.34 : 0.28));
    r.borderWidth = borderWidth.value_or(1);
    r.radius = radius.value_or(4);
    r.padding = padding.value_or(EdgeInsets::symmetric(0, 1));
    r.heightStyle = heightStyle.value_or(BoxHeightStyle::Tight);
    return r;
}

// Overrides family, size and colour where this style has them and keeps the rest of the base. With
// the resolved defaults the family becomes "packages/runemark/JetBrainsMono", and a base size of
// 16 becomes 16 * 0.94 = 15.04. Without a base size there is nothing to scale, so the size stays
// unset.
TextStyle InlineCodeStyle::applyTo(const TextStyle &base) const
{
    TextStyle s = base;
    if (fontFamily)
        s.fontFamily = fontPackage ? QStringLiteral("packages/%1/%2").arg(*fontPackage, *fontFamily) : *fontFamily;
    if (base.fontSize && fontSizeFactor)
        s.fontSize = *base.fontSize * *fontSizeFactor;
    if (color)
        s.color = color;
    return s;
}

std::optional<InlineCodeStyle> InlineCodeStyle::lerp(const std::optional<InlineCodeStyle> &a,
                                                     const std::optional<InlineCodeStyle> &b, double t)
{
    if (!a)
        return std::nullopt;
    const InlineCodeStyle empty;
    const InlineCodeStyle &x = *a;
    const InlineCodeStyle &y = b ? *b : empty;
    // Values that cannot be blended switch over at the midpoint. NaN fails every comparison, so it
    // is tested by itself to land on the second style, the same side that lerpTextStyle picks for
    // it.
    const bool second = t >= 0.5 || std::isnan(t);
    // A number missing on one side counts as 0, so a radius of 4 against an unset one is blended
    // from 4 to 0. Missing on both sides it stays unset, which keeps "not set" distinct from zero.
    auto num = [t](const std::optional<double> &p, const std::optional<double> &q) -> std::optional<double> {
        if (!p && !q)
            return std::nullopt;
        return lerpDouble(p.value_or(0), q.value_or(0), t);
    };
    InlineCodeStyle r;
    r.fontFamily = second ? y.fontFamily : x.fontFamily;
    r.fontPackage = second ? y.fontPackage : x.fontPackage;
    r.heightStyle = second ? y.heightStyle : x.heightStyle;
    r.fontSizeFactor = num(x.fontSizeFactor, y.fontSizeFactor);
    r.borderWidth = num(x.borderWidth, y.borderWidth);
    r.color = lerpColor(x.color, y.color, t);
    r.backgroundColor = lerpColor(x.backgroundColor, y.backgroundColor, t);
    r.borderColor = lerpColor(x.borderColor, y.borderColor, t);
    r.radius = num(x.radius, y.radius);
    if (x.padding || y.padding)
        r.padding = EdgeInsets::lerp(x.padding.value_or(EdgeInsets{}), y.padding.value_or(EdgeInsets{}), t);
    return r;
}

// Covers the box drawn around the code but not its font or text colour, so two unequal styles can
// print alike.
QString InlineCodeStyle::describe() const
{
    QStringList p;
    p << QStringLiteral("bg=") + colorText(backgroundColor) << QStringLiteral("border=") + colorText(borderColor)
      << QStringLiteral("bw=") + (borderWidth ? QString::number(*borderWidth) : QStringLiteral("-"))
      << QStringLiteral("r=") + (radius ? QString::number(*radius) : QStringLiteral("-"))
      << QStringLiteral("pad=") + (padding ? padding->describe() : QStringLiteral("-"));
    return u'<' + p.join(u' ') + u'>';
}

QString LinkStyle::describe() const
{
    return QStringLiteral("<c=%1 hover=%2 dec=%3>")
        .arg(colorText(color), colorText(hoverColor), decoration ? QString::number(*decoration) : QStringLiteral("-"));
}

BlockQuoteStyle BlockQuoteStyle::resolve(const ColorScheme &scheme) const
{
    BlockQuoteStyle r = *this;
    r.barWidth = barWidth.value_or(3);
    r.barColor = barColor.value_or(onSurfaceVariantOr(scheme));
    r.padding = padding.value_or(EdgeInsets::directional(8, 0, 0, 0));
    r.margin = margin.value_or(EdgeInsets::symmetric(0, 2));
    return r;
}

// The table is indexed by the enum value, so its rows must follow the order of MarkdownAlertType;
// a new type needs a row here and a name in enumText. It is built once, and the reference returned
// stays valid for the rest of the program.
const AlertPalette &alertPalette(MarkdownAlertType type)
{
    static const AlertPalette palettes[] = {
        {QColor::fromRgba(0xFF0969DA), QColor::fromRgba(0xFF4493F8), {QStringLiteral("info_outline"), 0xE88F},
         QStringLiteral("Note")},
        {QColor::fromRgba(0xFF1A7F37), QColor::fromRgba(0xFF3FB950), {QStringLiteral("lightbulb_outline"), 0xE90F},
         QStringLiteral("Tip")},
        {QColor::fromRgba(0xFF8250DF), QColor::fromRgba(0xFFAB7DF8), {QStringLiteral("feedback_outlined"), 0xE87F},
         QStringLiteral("Important")},
        {QColor::fromRgba(0xFF9A6700), QColor::fromRgba(0xFFD29922), {QStringLiteral("warning_amber_rounded"), 0xF083},
         QStringLiteral("Warning")},
        {QColor::fromRgba(0xFFCF222E), QColor::fromRgba(0xFFF85149), {QStringLiteral("report_outlined"), 0xE160},
         QStringLiteral("Caution")},
    };
    return palettes[int(type)];
}

AlertStyle AlertStyle::resolve(MarkdownAlertType type, const ColorScheme &scheme) const
{
    const AlertPalette &p = alertPalette(type);
    AlertStyle r = *this;
    r.color = color.value_or(scheme.dark ? p.darkAccent : p.lightAccent);
    // Derived from the accent just settled, so the colour has to be resolved first; a custom
    // accent tints its background too.
    r.backgroundColor = backgroundColor.value_or(withOpacity(*r.color, scheme.dark ? 0.12 : 0.08));
    r.icon = icon.value_or(p.icon);
    r.showIcon = true;
    r.title = title.value_or(p.title);
    r.titleGap = 4;
    r.barWidth = 3;
    r.radius = 6;
    r.padding = EdgeInsets::directional(12, 8, 12, 8);
    r.margin = EdgeInsets::symmetric(0, 4);
    return r;
}

CheckboxStyle CheckboxStyle::resolve() const
{
    return {5, false};
}

// Builds a fresh record instead of a copy: just the two colours and the header text style are
// taken from this one, and the other fields get constants.
CodeBlockStyle CodeBlockStyle::resolve(const ColorScheme &scheme) const
{
    CodeBlockStyle r;
    r.highlight = true;
    r.backgroundColor = backgroundColor.value_or(scheme.surfaceContainer.value_or(scheme.surface));
    r.borderColor = borderColor.value_or(withOpacity(scheme.outlineVariant.value_or(scheme.outline), 0.65));
    r.borderWidth = 1;
    r.radius = 12;
    r.codePadding = EdgeInsets::only(16, 10, 16, 16);
    r.headerPadding = EdgeInsets::only(10, 8, 8, 2);
    r.showLanguage = true;
    TextStyle header;
    header.color = onSurfaceVariantOr(scheme);
    header.fontSize = 11;
    header.fontWeight = 600;
    header.letterSpacing = 0.35;
    // A header style that is set replaces the default whole; its unset fields are not filled from
    // the one above.
    r.headerTextStyle = headerTextStyle.value_or(header);
    r.showCopyButton = true;
    r.copyLabel = QStringLiteral("Copy code");
    r.copiedLabel = QStringLiteral("Copied!");
    return r;
}

SourceTagStyle SourceTagStyle::resolve(const ColorScheme &scheme) const
{
    SourceTagStyle r;
    r.backgroundColor = backgroundColor.value_or(scheme.inverseOnSurface.value_or(scheme.surface));
    r.size = size.value_or(20);
    r.shape = shape.value_or(TagShape::Circle);
    r.padding = padding.value_or(EdgeInsets::all(2));
    return r;
}

TableStyle TableStyle::resolve(const ColorScheme &scheme) const
{
    TableStyle r;
    r.borderColor = borderColor.value_or(scheme.onSurface);
    r.borderWidth = 1;
    r.cellPadding = EdgeInsets::symmetric(8, 4);
    r.headerBackground = headerBackground.value_or(scheme.surfaceContainerHighest.value_or(scheme.surface));
    r.overflow = TableOverflow::Scroll;
    return r;
}

RunemarkThemeData RunemarkThemeData::fromTheme(const AppTheme &theme)
{
    const ColorScheme &s = theme.colorScheme;
    const TextTheme &t = theme.textTheme;
    RunemarkThemeData d;
    d.mutedColor = s.onSurfaceVariant.value_or(s.onSurface);
    // Alpha runs from 0 to 255, so 50 is about 20 percent opacity.
    d.mutedColor.setAlpha(50);
    // Largest first, because heading(level) reads entry level - 1: level 1 gets headlineLarge and
    // level 6 titleSmall.
    d.headings = {t.headlineLarge, t.headlineMedium, t.headlineSmall, t.titleLarge, t.titleMedium, t.titleSmall};
    d.hrThickness = 1;
    d.hrColor = s.outline;
    d.hrPadding = {};
    d.linkColor = kDefaultLinkColor;
    d.linkHoverColor = kDefaultLinkHoverColor;
    d.inlineCodeStyle = InlineCodeStyle{}.resolve(s);
    return d;
}

// Takes one style whole, the first below t = 0.5 and the second from there on, then blends the
// colour and, if both have one, the size. With a size on one side alone, the size appears or
// vanishes at the midpoint.
static TextStyle lerpTextStyle(const TextStyle &a, const TextStyle &b, double t)
{
    TextStyle r = t < 0.5 ? a : b;
    r.color = lerpColor(a.color, b.color, t);
    if (a.fontSize && b.fontSize)
        r.fontSize = lerpDouble(*a.fontSize, *b.fontSize, t);
    return r;
}

RunemarkThemeData RunemarkThemeData::lerp(const RunemarkThemeData *other, double t) const
{
    if (!other)
        return *this;
    RunemarkThemeData r;
    // The dereferences of lerpColor in this method rely on it giving a colour whenever both ends
    // are present, as they are for these plain QColor fields.
    r.mutedColor = *lerpColor(mutedColor, other->mutedColor, t);
    for (size_t i = 0; i < headings.size(); ++i)
        r.headings[i] = lerpTextStyle(headings[i], other->headings[i], t);
    r.hrThickness = lerpDouble(hrThickness, other->hrThickness, t);
    r.hrColor = *lerpColor(hrColor, other->hrColor, t);
    r.hrPadding = EdgeInsets::lerp(hrPadding, other->hrPadding, t);
    r.linkColor = *lerpColor(linkColor, other->linkColor, t);
    r.linkHoverColor = *lerpColor(linkHoverColor, other->linkHoverColor, t);
    r.styleSheet = RunemarkStyleSheet::lerp(styleSheet, other->styleSheet, t);
    r.inlineCodeStyle = InlineCodeStyle::lerp(inlineCodeStyle, other->inlineCodeStyle, t).value_or(InlineCodeStyle{});
    return r;
}

RunemarkTheme::RunemarkTheme(std::shared_ptr<const RunemarkThemeData> data, QObject *parent)
    : QObject(parent), data_(std::move(data))
{
}

void RunemarkTheme::setData(std::shared_ptr<const RunemarkThemeData> data)
{
    // Compares pointers, not contents, so setting the same object again stays silent.
    if (data == data_)
        return;
    // Stored before the signal, so that a slot calling data() reads the new theme.
    data_ = std::move(data);
    emit dataChanged();
}

// The dependency is marked before the lookup and so on every path, whichever source answers. Both
// context.themeDependency and, when no carrier has data, context.theme must point to something. A
// carrier holding null data is passed over like a missing one.
std::shared_ptr<const RunemarkThemeData> RunemarkTheme::of(const BuildContext &context)
{
    *context.themeDependency = true;
    if (context.markdownTheme && context.markdownTheme->data())
        return context.markdownTheme->data();
    if (context.theme->markdownExtension)
        return context.theme->markdownExtension;
    // Makes a new object on each call, so two results from here are equal in value but differ as
    // pointers.
    return std::make_shared<RunemarkThemeData>(RunemarkThemeData::fromTheme(*context.theme));
}

RunemarkStyleSheet resolvedStyleSheet(const BuildContext &context)
{
    RunemarkTheme::of(context);
    return {};
}

QString enumText(MarkdownAlertType type)
{
    // Same order as the enum, like the rows of alertPalette.
    static const char *names[] = {"note", "tip", "important", "warning", "caution"};
    return QStringLiteral("MarkdownAlertType.") + QLatin1String(names[int(type)]);
}

QString enumText(TableOverflow value)
{
    return value == TableOverflow::Wrap ? QStringLiteral("TableOverflow.wrap") : QStringLiteral("TableOverflow.scroll");
}

} // namespace runemark
