#!/usr/bin/env python3
"""Compares the mhchem emulation with mhchemparser (npm), the package
author's own converter: each case is converted by both, both TeX texts are
laid out by layout_measure, and the boxes are compared.  The TeX forms differ
(mhchemparser adds \\vphantom struts, \\smash and explicit {}+{} spacing), so
boxes agree within a tolerance; heights and depths differ where the
reference adds struts, and only widths are compared.  Cases known to differ
are listed in DIFFERENT with their reasons; the script fails when an
unlisted case differs or a listed one agrees.

    npm install --prefix /tmp/mhchem-ref mhchemparser@4
    cmake --build build --target layout_measure
    tools/mhchem_compare/compare.py --measure build/tools/layout_compare/layout_measure \\
        --node-modules /tmp/mhchem-ref/node_modules [--verbose]
"""

import argparse
import json
import os
import subprocess
import sys

TOLERANCE = 0.6  # pt of width

# (name, mode, text): mode "ce" or "pu".
CASES = [
    ("water", "ce", "H2O"), ("coefficient", "ce", "2H2O"), ("nacl", "ce", "NaCl"),
    ("fraction_amount", "ce", "1/2H2O"), ("letter_fraction", "ce", "n/2H2O"),
    ("paren_amount", "ce", "(2n+1)H2O"), ("ammonia", "ce", "NH4+ + OH- <=> NH3 + H2O"),
    ("sulfate", "ce", "SO4^2-"), ("chloride", "ce", "Cl-"), ("ethane", "ce", "CH3-CH3"),
    ("chloride_aq", "ce", "Cl-(aq)"), ("tbutyl", "ce", "C-(CH3)3"), ("nacl_aq", "ce", "NaCl(aq)"),
    ("iron_roman", "ce", "Fe(III)"), ("iron_sup", "ce", "Fe^{III}"), ("radical", "ce", "OH^."),
    ("isotope", "ce", "^{227}_{90}Th+"), ("complex", "ce", "[Cu(NH3)4]^2+"), ("arrow", "ce", "A -> B"),
    ("arrow_labels", "ce", "A ->[H2O][heat] B"), ("equilibrium", "ce", "A <=>> B"),
    ("left_equilibrium", "ce", "A <<=> B"), ("resonance", "ce", "A <-> B"), ("back", "ce", "A <- B"),
    ("harpoons", "ce", "A <=> B"), ("arrows2", "ce", "A <--> B"), ("math_label", "ce", "A ->[$\\Delta$] B"),
    ("combustion", "ce", "CH4 + 2O2 -> CO2 + 2H2O"), ("hydrate", "ce", "CuSO4*5H2O"),
    ("double_bond", "ce", "CH2=CH2"), ("triple_bond", "ce", "HC#CH"), ("primes", "ce", "H2O''"),
    ("ka", "ce", "K_a"), ("gas", "ce", "CO2 ^"), ("precipitate", "ce", "AgCl v"),
    ("brace_text", "ce", "{Gluconic Acid}"), ("phenyl", "ce", "{Ph}OH"), ("alpha", "ce", "$\\alpha$2"),
    ("pu_kg", "pu", "5 kg"), ("pu_exp", "pu", "1.2e3 kJ"), ("pu_times", "pu", "1.2E3 kJ"),
    ("pu_speed", "pu", "3*10^8 m/s"), ("pu_comma", "pu", "10,5 cm^2"), ("pu_mol", "pu", "6.02e23 mol-1"),
    ("pu_frac", "pu", "kJ//mol"), ("pu_product", "pu", "kg.m2"), ("pu_paren", "pu", "J/(mol*K)"),
    ("glucose", "ce", "C6H12O6"), ("ethanol", "ce", "C2H5OH"), ("sulfuric", "ce", "H2SO4"),
    ("permanganate", "ce", "MnO4-"), ("ammonium", "ce", "NH4+"), ("iron3", "ce", "Fe^3+"),
    ("phosphate", "ce", "PO4^3-"), ("electron", "ce", "e-"), ("deuterium", "ce", "^2H"),
    ("uranium", "ce", "^{235}_{92}U"), ("hydroxide", "ce", "OH-"), ("neutralisation", "ce", "HCl + NaOH -> NaCl + H2O"),
    ("photosynthesis", "ce", "6CO2 + 6H2O -> C6H12O6 + 6O2"), ("arrow_above", "ce", "A ->[catalyst] B"),
    ("equilibrium_label", "ce", "N2 + 3H2 <=>[Fe] 2NH3"), ("redox", "ce", "Zn + Cu^2+ -> Zn^2+ + Cu"),
    ("calcium_carbonate", "ce", "CaCO3 -> CaO + CO2"), ("hexaaqua", "ce", "[Fe(H2O)6]^3+"),
    ("ferricyanide", "ce", "K3[Fe(CN)6]"), ("acetic", "ce", "CH3COOH"), ("benzene", "ce", "C6H6"),
    ("triple_n2", "ce", "N#N"), ("half_amount", "ce", "0.5H2"), ("pu_plain", "pu", "kg"),
    ("pu_number", "pu", "42"), ("pu_celsius", "pu", "25 \\degree C"), ("pu_negative", "pu", "-3 kJ"),
]

