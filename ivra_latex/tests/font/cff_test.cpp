// INDEX, DICT and font structures of CFF and CFF2 tables.

#include "ivra_latex/src/font/cff.h"
#include "ivra_latex/src/font/opentype.h"

#include "font_test_util.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Bytes;
using ivra::latex::test::cffIndex;
using ivra::latex::test::sfnt;
using ivra::latex::test::failureOf;

namespace {

// Builds small CFF and CFF2 tables byte by byte and checks them from the bottom up: INDEX and DICT
// parsing, font matrices, then whole fonts, read directly or wrapped in an sfnt with a head table.
// The Top DICT holds offsets to data that follows it, so the tables are built in two passes: the
// first finds the positions, the second writes them. This works because i32Operand takes five
// bytes whatever the value, so the layout can't shift between passes.
QByteArray i32Operand(std::uint32_t v)
{
    Bytes b;
    b.u8(29).u32(v);
    return b.data;
}

// Zeros surround unitsPerEm at byte 18, and 18 + 2 + 34 = 54 bytes is the full length of a head
// table.
QByteArray head(int unitsPerEm)
{
    Bytes b;
    b.raw(QByteArray(18, '\0')).u16(std::uint32_t(unitsPerEm)).raw(QByteArray(34, '\0'));
    return b.data;
}

// 0.001 and 0.0005 as DICT reals, and the identity matrix's integers.
const QByteArray matrixThousandth = QByteArray::fromHex("1e1c3f8b8b1e1c3f8b8b0c07");
const QByteArray matrixHalfThousandth = QByteArray::fromHex("1e5c4f8b8b1e5c4f8b8b0c07");
const QByteArray matrixIdentity = QByteArray::fromHex("8c8b8b8c8b8b0c07");

// A CID-keyed CFF table: glyphs 0 to 11 draw a line of (100, 200); FDSelect
// puts glyphs 0 to 9 on Font DICT 1 (FontMatrix 0.0005) and the rest on Font
// DICT 0 (FontMatrix 0.001); the Top DICT's FontMatrix is the identity.
QByteArray cidKeyedCff()
{
    std::vector<QByteArray> glyphs(12, QByteArray::fromHex("8b8b15eff75c050e")); // 0 0 rmoveto 100 200 rlineto endchar
    const QByteArray charStrings = cffIndex(glyphs);
    const QByteArray fdArray = cffIndex({matrixThousandth, matrixHalfThousandth});
    Bytes fdSelect;
    // Format 3 with one range: it starts at glyph 0, selects Font DICT 1 and is closed by the
    // sentinel glyph 10. Glyphs 10 and 11 lie past the sentinel and fall back to Font DICT 0.
    fdSelect.u8(3).u16(1).u16(0).u8(1).u16(10);
    QByteArray table;
    std::uint32_t charStringsAt = 0, fdArrayAt = 0, fdSelectAt = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const QByteArray top = i32Operand(charStringsAt) + QByteArray(1, 17) + i32Operand(fdArrayAt) +
                               QByteArray::fromHex("0c24") + i32Operand(fdSelectAt) + QByteArray::fromHex("0c25") +
                               matrixIdentity;
        // The Name, Top DICT, String and global subroutine INDEXes follow the header. No offsets
        // lead to them, so a reader finds each from the end of the one before, and their order is
        // fixed.
        table = QByteArray::fromHex("01000401") + cffIndex({QByteArray("Test")}) + cffIndex({top}) + cffIndex({}) +
                cffIndex({});
        charStringsAt = std::uint32_t(table.size());
        table += charStrings;
        fdArrayAt = std::uint32_t(table.size());
        table += fdArray;
        fdSelectAt = std::uint32_t(table.size());
        table += fdSelect.data;
    }
    return table;
}

} // namespace

TEST(CffIndex, ItemsAndEnds)
{
    const QByteArray bytes = QByteArray::fromHex("0000") + QByteArray::fromHex("00000000") +
                             QByteArray::fromHex("0002" "01" "010409") + QByteArray("abcdefgh");
    const FontReader r(bytes);
    const CffIndex empty(r, 0);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.end, 2);
    // The third argument selects the CFF2 form with a four-byte count, so an empty INDEX at 2 ends
    // at 6.
    const CffIndex empty2(r, 2, true);
    EXPECT_EQ(empty2.end, 6);
    const CffIndex two(r, 6);
    EXPECT_EQ(two.count, 2);
    // Count, offset size and three one-byte offsets take 2 + 1 + 3 = 6 bytes, so the data starts
    // at 12. Offsets count from 1: 1, 4 and 9 give items at 12 to 15 and 15 to 20.
    EXPECT_EQ(two.item(0), (std::pair<std::int64_t, std::int64_t>(6 + 6, 6 + 9)));
    EXPECT_EQ(two.item(1), (std::pair<std::int64_t, std::int64_t>(6 + 9, 6 + 14)));
    EXPECT_EQ(two.end, 6 + 6 + 8);
    EXPECT_EQ(failureOf([&] { two.item(2); }), "CFF INDEX item 2 out of range (2)");
    EXPECT_EQ(failureOf([&] { two.item(-1); }), "CFF INDEX item -1 out of range (2)");
    const QByteArray badSize = QByteArray::fromHex("000105");
    EXPECT_EQ(failureOf([&] { CffIndex(FontReader(badSize), 0); }), "Invalid offset size 5");
}

