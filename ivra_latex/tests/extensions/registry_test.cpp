// The registry of the package emulations, seen through the parser: a
// package command in a formula parses like the output it expands to.

#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/macros/extensions/siunitx.h"
#include "ivra_latex/src/parser/parser.h"

#include "tex/macro_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

QString dumpOf(const QString &formula)
{
    const ParseResult result = parseLatex(formula, withPackageEmulations(ParseOptions::display()));
    QString text = result.root()->dump();
    for (const Diagnostic &d : result.diagnostics()) text += u'\n' + d.toString();
    return text;
}

struct Same {
    const char *name;
    const char *command;
    const char *written;
};

void PrintTo(const Same &c, std::ostream *out)
{
    *out << c.name;
}

class FallbackInFormula : public testing::TestWithParam<Same> {};

TEST_P(FallbackInFormula, ParsesLikeItsExpansion)
{
    const Same &c = GetParam();
    EXPECT_EQ(dumpOf(QString::fromUtf8(c.command)).toStdString(), dumpOf(QString::fromUtf8(c.written)).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FallbackInFormula,
    testing::Values(Same{"Pqty", R"(\pqty{x})", R"(\left({x}\right))"},
                    Same{"AbsPhysics", R"(\abs{x})", R"(\left\lvert{x}\right\rvert)"},
                    Same{"AbsCommath", R"(\abs[2]{x})", R"(\mathinner{\!\Bigl\lvert{x}\Bigr\rvert})"},
                    Same{"Dv", R"(\dv{f}{x})", R"(\frac{\mathrm{d}f}{\mathrm{d}x})"},
                    Same{"Corr", R"(\Corr)", R"(\operatorname{\rho})"},
                    Same{"Span", R"(\Span)", R"(\operatorname{span})"},
                    Same{"Upupsilon", R"(\Upupsilon)", R"(\mathrm{\Upsilon})"},
                    Same{"UprightPhi", R"(\mupphi)", "\\mathrm{ϕ}"},
                    Same{"Nicefrac", R"(\nicefrac{1}{2})", R"(\mathord{{}^{1}\mkern-2mu/\mkern-1mu{}_{2}})"},
                    Same{"NicefracFont", R"(\nicefrac[\mathrm]{a}{b})",
                         R"(\mathord{{}^{\mathrm{a}}\mkern-2mu/\mkern-1mu{}_{\mathrm{b}}})"},
                    Same{"Sfrac", R"(\sfrac{1}{2})", R"(\mathord{{}^{1}\mkern-2mu/\mkern-1mu{}_{2}})"},
                    Same{"Vv", R"(\vv{v})", R"(\overrightarrow{v})"},
                    Same{"VvStar", R"(\vv*{v}{1})", R"(\overrightarrow{v}_{\mkern-1mu 1})"},
                    Same{"Floor", R"(\floor{x})", R"({\left\lfloor x\right\rfloor})"},
                    Same{"Bmdefine", R"(\bmdefine{\bx}{x}\bx)", R"(\bm{x})"},
                    Same{"BmdefineWithoutName", R"(\bmdefine{x}{y}z)", R"(z)"}),
    [](const testing::TestParamInfo<Same> &info) { return std::string(info.param.name); });

TEST(Registry, ParseFollowsItsOwnOptions)
{
    // A parse with the emulations leaves no trace on one without them, and
    // the other way round: each knows \pqty exactly when its options carry
    // the emulations.
    const ParseOptions with = withPackageEmulations(ParseOptions::display());
    (void)parseLatex(QStringLiteral("\\alpha"), ParseOptions::display());
    const ParseResult result = parseLatex(QStringLiteral("\\pqty{x}"), with);
    EXPECT_TRUE(result.diagnostics().isEmpty()) << result.diagnostics().front().toString().toStdString();
    EXPECT_EQ(dumpOf(QStringLiteral("\\pqty{x}")), dumpOf(QStringLiteral("\\left({x}\\right)")));
    const ParseResult without = parseLatex(QStringLiteral("\\pqty{x}"), ParseOptions::display());
    EXPECT_FALSE(without.diagnostics().isEmpty());
    EXPECT_FALSE(with == ParseOptions::display());
}

TEST(Registry, KeepsCoreAndParserCommands)
{
    // \div stays the division sign and \sin the parser's operator.
    EXPECT_FALSE(fallbackMacros()->contains(QStringLiteral("\\div")));
    EXPECT_FALSE(fallbackMacros()->contains(QStringLiteral("\\Re")));
    EXPECT_FALSE(fallbackMacros()->contains(QStringLiteral("\\braket")));
    EXPECT_NE(dumpOf(QStringLiteral("\\div(F)")), dumpOf(QStringLiteral("\\boldsymbol{\\nabla}\\vdot\\left(F\\right)")));
    EXPECT_NE(dumpOf(QStringLiteral("\\sin(x)")),
              dumpOf(QStringLiteral("\\operatorname{sin}\\mathopen{}\\mathclose{\\left(x\\right)}")));
}

TEST(Registry, ExtensionMapsAreSharedPerOptions)
{
    const int system = int(LatexExtension::mhchem) | int(LatexExtension::siunitx);
    EXPECT_EQ(extensionMacros(system, PhysicsOptions{}).get(), extensionMacros(system, PhysicsOptions{}).get());
    const MacroMapPtr withPhysics = extensionMacros(system | int(LatexExtension::physics), PhysicsOptions{});
    // siunitx's \qty, replaced by physics' when physics is enabled too.
    EXPECT_EQ(extensionMacros(system, PhysicsOptions{})->value(QStringLiteral("\\qty")),
              siunitx().map->value(QStringLiteral("\\qty")));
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
    EXPECT_EQ(names.indexOf(QStringLiteral("\\arctanh")) + 1, names.indexOf(QStringLiteral("\\Corr")));
    EXPECT_EQ(names.back(), QStringLiteral("\\DeclareBoldMathCommand"));
}

TEST(Registry, BoldDefinitionCutOffDefinesNothing)
{
    test::Harness h(QStringLiteral("\\bmdefine{\\bx}{"));
    h.table.setFallbacks(fallbackMacros());
    EXPECT_TRUE(h.drain().isEmpty());
    EXPECT_FALSE(h.table.hasUserDefinition(QStringLiteral("\\bx")));
}

} // namespace
