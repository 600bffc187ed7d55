// The mhchem converters: formulas, equations, arrows, bonds and physical
// quantities as LaTeX text, then the commands through the macro engine and
// the parser.

#include "ivra_latex/src/macros/extensions/mhchem.h"
#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/parser/parser.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

using Case = test::OutputCase;
using test::caseName;

class CeToTex : public testing::TestWithParam<Case> {};

TEST_P(CeToTex, ConvertsFormula)
{
    const Case &c = GetParam();
    EXPECT_EQ(ceToTex(QString::fromUtf8(c.input)).toStdString(), std::string(c.output)) << c.input;
}

// A number before a formula is an amount followed by a thin space, as in 2H2O, while digits after
// an atom become its subscript; with a charge in between, as in Na+2, an empty group carries the
// subscript. A minus after an atom is a charge at the end, before a lowercase letter or before a
// state such as (aq), and a bond before a capital, a bracket, a group or a command. Without a base
// it stays a plain minus. A brace left open is closed in the output, but after a command such as
// \alpha it is copied.
INSTANTIATE_TEST_SUITE_P(
    Formulas, CeToTex,
    testing::Values(
        Case{"Empty", "", ""},
        Case{"BlanksOnly", "  \t\n ", ""},
        Case{"ElementsShareOneMathrm", "NaCl", R"(\mathrm{NaCl})"},
        Case{"Water", "H2O", R"(\mathrm{H}_{2}\mathrm{O})"},
        Case{"Coefficient", "2H2O", R"(2\,\mathrm{H}_{2}\mathrm{O})"},
        Case{"DecimalCoefficient", "0.5H2", R"(0.5\,\mathrm{H}_{2})"},
        Case{"FractionCoefficient", "1/2H2O", R"(\frac{1}{2}\,\mathrm{H}_{2}\mathrm{O})"},
        Case{"LetterFractionCoefficient", "n/2H2O", R"(\frac{\mathrm{n}}{2}\,\mathrm{H}_{2}\mathrm{O})"},
        Case{"ParenthesisedAmount", "(2n+1)H2O", R"((2\mathrm{n}+1)\,\mathrm{H}_{2}\mathrm{O})"},
        Case{"ParenthesisedAmountMinus", "(n-1)H2O", R"((\mathrm{n}\text{-}1)\,\mathrm{H}_{2}\mathrm{O})"},
        Case{"NumberAloneNoThinSpace", "5", "5"},
        Case{"NumberThenGroup", "5(2)", R"(5\,(2))"},
        Case{"NumberThenCharge", "2+", R"(2\,+)"},
        Case{"StateAlone", "(aq)", R"((\mathrm{aq}))"},
        Case{"Ammonia", "NH4+ + OH- <=> NH3 + H2O",
             R"(\mathrm{NH}_{4}^{+} + \mathrm{OH}^{-} \xrightleftharpoons{} \mathrm{NH}_{3} + \mathrm{H}_{2}\mathrm{O})"},
        Case{"SubscriptAfterCharge", "Na+2", R"(\mathrm{Na}^{+}{}_{2})"},
        Case{"EmptySuperscript", "X^", R"(\mathrm{X}^{})"},
        Case{"MinusWordAlone", "-", "-"},
        Case{"PlusWordAlone", "+", "+"},
        Case{"EqualsWordAlone", "=", "="},
        Case{"DownArrowWord", "v", R"(\downarrow)"},
        Case{"DownArrowParenthesised", "(v)", R"(\downarrow)"},
        Case{"UpArrowWord", "^", R"(\uparrow)"},
        Case{"UpArrowParenthesised", "(^)", R"(\uparrow)"},
        Case{"EllipsisWord", "...", R"(\ldots)"},
        Case{"AmpersandWord", "&", "&"},
        Case{"LineBreakWord", R"(A \\ B)", R"(\mathrm{A} \\ \mathrm{B})"},
        Case{"ChargeBeforeLowercase", "H-c", R"(\mathrm{H}^{-}\mathrm{c})"},
        Case{"BondBeforeBracket", "A-[B]", R"(\mathrm{A}{-}\lbrack \mathrm{B}\rbrack )"},
        Case{"ChargeAtEnd", "Cl-", R"(\mathrm{Cl}^{-})"},
        Case{"SingleBond", "CH3-CH3", R"(\mathrm{CH}_{3}{-}\mathrm{CH}_{3})"},
        Case{"ChargeBeforeState", "Cl-(aq)", R"(\mathrm{Cl}^{-}(\mathrm{aq}))"},
        Case{"BondBeforeGroup", "C-(CH3)3", R"(\mathrm{C}{-}(\mathrm{CH}_{3})_{3})"},
        Case{"BondBeforeCommand", R"(A-\alpha)", R"(\mathrm{A}{-}\alpha)"},
        Case{"LeadingMinusNoBase", "-A", R"(-\mathrm{A})"},
        Case{"DoubleAndTripleBond", "O=C#N", R"(\mathrm{O}{=}\mathrm{C}{\equiv}\mathrm{N})"},
        Case{"Tilde", "A~B", R"(\mathrm{A}{\sim}\mathrm{B})"},
        Case{"RomanInParentheses", "Fe(III)", R"(\mathrm{Fe}(\mathrm{III}))"},
        Case{"RomanSuperscript", "Fe^III", R"(\mathrm{Fe}^{\mathrm{III}})"},
        Case{"RomanSuperscriptInBraces", "Fe^{III}", R"(\mathrm{Fe}^{\mathrm{III}})"},
        Case{"TwoRadicalDots", "X^..", R"(\mathrm{X}^{\bullet \bullet})"},
        Case{"RadicalDot", "OH^.", R"(\mathrm{OH}^{\bullet})"},
        Case{"DotsTakeNoDigits", "X^.5", R"(\mathrm{X}^{\bullet}{}_{5})"},
        Case{"SuperscriptTimes", "x^x", R"(\mathrm{x}^{\times})"},
        Case{"Primes", "H2O''", R"(\mathrm{H}_{2}\mathrm{O}^{\prime \prime})"},
        Case{"PrimeWithoutBase", "'", "'"},
        Case{"LetterSubscriptStaysItalic", "K_a", R"(\mathrm{K}_{a})"},
        Case{"SulfateCharge", "SO4^2-", R"(\mathrm{SO}_{4}^{2-})"},
        Case{"NegativeSubscript", "X_-1", R"(\mathrm{X}_{-1})"},
        Case{"NegativeSubscriptMinusSign", "X_−1", R"(\mathrm{X}_{-1})"},
        Case{"Isotope", "^{227}_{90}Th+", R"({}^{227}_{90}\mathrm{Th}^{+})"},
        Case{"ScriptMath", "X^$n+$", R"(\mathrm{X}^{n+})"},
        Case{"ScriptCommand", R"(X_\alpha)", R"(\mathrm{X}_{\alpha})"},
        Case{"ScriptBracePrime", "X^{a'}", R"(\mathrm{X}^{a\prime })"},
        Case{"ScriptBraceDollars", "X^{$a$b}", R"(\mathrm{X}^{ab})"},
        Case{"ScriptTakesOneOtherChunk", "X_*", R"(\mathrm{X}_{*})"},
        Case{"PercentWord", "5 %", R"(5 \%)"},
        Case{"StarIsCdot", "a*b", R"(\mathrm{a}\cdot \mathrm{b})"},
        Case{"DotIsCdot", "A.B", R"(\mathrm{A}\cdot \mathrm{B})"},
        Case{"MiddleDotIsCdot", "CuSO4·5H2O", R"(\mathrm{CuSO}_{4}\cdot 5\mathrm{H}_{2}\mathrm{O})"},
        Case{"OtherCharacterUnchanged", "A<B", R"(\mathrm{A}<\mathrm{B})"},
        Case{"SurrogatePairIsOneChunk", "A😀2", "\\mathrm{A}😀2"},
        Case{"GroupWithSubscript", "(CH3)3C", R"((\mathrm{CH}_{3})_{3}\mathrm{C})"},
        Case{"ComplexIon", "[Cu(NH3)4]^2+", R"(\lbrack \mathrm{Cu}(\mathrm{NH}_{3})_{4}\rbrack ^{2+})"},
        Case{"UnclosedGroup", "((CH3)", R"(((\mathrm{CH}_{3}))"},
        Case{"UnclosedState", "NaCl(aq", R"(\mathrm{NaCl}(\mathrm{aq}))"},
        Case{"StrayClosingParenthesis", "A)", R"(\mathrm{A}))"},
        Case{"StrayClosingBracket", "A]", R"(\mathrm{A}])"},
        Case{"BraceTextWithBlank", "{Gluconic Acid}", R"(\text{Gluconic Acid})"},
        Case{"BraceConverted", "{Ph}", R"({\mathrm{Ph}})"},
        Case{"EmptyBrace", "A{}2", R"(\mathrm{A}{}_{2})"},
        Case{"UnclosedBrace", "{a{b}", R"({\mathrm{a}{\mathrm{b}}})"},
        Case{"UnclosedBraceNoClose", "{ab", R"({\mathrm{ab}})"},
        Case{"MathChunk", "$\\alpha$2", R"(\alpha_{2})"},
        Case{"UnclosedMath", "A $x", R"(\mathrm{A} x)"},
        Case{"CommandTakesSubscript", R"(\alpha2)", R"(\alpha_{2})"},
        Case{"FractionCommandNoAmount", R"(\frac{1}{2}H2O)", R"(\frac{1}{2}\mathrm{H}_{2}\mathrm{O})"},
        Case{"FractionConvertsParts", R"(\frac{H2O}{2})", R"(\frac{\mathrm{H}_{2}\mathrm{O}}{2})"},
        Case{"FractionThreeGroupsUnchanged", R"(\frac{a}{b}{c})", R"(\frac{a}{b}{c})"},
        Case{"FractionOneGroupUnchanged", R"(\frac{a})", R"(\frac{a})"},
        Case{"BondDouble", R"(\bond{=})", R"({=})"},
        Case{"BondUnknownIsSingle", R"(\bond{?})", R"({-})"},
        Case{"BondBareIsSingle", R"(A\bond B)", R"(\mathrm{A}{-} \mathrm{B})"},
        Case{"BondTrimmed", R"(\bond{ # })", R"({\equiv})"},
        Case{"BondOrderThree", R"(\bond{3})", R"({\equiv})"},
        Case{"BondDots", R"(\bond{...})", R"({{\cdot}{\cdot}{\cdot}})"},
        Case{"BondFourDots", R"(\bond{....})", R"({{\cdot}{\cdot}{\cdot}{\cdot}})"},
        Case{"BondArrow", R"(\bond{->})", R"({\rightarrow})"},
        Case{"BondBackArrow", R"(\bond{<-})", R"({\leftarrow})"},
        Case{"BondX", R"(\bond{x})", R"({-})"},
        Case{"StrayBracketBetweenWords", "A ] B", R"(\mathrm{A} ] \mathrm{B})"},
        Case{"UnclosedBracketKeepsBlanks", "[A B", R"(\lbrack \mathrm{AB})"},
        Case{"CommandWithUnclosedGroup", R"(\alpha{x y)", R"(\alpha{x y)"},
        Case{"CommandWithGroupsThenSubscript", R"(\mathrm{x}2)", R"(\mathrm{x}_{2})"},
        Case{"ControlSymbolCommand", R"(A\,B)", R"(\mathrm{A}\,\mathrm{B})"},
        Case{"TabsAndNewlinesSplitWords", "A\t+\nB", R"(\mathrm{A} + \mathrm{B})"}),
    caseName);

