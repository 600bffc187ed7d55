// The commath package macros, and "\abs", "\norm", "\eval" choosing
// between commath's sized form and physics'.

#include "ivra_latex/src/macros/extensions/commath.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

// Takes only the text out of the result of one expansion, which is what the cases compare.
QString commathExpandedOnce(const QString &input, const MacroMapPtr &map)
{
    return test::expandOnce(input, map).text;
}

using Case = test::OutputCase;

// Each case holds a name, an input and the exact text expected from it.
class CommathOutput : public testing::TestWithParam<Case> {};

TEST_P(CommathOutput, ExpandsToText)
{
    static const PackageTable commath = commathCommands();
    // Combines the two tables so that \abs and \eval can be tested in both forms. It fills a copy,
    // leaving the map in commath unchanged, and commath has to be declared first because this
    // initialiser reads it.
    static const MacroMapPtr both = [] {
        auto map = std::make_shared<MacroMap>(*commath.map);
        for (auto it = overPhysicsFallbacks().map->begin(); it != overPhysicsFallbacks().map->end(); ++it) {
            map->insert(it.key(), it.value());
        }
        return MacroMapPtr(map);
    }();
    const Case &c = GetParam();
    // Compared as std::string so that a failure prints readable text, followed by the input.
    EXPECT_EQ(commathExpandedOnce(QString::fromUtf8(c.input), both).toStdString(), std::string(c.output)) << c.input;
}

// The optional argument picks the size: 0 gives plain delimiters, 1 \bigl and 4 \Biggl, while 7 or
// a word falls back to \left and \right. \abs takes the commath form only when a bracket follows.
// \eval also needs that bracket to close, so "[f(x)|_0^1" gets the physics form.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommathOutput,
    testing::Values(
        Case{"DelAuto", R"(\del{x})", R"(\mathinner{\left({x}\right)})"},
        Case{"DelNone", R"(\del[0]{x})", R"(\mathinner{({x})})"},
        Case{"DelBig", R"(\del[1]{x})", R"(\mathinner{\bigl({x}\bigr)})"},
        Case{"DelBigg", R"(\del[4]{x})", R"(\mathinner{\Biggl({x}\Biggr)})"},
        Case{"DelOutOfRangeIsAuto", R"(\del[7]{x})", R"(\mathinner{\left({x}\right)})"},
        Case{"DelWordIsAuto", R"(\del[big]{x})", R"(\mathinner{\left({x}\right)})"},
        Case{"EnvertBangs", R"(\envert{x})", R"(\mathinner{\!\left\lvert{x}\right\rvert})"},
        Case{"EnvertNoneNoBang", R"(\envert[0]{x})", R"(\mathinner{\lvert{x}\rvert})"},
        Case{"Intco", R"(\intco{a,b})", R"(\mathinner{\left[{a,b}\right)})"},
        Case{"AbsCommathForm", R"(\abs[2]{x})", R"(\mathinner{\!\Bigl\lvert{x}\Bigr\rvert})"},
        Case{"AbsPhysicsForm", R"(\abs{x})", R"(\left\lvert{x}\right\rvert)"},
        Case{"AbsBracketInBraces", R"(\abs[{]}]{x})", R"(\mathinner{\!\left\lvert{x}\right\rvert})"},
        Case{"EvalNone", R"(\eval[0]{f})", R"(\mathinner{{f}\rvert})"},
        Case{"EvalAutoIsBigg", R"(\eval[]{f})", R"(\mathinner{{f}\Biggr\rvert})"},
        Case{"EvalPhysicsBarFirst", R"(\eval[f(x)|_0^1)", R"(\left[f(x)\vphantom{\int}\right\rvert_0^1)"},
        Case{"Od", R"(\od{y}{x})", R"(\frac{\mathrm{d}y}{\mathrm{d}x})"},
        Case{"OdOrder", R"(\od[2]{y}{x})", R"(\frac{\mathrm{d}^{2}y}{\mathrm{d}x^{2}})"},
        Case{"DpdDisplay", R"(\dpd{f}{x})", R"({\displaystyle\frac{\partial f}{\partial x}})"},
        Case{"Md", R"(\md{f}{2}{x}{1}{y}{1})", R"(\frac{\partial^{2} f}{\partial x^{1}\partial y^{1}})"},
        Case{"MdEmptyOrders", R"(\md{f}{}{x}{}{y}{})", R"(\frac{\partial f}{\partial x\partial y})"},
        Case{"Tmd", R"(\tmd{f}{2}{x}{}{y}{})", R"(\mathinner{\tfrac{\partial^{2} f}{\partial x\partial y}})"},
        Case{"Crampedclap", R"(\crampedclap{x})", R"(\mathclap{\cramped{x}})"},
        Case{"CrampedrlapStyle", R"(\crampedrlap[\scriptstyle]{x})", R"(\mathrlap{\cramped[\scriptstyle]{x}})"}),
    test::caseName);

// The first "]" is inside braces and the second comes after the bar, and the look-ahead is
// expected to answer false.
TEST(Commath, BracketLookAheadLeavesTheInputAlone)
{
    test::Harness h(QStringLiteral("[a{]}|b]c"));
    EXPECT_FALSE(bracketCloses(h.expander));
    TokenList rest;
    // Draining the raw tokens to the end shows that the look-ahead put back everything it read,
    // including the opening bracket; a lost or reordered token would change the text.
    for (Token t = h.expander.popRaw(); !t.isEof(); t = h.expander.popRaw()) rest.append(t);
    EXPECT_EQ(text(rest).toStdString(), "[a{]}|b]c");
}

} // namespace
