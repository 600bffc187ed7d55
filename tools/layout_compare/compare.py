#!/usr/bin/env python3
"""Compares the math layout's boxes with LuaLaTeX's (unicode-math, Latin
Modern Math at 10 pt) on a table of formulas: atoms and their spacing in
every style, alphabets, symbols, delimiters and stretched glyphs, and the
constructions (fractions, radicals, scripts, operators and limits, accents,
braces, arrows, lines, rules, phantoms and laps), arrays and alignments
(matrices, column specs, rules, cases, aligned and gathered) and paragraph
cells (text in p, m and b columns broken into lines).  Each formula goes into \\setbox0\\hbox{$...$} and LuaLaTeX prints
\\the\\wd0, \\the\\ht0 and \\the\\dp0; layout_measure prints the layout's box for
the same formula.  Agreement is within 0.01 pt.  The cases where the layout
deliberately differs are listed in DIFFERENT with their reasons; the script
fails when an unlisted case differs or a listed one agrees.  Where the layout
departs from its own general rule to agree with LaTeX (the tabulars' 6 pt
column separation), AGREES_BY_DEPARTURE says so; those cases must agree.

    apt-get install texlive-luatex texlive-latex-recommended texlive-latex-extra texlive-science fonts-lmodern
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
    # Fractions in every style.
    ("frac_text", r"\frac{a}{x}"),
    ("frac_display", r"\displaystyle\frac{a}{x}"),
    ("frac_script", r"\scriptstyle\frac{a}{x}"),
    ("frac_scriptscript", r"\scriptscriptstyle\frac{a}{x}"),
    ("frac_tall_parts", r"\displaystyle\frac{a+x}{\frac{m}{n}}"),
    ("frac_in_frac", r"\frac{\frac{a}{e}}{x}"),
    ("dfrac", r"\dfrac{m}{n}"),
    ("tfrac", r"\displaystyle\tfrac{m}{n}"),
    ("binom_text", r"\binom{n}{m}"),
    ("binom_display", r"\displaystyle\binom{n}{m}"),
    ("genfrac_thick_bar", r"\genfrac{}{}{2pt}{}{a}{x}"),
    # Radicals with degrees.
    ("sqrt", r"\sqrt{x}"),
    ("sqrt_display", r"\displaystyle\sqrt{x}"),
    ("sqrt_tall", r"\sqrt{\frac{a}{x}}"),
    ("sqrt_very_tall", r"\displaystyle\sqrt{\frac{\frac{a}{e}}{\frac{m}{n}}}"),
    ("sqrt_degree", r"\sqrt[3]{x}"),
    ("sqrt_degree_wide", r"\sqrt[mn]{x}"),
    ("sqrt_script", r"\scriptstyle\sqrt{x}"),
    # Scripts.
    ("superscript", r"x^2"),
    ("subscript", r"x_2"),
    ("sub_and_superscript", r"x_2^2"),
    ("superscript_cramped", r"\sqrt{x^2}"),
    ("superscript_display", r"\displaystyle x^2"),
    ("script_on_group", r"{(a)}^2"),
    ("subscript_on_group", r"{(a)}_2"),
    ("nested_scripts", r"x^{a^{m}}"),
    ("subscript_f", r"f_i"),
    ("superscript_f", r"f^2"),
    ("both_scripts_P", r"P_1^2"),
    ("superscript_V", r"V^2"),
    ("prime", r"x'"),
    ("double_prime", r"x''"),
    ("prime_and_subscript", r"x'_1"),
    ("scripts_on_fraction", r"{\frac{a}{x}}^2_3"),
    ("double_prime_and_subscript", r"f''_1"),
    ("prime_command_and_subscript", r"P^{\prime}_2"),
    ("prime_then_superscript", r"f'^2"),
    ("upright_letter_squared", r"\mathrm{d}^2"),
    ("braced_letter_squared", r"{d}^2"),
    ("upright_letter_subscript", r"\mathrm{d}_2"),
    ("second_derivative", r"\frac{\mathrm{d}^2 y}{\mathrm{d}x^2}"),
    # Operators and limits.
    ("sum_text", r"\sum"),
    ("sum_display", r"\displaystyle\sum"),
    ("sum_limits_display", r"\displaystyle\sum_{n=1}^{m}"),
    ("sum_scripts_text", r"\sum_{n=1}^{m}"),
    ("int_display", r"\displaystyle\int_0^1"),
    ("int_limits", r"\displaystyle\int\limits_0^1"),
    ("int_text", r"\int_0^1"),
    ("prod_limits", r"\displaystyle\prod_{n}"),
    ("bigcup_display", r"\displaystyle\bigcup_{n}"),
    ("lim_text", r"\lim_{x\to 0}"),
    ("lim_display", r"\displaystyle\lim_{x\to 0}"),
    ("sin", r"\sin x"),
    ("operatorname", r"\operatorname{rank} x"),
    ("max_limits", r"\displaystyle\max_{a}"),
    ("sum_wide_limit", r"\displaystyle\sum_{n=1234567}"),
    # Accents.
    ("hat_x", r"\hat{x}"),
    ("hat_f", r"\hat{f}"),
    ("hat_T", r"\hat{T}"),
    ("hat_A", r"\hat{A}"),
    ("bar_x", r"\bar{x}"),
    ("tilde_n", r"\tilde{n}"),
    ("vec_x", r"\vec{x}"),
    ("dot_x", r"\dot{x}"),
    ("ddot_x", r"\ddot{x}"),
    ("widehat", r"\widehat{axe}"),
    ("widetilde", r"\widetilde{axe}"),
    ("hat_then_script", r"\hat{x}^2"),
    # Braces, arrows and lines.
    ("overbrace", r"\overbrace{a+x}"),
    ("underbrace", r"\underbrace{a+x}"),
    ("overbrace_label", r"\overbrace{a+x}^{n}"),
    ("underbrace_label", r"\underbrace{a+x}_{n}"),
    # Wide braces: a size variant, then assemblies of the font's parts, whose
    # parts lie wholly above (over) or below (under) the baseline.
    ("overbrace_wide_variant", r"\overbrace{abcdefg}"),
    ("overbrace_assembled", r"\overbrace{abcdefgh}"),
    ("overparen_assembled", r"\overparen{abcdefghijkl}"),
    ("overbracket_assembled", r"\overbracket{abcdefghijkl}"),
    ("underbrace_assembled", r"\underbrace{abcdefgh}"),
    ("underparen_assembled", r"\underparen{abcdefghijkl}"),
    # Where stretched arrows sit: \vphantom keeps the height and depth only,
    # so the arrows' lengths (ARROW below) do not hide them.
    ("xrightharpoonup_height", r"\vphantom{\xrightharpoonup{abc}}"),
    ("xleftharpoondown_height", r"\vphantom{\xleftharpoondown{abcdefgh}}"),
    ("xlongequal_height", r"\vphantom{\xlongequal{abc}}"),
    ("xrightarrow_height", r"\vphantom{\xrightarrow{abcdefgh}}"),
    ("xrightarrow", r"\xrightarrow{a}"),
    ("xrightarrow_wide", r"\xrightarrow{mmmmmm}"),
    ("xleftarrow_both", r"\xleftarrow[n]{a}"),
    ("overline", r"\overline{x}"),
    ("underline", r"\underline{x}"),
    ("overline_tall", r"\overline{\frac{a}{x}}"),
    ("overset", r"\overset{a}{=}"),
    ("underset", r"\underset{a}{=}"),
    ("stackrel", r"\stackrel{a}{=}"),
    # Rules, phantoms and laps.
    ("rule", r"\rule{1em}{2em}"),
    ("rule_raised", r"\rule[3pt]{1em}{2em}"),
    ("phantom", r"\phantom{\frac{a}{x}}"),
    ("hphantom", r"\hphantom{\frac{a}{x}}"),
    ("vphantom", r"\vphantom{\frac{a}{x}}"),
    ("rlap", r"\rlap{x}a"),
    ("llap", r"a\llap{x}"),
    # Arrays the parser reads without environments.
    ("substack_text", r"\sum_{\substack{i<n\\j<m}} x"),
    ("substack_display", r"\displaystyle\sum_{\substack{i<n\\j<m}} x"),
    ("atop", r"a\atop x"),
    # Arrays and alignments (letters without italic corrections where a
    # cell's edge counts).
    ("matrix", r"\begin{matrix}a&b\\c&x\end{matrix}"),
    ("matrix_row", r"\begin{matrix}a&e&x&m&n\end{matrix}"),
    ("pmatrix", r"\begin{pmatrix}a&b\\c&x\end{pmatrix}"),
    ("pmatrix_column", r"\begin{pmatrix}a\\e\\x\\m\end{pmatrix}"),
    ("bmatrix_identity", r"\begin{bmatrix}1&0&0\\0&1&0\\0&0&1\end{bmatrix}"),
    ("vmatrix", r"\begin{vmatrix}a&b\\c&x\end{vmatrix}"),
    ("Vmatrix", r"\begin{Vmatrix}a&b\\c&x\end{Vmatrix}"),
    ("Bmatrix", r"\begin{Bmatrix}a&b\\c&x\end{Bmatrix}"),
    ("pmatrix_fractions", r"\begin{pmatrix}\frac{a}{x}&b\\c&\frac{1}{2}\end{pmatrix}"),
    ("bmatrix_operators", r"\begin{bmatrix}\sum_a x&e\\m&\int x\end{bmatrix}"),
    ("smallmatrix", r"\begin{smallmatrix}a&b\\c&x\end{smallmatrix}"),
    ("array_lcr", r"\begin{array}{lcr}a&b&c\\ax&bx&cx\end{array}"),
    ("array_right", r"\begin{array}{r}a\\xxx\end{array}"),
    ("array_left", r"\begin{array}{l}a\\xxx\end{array}"),
    ("array_repeated_columns", r"\begin{array}{*{3}{c}}a&e&x\end{array}"),
    ("array_empty_cells", r"\begin{array}{ccc}a&&x\\&e&\end{array}"),
    ("array_fraction_rows", r"\begin{array}{c}\frac{a}{x}\\\frac{e}{m}\end{array}"),
    ("array_vertical_rules", r"\begin{array}{|c|c|}a&b\\c&x\end{array}"),
    ("array_inner_rule", r"\begin{array}{c|c}a&e\\x&m\end{array}"),
    ("array_hlines", r"\begin{array}{cc}\hline a&b\\\hline c&x\\\hline\end{array}"),
    ("array_hline_one_row", r"\begin{array}{cc}\hline a&e\\\hline\end{array}"),
    ("array_row_gap", r"\begin{array}{c}a\\[4pt]x\end{array}"),
    ("array_multicolumn", r"\begin{array}{cc}\multicolumn{2}{c}{axxxx}\\a&b\end{array}"),
    ("array_no_margins", r"\begin{array}{@{}c@{}}a\\x\end{array}"),
    ("array_top", r"\begin{array}[t]{c}a\\x\end{array}"),
    ("array_bottom", r"\begin{array}[b]{c}a\\x\end{array}"),
    ("subarray", r"\begin{subarray}{c}a\\x\end{subarray}"),
    ("cases", r"\begin{cases}a&x>0\\-a&x\le0\end{cases}"),
    ("aligned", r"\begin{aligned}a&=e+n\\x&=m\end{aligned}"),
    ("aligned_italic_letters", r"\begin{aligned}a&=b+c\\x&=y\end{aligned}"),
    ("aligned_two_pairs", r"\begin{aligned}a&=e&x&=m\\n&=a&e&=x\end{aligned}"),
    ("aligned_continued", r"\begin{aligned}a&=e\\&=x\end{aligned}"),
    ("alignedat", r"\begin{alignedat}{2}a&=e&\quad x&=m\\n&=a&e&=x\end{alignedat}"),
    ("gathered", r"\begin{gathered}a+e\\x\end{gathered}"),
    ("array_unreached_columns", r"\left(\begin{array}{cccc}1&2\\3&4\end{array}\right)"),
    ("array_unreached_column_rules", r"\begin{array}{c|c|c}a\\x\end{array}"),
    ("tabular_before_code_closing_row", r"\begin{tabular}{>{\color{blue}}l}a\\b\\\end{tabular}"),
    ("tabular_column_separation", r"\begin{tabular}{cc}a&b\end{tabular}"),
    ("array_before_code_closing_row", r"\begin{array}{>{\scriptstyle}c}a\\x\\\end{array}"),
    # Package commands in text mode.
    ("tabular_ce", r"\begin{tabular}{c}\ce{H2O}\end{tabular}"),
    ("text_ce", r"\text{\ce{H2O}}"),
    ("tabular_SI", r"\begin{tabular}{c}\SI{3}{\metre\per\second}\end{tabular}"),
    # Paragraph cells: text in p, m and b columns, broken into lines.
    ("p_cell_one_word", r"\begin{array}{p{2cm}}word\end{array}"),
    ("p_cell_wide", r"\begin{array}{p{5cm}}short\end{array}"),
    ("p_cell_one_line", r"\begin{array}{cp{2cm}}x&one two\end{array}"),
    ("p_cells_side_by_side", r"\begin{array}{p{1.5cm}p{1.5cm}}one two&three\end{array}"),
    ("p_cell_rows", r"\begin{array}{p{1cm}}a b\\c\end{array}"),
    ("p_cell_two_lines", r"\begin{array}{p{4cm}}one two three four five six seven eight nine ten\end{array}"),
    ("p_cell_three_lines", r"\begin{array}{p{3cm}}one two three four five six seven eight nine\end{array}"),
    ("p_cell_beside_math", r"\begin{array}{p{2cm}c}one two three four&x\end{array}"),
    ("m_cell", r"\begin{array}{m{2cm}c}one two three four&x\end{array}"),
    ("b_cell", r"\begin{array}{b{2cm}c}one two three four&x\end{array}"),
    ("p_cell_linebreak", r"\begin{array}{p{2cm}}one\linebreak two\end{array}"),
    ("p_cell_with_math", r"\begin{array}{p{2cm}}one two $x$ three\end{array}"),
    ("p_cell_text_kept_whole", r"\begin{array}{p{1cm}}\text{one two three}\end{array}"),
    ("p_cell_newline", r"\begin{array}{p{3cm}}aaa\newline bbb\end{array}"),
    ("p_cell_par", r"\begin{array}{p{3cm}}aaa\par bbb\end{array}"),
    ("m_cell_newline", r"\begin{array}{m{3cm}c}aaa\newline bbb&x\end{array}"),
    ("p_cell_textbf_wraps", r"\begin{array}{p{1.5cm}}\textbf{aaa bbb ccc}\end{array}"),
    ("p_cell_ruled", r"\begin{array}{|p{2cm}|}\hline one two three four\\\hline\end{array}"),
]

ITALIC = ("LuaTeX with an OpenType math font adds no italic correction after an ordinary letter; "
          "the layout appends the letter's MATH italic correction as a kern, as TeX's rule 17 does")

BOLD = ("with unicode-math and no bold math version, LaTeX's \\boldsymbol changes nothing; the layout "
        "takes the bold alphabets (upright bold capital Greek and digits, bold italic for the rest)")

NULL_DELIMITER = ("TeX's null delimiter space is 1.2 pt in every style; the layout scales its 0.12 em with the "
                  "style")

LIMIT_CLEARANCE = ("LuaTeX adds no kern above an upper and below a lower limit with an OpenType font; the "
                   "layout keeps TeX's 0.1 em (big_op_spacing5 of Computer Modern)")

BRACE = ("unicode-math's \\overbrace and \\underbrace (LuaTeX's over- and under-delimiters) set the brace 1.1 to "
         "1.4 pt nearer the body and never wider than it; the layout leaves the stretch-stack gap between the body "
         "and the brace's ink and takes the brace variant nearest the width")

ARROW = ("amsmath's extensible arrows have no minimum length and add about 0.55 em to the label; the layout "
         "makes them at least 1.5 em and adds 0.7 em, with the stretch-stack shifts")

SUBSTACK = ("amsmath's \\substack spaces its lines by the script size's baseline skip; the layout gives each "
            "row at least 0.5 em of height and 0.15 em of depth")

HLINE = ("LaTeX's \\hline takes \\arrayrulewidth (0.4 pt) of height in the array; the layout draws a plain "
         "\\hline over the row boundary without room of its own")

PARAGRAPH_STRUT = ("LaTeX starts a paragraph cell with the array strut (\\@arstrut, 8.4 pt high) and ends it with "
                   "\\@finalstrut (3.6 pt deep); the layout's lines keep their own height and depth and only the "
                   "row gets the strut, so a cell of two or more lines is shorter by the strut's excess (the lines "
                   "themselves break as in LaTeX and sit 12 pt apart)")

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
    "frac_script": NULL_DELIMITER,
    "frac_scriptscript": NULL_DELIMITER,
    "frac_in_frac": NULL_DELIMITER,
    "binom_display": "LuaTeX takes the next larger parenthesis for a display binomial (2.99 em); the layout takes "
                     "the first one that reaches 2.39 em",
    "genfrac_thick_bar": "LuaTeX keeps at least the bar's own thickness as the gap of a thick bar; the layout "
                         "uses the MATH gaps whatever the thickness",
    "sum_limits_display": LIMIT_CLEARANCE,
    "int_limits": LIMIT_CLEARANCE,
    "prod_limits": LIMIT_CLEARANCE,
    "bigcup_display": LIMIT_CLEARANCE,
    "lim_display": LIMIT_CLEARANCE,
    "max_limits": LIMIT_CLEARANCE,
    "sum_wide_limit": LIMIT_CLEARANCE + "; and the italic correction after the limit's letter (" + ITALIC + ")",
    "overset": LIMIT_CLEARANCE,
    "stackrel": LIMIT_CLEARANCE,
    "underset": "amsmath's \\underset makes its base a centred big operator with limits; the layout stacks the "
                "base as it is, with the limit constants and 0.1 em of clearance",
    "widetilde": "LuaTeX picks the widest tilde variant that is not wider than the base; the layout the first "
                 "one at least as wide",
    "hat_then_script": "TeX moves the scripts of an accented character onto the character and accents the "
                       "whole; the layout attaches the scripts to the accented box",
    "overbrace": BRACE,
    "underbrace": BRACE,
    "overbrace_label": BRACE,
    "underbrace_label": BRACE,
    "overbrace_wide_variant": BRACE,
    "overbrace_assembled": BRACE,
    "overparen_assembled": BRACE,
    "overbracket_assembled": BRACE,
    "underbrace_assembled": BRACE,
    "underparen_assembled": BRACE,
    "xrightarrow": ARROW,
    "xrightarrow_wide": ARROW,
    "xleftarrow_both": ARROW,
    "substack_text": SUBSTACK,
    "substack_display": SUBSTACK + "; and " + LIMIT_CLEARANCE,
    "smallmatrix": ("amsmath's smallmatrix has a thin space on each side, one thick space between columns and "
                    "rows spaced by \\baselineskip 6\\ex@ with \\lineskip; the layout sets a matrix in script "
                    "style with 5/18 em margins on each side of a column boundary and half struts, and the letters' "
                    "italic corrections (" + ITALIC + ")"),
    "subarray": ("amsmath's subarray has no column margins; the layout gives its columns the array margins of "
                 "the script size"),
    "cases": ("amsmath's cases sets \\arraystretch to 1.2, so its rows and brace are taller; the layout keeps "
              "the plain struts"),
    "aligned_italic_letters": ITALIC,
    "array_hlines": HLINE,
    "array_hline_one_row": HLINE,
    "p_cell_two_lines": PARAGRAPH_STRUT,
    "p_cell_three_lines": PARAGRAPH_STRUT,
    "p_cell_beside_math": PARAGRAPH_STRUT,
    "m_cell": PARAGRAPH_STRUT,
    "b_cell": PARAGRAPH_STRUT,
    "p_cell_linebreak": PARAGRAPH_STRUT,
    "p_cell_with_math": PARAGRAPH_STRUT,
    "p_cell_ruled": PARAGRAPH_STRUT + "; and " + HLINE,
    "p_cell_newline": PARAGRAPH_STRUT,
    "p_cell_par": PARAGRAPH_STRUT,
    "m_cell_newline": PARAGRAPH_STRUT,
    "p_cell_textbf_wraps": PARAGRAPH_STRUT,
    "tabular_SI": ("in text, siunitx sets a quantity in the text font (its default mode is match); the layout "
                   "sets the converter's output as math, whose superscript minus and unit letters are 0.08 pt "
                   "wider"),
    "rule_raised": "the formula's box keeps the raised rule's negative depth; TeX's enclosing \\hbox never has "
                   "a depth below 0",
}


# Where the layout departs from its own general rule to agree with LaTeX;
# these formulas must agree, and the list says why the rule is not followed.
AGREES_BY_DEPARTURE = {
    "tabular_column_separation": ("the tabulars' default half column separation is LaTeX's \\tabcolsep, 6 pt, "
                                  "where every other array takes 0.5 em (\\arraycolsep's 5 pt)"),
    "tabular_before_code_closing_row": "as tabular_column_separation",
    "tabular_ce": "as tabular_column_separation",
}


def tex_source(formulas):
    lines = [
        r"\documentclass[10pt]{article}",
        r"\usepackage{xcolor}",
        # amsmath and mathtools before unicode-math, as its manual asks:
        # loaded after it, mathtools replaces unicode-math's braces with
        # its own, built from pieces of the text font's brace.
        r"\usepackage{amsmath}",
        r"\usepackage{mathtools}",
        r"\usepackage{extarrows}",
        r"\usepackage{unicode-math}",
        r"\setmathfont{latinmodern-math.otf}",
        r"\usepackage{array}",
        r"\usepackage[version=4]{mhchem}",
        r"\usepackage{siunitx}",
        r"\begin{document}",
    ]
    for i, (_, latex) in enumerate(formulas):
        lines.append(r"\setbox0\hbox{$%s$}\typeout{[[%d]] \the\wd0\space\the\ht0\space\the\dp0}" % (latex, i))
    lines.append(r"\end{document}")
    return "\n".join(lines) + "\n"


def run_tex(source, count):
    """Runs LuaLaTeX on a document that types out "[[i]] width height depth"
    for i below count and returns the boxes in order, in points."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "boxes.tex")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        proc = subprocess.run(["lualatex", "-interaction=nonstopmode", "-halt-on-error", "boxes.tex"],
                              cwd=tmp, capture_output=True, text=True)
        log = proc.stdout
        with open(os.path.join(tmp, "boxes.log"), encoding="utf-8", errors="replace") as f:
            log += f.read()
    found = {}
    for m in re.finditer(r"\[\[(\d+)\]\]\s*(-?[\d.]+)pt\s*(-?[\d.]+)pt\s*(-?[\d.]+)pt", log):
        found[int(m.group(1))] = tuple(float(m.group(k)) for k in (2, 3, 4))
    if len(found) != count:
        sys.exit("lualatex printed %d of %d boxes:\n%s" % (len(found), count, log[-3000:]))
    return [found[i] for i in range(count)]


def run_lualatex(formulas):
    return run_tex(tex_source(formulas), len(formulas))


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
        if name in AGREES_BY_DEPARTURE and args.verbose:
            print("%-32s departs on purpose: %s" % (name, AGREES_BY_DEPARTURE[name]))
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