// The first bracket goes above the arrow and the second below, so in ->[H2O][heat] the heat lands
// in the optional argument of \xrightarrow. Labels are converted as formulas themselves. Longer
// signs must be recognised before the shorter ones they contain: <=>> must not be read as <=> and
// a stray >. After an arrow a digit starts a number rather than a subscript, and a label that
// never closes takes the rest of the input.
INSTANTIATE_TEST_SUITE_P(
    Arrows, CeToTex,
    testing::Values(
        Case{"ArrowAlone", "->", R"(\xrightarrow{})"},
        Case{"ArrowEmptyLabel", "->[]", R"(\xrightarrow{})"},
        Case{"ArrowOnlyBelow", "->[][below]", R"(\xrightarrow[\mathrm{below}]{})"},
        Case{"ArrowTwoLabels", "A ->[H2O][heat] B",
             R"(\mathrm{A} \xrightarrow[\mathrm{heat}]{\mathrm{H}_{2}\mathrm{O}} \mathrm{B})"},
        Case{"ArrowPlain", "A -> B", R"(\mathrm{A} \xrightarrow{} \mathrm{B})"},
        Case{"RightEquilibrium", "A <=>> B", R"(\mathrm{A} \xrightequilibrium{} \mathrm{B})"},
        Case{"LeftEquilibrium", "A <<=> B", R"(\mathrm{A} \xleftequilibrium{} \mathrm{B})"},
        Case{"LeftRightArrows", "A <--> B", R"(\mathrm{A} \xrightleftarrows{} \mathrm{B})"},
        Case{"Harpoons", "A <=> B", R"(\mathrm{A} \xrightleftharpoons{} \mathrm{B})"},
        Case{"Resonance", "A <-> B", R"(\mathrm{A} \xleftrightarrow{} \mathrm{B})"},
        Case{"LeftArrow", "A <- B", R"(\mathrm{A} \xleftarrow{} \mathrm{B})"},
        Case{"MathLabel", "A ->[$\\Delta$] B", R"(\mathrm{A} \xrightarrow{\Delta} \mathrm{B})"},
        Case{"LabelWithBlank", "A ->[in water] B", R"(\mathrm{A} \xrightarrow{\mathrm{in} \mathrm{water}} \mathrm{B})"},
        Case{"ArrowInsideWord", "A->B", R"(\mathrm{A}\xrightarrow{}\mathrm{B})"},
        Case{"DigitAfterArrowIsNumber", "->2", R"(\xrightarrow{}2)"},
        Case{"NestedBracketsInLabel", "->[[A]]", R"(\xrightarrow{\lbrack \mathrm{A}\rbrack })"},
        Case{"UnclosedLabelTakesRest", "->[A B", R"(\xrightarrow{\mathrm{A} \mathrm{B}})"},
        Case{"BraceInLabel", "->[{x y}]", R"(\xrightarrow{\text{x y}})"},
        Case{"LoneLessThan", "<", "<"}),
    caseName);

