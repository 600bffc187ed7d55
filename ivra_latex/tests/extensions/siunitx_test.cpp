// siunitx commands: converters under the settings in force, settings that
// end with their group, declarations, input cut off by the end, spans,
// diagnostics and hostile input.

#include "ivra_latex/src/macros/extensions/physics.h"
#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/macros/extensions/siunitx.h"
#include "ivra_latex/src/macros/extensions/siunitx_options.h"
#include "ivra_latex/src/parser/parser.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

// The whole input expanded with the siunitx table as extension map, braces
// opening and closing groups as the parser's do.
struct SiunitxExpansion {
    // All the work happens during construction; afterwards the tests only read the output, the
    // diagnostics and the expander state. Each object owns its harness, so two runs in one test
    // share no settings through it.
    explicit SiunitxExpansion(const QString &input) : h(input)
    {
        h.table.setExtensions(siunitx().map);
        // \quantity is not in the siunitx table and is found through this second map. QtyDispatch
        // relies on that to get its expected text.
        h.table.setFallbacks(physics().map);
        // This outer group is not closed at the end of the input, so settings made at top level
        // can still be read from the expander after the run.
        h.table.beginGroup();
        // The end token stops the loop and is not stored, so output holds just the expanded
        // tokens.
        for (Token t = h.expander.pop(); !t.isEof(); t = h.expander.pop()) {
            // The group changes as soon as its brace is popped, before the next pop can expand a
            // command. In {\sisetup{group-digits=none}\num{12345}}\num{12345} the first number
            // therefore prints as 12345 and the second as 12\,345. The braces that \num puts
            // around its own output pass through here as well and cancel out.
            if (t.isChar(u'{') && !t.noexpand) h.table.beginGroup();
            else if (t.isChar(u'}') && !t.noexpand) h.table.endGroup();
            output.append(t);
        }
    }
    // The qualified name is needed because this member hides the free function of the same name.
    QString text() const { return extensions::text(output); }

    // Left accessible so that tests can look at the diagnostics and query the settings in force at
    // the end.
    test::Harness h;
    TokenList output;
};

using Case = test::OutputCase;

// Shared by the number, quantity, complex number and angle lists below, which differ only in their
// rows.
class SiunitxOutput : public testing::TestWithParam<Case> {};

TEST_P(SiunitxOutput, ExpandsToText)
{
    const Case &c = GetParam();
    SiunitxExpansion run(QString::fromUtf8(c.input));
    EXPECT_EQ(run.text().toStdString(), std::string(c.output)) << c.input;
    // This holds for every row, so cut-off input and arguments that are not numbers, such as
    // \num{\pi}, must pass without a diagnostic.
    EXPECT_TRUE(run.h.diagnostics.empty());
}

// In LaterSetupAdds both settings stay in force: 12345 becomes 1.2345 with exponent 4, and
// rounding that to two places gives 1.23. Rounding before the exponent is split off would not
// shorten the digits. In the cut-off rows the opening brace of the output stays unclosed, so
// \num{12 gives {12 and \num[group gives a lone brace. A declaration whose second argument is
// missing prints nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SiunitxOutput,
    testing::Values(
        Case{"Grouped", R"(\num{1234567})", R"({1\,234\,567})"},
        Case{"OptionsForOneCommand", R"(\num[group-digits=none]{1234567}\num{1234567})", R"({1234567}{1\,234\,567})"},
        Case{"SetupHolds", R"(\sisetup{group-digits=none}\num{1234567})", R"({1234567})"},
        Case{"SetupEndsWithGroup", R"({\sisetup{group-digits=none}}\num{1234567})", R"({}{1\,234\,567})"},
        Case{"SetupInsideGroupApplies", R"({\sisetup{group-digits=none}\num{12345}}\num{12345})",
             R"({{12345}}{12\,345})"},
        Case{"LaterSetupAdds", R"(\sisetup{exponent-mode=scientific}\sisetup{round-mode=places}\num{12345})",
             R"({1.23\times10^{4}})"},
        Case{"OptionsOverSetup", R"(\sisetup{group-digits=none}\num[group-digits=all]{12345})", R"({12\,345})"},
        Case{"NotANumber", R"(\num{\pi})", R"({\pi})"},
        Case{"TableNum", R"(\tablenum{12345})", R"({12\,345})"},
        Case{"SingleTokenArgument", R"(\num5)", R"({5})"},
        Case{"CutOffArgument", R"(\num{12)", R"({12)"},
        Case{"CutOffControlWord", R"(\num{12\fr)", R"({12)"},
        Case{"CutOffOptions", R"(\num[group)", R"({)"},
        Case{"CutOffDeclarationDeclaresNothing", R"(\DeclareSIUnit{\foo)", ""},
        Case{"DeclarationsOutputNothing",
             R"(\DeclareSIUnit[per-mode=symbol]\foo{f}\DeclareSIPrefix\kilox{kx}{3}\DeclareSIQualifier\q{max})"
             R"(\DeclareSIPower\cubic\cubed{3}\DeclareBinaryPrefix\kibix{Ki}{10}\DeclareSIPrePower\sq{2})"
             R"(\DeclareSIPostPower\sqd{2}x)",
             "x"},
        Case{"CutOffSetup", R"(\sisetup{group-digits=none)", ""}),
    test::caseName);

