#!/usr/bin/python3
"""Builds the variable test fonts of the font reader with fontTools' varLib.

Usage: make_variable_fonts.py [OUTPUT_DIR]   (default: beside this script)

variable_truetype.ttf: TrueType outlines with two axes, wght 100..400..900
(with an 'avar' map) and wdth 75..100..125, built from four masters.  Its
glyphs vary in their points and advances ('gvar', 'HVAR'); a composite
moves its component; one glyph lists only some points in its deltas, so
the others are inferred; the x-height varies through 'MVAR'.  A small
'MATH' table has constants that vary through the 'GDEF' variation store.

variable_truetype_no_hvar.ttf: the same without 'HVAR'.

variable_cff2.otf: the same axes and glyph shapes as cubic outlines in
'CFF2' with blends, advances through 'HVAR'.
"""

import os
import sys
import tempfile

from fontTools import varLib
from fontTools.designspaceLib import AxisDescriptor, DesignSpaceDocument, SourceDescriptor
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables import otTables as ot
from fontTools.ttLib.tables.otData import otData
from fontTools.varLib.builder import buildVarDevTable, buildVarRegionList, buildVarStore, buildVarData

HERE = os.path.dirname(os.path.abspath(__file__))
GLYPHS = [".notdef", "square", "bowl", "peak", "ring", "space"]
CMAP = {0x78: "square", 0x62: "bowl", 0x70: "peak", 0x72: "ring", 0x20: "space"}

# Masters: (name, wght design value, wdth value, stroke, width scale, x-height)
MASTERS = [
    ("Regular", 400, 100, 60, 1.0, 450),
    ("Light", 100, 100, 20, 1.0, 440),
    ("Bold", 900, 100, 120, 1.0, 470),
    ("Wide", 400, 125, 60, 1.3, 450),
]


def outlines(pen, stroke, scale, cubic):
    """Draws the shapes of one master into pens made by `pen(name)`."""
    s = lambda v: round(v * scale)
    glyphs = {}

    p = pen(".notdef")
    p.moveTo((0, 0)); p.lineTo((s(400), 0)); p.lineTo((s(400), 600)); p.lineTo((0, 600)); p.closePath()
    glyphs[".notdef"] = p

    p = pen("square")
    p.moveTo((s(50), 0)); p.lineTo((s(350) + stroke, 0)); p.lineTo((s(350) + stroke, 400 + stroke))
    p.lineTo((s(50), 400 + stroke)); p.closePath()
    glyphs["square"] = p

    p = pen("bowl")
    if cubic:
        p.moveTo((s(50), 0)); p.curveTo((s(300) + stroke, 0), (s(300) + stroke, 500), (s(50), 500)); p.closePath()
        p.moveTo((s(90), 100)); p.curveTo((s(200), 100), (s(200), 400 - stroke), (s(90), 400 - stroke)); p.closePath()
    else:
        p.moveTo((s(50), 0)); p.qCurveTo((s(300) + stroke, 0), (s(300) + stroke, 500), (s(50), 500)); p.closePath()
        p.moveTo((s(90), 100)); p.qCurveTo((s(200), 100), (s(200), 400 - stroke), (s(90), 400 - stroke)); p.closePath()
    glyphs["bowl"] = p

    # Only the apex moves between masters: the other points of its deltas
    # are zero, which varLib's optimisation leaves out (inferred points).
    p = pen("peak")
    p.moveTo((s(0), 0)); p.lineTo((s(150), 0)); p.lineTo((s(300), 0)); p.lineTo((s(300), 100))
    p.lineTo((s(150), 500 + 2 * stroke)); p.lineTo((s(0), 100)); p.closePath()
    glyphs["peak"] = p
    return glyphs