class PuToTex : public testing::TestWithParam<Case> {};

TEST_P(PuToTex, ConvertsQuantity)
{
    const Case &c = GetParam();
    EXPECT_EQ(puToTex(QString::fromUtf8(c.input)).toStdString(), std::string(c.output)) << c.input;
}

// An exponent marker counts only when digits follow it: 1.2e3 gives 10^{3}, but 5e is 5 with the
// unit e. The markers e and * write \cdot, while E, x and × write \times. A digit after a unit is
// its power, as m2 gives m^{2}, unless a decimal follows, as in m2.5. A double slash builds a
// fraction whose denominator runs over blanks, so J//mol K puts both units below; a single slash
// is kept. Two blanks between units give two thin spaces, while leading blanks give none.
INSTANTIATE_TEST_SUITE_P(
    Quantities, PuToTex,
    testing::Values(
        Case{"Kilograms", "5 kg", R"(5\,\mathrm{kg})"},
        Case{"ExponentE", "1.2e3 kJ", R"(1.2\cdot 10^{3}\,\mathrm{kJ})"},
        Case{"ExponentCapitalE", "1.2E3 kJ", R"(1.2\times 10^{3}\,\mathrm{kJ})"},
        Case{"ExponentStar", "3*10^8 m/s", R"(3\cdot 10^{8}\,\mathrm{m}/\mathrm{s})"},
        Case{"ExponentX", "3x10^8 m", R"(3\times 10^{8}\,\mathrm{m})"},
        Case{"ExponentTimesSign", "3 × 10^-8 m", R"(3\times 10^{-8}\,\mathrm{m})"},
        Case{"ExponentStarBlanks", "3 * 10^ 8", R"(3\cdot 10^{8})"},
        Case{"DecimalComma", "10,5 cm^2", R"(10{,}5\,\mathrm{cm}^{2})"},
        Case{"Uncertainty", "12.5(3) kg", R"(12.5(3)\,\mathrm{kg})"},
        Case{"Avogadro", "6.02e23 mol-1", R"(6.02\cdot 10^{23}\,\mathrm{mol}^{-1})"},
        Case{"NumberOnly", "5", "5"},
        Case{"MarkerWithoutDigitsIsUnit", "5e", R"(5\,\mathrm{e})"},
        Case{"UnitsOnly", "abc", R"(\mathrm{abc})"},
        Case{"Percent", "50 %", R"(50\,\mathrm{\%})"},
        Case{"TwoBlanksTwoSpaces", "J  K-1", R"(\mathrm{J}\,\,\mathrm{K}^{-1})"},
        Case{"UnitFraction", "kJ//mol", R"(\frac{\mathrm{kJ}}{\mathrm{mol}})"},
        Case{"UnitFractionWithBlank", "J//mol K", R"(\frac{\mathrm{J}}{\mathrm{mol}\,\mathrm{K}})"},
        Case{"Micro", "25 \\mu m", R"(25\,\mathrm{\mu}\,\mathrm{m})"},
        Case{"MinusSignKept", "−5 m", "−5\\,\\mathrm{m}"},
        Case{"PlusSign", "+5 m", R"(+5\,\mathrm{m})"},
        Case{"ProductDot", "kg.m2", R"(\mathrm{kg}\cdot \mathrm{m}^{2})"},
        Case{"ParenthesisedUnits", "J/(mol*K)", R"(\mathrm{J}/(\mathrm{mol}\cdot \mathrm{K}))"},
        Case{"MiddleDot", "N·m", R"(\mathrm{N}\cdot \mathrm{m})"},
        Case{"DecimalAfterUnitIsNoExponent", "m2.5", R"(\mathrm{m}2\cdot 5)"},
        Case{"CaretWithoutInteger", "m^x", R"(\mathrm{m}^\mathrm{x})"},
        Case{"SpecialUnitLetters", "5 µΩ", "5\\,\\mathrm{µΩ}"},
        Case{"Angstrom", "1 Å", "1\\,\\mathrm{Å}"},
        Case{"Degree", "20 °C", "20\\,\\mathrm{°C}"},
        Case{"ControlSymbolKept", "5 \\%", R"(5\,\%)"},
        Case{"EscapedBraceStaysBalanced", "5 \\{m", R"(5\,\{\mathrm{m})"},
        Case{"LoneBackslashDropped", "5 m\\", R"(5\,\mathrm{m})"},
        Case{"LineBreakDropped", "m\\\\s", R"(\mathrm{m}\mathrm{s})"},
        Case{"LeadingBlanks", "  7 s", R"(7\,\mathrm{s})"}),
    caseName);

