// The MATH table and the math font's answers in em.

#include "ivra_latex/src/font/data/latin_modern_math_data.h"
#include "ivra_latex/src/font/math_font.h"

#include "font_test_util.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ivra::latex;
using ivra::latex::test::Bytes;
using ivra::latex::test::failureOf;

TEST(MathTable, CoverageFormats)
{
    Bytes two;
    two.u16(2).u16(2).u16(10).u16(12).u16(0).u16(20).u16(20).u16(5);
    EXPECT_EQ(MathTable::readCoverage(FontReader(two.data), 0), (std::vector<int>{10, 11, 12, -1, -1, 20}));
    Bytes one;
    one.u16(1).u16(3).u16(7).u16(3).u16(9);
    EXPECT_EQ(MathTable::readCoverage(FontReader(one.data), 0), (std::vector<int>{7, 3, 9}));
    Bytes three;
    three.u16(3).u16(0);
    try {
        MathTable::readCoverage(FontReader(three.data), 0);
        ADD_FAILURE() << "no failure";
    } catch (const FontFormatException &e) {
        EXPECT_EQ(e.message(), "Unknown coverage format 3");
    }
    // Ranges far beyond 16-bit coverage indices stop at 65536 entries.
    Bytes many;
    many.u16(2).u16(200);
    for (int i = 0; i < 200; ++i) many.u16(0).u16(0xFFFF).u16(0);
    EXPECT_EQ(MathTable::readCoverage(FontReader(many.data), 0).size(), 65536u);
}

namespace {

// A 'MATH' table whose constants are all 0, followed by a MathGlyphInfo and
// then a MathVariants given as bytes (their offsets count from their own
// start, which is 224, the one after the other); the file ends right after
// the last of them.
QByteArray mathTable(const QByteArray &glyphInfo, const QByteArray &variants)
{
    Bytes b;
    const std::uint32_t info = glyphInfo.isEmpty() ? 0 : 224;
    const std::uint32_t shapes = variants.isEmpty() ? 0 : 224 + std::uint32_t(glyphInfo.size());
    b.u32(0x00010000).u16(10).u16(info).u16(shapes).raw(QByteArray(214, '\0')).raw(glyphInfo).raw(variants);
    return b.data;
}

} // namespace

TEST(MathTable, RecordsAreReadFieldByFieldUpToTheEndOfTheFile)
{
    // Glyph 5 has a top-right kern (heights 100; kerns 5, 7) whose last value
    // record lacks its device offset: without a variation store it is never
    // read.
    Bytes kerns;
    kerns.u16(0).u16(0).u16(0).u16(8);                 // MathGlyphInfo: kern info at 8
    kerns.u16(12).u16(1).u16(18).u16(0).u16(0).u16(0); // MathKernInfo: coverage, one record
    kerns.u16(1).u16(1).u16(5);                        // coverage: glyph 5
    kerns.u16(1).i16(100).u16(0).i16(5).u16(0).i16(7); // MathKern, cut after the last value
    const QByteArray kernFile = mathTable(kerns.data, {});
    const MathTable kernTable = MathTable::parse(FontReader(kernFile), 0, nullptr);
    ASSERT_NE(kernTable.kernInfo(5), nullptr);
    ASSERT_TRUE(kernTable.kernInfo(5)->topRight);
    EXPECT_EQ(kernTable.kernInfo(5)->topRight->kerns, (std::vector<int>{5, 7}));
    EXPECT_EQ(kernTable.kernInfo(5)->topRight->at(150), 7);

    // Glyph 7's vertical construction (at 242) lists two variants, but the
    // file ends after the first: the failing read is the second's glyph.
    Bytes variants;
    variants.u16(0).u16(12).u16(0).u16(1).u16(0).u16(18); // MathVariants: one vertical construction
    variants.u16(1).u16(1).u16(7);                        // coverage: glyph 7
    variants.u16(0).u16(2).u16(8).u16(1000);              // construction: no assembly
    // The same with an assembly (at 246) of two parts, cut inside the second.
    Bytes parts;
    parts.u16(0).u16(12).u16(0).u16(1).u16(0).u16(18);
    parts.u16(1).u16(1).u16(7);
    parts.u16(4).u16(0);                            // construction: assembly at 4, no variants
    parts.i16(3).u16(0).u16(2);                     // assembly: italic correction 3, two parts
    parts.u16(9).u16(0).u16(0).u16(500).u16(1);     // part 0
    parts.u16(10).u16(0);                           // part 1, cut after its start connector
    struct Case {
        const char *name;
        QByteArray file;
        QString failure;
    };
    for (const Case &c : {Case{"variant list", mathTable({}, variants.data),
                               "Read of 2 bytes at 250 is outside the font (250 bytes)"},
                          Case{"part list", mathTable({}, parts.data),
                               "Read of 2 bytes at 266 is outside the font (266 bytes)"}}) {
        SCOPED_TRACE(c.name);
        const MathTable table = MathTable::parse(FontReader(c.file), 0, nullptr);
        EXPECT_EQ(failureOf([&] { table.verticalConstruction(7); }), c.failure);
        // The failure is remembered: asking again fails the same way.
        EXPECT_EQ(failureOf([&] { table.verticalConstruction(7); }), c.failure);
        EXPECT_EQ(table.verticalConstruction(8), nullptr);
    }
}