def tt_master(name, wght, wdth, stroke, scale, x_height):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(GLYPHS)
    fb.setupCharacterMap(CMAP)
    pens = outlines(lambda n: TTGlyphPen(None), stroke, scale, cubic=False)
    glyphs = {n: p.glyph() for n, p in pens.items()}
    ring = TTGlyphPen(glyphs)
    ring.addComponent("square", (1, 0, 0, 1, round(20 * scale) + stroke, 30 + stroke // 2))
    glyphs["ring"] = ring.glyph()
    glyphs["space"] = TTGlyphPen(None).glyph()
    fb.setupGlyf(glyphs)
    advances = {".notdef": round(400 * scale), "square": round(420 * scale) + stroke,
                "bowl": round(360 * scale) + stroke, "peak": round(320 * scale),
                "ring": round(460 * scale) + stroke, "space": round(250 * scale)}
    metrics = {n: (advances[n], fb.font["glyf"][n].xMin if hasattr(fb.font["glyf"][n], "xMin") else 0)
               for n in GLYPHS}
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Orvane Variable Test", "styleName": name})
    fb.setupOS2(sxHeight=x_height, sCapHeight=700, version=4)
    fb.setupPost()
    return fb.font


def cff_master(name, wght, wdth, stroke, scale, x_height):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(GLYPHS)
    fb.setupCharacterMap(CMAP)
    advances = {".notdef": round(400 * scale), "square": round(420 * scale) + stroke,
                "bowl": round(360 * scale) + stroke, "peak": round(320 * scale),
                "ring": round(460 * scale) + stroke, "space": round(250 * scale)}
    pens = outlines(lambda n: T2CharStringPen(advances[n], None), stroke, scale, cubic=True)
    # A second square for "ring" (CFF has no composites).
    p = T2CharStringPen(advances["ring"], None)
    dx, dy = round(20 * scale) + stroke, 30 + stroke // 2
    p.moveTo((round(50 * scale) + dx, dy)); p.lineTo((round(350 * scale) + stroke + dx, dy))
    p.lineTo((round(350 * scale) + stroke + dx, 400 + stroke + dy)); p.lineTo((round(50 * scale) + dx, 400 + stroke + dy))
    p.closePath()
    pens["ring"] = p
    pens["space"] = T2CharStringPen(advances["space"], None)
    charstrings = {n: pens[n].getCharString() for n in GLYPHS}
    fb.setupCFF("OrvaneVariableTest-" + name, {"FullName": "Orvane Variable Test " + name}, charstrings, {})
    fb.setupHorizontalMetrics({n: (advances[n], 0) for n in GLYPHS})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Orvane Variable Test", "styleName": name})
    fb.setupOS2(sxHeight=x_height, sCapHeight=700, version=4)
    fb.setupPost()
    return fb.font


def designspace(make, folder, suffix):
    doc = DesignSpaceDocument()
    wght = AxisDescriptor()
    wght.tag, wght.name, wght.minimum, wght.default, wght.maximum = "wght", "Weight", 100, 400, 900
    wght.map = [(100, 100), (400, 400), (650, 800), (900, 900)]
    wdth = AxisDescriptor()
    wdth.tag, wdth.name, wdth.minimum, wdth.default, wdth.maximum = "wdth", "Width", 75, 100, 125
    doc.addAxis(wght)
    doc.addAxis(wdth)
    for master in MASTERS:
        font = make(*master)
        path = os.path.join(folder, "master-%s%s" % (master[0], suffix))
        font.save(path)
        source = SourceDescriptor()
        source.path = path
        source.name = master[0]
        source.location = {"Weight": master[1], "Width": master[2]}
        doc.addSource(source)
    return doc


def math_table(var_index):
    """A MATH table with only constants; AxisHeight and FractionRuleThickness
    vary through the GDEF store entries given."""
    constants = ot.MathConstants()
    fields = dict(otData)["MathConstants"]
    for i, (kind, name) in enumerate((f[0], f[1]) for f in fields):
        value = 10 + 7 * i
        if kind == "MathValueRecord":
            record = ot.MathValueRecord()
            record.Value = value
            record.DeviceTable = None
            if name in var_index:
                record.DeviceTable = buildVarDevTable(var_index[name])
            setattr(constants, name, record)
        else:
            setattr(constants, name, 70 if name == "ScriptPercentScaleDown" else
                    50 if name == "ScriptScriptPercentScaleDown" else
                    60 if name == "RadicalDegreeBottomRaisePercent" else value)
    table = ot.MATH()
    table.Version = 0x00010000
    table.MathConstants = constants
    table.MathGlyphInfo = None
    table.MathVariants = None
    math = newTable("MATH")
    math.table = table
    return math


def add_math(font):
    """GDEF 1.3 with a variation store: one region per master direction."""
    axes = ["wght", "wdth"]
    regions = [{"wght": (0, 1, 1)}, {"wght": (-1, -1, 0)}, {"wdth": (0, 1, 1)}]
    region_list = buildVarRegionList(regions, axes)
    data = buildVarData([0, 1, 2], [[40, -20, 15], [-30, 10, 0]], optimize=False)
    store = buildVarStore(region_list, [data])
    gdef = ot.GDEF()
    gdef.Version = 0x00010003
    gdef.GlyphClassDef = None
    gdef.AttachList = None
    gdef.LigCaretList = None
    gdef.MarkAttachClassDef = None
    gdef.MarkGlyphSetsDef = None
    gdef.VarStore = store
    table = newTable("GDEF")
    table.table = gdef
    font["GDEF"] = table
    font["MATH"] = math_table({"AxisHeight": 0, "FractionRuleThickness": 1})


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    with tempfile.TemporaryDirectory() as folder:
        doc = designspace(tt_master, folder, ".ttf")
        font, _, _ = varLib.build(doc)
        add_math(font)
        font.save(os.path.join(out, "variable_truetype.ttf"))
        # Without 'HVAR' the varied advance comes from the phantom points.
        del font["HVAR"]
        font.save(os.path.join(out, "variable_truetype_no_hvar.ttf"))
        doc = designspace(cff_master, folder, ".otf")
        font, _, _ = varLib.build(doc)
        font.save(os.path.join(out, "variable_cff2.otf"))
    print("wrote", os.path.join(out, "variable_truetype.ttf"), os.path.join(out, "variable_cff2.otf"))


if __name__ == "__main__":
    main()
