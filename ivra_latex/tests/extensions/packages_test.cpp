// The package macro table and its computed commands: each command expanded
// once and its replacement written back as text.

#include "ivra_latex/src/macros/extensions/packages.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

using test::Expanded;

// One step replaces just the leading command: the \text and \ref that \secref{s1} yields stay as
// written, and unread input follows the replacement, like the x after \vdotswithin{=}.
Expanded packageExpandedOnce(const QString &input)
{
    return test::expandOnce(input, packageMacros().map);
}

using Case = test::OutputCase;

class PackageOutput : public testing::TestWithParam<Case> {};

TEST_P(PackageOutput, ExpandsToText)
{
    const Case &c = GetParam();
    const Expanded e = packageExpandedOnce(QString::fromUtf8(c.input));
    EXPECT_EQ(e.text.toStdString(), std::string(c.output)) << c.input;
    // Values a command does not accept, such as the x in \bigstrut[x] or the 7 in \sVert[7], fall
    // back to a default without a diagnostic.
    EXPECT_TRUE(e.diagnostics.empty());
}

INSTANTIATE_TEST_SUITE_P(
    TokenMacros, PackageOutput,
    testing::Values(Case{"VdotswithinConsumesItsArgument", R"(\vdotswithin{=}x)", R"(\vdots x)"},
                    Case{"MathtipDropsSecond", R"(\mathtip{a}{b})", R"({a})"},
                    Case{"Secref", R"(\secref{s1})", R"(\text{\S}\ref{s1})"},
                    Case{"CapitalAccent", R"(\Vec{x})", R"(\vec{x})"},
                    Case{"EmpheqBigSameAsPlain", R"(\empheqbigrangle)", R"(\kern-1.2pt\left.\mkern-3mu\right\rangle)"},
                    Case{"EmpheqLeft", R"(\empheqlbrace)", R"(\left\lbrace\mkern-3mu\right.\kern-1.2pt)"},
                    Case{"UnderaccentEmptyGroup", R"(\underaccent{\tilde}{x})", R"(\underset{\tilde{}}{x})"},
                    Case{"Space", R"(\Space{1em}{2ex}{1ex})", R"(\rule{0pt}{2ex}\rule[-1ex]{0pt}{1ex}\hspace{1em})"},
                    Case{"Stackbin", R"(\stackbin{x}{+})", R"(\mathbin{\mathop{+}\limits^{x}})"},
                    Case{"RaisetagIgnored", R"(\raisetag{2pt}x)", R"(x)"},
                    Case{"DisplaybreakIgnored", R"(\displaybreak[3]x)", R"(x)"},
                    Case{"DisplaybreakAlone", R"(\displaybreak x)", R"(x)"},
                    Case{"WideDot", R"(\wideddot{x})", R"(\ddot{\wideparen{x}})"},
                    Case{"Dif", R"(\dif x)", R"(\mathop{}\!\mathrm{d}x)"},
                    Case{"CommathOd", R"(\od{y}{x})", R"(\frac{\mathrm{d}y}{\mathrm{d}x})"}),
    test::caseName);