TEST(CffDict, OperandsRealsAndBlends)
{
    struct RealCase {
        const char *hex;
        double value;
        std::int64_t next;
    };
    // The third value is the position after the byte that holds the end nibble, so f0 ends within
    // its first byte. Malformed numbers such as 1bff, an exponent without digits, give 0 instead
    // of failing.
    for (const RealCase &c : {RealCase{"1a5f", 1.5, 2}, RealCase{"e2c3ff", -0.002, 3}, RealCase{"0f", 0, 1},
                              RealCase{"f0", 0, 1}, RealCase{"a00f", 0, 2}, RealCase{"1bff", 0, 2},
                              RealCase{"eeff", 0, 2}, RealCase{"2a5b2f", 250, 3}}) {
        const QByteArray bytes = QByteArray::fromHex(c.hex);
        const auto [value, next] = parseCffReal(FontReader(bytes), 0);
        EXPECT_DOUBLE_EQ(value, c.value) << c.hex;
        EXPECT_EQ(next, c.next) << c.hex;
    }
    const QByteArray operands = QByteArray::fromHex("8bf700fb001c8000" "1d00010000" "06" "8c8c" "06");
    const CffDict dict = parseCffDict(FontReader(operands), 0, operands.size());
    EXPECT_EQ(dict.at(6), (std::vector<double>{1, 1})) << "a later operator replaces the earlier one";
    const QByteArray first = QByteArray::fromHex("8bf700fb001c8000" "1d00010000" "11");
    // Covers the one, two, three and five byte integer forms. 108 and -108 are the values nearest
    // zero that no longer fit in one byte.
    EXPECT_EQ(parseCffDict(FontReader(first), 0, first.size()).at(17),
              (std::vector<double>{0, 108, -108, -32768, 65536}));
    const QByteArray bad = QByteArray::fromHex("8bff");
    EXPECT_EQ(failureOf([&] { parseCffDict(FontReader(bad), 0, bad.size()); }), "Invalid CFF DICT byte 255");
    // In a CFF2 Private DICT a blend drops its deltas: 10 20 1 2 2 blend.
    const QByteArray blend = QByteArray::fromHex("959f8c8d8d" "17" "06");
    // The callback supplies the region count. With 1 region, a blend of 2 values takes two
    // defaults and 2 * 1 deltas, and leaves 10 and 20.
    const CffDict blended = parseCffDict(FontReader(blend), 0, blend.size(), [](int) { return 1; });
    EXPECT_EQ(blended.at(6), (std::vector<double>{10, 20}));
}

TEST(CffFontMatrix, TakenFromSixOperandsAndAppliedInFontUnits)
{
    CffDict dict;
    // The key for a two-byte operator is 12 * 100 plus its second byte, so 12 7 becomes 1207.
    dict[1207] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(cffMatrixOf(dict));
    dict[1207] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(*cffMatrixOf(dict), (FontMatrix{1, 2, 3, 4, 5, 6}));

    const auto path = std::make_shared<const GlyphPath>(
        std::vector<PathCommand>{MoveTo{10, 20}, CubicTo{2, 4, 6, 8, 10, 12}, ClosePath{}});
    // 0.001 * 1000 is 1, so nothing would move and the same path object comes back, not a copy.
    EXPECT_EQ(applyFontMatrix(path, FontMatrix{0.001, 0, 0, 0.001, 0, 0}, 1000).get(), path.get());
    EXPECT_EQ(applyFontMatrix(path, std::nullopt, 1000).get(), path.get());
    EXPECT_EQ(applyFontMatrix(path, FontMatrix{0.0005, 0, 0, 0.0005, 0, 0}, 1000)->toString(),
              "M5.0,10.0 C1.0,2.0 3.0,4.0 5.0,6.0 Z");
    // The axes swap and the offset is scaled by the em too: x = 20 + 0.01 * 1000 = 30 and y = 10
    // for the first point.
    EXPECT_EQ(applyFontMatrix(path, FontMatrix{0, 0.001, 0.001, 0, 0.01, 0}, 1000)->toString(),
              "M30.0,10.0 C14.0,2.0 18.0,6.0 22.0,10.0 Z");
    EXPECT_EQ(multiplyFontMatrices({0.001, 0, 0, 0.001, 0, 0}, {1, 0, 0, 1, 0, 0}),
              (FontMatrix{0.001, 0, 0, 0.001, 0, 0}));
}