class CeAligned : public testing::TestWithParam<Case> {};

TEST_P(CeAligned, SplitsAtAlignment)
{
    const Case &c = GetParam();
    EXPECT_EQ(ceAligned(QString::fromUtf8(c.input)).toStdString(), std::string(c.output)) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, CeAligned,
    testing::Values(Case{"NoSeparator", "H2O", R"({\mathrm{H}_{2}\mathrm{O}})"},
                    Case{"Empty", "", "{}"},
                    Case{"AmpersandAndBreak", R"(A &-> B \\ C)", R"({\mathrm{A}}&{\xrightarrow{} \mathrm{B}}\\{\mathrm{C}})"},
                    Case{"NoSplitInBraces", "{A & B}", R"({\text{A & B}})"},
                    Case{"NoSplitInMath", "$a&b$ & c", R"({a&b}&{\mathrm{c}})"},
                    Case{"BreakWithSpacing", R"(A &= B \\[2pt] C)", R"({\mathrm{A}}&{= \mathrm{B}}\\[2pt]{\mathrm{C}})"},
                    Case{"BreakWithUnclosedBracket", R"(A \\[2pt C)", R"({\mathrm{A}}\\{\lbrack 2\,\mathrm{ptC}})"},
                    Case{"EscapedAmpersand", R"(A \& B)", R"({\mathrm{A} \& \mathrm{B}})"},
                    Case{"UnclosedBraceStopsSplitting", "{A & B", R"({\text{A & B}})"},
                    Case{"StrayCloseBrace", "} A & B", R"({} \mathrm{A}}&{\mathrm{B}})"},
                    Case{"TrailingBackslash", "A\\", R"({\mathrm{A}\})"}),
    caseName);

