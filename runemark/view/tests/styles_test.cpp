/*
 * Checks how the look of rendered markdown is decided: where a theme comes from, how partly filled
 * style records are completed, and how two themes or records are blended. The theme tests start
 * from the plain test context, then lay an extension and a carrier over it and follow a link
 * colour into the dumped span. The style tests leave fields unset, call resolve() with a colour
 * scheme where one is needed, and read the optionals it has filled. The tests share no state, so
 * they can run in any order.
 */
#include "runemark/view/styles.h"

#include "view_test_support.h"

#include <QSignalSpy>

using namespace runemark;

namespace {

TEST(ThemeTest, DefaultsWithoutCarrierOrExtension)
{
    const BuildContext c = test::context();
    const auto theme = RunemarkTheme::of(c);
    EXPECT_EQ(theme->linkColor, QColor::fromRgba(0xFF2196F3));
    EXPECT_EQ(theme->linkHoverColor, QColor::fromRgba(0xFFF44336));
    // Levels 1 and 6 are the two ends of the heading range.
    EXPECT_EQ(theme->heading(1), c.theme->textTheme.headlineLarge);
    EXPECT_EQ(theme->heading(6), c.theme->textTheme.titleSmall);
    EXPECT_EQ(theme->hrThickness, 1);
    EXPECT_EQ(theme->hrColor, c.colors().outline);
    // The context holds a pointer to this flag, so it can be read here after the lookup although
    // the context itself is const.
    EXPECT_TRUE(*c.themeDependency);
    EXPECT_EQ(theme->mutedColor.alpha(), 50);
}

TEST(ThemeTest, CarrierWinsOverExtension)
{
    BuildContext c = test::context();
    auto extension = std::make_shared<RunemarkThemeData>(RunemarkThemeData::fromTheme(*c.theme));
    extension->hrThickness = 3;
    // The theme is copied, extended and swapped in, so the theme object the context started with
    // stays unchanged.
    auto theme = std::make_shared<AppTheme>(*c.theme);
    theme->markdownExtension = extension;
    c.theme = theme;
    // The default is 1, so a 3 can only have come from the extension.
    EXPECT_EQ(RunemarkTheme::of(c)->hrThickness, 3);

    // The application's carrier: both link colours 0xFFFF005C.
    RunemarkThemeData appData = *RunemarkTheme::of(c);
    // The extension keeps the default blue and red link colours. The new colour in the dump below
    // therefore proves that the carrier was asked first.
    appData.linkColor = appData.linkHoverColor = QColor::fromRgba(0xFFFF005C);
    RunemarkTheme carrier(std::make_shared<RunemarkThemeData>(appData));
    // The context keeps a bare pointer, so the carrier must live for as long as the context is
    // used for lookups.
    c.markdownTheme = &carrier;
    const auto link = buildLinkSpan(c, test::config(), QStringLiteral("x"), QStringLiteral("https://a.io"));
    EXPECT_EQ(dumpSpan(*link),
              "(link \"https://a.io\" {c=#FFFF005C sz=14 dec=underline dc=#FFFF005C} notap hover{c=#FFFF005C dc=#FFFF005C} "
              "<c=#FFFF005C hover=#FFFF005C dec=1> (t \"x\" {c=#FFFF005C sz=14 dec=underline dc=#FFFF005C}))");
}

TEST(ThemeTest, EqualButDistinctDataStillNotifies)
{
    auto data = std::make_shared<RunemarkThemeData>(RunemarkThemeData::fromTheme(AppTheme{}));
    RunemarkTheme carrier(data);
    QSignalSpy spy(&carrier, &RunemarkTheme::dataChanged);
    carrier.setData(data);
    // Identity of the pointer decides, not the value: setting the same pointer again is silent,
    // while an equal copy emits. The spy's count adds up, so the later 1 belongs to the second
    // call alone.
    EXPECT_EQ(spy.count(), 0);
    carrier.setData(std::make_shared<RunemarkThemeData>(*data));
    EXPECT_EQ(spy.count(), 1);
}

TEST(StyleTest, InlineCodeAlphaByScheme)
{
    const auto light = InlineCodeStyle{}.resolve(ColorScheme::light());
    const auto dark = InlineCodeStyle{}.resolve(ColorScheme::darkScheme());
    // Opacities become whole steps of 255, rounded: 0.14 * 255 = 35.7 gives 36, and 0.10 * 255 =
    // 25.5 gives 26.
    EXPECT_EQ(dark.backgroundColor->alpha(), 36);   // 0.14
    EXPECT_EQ(light.backgroundColor->alpha(), 26);  // 0.10
    EXPECT_EQ(dark.borderColor->alpha(), 87);       // 0.34
    EXPECT_EQ(light.borderColor->alpha(), 71);      // 0.28
    // rgb() leaves the alpha out, so this compares the colour channels alone.
    EXPECT_EQ(dark.backgroundColor->rgb(), ColorScheme::darkScheme().onSurface.rgb());
    EXPECT_EQ(*light.fontFamily, "JetBrainsMono");
    EXPECT_EQ(*light.fontPackage, "runemark");
    EXPECT_EQ(*light.fontSizeFactor, 0.94);
    EXPECT_EQ(*light.padding, EdgeInsets::symmetric(0, 1));
}

TEST(StyleTest, InlineCodeFamilyWithoutPackage)
{
    InlineCodeStyle s;
    s.fontFamily = QStringLiteral("Hack");
    const auto r = s.resolve(ColorScheme::light());
    // The default package belongs to the default family. A family set by the caller must not
    // inherit it, or its name would get the "packages/runemark/" prefix seen below.
    EXPECT_FALSE(r.fontPackage.has_value());
    TextStyle base;
    base.fontSize = 10;
    EXPECT_EQ(*r.applyTo(base).fontFamily, "Hack");
    EXPECT_EQ(*InlineCodeStyle{}.resolve(ColorScheme::light()).applyTo(base).fontFamily,
              "packages/runemark/JetBrainsMono");
    EXPECT_DOUBLE_EQ(*InlineCodeStyle{}.resolve(ColorScheme::light()).applyTo(base).fontSize, 9.4);
}

TEST(StyleTest, InlineCodeLerp)
{
    InlineCodeStyle a, b;
    a.fontFamily = QStringLiteral("A");
    a.heightStyle = BoxHeightStyle::Tight;
    a.borderWidth = 1;
    b.fontFamily = QStringLiteral("B");
    b.heightStyle = BoxHeightStyle::Max;
    b.borderWidth = 3;
    const auto half = *InlineCodeStyle::lerp(a, b, 0.5);
    // Values that cannot be mixed switch to the second side from 0.5 on, while numbers are
    // interpolated: 1 and 3 give 2.
    EXPECT_EQ(*half.fontFamily, "B");
    EXPECT_EQ(*half.heightStyle, BoxHeightStyle::Max);
    EXPECT_DOUBLE_EQ(*half.borderWidth, 2);
    EXPECT_EQ(*InlineCodeStyle::lerp(a, b, 0.25)->fontFamily, "A");
    // NaN lands on the second side, as a choice of the first for t < 0.5 would have it, since that
    // comparison is false for NaN.
    EXPECT_EQ(*InlineCodeStyle::lerp(a, b, std::nan(""))->fontFamily, "B");
    // The two sides are not treated alike: without a first there is no result, even though a
    // second is given.
    EXPECT_FALSE(InlineCodeStyle::lerp(std::nullopt, b, 0.5).has_value());
    // Second absent: numbers fade towards 0.
    EXPECT_DOUBLE_EQ(*InlineCodeStyle::lerp(a, std::nullopt, 0.5)->borderWidth, 0.5);
    EXPECT_FALSE(InlineCodeStyle::lerp(a, std::nullopt, 0.5)->fontWeight.has_value());
}

TEST(StyleTest, AlertPalette)
{
    struct Case {
        const char *name;
        MarkdownAlertType type;
        bool dark;
        QRgb accent;
        int alpha;
        const char *title;
    };
    const Case cases[] = {
        {"note light", MarkdownAlertType::Note, false, 0xFF0969DA, 20, "Note"},
        {"tip dark", MarkdownAlertType::Tip, true, 0xFF3FB950, 31, "Tip"},
        {"important light", MarkdownAlertType::Important, false, 0xFF8250DF, 20, "Important"},
        {"warning light", MarkdownAlertType::Warning, false, 0xFF9A6700, 20, "Warning"},
        {"caution dark", MarkdownAlertType::Caution, true, 0xFFF85149, 31, "Caution"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = AlertStyle{}.resolve(c.type, c.dark ? ColorScheme::darkScheme() : ColorScheme::light());
        EXPECT_EQ(s.color->rgba(), c.accent);
        // The background is the accent colour made translucent: the channels match, and the alpha
        // is 20 in the light rows and 31 in the dark ones.
        EXPECT_EQ(s.backgroundColor->rgb(), QColor::fromRgba(c.accent).rgb());
        EXPECT_EQ(s.backgroundColor->alpha(), c.alpha);
        EXPECT_EQ(*s.title, c.title);
        EXPECT_EQ(*s.titleGap, 4);
        EXPECT_EQ(*s.radius, 6);
        EXPECT_EQ(*s.padding, EdgeInsets::directional(12, 8, 12, 8));
    }
}

TEST(StyleTest, RecordDefaultsAndEquality)
{
    const ColorScheme light = ColorScheme::light();
    const auto quote = BlockQuoteStyle{}.resolve(light);
    EXPECT_EQ(*quote.barColor, *light.onSurfaceVariant);
    EXPECT_EQ(*quote.padding, EdgeInsets::directional(8, 0, 0, 0));
    ColorScheme bare = light;
    // These colour roles are optional. Clearing them forces the fallbacks: onSurface for the quote
    // bar, surface for the table header and the source tag.
    bare.onSurfaceVariant.reset();
    bare.surfaceContainerHighest.reset();
    bare.inverseOnSurface.reset();
    EXPECT_EQ(*BlockQuoteStyle{}.resolve(bare).barColor, bare.onSurface);
    EXPECT_EQ(*TableStyle{}.resolve(bare).headerBackground, bare.surface);
    EXPECT_EQ(*SourceTagStyle{}.resolve(bare).backgroundColor, bare.surface);
    EXPECT_EQ(*SourceTagStyle{}.resolve(light).backgroundColor, *light.inverseOnSurface);
    const auto code = CodeBlockStyle{}.resolve(light);
    EXPECT_EQ(*code.copyLabel, "Copy code");
    EXPECT_EQ(*code.copiedLabel, "Copied!");
    EXPECT_EQ(code.headerTextStyle->describe(), "{c=#FF49454F sz=11 w=600 ls=0.35}");
    EXPECT_EQ(*CheckboxStyle{}.resolve().gap, 5);
    EXPECT_FALSE(*CheckboxStyle{}.resolve().tappable);
    EXPECT_EQ(HrStyle{}, HrStyle{}.resolve());
    EXPECT_EQ(RunemarkStyleSheet{}, RunemarkStyleSheet::lerp({}, {}, 0.3));
    EXPECT_EQ(enumText(MarkdownScope::LinkLabel), "MarkdownScope.linkLabel");
    EXPECT_EQ(enumText(MarkdownAlertType::Warning), "MarkdownAlertType.warning");
}

TEST(StyleTest, TextStyleMerge)
{
    TextStyle base;
    base.fontSize = 14;
    base.color = QColor::fromRgba(0xFF112233);
    TextStyle over;
    over.fontWeight = 700;
    over.color = QColor::fromRgba(0xFF445566);
    // Fields set in the argument win and unset ones keep the base: the size 14 survives, the
    // colour is replaced and the weight is added.
    const TextStyle m = base.merge(over);
    EXPECT_EQ(m.describe(), "{c=#FF445566 sz=14 w=700}");
    EXPECT_EQ(base.merge(TextStyle{}), base);
    EXPECT_NE(m, base);
}

TEST(ThemeTest, LerpOfThemes)
{
    const auto a = RunemarkThemeData::fromTheme(AppTheme{});
    auto b = a;
    b.hrThickness = 3;
    b.linkColor = QColor::fromRgba(0xFF000000);
    // Without a second theme the first comes back unchanged, whatever the position.
    EXPECT_EQ(a.lerp(nullptr, 0.5), a);
    const auto mid = a.lerp(&b, 0.5);
    EXPECT_DOUBLE_EQ(mid.hrThickness, 2);
    // Each channel goes halfway to black and is rounded: 0x21 is 33, giving 16.5 and so 0x11; 0x96
    // gives 0x4B; 0xF3 is 243, giving 121.5 and so 0x7A.
    EXPECT_EQ(mid.linkColor.rgba(), 0xFF114B7Au);
}

} // namespace
