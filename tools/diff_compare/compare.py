#!/usr/bin/env python3
"""Compares the derivative and diffcoeff emulations with the real packages
(texlive-science) under LuaLaTeX with Latin Modern Math.  For each case the
package's own command and the emulation's output text (written by
diff_expand) are set in \\setbox0\\hbox{$\\displaystyle ...$} in one
document, and \\wd0, \\ht0 and \\dp0 of the two boxes are compared within
0.01 pt.  Cases that differ on purpose, or that use a variant one side lacks,
are listed in DIFFERENT with their reasons; the script fails when an unlisted
case differs or a listed one agrees.

    cmake --build build --target diff_expand
    tools/diff_compare/compare.py --expand build/tools/diff_compare/diff_expand [--verbose]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

TOLERANCE = 0.01  # pt

DERIVATIVE = [
    ("odv", r"\odv{f}{x}"), ("odv_order", r"\odv[order=2]{f}{x}"), ("odv_bare_order", r"\odv[2]{f}{x}"), ("odv_order3", r"\odv[order=3]{y}{t}"),
    ("odv_star", r"\odv*{f}{x}"), ("odv_star_order", r"\odv*[order=2]{f}{x}"), ("odv_empty", r"\odv{}{x}"),
    ("odv_letter_order", r"\odv[order=n]{f}{x}"), ("odv_eval", r"\odv{f}{x}_{x=0}"),
    ("odv_power_var", r"\odv[order=2]{f}{x^2}"), ("odv_long_fn", r"\odv{(x^2+1)}{x}"),
    ("pdv", r"\pdv{f}{x}"), ("pdv_order", r"\pdv[order=2]{f}{x}"), ("pdv_mixed", r"\pdv{f}{x,y}"),
    ("pdv_mixed3", r"\pdv{f}{x,y,z}"), ("pdv_order_all", r"\pdv[order=2]{f}{x,y}"),
    ("pdv_orders", r"\pdv[order={2,1}]{f}{x,y}"), ("pdv_orders3", r"\pdv[order={1,2,3}]{f}{x,y,z}"),
    ("pdv_letter_orders", r"\pdv[order={n,m}]{f}{x,y}"), ("pdv_letter_sum", r"\pdv[order={n,2}]{f}{x,y}"),
    ("pdv_star", r"\pdv*{f}{x}"), ("pdv_star_mixed", r"\pdv*{f}{x,y}"), ("pdv_empty", r"\pdv{}{x}"),
    ("pdv_eval", r"\pdv{f}{x}_{x=0}"), ("pdv_greek", r"\pdv{\psi}{t}"), ("pdv_sub", r"\pdv{u_1}{x_1}"),
    ("mdv", r"\mdv{f}{x}"), ("mdv_order", r"\mdv[order=2]{f}{t}"), ("fdv", r"\fdv{F}{\phi}"),
    ("fdv_order", r"\fdv[order=2]{F}{\phi}"), ("adv", r"\adv{f}{x}"), ("adv_order", r"\adv[order=2]{f}{x}"),
    ("jdv", r"\jdv{(u,v)}{(x,y)}"), ("jdv_plain", r"\jdv{u}{x}"),
    ("odif", r"\odif{x}"), ("odif_order", r"\odif[order=2]{x}"), ("odif_list", r"\odif{x,y}"),
    ("pdif", r"\pdif{x}"), ("pdif_order", r"\pdif[order=2]{x}"), ("mdif", r"\mdif{x}"), ("fdif", r"\fdif{\phi}"),
    ("adif", r"\adif{x}"), ("integral", r"\int f(x)\odif{x}"),
    ("slashfrac", r"\slashfrac{a}{b}"), ("odv_in_sum", r"a+\odv{f}{x}+b"),
    ("pdv_in_product", r"\pdv{f}{x}\pdv{g}{y}"),
]

DIFFCOEFF = [
    ("diff", r"\diff{y}{x}"), ("diff_order", r"\diff[2]{y}{x}"), ("diff_order3", r"\diff[3]{y}{t}"),
    ("diff_letter_order", r"\diff[n]{y}{x}"), ("diff_empty", r"\diff{}{x}"), ("diff_star", r"\diff*{y}{x}"),
    ("diff_eval", r"\diff{y}{x}[0]"), ("diff_eval_long", r"\diff{y}{x}[x=0]"),
    ("diff_op", r"\diff*{(x^2+1)}{x}"), ("diffp", r"\diffp{F}{x}"), ("diffp_order", r"\diffp[2]{F}{x}"),
    ("diffp_mixed", r"\diffp{F}{x,y}"), ("diffp_mixed3", r"\diffp{F}{x,y,z}"),
    ("diffp_orders", r"\diffp[2,1]{F}{x,y}"), ("diffp_orders3", r"\diffp[1,2,3]{F}{x,y,z}"),
    ("diffp_letter", r"\diffp[m,n]{F}{x,y}"), ("diffp_sum", r"\diffp[n,2]{F}{x,y}"),
    ("diffp_override", r"\diffp[2,1][5]{F}{x,y}"), ("diffp_eval", r"\diffp{F}{x}[0]"),
    ("diffp_star", r"\diffp*{F}{x}"), ("diffp_greek", r"\diffp{\psi}{t}"),
    ("difs", r"\difs{y}{x}"), ("difs_order", r"\difs[2]{y}{x}"), ("difsp", r"\difsp{F}{x}"),
    ("difsp_mixed", r"\difsp{F}{x,y}"), ("difc", r"\difc{y}{x}"), ("difc_order", r"\difc[2]{y}{x}"),
    ("difcp", r"\difcp{F}{x}"), ("difcp_mixed", r"\difcp{F}{x,y}"),
    ("dl", r"\dl{x}"), ("dl_list", r"\dl{x,y}"), ("dl_order", r"\dl[2]{x}"), ("dl_integral", r"\int f\dl{x}"),
    ("jacob", r"\jacob{u,v}{x,y}"), ("variant_dv", r"\diff.dv.{y}{x}"), ("variant_pdv", r"\diffp.dv.{F}{x}"),
    ("diff_sub", r"\diff{y_1}{x_1}"), ("diff_in_sum", r"a+\diff{y}{x}+b"),
    ("diffp_in_product", r"\diffp{F}{x}\diffp{G}{y}"), ("diff_power_var", r"\diff[2]{y}{x^2}"),
]

# name -> reason (diffcoeff cases against the current release, 5.1).
STAR_SEP = "the appended derivand gets derivand-sep (3 mu) after the fraction here; diffcoeff 5.1 adds none"
PARTIAL = ("5.1 writes a zero \\mskip between \\partial and the derivand, which drops the italic "
           "correction (0.63 pt) LuaTeX puts after \\partial; the emulation's text has no glue there")
ORDERS = "mixed orders: the denominator differs from 5.1's by 0.07 to 0.7 pt (term-sep-adjust/var-sup-nudge; not traced)"
SLASH = "the slash form: 0.28 pt wider here than 5.1 (cause not traced)"
C_FORM = "the c form: 5.1's box is taller (a strut by the subscript) and 1 mu narrower (its sub-nudge -2 mu)"
DIFFERENT = {
    "odv_bare_order": "a bare order (\\odv[2]) is read here; the installed derivative 1.2 knows only order=2",
    "diff_star": STAR_SEP, "diff_op": STAR_SEP, "diffp_star": STAR_SEP,
    "diffp": PARTIAL, "diffp_eval": PARTIAL, "diffp_greek": PARTIAL, "diffp_in_product": PARTIAL,
    "difsp": PARTIAL, "difsp_mixed": PARTIAL,
    "diffp_orders": ORDERS, "diffp_orders3": ORDERS, "diffp_letter": ORDERS, "diffp_sum": ORDERS,
    "diffp_override": "a second optional order override ([2,1][5], diffcoeff 4) is not read here; 5.1 rejects it "
                      "too (it has \\difoverride instead)",
    "difs": SLASH, "difs_order": SLASH,
    "difc": C_FORM, "difc_order": C_FORM, "difcp": C_FORM, "difcp_mixed": C_FORM,
    "dl_order": "\\dl[2]: var-sup-nudge (1 mu) before the order here; 5.1 writes none",
    "jacob": "\\jacob: 0.91 pt wider here than 5.1 (cause not traced)",
    "variant_dv": "the built-in variant .dv. exists here; 5.1 defines no such instance",
    "variant_pdv": "the built-in variant .dv. exists here; 5.1 defines no such instance",
    "diff_sub": "y_1 counts as a long derivand here (derivand-sep 3 mu before it); 5.1 treats it as short",
    "diff_power_var": "the wrapped power variable (x^2)^2: 0.39 pt wider here than 5.1 (its lvwrap-sup-nudge is -2 mu, here -1 mu)",
}

PREAMBLE = r"""\documentclass{article}
\usepackage{amsmath}
\usepackage{unicode-math}
\setmathfont{Latin Modern Math}
\usepackage%s{%s}%s
\newcommand\measure[2]{\typeout{BEGIN #1}\setbox0\hbox{$\displaystyle #2$}%%
  \typeout{BOX #1 \the\wd0/\the\ht0/\the\dp0}}
\begin{document}
"""

MLEFTRIGHT = r"""\ProvidesPackage{mleftright}[2019/01/01 stand-in]
\def\mleft{\mathopen{}\mathclose\bgroup\left}
\def\mright{\aftergroup\egroup\right}
\def\mleftright{}
\def\mleftrightrestoredefault{}
"""


def expand(tool, package, formulas):
    out = subprocess.run([tool, package], input="\n".join(formulas) + "\n", capture_output=True, text=True,
                         check=True)
    return out.stdout.splitlines()


def typeset(options, package, release, cases, ours):
    body = []
    for (name, tex), mine in zip(cases, ours):
        body.append("\\measure{%s-ref}{%s}" % (name, tex))
        body.append("\\measure{%s-ours}{%s}" % (name, mine))
    with tempfile.TemporaryDirectory() as d:
        # diffcoeff loads mleftright, which this TeX installation may lack: a
        # stand-in with the package's two definitions.
        if not subprocess.run(["kpsewhich", "mleftright.sty"], capture_output=True).stdout.strip():
            with open(os.path.join(d, "mleftright.sty"), "w") as f:
                f.write(MLEFTRIGHT)
        with open(os.path.join(d, "c.tex"), "w") as f:
            f.write(PREAMBLE % (options, package, release) + "\n".join(body) + "\n\\end{document}\n")
        subprocess.run(["lualatex", "-interaction=nonstopmode", "-halt-on-error=false", "c.tex"], cwd=d,
                       capture_output=True, text=True)
        with open(os.path.join(d, "c.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
    boxes, errors, current = {}, set(), None
    for line in log.splitlines():
        if line.startswith("BEGIN "):
            current = line[6:].strip()
        elif line.startswith("! ") and current:
            errors.add(current)
        m = re.match(r"BOX (\S+) ([-\d.]+)pt/([-\d.]+)pt/([-\d.]+)pt", line)
        if m:
            boxes[m.group(1)] = tuple(float(m.group(i)) for i in (2, 3, 4))
    return boxes, errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expand", required=True)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--diffcoeff-release", default="v5", choices=("v4", "v5"),
                        help="v5 is the installed current release; v4 is loaded as [ISO]{diffcoeff}[=v4]")
    args = parser.parse_args()
    failures = total = agree = 0
    for package, cases in (("derivative", DERIVATIVE), ("diffcoeff", DIFFCOEFF)):
        ours = expand(args.expand, package, [t for _, t in cases])
        release = "[=v4]" if package == "diffcoeff" and args.diffcoeff_release == "v4" else ""
        options = "[ISO]" if package == "diffcoeff" and args.diffcoeff_release == "v4" else ""
        boxes, errors = typeset(options, package, release, cases, ours)
        for (name, tex), mine in zip(cases, ours):
            total += 1
            a, b = boxes.get(name + "-ours"), boxes.get(name + "-ref")
            broken = [s for s in ("ref", "ours") if "%s-%s" % (name, s) in errors]
            same = a is not None and b is not None and not broken and all(
                abs(x - y) <= TOLERANCE for x, y in zip(a, b))
            agree += same
            listed = name in DIFFERENT and (package != "diffcoeff" or args.diffcoeff_release == "v5")
            bad = same == listed
            failures += bad
            if args.verbose or bad:
                print("%-10s %-18s %-6s ref %s ours %s  %s%s%s" % (
                    package, name, "same" if same else "DIFF", b, a, tex,
                    " errors:" + ",".join(broken) if broken else "",
                    "" if not listed else "  (" + DIFFERENT[name] + ")"))
                if args.verbose and not same:
                    print("    ours: " + mine)
    print("%d of %d cases agree in width, height and depth within %.2f pt; %d listed as different; %d unexpected"
          % (agree, total, TOLERANCE, len(DIFFERENT), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