TEST(MathTable, FailedLookupsAreBuiltOnce)
{
    Remembered<int> remembered;
    int builds = 0;
    const auto failing = [&]() -> int {
        ++builds;
        throw FontFormatException(QStringLiteral("damaged"));
    };
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(failureOf([&] { remembered.get(failing); }), "damaged");
    }
    EXPECT_EQ(builds, 1);
    Remembered<int> value;
    EXPECT_EQ(value.get([&] { return ++builds; }), 2);
    EXPECT_EQ(value.get([&] { return ++builds; }), 2);

    // Italics, top accents and kerns whose coverage lies outside the file.
    Bytes info;
    info.u16(200).u16(200).u16(0).u16(200); // MathGlyphInfo: every subtable far past the end
    const QByteArray file = mathTable(info.data, {});
    const MathTable table = MathTable::parse(FontReader(file), 0, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(failureOf([&] { table.italicsCorrection(1); }), "Read of 2 bytes at 424 is outside the font (232 bytes)");
        EXPECT_EQ(failureOf([&] { table.topAccentAttachment(1); }), "Read of 2 bytes at 424 is outside the font (232 bytes)");
        EXPECT_EQ(failureOf([&] { table.kernInfo(1); }), "Read of 2 bytes at 424 is outside the font (232 bytes)");
    }
}

TEST(MathTable, KernIntervals)
{
    const MathKern kern{{100, 200}, {5, 6, 7}};
    for (auto [height, expected] : std::vector<std::pair<double, int>>{
             {50, 5}, {100, 6}, {199, 6}, {200, 7}, {1000, 7}, {std::nan(""), 7}}) {
        EXPECT_EQ(kern.at(height), expected) << height;
    }
}

TEST(MathFont, IndexedConstantsMatchTheNamedOnes)
{
    const MathFont &font = MathFont::latinModern();
    const QStringList &names = MathConstants::names();
    ASSERT_EQ(names.size(), MathConstants::count);
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(int(MathConstants::indexOf(names[i])), i);
        EXPECT_EQ(font.constant(MathConstant(i)), font.constant(names[i]));
        EXPECT_EQ(font.table().constants[MathConstant(i)], font.table().constants[names[i]]);
    }
    EXPECT_DOUBLE_EQ(font.constant(MathConstant::axisHeight), 0.25);
    EXPECT_DOUBLE_EQ(font.constant(MathConstant::scriptPercentScaleDown), 0.7);
    EXPECT_DOUBLE_EQ(font.constant(MathConstant::radicalDegreeBottomRaisePercent), 0.6);
}

TEST(MathTable, UnknownConstantNamesFail)
{
    const MathFont &font = MathFont::latinModern();
    EXPECT_EQ(font.table().constants[QStringLiteral("axisHeight")], 250);
    try {
        font.constant(QStringLiteral("AxisHeight"));
        ADD_FAILURE() << "no failure";
    } catch (const InvalidArgument &e) {
        EXPECT_EQ(e.name, "name");
        EXPECT_EQ(e.value, "AxisHeight");
        EXPECT_EQ(e.message(), "Invalid argument (name): no such constant: \"AxisHeight\"");
    }
    // Near misses: the lookup reads a few characters first, then the whole name.
    for (const char *near : {"", "a", "axisHeigh", "axisHeightt", "axisHXight", "mathLeadinG", "fractionRuleThicknesses"})
        EXPECT_THROW(font.constant(QString::fromLatin1(near)), InvalidArgument) << near;
}

