#pragma once

// The markdown theme and the per-element style records.  A builder starts
// from a record with every field unset and calls resolve(), which fills each
// value from the colour scheme or a fixed default.  Records have value
// equality over their fields.  Fields that nothing in this system sets are
// left out of the records; they would only ever compare as absent.

#include "runemark/plusparse/ast.h"
#include "runemark/view/text_style.h"

#include <QObject>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace runemark {

// An icon of the Material icon font: its name and code point.
struct IconGlyph {
    QString name;
    char32_t codePoint = 0;
    friend bool operator==(const IconGlyph &, const IconGlyph &) = default;
};

enum class BoxHeightStyle { Tight, Max };

inline constexpr double kInlineCodeFontSizeFactor = 0.94;

struct InlineCodeStyle {
    std::optional<QString> fontFamily;
    std::optional<QString> fontPackage;
    std::optional<QStringList> fontFamilyFallback;
    std::optional<double> fontSizeFactor;
    std::optional<int> fontWeight;
    std::optional<QColor> color;
    std::optional<QColor> backgroundColor;
    std::optional<QColor> borderColor;
    std::optional<double> borderWidth;
    std::optional<double> radius;  // circular
    std::optional<EdgeInsets> padding;
    std::optional<BoxHeightStyle> heightStyle;

    InlineCodeStyle resolve(const ColorScheme &scheme) const;
    // The text style of inline code over a base style.
    TextStyle applyTo(const TextStyle &base) const;
    // First style absent: absent; second absent: the first style, with the
    // numbers and colours faded towards nothing as if the second were empty.
    static std::optional<InlineCodeStyle> lerp(const std::optional<InlineCodeStyle> &a,
                                               const std::optional<InlineCodeStyle> &b, double t);
    QString describe() const;
    friend bool operator==(const InlineCodeStyle &, const InlineCodeStyle &) = default;
};

struct LinkStyle {
    std::optional<QColor> color;
    std::optional<QColor> hoverColor;
    std::optional<int> decoration;
    LinkStyle resolve() const { return *this; }
    QString describe() const;
    friend bool operator==(const LinkStyle &, const LinkStyle &) = default;
};

struct BlockQuoteStyle {
    std::optional<double> barWidth;
    std::optional<QColor> barColor;
    std::optional<EdgeInsets> padding;
    std::optional<EdgeInsets> margin;
    BlockQuoteStyle resolve(const ColorScheme &scheme) const;
    friend bool operator==(const BlockQuoteStyle &, const BlockQuoteStyle &) = default;
};

struct AlertStyle {
    std::optional<QColor> color;  // accent
    std::optional<QColor> backgroundColor;
    std::optional<IconGlyph> icon;
    std::optional<bool> showIcon;
    std::optional<QString> title;
    std::optional<double> titleGap;
    std::optional<double> barWidth;
    std::optional<double> radius;
    std::optional<EdgeInsets> padding;
    std::optional<EdgeInsets> margin;
    AlertStyle resolve(MarkdownAlertType type, const ColorScheme &scheme) const;
    friend bool operator==(const AlertStyle &, const AlertStyle &) = default;
};

struct CheckboxStyle {
    std::optional<double> gap;
    std::optional<bool> tappable;
    CheckboxStyle resolve() const;
    friend bool operator==(const CheckboxStyle &, const CheckboxStyle &) = default;
};

// Read by the code field of fenced code blocks.
struct CodeBlockStyle {
    std::optional<bool> highlight;
    std::optional<QColor> backgroundColor;
    std::optional<QColor> borderColor;
    std::optional<double> borderWidth;
    std::optional<double> radius;
    std::optional<EdgeInsets> codePadding;
    std::optional<EdgeInsets> headerPadding;
    std::optional<bool> showLanguage;
    std::optional<TextStyle> headerTextStyle;
    std::optional<bool> showCopyButton;
    std::optional<QString> copyLabel;
    std::optional<QString> copiedLabel;
    CodeBlockStyle resolve(const ColorScheme &scheme) const;
    friend bool operator==(const CodeBlockStyle &, const CodeBlockStyle &) = default;
};

enum class TagShape { Circle, Rectangle };

struct SourceTagStyle {
    std::optional<QColor> backgroundColor;
    std::optional<double> size;
    std::optional<TagShape> shape;
    std::optional<EdgeInsets> padding;
    SourceTagStyle resolve(const ColorScheme &scheme) const;
    friend bool operator==(const SourceTagStyle &, const SourceTagStyle &) = default;
};

