// The reference sheet of everything the layout draws itself, painted
// offscreen: commutative diagrams and CD arrays, proof trees, every
// enclosure notation, marked and enclosed symbols, every synthetic glyph, the
// substitutes and the drawn dingbats, compared with a committed reference image.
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

// Paints a list of formulas as one tall picture and compares it with a stored image. Each array
// element becomes one Math widget, stacked in array order by diagramSheet, and the test renders
// that column on a fixed light theme. Neighbouring literals without a comma between them join into
// a single formula, so the commas alone decide where a row ends. Adding, removing or reordering
// rows, or changing a size or padding, moves what lies below, and the reference then has to be
// written again.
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
    "\u218A \\quad \u218B \\quad \u037B \\quad \u03FD \\quad \uFF11\uFF0B\uFF12 \\quad \u3008x\u3009 \\quad "
    "\\begin{array}{c}\\downbracefill \\\\ a+b+c+d+e \\\\ \\upbracefill\\end{array}",
    // Drawn dingbats.
    "\u2705\\,\u2714\\,\u2715\\,\u2716\\,\u2717\\,\u2718\\,\u274C\\,\u274E\\,\u2757\\,\u2794\\,\u279C\\,\u2B95\\,\u2B00\\,\u2B01\\,\u2B02\\,\u2B03\\,\u2B08\\,\u2B09\\,\u2B0A\\,\u2B0B\\,\u2B0E\\,\u2B0F\\,\u2B10\\,\u2B11\\,\u2B4D\\,\u2B4E\\,\u2B4F\\,\u2B5A\\,\u2B5B\\,\u2B5C\\,\u2B5D\\,\u2B5E\\,\u2B5F\\,\u2B60\\,\u2B61\\,\u2B62\\,\u2B63\\,\u2B64\\,\u2B65\\,\u2B66\\,\u2B67\\,\u2B68",
    "\u2B69\\,\u2B6A\\,\u2B6B\\,\u2B6C\\,\u2B6D\\,\u2B6E\\,\u2B6F\\,\u2B70\\,\u2B71\\,\u2B72\\,\u2B73\\,\u2B76\\,\u2B77\\,\u2B78\\,\u2B79\\,\u2B7A\\,\u2B7B\\,\u2B7C\\,\u2B7D\\,\u2B7E\\,\u2B7F\\,\u2B80\\,\u2B81\\,\u2B82\\,\u2B83\\,\u2B84\\,\u2B85\\,\u2B86\\,\u2B87\\,\u2B88\\,\u2B89\\,\u2B8A\\,\u2B8B\\,\u2B8C\\,\u2B8D\\,\u2B8E\\,\u2B8F\\,\u2B90\\,\u2B91\\,\u2B92\\,\u2B93\\,\u2B94",
    "\u2B98\\,\u2B99\\,\u2B9A\\,\u2B9B\\,\u2B9C\\,\u2B9D\\,\u2B9E\\,\u2B9F\\,\u2BA0\\,\u2BA1\\,\u2BA2\\,\u2BA3\\,\u2BA4\\,\u2BA5\\,\u2BA6\\,\u2BA7\\,\u2BA8\\,\u2BA9\\,\u2BAA\\,\u2BAB\\,\u2BAC\\,\u2BAD\\,\u2BAE\\,\u2BAF\\,\u2BB0\\,\u2BB1\\,\u2BB2\\,\u2BB3\\,\u2BB4\\,\u2BB5\\,\u2BB6\\,\u2BB7\\,\u2BB8\\,\u2BEC\\,\u2BED\\,\u2BEE\\,\u2BEF",
};

// Builds the widget tree only; layout and painting happen when the test renders it. The colours
// are read from the context here, so its theme must be set before the call.
WidgetPtr diagramSheet(const BuildContext &c)
{
    std::vector<WidgetPtr> blocks;
    for (const char *formula : kSheet) {
        auto math = std::make_shared<Math>(QString::fromUtf8(formula),
                                           TextStyle{}.withSize(18).withColor(c.colors().onSurface), nullptr);
        blocks.push_back(std::make_shared<Padding>(EdgeInsets::symmetric(0, 6), math));
    }
    // The blocks are moved into the column, so the vector is not to be used after this.
    return std::make_shared<Padding>(EdgeInsets::all(8), std::make_shared<Column>(std::move(blocks)));
}

TEST(DiagramSheet, MatchesReference)
{
    // Set-up that holds for the whole process comes before any widget is built. Fonts decide the
    // size of the formulas and with it the size of the picture, and a picture of another size
    // fails before a single pixel is compared.
    installMathComponent();
    ensureRendererFonts();
    BuildContext c;
    auto theme = std::make_shared<AppTheme>();
    // The scheme is pinned because the comparison allows a difference of only 40 per colour
    // channel; another scheme would change the ground and the ink across the sheet.
    theme->colorScheme = ColorScheme::light();
    c.theme = theme;
    c.defaultTextStyle.fontSize = 14;
    // Must follow the assignment of the theme, since colors() is asked for the light scheme's
    // onSurface here and again in diagramSheet.
    c.defaultTextStyle.color = c.colors().onSurface;
    // The sheet is painted over the surface colour and then brought to RGB32, the format the
    // reference is converted to when it is loaded, so both sides are opaque pixels of one kind.
    const QImage image =
        RunemarkCanvas::renderToImage(diagramSheet(c), c, 900, c.colors().surface).convertToFormat(QImage::Format_RGB32);
    // The same path is read for the comparison and written when ORVANE_UPDATE_REFERENCE is set. A
    // run with that variable compares nothing and passes if the file can be saved.
    const QString path = orvane::test::sourceDir() + QStringLiteral("/ivra_latex_view/tests/data/diagram_sheet.png");
    // Up to half a percent of the pixels may differ: a picture of 900 by 1000 has 900,000 pixels,
    // so 4,500 are let through and 4,501 fail. The assertions inside the helper return from the
    // helper alone, so code added after this call would still run on a mismatch.
    expectMatchesReference(image, path);
}

} // namespace