class CeSplit : public testing::TestWithParam<Case> {};

TEST_P(CeSplit, SplitsAtPatterns)
{
    const Case &c = GetParam();
    const QString input = QString::fromUtf8(c.input);
    // The first bar separates the pairs from the formula, so no pattern or replacement can contain
    // one. Each case needs a bar, since indexOf() would give -1 without it.
    const qsizetype bar = input.indexOf(u'|');
    // With the bar at 0, as in |H2O, the pairs are empty and the formula is what follows.
    EXPECT_EQ(ceSplit(input.left(bar), input.mid(bar + 1)).toStdString(), std::string(c.output)) << c.input;
}

// Groups are read two at a time as pattern and replacement; a last group without a partner, or one
// that never closes, is ignored. At one position the earlier pair wins: with - before ->, A->B
// splits at the - and leaves >B. Patterns are trimmed, and a blank one never matches, since an
// empty pattern would match everywhere. \& in a pattern stands for &. Replacements go between the
// braced pieces without being converted.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CeSplit,
    testing::Values(Case{"PlusAndArrow", R"({+}{\quad+\quad}{->}{\longrightarrow}|A+B->C)",
                         R"({\mathrm{A}}\quad+\quad{\mathrm{B}}\longrightarrow{\mathrm{C}})"},
                    Case{"EscapedPattern", R"({\&}{X}|a&b)", R"({\mathrm{a}}X{\mathrm{b}})"},
                    Case{"FirstPairWins", R"({-}{1}{->}{2}|A->B)", R"({\mathrm{A}}1{>\mathrm{B}})"},
                    Case{"OddGroupIgnored", R"({+}{P}{-}|A+B-C)", R"({\mathrm{A}}P{\mathrm{B}{-}\mathrm{C}})"},
                    Case{"EmptyPatternNeverMatches", R"({ }{X}|A B)", R"({\mathrm{A} \mathrm{B}})"},
                    Case{"PatternTrimmed", R"({ + }{P}|A+B)", R"({\mathrm{A}}P{\mathrm{B}})"},
                    Case{"UnclosedGroupDropped", R"({+}{P}{-|A+B-C)", R"({\mathrm{A}}P{\mathrm{B}{-}\mathrm{C}})"},
                    Case{"NoPairs", R"(|H2O)", R"({\mathrm{H}_{2}\mathrm{O}})"}),
    caseName);

