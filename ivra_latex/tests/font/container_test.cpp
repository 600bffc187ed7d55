// The byte reader, the sfnt container and the outline cache.

#include "ivra_latex/src/font/data/latin_modern_math_data.h"
#include "ivra_latex/src/font/opentype.h"

#include "font_test_util.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Bytes;
using ivra::latex::test::sfnt;
using ivra::latex::test::failureOf;

namespace {

} // namespace

// Checks font loading from the bottom up: big-endian reads with range checks, recognition of
// single fonts and collections, then tables and outlines fetched on demand from a parsed font.
// Most inputs are tiny byte strings assembled in place, and rejected input is compared by its
// exact exception text, so rewording a message breaks these tests. The last test needs real
// outlines and therefore edits a copy of the embedded font.
TEST(FontReader, ReadsBigEndianAndChecksEveryRange)
{
    const QByteArray bytes = QByteArray::fromHex("fffe0102030480000001");
    const FontReader r(bytes);
    EXPECT_EQ(r.u8(0), 0xFFu);
    EXPECT_EQ(r.u16(0), 0xFFFEu);
    EXPECT_EQ(r.i16(0), -2);
    EXPECT_EQ(r.u24(1), 0xFE0102u);
    EXPECT_EQ(r.u32(2), 0x01020304u);
    EXPECT_EQ(r.i32(6), std::int32_t(0x80000001));
    EXPECT_EQ(r.uN(2, 3), 0x010203u);
    EXPECT_DOUBLE_EQ(r.fixed(2), 0x01020304 / 65536.0);
    EXPECT_EQ(r.tag(2), QString::fromLatin1("\x01\x02\x03\x04", 4));

    // Offset 8 is inside the 10 bytes but 8 + 4 = 12 is not: the whole range must fit, not just
    // its start.
    EXPECT_EQ(failureOf([&] { r.u32(8); }), QStringLiteral("Read of 4 bytes at 8 is outside the font (10 bytes)"));
    EXPECT_EQ(failureOf([&] { r.u8(-1); }), QStringLiteral("Read of 1 bytes at -1 is outside the font (10 bytes)"));
    // The message speaks of 2 bytes at 9 because the 24-bit read is made in two steps: the byte at
    // 8 succeeds, then the 16-bit rest fails.
    EXPECT_EQ(failureOf([&] { r.u24(8); }), QStringLiteral("Read of 2 bytes at 9 is outside the font (10 bytes)"));
    // Five bytes are available here, so it is the size itself that is refused, with its own
    // message.
    EXPECT_EQ(failureOf([&] { r.uN(0, 5); }), QStringLiteral("Invalid offset size 5"));
    const QByteArray hundred(100, '\0');
    EXPECT_EQ(failureOf([&] { FontReader(hundred).u32(98); }),
              QStringLiteral("Read of 4 bytes at 98 is outside the font (100 bytes)"));
    EXPECT_EQ(FontFormatException(QStringLiteral("x")).toString(), QStringLiteral("FontFormatException: x"));
}

TEST(OpenTypeFont, RejectsWhatIsNotAnOpenTypeFont)
{
    EXPECT_EQ(failureOf([] { OpenTypeFont::parse(QByteArray("wOFF\0\0\0\0", 8)); }),
              QStringLiteral("Not an OpenType font (0x774f4646)"));
    // The signature is printed in hex without padding, so 00000001 appears as 0x1.
    EXPECT_EQ(failureOf([] { OpenTypeFont::parse(QByteArray::fromHex("00000001")); }),
              QStringLiteral("Not an OpenType font (0x1)"));
    Bytes emptyCollection;
    emptyCollection.tag("ttcf").u32(0x00010000).u32(0);
    EXPECT_EQ(failureOf([&] { OpenTypeFont::parse(emptyCollection.data); }),
              QStringLiteral("The collection has 0 fonts; there is no font 0"));
    // Too short even for the signature, so the range check fails before any format check.
    EXPECT_EQ(failureOf([] { OpenTypeFont::parse(QByteArray("OT")); }),
              QStringLiteral("Read of 4 bytes at 0 is outside the font (2 bytes)"));
}

