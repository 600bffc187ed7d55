// siunitx settings: the key=value reader, legacy aliases, typed readers,
// declarations and the settings in force under TeX grouping.

#include "ivra_latex/src/macros/extensions/siunitx_options.h"

#include <gtest/gtest.h>

using namespace ivra::latex::extensions;

namespace {

// Tests the settings from raw text up to typed values. The reader splits an option text into keys
// and optional values, apply translates legacy names and stores the result in order, and integer,
// flag and perModeKind interpret what is stored. SiOptions acts as a value: apply and the declare
// functions return a new object and leave the old one as it was, which the later tests check
// through identity and shared maps. The table-driven suites share one case type that pairs an
// input text with its expected output.
QString dump(const std::vector<std::pair<QString, std::optional<QString>>> &pairs)
{
    QStringList parts;
    // Angle brackets mark a value that is present, so "a=" dumps as a=<> and a bare "a" as just a.
    // apply depends on this difference, as a bare key is stored as true.
    for (const auto &[k, v] : pairs) parts << (v ? k + u'=' + u'<' + *v + u'>' : k);
    return parts.join(u';');
}

struct OptionTextCase {
    const char *name;
    const char *input;
    const char *output;
};

// Makes GoogleTest show the case name in its messages instead of the raw bytes of the struct.
void PrintTo(const OptionTextCase &c, std::ostream *out)
{
    *out << c.name;
}

// The case names become part of the test names, so they have to be unique within each suite and
// free of punctuation.
std::string textCaseName(const testing::TestParamInfo<OptionTextCase> &info)
{
    return info.param.name;
}

class KeyValues : public testing::TestWithParam<OptionTextCase> {};

TEST_P(KeyValues, SplitsItems)
{
    EXPECT_EQ(dump(siKeyValues(QString::fromUtf8(GetParam().input))).toStdString(), GetParam().output);
}

// Commas and equals signs inside braces do not split, so {x,y} is one value and {a=b} one bare
// key. Only the first equals sign divides an item: a=b=c has the value b=c. After an unmatched
// closing brace neither sign splits any more, and "a}=1,b=2" comes out whole as a single bare key.
// Empty items between commas vanish.
INSTANTIATE_TEST_SUITE_P(
    Reader, KeyValues,
    testing::Values(OptionTextCase{"KeysValuesAndBareKey", "a=1, b = {x,y} ,c", "a=<1>;b=<x,y>;c"},
                    OptionTextCase{"EqualsInBraces", "a={=}", "a=<=>"}, OptionTextCase{"OnlyCommas", ",,", ""},
                    OptionTextCase{"SecondEqualsKept", "a=b=c", "a=<b=c>"},
                    OptionTextCase{"EqualsInsideBracedKey", "{a=b}", "{a=b}"},
                    OptionTextCase{"UnmatchedCloseJoinsItems", "a}=1,b=2", "a}=1,b=2"},
                    OptionTextCase{"EmptyValue", "a=", "a=<>"}),
    textCaseName);

class Unbrace : public testing::TestWithParam<OptionTextCase> {};

TEST_P(Unbrace, RemovesOuterPair)
{
    EXPECT_EQ(siUnbrace(QString::fromUtf8(GetParam().input)).toStdString(), GetParam().output);
}

// Space outside the braces is trimmed, but space inside the removed pair stays. One call takes off
// a single pair, so {{a}} gives {a}. In {a}{b} the first and last brace do not belong together,
// and both groups are kept.
INSTANTIATE_TEST_SUITE_P(Reader, Unbrace,
                         testing::Values(OptionTextCase{"TwoGroups", " {a}{b} ", "{a}{b}"}, OptionTextCase{"OneGroup", "{ab}", "ab"},
                                         OptionTextCase{"InnerSpaceKept", "{ x }", " x "}, OptionTextCase{"LoneBrace", "{", "{"},
                                         OptionTextCase{"Nested", "{{a}}", "{a}"}, OptionTextCase{"Plain", "abc", "abc"}),
                         textCaseName);

// Applying an option text: the keys stored, in order, as key=value.
class Apply : public testing::TestWithParam<OptionTextCase> {};

TEST_P(Apply, StoresNormalisedKeys)
{
    const SiOptions s = SiOptions().apply(QString::fromUtf8(GetParam().input));
    QStringList parts;
    // The key list gives the order and the map the values, so both have to agree for this dump to
    // come out right.
    for (const QString &k : s.values()->keys) parts << k + u'=' + s.values()->map.value(k);
    EXPECT_EQ(parts.join(u';').toStdString(), GetParam().output);
}

// An old name may change the key, the value or both: separate-uncertainty=false is stored as
// uncertainty-mode=compact. One item can also produce two keys, as qualifier-mode=space does. A
// key set twice keeps its first position with the last value, so a=1,b=2,a=3 dumps as a=3;b=2.
// Unknown keys are stored rather than rejected.
INSTANTIATE_TEST_SUITE_P(
    Aliases, Apply,
    testing::Values(
        OptionTextCase{"BareKeyIsTrue", "a=1, b = {x,y} ,c", "a=1;b=x,y;c=true"},
        OptionTextCase{"GroupFourDigits", "group-four-digits", "group-minimum-digits=4"},
        OptionTextCase{"GroupFourDigitsFalse", "group-four-digits= false ", "group-minimum-digits=5"},
        OptionTextCase{"QualifierSpaceGivesTwoKeys", "qualifier-mode=space", "qualifier-mode=phrase;qualifier-phrase=\\ "},
        OptionTextCase{"QualifierBrackets", "qualifier-mode=brackets", "qualifier-mode=bracket"},
        OptionTextCase{"QualifierText", "qualifier-mode=text", "qualifier-mode=combine"},
        OptionTextCase{"InlinePerModeReciprocal", "inline-per-mode=reciprocal", "per-mode=power"},
        OptionTextCase{"ReciprocalPositiveFirst", "display-per-mode=reciprocal-positive-first",
                 "per-mode=power-positive-first"},
        OptionTextCase{"SeparateUncertainty", "separate-uncertainty", "uncertainty-mode=separate"},
        OptionTextCase{"SeparateUncertaintyFalse", "separate-uncertainty=false", "uncertainty-mode=compact"},
        OptionTextCase{"NumberUnitProduct", "number-unit-product=\\;", "quantity-product=\\;"},
        OptionTextCase{"NumberUnitSeparator", "number-unit-separator=~", "quantity-product=~"},
        OptionTextCase{"BracketNumbers", "bracket-numbers=false", "bracket-ambiguous-numbers=false"},
        OptionTextCase{"RetainUnityMantissa", "retain-unity-mantissa=false", "print-unity-mantissa=false"},
        OptionTextCase{"RetainZeroExponent", "retain-zero-exponent", "print-zero-exponent=true"},
        OptionTextCase{"AddIntegerZero", "add-integer-zero=false", "print-zero-integer=false"},
        OptionTextCase{"ZeroDecimalToInteger", "zero-decimal-to-integer", "drop-zero-decimal=true"},
        OptionTextCase{"OmitUncertainty", "omit-uncertainty", "drop-uncertainty=true"},
        OptionTextCase{"ArcSeparator", "arc-separator={\\,}", "angle-separator=\\,"},
        OptionTextCase{"MultiPartUnitsBrackets", "multi-part-units=brackets", "separate-uncertainty-units=bracket"},
        OptionTextCase{"MultiPartUnitsRepeat", "multi-part-units=repeat", "separate-uncertainty-units=repeat"},
        OptionTextCase{"ExplicitSign", "explicit-sign=+", "retain-explicit-plus=true"},
        OptionTextCase{"ExplicitSignEmpty", "explicit-sign=", "retain-explicit-plus=false"},
        OptionTextCase{"ScientificNotation", "scientific-notation", "exponent-mode=scientific"},
        OptionTextCase{"ScientificNotationFalse", "scientific-notation=false", "exponent-mode=input"},
        OptionTextCase{"ScientificNotationOther", "scientific-notation=engineering", "exponent-mode=engineering"},
        OptionTextCase{"ListUnitsBracket", "list-units=bracket", "list-units=brackets"},
        OptionTextCase{"RangeUnitsBracket", "range-units=bracket", "range-units=brackets"},
        OptionTextCase{"ProductUnitsBracket", "product-units=bracket", "product-units=brackets"},
        OptionTextCase{"GroupDigitsTrue", "group-digits=true", "group-digits=all"},
        OptionTextCase{"GroupDigitsFalse", "group-digits=false", "group-digits=none"},
        OptionTextCase{"LaterReplacesInPlace", "a=1,b=2,a=3", "a=3;b=2"},
        OptionTextCase{"UnknownKeyStored", "no-such-key=x", "no-such-key=x"}),
    textCaseName);

TEST(SiOptionsTest, DefaultTableHasNinetyKeys)
{
    // The exact size is pinned, so adding or removing a default means updating this number too.
    EXPECT_EQ(SiOptions::defaultTable().size(), 90u);
    const SiOptions s;
    EXPECT_EQ(s[QStringLiteral("group-separator")], QStringLiteral("\\,"));
    EXPECT_EQ(s[QStringLiteral("zero-symbol")], QStringLiteral("\\mbox{---}"));
    // Reading an unknown key gives an empty string and not an error.
    EXPECT_EQ(s[QStringLiteral("no-such-key")], QString());
    EXPECT_EQ(s.perModeKind(), PerMode::power);
    EXPECT_EQ(s.perMode(), QStringLiteral("power"));
}

TEST(SiOptionsTest, BlankTextReturnsTheIdenticalSettings)
{
    const SiOptions s = SiOptions().apply(QStringLiteral("a=1"));
    // Absent, empty and blank texts all return the very same settings, so applying nothing costs
    // no copy and a comparison by identity still holds.
    EXPECT_TRUE(s.apply(QString()).identical(s));
    EXPECT_TRUE(s.apply(QStringLiteral("   ")).identical(s));
    EXPECT_TRUE(s.apply(std::nullopt).identical(s));
    EXPECT_FALSE(s.apply(QStringLiteral("b=2")).identical(s));
    // The old value is never changed.
    EXPECT_FALSE(s.values()->map.contains(QStringLiteral("b")));
}

TEST(SiOptionsTest, PerModeKindFollowsThePerMode)
{
    // The legacy key is translated first, and the kind then follows from the per-mode it was
    // turned into.
    EXPECT_EQ(SiOptions().apply(QStringLiteral("inline-per-mode=reciprocal")).perModeKind(), PerMode::power);
    const SiOptions repeated = SiOptions().apply(QStringLiteral("per-mode=repeated-symbol"));
    // Several modes share one kind. The kind alone cannot tell repeated-symbol from symbol, which
    // is why perMode still returns the text as written.
    EXPECT_EQ(repeated.perModeKind(), PerMode::symbol);
    EXPECT_EQ(repeated.perMode(), QStringLiteral("repeated-symbol"));
    EXPECT_EQ(SiOptions().apply(QStringLiteral("per-mode=symbol-or-fraction")).perModeKind(), PerMode::symbol);
    EXPECT_EQ(SiOptions().apply(QStringLiteral("per-mode=fraction")).perModeKind(), PerMode::fraction);
    // Within one text the last setting wins, and the kind must follow it.
    EXPECT_EQ(SiOptions().apply(QStringLiteral("per-mode=fraction,per-mode=power")).perModeKind(), PerMode::power);
}

TEST(SiOptionsTest, IntegersAndFlags)
{
    // Writes the value into round-precision and reads it back with 2 as the fallback, so a result
    // of 2 below means that the text was refused.
    auto integer = [](const char *value) {
        return SiOptions().apply(QStringLiteral("round-precision={") + QString::fromUtf8(value) + u'}').integer(
            QStringLiteral("round-precision"), 2);
    };
    EXPECT_EQ(integer("x"), 2);
    EXPECT_EQ(integer(" 3 "), 3);
    EXPECT_EQ(integer("-4"), -4);
    EXPECT_EQ(integer("+5"), 5);
    // Hexadecimal is accepted with or without a sign: 0x1F is 16 + 15 = 31. The prefix without
    // digits is refused.
    EXPECT_EQ(integer("0x1F"), 31);
    EXPECT_EQ(integer("-0x10"), -16);
    EXPECT_EQ(integer("0x"), 2);
    EXPECT_EQ(integer("1.5"), 2);
    EXPECT_EQ(integer("--1"), 2);
    // The largest 64-bit value is still read exactly; one more falls back to 2 instead of wrapping
    // round to a negative number.
    EXPECT_EQ(integer("9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(integer("9223372036854775808"), 2);
    EXPECT_EQ(integer("99999999999999999999999999999999"), 2);
    EXPECT_EQ(integer("0xFFFFFFFFFFFFFFFFFF"), 2);
    // Nothing has been applied here, and the caller's fallback comes back.
    EXPECT_EQ(SiOptions().integer(QStringLiteral("digit-group-first-size"), 7), 7);

    // Flags are compared with their case, so True does not switch one on. A bare key does, because
    // apply stores it as true.
    EXPECT_FALSE(SiOptions().apply(QStringLiteral("bracket-negative-numbers=True")).flag(
        QStringLiteral("bracket-negative-numbers")));
    EXPECT_TRUE(SiOptions().apply(QStringLiteral("bracket-negative-numbers")).flag(
        QStringLiteral("bracket-negative-numbers")));
    EXPECT_TRUE(SiOptions().flag(QStringLiteral("round-pad")));
}

TEST(SiOptionsTest, DeclarationsCopyOnlyTheirMap)
{
    const SiOptions base;
    // The name is trimmed before it is stored, so \foo is found without the surrounding spaces.
    const SiOptions one = base.declareUnit(QStringLiteral(" \\foo "), QStringLiteral("f"), QStringLiteral("per-mode=symbol"));
    EXPECT_EQ(one.units()->map.value(QStringLiteral("\\foo")), QStringLiteral("f"));
    EXPECT_EQ(one.unitOptions()->map.value(QStringLiteral("\\foo")), QStringLiteral("per-mode=symbol"));
    // Compares the map handles, not their contents: declaring a unit leaves the prefixes shared
    // with the base.
    EXPECT_EQ(one.prefixes(), base.prefixes());
    EXPECT_TRUE(base.units()->map.isEmpty());

    // Declaring \foo again without options also removes the options of the earlier declaration;
    // otherwise the new unit would still be set with per-mode=symbol.
    const SiOptions two = one.declareUnit(QStringLiteral("\\foo"), QStringLiteral("g"), std::nullopt);
    EXPECT_EQ(two.units()->map.value(QStringLiteral("\\foo")), QStringLiteral("g"));
    EXPECT_FALSE(two.unitOptions()->map.contains(QStringLiteral("\\foo")));
    // The object from the first declaration keeps its own options, as the second one worked on a
    // copy of the map.
    EXPECT_TRUE(one.unitOptions()->map.contains(QStringLiteral("\\foo")));

    // Each call returns new settings, so the chain has to carry the result along. A power takes
    // two names: \cubic goes before the unit and \cubed after it, stored as pre:3 and post:3 in
    // the same map.
    const SiOptions declared = base.declarePrefix(QStringLiteral("\\kilox"), QStringLiteral("kx"))
                                   .declareQualifier(QStringLiteral("\\q"), QStringLiteral("max"))
                                   .declarePower(QStringLiteral("\\cubic"), QStringLiteral("\\cubed"), QStringLiteral("3"));
    EXPECT_EQ(declared.prefixes()->map.value(QStringLiteral("\\kilox")), QStringLiteral("kx"));
    EXPECT_EQ(declared.qualifiers()->map.value(QStringLiteral("\\q")), QStringLiteral("max"));
    EXPECT_EQ(declared.powers()->map.value(QStringLiteral("\\cubic")), QStringLiteral("pre:3"));
    EXPECT_EQ(declared.powers()->map.value(QStringLiteral("\\cubed")), QStringLiteral("post:3"));
    // Four kinds of declaration later, the key and value settings are still the ones shared with
    // the base.
    EXPECT_EQ(declared.values(), base.values());
}

} // namespace