// The uncertainty in 1.23(4) counts in the last decimal place, so it is 0.04 when separated. By
// default the sum is bracketed before an exponent or unit; "single" drops the brackets, and
// "repeat" gives both parts the exponent and the unit. Empty list pieces are dropped before
// separators are chosen, so 1;;2 is joined as a pair. With product-units=power the unit's
// exponents are multiplied by the number of factors: two factors in metres per second give m to
// the 2 and s to the -2.
INSTANTIATE_TEST_SUITE_P(
    Quantities, SiunitxOutput,
    testing::Values(
        Case{"Quantity", R"(\qty{3}{\metre\per\second})", R"({3\,\mathrm{m}\,\mathrm{s}^{-1}})"},
        Case{"QuantityNoNumber", R"(\qty{}{\metre})", R"({\mathrm{m}})"},
        Case{"QuantityNoUnit", R"(\qty{5}{})", R"({5})"},
        Case{"QuantityNotANumber", R"(\qty{abc}{\metre})", R"({abc\,\mathrm{m}})"},
        Case{"QuantityDegree", R"(\qty{10}{\degree})", "{10\\mathrm{\u00b0}}"},
        Case{"QuantityDegreeExplicitProduct", R"(\qty[quantity-product=\;]{10}{\degree})", "{10\\;\\mathrm{\u00b0}}"},
        Case{"QuantityKilowattHour", R"(\qty{5}{\kWh})", R"({5\,\mathrm{kWh}})"},
        Case{"QuantityUncertainty", R"(\qty{1.23(4)}{\metre})", R"({1.23(4)\,\mathrm{m}})"},
        Case{"QuantitySeparate", R"(\qty[uncertainty-mode=separate]{1.23(4)}{\metre})",
             R"({(1.23\pm0.04)\,\mathrm{m}})"},
        Case{"QuantitySeparateExponent", R"(\qty[uncertainty-mode=separate]{1.23(4)e3}{\metre})",
             R"({(1.23\pm0.04)\times10^{3}\,\mathrm{m}})"},
        Case{"QuantitySeparateSingle",
             R"(\qty[uncertainty-mode=separate,separate-uncertainty-units=single]{1.23(4)e3}{\metre})",
             R"({1.23\pm0.04\times10^{3}\,\mathrm{m}})"},
        Case{"QuantitySeparateRepeat",
             R"(\qty[uncertainty-mode=separate,separate-uncertainty-units=repeat]{1.23(4)e3}{\metre})",
             R"({1.23\times10^{3}\,\mathrm{m}\pm0.04\times10^{3}\,\mathrm{m}})"},
        Case{"QuantityRounded", R"(\qty[round-mode=places]{3.14159}{\metre})", R"({3.14\,\mathrm{m}})"},
        Case{"QuantityEmptyOptions", R"(\qty[]{3}{\metre})", R"({3\,\mathrm{m}})"},
        Case{"QuantityKeysAlone", R"(\qty[sticky-per, group-four-digits]{1234}{\metre})", R"({1\,234\,\mathrm{m}})"},
        Case{"QuantityUnclosedBracket", R"(\qty[round-mode=places)", R"({)"},
        Case{"SI", R"(\SI{3}{\metre})", R"({3\,\mathrm{m}})"},
        Case{"SIPreUnit", R"(\SI{3}[\$]{\metre})", R"({\$3\,\mathrm{m}})"},
        Case{"SIBlankPreUnit", R"(\SI{3}[ ]{\metre})", R"({3\,\mathrm{m}})"},
        Case{"SIUnclosedPreUnit", R"(\SI{3}[x)", R"({)"},
        Case{"NumList", R"(\numlist{1;2;3})", R"({1\text{, }2\text{ and }3})"},
        Case{"NumListPair", R"(\numlist{1;2})", R"({1\text{ and }2})"},
        Case{"NumListEmptyPiece", R"(\numlist{1;;2})", R"({1\text{ and }2})"},
        Case{"NumListEmpty", R"(\numlist{})", R"({})"},
        Case{"NumListFinalSeparator", R"(\numlist[list-final-separator={ or }]{1;2;3})", R"({1\text{, }2\text{ or }3})"},
        Case{"NumListEmptyFinalSeparator", R"(\numlist[list-final-separator=]{1;2;3})", R"({1\text{, }23})"},
        Case{"QtyList", R"(\qtylist{1;2;3}{\metre})",
             R"({1\,\mathrm{m}\text{, }2\,\mathrm{m}\text{ and }3\,\mathrm{m}})"},
        Case{"QtyListBrackets", R"(\qtylist[list-units=brackets]{1;2;3}{\metre})",
             R"({(1\text{, }2\text{ and }3)\,\mathrm{m}})"},
        Case{"QtyListSingle", R"(\SIlist[list-units=single]{1;2;3}{\metre})",
             R"({1\text{, }2\text{ and }3\,\mathrm{m}})"},
        Case{"NumRange", R"(\numrange{1}{5})", R"({1\text{ to }5})"},
        Case{"QtyRange", R"(\qtyrange{1}{5}{\metre})", R"({1\,\mathrm{m}\text{ to }5\,\mathrm{m}})"},
        Case{"QtyRangeBrackets", R"(\SIrange[range-units=brackets]{1}{5}{\metre})",
             R"({(1\text{ to }5)\,\mathrm{m}})"},
        Case{"NumProduct", R"(\numproduct{1 x 2 x 3})", R"({1\times2\times3})"},
        Case{"NumProductCapitalX", R"(\numproduct{2X3})", R"({2X3})"},
        Case{"QtyProduct", R"(\qtyproduct{1x2}{\metre})", R"({1\,\mathrm{m}\times2\,\mathrm{m}})"},
        Case{"QtyProductPower", R"(\qtyproduct[product-units=power]{1x2x3}{\metre})",
             R"({1\times2\times3\,\mathrm{m}^{3}})"},
        Case{"QtyProductPowerCompound", R"(\qtyproduct[product-units=power]{1x2}{\metre\per\second})",
             R"({1\times2\,\mathrm{m}^{2}\,\mathrm{s}^{-2}})"},
        Case{"QtyProductBracketPower", R"(\qtyproduct[product-units=bracket-power]{1x2x3}{\metre})",
             R"({(1\times2\times3)\,\mathrm{m}^{3}})"},
        Case{"NumProductPhrase", R"(\numproduct[product-mode=phrase]{1x2})", R"({1\text{ by }2})"},
        Case{"DeclaredUnitInQuantity", R"(\DeclareSIUnit\parsec{pc}\qty{3}{\kilo\parsec})", R"({3\,\mathrm{kpc}})"},
        Case{"UnitCommand", R"(\unit{\kilo\metre\per\second})", R"({\mathrm{km}\,\mathrm{s}^{-1}})"},
        Case{"SiCommand", R"(\si[per-mode=symbol]{\metre\per\second})", R"({\mathrm{m}/\mathrm{s}})"}),
    test::caseName);