TEST(MathFont, MetricsInEm)
{
    const MathFont &font = MathFont::latinModern();
    const int space = font.glyph(' ');
    const GlyphMetrics &blank = font.metrics(space);
    EXPECT_EQ(&font.metrics(space), &blank) << "measured once";
    EXPECT_DOUBLE_EQ(blank.height, 0);
    EXPECT_DOUBLE_EQ(blank.depth, 0);
    EXPECT_DOUBLE_EQ(blank.inkLeft, 0);
    EXPECT_DOUBLE_EQ(blank.inkRight, 0);
    EXPECT_DOUBLE_EQ(blank.advance, font.font().advance(space) / 1000.0);
    EXPECT_DOUBLE_EQ(blank.topAccent, blank.advance / 2);

    const GlyphMetrics &prime = font.metrics(font.glyph(0x2032));
    EXPECT_LT(prime.depth, 0) << "drawn wholly above the baseline";

    const int f = font.glyph(0x1D453); // mathematical italic f: italic correction and top accent
    const GlyphMetrics &m = font.metrics(f);
    const GlyphBounds &b = font.outline(f).bounds();
    EXPECT_DOUBLE_EQ(m.height, b.yMax / 1000);
    EXPECT_DOUBLE_EQ(m.depth, -b.yMin / 1000);
    EXPECT_DOUBLE_EQ(m.inkLeft, b.xMin / 1000);
    EXPECT_DOUBLE_EQ(m.italicCorrection, *font.table().italicsCorrection(f) / 1000.0);
    EXPECT_DOUBLE_EQ(m.topAccent, *font.table().topAccentAttachment(f) / 1000.0);
    EXPECT_GT(m.italicCorrection, 0);

    // Without a top-accent attachment the middle of the ink.
    const int paren = font.glyph('(');
    ASSERT_FALSE(font.table().topAccentAttachment(paren));
    const GlyphBounds &pb = font.outline(paren).bounds();
    EXPECT_DOUBLE_EQ(font.metrics(paren).topAccent, (pb.xMin + pb.xMax) / 1000 / 2);

    EXPECT_EQ(font.glyph(0x10FFFF), 0);
    EXPECT_DOUBLE_EQ(font.metrics(0).advance, font.font().advance(0) / 1000.0);
    EXPECT_DOUBLE_EQ(font.minConnectorOverlap(), 0.02);
}

TEST(MathFont, StretchScriptVariantsAndKerns)
{
    const MathFont &lm = MathFont::latinModern();
    const int paren = lm.glyph('(');
    const auto stretch = lm.verticalStretch(paren);
    ASSERT_TRUE(stretch);
    ASSERT_EQ(stretch->variants.size(), 8u);
    EXPECT_EQ(stretch->variants[0], (std::pair<int, double>(paren, 0.997)));
    ASSERT_EQ(stretch->parts.size(), 3u);
    EXPECT_DOUBLE_EQ(stretch->parts[1].fullAdvance, 0.498);
    EXPECT_TRUE(stretch->parts[1].extender);
    EXPECT_FALSE(stretch->parts[0].extender);
    EXPECT_FALSE(lm.horizontalStretch(paren));
    EXPECT_FALSE(lm.verticalStretch(lm.glyph('x')));

    // 'ssty' of glyph 2 ("!") has two alternates.
    EXPECT_EQ(lm.scriptVariant(2, 0), 2);
    EXPECT_EQ(lm.scriptVariant(2, 1), 911);
    EXPECT_EQ(lm.scriptVariant(2, 2), 504);
    EXPECT_EQ(lm.scriptVariant(2, 5), 504);
    EXPECT_EQ(lm.scriptVariant(lm.glyph(' '), 1), lm.glyph(' '));

    // Latin Modern Math has no cut-in kerns; STIX Two Math has.
    EXPECT_EQ(lm.kernAt(lm.glyph('A'), MathKernCorner::topRight, 0.5), 0);
    const MathFont &stix = MathFont::stixTwo();
    const int capitalA = stix.glyph(0x1D434);
    const MathKernInfo *info = stix.table().kernInfo(capitalA);
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->topRight);
    const MathKern &kern = *info->topRight;
    ASSERT_FALSE(kern.heights.empty());
    const double justBelow = (kern.heights[0] - 1) / 1000.0;
    EXPECT_DOUBLE_EQ(stix.kernAt(capitalA, MathKernCorner::topRight, justBelow), kern.kerns[0] / 1000.0);
    EXPECT_DOUBLE_EQ(stix.kernAt(capitalA, MathKernCorner::topRight, 100.0), kern.kerns.back() / 1000.0);
    if (!info->topLeft) {
        EXPECT_EQ(stix.kernAt(capitalA, MathKernCorner::topLeft, 0.3), 0);
    }
    EXPECT_EQ(toString(MathKernCorner::bottomRight), "MathKernCorner.bottomRight");
}

TEST(MathFont, NeedsAMathTable)
{
    QByteArray bytes = latinModernMathBytes();
    bytes.detach();
    bytes.replace(bytes.indexOf("MATH"), 4, "XATH");
    try {
        MathFont::fromBytes(bytes);
        ADD_FAILURE() << "no failure";
    } catch (const FontFormatException &e) {
        EXPECT_EQ(e.message(), "'Latin Modern Math' has no MATH table; it cannot be used as a math font");
    }
    // A font whose outlines this reader cannot draw is refused rather than
    // drawn empty.
    QByteArray noOutlines = latinModernMathBytes();
    noOutlines.detach();
    noOutlines.replace(noOutlines.indexOf("CFF "), 4, "XFF ");
    EXPECT_EQ(failureOf([&] { MathFont::fromBytes(noOutlines); }),
              "'Latin Modern Math' has no outlines this reader can draw");
    // A font without axes ignores variations.
    EXPECT_NO_THROW(MathFont::fromBytes(latinModernMathBytes(), {{QStringLiteral("wght"), 700}}));
}
