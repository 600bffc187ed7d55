// siunitx units: the macro form with its per-modes, powers, qualifiers,
// highlights, cancels and declarations; the literal form; bounds on
// declared units that refer to one another.

#include "ivra_latex/src/macros/extensions/siunitx_units.h"

#include <gtest/gtest.h>

using namespace ivra::latex::extensions;

namespace {

// Checks how siunitx unit input becomes TeX text, mostly through rows that pair an options string
// and a unit with the exact output expected. One test body runs the rows of both tables and builds
// its options anew each time, so no row can affect another. Declared units, prefixes, qualifiers
// and powers are set up by calls on SiOptions in separate tests, which pass the returned options
// to unitToTex. The exponent text from siPower is checked by itself at the end.
struct UnitCase {
    const char *name;
    const char *options;
    const char *input;
    const char *output;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// UnitCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const UnitCase &c, std::ostream *out)
{
    *out << c.name;
}

// Supplies the last part of the test's name. GoogleTest accepts letters, digits and underscores
// here and rejects duplicates, so a new row needs a name that its own table doesn't use yet.
std::string unitCaseName(const testing::TestParamInfo<UnitCase> &info)
{
    return info.param.name;
}

class Units : public testing::TestWithParam<UnitCase> {};

TEST_P(Units, GiveText)
{
    const UnitCase &c = GetParam();
    const SiOptions s = SiOptions().apply(QString::fromUtf8(c.options));
    EXPECT_EQ(unitToTex(QString::fromUtf8(c.input), s).toStdString(), c.output) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    MacroForm, Units,
    testing::Values(
        UnitCase{"PowerMode", "", R"(\kilo\metre\per\second)", R"(\mathrm{km}\,\mathrm{s}^{-1})"},
        UnitCase{"SymbolMode", "per-mode=symbol", R"(\kilo\metre\per\second)", R"(\mathrm{km}/\mathrm{s})"},
        UnitCase{"FractionMode", "per-mode=fraction", R"(\kilo\metre\per\second)",
                 R"(\frac{\mathrm{km}}{\mathrm{s}})"},
        UnitCase{"RepeatedSymbol", "per-mode=repeated-symbol", R"(\metre\per\second\per\second)",
                 R"(\mathrm{m}/\mathrm{s}/\mathrm{s})"},
        UnitCase{"PositiveFirst", "per-mode=power-positive-first", R"(\per\second\metre)",
                 R"(\mathrm{m}\,\mathrm{s}^{-1})"},
        UnitCase{"SymbolBracketsDenominator", "per-mode=symbol", R"(\joule\per\mole\per\kelvin)",
                 R"(\mathrm{J}/(\mathrm{mol}\,\mathrm{K}))"},
        UnitCase{"SymbolUnbracketed", "per-mode=symbol,bracket-unit-denominator=false", R"(\joule\per\mole\per\kelvin)",
                 R"(\mathrm{J}/\mathrm{mol}\,\mathrm{K})"},
        UnitCase{"SymbolNoNumerator", "per-mode=symbol", R"(\per\second)", R"(1/\mathrm{s})"},
        UnitCase{"FractionNoNumerator", "per-mode=fraction", R"(\per\second)", R"(\frac{1}{\mathrm{s}})"},
        UnitCase{"ReciprocalAlias", "inline-per-mode=reciprocal", R"(\metre\per\second)",
                 R"(\mathrm{m}\,\mathrm{s}^{-1})"},
        UnitCase{"SquaredKeepsPer", "", R"(\kg\metre\per\second\squared)",
                 R"(\mathrm{kg}\,\mathrm{m}\,\mathrm{s}^{-2})"},
        UnitCase{"StickyPer", "sticky-per", R"(\metre\per\second\kelvin)",
                 R"(\mathrm{m}\,\mathrm{s}^{-1}\,\mathrm{K}^{-1})"},
        UnitCase{"PerOnlyNext", "", R"(\metre\per\second\kelvin)", R"(\mathrm{m}\,\mathrm{s}^{-1}\,\mathrm{K})"},
        UnitCase{"Square", "", R"(\square\metre)", R"(\mathrm{m}^{2})"},
        UnitCase{"Squared", "", R"(\metre\squared)", R"(\mathrm{m}^{2})"},
        UnitCase{"Cubic", "", R"(\cubic\metre)", R"(\mathrm{m}^{3})"},
        UnitCase{"Tothe", "", R"(\metre\tothe{2})", R"(\mathrm{m}^{2})"},
        UnitCase{"Raiseto", "", R"(\raiseto{2}\metre)", R"(\mathrm{m}^{2})"},
        UnitCase{"RaisetoNotANumber", "", R"(\raiseto{x}\metre)", R"(\mathrm{m}^{2})"},
        UnitCase{"HalfPower", "", R"(\metre\tothe{0.5})", R"(\mathrm{m}^{0.5})"},
        UnitCase{"HalfAsSqrt", "power-half-as-sqrt", R"(\metre\tothe{0.5})", R"(\sqrt{\mathrm{m}})"},
        UnitCase{"NegativeHalfAsSqrt", "power-half-as-sqrt", R"(\per\metre\tothe{0.5})", R"(\sqrt{\mathrm{m}}^{-1})"},
        UnitCase{"TinyPower", "", R"(\metre\tothe{0.0000001})", R"(\mathrm{m}^{1e-7})"},
        UnitCase{"HugePower", "", R"(\metre\tothe{1e300})",
                 "\\mathrm{m}^{1e+300}"},
        UnitCase{"ZeroPowerPrinted", "", R"(\metre\tothe{0})", R"(\mathrm{m}^{0})"},
        UnitCase{"PrefixAlone", "", R"(\kilo)", R"(\mathrm{k})"},
        UnitCase{"PowerAlone", "", R"(\squared)", ""},
        UnitCase{"TwoPrefixes", "", R"(\kilo\kilo\gram)", R"(\mathrm{kkg})"},
        UnitCase{"MicroMetre", "", R"(\micro\metre)", "\\mathrm{\u00b5m}"},
        UnitCase{"PrefixBeforeLatexSymbol", "", R"(\kilo\bohr)", R"(\mathrm{k}\text{$a$}_{0})"},
        UnitCase{"Qualifier", "", R"(\metre\of{max})", R"(\mathrm{m}_{\mathrm{max}})"},
        UnitCase{"QualifierBracket", "qualifier-mode=bracket", R"(\metre\of{max})", R"(\mathrm{m}(\mathrm{max}))"},
        UnitCase{"QualifierCombine", "qualifier-mode=text", R"(\metre\of{max})", R"(\mathrm{m}\mathrm{max})"},
        UnitCase{"QualifierPhraseBracketsPower", "qualifier-mode=phrase", R"(\metre\squared\of{x})",
                 R"((\mathrm{m}\mathrm{x})^{2})"},
        UnitCase{"Highlight", "", R"(\highlight{red}\metre\second)", R"(\textcolor{red}{\mathrm{m}}\,\mathrm{s})"},
        UnitCase{"Cancel", "", R"(\cancel\metre\second)", R"(\cancel{\mathrm{m}}\,\mathrm{s})"},
        UnitCase{"KilowattHour", "", R"(\kWh)", R"(\mathrm{kWh})"},
        UnitCase{"KilowattHourExplicitProduct", "inter-unit-product=\\cdot", R"(\kWh)",
                 R"(\mathrm{kW}\cdot\mathrm{h})"},
        UnitCase{"KilowattHourInLongerUnit", "", R"(\kWh\per\hour)", R"(\mathrm{kW}\,\mathrm{h}\,\mathrm{h}^{-1})"},
        UnitCase{"Percent", "", R"(\percent)", R"(\%)"},
        UnitCase{"Celsius", "", R"(\celsius)", "\\mathrm{\u00b0C}"},
        UnitCase{"TwoAbbreviationSteps", "", R"(\mL)", R"(\mathrm{mL})"},
        UnitCase{"UnitColour", "unit-color=blue", R"(\metre\per\second)",
                 R"(\textcolor{blue}{\mathrm{m}\,\mathrm{s}^{-1}})"},
        UnitCase{"Colour", "color=green", R"(\metre)", R"(\textcolor{green}{\mathrm{m}})"},
        UnitCase{"FontCommand", "unit-font-command=\\mathsf", R"(\metre)", R"(\mathsf{m})"},
        UnitCase{"ParsingOff", "parse-units=false", R"(  \kilo\metre )", R"(\kilo\metre)"},
        UnitCase{"Empty", "", "  ", ""}),
    unitCaseName);

// A dot or a space becomes the unit product, and a run such as m..s gives one product, not two. An
// unknown macro is copied together with the bracket and brace groups right after it, so in
// \foo[x]{y}z just the z is set as a unit. A caret needs a number: m^x loses the caret and sets x
// upright with no product before it.
INSTANTIATE_TEST_SUITE_P(
    LiteralForm, Units,
    testing::Values(UnitCase{"Slash", "", "km/s", R"(\mathrm{km}/\mathrm{s})"},
                    UnitCase{"DotAndCaret", "", "m.s^-1", R"(\mathrm{m}\,\mathrm{s}^{-1})"},
                    UnitCase{"SpaceAndBracedPower", "", "m s^{-1}", R"(\mathrm{m}\,\mathrm{s}^{-1})"},
                    UnitCase{"RunOfSeparators", "", "m..s", R"(\mathrm{m}\,\mathrm{s})"},
                    UnitCase{"SpaceThenSlash", "", "kg m/s", R"(\mathrm{kg}\,\mathrm{m}/\mathrm{s})"},
                    UnitCase{"MacrosAroundSlash", "", R"(\metre/\second)", R"(\mathrm{m}/\mathrm{s})"},
                    UnitCase{"PerStaysLiteral", "", R"(m\per s)", R"(\mathrm{m}\per\,\mathrm{s})"},
                    UnitCase{"UnknownMacro", "", R"(\foo)", R"(\foo)"},
                    UnitCase{"UnknownMacroWithGroups", "", R"(\text{abc})", R"(\text{abc})"},
                    UnitCase{"BracketGroupsCopied", "", R"(\foo[x]{y}z)", R"(\foo[x]{y}\mathrm{z})"},
                    UnitCase{"CaretWithoutNumberDropped", "", "m^x", R"(\mathrm{m}\mathrm{x})"},
                    UnitCase{"UnicodeLetters", "", "\u00b5\u03a9", "\\mathrm{\u00b5\u03a9}"},
                    UnitCase{"LoneBackslashDropped", "", "m\\", R"(\mathrm{m})"}),
    unitCaseName);

TEST(SiUnits, DeclaredUnitsExpandAndStopAtEightLevels)
{
    SiOptions s = SiOptions().declareUnit(QStringLiteral("\\speed"), QStringLiteral("\\metre\\per\\second"), std::nullopt);
    EXPECT_EQ(unitToTex(QStringLiteral("\\speed"), s), QStringLiteral(R"(\mathrm{m}\,\mathrm{s}^{-1})"));

    // A unit defined as itself has no final expansion. The conversion must still end, and it
    // leaves the macro's own text as the result.
    s = s.declareUnit(QStringLiteral("\\self"), QStringLiteral("\\self"), std::nullopt);
    EXPECT_EQ(unitToTex(QStringLiteral("\\self"), s), QStringLiteral("\\self"));

    // \bar brings per-mode=symbol with it, but that doesn't reach a longer unit: in
    // \bar\per\second the default power mode still gives s^{-1}, not a slash.
    s = s.declareUnit(QStringLiteral("\\bar"), QStringLiteral("b"), QStringLiteral("per-mode=symbol"));
    EXPECT_EQ(unitToTex(QStringLiteral("\\bar\\per\\second"), s), QStringLiteral(R"(\mathrm{b}\,\mathrm{s}^{-1})"));
    EXPECT_EQ(unitToTex(QStringLiteral("\\bar"), s), QStringLiteral(R"(\mathrm{b})"));
    // Options set explicitly win over the unit's own.
    const SiOptions sym = s.declareUnit(QStringLiteral("\\u"), QStringLiteral("\\metre\\per\\second"),
                                        QStringLiteral("per-mode=symbol"));
    EXPECT_EQ(unitToTex(QStringLiteral("\\u"), sym), QStringLiteral(R"(\mathrm{m}/\mathrm{s})"));
    EXPECT_EQ(unitToTex(QStringLiteral("\\u"), sym.apply(QStringLiteral("per-mode=fraction"))),
              QStringLiteral(R"(\frac{\mathrm{m}}{\mathrm{s}})"));
}

TEST(SiUnits, DeclaredPrefixesQualifiersAndPowers)
{
    // declarePower takes the form written before a unit first and the form written after it
    // second. \bad has an empty first name, so it is declared as a trailing form alone, with a
    // power that is not a number.
    const SiOptions s = SiOptions()
                            .declarePrefix(QStringLiteral("\\kilox"), QStringLiteral("kx"))
                            .declareQualifier(QStringLiteral("\\maxq"), QStringLiteral("max"))
                            .declarePower(QStringLiteral("\\quartic"), QStringLiteral("\\quarted"), QStringLiteral("4"))
                            .declarePower(QString(), QStringLiteral("\\bad"), QStringLiteral("x"));
    EXPECT_EQ(unitToTex(QStringLiteral("\\kilox\\metre"), s), QStringLiteral(R"(\mathrm{kxm})"));
    EXPECT_EQ(unitToTex(QStringLiteral("\\metre\\maxq"), s), QStringLiteral(R"(\mathrm{m}_{\mathrm{max}})"));
    EXPECT_EQ(unitToTex(QStringLiteral("\\quartic\\metre"), s), QStringLiteral(R"(\mathrm{m}^{4})"));
    // \per negates the power that \quarted sets, so 4 is printed as -4.
    EXPECT_EQ(unitToTex(QStringLiteral("\\per\\metre\\quarted"), s), QStringLiteral(R"(\mathrm{m}^{-4})"));
    // The power that is not a number leaves neither an exponent nor a stray \bad in the output.
    EXPECT_EQ(unitToTex(QStringLiteral("\\metre\\bad"), s), QStringLiteral(R"(\mathrm{m})"));
}

TEST(SiUnits, MutuallyDoublingDeclarationsStayBounded)
{
    // Each level doubles the tokens: 16^8 without a bound.
    SiOptions s = SiOptions().declareUnit(QStringLiteral("\\u0"), QStringLiteral("\\metre"), std::nullopt);
    for (int i = 1; i <= 8; ++i) {
        s = s.declareUnit(QStringLiteral("\\u%1").arg(i), QString(QStringLiteral("\\u%1").arg(i - 1)).repeated(16),
                          std::nullopt);
    }
    const QString text = unitToTex(QStringLiteral("\\u8"), s);
    // Checks the size alone, because the exact text depends on where expansion stops. Full
    // expansion would exhaust memory or time before this line.
    EXPECT_LT(text.size(), 100000);
}

// Trailing zeros are dropped, so 2.0 gives 2, and 0.1 stays 0.1 although no double holds it
// exactly. Exponents get no padding: 1e-7, where printf would write 1e-07.
TEST(SiUnits, PowerTexts)
{
    EXPECT_EQ(siPower(2.0), QStringLiteral("2"));
    EXPECT_EQ(siPower(-1), QStringLiteral("-1"));
    EXPECT_EQ(siPower(1.5), QStringLiteral("1.5"));
    EXPECT_EQ(siPower(-0.5), QStringLiteral("-0.5"));
    EXPECT_EQ(siPower(1e-7), QStringLiteral("1e-7"));
    // Marks the switch between the two forms: 0.000001 is still written out, while 1e-7, ten times
    // smaller, gets an exponent.
    EXPECT_EQ(siPower(0.000001), QStringLiteral("0.000001"));
    EXPECT_EQ(siPower(1.25e22), QStringLiteral("1.25e+22"));
    EXPECT_EQ(siPower(0.1), QStringLiteral("0.1"));
}

} // namespace