// 3+4i has modulus 5, the root of 9+16, and angle atan(4/3), which is 53.1301023542 degrees or
// 0.927295218002 radians, both to twelve significant digits. The other way, 2:90 has real part 2
// cos 90° = 0, which is left out just as in 0+2i. Input with two real or two imaginary terms is
// not taken as complex and comes out as written, with a plain i. \complexqty adds brackets only
// when both parts are printed.
INSTANTIATE_TEST_SUITE_P(
    ComplexNumbers, SiunitxOutput,
    testing::Values(
        Case{"Cartesian", R"(\complexnum{1+2i})", R"({1+2\mathrm{i}})"},
        Case{"UnitImaginary", R"(\complexnum{1-i})", R"({1-\mathrm{i}})"},
        Case{"ImaginaryOnly", R"(\complexnum{2i})", R"({2\mathrm{i}})"},
        Case{"RootBefore", R"(\complexnum[complex-root-position=before-number]{2i})", R"({\mathrm{i}2})"},
        Case{"PrintUnity", R"(\complexnum[print-complex-unity]{1+i})", R"({1+1\mathrm{i}})"},
        Case{"JRoot", R"(\complexnum{3-4j})", R"({3-4\mathrm{i}})"},
        Case{"ExponentInRealPart", R"(\complexnum{1e-3+2j})", R"({1\times10^{-3}+2\mathrm{i}})"},
        Case{"ZeroRealPart", R"(\complexnum{0+2i})", R"({2\mathrm{i}})"},
        // Real siunitx groups the digits of the computed angle too.
        Case{"PolarFromCartesian", R"(\complexnum[complex-mode=polar]{3+4i})",
             "{5\\angle53.130\\,102\\,354\\,2\\text{\u00b0}}"},
        Case{"PolarRadians", R"(\complexnum[complex-mode=polar,complex-angle-unit=radians]{3+4i})",
             R"({5\angle0.927\,295\,218\,002})"},
        Case{"PolarInput", R"(\complexnum{1:30})", "{1\\angle30\\text{\u00b0}}"},
        Case{"PolarToCartesian", R"(\complexnum[complex-mode=cartesian]{2:90})", R"({2\mathrm{i}})"},
        Case{"NotComplexIsANumber", R"(\complexnum{12345})", R"({12\,345})"},
        Case{"TwoImaginaryTerms", R"(\complexnum{2i+3i})", R"({2i+3i})"},
        Case{"TwoRealTerms", R"(\complexnum{3+4i+5})", R"({3+4i+5})"},
        Case{"ComplexQuantity", R"(\complexqty{1+2i}{\volt})", R"({(1+2\mathrm{i})\,\mathrm{V}})"},
        Case{"ComplexQuantityNotCompound", R"(\complexqty{2i}{\volt})", R"({2\mathrm{i}\,\mathrm{V}})"},
        Case{"ComplexQuantityPlainNumber", R"(\complexqty{5}{\volt})", R"({5\,\mathrm{V}})"}),
    test::caseName);

