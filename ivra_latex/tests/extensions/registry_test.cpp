// The registry of the package emulations, seen through the parser: a
// package command in a formula parses like the output it expands to.

#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/macros/extensions/siunitx.h"
#include "ivra_latex/src/parser/parser.h"

#include "extension_cases.h"
#include "tex/macro_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

// Checks the emulated package commands in two ways. The parameterised suite parses a command and
// its written-out expansion through the same helper and compares the two dumps, so a wrong
// expansion shows up as a different formula. The plain tests then look at the registry itself:
// which names it leaves to the core and the parser, which map object a set of options yields, how
// one extension overrides another, and the order of the names. The last test feeds the macro table
// directly, without the parser, to see what a truncated definition leaves behind.
class FallbackInFormula : public testing::TestWithParam<test::SameParse> {};

TEST_P(FallbackInFormula, ParsesLikeItsExpansion)
{
    // The parameter is held by reference, and its texts are UTF-8 bytes, hence fromUtf8: the
    // UprightPhi case contains a character outside ASCII.
    const test::SameParse &c = GetParam();
    EXPECT_EQ(test::emulatedDumpOf(QString::fromUtf8(c.command)).toStdString(), test::emulatedDumpOf(QString::fromUtf8(c.written)).toStdString());
}

// Most pairs spell out braces and spacing that TeX would treat as significant, such as the extra
// group in \left({x}\right). The two \bmdefine cases carry the definition and what follows it in
// one formula: \bmdefine{\bx}{x}\bx must dump like \bm{x} alone, so the definition itself adds
// nothing. With x in place of a command name, both arguments are still consumed and just z
// remains.
INSTANTIATE_TEST_SUITE_P(
    Commands, FallbackInFormula,
    testing::Values(test::SameParse{"Pqty", R"(\pqty{x})", R"(\left({x}\right))"},
                    test::SameParse{"AbsPhysics", R"(\abs{x})", R"(\left\lvert{x}\right\rvert)"},
                    test::SameParse{"AbsCommath", R"(\abs[2]{x})", R"(\mathinner{\!\Bigl\lvert{x}\Bigr\rvert})"},
                    test::SameParse{"Dv", R"(\dv{f}{x})", R"(\frac{\mathrm{d}f}{\mathrm{d}x})"},
                    test::SameParse{"Corr", R"(\Corr)", R"(\operatorname{\rho})"},
                    test::SameParse{"Span", R"(\Span)", R"(\operatorname{span})"},
                    test::SameParse{"Upupsilon", R"(\Upupsilon)", R"(\mathrm{\Upsilon})"},
                    test::SameParse{"UprightPhi", R"(\mupphi)", "\\mathrm{ϕ}"},
                    test::SameParse{"Nicefrac", R"(\nicefrac{1}{2})", R"(\mathord{{}^{1}\mkern-2mu/\mkern-1mu{}_{2}})"},
                    test::SameParse{"NicefracFont", R"(\nicefrac[\mathrm]{a}{b})",
                         R"(\mathord{{}^{\mathrm{a}}\mkern-2mu/\mkern-1mu{}_{\mathrm{b}}})"},
                    test::SameParse{"Sfrac", R"(\sfrac{1}{2})", R"(\mathord{{}^{1}\mkern-2mu/\mkern-1mu{}_{2}})"},
                    test::SameParse{"Vv", R"(\vv{v})", R"(\overrightarrow{v})"},
                    test::SameParse{"VvStar", R"(\vv*{v}{1})", R"(\overrightarrow{v}_{\mkern-1mu 1})"},
                    test::SameParse{"Floor", R"(\floor{x})", R"({\left\lfloor x\right\rfloor})"},
                    test::SameParse{"Bmdefine", R"(\bmdefine{\bx}{x}\bx)", R"(\bm{x})"},
                    test::SameParse{"BmdefineWithoutName", R"(\bmdefine{x}{y}z)", R"(z)"}),
    [](const testing::TestParamInfo<test::SameParse> &info) { return std::string(info.param.name); });

