// Variable fonts: the test fonts built by fontTools' varLib
// (data/make_variable_fonts.py) read at several design positions against
// the values fontTools reads from them (tools/font_golden/variable.py), and
// the rules of glyph variations on small hand-built data.

#include "support/testing/project_paths.h"
#include "ivra_latex/src/font/gvar.h"
#include "ivra_latex/src/font/math_font.h"
#include "ivra_latex/src/font/variations.h"
#include "support/json.h"

#include "font_test_util.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Bytes;

namespace {

// An unreadable file comes back as an empty array, so a caller has to test for emptiness; the
// golden test asserts this on the font bytes before parsing them.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The result ends in a slash, so callers append relative names such as "data/" directly.
QString fontDir()
{
    return orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/font/");
}

// The letters of a path text in order, and its numbers.
struct PathShape {
    QString letters;
    std::vector<double> numbers;
};

// Splitting the text lets commands be compared exactly and numbers within a tolerance. For
// instance "M1.5,-2L3,4" gives the letters "ML" and the numbers 1.5, -2, 3, 4; separators match
// nothing and drop out.
PathShape shapeOf(const QString &text)
{
    PathShape shape;
    // Capitals alone count as commands, which leaves the lower-case e free to be read as part of a
    // number's exponent.
    static const QRegularExpression token(QStringLiteral("[A-Z]|-?[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?"));
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const QString t = it.next().captured();
        // The first character decides the kind: a token is either a single capital or a number
        // starting with a digit or a minus sign.
        if (t.at(0).isLetter()) shape.letters += t;
        else shape.numbers.push_back(t.toDouble());
    }
    return shape;
}

// Turns a JSON object of axis tags and user-scale values into the map instance() takes. An empty
// object gives an empty map, which stands for the default position.
QMap<QString, double> locationOf(const orvane::Json &json)
{
    QMap<QString, double> location;
    for (auto it = json.begin(); it != json.end(); ++it) {
        location.insert(QString::fromStdString(it.key()), it.value().get<double>());
    }
    return location;
}

// The parameter is a font's file name under data/, and the same string is the key of its positions
// in the golden JSON.
class VariableFontGolden : public testing::TestWithParam<const char *> {};