// The commands through the macro engine.
QString mhchemExpandedOnce(const QString &input)
{
    // The command is looked up in the mhchem table and expanded a single step, so arrows such as
    // \xrightleftharpoons stay in the output as commands.
    return test::expandOnce(input, mhchem().map).text;
}

class MhchemCommand : public testing::TestWithParam<Case> {};

TEST_P(MhchemCommand, ExpandsToText)
{
    const Case &c = GetParam();
    EXPECT_EQ(mhchemExpandedOnce(QString::fromUtf8(c.input)).toStdString(), std::string(c.output)) << c.input;
}

// The result is braced so that it acts as one unit in the formula around it. With an & in \ce the
// braces go round each piece instead, because TeX does not align at an & inside a group. \pu adds
// its braces even when the result already ends in one. \mhchemoptions consumes its argument and
// leaves nothing. The \long arrows expand to a finished relation with an empty label, while
// \xRightleftharpoons becomes just another command name, which leaves any label arguments in the
// input.
INSTANTIATE_TEST_SUITE_P(
    Commands, MhchemCommand,
    testing::Values(
        Case{"Ce", R"(\ce{H2O})", R"({\mathrm{H}_{2}\mathrm{O}})"},
        Case{"CeEmpty", R"(\ce{})", R"({})"},
        Case{"CeeSameAsCe", R"(\cee{H2O})", R"({\mathrm{H}_{2}\mathrm{O}})"},
        Case{"CfIgnoresOptions", R"(\cf[anything]{H2O})", R"({\mathrm{H}_{2}\mathrm{O}})"},
        Case{"CeAligned", R"(\ce{A &-> B})", R"({\mathrm{A}}&{\xrightarrow{} \mathrm{B}})"},
        Case{"Cesplit", R"(\cesplit{{\&}{X}}{a&b})", R"({\mathrm{a}}X{\mathrm{b}})"},
        Case{"PuGrouped", R"(\pu{5 kg})", R"({5\,\mathrm{kg}})"},
        Case{"PuGroupedEvenWhenEndingInBrace", R"(\pu{kJ//mol})", R"({\frac{\mathrm{kJ}}{\mathrm{mol}}})"},
        Case{"Mhchemoptions", R"(\mhchemoptions{arrows=pgf}x)", R"(x)"},
        Case{"LongRightleftharpoons", R"(\longrightleftharpoons)", R"(\mathrel{\xrightleftharpoons{}})"},
        Case{"LongRightleftharpoonsCapital", R"(\longRightleftharpoons)", R"(\mathrel{\xrightequilibrium{}})"},
        Case{"LongLeftrightharpoons", R"(\longLeftrightharpoons)", R"(\mathrel{\xleftequilibrium{}})"},
        Case{"Longleftrightarrows", R"(\longleftrightarrows)", R"(\mathrel{\xrightleftarrows{}})"},
        Case{"XRightleftharpoons", R"(\xRightleftharpoons)", R"(\xrightequilibrium)"},
        Case{"XLeftrightharpoons", R"(\xLeftrightharpoons)", R"(\xleftequilibrium)"}),
    caseName);

TEST(Mhchem, TableHoldsThirteenCommands)
{
    // Both counts have to be raised together when a command is added; the list could hold a name
    // twice, the map could not.
    EXPECT_EQ(mhchem().names.size(), 13);
    EXPECT_EQ(mhchem().map->size(), 13);
}

