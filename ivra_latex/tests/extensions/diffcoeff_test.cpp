// The diffcoeff package: fractions of each family, \dl, \jacob and \difdef,
// expanded and written back as text.

#include "ivra_latex/src/macros/extensions/diffcoeff.h"
#include "ivra_latex/src/macros/extensions/packages.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

// The whole input expanded with the package table, braces grouping; the
// first command's output stays unexpanded only where it holds no macro.
QString diffcoeffExpanded(const QString &input)
{
    test::Harness h(input);
    h.table.setExtensions(packageMacros().map);
    // This group stays open to the end, and the braces met in the loop nest inside it.
    h.table.beginGroup();
    TokenList output;
    for (Token t = h.expander.popRaw(); !t.isEof(); t = h.expander.popRaw()) {
        // The prefix \dif covers \diff, \diffp, \difs and \difdef. A name without a definition at
        // this point goes to the output like any other token, and so do commands such as \frac
        // that the loop does not name.
        if (t.isControl() && h.table.lookup(t.text) && (t.text.startsWith(u"\\dif") || t.text == u"\\diff" ||
                                                        t.text.startsWith(u"\\diff") || t.text == u"\\dl" ||
                                                        t.text == u"\\jacob")) {
            // expandOnce() takes its command from the input, so the token goes back first. The
            // expansion is then read by this same loop, which expands package commands inside it
            // and counts its braces too.
            h.expander.push(t);
            h.expander.expandOnce();
            continue;
        }
        // Closing a group drops the definitions made in it: in the DifdefInGroup case \diff writes
        // D inside the braces and \mathrm{d} again after them.
        if (t.isChar(u'{')) h.table.beginGroup();
        else if (t.isChar(u'}')) h.table.endGroup();
        output.append(t);
    }
    return text(output);
}

using Case = test::OutputCase;

class DiffcoeffOutput : public testing::TestWithParam<Case> {};

TEST_P(DiffcoeffOutput, ExpandsToText)
{
    const Case &c = GetParam();
    EXPECT_EQ(diffcoeffExpanded(QString::fromUtf8(c.input)).toStdString(), std::string(c.output)) << c.input;
}

// The separator of 2mu is wrapped in two \mskip-1mu when the variable before it carries an
// exponent, which makes -1+2-1=0mu in all; after a plain x it stands alone. Whole orders are added
// for the numerator, so [2,3] gives 5.
INSTANTIATE_TEST_SUITE_P(
    Commands, DiffcoeffOutput,
    testing::Values(
        Case{"Diff", R"(\diff{y}{x})", R"({\frac{\mathrm{d}y}{\mathrm{d} x}})"},
        Case{"DiffpTwoVariables", R"(\diffp{f}{x,y})", R"({\frac{\partial^{\mskip1mu2}f}{\partial x\mskip2mu\partial y}})"},
        Case{"DiffOrder", R"(\diff[2]{y}{x})", R"({\frac{\mathrm{d}^{2}y}{\mathrm{d} x^{\mskip1mu2}}})"},
        Case{"SymbolicTotal", R"(\diff[1,n]{f}{x,y})",
             R"({\frac{\mathrm{d}^{n}f}{\mathrm{d} x\mskip2mu\mathrm{d} y^{\mskip1mun}}})"},
        Case{"WholeTotal", R"(\diff[2,3]{f}{x,y})",
             R"({\frac{\mathrm{d}^{5}f}{\mathrm{d} x^{\mskip1mu2}\mskip-1mu\mskip2mu\mskip-1mu\mathrm{d} y^{\mskip1mu3}}})"},
        Case{"Difs", R"(\difs{f}{x})", R"({\mathrm{d}f/\mathrm{d} x})"},
        Case{"DifsStar", R"(\difs*{f}{x})", R"({(\mathrm{d}/\mathrm{d} x)\mskip2muf})"},
        Case{"VariantNabla", R"(\diff.n.{f}{x})", R"({\frac{\nabla f}{\mathrm{d} x}})"},
        Case{"DerivandAfterControlWord", R"(\diff{\alpha}{x})", R"({\frac{\mathrm{d}\alpha}{\mathrm{d} x}})"},
        Case{"Dl", R"(\dl{x,y})", R"({\,\mathrm{d} x\mskip2mu\mathrm{d} y})"},
        Case{"Jacob", R"(\jacob{f,g}{x,y})", R"(\frac{\partial(f,g)}{\partial(x,y)})"},
        Case{"JacobSlash", R"(\jacob./.{f}{x})", R"({\partial(f)/\partial(x)})"},
        Case{"DifdefInGroup", R"({\difdef{f}{}{op-symbol=D}\diff{y}{x}}\diff{y}{x})",
             R"({{\frac{Dy}{D x}}}{\frac{\mathrm{d}y}{\mathrm{d} x}})"},
        Case{"EvaluationPoint", R"(\diff{y}{x}[0])", R"({\left(\frac{\mathrm{d}y}{\mathrm{d} x}\right)_{\mskip-5mu0}})"},
        Case{"FirstArgumentCutOff", R"(\diff{y)", R"(\frac{\mathrm{d}y)"}),
    test::caseName);

