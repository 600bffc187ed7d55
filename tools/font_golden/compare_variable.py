#!/usr/bin/python3
"""Opt-in check of the reader on a real variable font against fontTools.

Usage: compare_variable.py FONT [TAG=VALUE ...] [--dump=PATH]
(the dump program defaults to build/tools/font_instance_dump/font_instance_dump)

Without positions it tries the default, every axis at its minimum and at its
maximum, and every named instance (a font without axes: its default only).  At each position it compares every
glyph's outline (letters exactly, numbers within 0.02 font units: fontTools
keeps normalised coordinates unrounded, the reader rounds them to F2Dot14)
and advance (within 1 unit, for the same reason and for halves, which the
reader rounds away from zero) with fontTools' glyph set at that location.
Known differences of TrueType outlines are counted apart, as in
compare_truetype.py: the start point of a contour without on-curve points and
fontTools' left-side-bearing shift.
"""

import json
import os
import re
import subprocess
import sys

from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate import path_text  # noqa: E402
from truetype import TextPen  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:e-?\d+)?")


def shape(text):
    return NUMBER.sub("#", text), [float(n) for n in NUMBER.findall(text)]


def positions(font):
    if "fvar" not in font:
        return [{}]
    axes = font["fvar"].axes
    result = [{}]
    for axis in axes:
        result.append({axis.axisTag: axis.minValue})
        result.append({axis.axisTag: axis.maxValue})
    for instance in font["fvar"].instances:
        result.append(dict(instance.coordinates))
    return result


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--dump")]
    dump = os.path.join(ROOT, "build", "tools", "font_instance_dump", "font_instance_dump")
    for a in sys.argv[1:]:
        if a.startswith("--dump="):
            dump = a.split("=", 1)[1]
    path = args[0]
    font = TTFont(path)
    given = [dict((kv.split("=")[0], float(kv.split("=")[1])) for kv in args[1:])] if len(args) > 1 else None
    cff2 = "CFF2" in font
    totals = {"identical": 0, "close": 0, "start point": 0, "different": 0, "advance": 0}
    examples = []
    for location in given or positions(font):
        arguments = ["%s=%r" % (tag, value) for tag, value in location.items()]
        lines = subprocess.run([dump, path] + arguments, check=True, capture_output=True, text=True).stdout.splitlines()
        mine = [json.loads(line) for line in lines[1:]]
        glyph_set = font.getGlyphSet(location=location)
        for name, ours in zip(font.getGlyphOrder(), mine):
            if cff2:
                pen = RecordingPen()
                glyph_set[name].draw(pen)
                theirs = path_text(pen)
            else:
                pen = TextPen(glyph_set)
                glyph_set[name].draw(pen)
                theirs = " ".join(pen.parts)
            if "error" in ours:
                totals["different"] += 1
                examples.append((location, name, ours["error"]))
                continue
            if ours["path"] == theirs:
                totals["identical"] += 1
            else:
                (a, na), (b, nb) = shape(ours["path"]), shape(theirs)
                if a == b and all(abs(x - y) <= 0.02 for x, y in zip(na, nb)):
                    totals["close"] += 1
                elif a.count("M") == b.count("M") and len(na) == len(nb):
                    totals["start point"] += 1
                else:
                    totals["different"] += 1
                    if len(examples) < 10:
                        examples.append((location, name, "outline"))
            if abs(ours["advance"] - glyph_set[name].width) > 1:
                totals["advance"] += 1
                if len(examples) < 10:
                    examples.append((location, name, "advance %s vs %s" % (ours["advance"], glyph_set[name].width)))
    print(os.path.basename(path), totals)
    for example in examples:
        print("  ", example)


if __name__ == "__main__":
    main()