INSTANTIATE_TEST_SUITE_P(
    Angles, SiunitxOutput,
    testing::Values(
        Case{"Decimal", R"(\ang{10})", "{10\\text{\u00b0}}"},
        Case{"Arc", R"(\ang{1;2;3})", "{1\\text{\u00b0}2\\text{\u2032}3\\text{\u2033}}"},
        Case{"EmptyMinutes", R"(\ang{1;;3})", "{1\\text{\u00b0}3\\text{\u2033}}"},
        Case{"FourthPartDropped", R"(\ang{1;2;3;4})", "{1\\text{\u00b0}2\\text{\u2032}3\\text{\u2033}}"},
        Case{"Negative", R"(\ang{-1;30})", "{-1\\text{\u00b0}30\\text{\u2032}}"},
        Case{"ToDecimal", R"(\ang[angle-mode=decimal]{1;30})", "{1.5\\text{\u00b0}}"},
        Case{"ToDecimalSeconds", R"(\ang[angle-mode=decimal]{1;30;36})", "{1.51\\text{\u00b0}}"},
        Case{"ToDecimalNegative", R"(\ang[angle-mode=decimal]{-1;30})", "{-1.5\\text{\u00b0}}"},
        Case{"ToDecimalNoDegrees", R"(\ang[angle-mode=decimal]{;30})", "{0.5\\text{\u00b0}}"},
        Case{"ToDecimalOnePart", R"(\ang[angle-mode=decimal]{10})", "{10\\text{\u00b0}}"},
        Case{"ToArc", R"(\ang[angle-mode=arc]{10.5})", "{10\\text{\u00b0}30\\text{\u2032}}"},
        Case{"ToArcWhole", R"(\ang[angle-mode=arc]{10})", "{10\\text{\u00b0}}"},
        Case{"ToArcNegative", R"(\ang[angle-mode=arc]{-10.25})", "{-10\\text{\u00b0}15\\text{\u2032}}"},
        Case{"ToArcComma", R"(\ang[angle-mode=arc]{1,5})", "{1\\text{\u00b0}30\\text{\u2032}}"},
        Case{"ToArcNegativeBelowOneDegree", R"(\ang[angle-mode=arc]{-0.5})", "{-0\\text{\u00b0}30\\text{\u2032}}"},
        Case{"ToArcRoundsSeconds", R"(\ang[angle-mode=arc]{0.9999999})",
             "{0\\text{\u00b0}59\\text{\u2032}59.999\\,64\\text{\u2033}}"},
        Case{"ToArcSeveralParts", R"(\ang[angle-mode=arc]{1;2})", "{1\\text{\u00b0}2\\text{\u2032}}"},
        Case{"ToArcNotANumber", R"(\ang[angle-mode=arc]{x})", "{x\\text{\u00b0}}"},
        Case{"ToArcHuge", R"(\ang[angle-mode=arc]{1e300})", "{1\\times10^{300}\\text{\u00b0}}"},
        Case{"FillMinutesSeconds", R"(\ang[fill-angle-minutes,fill-angle-seconds]{1;;})",
             "{1\\text{\u00b0}0\\text{\u2032}0\\text{\u2033}}"},
        Case{"FillDegrees", R"(\ang[fill-angle-degrees]{;;3})", "{0\\text{\u00b0}3\\text{\u2033}}"},
        Case{"FillDegreesSeconds", R"(\ang[fill-angle-degrees,fill-angle-seconds]{;2;})",
             "{0\\text{\u00b0}2\\text{\u2032}0\\text{\u2033}}"},
        Case{"SymbolOverDecimal", R"(\ang[angle-symbol-over-decimal]{12.5})", "{12\\mathrlap{.}\\text{\u00b0}5}"},
        Case{"SymbolOverComma", R"(\ang[angle-symbol-over-decimal,output-decimal-marker={,}]{12.5})",
             "{12\\mathrlap{\\mathord{,}}\\text{\u00b0}5}"},
        Case{"SymbolOverNoMarker", R"(\ang[angle-symbol-over-decimal]{12})", "{12\\text{\u00b0}}"},
        Case{"Separator", R"(\ang[angle-separator={\,}]{1;2;3})",
             "{1\\text{\u00b0}\\,2\\text{\u2032}\\,3\\text{\u2033}}"},
        Case{"SeparatorSetUp", R"(\sisetup{angle-separator=\,}\ang{1;2})",
             "{1\\text{\u00b0}\\,2\\text{\u2032}}"},
        Case{"SeparatorUnbraced", R"(\ang[angle-separator=\,]{1;2;3})",
             "{1\\text{\u00b0}\\,2\\text{\u2032}\\,3\\text{\u2033}}"},
        Case{"OwnSymbol", R"(\ang[angle-symbol-degree=^\circ]{1})", R"({1^\circ})"},
        Case{"Duration", R"(\duration{1;30;15})", R"({1\,\mathrm{h}\ 30\,\mathrm{min}\ 15\,\mathrm{s}})"},
        Case{"DurationNoMinutes", R"(\duration{1;;15})", R"({1\,\mathrm{h}\ 15\,\mathrm{s}})"},
        Case{"DurationMinutesOnly", R"(\duration{;5})", R"({5\,\mathrm{min}})"},
        Case{"DurationEmptySeparator", R"(\duration[duration-separator=]{1;2})", R"({1\,\mathrm{h}2\,\mathrm{min}})"}),
    test::caseName);

