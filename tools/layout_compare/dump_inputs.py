#!/usr/bin/env python3
"""Prints the formulas that layout_dump is fed to check that a change keeps
every box: the parser's corpus (bench/tex/formulas.txt), the formulas of
compare.py and the arrays of dump_arrays.txt (matrices of many cells,
colours, rules, spans, paragraph cells), one per line.

    tools/layout_compare/dump_inputs.py | build/tools/layout_compare/layout_dump > before.txt
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import compare  # noqa: E402


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    lines = []
    with open(os.path.join(root, "bench", "tex", "formulas.txt"), encoding="utf-8") as f:
        lines += [line for line in f.read().split("\n") if line]
    lines += [latex for _, latex in compare.FORMULAS]
    with open(os.path.join(HERE, "dump_arrays.txt"), encoding="utf-8") as f:
        lines += [line for line in f.read().split("\n") if line]
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
