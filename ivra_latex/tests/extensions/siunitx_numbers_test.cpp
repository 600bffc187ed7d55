// siunitx numbers: parsing into digit strings, processing (exponent modes,
// rounding, drops, padding) and printing, each as a table of cases under
// the options given; and the bounds that keep hostile numbers cheap.

#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"

#include <gtest/gtest.h>

using namespace ivra::latex::extensions;

namespace {

// Follows a siunitx number through its three stages, with one table of cases for each. Parse turns
// text into the parts of a SiNumber, Process parses and then applies exponent modes, rounding and
// padding, and Format runs numToTex from input text to printed TeX. The tables share one case
// type, and the first two also share a dump format that keeps absent parts apart from empty ones.
// The remaining tests check the digit bounds, where a number is printed as parsed and a flag
// reports it, and the digit rounding helper on its own.
struct NumberCase {
    const char *name;
    const char *options;
    const char *input;
    const char *output;
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages,
// in place of a byte dump of the four pointers.
void PrintTo(const NumberCase &c, std::ostream *out)
{
    *out << c.name;
}

// Supplies the last part of each generated test name. GoogleTest accepts letters, digits and
// underscores there and needs the names to be unique within a suite, which limits how a new case
// can be called.
std::string numberCaseName(const testing::TestParamInfo<NumberCase> &info)
{
    return info.param.name;
}

// comparator|sign|integer|decimal|uncertainty|exponent sign|exponent, "~"
// for a part that is absent.
QString dump(const SiNumber &n)
{
    // Separates a part that is missing from one that is present but empty. "5." normally dumps its
    // decimal part as "~", while with retain-explicit-decimal-marker the part exists with no
    // digits and dumps as nothing between two bars.
    auto part = [](const std::optional<QString> &p) { return p ? *p : QStringLiteral("~"); };
    // Comparator, sign, uncertainty and exponent sign are plain strings, so for them empty is the
    // only sign of absence. Seven fields give six bars: "<-5" becomes "<|-|5|~|||~".
    return QStringList{n.comparator, n.sign, part(n.integer), part(n.decimal), n.uncertainty, n.exponentSign,
                       part(n.exponent)}
        .join(u'|');
}

// Starts from the defaults each time, so cases cannot influence one another; an empty option text
// leaves the defaults in force.
SiOptions settings(const char *options)
{
    return SiOptions().apply(QString::fromUtf8(options));
}

class Parse : public testing::TestWithParam<NumberCase> {};

TEST_P(Parse, GivesParts)
{
    const NumberCase &c = GetParam();
    // The settings already matter while parsing: the accepted decimal markers and whether an
    // explicit plus or a negative zero survives are decided here, not during processing.
    const std::optional<SiNumber> n = siParseNumber(QString::fromUtf8(c.input), settings(c.options));
    // A rejected input yields no number and is written as "fail", which lets valid and invalid
    // inputs share one table.
    EXPECT_EQ((n ? dump(*n) : QStringLiteral("fail")).toStdString(), c.output) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, Parse,
    testing::Values(
        NumberCase{"CompactUncertainty", "", "1.23(4)", "||1|23|4||~"},
        NumberCase{"PlusMinusUncertainty", "", "1.23+-0.04", "||1|23|4||~"},
        NumberCase{"PlusMinusSign", "", "1.23\\pm0.04", "||1|23|4||~"},
        NumberCase{"UnicodePlusMinus", "", "1.23\u00b10.04", "||1|23|4||~"},
        NumberCase{"UncertaintyLongerThanDecimals", "", "12.3(12)", "||12|3|12||~"},
        NumberCase{"IntegerUncertainty", "", "123(45)", "||123|~|45||~"},
        NumberCase{"DecimalUncertaintyPadsNumber", "", "1.2(0.35)", "||1|20|35||~"},
        NumberCase{"LeadingMarker", "", ".5", "||0|5|||~"},
        NumberCase{"TrailingMarkerDropped", "", "5.", "||5|~|||~"},
        NumberCase{"TrailingMarkerKept", "retain-explicit-decimal-marker", "5.", "||5||||~"},
        NumberCase{"CommaMarker", "", "1,5", "||1|5|||~"},
        NumberCase{"ExponentOnly", "", "e5", "||~|~|||5"},
        NumberCase{"NegativeExponentOnly", "", "-e5", "|-|~|~|||5"},
        NumberCase{"NegativeExponent", "", "1.5e-5", "||1|5||-|5"},
        NumberCase{"CapitalAndDExponent", "", "2D3", "||2|~|||3"},
        NumberCase{"ExplicitPlusDropped", "", "+5", "||5|~|||~"},
        NumberCase{"ExplicitPlusKept", "retain-explicit-plus", "+5e+3", "|+|5|~||+|3"},
        NumberCase{"NegativeZero", "", "-0.0", "||0|0|||~"},
        NumberCase{"NegativeZeroKept", "retain-negative-zero", "-0.0", "|-|0|0|||~"},
        NumberCase{"ZeroUncertaintyDropped", "", "1.2(0)", "||1|2|||~"},
        NumberCase{"ZeroUncertaintyKept", "retain-zero-uncertainty", "1.2(0)", "||1|2|0||~"},
        NumberCase{"ComparatorAndSign", "", "<-5", "<|-|5|~|||~"},
        NumberCase{"LessEqualWritten", "", "<=5", "\\leq||5|~|||~"},
        NumberCase{"UnicodeApprox", "", "\u22485", "\\approx||5|~|||~"},
        NumberCase{"GeComparator", "", "\\ge 5", "\\ge||5|~|||~"},
        NumberCase{"MinusPlus", "", "-+3", "|\\mp|3|~|||~"},
        NumberCase{"UnicodeMinus", "", "\u22123", "|-|3|~|||~"},
        NumberCase{"SpacesAndThinSpaces", "", "1\\,234 567", "||1234567|~|||~"},
        NumberCase{"TieRemoved", "", "1~234", "||1234|~|||~"},
        NumberCase{"LeadingZeros", "", "007", "||7|~|||~"},
        NumberCase{"ExponentLeadingZeros", "", "1e007", "||1|~|||7"},
        NumberCase{"OnlyDotMarkers", "input-decimal-markers=.", "1,5", "fail"},
        NumberCase{"ExponentWithoutDigits", "", "1e", "fail"},
        NumberCase{"UnclosedUncertainty", "", "1.2(3", "fail"},
        NumberCase{"TextAfterUncertainty", "", "1.2(3)x", "fail"},
        NumberCase{"Letters", "", "abc", "fail"},
        NumberCase{"BracketsOnly", "", "(5)", "fail"},
        NumberCase{"PlusMinusExponent", "", "1e\\pm3", "fail"},
        NumberCase{"Empty", "", "", "fail"},
        NumberCase{"ControlWordAfterBackslashComparator", "", "\\gets5", "fail"},
        NumberCase{"EmptyUncertainty", "", "1.2()", "fail"},
        NumberCase{"LoneMarker", "", ".", "fail"}),
    numberCaseName);

class Process : public testing::TestWithParam<NumberCase> {};

TEST_P(Process, GivesParts)
{
    const NumberCase &c = GetParam();
    // One settings object serves both stages, as the options of a case may act on parsing, on
    // processing or on both.
    const SiOptions s = settings(c.options);
    const std::optional<SiNumber> n = siParseNumber(QString::fromUtf8(c.input), s);
    // A fatal assertion, because the next step dereferences the parsed number.
    ASSERT_TRUE(n) << c.input;
    const std::optional<SiNumber> p = siProcess(*n, s);
    // No result from siProcess means the number was left alone because a bound was hit; this
    // differs from "fail", since the input itself was a valid number.
    EXPECT_EQ((p ? dump(*p) : QStringLiteral("unprocessed")).toStdString(), c.output) << c.input;
}

// Without a given precision, places mode keeps two decimals: 1.235 becomes 1.24. Half-even turns
// 1.245 into 1.24 and 1.255 into 1.26, but 1.2451 lies above the half and still goes up to 1.25.
// The uncertainty is rounded at the same place: 1.234(56) at one place is 1.2 with 0.056 rounded
// to 0.1, stored as 1. Shifting to a fixed exponent of -2 scales both, so 1.2(3) becomes 120(30).
// A result below round-minimum is replaced by that minimum and a comparator, with > for negative
// numbers. The Huge cases ask for more digits than the bounds allow.
INSTANTIATE_TEST_SUITE_P(
    Rounding, Process,
    testing::Values(
        NumberCase{"PlacesHalfUp", "round-mode=places", "1.235", "||1|24|||~"},
        NumberCase{"PlacesHalfEvenDown", "round-mode=places,round-half=even", "1.245", "||1|24|||~"},
        NumberCase{"PlacesHalfEvenUp", "round-mode=places,round-half=even", "1.255", "||1|26|||~"},
        NumberCase{"PlacesAboveHalf", "round-mode=places,round-half=even", "1.2451", "||1|25|||~"},
        NumberCase{"PlacesCarry", "round-mode=places", "9.999", "||10|00|||~"},
        NumberCase{"PlacesPad", "round-mode=places", "1.2", "||1|20|||~"},
        NumberCase{"PlacesNoPad", "round-mode=places,round-pad=false", "1.2", "||1|2|||~"},
        NumberCase{"NegativePlaces", "round-mode=places,round-precision=-2", "1250", "||1300|~|||~"},
        NumberCase{"NegativePlacesUncertainty", "round-mode=places,round-precision=-1", "1234(56)",
                   "||1230|~|60||~"},
        NumberCase{"PlacesUncertaintyLosesPlaces", "round-mode=places,round-precision=1", "1.234(56)",
                   "||1|2|1||~"},
        NumberCase{"FiguresSmall", "round-mode=figures", "0.001234", "||0|0012|||~"},
        NumberCase{"FiguresCarry", "round-mode=figures", "9.99", "||10|~|||~"},
        NumberCase{"FiguresZero", "round-mode=figures,round-precision=3", "0", "||0|00|||~"},
        NumberCase{"FiguresLarge", "round-mode=figures", "12345", "||12000|~|||~"},
        NumberCase{"UncertaintyPrecisionOne", "round-mode=uncertainty,round-precision=1", "1.2345(67)",
                   "||1|235|7||~"},
        NumberCase{"UncertaintyZeroLeavesNumber", "round-mode=uncertainty", "1.2345", "||1|2345|||~"},
        NumberCase{"DirectionUpIsAwayFromZero", "round-mode=places,round-precision=1,round-direction=up", "-1.21",
                   "|-|1|3|||~"},
        NumberCase{"DirectionDown", "round-mode=places,round-precision=1,round-direction=down", "1.29",
                   "||1|2|||~"},
        NumberCase{"RoundMinimum", "round-mode=places,round-minimum=0.01", "0.001", "<||0|01|||~"},
        NumberCase{"RoundMinimumNegative", "round-mode=places,round-minimum=0.01", "-0.001", ">|-|0|01|||~"},
        NumberCase{"RoundedZeroLosesSign", "round-mode=places", "-0.001", "||0|00|||~"},
        NumberCase{"RoundedZeroKeepsSign", "round-mode=places,round-zero-positive=false", "-0.001", "|-|0|00|||~"},
        NumberCase{"ScientificLarge", "exponent-mode=scientific", "12345", "||1|2345|||4"},
        NumberCase{"ScientificSmall", "exponent-mode=scientific", "0.00123", "||1|23||-|3"},
        NumberCase{"ScientificWithExponent", "exponent-mode=scientific", "123e5", "||1|23|||7"},
        NumberCase{"ScientificZero", "exponent-mode=scientific", "0", "||0|~|||~"},
        NumberCase{"EngineeringLarge", "exponent-mode=engineering", "12345", "||12|345|||3"},
        NumberCase{"EngineeringSmall", "exponent-mode=engineering", "0.000123", "||123|~||-|6"},
        NumberCase{"ThresholdInside", "exponent-mode=threshold", "123", "||123|~|||~"},
        NumberCase{"ThresholdAbove", "exponent-mode=threshold", "1234", "||1|234|||3"},
        NumberCase{"ThresholdDropsExponent", "exponent-mode=threshold", "1.5e2", "||150|~|||~"},
        NumberCase{"Fixed", "exponent-mode=fixed,fixed-exponent=2", "12345", "||123|45|||2"},
        NumberCase{"FixedPadsUncertainty", "exponent-mode=fixed,fixed-exponent=-2", "1.2(3)", "||120|~|30|-|2"},
        NumberCase{"DropUncertainty", "drop-uncertainty", "1.2(3)", "||1|2|||~"},
        NumberCase{"DropExponent", "drop-exponent", "1.2e3", "||1|2|||~"},
        NumberCase{"DropZeroDecimal", "drop-zero-decimal", "1.000", "||1|~|||~"},
        NumberCase{"DropZeroDecimalNotWithUncertainty", "drop-zero-decimal", "1.00(5)", "||1|00|5||~"},
        NumberCase{"MinimumIntegerDigits", "minimum-integer-digits=3", "5", "||005|~|||~"},
        NumberCase{"MinimumDecimalDigits", "minimum-decimal-digits=3", "1.2(3)", "||1|200|300||~"},
        NumberCase{"ExponentOnlyUntouched", "minimum-integer-digits=3", "e5", "||~|~|||5"},
        NumberCase{"HugeFixedExponent", "exponent-mode=fixed,fixed-exponent=-9223372036854775807", "5",
                   "unprocessed"},
        NumberCase{"HugePrecision", "round-mode=places,round-precision=1000000", "1.5", "unprocessed"},
        NumberCase{"HugeNegativePrecision", "round-mode=places,round-precision=-1000000", "1.5", "unprocessed"},
        NumberCase{"HugeMinimumIntegerDigits", "minimum-integer-digits=100000000", "5", "unprocessed"},
        NumberCase{"HugeMinimumDecimalDigits", "minimum-decimal-digits=100000000", "5", "unprocessed"},
        NumberCase{"HugeInputExponentScientific", "exponent-mode=scientific", "1e99999999999999999999", "unprocessed"},
        NumberCase{"HugeInputExponentUntouched", "", "1e99999999999999999999", "||1|~|||99999999999999999999"},
        NumberCase{"HugeExponentShift", "exponent-mode=fixed", "1e500000", "unprocessed"}),
    numberCaseName);

class Format : public testing::TestWithParam<NumberCase> {};

TEST_P(Format, GivesText)
{
    const NumberCase &c = GetParam();
    // numToTex covers the whole path, including trimming and the fallback for text that is not a
    // number, so a failure here with the two suites above passing points to the printing.
    EXPECT_EQ(numToTex(QString::fromUtf8(c.input), settings(c.options)).toStdString(), c.output) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, Format,
    testing::Values(
        NumberCase{"Grouped", "", "12345.67890", "12\\,345.678\\,90"},
        NumberCase{"FourDigitsUngrouped", "", "1234", "1234"},
        NumberCase{"FourDigitsGrouped", "group-four-digits", "1234", "1\\,234"},
        NumberCase{"IntegerOnlyGrouping", "group-digits=integer", "12345.67890", "12\\,345.67890"},
        NumberCase{"DecimalOnlyGrouping", "group-digits=decimal", "12345.67890", "12345.678\\,90"},
        NumberCase{"Exponent", "", "1.5e5", "1.5\\times 10^{5}"},
        NumberCase{"UnityMantissa", "", "1e5", "1\\times 10^{5}"},
        NumberCase{"UnityMantissaHidden", "print-unity-mantissa=false", "1e5", "10^{5}"},
        NumberCase{"NegativeUnityMantissaHidden", "print-unity-mantissa=false", "-1e5", "-10^{5}"},
        NumberCase{"ZeroExponentOnly", "", "e0", "1"},
        NumberCase{"ZeroExponentShown", "print-zero-exponent", "2e0", "2\\times 10^{0}"},
        NumberCase{"ZeroExponentHidden", "", "2e0", "2"},
        NumberCase{"Negative", "", "-5", "-5"},
        NumberCase{"NegativeBracketed", "bracket-negative-numbers", "-5", "(5)"},
        NumberCase{"NegativeBracketedExponent", "bracket-negative-numbers", "-5e3", "(5\\times 10^{3})"},
        NumberCase{"ComparatorAndSign", "", "<-5", "\\mathord{<}\\mathord{-}5"},
        NumberCase{"CompactUncertainty", "", "1.23(4)", "1.23(4)"},
        NumberCase{"SeparateUncertainty", "uncertainty-mode=separate", "1.23(4)", "1.23\\pm 0.04"},
        NumberCase{"FullUncertainty", "uncertainty-mode=full", "1.23(4)", "1.23(0.04)"},
        NumberCase{"CompactMarkerAugments", "uncertainty-mode=compact-marker", "1.2(34)", "1.2(3.4)"},
        NumberCase{"CompactMarkerShort", "uncertainty-mode=compact-marker", "1.234(56)", "1.234(56)"},
        NumberCase{"UncertaintySeparator", "uncertainty-separator={\\,}", "1.23(4)", "1.23\\,(4)"},
        NumberCase{"SeparateWithExponent", "uncertainty-mode=separate", "1.23(4)e5",
                   "(1.23\\pm 0.04)\\times 10^{5}"},
        NumberCase{"SeparateWithExponentUnbracketed", "uncertainty-mode=separate,bracket-ambiguous-numbers=false",
                   "1.23(4)e5", "1.23\\pm 0.04\\times 10^{5}"},
        NumberCase{"TightSeparate", "uncertainty-mode=separate,tight-spacing", "1.23(4)",
                   "1.23\\mathord{\\pm} 0.04"},
        NumberCase{"NoZeroInteger", "print-zero-integer=false", "0.5", ".5"},
        NumberCase{"ZeroDecimalSymbol", "zero-decimal-as-symbol", "1.000", "1.\\mbox{---}"},
        NumberCase{"CommaDecimalMarker", "output-decimal-marker={,}", "1.5", "1\\mathord{,}5"},
        NumberCase{"CommaGroupSeparator", "group-separator={,}", "12345", "12\\mathord{,}345"},
        NumberCase{"ExponentMarker", "output-exponent-marker=e", "1.5e-5", "1.5e\\mathord{-}5"},
        NumberCase{"TightSpacing", "tight-spacing", "1.5e5", "1.5\\mathord{\\times}10^{5}"},
        NumberCase{"ExponentImplicitPlus", "print-exponent-implicit-plus", "1e5", "1\\times 10^{+5}"},
        NumberCase{"ImplicitPlus", "print-implicit-plus", "5", "+5"},
        NumberCase{"MantissaImplicitPlus", "print-mantissa-implicit-plus", "5", "+5"},
        NumberCase{"FirstAndOtherGroupSizes", "digit-group-first-size=2,digit-group-other-size=4", "1234567",
                   "1\\,2345\\,67"},
        NumberCase{"ZeroGroupSizeIsOne", "digit-group-size=0", "12345", "1\\,2\\,3\\,4\\,5"},
        NumberCase{"GroupedExponent", "", "1e12345", "1\\times 10^{12\\,345}"},
        NumberCase{"NotANumber", "", "abc", "abc"},
        NumberCase{"Trimmed", "", " 12 ", "12"},
        NumberCase{"Blank", "", "  ", ""},
        NumberCase{"ParsingOff", "parse-numbers=false", "1.5", "1.5"},
        NumberCase{"ParsingOffKeepsText", "parse-numbers=false", "12345", "12345"},
        NumberCase{"NegativeColour", "negative-color=red", "-5", "\\textcolor{red}{-5}"},
        NumberCase{"NegativeColourOnlyNegative", "negative-color=red", "5", "5"},
        NumberCase{"NumberColour", "number-color=blue", "5", "\\textcolor{blue}{5}"},
        NumberCase{"Colour", "color=green", "5", "\\textcolor{green}{5}"},
        NumberCase{"ExponentBase", "exponent-base=2", "3e4", "3\\times 2^{4}"},
        NumberCase{"ExponentProductCdot", "exponent-product=\\cdot", "3e4", "3\\cdot 10^{4}"},
        NumberCase{"ScientificPrinted", "exponent-mode=scientific", "0.00123", "1.23\\times 10^{-3}"},
        NumberCase{"RoundedPrinted", "round-mode=figures,round-precision=3", "3.14159", "3.14"},
        NumberCase{"RoundMinimumPrinted", "round-mode=places,round-minimum=0.01", "0.001", "\\mathord{<}0.01"},
        NumberCase{"PlusMinusSign", "", "\\pm 5", "\\pm 5"},
        NumberCase{"SignWithComparator", "", "\\approx -5", "\\mathord{\\approx}\\mathord{-}5"}),
    numberCaseName);

TEST(SiNumberBounds, LongNumberIsPrintedUnprocessed)
{
    // Far more digits than the processing bound accepts, all of them alike so that they can be
    // counted in the output.
    const QString digits(5000, u'7');
    bool unprocessed = false;
    // Places rounding would normally append two decimals to an integer; the pointer receives
    // whether processing was skipped.
    const QString text = numToTex(digits, SiOptions().apply(QStringLiteral("round-mode=places")), &unprocessed);
    // The caller learns of the skipped processing from this flag alone, as the returned text is
    // still a usable number.
    EXPECT_TRUE(unprocessed);
    // Grouped as parsed, with no padding.
    EXPECT_TRUE(text.startsWith(QStringLiteral("77\\,777\\,")));
    // Grouping inserts separators but must not lose digits. 5000 is 1666 groups of three plus 2,
    // which is why the text starts with a group of two sevens.
    EXPECT_EQ(text.count(u'7'), 5000);

    // Reset by hand, or the true left by the previous call would satisfy the check below whatever
    // this call did.
    unprocessed = false;
    // Here the input is short and the requested precision is the problem: honouring it would pad
    // 1.5 with about a hundred million zeros. The number is printed as it was parsed instead.
    EXPECT_EQ(numToTex(QStringLiteral("1.5"), SiOptions().apply(QStringLiteral("round-precision=100000000,round-mode=places")),
                       &unprocessed),
              QStringLiteral("1.5"));
    EXPECT_TRUE(unprocessed);

    // Cleared again, this time because the check below expects false and would fail on the value
    // left over from the call above.
    unprocessed = false;
    // Exactly at the limit a number is still processed, so the bound is inclusive. The returned
    // text is of no interest here.
    numToTex(QString(kSiMaxDigits, u'1'), SiOptions(), &unprocessed);
    EXPECT_FALSE(unprocessed);
}

// siRoundDigits takes a digit string and the number of leading digits to keep, and hands back the
// rounded digits without any decimal marker.
TEST(SiNumberBounds, RoundDigitsCarries)
{
    const SiOptions s;
    // Keeping one digit of 199 drops 99, which is above the half, so the 1 becomes 2.
    EXPECT_EQ(siRoundDigits(QStringLiteral("199"), 1, s), QStringLiteral("2"));
    EXPECT_EQ(siRoundDigits(QStringLiteral("1995"), 3, s), QStringLiteral("200"));
    // The carry runs through both nines and the result has three digits though two were asked for.
    // Code using this function must reckon with one extra digit, as in the case that turns 9.999
    // into 10.00.
    EXPECT_EQ(siRoundDigits(QStringLiteral("995"), 2, s), QStringLiteral("100"));
    // Keeping no digits still rounds: a dropped 5 is exactly half and carries into a new leading
    // 1, whereas 4 leaves 0.
    EXPECT_EQ(siRoundDigits(QStringLiteral("5"), 0, s), QStringLiteral("1"));
    EXPECT_EQ(siRoundDigits(QStringLiteral("4"), 0, s), QStringLiteral("0"));
    // Under half-even the kept part counts as 0, which is even, so the same half no longer rounds
    // up.
    EXPECT_EQ(siRoundDigits(QStringLiteral("5"), 0, s.apply(QStringLiteral("round-half=even"))), QStringLiteral("0"));
    // A negative count means that the rounding place lies to the left of the first digit, and the
    // result is empty rather than "0".
    EXPECT_EQ(siRoundDigits(QStringLiteral("12"), -1, s), QString());
    // Asking for more digits than there are returns the input as it is; any padding with zeros is
    // a separate matter.
    EXPECT_EQ(siRoundDigits(QStringLiteral("12"), 5, s), QStringLiteral("12"));
}

} // namespace
