#!/usr/bin/python3
"""Opt-in check of the reader's TrueType outlines on a real font against
fontTools.

Usage: compare_truetype.py FONT [FONT_DUMP]
(FONT_DUMP defaults to build/tools/font_dump/font_dump)

Runs font_dump on the font (a font with a MATH table) and compares every
glyph's path digest and bounds with fontTools' outlines in the reader's path
form (see truetype.py).  Two known differences are counted apart, not as
faults: a contour without on-curve points starts at the midpoint of its first
two points here and of its last and first in fontTools (the same drawing);
and fontTools moves a glyph whose stored xMin differs from its 'hmtx' left
side bearing by the difference, where the reader draws the stored points.
"""

import hashlib
import json
import os
import subprocess
import sys

from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from truetype import TextPen  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def without_on_curve_contour(glyf, name, depth=0):
    glyph = glyf[name]
    if glyph.isComposite():
        return depth < 8 and any(without_on_curve_contour(glyf, c.glyphName, depth + 1) for c in glyph.components)
    start = 0
    for end in getattr(glyph, "endPtsOfContours", []):
        if not any(flag & 1 for flag in glyph.flags[start:end + 1]):
            return True
        start = end + 1
    return False


def shifted(font, name, depth=0):
    glyph = font["glyf"][name]
    if glyph.isComposite():
        return depth < 8 and any(shifted(font, c.glyphName, depth + 1) for c in glyph.components)
    return glyph.numberOfContours > 0 and glyph.xMin != font["hmtx"][name][1]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    dump = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "tools", "font_dump", "font_dump")
    ours = {}
    for line in subprocess.run([dump, sys.argv[1]], check=True, capture_output=True, text=True).stdout.splitlines():
        line = line.strip().rstrip(",")
        if line.startswith(('"pathDigests"', '"bounds"')):
            key, value = line.split(":", 1)
            ours[json.loads(key)] = json.loads(value)
    font = TTFont(sys.argv[1])
    glyph_set = font.getGlyphSet()
    counts = {"same": 0, "start point": 0, "lsb shift": 0, "different": 0}
    for index, name in enumerate(font.getGlyphOrder()):
        pen = TextPen(glyph_set)
        glyph_set[name].draw(pen)
        text = " ".join(pen.parts)
        bounds = BoundsPen(glyph_set)
        glyph_set[name].draw(bounds)
        box = [float(v) for v in (bounds.bounds or (0, 0, 0, 0))]
        same_path = hashlib.sha256(text.encode("utf-8")).hexdigest()[:16] == ours["pathDigests"][index]
        same_box = all(abs(a - b) <= 1e-6 for a, b in zip(box, ours["bounds"][index]))
        if same_path and same_box:
            counts["same"] += 1
        elif shifted(font, name):
            counts["lsb shift"] += 1
        elif same_box and without_on_curve_contour(font["glyf"], name):
            counts["start point"] += 1
        else:
            counts["different"] += 1
            print("different:", index, name)
    print(json.dumps(counts))
    sys.exit(1 if counts["different"] else 0)


if __name__ == "__main__":
    main()