# name -> reason.
THIN = "a thin space \\, between number and unit where the reference puts a tie ~"
STACKED = "a charge after a subscript stacks over it here; the reference sets it after the subscript"
STATE = "the reference puts \\mskip2mu before a state of matter"
RELATION = "the reference writes {} after the arrow, so it is spaced as a relation at the end too"
DIFFERENT = {
    "pu_kg": THIN, "pu_exp": THIN, "pu_times": THIN, "pu_speed": THIN, "pu_comma": THIN, "pu_mol": THIN,
    "fraction_amount": "the reference sets the amount fraction in text style through \\mathchoice",
    "letter_fraction": "the reference sets the amount fraction in text style through \\mathchoice",
    "sulfate": STACKED, "ammonia": STACKED, "permanganate": STACKED, "ammonium": STACKED, "phosphate": STACKED,
    "pu_negative": THIN,
    "equilibrium_label": "the labelled equilibrium arrow comes out 0.7 pt wider here than the reference's "
                         "\\overset{...}{\\longrightleftharpoons}",
    "radical": "the reference pads the radical dot with \\mkern1mu on each side",
    "pu_product": "the reference writes \\mkern1mu around the unit product dot",
    "nacl_aq": STATE, "chloride_aq": STATE,
    "gas": RELATION, "precipitate": RELATION,
    "paren_amount": "mhchemparser reads (2n+1) as a formula (n with charge +, subscript 1), the emulation as an amount",
}

NODE = r"""
const { mhchemParser } = require('mhchemparser');
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
console.log(JSON.stringify(cases.map(([mode, text]) => mhchemParser.toTex(text, mode))));
"""


def normalised(tex):
    """The reference with its struts taken out: {\\vphantom{A}} and \\smash[t]
    add no width, only height and depth, which are not compared."""
    return tex.replace("{\\vphantom{A}}", "{}").replace("\\smash[t]{", "{")


def measure(tool, formulas):
    out = subprocess.run([tool], input="\n".join(formulas) + "\n", capture_output=True, text=True, check=True)
    return [tuple(float(x) for x in line.split()) for line in out.stdout.splitlines()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--measure", required=True)
    parser.add_argument("--node-modules", required=True)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    env = dict(os.environ, NODE_PATH=args.node_modules)
    ref = subprocess.run(["node", "-e", NODE], input=json.dumps([[m, t] for _, m, t in CASES]),
                         capture_output=True, text=True, check=True, env=env)
    reference = [normalised(t) for t in json.loads(ref.stdout)]
    ours = [("\\ce{%s}" if m == "ce" else "\\pu{%s}") % t for _, m, t in CASES]
    a = measure(args.measure, ours)
    b = measure(args.measure, reference)
    failures = 0
    agree = 0
    for (name, _, text), mine, theirs, tex in zip(CASES, a, b, reference):
        same = abs(mine[0] - theirs[0]) <= TOLERANCE
        agree += same
        listed = name in DIFFERENT
        bad = same == listed
        failures += bad
        if args.verbose or bad:
            print("%-18s %-6s ours %.2f ref %.2f  %s%s" % (name, "same" if same else "DIFF", mine[0], theirs[0], text,
                                                           "" if not listed else "  (" + DIFFERENT[name] + ")"))
            if args.verbose and not same:
                print("    reference: " + tex)
    print("%d of %d cases agree in width within %.1f pt; %d listed as different; %d unexpected" %
          (agree, len(CASES), TOLERANCE, len(DIFFERENT), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
