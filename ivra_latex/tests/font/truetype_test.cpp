// TrueType outlines ('glyf' and 'loca'): small hand-built glyphs, and the
// test font built by fontTools (data/make_truetype_font.py) against the
// outlines fontTools reads from it (tools/font_golden/truetype.py).

#include "support/testing/project_paths.h"
#include "ivra_latex/src/font/glyf.h"
#include "ivra_latex/src/font/math_font.h"
#include "support/json.h"

#include "font_test_util.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace ivra::latex;
using ivra::latex::test::Bytes;
using ivra::latex::test::sfnt;

namespace {

// Points are on the curve unless marked otherwise, so {x, y} is enough for a corner.
struct OutlinePoint {
    int x = 0, y = 0;
    bool on = true;
};

// A simple glyph with full-width coordinates, no instructions.
QByteArray simpleGlyph(const std::vector<std::vector<OutlinePoint>> &contours)
{
    Bytes b;
    // The glyph's stored bounding box is all 0, so the expected outlines cannot come to depend on
    // it.
    b.i16(int(contours.size())).i16(0).i16(0).i16(0).i16(0);
    std::vector<OutlinePoint> points;
    for (const auto &contour : contours) {
        points.insert(points.end(), contour.begin(), contour.end());
        // A contour is stored as the index of its last point, counted over all contours: two
        // triangles give 2 and 5. Every contour therefore needs at least one point.
        b.u16(std::uint32_t(points.size() - 1));
    }
    b.u16(0);
    // Only the on-curve bit is ever set. Without the short and repeat bits, each coordinate takes
    // a full signed 16-bit word.
    for (const OutlinePoint &p : points) b.u8(p.on ? 1 : 0);
    int last = 0;
    // Coordinates are stored as differences from the previous point, running on across contours.
    // All x values come first, then all y values, starting again from 0.
    for (const OutlinePoint &p : points) { b.i16(p.x - last); last = p.x; }
    last = 0;
    for (const OutlinePoint &p : points) { b.i16(p.y - last); last = p.y; }
    return b.data;
}

// One reference to another glyph. The meaning of the two arguments depends on the flags: offsets
// when 0x0002 is set, otherwise point numbers.
struct ComponentSpec {
    int glyph = 0;
    std::uint32_t flags = 0x0003; // word arguments, x and y offsets
    int arg1 = 0, arg2 = 0;
    std::vector<int> scale = {}; // F2Dot14 values as stored
};

QByteArray compositeGlyph(const std::vector<ComponentSpec> &components)
{
    Bytes b;
    // A contour count of -1 marks the glyph as composite.
    b.i16(-1).i16(0).i16(0).i16(0).i16(0);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const ComponentSpec &c = components[i];
        // 0x0020 announces a further component, so every one but the last carries it.
        std::uint32_t flags = c.flags | (i + 1 < components.size() ? 0x0020 : 0);
        // The number of scale values picks the flag: one for a uniform scale, two for x and y,
        // four for a matrix. Callers leave these bits out of their own flags.
        if (c.scale.size() == 1) flags |= 0x0008;
        if (c.scale.size() == 2) flags |= 0x0040;
        if (c.scale.size() == 4) flags |= 0x0080;
        b.u16(flags).u16(std::uint32_t(c.glyph));
        // Without bit 0 each argument is a single byte, so -20 is stored as 0xEC.
        if (flags & 1) b.i16(c.arg1).i16(c.arg2);
        else b.u8(std::uint32_t(c.arg1)).u8(std::uint32_t(c.arg2));
        for (int s : c.scale) b.i16(s);
    }
    return b.data;
}

// A font of 'head', 'maxp', 'loca' and 'glyf' holding the glyphs in order.
QByteArray glyfFont(const std::vector<QByteArray> &glyphs, bool longOffsets = false)
{
    Bytes glyf, loca;
    for (const QByteArray &g : glyphs) {
        // The location is noted before the glyph's bytes are added. The short form stores half of
        // it, which loses nothing because each glyph is padded to a multiple of 4. An empty glyph
        // adds no bytes, so its start and end are equal.
        longOffsets ? loca.u32(std::uint32_t(glyf.size())) : loca.u16(std::uint32_t(glyf.size() / 2));
        glyf.raw(g);
        while (glyf.size() % 4) glyf.u8(0);
    }
    // One location more than there are glyphs: it marks the end of the last one.
    longOffsets ? loca.u32(std::uint32_t(glyf.size())) : loca.u16(std::uint32_t(glyf.size() / 2));
    Bytes head;
    // The filler puts the units per em, 1000, at byte 18 and the 'loca' format at byte 50.
    head.raw(QByteArray(18, '\0')).u16(1000).raw(QByteArray(30, '\0')).i16(longOffsets ? 1 : 0).u16(0);
    Bytes maxp;
    maxp.u32(0x00005000).u16(std::uint32_t(glyphs.size()));
    return sfnt({{"glyf", glyf.data}, {"head", head.data}, {"loca", loca.data}, {"maxp", maxp.data}}, 0x00010000);
}

