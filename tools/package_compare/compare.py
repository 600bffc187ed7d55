#!/usr/bin/env python3
"""Compares the physics and commath emulations with the real packages under
LuaLaTeX (unicode-math, Latin Modern Math at 10 pt).  Each case is typeset
twice: once with the real package and the original command, once with only
amsmath, mathtools and xcolor and the emulation's output text (printed by
package_expand).  Both go into \\setbox0\\hbox{$\\displaystyle ...$} and
LuaLaTeX prints \\the\\wd0, \\the\\ht0 and \\the\\dp0; the boxes agree within
0.01 pt.  The cases where the emulation deliberately differs are listed in
DIFFERENT with their reasons; the script fails when an unlisted case differs,
a listed one agrees or a document does not typeset a case.

    apt-get install texlive-luatex texlive-science texlive-latex-recommended fonts-lmodern
    cmake --build build --target package_expand
    tools/package_compare/compare.py --expand build/tools/package_compare/package_expand [--verbose]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

TOLERANCE = 0.01  # pt

PHYSICS = [
    # Automatic brackets and quantities.
    ("abs", r"\abs{x}"),
    ("abs_star", r"\abs*{\frac{a}{b}}"),
    ("abs_frac", r"\abs{\frac{a}{b}}"),
    ("norm", r"\norm{v}"),
    ("norm_big", r"\norm\big{v}"),
    ("norm_Bigg", r"\norm\Bigg{v}"),
    ("pqty", r"\pqty{x}"),
    ("pqty_bigg", r"\pqty\bigg{x}"),
    ("pqty_Big", r"\pqty\Big{x}"),
    ("bqty", r"\bqty{\frac{1}{2}}"),
    ("Bqty", r"\Bqty{x}"),
    ("vqty", r"\vqty{x}"),
    ("qty_parens", r"\qty(a)|b|"),
    ("qty_brackets", r"\qty[a](b)"),
    ("qty_braces", r"\qty{\frac{a}{b}}"),
    ("qty_bars", r"\qty|x|"),
    ("qty_big_brace", r"\quantity\Big{x}"),
    ("order", r"\order{n}"),
    ("order_sized", r"\order\Big{n}"),
    ("order_star", r"\order*{\frac{n}{2}}"),
    ("commutator", r"\comm{A}{B}"),
    ("anticommutator", r"\acomm{A}{B}"),
    ("poisson", r"\pb{f}{g}"),
    ("commutator_frac", r"\comm{\frac{A}{2}}{B}"),
    # Dirac notation.
    ("ket", r"\ket{\psi}"),
    ("ket_star", r"\ket*{\frac{a}{b}}"),
    ("bra", r"\bra{\phi}"),
    ("bra_ket", r"\bra{a}\ket{b}"),
    ("braket", r"\braket{a}{b}"),
    ("braket_one", r"\braket{a}"),
    ("braket_star", r"\braket*{\frac{a}{b}}{c}"),
    ("ketbra", r"\ketbra{a}{b}"),
    ("outer", r"\outerproduct{a}{b}"),
    ("expval", r"\expval{A}"),
    ("expval_state", r"\expval{A}{\psi}"),
    ("expval_one_star", r"\expval*{A}{\psi}"),
    ("expval_two_stars", r"\expval**{A}{\psi}"),
    ("vev", r"\vev{A}"),
    ("mel", r"\mel{a}{O}{b}"),
    ("mel_frac", r"\mel{a}{\frac{O}{2}}{b}"),
    # Derivatives.
    ("dv_variable", r"\dv{x}"),
    ("dv", r"\dv{f}{x}"),
    ("dv_order", r"\dv[2]{f}{x}"),
    ("dv_star", r"\dv*{f}{x}"),
    ("dv_parenthesised", r"\dv{x}(f)"),
    ("dv_at_point", r"\dv{f}{x}(0)"),
    ("pdv", r"\pdv{f}{x}"),
    ("pdv_order", r"\pdv[2]{f}{x}"),
    ("pdv_mixed", r"\pdv{f}{x}{y}"),
    ("pdv_star", r"\pdv*{f}{x}"),
    ("fdv", r"\fdv{F}{g}"),
    ("dd_bare", r"\dd x"),
    ("dd_group", r"\dd{x}"),
    ("dd_order", r"\dd[3]{x}"),
    ("var_group", r"\var{x}"),
    # Matrices.
    ("mqty_parens", r"\mqty(a&b\\c&d)"),
    ("mqty_star", r"\mqty*(a&b\\c&d)"),
    ("mqty_brackets", r"\mqty[a&b\\c&d]"),
    ("mqty_bars", r"\mqty|a&b\\c&d|"),
    ("mqty_brace", r"\mqty{a&b\\c&d}"),
    ("pmqty", r"\pmqty{a\\b}"),
    ("bmqty", r"\bmqty{a&b}"),
    ("vmqty", r"\vmqty{a&b\\c&d}"),
    ("imat", r"\mqty(\imat{3})"),
    ("zmat", r"\mqty[\zmat{2}{3}]"),
    ("xmat_star", r"\mqty(\xmat*{a}{3}{2})"),
    ("xmat", r"\mqty(\xmat{b}{2}{2})"),
    ("pmat_y", r"\mqty(\pmat{y})"),
    ("pmat_z", r"\mqty(\pmat{z})"),
    ("dmat", r"\mqty(\dmat{1,2,3})"),
    ("dmat_filler", r"\mqty(\dmat[0]{a,b})"),
    ("admat", r"\mqty(\admat{a,b})"),
    # Operators.
    ("sin_order_parens", r"\sin[2](x)"),
    ("sin_parens", r"\sin(\frac{x}{2})"),
    ("cos_bare", r"\cos x"),
    ("exp_brace", r"\exp{x}"),
    ("log_parens", r"\log(x)"),
    ("tr_brace", r"\tr{A}"),
    ("tr_parens", r"\tr(A)"),
    ("Tr_parens", r"\Tr(\rho)"),
    ("rank", r"\rank{M}"),
    ("erf", r"\erf(x)"),
    ("Res", r"\Res[f]"),
    ("grad", r"\grad{f}"),
    ("grad_parens", r"\grad(f)"),
    ("div_parens", r"\div(F)"),
    ("curl", r"\curl{F}"),
    ("laplacian", r"\laplacian{\phi}"),
    ("Re_brace", r"\Re{z}"),
    ("Im_parens", r"\Im(z)"),
    ("pv", r"\pv{f}"),
    ("eval_brace", r"\eval{x^2}_0^1"),
    ("eval_paren_bar", r"\eval(x|_0^1"),
    ("eval_star", r"\eval*{f}"),
    # Vectors.
    ("vb", r"\vb{x}"),
    ("vb_star", r"\vb*{x}"),
    ("va", r"\va{x}"),
    ("vu", r"\vu{x}"),
    ("vdot", r"a\vdot b"),
    ("cross", r"a\cross b"),
    # Spaced words.
    ("qif", r"a\qif b"),
    ("qif_star", r"a\qif* b"),
    ("qcc", r"a\qcc"),
    ("qq", r"a\qq{so}b"),
    ("qand", r"a\qand b"),
    ("qfor", r"a\qfor b"),
    # More sizes, stars and long names.
    ("abs_Big", r"\abs\Big{x}"),
    ("norm_star", r"\norm*{\frac{a}{b}}"),
    ("absolutevalue", r"\absolutevalue{y}"),
    ("vqty_bigg", r"\vqty\bigg{x}"),
    ("Bqty_star", r"\Bqty*{\frac{a}{b}}"),
    ("innerproduct", r"\innerproduct{a}{b}"),
    ("expectationvalue", r"\expectationvalue{H}"),
    ("matrixel", r"\matrixelement{m}{V}{n}"),
    ("dv_star_order", r"\dv*[3]{f}{t}"),
    ("pdv_order_star", r"\pdv*[2]{f}{x}"),
    ("fdv_star", r"\fdv*{F}{g}"),
    ("smqty", r"\smqty(a&b\\c&d)"),
    ("spmqty", r"\spmqty{a&b}"),
    ("vnabla", r"\vnabla f"),
    ("trace_parens", r"\trace(AB)"),
    ("det_brackets", r"\det[M]"),
    ("sinh_order", r"\sinh[3](x)"),
    ("arccos_parens", r"\arccos(x)"),
    ("evaluated_brackets", r"\evaluated[f|_a^b"),
    ("qcomma", r"a\qcomma b"),
    ("qthen", r"a\qthen b"),
    ("qor", r"a\qor b"),
]

COMMATH = [
    ("del_auto", r"\del{x}"),
    ("del_auto_frac", r"\del{\frac{a}{b}}"),
    ("del_none", r"\del[0]{x}"),
    ("del_big", r"\del[1]{x}"),
    ("del_Big", r"\del[2]{x}"),
    ("del_bigg", r"\del[3]{x}"),
    ("del_Bigg", r"\del[4]{x}"),
    ("sbr", r"\sbr{x}"),
    ("cbr", r"\cbr{x}"),
    ("envert", r"\envert{x}"),
    ("envert_none", r"\envert[0]{x}"),
    ("enVert", r"\enVert{x}"),
    ("abs_sized", r"\abs[2]{x}"),
    ("norm_sized", r"\norm[1]{v}"),
    ("intoo", r"\intoo{a,b}"),
    ("intcc", r"\intcc{a,b}"),
    ("intco", r"\intco{a,b}"),
    ("intoc", r"\intoc{a,b}"),
    ("eval_none", r"\eval[0]{f}"),
    ("eval_auto", r"\eval[]{f}"),
    ("eval_big", r"\eval[1]{f}_0"),
    ("od", r"\od{y}{x}"),
    ("od_order", r"\od[2]{y}{x}"),
    ("pd", r"\pd{f}{x}"),
    ("dod", r"\dod{y}{x}"),
    ("dpd", r"\dpd{f}{x}"),
    ("tod", r"\tod{y}{x}"),
    ("tpd", r"\tpd[2]{f}{x}"),
    ("md", r"\md{f}{2}{x}{1}{y}{1}"),
    ("md_empty_orders", r"\md{f}{}{x}{}{y}{}"),
    ("tmd", r"\tmd{f}{2}{x}{}{y}{}"),
    ("dmd", r"\dmd{f}{2}{x}{}{y}{}"),
    ("sbr_bigg", r"\sbr[3]{x}"),
    ("cbr_Bigg", r"\cbr[4]{x}"),
    ("intoo_big", r"\intoo[1]{a,b}"),
    ("enVert_none", r"\enVert[0]{v}"),
    ("norm_none", r"\norm[0]{v}"),
    ("eval_Big", r"\eval[2]{f}"),
]

CASES = [("physics", n, s) for n, s in PHYSICS] + [("commath", n, s) for n, s in COMMATH]

SHORTFALL = ("commath sets \\delimitershortfall to -1sp for the whole document, so its \\left ... \\right and "
             "its \\big ... \\Bigg delimiters cover the whole formula; the emulation keeps the layout's shortfall, "
             "which changing would change formulas that never use commath")
IFINNER = ("commath picks \\tfrac or \\dfrac by \\ifinner, that is by inline or display math mode and not by the "
           "style, so in this $\\displaystyle ...$ box it takes \\tfrac; the emulation's \\frac follows the style, "
           "which gives commath's fraction in a displayed formula and in running text")
DIFFERENTIAL = ("commath writes d as the operator \\dif (d\\!) and the order as ^{N} on an empty group and on the "
                "variable, ^{} when there is none (TeX adds \\scriptspace for an empty script); the emulation writes "
                "\\mathrm{d} or \\partial with the order as a plain superscript and leaves out an absent one")
STYLE_GROUP = ("commath wraps \\tod, \\dod, \\tpd, \\dpd in \\mathinner around \\tfrac or \\dfrac; the emulation "
               "writes a style group around \\frac, and " + DIFFERENTIAL)

DIFFERENT = {
    "physics:dv_at_point": "physics.sty reads the parenthesised argument after \\dv's two groups and drops it (its "
                           "two-group form never uses it); the emulation leaves (0) in the formula",
    "commath:del_auto_frac": SHORTFALL,
    "commath:del_big": SHORTFALL,
    "commath:del_Big": SHORTFALL,
    "commath:abs_sized": SHORTFALL,
    "commath:intoo_big": SHORTFALL,
    "commath:eval_Big": SHORTFALL,
    "commath:eval_auto": "commath's \\eval typesets nothing for an empty size ([] matches none of -1 to 4); the "
                         "emulation takes an empty size as auto (\\Bigg)",
    "commath:od": IFINNER + "; and " + DIFFERENTIAL,
    "commath:od_order": IFINNER + "; and " + DIFFERENTIAL,
    "commath:pd": IFINNER + "; and " + DIFFERENTIAL,
    "commath:md": IFINNER + "; and " + DIFFERENTIAL,
    "commath:md_empty_orders": IFINNER + "; and " + DIFFERENTIAL,
    "commath:dod": STYLE_GROUP,
    "commath:dpd": STYLE_GROUP,
    "commath:tod": STYLE_GROUP,
    "commath:tpd": STYLE_GROUP,
    "commath:tmd": DIFFERENTIAL,
    "commath:dmd": DIFFERENTIAL,
}


def tex_source(package, formulas):
    lines = [
        r"\documentclass[10pt]{article}",
        r"\usepackage{amsmath}",
        r"\usepackage{mathtools}",
        r"\usepackage{xcolor}",
    ]
    lines += [
        r"\usepackage{unicode-math}",
        r"\setmathfont{latinmodern-math.otf}",
    ]
    if package:
        lines.append(r"\AtBeginDocument{\RequirePackage{%s}}" % package)
    lines.append(r"\begin{document}")
    for i, latex in enumerate(formulas):
        lines.append(r"\setbox0\hbox{$\displaystyle %s$}\typeout{[[%d]] \the\wd0\space\the\ht0\space\the\dp0}"
                     % (latex, i))
    lines.append(r"\end{document}")
    return "\n".join(lines) + "\n"


def run_lualatex(package, formulas):
    """The boxes of the formulas, None for a formula the document did not typeset."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "boxes.tex")
        with open(path, "w", encoding="utf-8") as f:
            f.write(tex_source(package, formulas))
        proc = subprocess.run(["lualatex", "-interaction=nonstopmode", "boxes.tex"],
                              cwd=tmp, capture_output=True, text=True)
        log = proc.stdout
        with open(os.path.join(tmp, "boxes.log"), encoding="utf-8", errors="replace") as f:
            log += f.read()
    found = {}
    errors = {}
    current = 0
    for line in log.splitlines():
        m = re.match(r"\[\[(\d+)\]\]\s*(-?[\d.]+)pt\s*(-?[\d.]+)pt\s*(-?[\d.]+)pt", line)
        if m:
            found[int(m.group(1))] = tuple(float(m.group(k)) for k in (2, 3, 4))
            current = int(m.group(1)) + 1
        elif line.startswith("! "):
            errors.setdefault(current, line)
    return [None if i in errors or i not in found else found[i] for i in range(len(formulas))], errors