// "\qty" in its physics form: the brackets of the physics package.
class QtyDispatch : public testing::TestWithParam<Case> {};

// The word "physics" as expected output is a marker, not text to match: such a row must expand
// exactly as the same input does with \quantity in place of \qty. Other rows give the siunitx
// output literally. Only the text is compared here, not the diagnostics.
TEST_P(QtyDispatch, ChoosesByWhatFollows)
{
    const Case &c = GetParam();
    // The replacement acts on every occurrence, so a row must not contain a longer command that
    // starts with \qty. The run is made for literal rows too, where its result is ignored.
    SiunitxExpansion physicsRun(QString::fromUtf8(c.input).replace(QStringLiteral("\\qty"), QStringLiteral("\\quantity")));
    SiunitxExpansion run(QString::fromUtf8(c.input));
    if (std::string(c.output) == "physics") EXPECT_EQ(run.text(), physicsRun.text()) << c.input;
    else EXPECT_EQ(run.text().toStdString(), c.output) << c.input;
}

// What stands in the bracket decides. A key with a value, bare names of known keys or a blank make
// it a siunitx option list, while [x] and [a+b] are read as physics brackets. In [a={[b]}] the
// inner brackets are protected by braces, so the list ends at the last bracket.
INSTANTIATE_TEST_SUITE_P(
    Qty, QtyDispatch,
    testing::Values(Case{"Parenthesis", R"(\qty(x))", "physics"}, Case{"Bars", R"(\qty|x|)", "physics"},
                    Case{"Big", R"(\qty\big(x))", "physics"}, Case{"SpaceThenParenthesis", R"(\qty (x))", "physics"},
                    Case{"BracketWord", R"(\qty[x]{y})", "physics"}, Case{"BracketExpression", R"(\qty[a+b]{y})", "physics"},
                    Case{"BracketNoBrace", R"(\qty[x] y)", "physics"},
                    Case{"BracketOptions", R"(\qty[round-mode=places]{1}{\metre})", R"({1.00\,\mathrm{m}})"},
                    Case{"BracketKeys", R"(\qty[per-mode, qualifier-mode]{1}{\metre})", R"({1\,\mathrm{m}})"},
                    Case{"BracketBlank", R"(\qty[ ]{1}{\metre})", R"({1\,\mathrm{m}})"},
                    Case{"NestedBrackets", R"(\qty[a={[b]}]{1}{\metre})", R"({1\,\mathrm{m}})"}),
    test::caseName);

