#!/usr/bin/python3
"""Writes the reference outlines of the TrueType-outline test font, read with
fontTools.

Usage: truetype.py [OUTPUT]
(default: ivra_latex/tests/font/golden/truetype_outlines.json)

Every glyph's whole path text (composites decomposed), bounds and advance.
The path text follows the reader's form: quadratic curves one segment at a
time with implied on-curve points made explicit, and a contour that does
not end at its start with a curve ends with a line back to its start before
"Z" (fontTools leaves that line implied by closePath).
"""

import json
import os
import sys

from fontTools.pens.basePen import BasePen
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FONT = os.path.join(ROOT, "ivra_latex", "tests", "font", "data", "truetype_outlines.ttf")
OUT = os.path.join(ROOT, "ivra_latex", "tests", "font", "golden", "truetype_outlines.json")


def number(value):
    return repr(float(value))


class TextPen(BasePen):
    def __init__(self, glyph_set):
        super().__init__(glyph_set)
        self.parts = []
        self.start = None
        self.current = None
        self.last_was_line = False

    def _moveTo(self, pt):
        self.start = pt
        self.current = pt
        self.last_was_line = True
        self.parts.append("M%s,%s" % (number(pt[0]), number(pt[1])))

    def _lineTo(self, pt):
        self.current = pt
        self.last_was_line = True
        self.parts.append("L%s,%s" % (number(pt[0]), number(pt[1])))

    def _qCurveToOne(self, pt1, pt2):
        self.current = pt2
        self.last_was_line = False
        self.parts.append("Q%s,%s %s,%s" % tuple(number(v) for v in (pt1[0], pt1[1], pt2[0], pt2[1])))

    def _curveToOne(self, pt1, pt2, pt3):
        raise ValueError("cubic curve in a TrueType outline")

    def _closePath(self):
        # fontTools leaves out a closing line; the reader draws it, also
        # when it has zero length after a line.
        if self.last_was_line or self.current != self.start:
            self._lineTo(self.start)
        self.parts.append("Z")

    def _endPath(self):
        self.parts.append("Z")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else OUT
    font = TTFont(FONT)
    glyph_set = font.getGlyphSet()
    glyphs = []
    for name in font.getGlyphOrder():
        pen = TextPen(glyph_set)
        glyph_set[name].draw(pen)
        bounds = BoundsPen(glyph_set)
        glyph_set[name].draw(bounds)
        glyphs.append({
            "name": name,
            "path": " ".join(pen.parts),
            "bounds": [float(v) for v in (bounds.bounds or (0, 0, 0, 0))],
            "advance": font["hmtx"][name][0],
        })
    with open(out, "w", encoding="utf-8") as handle:
        handle.write("{\"glyphs\":[\n" + ",\n".join(json.dumps(g, separators=(",", ":")) for g in glyphs) + "\n]}\n")
    print("wrote", out)


if __name__ == "__main__":
    main()
