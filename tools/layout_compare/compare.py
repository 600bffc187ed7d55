#!/usr/bin/env python3
"""Compares the math layout's boxes with LuaLaTeX's (unicode-math, Latin
Modern Math at 10 pt) on a table of formulas of the layout core: atoms and
their spacing in every style, alphabets, symbols, delimiters and stretched
glyphs.  Each formula goes into \\setbox0\\hbox{$...$} and LuaLaTeX prints
\\the\\wd0, \\the\\ht0 and \\the\\dp0; layout_measure prints the layout's box for
the same formula.  Agreement is within 0.01 pt.  The cases where the layout
deliberately differs are listed in DIFFERENT with their reasons; the script
fails when an unlisted case differs or a listed one agrees.

    apt-get install texlive-luatex texlive-latex-recommended fonts-lmodern
    cmake --build build --target layout_measure
    tools/layout_compare/compare.py --measure build/tools/layout_compare/layout_measure [--verbose]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

TOLERANCE = 0.01  # pt

FORMULAS = [
    # Letters, digits and the math alphabets.
    ("letter", r"x"),
    ("letters", r"abc"),
    ("italic_correction_f", r"f"),
    ("capital_with_italic_correction", r"V"),
    ("digits", r"2026"),
    ("greek", r"\alpha\beta\Gamma"),
    ("mathrm", r"\mathrm{d}x"),
    ("mathbb", r"\mathbb{R}"),
    ("mathcal", r"\mathcal{B}"),
    ("mathfrak", r"\mathfrak{g}"),
    ("mathbf", r"\mathbf{v}"),
    ("mathsf", r"\mathsf{A}"),
    ("mathtt", r"\mathtt{x}"),
    ("script_letter", r"\scriptstyle x"),
    ("scriptscript_letter", r"\scriptscriptstyle x"),
    ("script_alphabet", r"\scriptstyle\mathbb{R}"),
    ("script_greek", r"\scriptstyle\alpha"),
    ("boldsymbol_greek", r"\boldsymbol{\gamma}"),
    ("boldsymbol_capital_greek", r"\boldsymbol{\Gamma}"),
    ("boldsymbol_latin", r"\boldsymbol{x}"),
    # Atoms and their spacing (letters without an italic correction: a, e,
    # m, n, x, A, G, L).
    ("ord_bin_ord", r"a+x"),
    ("ord_rel_ord", r"a=x"),
    ("punct", r"a,x"),
    ("bin_at_start", r"+a"),
    ("bin_at_end", r"a+"),
    ("bin_after_rel", r"a=-x"),
    ("bin_before_rel", r"a-=x"),
    ("bin_after_open", r"(+a)"),
    ("bin_before_close", r"(a+)"),
    ("bin_after_punct", r"a,-x"),
    ("two_bins", r"a+-x"),
    ("open_close", r"(a)"),
    ("braced_bin", r"a{+}x"),
    ("mathbin", r"a\mathbin{m}x"),
    ("mathrel", r"a\mathrel{m}x"),
    ("mathpunct", r"a\mathpunct{m}x"),
    ("mathinner", r"a\mathinner{m}x"),
    ("relations_chain", r"a<e\leq n\neq x"),
    ("sum_of_products", r"a\cdot e+n\times x"),
    ("set_ops", r"A\cup G\cap L"),
    ("arrows", r"a\to e\Rightarrow x"),
    ("script_style_spacing", r"\scriptstyle a+e=x"),
    ("scriptscript_style", r"\scriptscriptstyle a+x"),
    ("display_style", r"\displaystyle a+x"),
    ("thin_space", r"a\,x"),
    ("medium_space", r"a\:x"),
    ("thick_space", r"a\;x"),
    ("quad", r"a\quad x"),
    ("qquad", r"a\qquad x"),
    ("negative_space", r"a\!x"),
    ("mskip", r"a\mskip 18mu x"),
    ("kern_pt", r"a\kern 3pt x"),
    ("colour_keeps_spacing", r"a\color{red}{+}x"),
    ("mathrel_of_a_relation", r"x\mathrel{=}a"),
    ("script_switch_mid_row", r"a+\scriptstyle x"),
    ("inner_punct_spacing", r"a\mathinner{m},x"),
    # Italic corrections of ordinary letters.
    ("italic_b", r"a+b"),
    ("italic_capitals", r"A\cup B\cap C"),
    # Delimiters and stretched glyphs.
    ("left_right_small", r"\left(x\right)"),
    ("left_right_brackets", r"\left[x\right]"),
    ("left_right_braces", r"\left\{x\right\}"),
    ("left_right_bars", r"\left|x\right|"),
    ("left_right_angles", r"\left\langle x\right\rangle"),
    ("left_null", r"\left.x\right)"),
    ("left_right_tall", r"\left(\raisebox{12pt}{$x$}\raisebox{-4pt}{$x$}\right)"),
    ("left_right_very_tall", r"\left(\raisebox{40pt}{$x$}\raisebox{-30pt}{$x$}\right)"),
    ("left_middle_right_tall", r"\left(\raisebox{20pt}{$x$}\middle|\raisebox{-10pt}{$x$}\right)"),
    ("left_middle_right", r"\left(a\middle|x\right)"),
    ("script_left_right", r"\scriptstyle\left(x\right)"),
    ("script_tall_group", r"\scriptstyle\left[\raisebox{10pt}{$x$}\right]"),
    ("big", r"\big("),
    ("Big", r"\Big("),
    ("bigg", r"\bigg("),
    ("Bigg", r"\Bigg("),
    ("big_bar", r"\big|"),
    ("Bigg_brace", r"\Bigg\{"),
]

ITALIC = ("LuaTeX with an OpenType math font adds no italic correction after an ordinary letter; "
          "the layout appends the letter's MATH italic correction as a kern, as TeX's rule 17 does")

BOLD = ("with unicode-math and no bold math version, LaTeX's \\boldsymbol changes nothing; the layout "
        "takes the bold alphabets (upright bold capital Greek and digits, bold italic for the rest)")

DIFFERENT = {
    "letters": ITALIC,
    "italic_correction_f": ITALIC,
    "capital_with_italic_correction": ITALIC,
    "italic_b": ITALIC,
    "italic_capitals": ITALIC,
    "boldsymbol_greek": BOLD,
    "boldsymbol_capital_greek": BOLD,
    "boldsymbol_latin": BOLD,
    "script_tall_group": "text boxes inside math take the size of the style they stand in (as amsmath's \\text "
                         "does); LaTeX's \\raisebox keeps the base size in a script",
    "big": "the layout sizes \\big to 1.2 em; LaTeX's \\big is \\left around an 8.5 pt strut",
    "Big": "the layout sizes \\Big to 1.8 em; LaTeX's is \\left around an 11.5 pt strut",
    "bigg": "the layout sizes \\bigg to 2.4 em; LaTeX's is \\left around a 14.5 pt strut",
    "Bigg": "the layout sizes \\Bigg to 3.0 em; LaTeX's is \\left around a 17.5 pt strut (the 2.991 em "
            "variant is 0.009 em short of 3 em, so the layout builds an assembly)",
}


def tex_source(formulas):
    lines = [
        r"\documentclass[10pt]{article}",
        r"\usepackage{unicode-math}",
        r"\setmathfont{latinmodern-math.otf}",
        r"\usepackage{xcolor}",
        r"\begin{document}",
    ]
    for i, (_, latex) in enumerate(formulas):
        lines.append(r"\setbox0\hbox{$%s$}\typeout{[[%d]] \the\wd0\space\the\ht0\space\the\dp0}" % (latex, i))
    lines.append(r"\end{document}")
    return "\n".join(lines) + "\n"


def run_lualatex(formulas):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "boxes.tex")
        with open(path, "w", encoding="utf-8") as f:
            f.write(tex_source(formulas))
        proc = subprocess.run(["lualatex", "-interaction=nonstopmode", "-halt-on-error", "boxes.tex"],
                              cwd=tmp, capture_output=True, text=True)
        log = proc.stdout
        with open(os.path.join(tmp, "boxes.log"), encoding="utf-8", errors="replace") as f:
            log += f.read()
    found = {}
    for m in re.finditer(r"\[\[(\d+)\]\]\s*(-?[\d.]+)pt\s*(-?[\d.]+)pt\s*(-?[\d.]+)pt", log):
        found[int(m.group(1))] = tuple(float(m.group(k)) for k in (2, 3, 4))
    if len(found) != len(formulas):
        sys.exit("lualatex printed %d of %d boxes:\n%s" % (len(found), len(formulas), log[-3000:]))
    return [found[i] for i in range(len(formulas))]


def run_layout(measure, formulas):
    text = "\n".join(latex for _, latex in formulas) + "\n"
    proc = subprocess.run([measure], input=text, capture_output=True, text=True, check=True)
    return [tuple(float(v) for v in line.split()) for line in proc.stdout.splitlines()]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--measure", required=True, help="path of the layout_measure program")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    tex = run_lualatex(FORMULAS)
    ours = run_layout(args.measure, FORMULAS)
    failures = 0
    agreed = 0
    for (name, latex), t, o in zip(FORMULAS, tex, ours):
        same = all(abs(a - b) <= TOLERANCE for a, b in zip(t, o))
        listed = name in DIFFERENT
        status = "ok" if same and not listed else ("differs (listed)" if listed and not same else
                                                    ("AGREES BUT IS LISTED" if listed else "DIFFERS"))
        if status in ("DIFFERS", "AGREES BUT IS LISTED"):
            failures += 1
        if same:
            agreed += 1
        if args.verbose or status not in ("ok", "differs (listed)"):
            print("%-32s %-22s tex w %.3f h %.3f d %.3f | layout w %.3f h %.3f d %.3f  %s"
                  % (name, status, *t, *o, latex))
    print("%d formulas, %d agree within %.2f pt, %d listed differences, %d failures"
          % (len(FORMULAS), agreed, TOLERANCE, len(DIFFERENT), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