// Checks the stored form directly, since declarations print nothing. The declarations stand at top
// level, in the group that the run leaves open.
TEST(SiunitxCommands, DeclarationsStoreSettings)
{
    SiunitxExpansion run(QStringLiteral(R"(\DeclareSIPrefix\kilox{kx}{3}\DeclareSIUnit[per-mode=symbol]{ \foo }{f})"
                                 R"(\DeclareSIPrePower\sq{2}\DeclareSIPostPower\sqd{3})"));
    // Yields the settings in force where the expansion ended, so it has to be called after the
    // run.
    const SiOptions s = siOptions(run.h.expander);
    EXPECT_EQ(s.prefixes()->map.value(QStringLiteral("\\kilox")), QStringLiteral("kx"));
    // The name was given as { \foo } with blanks around it and must be stored without them, or a
    // later \foo would not match the key.
    EXPECT_EQ(s.units()->map.value(QStringLiteral("\\foo")), QStringLiteral("f"));
    // Options given with a unit are kept in a map of their own under the same name, apart from the
    // unit's text.
    EXPECT_EQ(s.unitOptions()->map.value(QStringLiteral("\\foo")), QStringLiteral("per-mode=symbol"));
    // The value holds both the side of the unit on which the power is written and the exponent, so
    // one map serves the pre and post declarations.
    EXPECT_EQ(s.powers()->map.value(QStringLiteral("\\sq")), QStringLiteral("pre:2"));
    EXPECT_EQ(s.powers()->map.value(QStringLiteral("\\sqd")), QStringLiteral("post:3"));
}

// The first run is destroyed before the second begins. Grouped digits in the second show that no
// setting survived in static or otherwise shared state.
TEST(SiunitxCommands, SettingsStartFreshInEveryParse)
{
    { SiunitxExpansion run(QStringLiteral(R"(\sisetup{group-digits=none})")); }
    SiunitxExpansion run(QStringLiteral(R"(\num{12345})"));
    EXPECT_EQ(run.text(), QStringLiteral(R"({12\,345})"));
}

// In x\num{5}y the command covers the offsets 1 to 8, end excluded. The output is x, {, 5, } and
// y, and the three tokens in the middle must all point at the whole command, including the braces
// that have no counterpart in the source.
TEST(SiunitxCommands, OutputSpansCoverTheCommand)
{
    SiunitxExpansion run(QStringLiteral(R"(x\num{5}y)"));
    // Fatal on failure, because the loop below indexes the tokens.
    ASSERT_EQ(run.output.size(), 5);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(run.output[i].span.start, 1) << i;
        EXPECT_EQ(run.output[i].span.end, 8) << i;
    }
}

// Rounding 3000 digits goes past the length limit. The number must then still be printed with all
// its digits, and the problem is reported once as a warning rather than an error.
TEST(SiunitxCommands, TooLongNumberIsReported)
{
    SiunitxExpansion run(QStringLiteral(R"(\num[round-mode=places]{)") + QString(3000, u'9') + u'}');
    // Fatal on failure, because the next lines read the first diagnostic.
    ASSERT_EQ(run.h.diagnostics.size(), 1u);
    EXPECT_EQ(run.h.diagnostics[0].code, QStringLiteral("siunitxNumberTooLong"));
    EXPECT_EQ(run.h.diagnostics[0].severity, Severity::warning);
    EXPECT_EQ(run.text().count(u'9'), 3000);
}