// Parses the font anew on each call, so no outline kept from an earlier call can affect the
// result.
QString outlineOf(const QByteArray &font, int glyph)
{
    return OpenTypeFont::parse(font)->outline(glyph).toString();
}

const std::vector<OutlinePoint> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};

} // namespace

TEST(TrueTypeOutlines, SimpleContours)
{
    // Two off-curve points in a row imply an on-curve point halfway: (50, 100) and (150, 100) give
    // (100, 100). With no on-curve point at all, the contour starts halfway between its first two
    // points, at (50, 0). If only the first point is off the curve, drawing starts at the next one
    // and the first serves as the control point of the closing curve.
    struct Case {
        const char *name;
        std::vector<std::vector<OutlinePoint>> contours;
        QString path;
    };
    const std::vector<OutlinePoint> offSquare = {{0, 0, false}, {100, 0, false}, {100, 100, false}, {0, 100, false}};
    for (const Case &c : std::vector<Case>{
             {"on-curve square", {square}, "M0.0,0.0 L100.0,0.0 L100.0,100.0 L0.0,100.0 L0.0,0.0 Z"},
             {"off-curve square", {offSquare},
              "M50.0,0.0 Q100.0,0.0 100.0,50.0 Q100.0,100.0 50.0,100.0 Q0.0,100.0 0.0,50.0 Q0.0,0.0 50.0,0.0 Z"},
             {"off-curve start", {{{0, 100, false}, {0, 0}, {100, 0}}},
              "M0.0,0.0 L100.0,0.0 Q0.0,100.0 0.0,0.0 Z"},
             {"implied on-curve point", {{{0, 0}, {50, 100, false}, {150, 100, false}, {200, 0}}},
              "M0.0,0.0 Q50.0,100.0 100.0,100.0 Q150.0,100.0 200.0,0.0 L0.0,0.0 Z"},
             {"single point", {{{7, 8}}}, "M7.0,8.0 L7.0,8.0 Z"},
             {"single off-curve point", {{{7, 8, false}}}, "M7.0,8.0 Q7.0,8.0 7.0,8.0 Z"},
             {"two contours", {{{0, 0}, {10, 0}, {0, 10}}, {{50, 50}, {60, 50}, {50, 60}}},
              "M0.0,0.0 L10.0,0.0 L0.0,10.0 L0.0,0.0 Z M50.0,50.0 L60.0,50.0 L50.0,60.0 L50.0,50.0 Z"},
             {"no contours", {}, ""},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outlineOf(glyfFont({simpleGlyph(c.contours)}), 0), c.path);
    }
}

TEST(TrueTypeOutlines, ShortAndLongLocations)
{
    // Glyph 0 is empty, glyph 1 a square: the same in both 'loca' forms.
    for (bool longOffsets : {false, true}) {
        SCOPED_TRACE(longOffsets);
        const QByteArray font = glyfFont({QByteArray(), simpleGlyph({square})}, longOffsets);
        EXPECT_EQ(outlineOf(font, 0), "");
        EXPECT_EQ(outlineOf(font, 1), "M0.0,0.0 L100.0,0.0 L100.0,100.0 L0.0,100.0 L0.0,0.0 Z");
        // Glyph numbers outside the font give an empty outline, not an error.
        EXPECT_EQ(outlineOf(font, 2), "");
        EXPECT_EQ(outlineOf(font, -1), "");
    }
    // Stored short values count words: 5 and 15 mean bytes 10 to 30 of 'glyf'.
    Bytes glyf;
    glyf.raw(QByteArray(10, '\0')).raw(simpleGlyph({{{3, 4}}}));
    const qsizetype locaOffset = glyf.size();
    glyf.u16(5).u16(15);
    const QByteArray file = glyf.data;
    // 'glyf' starts at 0 and 'loca' right behind the glyph. The glyph takes 19 bytes, 10 to 28, so
    // the range up to 30 is slightly longer than its data, which does no harm.
    GlyfOutlines outlines(FontReader(file), 0, locaOffset, 1, false);
    EXPECT_EQ(outlines.outline(0).toString(), "M3.0,4.0 L3.0,4.0 Z");
}