def run_expand(expand, package, inputs):
    proc = subprocess.run([expand, package], input="\n".join(inputs) + "\n", capture_output=True, text=True,
                          check=True)
    if proc.stderr:
        sys.stderr.write(proc.stderr)
    return proc.stdout.splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--expand", required=True, help="path of the package_expand program")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    unknown = set(DIFFERENT) - {p + ":" + n for p, n, _ in CASES}
    if unknown:
        sys.exit("listed differences without a case: " + ", ".join(sorted(unknown)))

    failures = agreed = listed_count = 0
    for package in ("physics", "commath"):
        cases = [(n, s) for p, n, s in CASES if p == package]
        inputs = [s for _, s in cases]
        outputs = run_expand(args.expand, package, inputs)
        real, real_errors = run_lualatex(package, inputs)
        ours, our_errors = run_lualatex(None, outputs)
        for i, ((name, latex), output, t, o) in enumerate(zip(cases, outputs, real, ours)):
            key = package + ":" + name
            listed = key in DIFFERENT
            listed_count += listed
            if t is None or o is None:
                status = "DOES NOT TYPESET"
                failures += 1
                print("%-28s %s  real: %s  ours: %s  %s -> %s"
                      % (key, status, real_errors.get(i, "-"), our_errors.get(i, "-"), latex, output))
                continue
            same = all(abs(a - b) <= TOLERANCE for a, b in zip(t, o))
            agreed += same
            status = "ok" if same and not listed else ("differs (listed)" if listed and not same else
                                                        ("AGREES BUT IS LISTED" if listed else "DIFFERS"))
            if status in ("DIFFERS", "AGREES BUT IS LISTED"):
                failures += 1
            if args.verbose or status not in ("ok", "differs (listed)"):
                print("%-28s %-20s real w %.3f h %.3f d %.3f | ours w %.3f h %.3f d %.3f  %s -> %s"
                      % (key, status, *t, *o, latex, output))
    print("%d cases, %d agree within %.2f pt, %d listed differences, %d failures"
          % (len(CASES), agreed, TOLERANCE, listed_count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
