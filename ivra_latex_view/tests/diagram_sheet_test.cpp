// The reference sheet of everything the layout draws itself, painted
// offscreen: commutative diagrams and CD arrays, proof trees, every
// enclosure notation, marked and enclosed symbols, every synthetic glyph and
// the substitutes, compared with a committed reference image.
// ORVANE_UPDATE_REFERENCE=1 writes the reference instead.

#include "ivra_latex_view/math_widget.h"

#include "runemark/view/runemark_canvas.h"

#include "support/testing/project_paths.h"
#include "image_compare.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::test;
using namespace runemark;

namespace {

const char *const kSheet[] = {
    // Commutative diagrams.
    "\\begin{tikzcd}A \\arrow[r, \"f\"] \\arrow[d, \"g\"'] & B \\arrow[d, \"h\"] \\\\ C \\arrow[r, \"k\"'] "
    "\\arrow[ru, phantom, \"\\circlearrowleft\"] & D\\end{tikzcd}\\qquad"
    "\\begin{tikzcd}A \\arrow[r, bend left, \"u\"] \\arrow[r, bend right, \"v\"'] \\arrow[r, dashed] & B "
    "\\arrow[r, Rightarrow, \"\\alpha\" description] & C \\arrow[r, hook] & D \\arrow[r, two heads] & E\\end{tikzcd}",
    "\\begin{tikzcd}A \\arrow[rd] \\arrow[r, tail] & B \\arrow[ld, crossing over] \\arrow[d, dotted] \\\\ C "
    "\\arrow[r, harpoon] & D \\arrow[u, bend right=60, dash, \"\\mathrm{id}\"']\\end{tikzcd}\\qquad"
    "\\begin{CD} A @>f>> B @<g<< C \\\\ @VVpV @AAqA @| \\\\ D @= E @>>h> F\\end{CD}",
    // Proof trees.
    "\\begin{prooftree}\\AxiomC{$A$}\\AxiomC{$B$}\\RightLabel{$\\wedge I$}\\BinaryInfC{$A\\wedge B$}"
    "\\AxiomC{$C$}\\dashedLine\\UnaryInfC{$C'$}\\LeftLabel{$L$}\\doubleLine\\BinaryInfC{$(A\\wedge B)\\wedge C'$}"
    "\\end{prooftree}\\qquad"
    "\\begin{prooftree}\\rootAtTop\\AxiomC{$P$}\\dottedLine\\UnaryInfC{$Q$}\\noLine\\UnaryInfC{$R$}"
    "\\end{prooftree}",
    // Enclosures.
    "\\boxed{x} \\quad \\fbox{text} \\quad \\colorbox{yellow}{x} \\quad \\fcolorbox{blue}{pink}{x} \\quad "
    "\\bbox[border:1px solid red,3pt]{y} \\quad \\cancel{x} \\quad \\bcancel{x} \\quad \\xcancel{x} \\quad \\sout{x}"
    " \\quad \\cancelto{0}{x} \\quad \\slashed{D} \\quad a\\centernot\\to b",
    "\\enclose{circle}{x} \\quad \\enclose{roundedbox}{x} \\quad \\enclose{verticalstrike}{x} \\quad "
    "\\enclose{updiagonalarrow}{x} \\quad \\enclose{top,bottom}{x} \\quad \\enclose{left,right}{x} \\quad "
    "\\longdiv{123} \\quad \\angl{n} \\quad \\phase{30^\\circ} \\quad \\APLnot{=} \\quad \\APLcirc{\\vert} \\quad "
    "\\centerOver{o}{/}",
    // Marked and enclosed symbols.
    "x\u20DD \\quad x\u20DE \\quad x\u20DF \\quad x\u20E0 \\quad x\u20E2 \\quad x\u20E3 \\quad x\u20E4 \\quad "
    "x\u20DD\u20DE \\quad =\u20D2 \\quad x\u20E1 \\quad X\u0307 \\quad X\u0323",
    // Synthetic glyphs on the axis.
    "\\llceil x\\rrceil \\; \\llfloor x\\rrfloor \\; \\ovee \\; \\owedge \\; \u27CE \\; \u27CF \\; \\Yleft \\; "
    "\\Yright \\; \\Ydown \\; \\nnearrow \\; \\nnwarrow \\; \\ssearrow \\; \\sswarrow \\; \\octagon \\; \\photon \\; "
    "\\gluon \\; \u27CA \\; \\davidsstar \\; \\bbslash \\; \\earth \\; \\fullnote \\; \\circledS \\; \\Finv \\; \\Game",
    // Drawn upright.
    "\\lhook \\; \\rhook \\; \\braceld \\; \\bracerd \\; \\bracelu \\; \\braceru \\; \\APLstar \\; \\VHF \\; "
    "\\hexstar \\; \\varhexstar \\; \\Leftcircle \\; \\Rightcircle \\; \\bigparallel \\; \\leftrightarroweq \\; "
    "\\curlywedgeuparrow \\; \\curlywedgedownarrow \\; \\curlyveeuparrow \\; \\curlyveedownarrow \\; \\moo \\; "
    "\\merge \\; \\subsetpluseq \\; \\supsetpluseq \\; \\nplus \\; \\bignplus \\; \\inplus \\; \\niplus \\; \\bell "
    "\\; \\ataribox",
    // Substitutes.
    "\u215F \\quad \u2150 \\quad \u2152 \\quad \u2189 \\quad \u2160\u2161\u2162 \\quad \u2170\u2171\u216C \\quad "
    "\u218A \\quad \u218B \\quad \u037B \\quad \u03FD \\quad \uFF11\uFF0B\uFF12 \\quad \u3008x\u3009",
};

WidgetPtr sheet(const BuildContext &c)
{
    std::vector<WidgetPtr> blocks;
    for (const char *formula : kSheet) {
        auto math = std::make_shared<Math>(QString::fromUtf8(formula),
                                           TextStyle{}.withSize(18).withColor(c.colors().onSurface), nullptr);
        blocks.push_back(std::make_shared<Padding>(EdgeInsets::symmetric(0, 6), math));
    }
    return std::make_shared<Padding>(EdgeInsets::all(8), std::make_shared<Column>(std::move(blocks)));
}

TEST(DiagramSheet, MatchesReference)
{
    installMathComponent();
    ensureRendererFonts();
    BuildContext c;
    auto theme = std::make_shared<AppTheme>();
    theme->colorScheme = ColorScheme::light();
    c.theme = theme;
    c.defaultTextStyle.fontSize = 14;
    c.defaultTextStyle.color = c.colors().onSurface;
    const QImage image =
        RunemarkCanvas::renderToImage(sheet(c), c, 900, c.colors().surface).convertToFormat(QImage::Format_RGB32);
    const QString path = orvane::test::sourceDir() + QStringLiteral("/ivra_latex_view/tests/data/diagram_sheet.png");
    if (qEnvironmentVariableIsSet("ORVANE_UPDATE_REFERENCE")) {
        ASSERT_TRUE(image.save(path));
        return;
    }
    const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << path.toStdString();
    ASSERT_EQ(image.size(), reference.size());
    const double share = differingShare(image, reference, 40);
    if (share > 0.005) {
        const QString out = QDir::temp().filePath(QFileInfo(path).fileName());
        image.save(out);
        differenceImage(image, reference, 40)
            .save(QDir::temp().filePath(QStringLiteral("diff_") + QFileInfo(path).fileName()));
        ADD_FAILURE() << "share of differing pixels " << share << "; the image is in " << out.toStdString();
    }
}

} // namespace
