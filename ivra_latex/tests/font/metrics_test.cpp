// Character maps, horizontal metrics, names and the x-height.

#include "ivra_latex/src/font/data/latin_modern_math_data.h"
#include "ivra_latex/src/font/opentype.h"

#include "font_test_util.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Bytes;
using ivra::latex::test::sfnt;

namespace {

// Format 4: 0x41..0x42 with delta -1; 0x50..0x51 through the glyph array
// (7, then 0); 0x60 whose glyph works out to 0; the final 0xFFFF segment.
QByteArray format4()
{
    Bytes b;
    const int segments = 4;
    // The length and the three search fields are left 0, so the reader has to go by the doubled
    // segment count, here 8.
    b.u16(4).u16(0).u16(0).u16(2 * segments).u16(0).u16(0).u16(0);
    for (int end : {0x42, 0x51, 0x60, 0xFFFF}) b.u16(std::uint32_t(end));
    b.u16(0);
    for (int start : {0x41, 0x50, 0x60, 0xFFFF}) b.u16(std::uint32_t(start));
    // Deltas are added modulo 65536: 0x41 + 0xFFFF gives 0x40, while 0x60 + 0xFFA0 and 0xFFFF + 1
    // both wrap to 0.
    for (int delta : {0xFFFF, 0, 0x10000 - 0x60, 1}) b.u16(std::uint32_t(delta));
    // Segment 1's range offset points from its own slot to the glyph array.
    for (int range : {0, 2 * segments - 2, 0, 0}) b.u16(std::uint32_t(range));
    // Two more slots follow segment 1's own, so its offset of 2 * 4 - 2 = 6 bytes lands exactly on
    // the 7. Code 0x50 reads that word and 0x51 the 0 after it.
    b.u16(7).u16(0);
    return b.data;
}

// Each group is first code, last code and glyph of the first code. Groups are written in the order
// given, unsorted and unchecked, so tests can make them overlap.
QByteArray format12(std::vector<std::array<std::uint32_t, 3>> groups)
{
    Bytes b;
    b.u16(12).u16(0).u32(0).u32(0).u32(std::uint32_t(groups.size()));
    for (const auto &g : groups) b.u32(g[0]).u32(g[1]).u32(g[2]);
    return b.data;
}

// Each entry is platform, encoding and subtable bytes, and the records keep the order of the list.
QByteArray cmap(std::vector<std::tuple<int, int, QByteArray>> subtables)
{
    Bytes b;
    b.u16(0).u16(std::uint32_t(subtables.size()));
    // Offsets count from the start of the table, past a 4-byte header and 8 bytes per record: with
    // two subtables the first one starts at 20.
    std::uint32_t offset = 4 + 8 * std::uint32_t(subtables.size());
    for (const auto &[platform, encoding, data] : subtables) {
        b.u16(std::uint32_t(platform)).u16(std::uint32_t(encoding)).u32(offset);
        offset += std::uint32_t(data.size());
    }
    for (const auto &subtable : subtables) b.raw(std::get<2>(subtable));
    return b.data;
}

// The font has no table but 'cmap', so character lookups must work without the others.
std::unique_ptr<OpenTypeFont> fontWithCmap(const QByteArray &table)
{
    return OpenTypeFont::parse(sfnt({{"cmap", table}}));
}

} // namespace