// How a table wider than its place is shown: scrolled sideways (every table
// of this program) or with its columns squeezed to a share of the width.
enum class TableOverflow { Scroll, Wrap };

struct TableStyle {
    std::optional<QColor> borderColor;
    std::optional<double> borderWidth;
    std::optional<EdgeInsets> cellPadding;
    std::optional<QColor> headerBackground;
    std::optional<TableOverflow> overflow;
    TableStyle resolve(const ColorScheme &scheme) const;
    friend bool operator==(const TableStyle &, const TableStyle &) = default;
};

enum class BulletShape { Circle };

struct ListStyle {
    std::optional<BulletShape> bulletShape;
    ListStyle resolve() const { return {BulletShape::Circle}; }
    friend bool operator==(const ListStyle &, const ListStyle &) = default;
};

// One switch, off in this system; its meaning is not used by any builder.
struct LatexStyle {
    std::optional<bool> flag;
    LatexStyle resolve() const { return {false}; }
    friend bool operator==(const LatexStyle &, const LatexStyle &) = default;
};

struct HeadingStyle {
    HeadingStyle resolve() const { return {}; }
    friend bool operator==(const HeadingStyle &, const HeadingStyle &) = default;
};
struct HrStyle {
    HrStyle resolve() const { return {}; }
    friend bool operator==(const HrStyle &, const HrStyle &) = default;
};
struct ImageStyle {
    ImageStyle resolve() const { return {}; }
    friend bool operator==(const ImageStyle &, const ImageStyle &) = default;
};

// Per-element overrides; none is set in this system, so every style sheet is
// equal to every other.
struct RunemarkStyleSheet {
    static RunemarkStyleSheet lerp(const RunemarkStyleSheet &, const RunemarkStyleSheet &, double) { return {}; }
    friend bool operator==(const RunemarkStyleSheet &, const RunemarkStyleSheet &) { return true; }
};

// Accent colour, icon and title of an alert type.
struct AlertPalette {
    QColor lightAccent, darkAccent;
    IconGlyph icon;
    QString title;
};
const AlertPalette &alertPalette(MarkdownAlertType type);

inline const QColor kDefaultLinkColor = QColor::fromRgba(0xFF2196F3);
inline const QColor kDefaultLinkHoverColor = QColor::fromRgba(0xFFF44336);

struct RunemarkThemeData {
    QColor mutedColor;
    std::array<TextStyle, 6> headings;  // h1 .. h6
    double hrThickness = 1;
    QColor hrColor;
    EdgeInsets hrPadding;
    QColor linkColor = kDefaultLinkColor;
    QColor linkHoverColor = kDefaultLinkHoverColor;
    RunemarkStyleSheet styleSheet;
    InlineCodeStyle inlineCodeStyle;

    const TextStyle &heading(int level) const { return headings[std::clamp(level, 1, 6) - 1]; }

    // The defaults derived from an application theme.
    static RunemarkThemeData fromTheme(const AppTheme &theme);
    // `other` absent: this theme.
    RunemarkThemeData lerp(const RunemarkThemeData *other, double t) const;

    friend bool operator==(const RunemarkThemeData &, const RunemarkThemeData &) = default;
};

// The carrier of one markdown theme for the components below it.  Replacing
// the data with a different object (even an equal one) emits dataChanged.
class RunemarkTheme : public QObject {
    Q_OBJECT
public:
    explicit RunemarkTheme(std::shared_ptr<const RunemarkThemeData> data, QObject *parent = nullptr);

    const std::shared_ptr<const RunemarkThemeData> &data() const { return data_; }
    void setData(std::shared_ptr<const RunemarkThemeData> data);

    // The nearest carrier's data, else the application theme's extension,
    // else the defaults of the application theme.  Marks the context as
    // depending on the theme.
    static std::shared_ptr<const RunemarkThemeData> of(const BuildContext &context);

signals:
    void dataChanged();

private:
    std::shared_ptr<const RunemarkThemeData> data_;
};

// Looks the theme up (so the caller depends on it) and returns the empty
// style sheet; the configuration is not consulted.
RunemarkStyleSheet resolvedStyleSheet(const BuildContext &context);

// "MarkdownScope.content" and the like.
QString enumText(MarkdownAlertType type);
QString enumText(TableOverflow value);

} // namespace runemark