// Scale values are in units of 1/16384: 0x2000 is 0.5 and 0x8000 - 0x10000 is -2, which turns y =
// 100 into -200. In the two by two case the second value, 0x1000 or 0.25, carries x into y, so
// (100, 0) becomes (100, 25). Point numbers leave the component where it is, and a reference to a
// missing glyph or to the glyph itself draws nothing.
TEST(TrueTypeOutlines, Components)
{
    struct Case {
        const char *name;
        std::vector<ComponentSpec> components;
        QString path;
    };
    const QString unmoved = "M0.0,0.0 L100.0,0.0 L100.0,100.0 L0.0,100.0 L0.0,0.0 Z";
    for (const Case &c : std::vector<Case>{
             {"offset", {{0, 0x0003, 10, -20}}, "M10.0,-20.0 L110.0,-20.0 L110.0,80.0 L10.0,80.0 L10.0,-20.0 Z"},
             {"byte offset", {{0, 0x0002, 10, -20}}, "M10.0,-20.0 L110.0,-20.0 L110.0,80.0 L10.0,80.0 L10.0,-20.0 Z"},
             {"point numbers", {{0, 0x0001, 10, -20}}, unmoved},
             {"uniform scale", {{0, 0x0003, 0, 0, {0x2000}}}, "M0.0,0.0 L50.0,0.0 L50.0,50.0 L0.0,50.0 L0.0,0.0 Z"},
             {"x and y scale", {{0, 0x0003, 0, 0, {0x2000, 0x8000 - 0x10000}}},
              "M0.0,0.0 L50.0,0.0 L50.0,-200.0 L0.0,-200.0 L0.0,0.0 Z"},
             {"two by two", {{0, 0x0003, 0, 0, {0x4000, 0x1000, 0, 0x4000}}},
              "M0.0,0.0 L100.0,25.0 L100.0,125.0 L0.0,100.0 L0.0,0.0 Z"},
             {"outside the font", {{9, 0x0003, 0, 0}}, ""},
             {"itself", {{1, 0x0003, 0, 0}}, ""},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outlineOf(glyfFont({simpleGlyph({square}), compositeGlyph(c.components)}), 1), c.path);
    }
}

TEST(TrueTypeOutlines, ComponentOffsetsAreScaledByTheParentOnly)
{
    // Glyph 1: the square at scale 0.5 moved by (100, 0); glyph 2: glyph 1 at
    // scale 2 (stored as 1.99993896484375, the largest F2Dot14), so
    // approximately the square at scale 1 moved by 200.
    const QByteArray font = glyfFont({simpleGlyph({{{0, 0}, {100, 0}}}),
                                      compositeGlyph({{0, 0x0003, 100, 0, {0x2000}}}),
                                      compositeGlyph({{1, 0x0003, 0, 0, {0x7FFF}}})});
    // Glyph 1 spans 0.5 * 0 + 100 = 100 to 0.5 * 100 + 100 = 150, and doubling gives 200 to 300.
    // If its own scale also applied to its offset, the result would be 100 to 200. The tolerance
    // covers the stored scale being just below 2: 150 * 1.99994 is about 299.991.
    const GlyphPath path = OpenTypeFont::parse(font)->outline(2);
    const GlyphBounds &bounds = path.bounds();
    EXPECT_NEAR(bounds.xMin, 200, 0.02);
    EXPECT_NEAR(bounds.xMax, 300, 0.02);
}