// The glyph found for 0x41 tells which subtable was read: format4() gives 0x40, the format 12 ones
// give 99 or 5.
TEST(CharacterMap, ChoosesTheBestSubtable)
{
    const QByteArray f4 = format4();
    const QByteArray f12 = format12({{0x41, 0x41, 99}});
    const QByteArray f6 = QByteArray::fromHex("0006000a00000041000100ff");
    EXPECT_EQ(fontWithCmap(cmap({{0, 3, f4}, {3, 1, f4}, {3, 10, f12}}))->glyphForCodePoint(0x41), 99);
    // The format 12 subtable under platform 0 is used although platform 3 offers format 4.
    EXPECT_EQ(fontWithCmap(cmap({{0, 3, f12}, {3, 1, f4}}))->glyphForCodePoint(0x41), 99);
    EXPECT_EQ(fontWithCmap(cmap({{0, 3, format12({{0x41, 0x41, 5}})}, {3, 1, f4}}))->glyphForCodePoint(0x41), 5);
    EXPECT_EQ(fontWithCmap(cmap({{0, 3, f4}, {3, 1, f4}}))->glyphForCodePoint(0x41), 0x40);
    // With only a platform 1 subtable the map stays empty and lookups give glyph 0 instead of
    // failing.
    const auto onlyMac = fontWithCmap(cmap({{1, 0, f6}}));
    EXPECT_EQ(onlyMac->glyphForCodePoint(0x41), 0);
    EXPECT_TRUE(onlyMac->characterMap().isEmpty());
}

TEST(CharacterMap, Format4Segments)
{
    const auto font = fontWithCmap(cmap({{3, 1, format4()}}));
    EXPECT_EQ(font->glyphForCodePoint(0x41), 0x40);
    EXPECT_EQ(font->glyphForCodePoint(0x42), 0x41);
    EXPECT_EQ(font->glyphForCodePoint(0x50), 7);
    EXPECT_EQ(font->glyphForCodePoint(0x51), 0);
    EXPECT_EQ(font->glyphForCodePoint(0x60), 0);
    EXPECT_EQ(font->glyphForCodePoint(0xFFFF), 0);
    // The three entries are 0x41, 0x42 and 0x50. The other codes work out to glyph 0, which is
    // also the answer for an absent code.
    EXPECT_EQ(font->characterMap().size(), 3) << "codes whose glyph is 0 are absent";
}

TEST(CharacterMap, Format12GroupsAndTheirBounds)
{
    const auto font = fontWithCmap(cmap({{3, 10, format12({{0x1D400, 0x1D402, 10}, {0x1D401, 0x1D401, 0}})}}));
    // Glyphs count up from the group's first: 0x1D402 is two past the start, so 10 + 2 = 12.
    EXPECT_EQ(font->glyphForCodePoint(0x1D400), 10);
    EXPECT_EQ(font->glyphForCodePoint(0x1D402), 12);
    EXPECT_EQ(font->glyphForCodePoint(0x1D401), 0) << "a later group overwrites, glyph 0 included";
    // Unlike in format 4, a code mapped to glyph 0 stays in the map.
    EXPECT_TRUE(font->characterMap().contains(0x1D401));
    // A group covering every 32-bit code fails instead of filling memory.
    const auto huge = fontWithCmap(cmap({{3, 10, format12({{0, 0xFFFFFFFF, 1}})}}));
    // Parsing has already succeeded above: the map is built at the first lookup, and its size
    // counts as a whole, even when only code 1 is asked for.
    try {
        huge->glyphForCodePoint(1);
        ADD_FAILURE() << "no failure";
    } catch (const FontFormatException &e) {
        EXPECT_EQ(e.message(), "The character map is too large");
    }
}

TEST(Metrics, AdvancesAndSideBearings)
{
    Bytes maxp, hhea, hmtx;
    maxp.u32(0x5000).u16(4);
    hhea.raw(QByteArray(34, '\0')).u16(2);
    // Two full records, (500, 10) and (600, -20), match the count of 2 at the end of 'hhea'. Then
    // come bare side bearings for glyphs 2 and 3, which take over the last advance, 600.
    hmtx.u16(500).i16(10).u16(600).i16(-20).i16(30).i16(40);
    const auto font = OpenTypeFont::parse(sfnt({{"maxp", maxp.data}, {"hhea", hhea.data}, {"hmtx", hmtx.data}}));
    EXPECT_EQ(font->glyphCount(), 4);
    EXPECT_EQ(font->advance(0), 500);
    EXPECT_EQ(font->advance(1), 600);
    EXPECT_EQ(font->advance(3), 600);
    EXPECT_EQ(font->advance(-1), 0);
    EXPECT_EQ(font->advance(4), 0);
    EXPECT_EQ(font->leftSideBearing(1), -20);
    EXPECT_EQ(font->leftSideBearing(2), 30);
    EXPECT_EQ(font->leftSideBearing(3), 40);

    // Outside the font the advance is 0 without reading 'hhea' or 'hmtx'.
    const auto onlyMaxp = OpenTypeFont::parse(sfnt({{"maxp", maxp.data}}));
    EXPECT_EQ(onlyMaxp->advance(-1), 0);
    EXPECT_EQ(onlyMaxp->advance(4), 0);
    try {
        // Glyph 0 is one of the four in 'maxp', so here 'hhea' is needed, and its absence shows
        // only now, not at parsing.
        onlyMaxp->advance(0);
        ADD_FAILURE() << "no failure";
    } catch (const FontFormatException &e) {
        EXPECT_EQ(e.message(), "Missing 'hhea' table");
    }
}

