#!/usr/bin/python3
"""Writes the reference data of the embedded math fonts, read with fontTools.

Usage: generate.py [OUTPUT_DIR]   (default: ivra_latex/tests/font/golden)

For each font one JSON file: one top-level key per line, each value compact,
so that `diff` against the output of font_dump names the section that
differs.  Outlines of every glyph are kept as a digest of their path text and
their exact bounds; a fixed sample of glyphs keeps its whole path text.
"""

import hashlib
import json
import os
import sys

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(ROOT, "ivra_latex", "src", "font", "data")
FONTS = [
    ("latinmodern-math.otf", "latin_modern_math.json"),
    ("STIXTwoMath-Regular.otf", "stix_two_math.json"),
]

CONSTANTS = [
    "scriptPercentScaleDown", "scriptScriptPercentScaleDown", "delimitedSubFormulaMinHeight",
    "displayOperatorMinHeight", "mathLeading", "axisHeight", "accentBaseHeight", "flattenedAccentBaseHeight",
    "subscriptShiftDown", "subscriptTopMax", "subscriptBaselineDropMin", "superscriptShiftUp",
    "superscriptShiftUpCramped", "superscriptBottomMin", "superscriptBaselineDropMax", "subSuperscriptGapMin",
    "superscriptBottomMaxWithSubscript", "spaceAfterScript", "upperLimitGapMin", "upperLimitBaselineRiseMin",
    "lowerLimitGapMin", "lowerLimitBaselineDropMin", "stackTopShiftUp", "stackTopDisplayStyleShiftUp",
    "stackBottomShiftDown", "stackBottomDisplayStyleShiftDown", "stackGapMin", "stackDisplayStyleGapMin",
    "stretchStackTopShiftUp", "stretchStackBottomShiftDown", "stretchStackGapAboveMin", "stretchStackGapBelowMin",
    "fractionNumeratorShiftUp", "fractionNumeratorDisplayStyleShiftUp", "fractionDenominatorShiftDown",
    "fractionDenominatorDisplayStyleShiftDown", "fractionNumeratorGapMin", "fractionNumDisplayStyleGapMin",
    "fractionRuleThickness", "fractionDenominatorGapMin", "fractionDenomDisplayStyleGapMin",
    "skewedFractionHorizontalGap", "skewedFractionVerticalGap", "overbarVerticalGap", "overbarRuleThickness",
    "overbarExtraAscender", "underbarVerticalGap", "underbarRuleThickness", "underbarExtraDescender",
    "radicalVerticalGap", "radicalDisplayStyleVerticalGap", "radicalRuleThickness", "radicalExtraAscender",
    "radicalKernBeforeDegree", "radicalKernAfterDegree", "radicalDegreeBottomRaisePercent",
]

# Code points whose glyphs join the sample of whole outlines.
SAMPLE_CODE_POINTS = [0x28, 0x41, 0x66, 0x78, 0x2211, 0x221A, 0x222B, 0x1D465]
SAMPLE_STEP = 97


def number(value):
    """The path text form of a coordinate: shortest round-trip, '.0' on integers."""
    return repr(float(value))


def path_text(recording):
    parts = []
    for op, args in recording.value:
        if op == "moveTo":
            (x, y), = args
            parts.append("M%s,%s" % (number(x), number(y)))
        elif op == "lineTo":
            (x, y), = args
            parts.append("L%s,%s" % (number(x), number(y)))
        elif op == "qCurveTo":
            (x1, y1), (x, y) = args
            parts.append("Q%s,%s %s,%s" % (number(x1), number(y1), number(x), number(y)))
        elif op == "curveTo":
            (x1, y1), (x2, y2), (x, y) = args
            parts.append("C%s,%s %s,%s %s,%s" % tuple(number(v) for v in (x1, y1, x2, y2, x, y)))
        elif op in ("closePath", "endPath"):
            parts.append("Z")
        else:
            raise ValueError(op)
    return " ".join(parts)


def digest(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:16]


def kern_of(kern):
    if kern is None:
        return None
    return [[v.Value for v in kern.CorrectionHeight], [v.Value for v in kern.KernValue]]


def ssty_map(font):
    if "GSUB" not in font:
        return {}
    table = font["GSUB"].table
    lookups = []
    for record in table.FeatureList.FeatureRecord:
        if record.FeatureTag == "ssty":
            for index in record.Feature.LookupListIndex:
                if index not in lookups:
                    lookups.append(index)
    gid = font.getGlyphID
    result = {}
    for index in lookups:
        lookup = table.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            kind = lookup.LookupType
            if kind == 7:
                kind = sub.ExtensionLookupType
                sub = sub.ExtSubTable
            if kind == 1:
                for source, target in sub.mapping.items():
                    result.setdefault(gid(source), [gid(target)])
            elif kind == 3:
                for source, alternates in sub.alternates.items():
                    result.setdefault(gid(source), [gid(a) for a in alternates])
    return {str(k): result[k] for k in sorted(result)}


