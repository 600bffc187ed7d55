// The derivative package: derivatives and differentials expanded once and
// written back as text (a space after a control word shows only before a
// letter), their option language, and the sum of mixed orders.

#include "ivra_latex/src/macros/extensions/derivative.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

// Just the first command takes an expansion step, with the derivative map installed as extensions,
// so a \frac or \mathrm in its result stays written out. The diagnostics that expandOnce also
// returns are dropped here.
QString derivativeExpandedOnce(const QString &input)
{
    return test::expandOnce(input, derivativeMacros().map).text;
}

using Case = test::OutputCase;

class DerivativeOutput : public testing::TestWithParam<Case> {};

TEST_P(DerivativeOutput, ExpandsToText)
{
    const Case &c = GetParam();
    EXPECT_EQ(derivativeExpandedOnce(QString::fromUtf8(c.input)).toStdString(), std::string(c.output)) << c.input;
}

// Orders add up in the numerator: \pdv[2,1]{f}{x,y} gives 2+1=3 above, x^{2} below, and no
// exponent on y because its order is 1. A variable that already holds a power is braced, since
// x^2^{2} would be a double superscript in TeX. Input that ends early leaves the groups opened so
// far unclosed, as in the two cut-off cases. The one- and three-argument forms of \pdv come out
// without the outer braces of the two-argument form.
INSTANTIATE_TEST_SUITE_P(
    Commands, DerivativeOutput,
    testing::Values(
        Case{"Odv", R"(\odv{f}{x})", R"({\frac{\mathrm{d} f}{\mathrm{d} x}})"},
        Case{"OdvOrder", R"(\odv[2]{f}{x})", R"({\frac{\mathrm{d} ^{2}f}{\mathrm{d} x^{2}}})"},
        Case{"OdvStarFunctionAfter", R"(\odv*{f}{x})", R"({\frac{\mathrm{d} }{\mathrm{d} x}f})"},
        Case{"PdvTwoVariables", R"(\pdv{f}{x,y})", R"({\frac{\partial^{2}f}{\partial x\mathop{}\! \partial y}})"},
        Case{"PdvMixedOrders", R"(\pdv[2,1]{f}{x,y})",
             R"({\frac{\partial^{3}f}{\partial x^{2}\mathop{}\! \partial y}})"},
        Case{"PdvOneArgumentIsPhysics", R"(\pdv{f})", R"(\frac{\partial}{\partial f})"},
        Case{"PdvThreeArgumentsIsPhysics", R"(\pdv{f}{x}{y})", R"(\frac{\partial^2f}{\partial x\partial y})"},
        Case{"OdvEvaluated", R"(\odv{f}{x}_{x=0})",
             R"({\left.{\frac{\mathrm{d} f}{\mathrm{d} x}}\right\rvert_{x=0}})"},
        Case{"PdvEvaluatedInParentheses", R"(\pdv{f}{x}_{0})",
             R"({\left({\frac{\partial f}{\partial x}}\right)_{0}})"},
        Case{"PowerVariableIsGrouped", R"(\odv[2]{f}{x^2})", R"({\frac{\mathrm{d} ^{2}f}{\mathrm{d} {x^2}^{2}}})"},
        Case{"NoFunction", R"(\odv{}{x})", R"({\frac{\mathrm{d} }{\mathrm{d} x}})"},
        Case{"CutOffInVariables", R"(\odv{f}{x)", R"({\frac{\mathrm{d} f}{\mathrm{d} x)"},
        Case{"OptionsCutOff", R"(\odv[2)", R"({)"},
        // The opening \mathop{}\! stands outside the group, so the
        // differential keeps its thin space after a function: \int f(x)\odif{x}.
        Case{"Odif", R"(\odif{x,y})", R"(\mathop{}\! {\mathrm{d} x\mathop{}\! \mathrm{d} y})"},
        Case{"Pdif", R"(\pdif{x})", R"(\mathop{}\! {\partial_{x}})"},
        Case{"OdifSepBegin", R"(\odif[sep-begin=\;]{x})", R"(\; {\mathrm{d} x})"},
        Case{"SlashfracAuto", R"(\slashfrac{a}{b})", R"(\left.{a}\middle/{b}\right.)"},
        Case{"SlashfracBig", R"(\slashfrac[big]{a}{b})", R"(\bigl.{a}\big/{b}\bigr.)"},
        Case{"SlashfracNone", R"(\slashfrac[none]{a}{b})", R"({a}/{b})"}),
    test::caseName);