TEST(Registry, ParseFollowsItsOwnOptions)
{
    // A parse with the emulations leaves no trace on one without them, and
    // the other way round: each knows \pqty exactly when its options carry
    // the emulations.
    const ParseOptions with = withPackageEmulations(ParseOptions::display());
    (void)parseLatex(QStringLiteral("\\alpha"), ParseOptions::display());
    // The options were built before the plain parse above, so this also shows that an intervening
    // parse without emulations does not disturb them.
    const ParseResult result = parseLatex(QStringLiteral("\\pqty{x}"), with);
    EXPECT_TRUE(result.diagnostics().isEmpty()) << result.diagnostics().front().toString().toStdString();
    EXPECT_EQ(test::emulatedDumpOf(QStringLiteral("\\pqty{x}")), test::emulatedDumpOf(QStringLiteral("\\left({x}\\right)")));
    const ParseResult without = parseLatex(QStringLiteral("\\pqty{x}"), ParseOptions::display());
    EXPECT_FALSE(without.diagnostics().isEmpty());
    // Equality has to take the emulations into account; otherwise two option sets that parse \pqty
    // differently would compare equal.
    EXPECT_FALSE(with == ParseOptions::display());
}

TEST(Registry, KeepsCoreAndParserCommands)
{
    // \div stays the division sign and \sin the parser's operator.
    EXPECT_FALSE(fallbackMacros()->contains(QStringLiteral("\\div")));
    EXPECT_FALSE(fallbackMacros()->contains(QStringLiteral("\\Re")));
    EXPECT_FALSE(fallbackMacros()->contains(QStringLiteral("\\braket")));
    // The right side is the physics-style expansion of \div, so a difference here proves that the
    // command was not replaced.
    EXPECT_NE(test::emulatedDumpOf(QStringLiteral("\\div(F)")), test::emulatedDumpOf(QStringLiteral("\\boldsymbol{\\nabla}\\vdot\\left(F\\right)")));
    EXPECT_NE(test::emulatedDumpOf(QStringLiteral("\\sin(x)")),
              test::emulatedDumpOf(QStringLiteral("\\operatorname{sin}\\mathopen{}\\mathclose{\\left(x\\right)}")));
}

TEST(Registry, ExtensionMapsAreSharedPerOptions)
{
    // The extensions combine as bit flags in one int, so physics can be added below with a further
    // OR.
    const int system = int(LatexExtension::mhchem) | int(LatexExtension::siunitx);
    // The addresses are compared, not the contents: asking twice with equal options must hand back
    // the same map object.
    EXPECT_EQ(extensionMacros(system, PhysicsOptions{}).get(), extensionMacros(system, PhysicsOptions{}).get());
    const MacroMapPtr withPhysics = extensionMacros(system | int(LatexExtension::physics), PhysicsOptions{});
    // siunitx's \qty, replaced by physics' when physics is enabled too.
    EXPECT_EQ(extensionMacros(system, PhysicsOptions{})->value(QStringLiteral("\\qty")),
              siunitx().map->value(QStringLiteral("\\qty")));
    // With the same name in two extensions, the physics entry wins over the siunitx one.
    EXPECT_EQ(withPhysics->value(QStringLiteral("\\qty")), physicsFor(PhysicsOptions{})->value(QStringLiteral("\\qty")));
    EXPECT_EQ(physicsFor(PhysicsOptions{}).get(), physicsFor(PhysicsOptions{}).get());
    // Physics commands are suggested even though the system does not enable them.
    EXPECT_TRUE(allExtensionCommands().contains(QStringLiteral("\\pqty")));
}

TEST(Registry, FallbackNamesInOrder)
{
    const QStringList &names = fallbackNames();
    EXPECT_EQ(names.size(), fallbackMacros()->size());
    EXPECT_LT(names.indexOf(QStringLiteral("\\pqty")), names.indexOf(QStringLiteral("\\sgn")));
    // The +1 demands direct neighbours, a stricter check than the plain ordering above.
    EXPECT_EQ(names.indexOf(QStringLiteral("\\arctanh")) + 1, names.indexOf(QStringLiteral("\\Corr")));
    EXPECT_EQ(names.back(), QStringLiteral("\\DeclareBoldMathCommand"));
}

TEST(Registry, BoldDefinitionCutOffDefinesNothing)
{
    // The input ends inside the second argument, whose brace never closes.
    test::Harness h(QStringLiteral("\\bmdefine{\\bx}{"));
    h.table.setFallbacks(fallbackMacros());
    // Draining comes before the next check because definitions take effect as tokens are read.
    EXPECT_TRUE(h.drain().isEmpty());
    EXPECT_FALSE(h.table.hasUserDefinition(QStringLiteral("\\bx")));
}

} // namespace