TEST(CffFont, CidKeyedFontsChooseFontDictsThroughFdSelect)
{
    const QByteArray table = cidKeyedCff();
    const CffFont cff(FontReader(table), 0);
    EXPECT_EQ(cff.glyphCount(), 12);
    EXPECT_EQ(*cff.fontMatrix(9), (FontMatrix{0.0005, 0, 0, 0.0005, 0, 0}));
    EXPECT_EQ(*cff.fontMatrix(10), (FontMatrix{0.001, 0, 0, 0.001, 0, 0}));

    const auto font = OpenTypeFont::parse(sfnt({{"CFF ", table}, {"head", head(1000)}}));
    EXPECT_EQ(font->outline(3).toString(), "M0.0,0.0 L50.0,100.0 Z");
    EXPECT_EQ(font->outline(10).toString(), "M0.0,0.0 L100.0,200.0 Z");
    // Glyph 12 is one past the last; it gives an empty outline, not a failure.
    EXPECT_TRUE(font->outline(12).commands().empty());
}

TEST(CffFont, StructuralFaultsFailConstruction)
{
    const QByteArray noCharStrings = QByteArray::fromHex("01000401") + cffIndex({QByteArray("T")}) +
                                     cffIndex({matrixIdentity}) + cffIndex({}) + cffIndex({});
    EXPECT_EQ(failureOf([&] { CffFont(FontReader(noCharStrings), 0); }), "CFF has no CharStrings");
    const QByteArray noTopDict =
        QByteArray::fromHex("01000401") + cffIndex({QByteArray("T")}) + cffIndex({}) + cffIndex({}) + cffIndex({});
    EXPECT_EQ(failureOf([&] { CffFont(FontReader(noTopDict), 0); }), "CFF INDEX item 0 out of range (0)");
    // The CharStrings operator stands here without its offset. Any failure will do, so the message
    // is left open.
    const QByteArray emptyOperand = QByteArray::fromHex("01000401") + cffIndex({QByteArray("T")}) +
                                    cffIndex({QByteArray(1, 17)}) + cffIndex({}) + cffIndex({});
    EXPECT_NE(failureOf([&] { CffFont(FontReader(emptyOperand), 0); }), "(no failure)");
}

TEST(Cff2Font, SingleFontDictIgnoresFdSelectAndNeverTakesAWidth)
{
    const QByteArray glyph = QByteArray::fromHex("90959f15a906"); // 5 10 20 rmoveto 30 hlineto
    QByteArray table;
    std::uint32_t charStringsAt = 0, fdArrayAt = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // The FDSelect offset points far outside the table. With a single Font DICT there is
        // nothing to choose, and following the offset would make the parse fail.
        const QByteArray top = i32Operand(charStringsAt) + QByteArray(1, 17) + i32Operand(fdArrayAt) +
                               QByteArray::fromHex("0c24") + i32Operand(0x7FFFFFF0) + QByteArray::fromHex("0c25");
        Bytes header;
        header.u8(2).u8(0).u8(5).u16(std::uint32_t(top.size()));
        table = header.data + top + cffIndex({}, true);
        charStringsAt = std::uint32_t(table.size());
        table += cffIndex({glyph}, true);
        fdArrayAt = std::uint32_t(table.size());
        table += cffIndex({QByteArray::fromHex("8b8b12")}, true); // Private: size 0 at 0
    }
    const auto font = OpenTypeFont::parse(sfnt({{"CFF2", table}, {"head", head(1000)}}));
    // CFF would take the 5 as a width and move to (10, 20). CFF2 has no widths in charstrings, so
    // the move uses 5 and 10, and the line then ends at x = 5 + 30.
    EXPECT_EQ(font->outline(0).toString(), "M5.0,10.0 L35.0,10.0 Z");
    const QByteArray noCharStrings = QByteArray::fromHex("0200050000") + cffIndex({}, true);
    EXPECT_EQ(failureOf([&] { Cff2Font(FontReader(noCharStrings), 0); }), "CFF2 has no CharStrings");
}