def constructions(font, coverage, items):
    gid = font.getGlyphID
    out = {}
    if coverage is None:
        return out
    for name, construction in zip(coverage.glyphs, items):
        entry = {
            "variants": [[gid(v.VariantGlyph), v.AdvanceMeasurement] for v in construction.MathGlyphVariantRecord],
            "italicCorrection": 0,
            "parts": [],
        }
        assembly = construction.GlyphAssembly
        if assembly is not None:
            entry["italicCorrection"] = assembly.ItalicsCorrection.Value
            entry["parts"] = [
                [gid(p.glyph), p.StartConnectorLength, p.EndConnectorLength, p.FullAdvance, p.PartFlags & 1]
                for p in assembly.PartRecords
            ]
        out[gid(name)] = entry
    return {str(k): out[k] for k in sorted(out)}


def font_data(path):
    font = TTFont(path)
    gid = font.getGlyphID
    order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    data = {}
    data["glyphCount"] = font["maxp"].numGlyphs
    data["unitsPerEm"] = font["head"].unitsPerEm
    data["familyName"] = font["name"].getDebugName(1)
    data["xHeight"] = font["OS/2"].sxHeight
    cmap = font.getBestCmap()
    data["cmap"] = {str(c): gid(cmap[c]) for c in sorted(cmap)}
    data["advances"] = [font["hmtx"][name][0] for name in order]

    math = font["MATH"].table
    constants = math.MathConstants
    values = {}
    for name in CONSTANTS:
        value = getattr(constants, name[0].upper() + name[1:])
        values[name] = value if isinstance(value, int) else value.Value
    data["constants"] = values

    info = math.MathGlyphInfo
    italics = {}
    table = info.MathItalicsCorrectionInfo
    for name, value in zip(table.Coverage.glyphs, table.ItalicsCorrection):
        italics[gid(name)] = value.Value
    data["italics"] = {str(k): italics[k] for k in sorted(italics)}
    accents = {}
    table = info.MathTopAccentAttachment
    for name, value in zip(table.TopAccentCoverage.glyphs, table.TopAccentAttachment):
        accents[gid(name)] = value.Value
    data["topAccents"] = {str(k): accents[k] for k in sorted(accents)}
    kerns = {}
    table = info.MathKernInfo
    if table is not None:
        for name, record in zip(table.MathKernCoverage.glyphs, table.MathKernInfoRecords):
            entry = {}
            for corner, kern in (("topRight", record.TopRightMathKern), ("topLeft", record.TopLeftMathKern),
                                 ("bottomRight", record.BottomRightMathKern),
                                 ("bottomLeft", record.BottomLeftMathKern)):
                if kern is not None:
                    entry[corner] = kern_of(kern)
            kerns[gid(name)] = entry
    data["kerns"] = {str(k): kerns[k] for k in sorted(kerns)}

    variants = math.MathVariants
    data["minConnectorOverlap"] = variants.MinConnectorOverlap
    data["vertical"] = constructions(font, variants.VertGlyphCoverage, variants.VertGlyphConstruction)
    data["horizontal"] = constructions(font, variants.HorizGlyphCoverage, variants.HorizGlyphConstruction)
    data["ssty"] = ssty_map(font)

    sample = set(range(0, len(order), SAMPLE_STEP))
    for code in SAMPLE_CODE_POINTS:
        if code in cmap:
            sample.add(gid(cmap[code]))
    bounds = []
    digests = []
    sampled = {}
    for index, name in enumerate(order):
        recording = RecordingPen()
        glyph_set[name].draw(recording)
        text = path_text(recording)
        pen = BoundsPen(glyph_set)
        glyph_set[name].draw(pen)
        box = [float(v) for v in (pen.bounds or (0, 0, 0, 0))]
        bounds.append(box)
        digests.append(digest(text))
        if index in sample:
            sampled[index] = {"path": text, "bounds": box}
    data["sample"] = {str(k): sampled[k] for k in sorted(sampled)}
    data["bounds"] = bounds
    data["pathDigests"] = digests
    return data


def write(data, path):
    lines = ["%s:%s" % (json.dumps(key), json.dumps(value, separators=(",", ":"))) for key, value in data.items()]
    with open(path, "w", encoding="utf-8") as out:
        out.write("{\n" + ",\n".join(lines) + "\n}\n")


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "ivra_latex", "tests", "font", "golden")
    os.makedirs(out_dir, exist_ok=True)
    for font_file, json_file in FONTS:
        write(font_data(os.path.join(DATA, font_file)), os.path.join(out_dir, json_file))
        print("wrote", os.path.join(out_dir, json_file))


if __name__ == "__main__":
    main()