// Uses input whose nesting or numeric values are far beyond sensible use; the run must finish, and
// the output must not grow with the values asked for.
TEST(SiunitxCommands, HostileInputStaysBounded)
{
    // Handling 20000 brace levels with one nested call per level could exhaust the call stack. The
    // same text is used both as setup and as command options.
    const QString deep = QString(20000, u'{') + QStringLiteral("a=1") + QString(20000, u'}');
    SiunitxExpansion nested(QStringLiteral(R"(\sisetup{)") + deep + QStringLiteral(R"(}\num[)") + deep +
                     QStringLiteral("]{5}"));
    // The number after the nested options must still be reached and printed.
    EXPECT_TRUE(nested.text().endsWith(QStringLiteral("{5}")));

    // The fixed exponent is the lowest signed 64-bit value, whose negation does not fit in 64
    // bits. It stays in force for all four numbers, which add an exponent too long for an integer,
    // a huge minimum digit count and a large negative rounding place.
    SiunitxExpansion exponents(QStringLiteral(R"(\sisetup{exponent-mode=fixed,fixed-exponent=-9223372036854775808})"
                                       R"(\num{1e99999999999999999999999}\num{5})"
                                       R"(\num[minimum-integer-digits=999999999999]{5})"
                                       R"(\num[round-mode=places,round-precision=-99999999]{5})"));
    // Four \num calls have to give four diagnostics in total.
    EXPECT_EQ(exponents.h.diagnostics.size(), 4u);
    // Padding to the requested number of digits would go far beyond this length.
    EXPECT_LT(exponents.text().size(), 200);
}

// The flags combine by bitwise or, and the resulting map must hold the commands of both
// extensions. The map built for physics alone must not contain \num, so the contents follow the
// flags.
TEST(SiunitxRegistry, EnabledMapHoldsTheCommands)
{
    const MacroMapPtr map = extensionMacros(int(LatexExtension::mhchem) | int(LatexExtension::siunitx),
                                            PhysicsOptions{true, false, false});
    EXPECT_TRUE(map->contains(QStringLiteral("\\num")));
    EXPECT_TRUE(map->contains(QStringLiteral("\\sisetup")));
    EXPECT_FALSE(extensionMacros(int(LatexExtension::physics), PhysicsOptions{true, false, false})
                     ->contains(QStringLiteral("\\num")));
    EXPECT_TRUE(map->contains(QStringLiteral("\\ce")));
    // This list takes no flags. Its order is mhchem, then siunitx, then physics, checked with one
    // command from each.
    const QStringList names = allExtensionCommands();
    EXPECT_LT(names.indexOf(QStringLiteral("\\ce")), names.indexOf(QStringLiteral("\\num")));
    EXPECT_LT(names.indexOf(QStringLiteral("\\num")), names.indexOf(QStringLiteral("\\pqty")));
}

} // namespace