INSTANTIATE_TEST_SUITE_P(
    Computed, PackageOutput,
    testing::Values(
        Case{"Bigstrut", R"(\bigstrut)", R"(\rule[-0.56em]{0pt}{1.60em})"},
        Case{"BigstrutTop", R"(\bigstrut[t])", R"(\rule[-0.36em]{0pt}{1.40em})"},
        Case{"BigstrutBottom", R"(\bigstrut[b])", R"(\rule[-0.56em]{0pt}{1.40em})"},
        Case{"BigstrutOther", R"(\bigstrut[x])", R"(\rule[-0.56em]{0pt}{1.60em})"},
        Case{"ArrowBetweenLines", R"(\ArrowBetweenLines*)", R"(\Updownarrow)"},
        Case{"ArrowBetweenLinesGiven", R"(\ArrowBetweenLines[\Downarrow])", R"(\Downarrow)"},
        Case{"MoveEqLeft", R"(\MoveEqLeft[1.5])", R"(\kern1.5em&\kern-1.5em)"},
        Case{"MoveEqLeftDefault", R"(\MoveEqLeft)", R"(\kern2em&\kern-2em)"},
        Case{"MathmakeboxCentred", R"(\mathmakebox[2in][c]{x})", R"(\hspace{1.0in}\mathclap{x}\hspace{1.0in})"},
        Case{"MathmakeboxLeft", R"(\mathmakebox[2in][l]{x})", R"(\mathrlap{x}\hspace{2in})"},
        Case{"MathmakeboxNoDimension", R"(\mathmakebox[\linewidth]{x})", R"(x)"},
        Case{"MathmakeboxPoints", R"(\mathmakebox[6pt]{x})", R"(\hspace{3.0pt}\mathclap{x}\hspace{3.0pt})"},
        Case{"Aboxed", R"(\Aboxed{a&=b})", R"(\mathrlap{\boxed{a=b}}\hphantom{\boxed{a}}\mkern-6.12mu&\hphantom{{}=b}\mkern6.12mu)"},
        Case{"AboxedAmpersandInBraces", R"(\Aboxed{{a&b}})", R"(\boxed{{a&b}})"},
        Case{"Tensor", R"(\tensor{T}{^a_b})", R"({T}{}^{a}{}_{b})"},
        Case{"TensorStar", R"(\tensor*[^c]{T}{_d})", R"({}^cT_d)"},
        Case{"IndicesSpaceIsScript", R"(\indices{^ a})", R"({}^{ }a)"},
        Case{"IndicesGroup", R"(\indices{^{ij}})", R"({}^{{ij}})"},
        Case{"SVert", R"(\sVert[2])", R"(\mathinner{\Bigr\rvert})"},
        Case{"SVertOutOfRange", R"(\sVert[7])", R"(\mathinner{\rvert})"},
        Case{"SVertAuto", R"(\sVert[-1])", R"(\mathinner{\rvert})"},
        Case{"Nuclide", R"(\nuclide{C})", R"(\prescript{}{}{\mathrm{C}})"},
        Case{"NuclideNumbers", R"(\nuclide[14][6]{C})", R"(\prescript{14}{6}{\mathrm{C}})"},
        Case{"Unitfrac", R"(\unitfrac[5]{m}{s})", R"(5\,\nicefrac{\mathrm{m}}{\mathrm{s}})"},
        Case{"Columncolor", R"(\columncolor[rgb]{red}[1pt][2pt])", R"(\cellcolor[rgb]{red})"},
        Case{"Difsfrac", R"(\difsfrac[x]{a}{b})", R"({}^{a}/{}_{b})"},
        Case{"UnicodeHexPlus", R"(\unicode{U+1F600})", R"(\char"1F600)"},
        Case{"UnicodeHex", R"(\unicode{0x1f600})", R"(\char"1F600)"},
        Case{"UnicodeDecimal", R"(\unicode{128512})", R"(\char"1F600)"},
        Case{"UnicodeOptionalsDropped", R"(\unicode[a][b]{65})", R"(\char"41)"},
        Case{"ToggleToEnd", R"(\toggle{a}{b}{c}\endtoggle x)", R"({a}x)"},
        Case{"ToggleStopsAtNonGroup", R"(\toggle{a}{b}x)", R"({a}x)"}),
    test::caseName);

// Each of these codes is refused for its own reason: the u+ prefix must be upper case, 1114112 is
// 0x110000 and so one past the last Unicode code point, -5 is negative, x110000 is that same
// excess value in hexadecimal, and word is no number.
TEST(PackageMacros, UnicodeOutOfRangeIsReported)
{
    for (const char *code : {"u+41", "1114112", "-5", "x110000", "word"}) {
        SCOPED_TRACE(code);
        const Expanded e = packageExpandedOnce(QStringLiteral("\\unicode{%1}y").arg(QString::fromLatin1(code)));
        // The y shows that the command and its argument were consumed and that the input carries
        // on after the error.
        EXPECT_EQ(e.text.toStdString(), "y");
        // Asserted rather than expected because the next checks index the first diagnostic.
        ASSERT_EQ(e.diagnostics.size(), 1u);
        EXPECT_EQ(e.diagnostics[0].code, QStringLiteral("invalidCharacter"));
        EXPECT_EQ(e.diagnostics[0].message,
                  QStringLiteral("Invalid character code '%1' for \\unicode").arg(QString::fromLatin1(code)));
    }
    // Cut off by the end of the input: nothing, and no report.
    const Expanded cut = packageExpandedOnce(QStringLiteral("\\unicode{12"));
    // An unfinished argument is not treated as a wrong code, although 12 on its own would be a
    // number.
    EXPECT_TRUE(cut.text.isEmpty());
    EXPECT_TRUE(cut.diagnostics.empty());
}

TEST(PackageMacros, TableIsBuiltOnceWithUniqueNames)
{
    const PackageTable &table = packageMacros();
    // Equal addresses show that repeated calls hand out one shared table instead of building
    // another.
    EXPECT_EQ(&packageMacros(), &table);
    // A name registered twice would lengthen the list but not the map, so equal sizes mean that
    // the names are unique.
    EXPECT_EQ(table.names.size(), table.map->size());
    // The list keeps the order of registration, which the map does not promise.
    EXPECT_EQ(table.names.front(), QStringLiteral("\\relbar"));
}

TEST(PackageMacros, UserDefinitionComesFirst)
{
    test::Harness h(QStringLiteral("\\relbar"));
    // Fallbacks come after the table's own definitions, which is why \relbar gives mine here.
    // Tables installed as fallbacks therefore cannot override a command that the document defines.
    h.table.setFallbacks(packageMacros().map);
    // The definition has to be in place before drain() starts to expand the input.
    h.def(QStringLiteral("\\relbar"), QStringLiteral("mine"));
    EXPECT_EQ(text(h.drain()).toStdString(), "mine");
}

} // namespace
