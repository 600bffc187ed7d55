#!/usr/bin/python3
"""Builds truetype_outlines.ttf, the small TrueType-outline test font.

Usage: make_truetype_font.py [OUTPUT]   (default: beside this script)

Simple glyphs cover lines, curves, implied on-curve points between
consecutive off-curve points, contours that start off-curve, several
contours and an empty glyph; composites cover offsets, a uniform scale, an
x/y scale, a 2x2 transform, nesting and a component inside a scaled parent.
Short 'loca' offsets are used unless the font is too large for them.
"""

import array
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._g_l_y_f import GlyphCoordinates

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "truetype_outlines.ttf")


def simple(draw):
    pen = TTGlyphPen(None)
    draw(pen)
    return pen.glyph()


def square(pen):
    pen.moveTo((0, 0))
    pen.lineTo((100, 0))
    pen.lineTo((100, 100))
    pen.lineTo((0, 100))
    pen.closePath()


def bowl(pen):
    # Two off-curve points in a row: an implied on-curve point between them.
    pen.moveTo((50, 0))
    pen.qCurveTo((150, 0), (150, 100), (50, 100))
    pen.lineTo((50, 60))
    pen.qCurveTo((90, 60), (90, 40), (50, 40))
    pen.closePath()


def two_contours(pen):
    pen.moveTo((0, -50))
    pen.lineTo((300, -50))
    pen.lineTo((300, 400))
    pen.closePath()
    pen.moveTo((20, 0))
    pen.qCurveTo((20, 100), (120, 100))
    pen.lineTo((120, 0))
    pen.closePath()


def off_start(pen):
    # Drawn with the first point off-curve once the pen rotates the contour.
    pen.moveTo((0, 0))
    pen.qCurveTo((100, 200), (200, 0))
    pen.qCurveTo((100, -100), (0, 0))
    pen.closePath()


def rotated(glyph):
    """The glyph with its one contour starting at its second point."""
    coordinates = list(glyph.coordinates)
    glyph.coordinates = GlyphCoordinates(coordinates[1:] + coordinates[:1])
    flags = list(glyph.flags)
    glyph.flags = array.array("B", flags[1:] + flags[:1])
    return glyph


def composite(glyphs, components):
    pen = TTGlyphPen(glyphs)
    for name, transform in components:
        pen.addComponent(name, transform)
    return pen.glyph()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else OUT
    glyphs = {
        ".notdef": simple(square),
        "square": simple(square),
        "bowl": simple(bowl),
        "pair": simple(two_contours),
        "offstart": rotated(simple(off_start)),
        "space": TTGlyphPen(None).glyph(),
    }
    glyphs["moved"] = composite(glyphs, [("square", (1, 0, 0, 1, 10, -20))])
    glyphs["half"] = composite(glyphs, [("bowl", (0.5, 0, 0, 0.5, 100, 0))])
    glyphs["stretched"] = composite(glyphs, [("pair", (1.5, 0, 0, 0.75, -30, 40))])
    glyphs["slanted"] = composite(glyphs, [("square", (1, 0, 0.25, 1, 0, 0)), ("bowl", (0, 1, -1, 0, 300, 0))])
    glyphs["doubled"] = composite(glyphs, [("half", (2, 0, 0, 2, 0, 0)), ("moved", (1, 0, 0, 1, 500, 500))])
    glyphs["nested"] = composite(glyphs, [("doubled", (-1, 0, 0, 1, 1000, 0)), ("offstart", (1, 0, 0, -1, 0, 0))])
    order = list(glyphs)
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41 + i: name for i, name in enumerate(order[1:])})
    fb.setupGlyf(glyphs)
    metrics = {}
    glyf = fb.font["glyf"]
    for i, name in enumerate(order):
        metrics[name] = (600 + 10 * i, getattr(glyf[name], "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Orvane TrueType Test", "styleName": "Regular"})
    fb.setupOS2(sxHeight=500)
    fb.setupPost()
    fb.font["head"].indexToLocFormat = 0
    fb.save(out)
    print("wrote", out)


if __name__ == "__main__":
    main()