TEST(Mhchem, TripledashIsTheTildeBond)
{
    const QString dash = bondText(QStringLiteral("~"));
    // The beginning alone is fixed here, so the rest of the drawing can change without touching
    // this test.
    EXPECT_TRUE(dash.startsWith(QStringLiteral("{\\vphantom{-}\\raisebox{0.13em}")));
    EXPECT_EQ(ceToTex(QStringLiteral("\\bond{~}")), dash);
    // The dash is lexed and written back before comparing, because text() decides for itself where
    // a space follows a control word, and the raw string might differ from it in spacing alone.
    EXPECT_EQ(mhchemExpandedOnce(QStringLiteral("\\tripledash")), text(*lexed(dash)));
}

TEST(Mhchem, StackedBondsShareTheTripleDash)
{
    // Taken from the function itself, so the checks below hold for whatever drawing the ~ bond
    // has.
    const QString dash = bondText(QStringLiteral("~"));
    EXPECT_EQ(bondText(QStringLiteral("~--")), bondText(QStringLiteral("~=")));
    // Each of these stacked forms has to contain the whole dash text; the key is printed because
    // the loop shares one check.
    for (const char *key : {"~-", "~--", "-~-"}) EXPECT_TRUE(bondText(QString::fromLatin1(key)).contains(dash)) << key;
    EXPECT_EQ(bondText(QStringLiteral("1")), bondText(QStringLiteral("-")));
    EXPECT_EQ(bondText(QStringLiteral("2")), bondText(QStringLiteral("=")));
    // An unknown name falls back to the single bond rather than to empty text.
    EXPECT_EQ(bondText(QStringLiteral("nope")), QStringLiteral("{-}"));
}

// Nesting past the limit is written as it stands, quickly and without
// exhausting the stack.
TEST(Mhchem, DeepNestingPassesThrough)
{
    for (const auto &[open, close] : {std::pair{u'(', u')'}, std::pair{u'{', u'}'}, std::pair{u'[', u']'}}) {
        // A converter that recursed to the bottom would need a nested call for each of the 100000
        // levels, enough to exhaust a usual stack.
        const QString deep = QString(100000, open) + u'H' + QString(100000, close);
        const QString converted = ceToTex(deep);
        // A long run of openers shows that the inner part was copied. For [ this says most, as a
        // converted one is written \lbrack.
        EXPECT_TRUE(converted.contains(QString(1000, open))) << char(open);
        EXPECT_FALSE(converted.isEmpty());
        // Here no opener has a partner, so the search for one cannot succeed; the check is that a
        // result still comes back.
        const QString unclosed = QString(100000, open) + u'H';
        EXPECT_FALSE(ceToTex(unclosed).isEmpty());
    }
    // Labels nest too: each one holds the next arrow and none closes. The start of the result
    // shows that the outer levels are still converted when the input goes far deeper.
    const QString labels = QStringLiteral("->[").repeated(5000);
    EXPECT_TRUE(ceToTex(labels).startsWith(QStringLiteral("\\xrightarrow{\\xrightarrow{")));
    QString fractions = QStringLiteral("H");
    // Built from the inside out: each round makes the text so far the numerator of a new fraction,
    // which ends in 2000 levels.
    for (int i = 0; i < 2000; ++i) fractions = QStringLiteral("\\frac{") + fractions + QStringLiteral("}{2}");
    EXPECT_TRUE(ceToTex(fractions).startsWith(QStringLiteral("\\frac{\\frac{")));
}

TEST(Mhchem, ShallowNestingIsConverted)
{
    // A hundred levels have to stay within the limit, since the H2 in the middle must still get
    // its subscript. A changed limit must leave this depth converted and still report the 300
    // levels of DeepNestingInAFormulaIsReported.
    const QString nested = QString(100, u'(') + QStringLiteral("H2") + QString(100, u')');
    EXPECT_EQ(ceToTex(nested), QString(100, u'(') + QStringLiteral("\\mathrm{H}_{2}") + QString(100, u')'));
}