TEST(OpenTypeFont, ReadsTheFirstFontOfACollection)
{
    Bytes head;
    // The 2048 lands at byte 18 of 'head', where unitsPerEm is stored.
    head.raw(QByteArray(18, '\0')).u16(2048).raw(QByteArray(34, '\0'));
    const QByteArray first = sfnt({{"head", head.data}});
    // Directory offsets count from the start of the file, so the fonts are
    // placed after the collection header and their offsets shifted.
    Bytes ttc;
    // The header takes 4 + 4 + 4 + 2 * 4 = 20 bytes, which is why the first font's offset is 20.
    ttc.tag("ttcf").u32(0x00010000).u32(2).u32(20).u32(0);
    QByteArray font = first;
    // Shift the table offset in the directory by the collection header (20).
    Bytes shifted;
    shifted.u32(std::uint32_t(12 + 16 + 20));
    // The directory record starts at 12, after the sfnt header; its offset field follows the tag
    // and checksum, 8 bytes in. The value goes from 28 to 48.
    font.replace(12 + 8, 4, shifted.data);
    ttc.raw(font);
    const auto parsed = OpenTypeFont::parse(ttc.data);
    EXPECT_EQ(parsed->unitsPerEm(), 2048);
}

TEST(OpenTypeFont, TablesAreReadOnFirstUse)
{
    // Parsing succeeds although nearly every table is absent; an error appears only when a value
    // that needs one is asked for.
    const auto font = OpenTypeFont::parse(sfnt({{"name", QByteArray(6, '\0')}}));
    EXPECT_TRUE(font->has("name"));
    EXPECT_FALSE(font->has("head"));
    EXPECT_EQ(failureOf([&] { font->unitsPerEm(); }), QStringLiteral("Missing 'head' table"));
    EXPECT_EQ(failureOf([&] { font->advance(0); }), QStringLiteral("Missing 'maxp' table"));
    EXPECT_EQ(failureOf([&] { font->glyphForCodePoint(65); }), QStringLiteral("Missing 'cmap' table"));
    EXPECT_EQ(failureOf([&] { font->table("CFF "); }), QStringLiteral("Missing 'CFF ' table"));
    // No outline table: every glyph is empty.
    EXPECT_TRUE(font->outline(3).commands().empty());
    EXPECT_EQ(font->math(), nullptr);
    EXPECT_EQ(font->gsub(), nullptr);
}

TEST(OpenTypeFont, OutlinesComeFromCffFirstAndAreCachedPerGlyph)
{
    // The embedded font with two of its tables renamed 'glyf' and 'loca'.
    QByteArray bytes = latinModernMathBytes();
    // Gives the test its own buffer, so the renaming cannot reach the embedded array that other
    // fonts read in place.
    bytes.detach();
    const int fftm = bytes.indexOf("FFTM");
    const int gpos = bytes.indexOf("GPOS");
    ASSERT_GT(fftm, 0);
    ASSERT_GT(gpos, 0);
    // The new tags are also 4 bytes long, so every offset in the file stays valid.
    bytes.replace(fftm, 4, "glyf");
    bytes.replace(gpos, 4, "loca");
    const auto font = OpenTypeFont::parse(bytes);
    ASSERT_TRUE(font->has("glyf") && font->has("loca") && font->has("CFF "));
    const int x = font->glyphForCodePoint('x');
    const GlyphPath &path = font->outline(x);
    EXPECT_FALSE(path.commands().empty());
    // Equal addresses show that the second call returns the stored path instead of building
    // another.
    EXPECT_EQ(&font->outline(x), &path);
    // Glyph numbers outside the font give an empty path, not an exception.
    EXPECT_TRUE(font->outline(-1).commands().empty());
    EXPECT_TRUE(font->outline(font->glyphCount() + 10).commands().empty());
}