TEST(Metrics, NamesPreferUnicodePlatforms)
{
    // Builds a 'name' table in which every record has name ID 1, the family name. The texts start
    // after 6 bytes of header and 12 per record, so at 30 for two records, and record offsets
    // count from there.
    auto nameTable = [](std::vector<std::pair<int, QByteArray>> records) {
        Bytes b;
        b.u16(0).u16(std::uint32_t(records.size())).u16(std::uint32_t(6 + 12 * records.size()));
        std::uint32_t offset = 0;
        for (const auto &[platform, text] : records) {
            b.u16(std::uint32_t(platform)).u16(0).u16(0).u16(1).u16(std::uint32_t(text.size())).u16(offset);
            offset += std::uint32_t(text.size());
        }
        for (const auto &record : records) b.raw(record.second);
        return b.data;
    };
    const QByteArray utf16 = QByteArray::fromHex("004d0061007404420068"); // "Mat" + U+0442 + "h"
    const auto both = OpenTypeFont::parse(sfnt({{"name", nameTable({{1, "Mac"}, {3, utf16}})}}));
    // The platform 3 name wins although the platform 1 record comes first.
    EXPECT_EQ(both->familyName(), QString::fromUtf8("Mat\u0442h"));
    const auto mac = OpenTypeFont::parse(sfnt({{"name", nameTable({{1, "Mac\xe9"}})}}));
    // In the platform 1 name, byte 0xE9 becomes the code point of the same value.
    EXPECT_EQ(mac->familyName(), QString::fromUtf8("Mac\u00e9"));
    EXPECT_EQ(mac->name(2), std::nullopt);
    // A font without a 'name' table has no family name, which is not an error.
    EXPECT_EQ(OpenTypeFont::parse(sfnt({{"head", QByteArray(54, '\0')}}))->familyName(), std::nullopt);
}

TEST(Metrics, XHeightFallsBackToTheInkOfX)
{
    const auto os2 = OpenTypeFont::parse(latinModernMathBytes());
    EXPECT_EQ(os2->xHeight(), 431);
    // The same font with an 'OS/2' table of version 1.
    QByteArray bytes = latinModernMathBytes();
    bytes.detach();
    const auto record = os2->tableRecord("OS/2");
    ASSERT_TRUE(record);
    // The version is a big-endian 16-bit number at the start of the table, so this sets its low
    // byte. Version 1 has no sxHeight, which came with version 2.
    bytes[record->offset + 1] = 1;
    const auto version1 = OpenTypeFont::parse(bytes);
    EXPECT_FALSE(version1->os2XHeight());
    const double top = version1->outline(version1->glyphForCodePoint('x')).bounds().yMax;
    EXPECT_EQ(version1->xHeight(), int(std::round(top)));
    EXPECT_GT(version1->xHeight(), 400);
    // sxHeight 0 in a version 4 table: the ink again.
    bytes[record->offset + 1] = 4;
    // Bytes 86 and 87 of 'OS/2' hold sxHeight.
    bytes[record->offset + 86] = 0;
    bytes[record->offset + 87] = 0;
    EXPECT_EQ(OpenTypeFont::parse(bytes)->xHeight(), int(std::round(top)));
}