TEST(TrueTypeOutlines, NestingStopsBelowEightLevels)
{
    // Glyph k + 1 holds glyph k moved by 1: glyph 8 reaches the square
    // through eight references, glyph 9 through nine.
    std::vector<QByteArray> glyphs = {simpleGlyph({{{0, 0}}})};
    // Every level adds 1 to x, so the final x also shows how many references were followed.
    for (int k = 0; k < 9; ++k) glyphs.push_back(compositeGlyph({{k, 0x0003, 1, 0}}));
    const QByteArray font = glyfFont(glyphs);
    EXPECT_EQ(outlineOf(font, 8), "M8.0,0.0 L8.0,0.0 Z");
    // Going too deep drops the innermost component silently, and as nothing else is drawn, the
    // outline is empty.
    EXPECT_EQ(outlineOf(font, 9), "");
}

TEST(TrueTypeOutlines, HostileGlyphsFailOrDrawLess)
{
    // Contour end points that go backwards reach past the point count.
    Bytes backwards;
    // The last end point, 1, sets the point count to 2, while the first contour claims to end at
    // point 2, one past the last valid index.
    backwards.i16(2).i16(0).i16(0).i16(0).i16(0).u16(2).u16(1).u16(0);
    backwards.raw({1, 1}).i16(0).i16(0).i16(0).i16(0);
    try {
        OpenTypeFont::parse(glyfFont({backwards.data}))->outline(0);
        ADD_FAILURE() << "no failure";
    } catch (const FontFormatException &e) {
        EXPECT_EQ(e.message(), "Glyph 0 has a contour beyond its 2 points");
    }
    // Composites of composites, each naming the one below 64 times: the
    // work is bounded and the outline fails instead of drawing billions of
    // copies.
    std::vector<QByteArray> glyphs = {simpleGlyph({{{0, 0}}})};
    // Glyph 8 is only eight levels deep, so the nesting limit does not stop it, yet it stands for
    // 64^8 = 2^48 copies of the point. Only a limit on the number of components can end this.
    for (int k = 0; k < 8; ++k) glyphs.push_back(compositeGlyph(std::vector<ComponentSpec>(64, {k, 0x0003, 0, 0})));
    try {
        OpenTypeFont::parse(glyfFont(glyphs))->outline(8);
        ADD_FAILURE() << "no failure";
    } catch (const FontFormatException &e) {
        EXPECT_EQ(e.message(), "Glyph 8 has too many components");
    }
    // A glyph cut short fails with the reader's range error.
    Bytes cut;
    // The locations 0 and 20 count words, so they promise 40 bytes from offset 4. A whole square
    // takes 34, and keeping 31 ends the file inside the third y coordinate.
    cut.u16(0).u16(20).raw(simpleGlyph({square}).left(31));
    const QByteArray cutFile = cut.data;
    EXPECT_THROW(GlyfOutlines(FontReader(cutFile), 4, 0, 1, false).outline(0), FontFormatException);
}

TEST(TrueTypeOutlines, TestFontMatchesFontTools)
{
    const QString dir = orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/font/");
    QFile fontFile(dir + QStringLiteral("data/truetype_outlines.ttf"));
    QFile goldenFile(dir + QStringLiteral("golden/truetype_outlines.json"));
    ASSERT_TRUE(fontFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(goldenFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = fontFile.readAll();
    const orvane::Json golden = orvane::parseJson(goldenFile.readAll());
    const auto font = OpenTypeFont::parse(bytes);
    ASSERT_TRUE(font->hasReadableOutlines());
    const orvane::Json &glyphs = golden.at("glyphs");
    // Entries are matched to glyphs by position alone, so the counts must agree before the loop.
    ASSERT_EQ(std::size_t(font->glyphCount()), glyphs.size());
    for (std::size_t g = 0; g < glyphs.size(); ++g) {
        const orvane::Json &theirs = glyphs[g];
        SCOPED_TRACE(theirs.at("name").get<std::string>());
        const GlyphPath &path = font->outline(int(g));
        // Paths are compared as exact text, so a different command, order or digit fails, whereas
        // the boxes below are allowed a tiny rounding difference.
        EXPECT_EQ(path.toString().toStdString(), theirs.at("path").get<std::string>());
        const GlyphBounds &b = path.bounds();
        const std::vector<double> box = theirs.at("bounds").get<std::vector<double>>();
        EXPECT_NEAR(b.xMin, box[0], 1e-9);
        EXPECT_NEAR(b.yMin, box[1], 1e-9);
        EXPECT_NEAR(b.xMax, box[2], 1e-9);
        EXPECT_NEAR(b.yMax, box[3], 1e-9);
        EXPECT_EQ(font->advance(int(g)), theirs.at("advance").get<int>());
    }
}
