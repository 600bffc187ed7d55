/*
 * Turns a loaded math font into a JSON value and then into text that can be compared line by line.
 * fontDataJson() copies the tables first and then, unless told not to, walks the outlines of all
 * glyphs; the small helpers shape the repeated pieces. Keys are visited in sorted order, so the
 * iteration order of the font's own maps does not matter. writeFontDataJson() is a separate last
 * step, which leaves the value usable without its text form.
 */
#pragma once

// A math font's data as one JSON document, in the form of the reference files
// that tools/font_golden/generate.py writes with fontTools: glyph count, units
// per em, character map, advances, MATH constants and glyph data, 'ssty'
// substitutions, a sample of whole outlines, and for every glyph its exact
// bounds and a digest of its path text.  Used by font_dump and by the tests.

#include "ivra_latex/src/font/gsub.h"
#include "ivra_latex/src/font/math_font.h"
#include "support/json.h"

#include <QCryptographicHash>

#include <algorithm>
#include <set>
#include <string>

namespace ivra::latex::fontdump {

// Every 97th glyph and the glyphs of these code points keep their whole path.
inline constexpr int sampleStep = 97;
// 32 bits wide because the last code point lies above 0xFFFF.
inline constexpr std::uint32_t sampleCodePoints[] = {0x28, 0x41, 0x66, 0x78, 0x2211, 0x221A, 0x222B, 0x1D465};

// Keeps 16 hex digits, the first 8 bytes of the hash. It covers the path's text, not its shape, so
// a change in how toString() writes numbers alters the digests even where the outline is the same.
inline std::string pathDigest(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

// Needs iterators with key(), as Qt's maps have, and keys that fit an int. An empty map gives an
// empty list.
template <typename Map>
std::vector<int> sortedKeys(const Map &map)
{
    std::vector<int> keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Two separate lists, [heights, kerns], not pairs: the MATH format has one more kern value than
// heights.
inline orvane::Json kernJson(const MathKern &kern)
{
    return orvane::Json::array({orvane::Json(kern.heights), orvane::Json(kern.kerns)});
}

// The glyph list and the lookup must be for the same direction: the construction pointer is used
// without a null check because its glyph comes from that direction's own list.
inline orvane::Json constructionsJson(const MathTable &table, bool vertical)
{
    orvane::Json out = orvane::Json::object();
    QList<int> glyphs = vertical ? table.verticalGlyphs() : table.horizontalGlyphs();
    std::sort(glyphs.begin(), glyphs.end());
    for (int glyph : glyphs) {
        const GlyphConstruction *c = vertical ? table.verticalConstruction(glyph) : table.horizontalConstruction(glyph);
        orvane::Json variants = orvane::Json::array();
        // Each variant is positional, [glyph, advance], so a variant glyph 9 with advance 1200
        // becomes [9,1200]. The order of the variants is kept as the table has it.
        for (const GlyphVariant &v : c->variants) variants.push_back({v.glyph, v.advance});
        orvane::Json parts = orvane::Json::array();
        for (const GlyphPart &p : c->parts) {
            // Positional too, with the extender flag as the number 1 or 0 instead of true or
            // false. Changing the order of the fields breaks the comparison with the reference
            // files.
            parts.push_back({p.glyph, p.startConnectorLength, p.endConnectorLength, p.fullAdvance, p.extender ? 1 : 0});
        }
        out[std::to_string(glyph)] = {{"variants", variants}, {"italicCorrection", c->italicCorrection}, {"parts", parts}};
    }
    return out;
}

inline orvane::Json boundsJson(const GlyphBounds &b)
{
    return orvane::Json::array({b.xMin, b.yMin, b.xMax, b.yMax});
}

// The whole document.  With `outlines` false the sample, bounds and digests
// are left out (quicker, for looking at the tables only).
inline orvane::Json fontDataJson(const MathFont &mathFont, bool outlines = true)
{
    const OpenTypeFont &font = mathFont.font();
    const MathTable &table = mathFont.table();
    orvane::Json data = orvane::Json::object();
    data["glyphCount"] = font.glyphCount();
    data["unitsPerEm"] = font.unitsPerEm();
    // A font without a family name gets an empty string, so the key is present either way.
    data["familyName"] = font.familyName().value_or(QString());
    data["xHeight"] = font.xHeight();

    orvane::Json cmap = orvane::Json::object();
    std::vector<std::uint32_t> codes;
    for (auto it = font.characterMap().begin(); it != font.characterMap().end(); ++it) codes.push_back(it.key());
    std::sort(codes.begin(), codes.end());
    // JSON keys are strings, so the code point is written in decimal: 0x41 becomes "65".
    for (std::uint32_t code : codes) cmap[std::to_string(code)] = font.glyphForCodePoint(code);
    data["cmap"] = cmap;

    orvane::Json advances = orvane::Json::array();
    // The position in the array is the glyph number, so no glyph may be skipped.
    for (int g = 0; g < font.glyphCount(); ++g) advances.push_back(font.advance(g));
    data["advances"] = advances;

    orvane::Json constants = orvane::Json::object();
    for (const QString &name : MathConstants::names()) constants[name.toStdString()] = table.constants[name];
    data["constants"] = constants;

    orvane::Json italics = orvane::Json::object();
    // Only glyphs with an entry are written, which keeps a correction of 0 distinct from none. The
    // accents below follow the same rule.
    for (int g : sortedKeys(table.italics())) italics[std::to_string(g)] = table.italics().value(g);
    data["italics"] = italics;
    orvane::Json accents = orvane::Json::object();
    for (int g : sortedKeys(table.topAccents())) accents[std::to_string(g)] = table.topAccents().value(g);
    data["topAccents"] = accents;

    orvane::Json kerns = orvane::Json::object();
    QList<int> kernGlyphs = table.kernGlyphs();
    std::sort(kernGlyphs.begin(), kernGlyphs.end());
    for (int g : kernGlyphs) {
        const MathKernInfo *info = table.kernInfo(g);
        // Only the corners the font defines get a key; a glyph with none of them would still
        // appear, as an empty object.
        orvane::Json entry = orvane::Json::object();
        if (info->topRight) entry["topRight"] = kernJson(*info->topRight);
        if (info->topLeft) entry["topLeft"] = kernJson(*info->topLeft);
        if (info->bottomRight) entry["bottomRight"] = kernJson(*info->bottomRight);
        if (info->bottomLeft) entry["bottomLeft"] = kernJson(*info->bottomLeft);
        kerns[std::to_string(g)] = entry;
    }
    data["kerns"] = kerns;
    data["minConnectorOverlap"] = table.minConnectorOverlap();
    data["vertical"] = constructionsJson(table, true);
    data["horizontal"] = constructionsJson(table, false);

    orvane::Json ssty = orvane::Json::object();
    // Without a GSUB table the loop is skipped and "ssty" stays an empty object.
    if (const GsubTable *gsub = font.gsub()) {
        const GsubTable::FeatureMap &map = gsub->feature(QStringLiteral("ssty"));
        for (int g : sortedKeys(map)) {
            orvane::Json alternates = orvane::Json::array();
            // Alternates are left unsorted, because their position tells which one a script level
            // picks.
            for (int a : map.value(g)) alternates.push_back(a);
            ssty[std::to_string(g)] = alternates;
        }
    }
    data["ssty"] = ssty;

    if (!outlines) {
        // Returns before any outline is requested; "sample", "bounds" and "pathDigests" are then
        // absent, not empty.
        return data;
    }
    // A set, so a glyph chosen both by step and by code point counts once. With 200 glyphs the
    // step picks 0, 97 and 194.
    std::set<int> sample;
    for (int g = 0; g < font.glyphCount(); g += sampleStep) sample.insert(g);
    for (std::uint32_t code : sampleCodePoints) {
        // The check keeps a character the font lacks from adding whatever glyph the lookup gives
        // for an unmapped code.
        if (font.characterMap().contains(code)) sample.insert(font.glyphForCodePoint(code));
    }
    orvane::Json sampled = orvane::Json::object();
    orvane::Json bounds = orvane::Json::array();
    orvane::Json digests = orvane::Json::array();
    for (int g = 0; g < font.glyphCount(); ++g) {
        const GlyphPath &path = font.outline(g);
        const QString text = path.toString();
        // Bounds and digests are indexed by glyph number, so both arrays must grow by one on every
        // pass.
        bounds.push_back(boundsJson(path.bounds()));
        digests.push_back(pathDigest(text));
        if (sample.count(g)) {
            // Holds the very text that was hashed above, so hashing a sampled path again gives its
            // entry in "pathDigests".
            sampled[std::to_string(g)] = {{"path", text.toStdString()}, {"bounds", boundsJson(path.bounds())}};
        }
    }
    data["sample"] = sampled;
    data["bounds"] = bounds;
    data["pathDigests"] = digests;
    return data;
}

// One top-level key per line, each value compact: the layout of the
// reference files, so that the two compare with `diff`.
inline std::string writeFontDataJson(const orvane::Json &data)
{
    std::string text = "{\n";
    bool first = true;
    for (auto it = data.begin(); it != data.end(); ++it) {
        // The comma goes before every entry but the first, so none trails. For a value with a = 1
        // and b = [2], the lines are {, "a":1, then "b":[2] and }.
        if (!first) text += ",\n";
        first = false;
        // The key is dumped as a JSON string, which supplies its quotes and escapes.
        text += orvane::Json(it.key()).dump() + ":" + it.value().dump();
    }
    text += "\n}\n";
    return text;
}

} // namespace ivra::latex::fontdump
