#!/usr/bin/env python3
"""Compares the TeX macro engine with e-TeX on a table of inputs.

Opt-in check, not part of the test suite.  It needs:
  - etex on PATH (Debian package texlive-binaries), run as "etex -ini -etex"
    so that \\numexpr and its kin are on;
  - tex_eval built from this folder;
  - optionally latex (Debian package texlive-latex-base): then the LaTeX
    definition inputs (\\newcommand and its kin, \\NewDocumentCommand with
    every argument kind, environments) are compared too.

  tools/tex_compare/compare.py --eval build/tools/tex_compare/tex_eval [--verbose]

Every input prints its results with \\message{[...]}.  For e-TeX the inputs
run one after another in a single file, each inside \\begingroup ...
\\endgroup; \\message is redirected to a file so that error context in the
log cannot mix with the results.  The engine runs each input on its own.
Compared are what the messages print (numbers with a decimal point within
0.0001, everything else exactly) and whether an error was reported.

INTENDED lists the inputs where the engine differs on purpose, with the
reason; the script fails when an input differs that is not listed, or a
listed one agrees.  Differences that hold for every input:
  - 1 em is 10 pt and 1 ex 4.30554 pt (IniTeX's null font has both 0);
  - the date registers are fixed (not used below);
  - lengths are kept as floating-point points, not scaled points, so the
    last printed digit can differ: the engine prints 72.27pt for 1in where
    TeX prints 72.26999pt (covered by the 0.0001 tolerance).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

CASES = [
    # Registers by number where a dimension or glue is read (\kern and \vskip
    # read them with the scanner the parser reads sizes with; in a box, where \lastkern and
    # \lastskip see them).
    ("kern numbered dimen", r"\dimen0=20pt \hbox{\kern\dimen0 \global\dimen9=\lastkern}\message{[\the\dimen9]}"),
    ("kern factor numbered dimen", r"\dimen0=20pt \hbox{\kern1.5\dimen0 \global\dimen9=\lastkern}\message{[\the\dimen9]}"),
    ("kern numbered count", r"\count0=7 \hbox{\kern\count0 pt\global\dimen9=\lastkern}\message{[\the\dimen9]}"),
    ("kern negative numbered dimen", r"\dimen2=3pt \hbox{\kern-\dimen2 \global\dimen9=\lastkern}\message{[\the\dimen9]}"),
    ("vskip numbered skip", r"\skip0=4pt plus 1fil \vbox{\vskip\skip0 \global\skip9=\lastskip}\message{[\the\skip9]}"),
    ("vskip numbered count", r"\count1=3 \vbox{\vskip\count1 pt plus \count1 pt\global\skip9=\lastskip}\message{[\the\skip9]}"),
    ("kern dimexpr", r"\hbox{\kern\dimexpr 2pt*3\relax \global\dimen9=\lastkern}\message{[\the\dimen9]}"),
    # Looking for "plus" and "minus" after glue, or for more digits and a
    # unit, runs no definition, assignment or message.
    ("glue keyword before edef", r"\skip0=4pt \edef\x{\the\skip0}\relax\message{[\x]}"),
    ("glue keyword before def", r"\def\x{a}\skip0=4pt \def\x{b}\message{[\x]}"),
    ("glue keyword before message", r"\skip0=4pt \message{[\the\skip0]}"),
    ("glue keyword before advance", r"\skip0=4pt \advance\skip0 by 1pt \message{[\the\skip0]}"),
    ("dimen unit before message", r"\dimen0=3pt\message{[\the\dimen0]}"),
    ("count digits before message", r"\count0=5\message{[\the\count0]}"),
    ("count digits before edef", r"\count0=5\edef\x{\the\count0}\message{[\x]}"),
    ("macro expanding to plus still read", r"\def\p{plus 2pt}\skip0=4pt\p\message{[\the\skip0]}"),
    # Lengths in every unit.
    ("unit pt", r"\dimen0=3pt \message{[\the\dimen0]}"),
    ("unit in", r"\dimen0=1in \message{[\the\dimen0]}"),
    ("unit cm", r"\dimen0=1cm \message{[\the\dimen0]}"),
    ("unit mm", r"\dimen0=1mm \message{[\the\dimen0]}"),
    ("unit bp", r"\dimen0=1bp \message{[\the\dimen0]}"),
    ("unit pc", r"\dimen0=1pc \message{[\the\dimen0]}"),
    ("unit dd", r"\dimen0=1dd \message{[\the\dimen0]}"),
    ("unit cc", r"\dimen0=1cc \message{[\the\dimen0]}"),
    ("unit nd", r"\dimen0=1nd \message{[\the\dimen0]}"),
    ("unit nc", r"\dimen0=1nc \message{[\the\dimen0]}"),
    ("unit sp", r"\dimen0=65536sp \message{[\the\dimen0]}"),
    ("unit px", r"\dimen0=1px \message{[\the\dimen0]}"),
    ("unit em", r"\dimen0=1em \message{[\the\dimen0]}"),
    ("unit ex", r"\dimen0=1ex \message{[\the\dimen0]}"),
    ("unit true", r"\dimen0=3 true pt \message{[\the\dimen0]}"),
    ("unit upper case", r"\dimen0=3 PT \message{[\the\dimen0]}"),
    ("decimal comma", r"\dimen0=1,5pt \message{[\the\dimen0]}"),
    ("leading point", r"\dimen0=-.5pt \message{[\the\dimen0]}"),
    ("signs", r"\dimen0=+-+2pt \message{[\the\dimen0]}"),
    ("third", r"\dimen0=0.33333pt \message{[\the\dimen0]}"),
    ("largest dimension", r"\dimen0=16383.99998pt \message{[\the\dimen0]}"),
    ("dimension from count", r"\count1=3 \dimen0=\count1 pt \message{[\the\dimen0]}"),
    ("dimension from dimen", r"\dimen1=2pt \dimen0=3\dimen1 \message{[\the\dimen0]}"),
    ("octal amount", r"\dimen0='10pt \message{[\the\dimen0]}"),
    ("illegal unit", r"\dimen0=12 \relax\message{[\the\dimen0]}"),
    # Glue.
    ("glue plus minus", r"\skip0=1pt plus 2pt minus 3pt\relax\message{[\the\skip0]}"),
    ("glue fil", r"\skip0=0pt plus 1fil\relax\message{[\the\skip0]}"),
    ("glue fill", r"\skip0=0pt plus 2fil l\relax\message{[\the\skip0]}"),
    ("glue filll", r"\skip0=0pt minus 1filll\relax\message{[\the\skip0]}"),
    ("glue plus fil", r"\skip0=0pt plus fil\relax\message{[\the\skip0]}"),
    ("glue from skip", r"\skip1=1pt plus 1fil\relax\skip0=\skip1\relax\message{[\the\skip0]}"),
    ("mu glue", r"\muskip0=4mu plus 2mu minus 1mu\relax\message{[\the\muskip0]}"),
    ("glue stretch in cm", r"\skip0=1pt plus 1cm\relax\message{[\the\skip0]}"),
    # Expressions.
    ("numexpr round up", r"\message{[\the\numexpr 7/2\relax]}"),
    ("numexpr round negative", r"\message{[\the\numexpr -7/2\relax]}"),
    ("numexpr round down", r"\message{[\the\numexpr 5/3\relax]}"),
    ("numexpr precedence", r"\message{[\the\numexpr 1+2*3-4\relax]}"),
    ("numexpr parentheses", r"\message{[\the\numexpr 2*(3+4)\relax]}"),
    ("numexpr nested", r"\message{[\the\numexpr (1+(2*(3+(4))))\relax]}"),
    ("numexpr unary minus", r"\message{[\the\numexpr -(3+4)*2\relax]}"),
    ("numexpr scaled product", r"\message{[\the\numexpr 7*11/3\relax]}"),
    ("numexpr division by zero", r"\message{[\the\numexpr 1/0\relax]}"),
    ("dimexpr", r"\message{[\the\dimexpr 1pt*3/2\relax]}"),
    ("dimexpr sum", r"\message{[\the\dimexpr 1pt+2.5pt-1in\relax]}"),
    ("dimexpr division", r"\message{[\the\dimexpr 10pt/3\relax]}"),
    ("dimexpr negative division", r"\message{[\the\dimexpr -10pt/4\relax]}"),
    ("glueexpr", r"\message{[\the\glueexpr 1pt plus 2fil + 3pt\relax]}"),
    ("glueexpr scaled", r"\message{[\the\glueexpr (1pt plus 2pt minus 1pt)*3\relax]}"),
    ("muexpr", r"\message{[\the\muexpr 3mu+1mu\relax]}"),
    ("number of dimexpr", r"\message{[\the\numexpr\dimexpr 1pt\relax\relax]}"),
    # Numbers and their texts.
    ("number", r"\message{[\number -007]}"),
    ("number octal", r"\message{[\number'17]}"),
    ("number hexadecimal", r'\message{[\number"1F]}'),
    ("number character", r"\message{[\number`a]}"),
    ("number capped", r"\message{[\number 2147483647]}"),
    ("number of a dimension", r"\dimen0=1pt \message{[\number\dimen0]}"),
    ("romannumeral", r"\message{[\romannumeral 1984]}"),
    ("romannumeral zero", r"\message{[\romannumeral 0]}"),
    ("romannumeral 49", r"\message{[\romannumeral 49]}"),
    ("romannumeral negative", r"\message{[\romannumeral -5]}"),
    # Conditionals.
    ("ifnum", r"\message{[\ifnum 1<2 A\else B\fi]}"),
    ("ifnum false", r"\message{[\ifnum 2<1 A\else B\fi]}"),
    ("ifnum registers", r"\count1=5 \message{[\ifnum\count1>4 A\else B\fi]}"),
    ("ifdim tolerance", r"\message{[\ifdim 1pt<1.00001pt A\else B\fi]}"),
    ("ifdim equal", r"\message{[\ifdim 1pt=1.00001pt A\else B\fi]}"),
    ("ifodd negative", r"\message{[\ifodd -3 A\else B\fi]}"),
    ("ifcase", r"\message{[\ifcase 2 a\or b\or c\else d\fi]}"),
    ("ifcase else", r"\message{[\ifcase 5 a\or b\else d\fi]}"),
    ("ifcase negative", r"\message{[\ifcase -1 a\or b\else d\fi]}"),
    ("ifcase nothing", r"\message{[\ifcase 7 a\or b\fi]}"),
    ("nested skip", r"\message{[\iffalse \ifnum1=1 x\else y\fi z\else w\fi]}"),
    ("unless", r"\message{[\unless\ifnum 1<2 A\else B\fi]}"),
    ("ifx let", r"\let\a=b \message{[\ifx\a b T\else F\fi]}"),
    ("ifx undefined", r"\message{[\ifx\undefa\undefb T\else F\fi]}"),
    ("ifx same bodies", r"\def\p{x}\def\q{x}\message{[\ifx\p\q T\else F\fi]}"),
    ("ifx other bodies", r"\def\p{x}\def\q{y}\message{[\ifx\p\q T\else F\fi]}"),
    ("ifx characters", r"\message{[\ifx aa T\else F\fi\ifx ab T\else F\fi]}"),
    ("if", r"\message{[\if aa T\else F\fi]}"),
    ("if control sequences", r"\message{[\if\relax\relax T\else F\fi]}"),
    ("if mixed", r"\message{[\if a\relax T\else F\fi]}"),
    ("ifcat letters", r"\message{[\ifcat ab T\else F\fi]}"),
    ("ifcat letter digit", r"\message{[\ifcat a1 T\else F\fi]}"),
    ("ifcat other", r"\message{[\ifcat x( T\else F\fi\ifcat () T\else F\fi]}"),
    ("ifdefined", r"\def\q{}\message{[\ifdefined\q T\else F\fi\ifdefined\nope T\else F\fi]}"),
    ("ifcsname", r"\def\q{}\message{[\ifcsname q\endcsname T\else F\fi\ifcsname nope\endcsname T\else F\fi]}"),
    # Token primitives.
    ("uppercase", r"\uppercase{\message{[ab]}}"),
    ("lowercase", r"\lowercase{\message{[AB]}}"),
    ("string", r"\message{[\string\alpha]}"),
    ("string symbol", r"\message{[\string\%]}"),
    ("csname", r"\def\ab{AB}\message{[\csname ab\endcsname]}"),
    ("csname expands", r"\def\n{ab}\def\ab{AB}\message{[\csname\n\endcsname]}"),
    ("csname relax", r"\expandafter\let\expandafter\x\csname zz\endcsname \message{[\ifx\x\relax T\else F\fi]}"),
    ("detokenize", r"\message{[\detokenize{\alpha x}]}"),
    ("afterassignment", r"\def\x{\message{[after]}}\afterassignment\x \count1=2 \message{[\the\count1]}"),
    ("afterassignment replaced", r"\def\x{\message{[x]}}\def\y{\message{[y]}}\afterassignment\x\afterassignment\y \count1=2 "),
    # Register arithmetic.
    ("advance multiply", r"\count3=7 \advance\count3 by -2 \multiply\count3 3 \message{[\the\count3]}"),
    ("divide", r"\count3=15 \divide\count3 by 2 \message{[\the\count3]}"),
    ("divide truncates", r"\count3=-7 \divide\count3 2 \message{[\the\count3]}"),
    ("advance overflow", r"\count3=1 \advance\count3 2147483647 \message{[\the\count3]}"),
    ("multiply overflow", r"\count3=65536 \multiply\count3 65536 \message{[\the\count3]}"),
    ("divide by zero", r"\count3=5 \divide\count3 0 \message{[\the\count3]}"),
    ("dimen overflow", r"\advance\dimen0 by 16384pt \message{[\the\dimen0]}"),
    ("dimen largest", r"\advance\dimen0 by 16383.99998pt \message{[\the\dimen0]}"),
    ("dimen doubled", r"\dimen0=1.5pt \multiply\dimen0 by 2 \message{[\the\dimen0]}"),
    ("dimen divided", r"\dimen0=10pt \divide\dimen0 by 3 \message{[\the\dimen0]}"),
    ("skip advanced", r"\skip0=1pt\relax\advance\skip0 by 2pt plus 1fil\relax\message{[\the\skip0]}"),
    ("skip divided by zero", r"\skip0=1pt plus 1fil\relax\divide\skip0 by 0 \message{[\the\skip0]}"),
    ("local assignment", r"{\count1=5 }\message{[\the\count1]}"),
    ("global assignment", r"{\global\count1=5 }\message{[\the\count1]}"),
    ("countdef", r"\countdef\n=5 \n=9 \message{[\the\count5]}"),
    ("chardef", r"\chardef\c=65 \message{[\the\c]}"),
    # Definitions.
    ("def delimited", r"\def\a#1.{(#1)}\message{[\a bc.]}"),
    ("def braced delimited", r"\def\a#1.{(#1)}\message{[\a{bc}.]}"),
    ("def two groups delimited", r"\def\a#1.{(#1)}\message{[\a{b}{c}.]}"),
    ("def two parameters", r"\def\a#1#2{#2#1}\message{[\a xy]}"),
    ("def brace parameter", r"\def\a#1#{[#1]}\message{[\a x{y}]}"),
    ("hash doubling", r"\def\a{\def\b##1{<##1>}}\a\message{[\b z]}"),
    ("edef", r"\def\a{x}\edef\b{\a}\def\a{y}\message{[\b]}"),
    ("edef noexpand", r"\def\a{x}\edef\b{\noexpand\a}\def\a{y}\message{[\b]}"),
    ("edef unexpanded", r"\def\a{x}\edef\b{\unexpanded{\a}}\def\a{y}\message{[\b]}"),
    ("gdef", r"{\gdef\c{1}}\message{[\c]}"),
    ("let macro", r"\def\y{Y}\let\x=\y \def\y{Z}\message{[\x\y]}"),
    ("let equals", r"\let\x== \message{[\ifx\x= T\else F\fi]}"),
    ("expandafter", r"\def\a#1{[#1]}\def\b{B}\message{\expandafter\a\b}"),
    ("expandafter chain", r"\def\a{A}\def\b{\a}\message{[\expandafter\expandafter\expandafter\string\b]}"),
    ("expandafter string", r"\def\a{A}\message{[\expandafter\string\a]}"),
    ("futurelet", r"\def\x{\ifx\n y\message{[yes]}\else\message{[no]}\fi}\futurelet\n\x y"),
    ("noexpand", r"\def\a{A}\message{[\noexpand\a]}"),
    ("loop", r"\def\loop#1\repeat{\def\body{#1}\iterate}\def\iterate{\body \let\next\iterate \else\let\next\relax\fi \next}\let\repeat=\fi"
             r"\count1=3 \loop \message{[\the\count1]}\advance\count1 -1 \ifnum\count1>0 \repeat"),
]

# LaTeX definitions, checked with "latex" (texlive-latex-base) when it is
# installed: each body prints through \message itself, since commands with
# optional arguments are not expandable in LaTeX.
LATEX_CASES = [
    ("newcommand", r"\newcommand\f[1]{\message{[(#1)]}}\f{a}"),
    ("newcommand two", r"\newcommand\f[2]{\message{[#2#1]}}\f{a}{b}"),
    ("newcommand default", r"\newcommand\f[2][x]{\message{[#1,#2]}}\f{y}"),
    ("newcommand optional", r"\newcommand\f[2][x]{\message{[#1,#2]}}\f[z]{y}"),
    ("newcommand star", r"\newcommand*\f{\message{[F]}}\f"),
    ("newcommand braced name", r"\newcommand{\f}{\message{[F]}}\f"),
    ("renewcommand", r"\newcommand\f{\message{[1]}}\renewcommand\f{\message{[2]}}\f"),
    ("providecommand new", r"\providecommand\f{\message{[P]}}\f"),
    ("providecommand known", r"\newcommand\f{\message{[1]}}\providecommand\f{\message{[2]}}\f"),
    ("DeclareRobustCommand", r"\DeclareRobustCommand\f{\message{[R]}}\f"),
    ("newcommand hash", r"\newcommand\f{\def\g##1{\message{[##1]}}}\f\g{z}"),
    ("newcommand local", r"{\newcommand\f{\message{[in]}}\f}\providecommand\f{\message{[out]}}\f"),
    ("som star", r"\NewDocumentCommand\f{som}{\IfBooleanTF{#1}{\message{[S]}}{\message{[N]}}"
                 r"\IfNoValueTF{#2}{\message{[-]}}{\message{[#2]}}\message{[#3]}}\f*[a]b"),
    ("som plain", r"\NewDocumentCommand\f{som}{\IfBooleanTF{#1}{\message{[S]}}{\message{[N]}}"
                  r"\IfNoValueTF{#2}{\message{[-]}}{\message{[#2]}}\message{[#3]}}\f b"),
    ("O default", r"\NewDocumentCommand\g{O{x}m}{\message{[(#1,#2)]}}\g{y}"),
    ("O given", r"\NewDocumentCommand\g{O{x}m}{\message{[(#1,#2)]}}\g[z]{y}"),
    ("r nested", r"\NewDocumentCommand\h{r()m}{\message{[#1|#2]}}\h(a(b)c){d}"),
    ("D default", r"\NewDocumentCommand\kk{D<>{0}}{\message{[#1]}}\kk"),
    ("D given", r"\NewDocumentCommand\kk{D<>{0}}{\message{[#1]}}\kk<5>"),
    ("e embellishments", r"\NewDocumentCommand\p{e{^_}}{\message{[(#1)(#2)]}}\p_a^b"),
    ("E defaults", r"\NewDocumentCommand\q{E{^_}{{u}{l}}}{\message{[(#1)(#2)]}}\q"),
    ("t flag", r"\NewDocumentCommand\x{t+m}{\IfBooleanTF{#1}{\message{[P#2]}}{\message{[M#2]}}}\x+a\x b"),
    ("v verbatim", r"\NewDocumentCommand\w{v}{\message{[#1]}}\w|a-b|"),
    ("IfValue", r"\NewDocumentCommand\f{o}{\IfValueTF{#1}{\message{[v#1]}}{\message{[none]}}}\f\f[q]"),
    ("newenvironment", r"\newenvironment{bx}{\message{[}}{\message{]}}\begin{bx}\message{a}\end{bx}"),
    ("newenvironment argument", r"\newenvironment{pr}[1][x]{\message{[#1}}{\message{]}}"
                                r"\begin{pr}\message{a}\end{pr}\begin{pr}[y]\message{b}\end{pr}"),
    ("NewDocumentEnvironment", r"\NewDocumentEnvironment{sq}{m}{\message{[#1:}}{\message{:#1]}}"
                               r"\begin{sq}{a}\message{b}\end{sq}"),
]

LATEX_PREAMBLE = r"""\documentclass{article}
\begin{document}
\immediate\openout3=results.txt
\let\realmessage=\message
\def\message#1{\immediate\write3{#1}}
"""

INTENDED = {
    "unit em": "1 em is 10 pt (TeX's null font has no em)",
    "unit ex": "1 ex is 4.30554 pt (TeX's null font has no ex)",
    "numexpr division by zero": "the left operand is kept (e-TeX gives 0)",
    "advance overflow": "integer \\advance reports an overflow and keeps the register (TeX wraps silently)",
    "glue plus fil": "a missing stretch amount before fil counts as 1 (TeX reports a missing number)",
    "numexpr unary minus": "a sign may stand before a parenthesis (e-TeX reads a sign only before a number)",
    "ifdim tolerance": "\\ifdim compares with a tolerance of 1 sp, since lengths are not rounded to scaled points",
    "ifdim equal": "\\ifdim compares with a tolerance of 1 sp, since lengths are not rounded to scaled points",
    "dimen overflow": "16384pt is read as given and the \\advance reports the overflow, keeping the register "
                      "(TeX caps the dimension at reading)",
}

PREAMBLE = r"""\catcode`\{=1 \catcode`\}=2 \catcode`\#=6 \catcode`\^=7 \catcode`\~=13
\immediate\openout3=results.txt
\let\realmessage=\message
\def\message#1{\immediate\write3{#1}}
"""

NUMBER = re.compile(r"-?\d+\.\d+")


def run_etex(cases, command=("etex", "-ini", "-etex"), preamble=PREAMBLE, ending="\\end\n"):
    with tempfile.TemporaryDirectory() as tmp:
        lines = [preamble]
        for i, (_, body) in enumerate(cases):
            lines.append("\\begingroup\\immediate\\write3{<case:%d>}\\realmessage{<case:%d>}%%\n%s\n\\endgroup\n" % (i, i, body))
        lines.append("\\immediate\\write3{<case:end>}\\immediate\\closeout3" + ending)
        with open(os.path.join(tmp, "cases.tex"), "w") as f:
            f.write("".join(lines))
        env = dict(os.environ, max_print_line="100000", error_line="254", half_error_line="200")
        subprocess.run(list(command) + ["-interaction=nonstopmode", "cases.tex"], cwd=tmp, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(tmp, "results.txt")) as f:
            results = f.read()
        with open(os.path.join(tmp, "cases.log"), errors="replace") as f:
            log = f.read()
    printed = {}
    for part in re.split(r"<case:", results)[1:]:
        key, _, rest = part.partition(">")
        if key != "end":
            printed[int(key)] = rest.replace("\n", "")
    errors = {i: [] for i in range(len(cases))}
    current = None
    for line in log.split("\n"):
        for m in re.finditer(r"<case:(\d+)>", line):
            current = int(m.group(1))
        if line.startswith("! ") and current is not None:
            errors[current].append(line[2:].rstrip("."))
    return [(printed.get(i, ""), errors[i]) for i in range(len(cases))]


def run_engine(tool, cases):
    data = "\0".join(body for _, body in cases).encode()
    out = subprocess.run([tool], input=data, stdout=subprocess.PIPE, check=True).stdout.decode()
    rows = []
    for line in out.split("\n")[: len(cases)]:
        printed, _, errors = line.partition("\t")
        rows.append((printed, [e for e in errors.split(" | ") if e]))
    return rows


def same_text(a, b):
    if NUMBER.sub("#", a) != NUMBER.sub("#", b):
        return False
    return all(abs(float(x) - float(y)) <= 0.0001 for x, y in zip(NUMBER.findall(a), NUMBER.findall(b)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--eval", required=True, help="path of the tex_eval program")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    cases = list(CASES)
    tex = run_etex(CASES)
    if shutil.which("latex"):
        cases += LATEX_CASES
        tex += run_etex(LATEX_CASES, ("latex",), LATEX_PREAMBLE, "\\end{document}\n")
    else:
        print("latex not installed: the LaTeX definition inputs are skipped")
    engine = run_engine(args.eval, cases)
    failures = 0
    for (name, body), (tp, te), (ep, ee) in zip(cases, tex, engine):
        agree = same_text(tp, ep) and bool(te) == bool(ee)
        intended = name in INTENDED
        if agree == intended or args.verbose:
            mark = "ok" if agree != intended else "FAIL"
            print("%-4s %s%s\n     input:  %s\n     etex:   %s %s\n     engine: %s %s" %
                  (mark, name, " (intended: %s)" % INTENDED[name] if intended else "", body, tp, te, ep, ee))
        if agree == intended:
            failures += 1
    print("%d inputs, %d intended differences, %d failures" % (len(cases), len(INTENDED), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
