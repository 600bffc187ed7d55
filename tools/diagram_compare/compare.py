#!/usr/bin/env python3
"""Compares the outer boxes of the layout's proof trees and commutative
diagrams with real TeX's: bussproofs and tikz-cd under LuaLaTeX
(unicode-math, Latin Modern Math at 10 pt).  Each diagram goes into
\\setbox0\\hbox{$...$}; a proof tree is built by bussproofs' inline form
(\\DisplayProof) and its own box taken out; LuaLaTeX prints \\the\\wd0,
\\the\\ht0 and \\the\\dp0; layout_measure prints the layout's box of the same formula.
Agreement is within TOLERANCE.  The cases where the layout deliberately
differs are listed in DIFFERENT with their reasons; the script fails when an
unlisted case differs or a listed one agrees.

    apt-get install texlive-luatex texlive-pictures texlive-science fonts-lmodern
    cmake --build build --target layout_measure
    tools/diagram_compare/compare.py --measure build/tools/layout_compare/layout_measure [--verbose]
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "layout_compare"))
from compare import run_tex  # noqa: E402  (LuaLaTeX run of tools/layout_compare)

TOLERANCE = 0.05  # pt


def proof(body):
    """A proof tree: the layout's environment and bussproofs' inline form."""
    return (r"\begin{prooftree}%s\end{prooftree}" % body, r"%s\DisplayProof" % body, False)


def agree(tex, ours):
    return all(abs(a - b) <= TOLERANCE for a, b in zip(tex, ours))


def cd(body, options=""):
    """A tikz-cd diagram, the same source on both sides."""
    opt = "[%s]" % options if options else ""
    src = r"\begin{tikzcd}%s%s\end{tikzcd}" % (opt, body)
    return (src, src, True)


FORMULAS = [
    # Proof trees: conclusions in math (so that text fonts play no part), of
    # letters without italic corrections (A, G, L, x, a, e, m, n).
    ("axiom", proof(r"\AxiomC{$A$}")),
    ("unary", proof(r"\AxiomC{$A$}\UnaryInfC{$G$}")),
    ("binary", proof(r"\AxiomC{$A$}\AxiomC{$G$}\BinaryInfC{$L$}")),
    ("trinary", proof(r"\AxiomC{$A$}\AxiomC{$G$}\AxiomC{$L$}\TrinaryInfC{$x$}")),
    ("wide_conclusion", proof(r"\AxiomC{$A$}\UnaryInfC{$A\wedge G\wedge L\wedge x$}")),
    ("wide_premise", proof(r"\AxiomC{$A\wedge G\wedge L\wedge x$}\UnaryInfC{$A$}")),
    ("nested", proof(r"\AxiomC{$A$}\UnaryInfC{$G$}\AxiomC{$L$}\BinaryInfC{$x$}\UnaryInfC{$a$}")),
    ("right_label", proof(r"\AxiomC{$A$}\RightLabel{$m$}\UnaryInfC{$G$}")),
    ("left_label", proof(r"\AxiomC{$A$}\LeftLabel{$n$}\UnaryInfC{$G$}")),
    ("double_rule", proof(r"\AxiomC{$A$}\doubleLine\UnaryInfC{$G$}")),
    ("no_rule", proof(r"\AxiomC{$A$}\noLine\UnaryInfC{$G$}")),
    ("dashed_rule", proof(r"\AxiomC{$A$}\dashedLine\UnaryInfC{$G$}")),
    ("root_at_top", proof(r"\rootAtTop\AxiomC{$A$}\UnaryInfC{$G$}")),
    ("centred_marks", proof(r"\Axiom$a+\fCenter e$\UnaryInf$m\fCenter n+x$")),
    ("deep_fraction", proof(r"\AxiomC{$\frac{a}{e}$}\UnaryInfC{$\frac{m}{n}$}")),
    ("italic_conclusion", proof(r"\AxiomC{$A$}\UnaryInfC{$B$}")),
    # Commutative diagrams.
    ("one_cell", cd(r'A')),
    ("arrow_right", cd(r'A \arrow[r] & G')),
    ("labelled_arrow", cd(r'A \arrow[r, "f"] & G')),
    ("label_below", cd(r"A \arrow[r, " + '"f"' + r"'] & G")),
    ("square", cd(r'A \arrow[r] \arrow[d] & G \arrow[d] \\ L \arrow[r] & x')),
    ("labelled_square", cd(r'A \arrow[r, "f"] \arrow[d, "g", swap] & G \arrow[d, "h"] \\ L \arrow[r, "k", swap] & x')),
    ("triangle", cd(r'A \arrow[r] \arrow[rd] & G \arrow[d] \\ & L')),
    ("three_rows", cd(r'A \arrow[d] \\ G \arrow[d] \\ L')),
    ("wide_cells", cd(r'A\times G\times L \arrow[r] & x')),
    ("italic_cells", cd(r'B \arrow[r] & D')),
    ("bent_arrow", cd(r'A \arrow[r, bend left] & G')),
    ("bent_both", cd(r'A \arrow[r, bend left] \arrow[r, bend right] & G')),
    ("double_arrow", cd(r'A \arrow[r, Rightarrow] & G')),
    ("description_label", cd(r'A \arrow[r, "f" description] & G')),
    ("crossing_over", cd(r'A \arrow[rd] & G \arrow[ld, crossing over] \\ L & x')),
    ("column_sep", cd(r'A \arrow[r] & G', "column sep=huge")),
    ("row_sep", cd(r'A \arrow[d] \\ G', "row sep=tiny")),
    ("between_origins", cd(r'A \arrow[r] & G', "column sep={4em,between origins}")),
    ("loop_free_phantom", cd(r'A \arrow[r, phantom, "\times"] & G')),
]

ITALIC = ("LuaTeX with an OpenType math font adds no italic correction after an ordinary letter; the layout "
          "appends the letter's MATH italic correction, so a cell or conclusion of B or D is wider and so is "
          "the grid or the rule")
LABEL_MARGIN = ("tikz-cd's label is a node with an inner sep of 0.5 ex on every side, and the diagram's bounding box "
                "takes the whole node; the layout places the label's box 0.5 ex off the line and grows the bounds "
                "by the box alone")
BEND = ("TikZ bounds a curve by its points; the layout grows the bounds by the tip's half-width around every "
        "point of the flattened centre line, so a bent arrow reserves 0.19 em more room beside it")

WEDGES = ("the formula A\\wedge G\\wedge L\\wedge x itself is 0.1 pt less deep in the layout than in LuaTeX, "
          "outside any proof tree too; the tree adds nothing to the difference")

ROOT_AT_TOP = ("with \\rootAtTop bussproofs keeps its box's baseline on the lowest line of the tree; the layout "
               "keeps the root conclusion's, at the top (the total height agrees)")

DIFFERENT = {
    "wide_conclusion": WEDGES,
    "wide_premise": WEDGES,
    "italic_conclusion": ITALIC,
    "root_at_top": ROOT_AT_TOP,
    "italic_cells": ITALIC,
    "labelled_arrow": LABEL_MARGIN,
    "label_below": LABEL_MARGIN,
    "labelled_square": LABEL_MARGIN,
    "bent_arrow": BEND,
    "bent_both": BEND,
}


def tex_source(formulas):
    lines = [
        r"\documentclass[10pt]{article}",
        r"\usepackage{unicode-math}",
        r"\setmathfont{latinmodern-math.otf}",
        r"\usepackage{amsmath}",
        r"\usepackage{tikz-cd}",
        r"\usepackage{bussproofs}",
        r"\begin{document}",
    ]
    for i, (_, (_, latex, math)) in enumerate(formulas):
        if math:
            lines.append(r"\setbox0\hbox{$%s$}" % latex)
        else:
            # \DisplayProof sets the tree's own box, lowered, between two
            # spaces: take the box itself, whose baseline is the root
            # conclusion's.
            lines.append(r"\setbox0\hbox{%s}\setbox0\hbox{\unhbox0\unskip\global\setbox1\lastbox}"
                         r"\setbox0\box1" % latex)
        lines.append(r"\typeout{[[%d]] \the\wd0\space\the\ht0\space\the\dp0}" % i)
    lines.append(r"\end{document}")
    return "\n".join(lines) + "\n"


def run_layout(measure, formulas):
    text = "\n".join(ours for _, (ours, _, _) in formulas) + "\n"
    proc = subprocess.run([measure], input=text, capture_output=True, text=True, check=True)
    return [tuple(float(v) for v in line.split()) for line in proc.stdout.splitlines()]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--measure", required=True, help="path of the layout_measure program")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    tex = run_tex(tex_source(FORMULAS), len(FORMULAS))
    ours = run_layout(args.measure, FORMULAS)
    failures = 0
    agreed = 0
    for (name, (latex, _, _)), t, o in zip(FORMULAS, tex, ours):
        same = agree(t, o)
        listed = name in DIFFERENT
        status = "ok" if same and not listed else ("differs (listed)" if listed and not same else
                                                    ("AGREES BUT IS LISTED" if listed else "DIFFERS"))
        if status in ("DIFFERS", "AGREES BUT IS LISTED"):
            failures += 1
        if same:
            agreed += 1
        if args.verbose or status not in ("ok", "differs (listed)"):
            print("%-20s %-22s tex w %7.3f h %7.3f d %7.3f | layout w %7.3f h %7.3f d %7.3f  %s"
                  % (name, status, *t, *o, latex))
    print("%d formulas, %d agree within %.2f pt, %d listed differences, %d failures"
          % (len(FORMULAS), agreed, TOLERANCE, len(DIFFERENT), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