TEST(DerivativeOptions, KeysOrdersAndValues)
{
    // A bare item that is not a switch such as frac becomes the order, here even the word
    // style-var.
    EXPECT_EQ(dvSettings(QStringLiteral("odv"), QStringLiteral("style-var")).order, QStringList{"style-var"});
    // The bare 2 comes after order=3 and replaces it; the two are not collected into one list.
    EXPECT_EQ(dvSettings(QStringLiteral("odv"), QStringLiteral("order=3, 2")).order, QStringList{"2"});
    EXPECT_TRUE(dvSettings(QStringLiteral("odv"), QStringLiteral("frac")).frac);
    EXPECT_FALSE(dvSettings(QStringLiteral("odv"), QStringLiteral("frac=yes")).frac);
    // A zero separator comes back as no text. The check would also pass with the key absent, since
    // value() then returns an empty string. The name var-inf is stored with an underscore.
    EXPECT_EQ(dvSettings(QStringLiteral("odv"), QStringLiteral("sep-var-inf=0")).sep.value(QStringLiteral("var_inf")),
              QString());
    // The braces keep the comma from splitting the option list, so 3 and 1 arrive together as
    // natural width and stretch.
    EXPECT_EQ(dvSettings(QStringLiteral("odv"), QStringLiteral("sep-var-inf={3,1}")).sep.value(QStringLiteral("var_inf")),
              QStringLiteral("\\mskip 3mu plus 1mu"));
    EXPECT_EQ(dvSettings(QStringLiteral("odv"), QStringLiteral("delims-var={[]}")).delims.value(QStringLiteral("var")),
              (std::pair<QString, QString>{"[", "]"}));
    EXPECT_EQ(dvSettings(QStringLiteral("odv"), QStringLiteral("delims-var={[}{]}")).delims.value(QStringLiteral("var")),
              (std::pair<QString, QString>{"(", ")"}));
    EXPECT_EQ(dvSettings(QStringLiteral("odv"), QStringLiteral("sort-method={abs,number,lexical,sign}")).sortMethod,
              (QStringList{"abs", "number", "lexical"}));
    // An unusable scale value stores no entry for eval, and it does not spill over into the order,
    // which stays at 1.
    const DvSettings huge = dvSettings(QStringLiteral("odv"), QStringLiteral("scale-eval=huge"));
    EXPECT_FALSE(huge.scale.contains(QStringLiteral("eval")));
    EXPECT_EQ(huge.order, QStringList{"1"});
    EXPECT_EQ(rubber(QStringLiteral("3,1,2")), QStringLiteral("\\mskip 3mu plus 1mu minus 2mu"));
    EXPECT_EQ(rubber(QStringLiteral("\\,")), QStringLiteral("\\,"));
    // Numbers past 64 bits are kept as written.
    EXPECT_EQ(rubber(QStringLiteral("99999999999999999999999")),
              QStringLiteral("\\mskip 99999999999999999999999mu"));
    EXPECT_NO_THROW(dvSettings(QStringLiteral("odv"), QStringLiteral("sort-reverse, sort--reverse=maybe")));
}

TEST(MixedOrders, SumsReducesAndSorts)
{
    struct Sum {
        QStringList orders;
        const char *numerical;
        bool sort;
        const char *total;
    };
    // Like terms are merged and fractions reduced: n/2 + n/2 gives n, and 3n/6 divides by 3 to
    // n/2. With sorting, 2m comes before n; without it the terms keep their input order. With
    // auto, -n and 1 give 1-n, so the sum does not open with a minus, while last keeps the number
    // at the end as -n+1. A zero denominator is left as written. 9223372036854775807 is the
    // largest signed 64-bit integer, so adding 1 is written out as a sum rather than computed.
    const Sum sums[] = {
        {{"1", "1"}, "auto", true, "2"},     {{"2", "1"}, "auto", true, "3"},      {{"n", "1"}, "auto", true, "n+1"},
        {{"1", "n"}, "auto", true, "n+1"},   {{"-n", "1"}, "auto", true, "1-n"},   {{"-n", "1"}, "last", true, "-n+1"},
        {{"n", "-n"}, "auto", true, "0"},    {{"n/2", "n/2"}, "auto", true, "n"},  {{"3n/6"}, "auto", true, "n/2"},
        {{"2n/3m"}, "auto", true, "2n/(3m)"}, {{"n/n"}, "auto", true, "1"},        {{"n", "2m"}, "auto", true, "2m+n"},
        {{"k", "nm"}, "auto", true, "nm+k"}, {{"-m", "n"}, "auto", true, "n-m"},   {{"n", "2m"}, "auto", false, "n+2m"},
        {{"a--b"}, "auto", true, "a+b"},     {{"n/0"}, "auto", true, "n/0"},
        {{"99999999999999999999", "1"}, "auto", true, "2"},
        {{"9223372036854775807", "1"}, "auto", true, "9223372036854775807+1"},
        {{"n", "-9223372036854775807", "-2"}, "auto", true, "n-9223372036854775807-2"},
    };
    for (const Sum &sum : sums) {
        SCOPED_TRACE(sum.orders.join(u',').toStdString());
        // Each row starts from fresh \pdv settings, so the fields set below cannot carry over from
        // the row before.
        DvSettings s = DvSettings::of(QStringLiteral("pdv"));
        s.sortNumerical = QString::fromLatin1(sum.numerical);
        s.switchSort = sum.sort;
        EXPECT_EQ(mixedOrder(sum.orders, s).toStdString(), std::string(sum.total));
    }
}

TEST(DerivativeTable, TwelveCommandsInOrder)
{
    // A new command changes the count and must leave \odv first and \slashfrac last.
    const PackageTable &table = derivativeMacros();
    EXPECT_EQ(table.names.size(), 12);
    EXPECT_EQ(table.names.front(), QStringLiteral("\\odv"));
    EXPECT_EQ(table.names.back(), QStringLiteral("\\slashfrac"));
}

} // namespace