// Coordinates agree to F2Dot14 precision; outline numbers within 0.02 font
// units (fontTools keeps normalised coordinates unrounded, the reader
// rounds them to 1/16384); advances, x-heights and MATH values exactly.
TEST_P(VariableFontGolden, EveryPositionMatchesFontTools)
{
    const QByteArray bytes = readFile(fontDir() + QStringLiteral("data/") + QString::fromLatin1(GetParam()));
    ASSERT_FALSE(bytes.isEmpty());
    const orvane::Json golden = orvane::parseJson(readFile(fontDir() + QStringLiteral("golden/variable_fonts.json")));
    const auto root = OpenTypeFont::parse(bytes);
    std::unique_ptr<MathFont> math;
    // Without a MATH table the pointer stays null and the constants further down are not compared.
    if (root->has("MATH")) math = MathFont::fromBytes(bytes);
    for (const orvane::Json &position : golden.at(GetParam())) {
        const QMap<QString, double> location = locationOf(position.at("location"));
        SCOPED_TRACE(position.at("location").dump());
        const OpenTypeFont &font = root->instance(location);
        const std::vector<double> theirs = position.at("coordinates").get<std::vector<double>>();
        // A position whose normalised coordinates are all zero is the default one. There
        // instance() has to hand back the root object itself, hence the comparison of addresses
        // rather than contents.
        const bool atDefault = std::all_of(theirs.begin(), theirs.end(), [](double c) { return c == 0; });
        EXPECT_EQ(&font == root.get(), atDefault);
        // At the default the font holds no coordinates at all instead of a row of zeros, so the
        // expected size is 0 and the loop below does not run. Elsewhere the assertion keeps the
        // indexing into theirs within range.
        ASSERT_EQ(font.coordinates().size(), atDefault ? 0 : theirs.size());
        for (std::size_t i = 0; i < font.coordinates().size(); ++i) {
            EXPECT_NEAR(font.coordinates()[i], theirs[i], 1.0 / 16384);
        }
        const orvane::Json &glyphs = position.at("glyphs");
        // The golden glyphs are listed in glyph id order: the index g is used directly as the
        // glyph id, and the name serves just the trace.
        ASSERT_EQ(std::size_t(font.glyphCount()), glyphs.size());
        for (std::size_t g = 0; g < glyphs.size(); ++g) {
            SCOPED_TRACE(glyphs[g].at("name").get<std::string>());
            const PathShape mine = shapeOf(font.outline(int(g)).toString());
            const PathShape expected = shapeOf(QString::fromStdString(glyphs[g].at("path").get<std::string>()));
            EXPECT_EQ(mine.letters, expected.letters);
            // Stops here on a mismatch, because the loop below indexes both lists with the same k.
            ASSERT_EQ(mine.numbers.size(), expected.numbers.size());
            for (std::size_t k = 0; k < mine.numbers.size(); ++k) {
                EXPECT_NEAR(mine.numbers[k], expected.numbers[k], 0.02) << "number " << k;
            }
            EXPECT_EQ(font.advance(int(g)), glyphs[g].at("advance").get<int>());
        }
        EXPECT_EQ(font.xHeight(), position.at("xHeight").get<int>());
        if (math) {
            // The varied math font comes from its own root, so it is matched with the plain
            // instance by coordinates and not by address.
            const MathFont &varied = math->instance(location);
            EXPECT_EQ(varied.font().coordinates(), font.coordinates());
            const orvane::Json &values = position.at("math");
            EXPECT_EQ(varied.table().constants[MathConstant::axisHeight], values.at("axisHeight").get<int>());
            EXPECT_EQ(varied.table().constants[MathConstant::fractionRuleThickness],
                      values.at("fractionRuleThickness").get<int>());
            EXPECT_EQ(varied.table().constants[MathConstant::mathLeading], values.at("mathLeading").get<int>());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, VariableFontGolden,
                         testing::Values("variable_truetype.ttf", "variable_truetype_no_hvar.ttf",
                                         "variable_cff2.otf"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // GoogleTest wants parameter names of letters and digits, so the
                             // extension and underscores go: "variable_cff2.otf" becomes
                             // "variablecff2". The names must also stay distinct after this.
                             QString name = QString::fromLatin1(info.param).section(QLatin1Char('.'), 0, 0);
                             return name.remove(QLatin1Char('_')).toStdString();
                         });

// Identity is checked by address throughout: one position must lead to one object, however it is
// asked for.
TEST(VariableFontInstances, SamePositionGivesSameInstanceAndDefaultGivesRoot)
{
    const QByteArray bytes = readFile(fontDir() + QStringLiteral("data/variable_truetype.ttf"));
    const auto root = OpenTypeFont::parse(bytes);
    EXPECT_EQ(&root->instance({}), root.get());
    // A value at the axis default normalises to zero, so naming the axis makes no difference from
    // leaving it out.
    EXPECT_EQ(&root->instance({{QStringLiteral("wght"), 400}}), root.get());
    const OpenTypeFont &bold = root->instance({{QStringLiteral("wght"), 900}});
    EXPECT_NE(&bold, root.get());
    // Spelling out the width axis at its default must not create a second bold instance: what
    // counts is the resulting position, not the map passed in.
    EXPECT_EQ(&root->instance({{QStringLiteral("wght"), 900}, {QStringLiteral("wdth"), 100}}), &bold);
    // Asked of an instance, the position is still taken from the root.
    EXPECT_EQ(&bold.instance({{QStringLiteral("wght"), 900}}), &bold);
    EXPECT_EQ(&bold.instance({}), root.get());
    // Equal addresses show that the instance shares the root's bytes instead of copying them.
    // constData() matters here, since data() on a non-const QByteArray could detach and give a new
    // address.
    EXPECT_EQ(bold.bytes().constData(), root->bytes().constData());

    const auto math = MathFont::fromBytes(bytes);
    EXPECT_EQ(&math->instance({}), math.get());
    const MathFont &light = math->instance({{QStringLiteral("wght"), 100}});
    EXPECT_EQ(&math->instance({{QStringLiteral("wght"), 100}}), &light);
    EXPECT_EQ(&light.instance({}), math.get());

    // fromBytes with a position gives the varied font directly.
    const auto direct = MathFont::fromBytes(bytes, {{QStringLiteral("wght"), 100}});
    // This font was built separately from light, so the two can agree in values but not in
    // address.
    EXPECT_EQ(direct->table().constants[MathConstant::axisHeight],
              light.table().constants[MathConstant::axisHeight]);
    EXPECT_EQ(direct->font().coordinates(), light.font().coordinates());
}

// With no axes there is nothing to vary: any requested position yields the root, and axes() is
// null rather than an empty list.
TEST(VariableFontInstances, FontWithoutAxesIgnoresPositions)
{
    const QByteArray bytes = readFile(fontDir() + QStringLiteral("data/truetype_outlines.ttf"));
    const auto root = OpenTypeFont::parse(bytes);
    EXPECT_EQ(&root->instance({{QStringLiteral("wght"), 700}}), root.get());
    EXPECT_EQ(root->axes(), nullptr);
}

// ---------------------------------------------------------------- glyph variations

// A 'gvar' table with one axis and the given glyph variation data.
QByteArray gvarTable(const std::vector<QByteArray> &glyphData, const std::vector<int> &sharedTuples = {})
{
    Bytes shared;
    for (int v : sharedTuples) shared.i16(v);
    // The header takes 20 bytes and is followed by 32-bit offsets, one more than there are glyphs.
    // With one glyph the shared tuples therefore start at 20 + 8 = 28.
    const std::uint32_t sharedAt = 20 + 4 * std::uint32_t(glyphData.size() + 1);
    const std::uint32_t dataAt = sharedAt + std::uint32_t(shared.size());
    Bytes b;
    // With a single axis each shared tuple is one F2Dot14 value, so the number of values is also
    // the number of tuples.
    b.u16(1).u16(0).u16(1).u16(std::uint32_t(sharedTuples.size())).u32(sharedAt);
    // Flag 1 selects 32-bit offsets holding plain byte counts; without it a reader would expect
    // 16-bit offsets stored as half their value.
    b.u16(std::uint32_t(glyphData.size())).u16(1).u32(dataAt);
    std::uint32_t offset = 0;
    for (const QByteArray &data : glyphData) {
        b.u32(offset);
        offset += std::uint32_t(data.size());
    }
    // The extra offset closes the last glyph, as the length of a glyph's data is the difference
    // between two neighbouring offsets.
    b.u32(offset);
    b.raw(shared.data);
    for (const QByteArray &data : glyphData) b.raw(data);
    return b.data;
}

struct Tuple {
    int peak;               // F2Dot14
    QByteArray serialized;  // points (when private) and deltas
    bool privatePoints = true;
};

// Builds one glyph's variation data: all tuple headers first, then the serialized parts in the
// same order. A reader finds the second part only by adding up the sizes in the headers.
QByteArray glyphData(const std::vector<Tuple> &tuples)
{
    Bytes headers, data;
    for (const Tuple &t : tuples) {
        // 0x8000 says the peak is embedded in the header, so no shared tuple is looked up; 0x2000
        // says the tuple brings its own point numbers.
        headers.u16(std::uint32_t(t.serialized.size())).u16(0x8000 | (t.privatePoints ? 0x2000 : 0)).i16(t.peak);
        data.raw(t.serialized);
    }
    Bytes b;
    // The second word is where the serialized data begins. Each header is 6 bytes, so with two
    // tuples it is 4 + 12 = 16.
    b.u16(std::uint32_t(tuples.size())).u16(4 + std::uint32_t(headers.size()));
    b.raw(headers.data).raw(data.data);
    return b.data;
}

struct ScalarCase {
    const char *name;
    double coordinate;
    int peak, start, end; // F2Dot14; start = end = 0 for no intermediate region
    double expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ScalarCase &c, std::ostream *out)
{
    *out << c.name;
}

class TupleScalar : public testing::TestWithParam<ScalarCase> {};

TEST_P(TupleScalar, Factor)
{
    const ScalarCase &c = GetParam();
    // A table without glyphs is enough, because the factor follows from the coordinates and the
    // region passed in.
    const QByteArray table = gvarTable({});
    const GlyphVariations variations(FontReader(table), 0, {c.coordinate});
    std::vector<double> start, end;
    // Empty vectors mean that the tuple has no intermediate region, and the region then follows
    // from the peak alone.
    if (c.start != 0 || c.end != 0) {
        start = {c.start / 16384.0};
        end = {c.end / 16384.0};
    }
    EXPECT_NEAR(variations.scalar({c.peak / 16384.0}, start, end), c.expected, 1e-3);
}

// Inside a region the factor falls linearly from the peak: at 0.65 with peak 0.5 and end 0.8 it is
// 0.15 / 0.3 = 0.5. A start of 0.6 above the peak of 0.5 makes the region invalid and the axis
// neutral, yet a coordinate of zero still gives 0, so that check has to come before the one for
// validity.
INSTANTIATE_TEST_SUITE_P(
    Regions, TupleScalar,
    testing::Values(ScalarCase{"PeakOneAtHalf", 0.5, 16384, 0, 0, 0.5}, ScalarCase{"PeakOneAtOne", 1.0, 16384, 0, 0, 1},
                    ScalarCase{"PeakOneAtZero", 0.0, 16384, 0, 0, 0},
                    ScalarCase{"PeakOneAtNegative", -0.5, 16384, 0, 0, 0},
                    ScalarCase{"IntermediateInside", 0.65, 8192, 3277, 13107, 0.5},
                    ScalarCase{"IntermediateAtEnd", 0.8, 8192, 3277, 13107, 0},
                    ScalarCase{"InvalidRegionCountsAsOne", 0.3, 8192, 9830, 16384, 1},
                    ScalarCase{"InvalidRegionAtZeroIsZero", 0.0, 8192, 9830, 16384, 0},
                    ScalarCase{"PeakZeroIsNeutral", -0.7, 0, 0, 0, 1}),
    [](const testing::TestParamInfo<ScalarCase> &info) { return std::string(info.param.name); });

TEST(GlyphVariations, PackedPointNumbersAndDeltas)
{
    const QByteArray bytes = QByteArray::fromHex("00" "0302010203" "0000" "83" "41000a fff6" "c0 00010000 05");
    const GlyphVariations variations(FontReader(bytes), 0, {1.0});
    std::int64_t at = 0;
    // A count of zero stands for all points of the glyph. It is reported as no list, which differs
    // from an empty one, and uses one byte.
    EXPECT_FALSE(variations.points(at).has_value());
    EXPECT_EQ(at, 1);
    // Point numbers are stored as differences: 1, 2, 3 add up to 1, 3, 6.
    EXPECT_EQ(variations.points(at), (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(at, 6);
    // Steps over two filler bytes to where the deltas begin.
    at = 8;
    // A run of zeros carries no values, so four deltas cost just the header byte.
    EXPECT_EQ(variations.deltas(at, 4), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(at, 9);
    EXPECT_EQ(variations.deltas(at, 2), (std::vector<double>{10, -10}));
    EXPECT_EQ(variations.deltas(at, 1), (std::vector<double>{65536}));
    // A run is cut where the count is reached: the next read starts after the
    // last value used.
    const QByteArray run = QByteArray::fromHex("02 01 02 03");
    const GlyphVariations other(FontReader(run), 0, {1.0});
    at = 0;
    EXPECT_EQ(other.deltas(at, 2), (std::vector<double>{1, 2}));
    EXPECT_EQ(at, 3);

    // A count byte with bit 7 set takes a second byte: 0x81 0x00 is 256.
    Bytes many;
    many.u8(0x81).u8(0x00);
    // One run holds at most 128 points, so 256 need two. Each difference is 1, which makes the
    // last number 256, and the total is 2 + 2 * 129 = 260 bytes.
    for (int run = 0; run < 2; ++run) {
        many.u8(0x7F);
        for (int k = 0; k < 128; ++k) many.u8(1);
    }
    const GlyphVariations manyPoints(FontReader(many.data), 0, {1.0});
    at = 0;
    const std::optional<std::vector<int>> listed = manyPoints.points(at);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->size(), 256u);
    EXPECT_EQ(listed->back(), 256);
    EXPECT_EQ(at, many.size());
}

TEST(GlyphVariations, InferredDeltasInterpolateBetweenTouchedPoints)
{
    std::vector<double> deltas = {10, 0, 30, 0, 0, 0};
    const std::vector<double> xs = {0, 100, 200, 100, -50, 250};
    std::vector<bool> touched = {true, false, true, false, false, false};
    // The last argument lists the final point of each contour. Points 1 and 3 both lie at 100,
    // halfway between 0 and 200, and get (10 + 30) / 2 = 20; for point 3 the search for a touched
    // neighbour wraps round to point 0. Points 4 and 5 belong to no contour and keep zero.
    GlyphVariations::infer(deltas, xs, touched, {3});
    EXPECT_EQ(deltas, (std::vector<double>{10, 20, 30, 20, 0, 0}));

    // Outside the touched pair's range a point takes the nearer end's delta.
    std::vector<double> outside = {10, 0, 30, 0};
    // -50 lies below 0 and takes 10; 250 lies beyond 200 and takes 30. Nothing is extrapolated.
    GlyphVariations::infer(outside, {0, -50, 200, 250}, {true, false, true, false}, {3});
    EXPECT_EQ(outside, (std::vector<double>{10, 10, 30, 30}));

    // One touched point moves its contour rigidly; a contour with none stays.
    std::vector<double> rigid = {0, 7, 0, 0, 0};
    // The contours are points 0 to 2 and 3 to 4, so the delta 7 must not spill into the second.
    GlyphVariations::infer(rigid, {0, 1, 2, 3, 4}, {false, true, false, false, false}, {2, 4});
    EXPECT_EQ(rigid, (std::vector<double>{7, 7, 7, 0, 0}));
}

TEST(GlyphVariations, TupleWithZeroScalarStillAdvancesTheData)
{
    // Tuple 1 (peak -1) is inactive at +1; tuple 2 (peak +1) lists point 1
    // with delta (5, -5).  Both carry private points.
    const QByteArray inactive = QByteArray::fromHex("01 00 01" "00 63" "00 63");
    const QByteArray active = QByteArray::fromHex("01 00 01" "00 05" "00 fb");
    const QByteArray table = gvarTable({glyphData({{-16384, inactive}, {16384, active}})});
    const GlyphVariations variations(FontReader(table), 0, {1.0});
    std::vector<double> xs = {0, 10, 20}, ys = {0, 0, 0};
    // If the inactive tuple's bytes were not stepped over, its deltas of 99 would be read for the
    // active one. No contour ends are given, so nothing is inferred and point 1 moves alone.
    variations.apply(0, xs, ys, {});
    EXPECT_EQ(xs, (std::vector<double>{0, 15, 20}));
    EXPECT_EQ(ys, (std::vector<double>{0, -5, 0}));
    // Out-of-range glyphs and point numbers change nothing.
    variations.apply(7, xs, ys, {});
    EXPECT_EQ(xs, (std::vector<double>{0, 15, 20}));
    const QByteArray far = QByteArray::fromHex("01 00 09" "00 05" "00 05");
    const QByteArray farTable = gvarTable({glyphData({{16384, far}})});
    const GlyphVariations farVariations(FontReader(farTable), 0, {1.0});
    std::vector<double> fx = {1, 2}, fy = {1, 2};
    // Point 9 does not exist in a glyph of two points. A contour is given this time, so inference
    // has a chance to run, but with no point touched both stay put.
    farVariations.apply(0, fx, fy, {1});
    EXPECT_EQ(fx, (std::vector<double>{1, 2}));
}

} // namespace