namespace {

// Through the parser, with the extensions the parse options enable: a
// siunitx command parses like the text it prints.
class SiunitxInFormula : public testing::TestWithParam<test::SameParse> {};

// Both strings go through the same helper, so any difference comes from the formula text alone.
// Unlike the token tests above, this covers how the real parser feeds the expander.
TEST_P(SiunitxInFormula, ParsesLikeItsOutput)
{
    const test::SameParse &c = GetParam();
    EXPECT_EQ(test::emulatedDumpOf(QString::fromUtf8(c.command)).toStdString(), test::emulatedDumpOf(QString::fromUtf8(c.written)).toStdString());
}

// SetupInGroup repeats an earlier case because here the parser opens and closes the groups, not
// the loop in SiunitxExpansion. Inside \text and a tabular cell the expected form has dollar signs
// around the output braces, without which \mathrm and the superscript would be read in text mode.
INSTANTIATE_TEST_SUITE_P(
    Parser, SiunitxInFormula,
    testing::Values(test::SameParse{"Num", R"(\num{12345})", R"({12\,345})"},
                    test::SameParse{"Quantity", R"(\qty{3}{\metre\per\second})", R"({3\,\mathrm{m}\,\mathrm{s}^{-1}})"},
                    test::SameParse{"Setup", R"(x\sisetup{group-digits=none}\num{12345})", R"(x{12345})"},
                    test::SameParse{"SetupInGroup", R"({\sisetup{group-digits=none}}\num{12345})", R"({}{12\,345})"},
                    test::SameParse{"Range", R"(\qtyrange{1}{5}{\metre})", R"({1\,\mathrm{m}\text{ to }5\,\mathrm{m}})"},
                    test::SameParse{"Angle", R"(\ang{1;2;3})", "{1\\text{\u00b0}2\\text{\u2032}3\\text{\u2033}}"},
                    test::SameParse{"PhysicsQty", R"(\qty(x))", R"(\quantity(x))"},
                    // In text the output is set as math.
                    test::SameParse{"QuantityInText", R"(\text{\SI{3}{\metre\per\second}})",
                         R"(\text{${3\,\mathrm{m}\,\mathrm{s}^{-1}}$})"},
                    test::SameParse{"QuantityInTabular", R"(\begin{tabular}{c}\SI{3}{\metre\per\second}\end{tabular})",
                         R"(\begin{tabular}{c}${3\,\mathrm{m}\,\mathrm{s}^{-1}}$\end{tabular})"}),
    [](const testing::TestParamInfo<test::SameParse> &info) { return std::string(info.param.name); });

// A number is cheap by itself, but its expansions count towards the limit of the whole parse, so
// 3000 short calls must be enough to reach it.
TEST(SiunitxInFormulaLimits, ManyCallsStopAtTheExpansionLimit)
{
    QString formula;
    for (int i = 0; i < 3000; ++i) formula += QStringLiteral("\\num{1}");
    const ParseResult result = parseLatex(formula, withPackageEmulations(ParseOptions::display()));
    bool limited = false;
    // Looks through the whole list, as other diagnostics may stand before or after this one.
    for (const Diagnostic &d : result.diagnostics()) limited = limited || d.code == QStringLiteral("maxExpand");
    EXPECT_TRUE(limited);
}

} // namespace

namespace {

// Pins the exact command set, so adding, removing or moving a command means changing this list
// too.
TEST(SiunitxTable, HoldsTheCommandsInOrder)
{
    const QStringList expected{
        "\\num",           "\\tablenum",       "\\si",           "\\unit",     "\\SI",         "\\qty",
        "\\ang",           "\\duration",       "\\numrange",     "\\SIrange",  "\\qtyrange",   "\\numlist",
        "\\SIlist",        "\\qtylist",        "\\numproduct",   "\\qtyproduct", "\\complexnum", "\\complexqty",
        "\\sisetup",       "\\DeclareSIUnit",  "\\DeclareSIPrefix", "\\DeclareSIQualifier", "\\DeclareSIPower",
        "\\DeclareBinaryPrefix", "\\DeclareSIPrePower", "\\DeclareSIPostPower"};
    // Lists compare element by element, so the order counts as well as the contents.
    EXPECT_EQ(siunitx().names, expected);
    // A map keeps one entry for each key, so a name listed twice would make it smaller, and a
    // command missing from the names would make it larger.
    EXPECT_EQ(siunitx().map->size(), expected.size());
}

} // namespace

namespace {

// The only demand is that each parse returns a tree; diagnostics are allowed.
TEST(SiunitxInFormulaLimits, HostileArgumentsParse)
{
    // 200000 digits are far more than the roughly 308 that a double can represent in magnitude, so
    // converting them directly to a double would overflow.
    const QString digits(200000, u'7');
    // Each formula strains a different step: rounding, reading an exponent, nesting in a unit,
    // converting an angle to minutes and seconds, and splitting a list into 20000 pieces.
    const QStringList formulas{
        QStringLiteral("\\num[round-mode=places,round-precision=900]{") + digits + u'}',
        QStringLiteral("\\qty{1e") + digits + QStringLiteral("}{\\metre}"),
        QStringLiteral("\\si{") + QString(5000, u'{') + QStringLiteral("m") + QString(5000, u'}') + u'}',
        QStringLiteral("\\ang[angle-mode=arc]{") + digits + u'}',
        QStringLiteral("\\numlist{") + QStringLiteral("1;").repeated(20000) + u'}',
    };
    for (const QString &formula : formulas) {
        const ParseResult result = parseLatex(formula, withPackageEmulations(ParseOptions::display()));
        // The message is cut to 40 characters, enough to recognise the command without printing up
        // to 200000 digits.
        EXPECT_TRUE(result.root() != nullptr) << formula.left(40).toStdString();
    }
}

} // namespace
