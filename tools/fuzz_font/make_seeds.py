#!/usr/bin/python3
"""Writes small seed fonts for the fuzz target: subsets of the embedded math
fonts (a few glyphs, with their MATH and 'ssty' data) made with fontTools.
Small inputs fuzz hundreds of times faster than the whole fonts.

Usage: make_seeds.py OUTPUT_DIR
"""

import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(ROOT, "ivra_latex", "src", "font", "data")
SETS = {
    "x": [0x78],
    "delimiters": [0x28, 0x29, 0x7B, 0x221A],
    "operators": [0x222B, 0x2211, 0x41, 0x1D434, 0x1D465, 0x2032],
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for font_file in ("latinmodern-math.otf", "STIXTwoMath-Regular.otf"):
        for name, unicodes in SETS.items():
            options = subset.Options()
            options.layout_features = ["ssty"]
            options.notdef_outline = True
            options.name_IDs = ["*"]
            font = TTFont(os.path.join(DATA, font_file))
            subsetter = subset.Subsetter(options)
            subsetter.populate(unicodes=unicodes)
            subsetter.subset(font)
            font.save(os.path.join(out, "%s-%s.otf" % (os.path.splitext(font_file)[0], name)))


if __name__ == "__main__":
    main()
