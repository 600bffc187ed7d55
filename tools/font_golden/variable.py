#!/usr/bin/python3
"""Writes the reference values of the variable test fonts, read with fontTools.

Usage: variable.py [OUTPUT]
(default: ivra_latex/tests/font/golden/variable_fonts.json)

For each font and each design position (user-space axis values): the
normalised coordinates, every glyph's outline text and advance at that
position (fontTools' glyph set at the location), the x-height ('OS/2' plus
the 'MVAR' delta of "xhgt", rounded), and for the font with
a 'MATH' table the varied constants (the stored value plus the 'GDEF' store's
delta, rounded).
"""

import json
import math
import os
import sys

from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont
from fontTools.varLib.models import normalizeLocation, piecewiseLinearMap
from fontTools.varLib.varStore import VarStoreInstancer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate import path_text  # noqa: E402
from truetype import TextPen  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(ROOT, "ivra_latex", "tests", "font", "data")
OUT = os.path.join(ROOT, "ivra_latex", "tests", "font", "golden", "variable_fonts.json")
FONTS = ["variable_truetype.ttf", "variable_truetype_no_hvar.ttf", "variable_cff2.otf"]
LOCATIONS = [
    {}, {"wght": 100}, {"wght": 250}, {"wght": 650}, {"wght": 900}, {"wdth": 125},
    {"wght": 900, "wdth": 125}, {"wght": 1000, "wdth": 60}, {"wght": 325, "wdth": 87.5},
]


def round_half_away(value):
    """The reader rounds varied values half away from zero (fontTools' own
    otRound rounds halves up, so -2.5 differs: -3 here, -2 there)."""
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def normalized(font, location):
    axes = {a.axisTag: (a.minValue, a.defaultValue, a.maxValue) for a in font["fvar"].axes}
    result = normalizeLocation(location, axes)
    if "avar" in font:
        for tag, mapping in font["avar"].segments.items():
            if mapping:
                result[tag] = piecewiseLinearMap(result[tag], mapping)
    return [result.get(a.axisTag, 0.0) for a in font["fvar"].axes]


def position(path, location, advances_from=None):
    font = TTFont(path)
    coordinates = normalized(font, location)
    glyph_set = font.getGlyphSet(location=location)
    glyphs = []
    for name in font.getGlyphOrder():
        if "CFF2" in font:
            pen = RecordingPen()
            glyph_set[name].draw(pen)
            text = path_text(pen)
        else:
            pen = TextPen(glyph_set)
            glyph_set[name].draw(pen)
            text = " ".join(pen.parts)
        advance = round(glyph_set[name].width)
        if advances_from is not None:
            advance = advances_from[name]
        glyphs.append({"name": name, "path": text, "advance": advance})
    entry = {"location": location, "coordinates": coordinates, "glyphs": glyphs}
    axis_tags = [a.axisTag for a in font["fvar"].axes]
    at = dict(zip(axis_tags, coordinates))
    x_height = font["OS/2"].sxHeight
    if "MVAR" in font:
        mvar = font["MVAR"].table
        store = VarStoreInstancer(mvar.VarStore, font["fvar"].axes, at)
        for record in mvar.ValueRecord:
            if record.ValueTag == "xhgt":
                x_height += round_half_away(store[record.VarIdx])
    entry["xHeight"] = x_height
    if "MATH" in font:
        store = VarStoreInstancer(font["GDEF"].table.VarStore, font["fvar"].axes, at)
        constants = font["MATH"].table.MathConstants
        values = {}
        for name in ("AxisHeight", "FractionRuleThickness", "MathLeading"):
            record = getattr(constants, name)
            delta = 0
            if record.DeviceTable is not None:
                index = (record.DeviceTable.StartSize << 16) | record.DeviceTable.EndSize
                delta = store[index]
            values[name[0].lower() + name[1:]] = record.Value + round_half_away(delta)
        entry["math"] = values
    return entry


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else OUT
    result = {}
    for name in FONTS:
        positions = []
        for k, location in enumerate(LOCATIONS):
            # fontTools' glyph set leaves the advances of composite and empty
            # glyphs unvaried without 'HVAR'; the varied advance the phantom
            # points give is the one 'HVAR' holds, read from the other font.
            advances = None
            if name == "variable_truetype_no_hvar.ttf":
                advances = {g["name"]: g["advance"] for g in result["variable_truetype.ttf"][k]["glyphs"]}
            positions.append(position(os.path.join(DATA, name), location, advances))
        result[name] = positions
    with open(out, "w", encoding="utf-8") as handle:
        handle.write("{\n" + ",\n".join(
            json.dumps(name) + ":[\n" + ",\n".join(json.dumps(p, separators=(",", ":")) for p in positions) + "\n]"
            for name, positions in result.items()) + "\n}\n")
    print("wrote", out)


if __name__ == "__main__":
    main()