TEST(Diffcoeff, UnknownVariantsAreDefaultsAndNotKept)
{
    EXPECT_EQ(diffcoeffExpanded(QStringLiteral("\\diff.nosuch.{y}{x}")), diffcoeffExpanded(QStringLiteral("\\diff{y}{x}")));
    // Counted after the plain and the first unknown variant ran, so entries those two made are
    // already included. Fifty further unknown names must then add nothing, or the cache would grow
    // with whatever the input spells.
    const int before = difKeysCacheSize();
    for (int i = 0; i < 50; ++i) diffcoeffExpanded(QStringLiteral("\\diff.v%1.{y}{x}").arg(i));
    EXPECT_EQ(difKeysCacheSize(), before);
}

TEST(Diffcoeff, OrdersPast64BitsAreWrittenNotSummed)
{
    // The first order is the largest signed 64-bit integer, so adding y's 1 would overflow. The
    // numerator shows the digits as written, and y gets no exponent because its order is 1.
    EXPECT_EQ(diffcoeffExpanded(QStringLiteral("\\diff[9223372036854775807,1]{f}{x,y}")).toStdString(),
              R"({\frac{\mathrm{d}^{9223372036854775807}f}{\mathrm{d} x^{\mskip1mu9223372036854775807}\mskip-1mu\mskip2mu\mskip-1mu\mathrm{d} y}})");
}

TEST(Diffcoeff, GlueAndSingles)
{
    EXPECT_EQ(difSkip(QStringLiteral("1 mu")), QStringLiteral("\\mskip1mu"));
    // Stretch and shrink are dropped, leaving the natural width.
    EXPECT_EQ(difSkip(QStringLiteral("2 mu plus 1 mu minus 1 mu")), QStringLiteral("\\mskip2mu"));
    EXPECT_EQ(difSkip(QStringLiteral("0 mu")), QString());
    // A zero width vanishes, but the text after it stays, its leading space included.
    EXPECT_EQ(difSkip(QStringLiteral("0 mu +")), QStringLiteral(" +"));
    EXPECT_EQ(difSkip(QStringLiteral("\\,")), QStringLiteral("\\,"));
    // Glue is rewritten at the start alone; what follows is copied, as is the 0mu after the comma
    // in the next check.
    EXPECT_EQ(difSkip(QStringLiteral("3mu\\middle|\\mskip3mu")), QStringLiteral("\\mskip3mu\\middle|\\mskip3mu"));
    EXPECT_EQ(difSkip(QStringLiteral("-2mu, 0mu")), QStringLiteral("\\mskip-2mu, 0mu"));
    EXPECT_EQ(difSkip(QStringLiteral("1 mu plus 2 fill")), QStringLiteral("\\mskip1mu"));
    EXPECT_NO_THROW(difSkip(QStringLiteral(". mu")));
    EXPECT_NO_THROW(difSkip(QStringLiteral("1.2.3 mu")));
    // 300 distinct widths are more than the 256 entries allowed, so the cache has to hold its
    // bound here.
    for (int i = 0; i < 300; ++i) difSkip(QStringLiteral("%1 mu").arg(i));
    EXPECT_LE(difSkipCacheSize(), 256);
    EXPECT_TRUE(difSingle(QStringLiteral("\\alpha")));
    EXPECT_TRUE(difSingle(QStringLiteral(" x ")));
    EXPECT_TRUE(difSingle(QStringLiteral("{ab}")));
    // This opens and closes with a brace just as {ab} does, but it is two groups, so looking at
    // the ends alone would not do.
    EXPECT_FALSE(difSingle(QStringLiteral("{a}{b}")));
    EXPECT_FALSE(difSingle(QStringLiteral("ab")));
    EXPECT_TRUE(difSingle(QStringLiteral("\\,")));
    EXPECT_FALSE(difSingle(QStringLiteral("\\")));
    // A control word takes letters only, so this is \a followed by 1, which makes two items.
    EXPECT_FALSE(difSingle(QStringLiteral("\\a1")));
    EXPECT_EQ(difParseKeys(QStringLiteral("a = {x}, b, c=1")).value(QStringLiteral("a")), QStringLiteral("x"));
    EXPECT_FALSE(difParseKeys(QStringLiteral("a = {x}, b, c=1")).contains(QStringLiteral("b")));
}

} // namespace