TEST(Mhchem, LongEquationsStayLinear)
{
    // Many dashes before parentheses that never close: the state look-ahead
    // is bounded.
    const QString dashes = QStringLiteral("A-(").repeated(20000);
    // The input has 20000 times 3, or 60000, characters, so work that grew with the square of the
    // length would take thousands of millions of steps. No time is asserted; it would show as a
    // very slow run.
    EXPECT_FALSE(ceToTex(dashes).isEmpty());
    // Line breaks with spacing brackets that never close.
    const QString breaks = QStringLiteral("A\\\\[").repeated(50000) + QStringLiteral("]");
    // The single ] at the very end closes the first bracket, so the first break takes a spacing
    // argument and the output goes on with [.
    EXPECT_TRUE(ceAligned(breaks).startsWith(QStringLiteral("{\\mathrm{A}}\\\\[")));
    // With no ] at all the bracket is ordinary input, and the brace after the break opens the next
    // piece. Searching to the end afresh at each of the 50000 breaks would be quadratic.
    EXPECT_TRUE(ceAligned(QStringLiteral("A\\\\[").repeated(50000)).startsWith(QStringLiteral("{\\mathrm{A}}\\\\{")));
    const QString equation = QStringLiteral("2H2 + O2 -> 2H2O ").repeated(2000);
    // Checking the end shows that the last equation was converted in full and that its trailing
    // blank left nothing behind.
    EXPECT_TRUE(ceToTex(equation).endsWith(QStringLiteral("2\\,\\mathrm{H}_{2}\\mathrm{O}")));
}

TEST(Mhchem, ParsesLikeItsConversion)
{
    // Both sides are parsed with the same emulations and the dump includes the diagnostics, so a
    // command that gives the right tree with an extra message also fails.
    EXPECT_EQ(test::emulatedDumpOf(QStringLiteral("\\ce{2H2 + O2 ->[\\Delta] 2H2O}")),
              test::emulatedDumpOf(QStringLiteral("{2\\,\\mathrm{H}_{2} + \\mathrm{O}_{2} \\xrightarrow{\\Delta} "
                                    "2\\,\\mathrm{H}_{2}\\mathrm{O}}")));
    EXPECT_EQ(test::emulatedDumpOf(QStringLiteral("\\pu{1.2e3 kJ//mol}")),
              test::emulatedDumpOf(QStringLiteral("{1.2\\cdot 10^{3}\\,\\frac{\\mathrm{kJ}}{\\mathrm{mol}}}")));
    EXPECT_FALSE(test::emulatedDumpOf(QStringLiteral("\\ce{A <=>> B}")).contains(QStringLiteral("error")));
}

TEST(Mhchem, InTextTheConversionIsSetAsMath)
{
    // A formula in text (in \text, in a tabular cell, first or later in the
    // cell) parses as the conversion set in math there, not as literal
    // underscores.
    EXPECT_EQ(test::emulatedDumpOf(QStringLiteral("\\text{\\ce{H2O}}")),
              test::emulatedDumpOf(QStringLiteral("\\text{${\\mathrm{H}_{2}\\mathrm{O}}$}")));
    // A tabular cell is text as well, so the conversion has to bring its own math there too.
    EXPECT_EQ(test::emulatedDumpOf(QStringLiteral("\\begin{tabular}{c}\\ce{H2O}\\end{tabular}")),
              test::emulatedDumpOf(QStringLiteral("\\begin{tabular}{c}${\\mathrm{H}_{2}\\mathrm{O}}$\\end{tabular}")));
    // The letter in front puts the command in the middle of a cell, where text has already begun.
    EXPECT_EQ(test::emulatedDumpOf(QStringLiteral("\\begin{tabular}{c}a \\ce{H2O}\\end{tabular}")),
              test::emulatedDumpOf(QStringLiteral("\\begin{tabular}{c}a ${\\mathrm{H}_{2}\\mathrm{O}}$\\end{tabular}")));
    // The equalities above would hold if both sides went wrong alike, so the literal underscore is
    // ruled out separately.
    EXPECT_FALSE(test::emulatedDumpOf(QStringLiteral("\\text{\\ce{H2O}}")).contains(QStringLiteral("text=\"_\"")));
    // Unfinished, the math stays open to the end.
    EXPECT_FALSE(test::emulatedDumpOf(QStringLiteral("\\text{\\ce{H2")).contains(QStringLiteral("text=\"_\"")));
}

TEST(Mhchem, DeepNestingInAFormulaIsReported)
{
    const QString formula = QStringLiteral("\\ce{") + QString(300, u'(') + u'H' + QString(300, u')') + u'}';
    // The name can be found in the dump because emulatedDumpOf() adds each diagnostic after the
    // tree.
    EXPECT_TRUE(test::emulatedDumpOf(formula).contains(QStringLiteral("chemNesting")));
    // One level must not raise it, so the diagnostic marks the depth and not the mere use of a
    // group.
    EXPECT_FALSE(test::emulatedDumpOf(QStringLiteral("\\ce{(H)}")).contains(QStringLiteral("chemNesting")));
}

} // namespace
