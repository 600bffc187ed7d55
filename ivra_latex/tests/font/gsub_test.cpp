// Script-style alternates from hand-made GSUB tables.

#include "ivra_latex/src/font/gsub.h"

#include "font_test_util.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Bytes;

namespace {

// Builds small GSUB tables byte by byte and checks which substitutes the parser collects for the
// 'ssty' feature. The builders nest: a coverage goes into a subtable, an extension may wrap that,
// and lookups and features are then joined into one table whose offsets are computed from the
// sizes of the parts before them. Glyphs are written in the order given, without sorting. The
// tests cover lookup order, extension lookups, damaged input and feature variations, the last with
// a table laid out by hand.
QByteArray coverage1(std::initializer_list<int> glyphs)
{
    Bytes b;
    b.u16(1).u16(std::uint32_t(glyphs.size()));
    for (int g : glyphs) b.u16(std::uint32_t(g));
    return b.data;
}

// Single substitution format 2.
QByteArray single2(std::initializer_list<int> covered, std::initializer_list<int> substitutes)
{
    Bytes b;
    // The coverage follows the substitutes, so its offset is the 6-byte header plus 2 per
    // substitute: 10 for two of them.
    b.u16(2).u16(std::uint32_t(6 + 2 * substitutes.size())).u16(std::uint32_t(substitutes.size()));
    for (int g : substitutes) b.u16(std::uint32_t(g));
    b.raw(coverage1(covered));
    return b.data;
}

// Single substitution format 1.
QByteArray single1(std::initializer_list<int> covered, int delta)
{
    Bytes b;
    // The header is always 6 bytes here, so the coverage offset is constant. The delta is signed.
    b.u16(1).u16(6).i16(delta);
    b.raw(coverage1(covered));
    return b.data;
}

// Alternate substitution: one glyph with its alternates.
QByteArray alternate(int glyph, std::initializer_list<int> alternates)
{
    Bytes b;
    // The coverage offset is written as 0 and filled in below; 8 is the size of this header, where
    // the set of alternates begins.
    b.u16(1).u16(0).u16(1).u16(8);
    b.u16(std::uint32_t(alternates.size()));
    for (int g : alternates) b.u16(std::uint32_t(g));
    const QByteArray cover = coverage1({glyph});
    QByteArray out = b.data + cover;
    // Patches the coverage offset, high byte first. With three alternates it is 8 + 2 + 6 = 16.
    out[2] = char(b.size() >> 8);
    out[3] = char(b.size() & 0xFF);
    return out;
}

QByteArray extension(int type, const QByteArray &inner)
{
    Bytes b;
    // The 32-bit offset 8 is this header's own size, so the wrapped subtable follows directly.
    b.u16(1).u16(std::uint32_t(type)).u32(8).raw(inner);
    return b.data;
}

struct Lookup {
    int type;
    std::vector<QByteArray> subtables;
    // Gives the lookup an offset past the end of the table, although its bytes are still written.
    bool beyondTheFile = false;
};

// A GSUB table with the given feature records (tag, lookup indices) and lookups.
QByteArray gsub(const std::vector<std::pair<const char *, std::vector<int>>> &features,
                const std::vector<Lookup> &lookups)
{
    Bytes featureList;
    featureList.u16(std::uint32_t(features.size()));
    QByteArray featureTables;
    // Feature offsets count from the start of the feature list, past its count and 6-byte records:
    // with three features the first table is at 20.
    const std::uint32_t firstTable = std::uint32_t(2 + 6 * features.size());
    for (const auto &[tag, indices] : features) {
        featureList.tag(tag).u16(firstTable + std::uint32_t(featureTables.size()));
        Bytes t;
        t.u16(0).u16(std::uint32_t(indices.size()));
        for (int i : indices) t.u16(std::uint32_t(i));
        featureTables += t.data;
    }
    featureList.raw(featureTables);

    Bytes lookupList;
    lookupList.u16(std::uint32_t(lookups.size()));
    QByteArray lookupTables;
    const std::uint32_t firstLookup = std::uint32_t(2 + 2 * lookups.size());
    for (const Lookup &lookup : lookups) {
        // 0xFFF0 is 65520, far beyond these tables of a few dozen bytes.
        lookupList.u16(lookup.beyondTheFile ? 0xFFF0 : firstLookup + std::uint32_t(lookupTables.size()));
        Bytes l;
        l.u16(std::uint32_t(lookup.type)).u16(0).u16(std::uint32_t(lookup.subtables.size()));
        // Subtable offsets count from the start of their own lookup, after 6 header bytes and 2
        // per subtable.
        std::uint32_t offset = std::uint32_t(6 + 2 * lookup.subtables.size());
        for (const QByteArray &s : lookup.subtables) {
            l.u16(offset);
            offset += std::uint32_t(s.size());
        }
        for (const QByteArray &s : lookup.subtables) l.raw(s);
        lookupTables += l.data;
    }
    lookupList.raw(lookupTables);

    Bytes header;
    // Version 1.0 with no script list. The feature list starts right after these 10 bytes and the
    // lookup list right after that.
    header.u16(1).u16(0).u16(0).u16(10).u16(std::uint32_t(10 + featureList.size()));
    return header.data + featureList.data + lookupList.data;
}

GsubTable::FeatureMap ssty(const QByteArray &table)
{
    // Bytes and parsed tables are kept until the program ends. This vector is constructed before
    // the one for the tables, so it is destroyed after it and the bytes outlast what was parsed
    // from them.
    static std::vector<QByteArray> keep;
    keep.push_back(table);
    const FontReader reader(keep.back());
    static std::vector<std::unique_ptr<GsubTable>> tables;
    tables.push_back(std::make_unique<GsubTable>(GsubTable::parse(reader, 0, {})));
    return tables.back()->feature(QStringLiteral("ssty"));
}

} // namespace

TEST(Gsub, FirstSubstituteWinsAndLookupsApplyOnceInOrderOfFirstMention)
{
    // The two 'ssty' records together name lookups 1, 2, 3, 0, with the repeated 1 ignored. Lookup
    // 1 maps 10 to 9 first, so the 20 offered by lookup 0 is dropped, while 11 still gets its 21
    // from there.
    const QByteArray table = gsub({{"ssty", {1, 2, 3}}, {"liga", {4}}, {"ssty", {0, 1}}},
                                  {
                                      {1, {single2({10, 11}, {20, 21})}},
                                      {1, {single1({10, 0, 12}, -1)}},
                                      {7, {extension(3, alternate(13, {30, 31, 32}))}},
                                      {4, {single2({14}, {40})}}, // a ligature lookup adds nothing
                                      {1, {single2({15}, {50})}},
                                  });
    const GsubTable::FeatureMap map = ssty(table);
    EXPECT_EQ(map.value(10), QList<int>{9}) << "lookup 1 comes first: its first mention precedes lookup 0";
    EXPECT_EQ(map.value(11), QList<int>{21});
    // The delta wraps modulo 65536: 0 - 1 becomes 65535.
    EXPECT_EQ(map.value(0), QList<int>{65535});
    EXPECT_EQ(map.value(12), QList<int>{11});
    EXPECT_EQ(map.value(13), (QList<int>{30, 31, 32}));
    EXPECT_FALSE(map.contains(14));
    EXPECT_FALSE(map.contains(15)) << "a lookup of another feature";
    // Glyphs 10, 0 and 12 from lookup 1, 13 from lookup 2 and 11 from lookup 0.
    EXPECT_EQ(map.size(), 5);
}

TEST(Gsub, ExtensionGivesTheSameMapAsItsSubtable)
{
    const QByteArray plain = gsub({{"ssty", {0}}}, {{3, {alternate(7, {8, 9})}}});
    const QByteArray wrapped = gsub({{"ssty", {0}}}, {{7, {extension(3, alternate(7, {8, 9}))}}});
    EXPECT_EQ(ssty(plain), ssty(wrapped));
    EXPECT_EQ(ssty(plain).value(7), (QList<int>{8, 9}));
}

TEST(Gsub, AMalformedLookupKeepsWhatCameBefore)
{
    const QByteArray table =
        gsub({{"ssty", {0, 1}}}, {{1, {single2({10}, {20})}}, {1, {single2({11}, {21})}, /*beyondTheFile*/ true}});
    const GsubTable::FeatureMap map = ssty(table);
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.value(10), QList<int>{20});
    // A table without the feature gives an empty map, and so does one too short to hold a header;
    // neither throws.
    EXPECT_TRUE(ssty(gsub({{"liga", {0}}}, {{1, {single2({10}, {20})}}})).isEmpty());
    EXPECT_TRUE(ssty(QByteArray(4, '\0')).isEmpty());
}

TEST(Gsub, FeatureVariations)
{
    // Header of version 1.1 with feature variations at 14; one record whose
    // condition set (at 16 from the variations table) holds one condition.
    auto variationsTable = [](const QByteArray &conditions, bool withSet) {
        Bytes fv;
        fv.u16(1).u16(0).u32(1);
        const std::uint32_t substitutionAt = 16;
        // The set sits at 28: 16 bytes of header and record, then the 12-byte substitution table.
        // An offset of 0 means there is no condition set, so the record always applies.
        fv.u32(withSet ? 16 + 6 + 6 : 0).u32(substitutionAt);
        // Substitution table at 16: one record, feature 0 -> offset 100.
        fv.u16(1).u16(0).u16(1).u16(0).u32(100);
        // Condition set at 28: one condition at +6.
        fv.u16(1).u32(6).raw(conditions);
        Bytes header;
        header.u16(1).u16(1).u16(0).u16(0).u16(0).u32(14);
        return header.data + fv.data;
    };
    const std::vector<double> none;
    const QByteArray unconditional = variationsTable(QByteArray(), false);
    const auto map = GsubTable::featureVariationSubstitutions(FontReader(unconditional), 0, none, nullptr);
    ASSERT_EQ(map.size(), 1);
    // The result is a position in the whole table: variations at 14, substitution table 16
    // further, feature 100 beyond that.
    EXPECT_EQ(map.value(0), 14 + 16 + 100);

    // Conditions nested through "and": an axis range that holds (0 lies in
    // [-1, 1]) at depth 16 holds; at depth 17 it never does.
    auto nested = [](int depth) {
        Bytes c;
        // Each "and" condition is 2 + 1 + 3 = 6 bytes with a single child at offset 6, so the next
        // level follows immediately.
        for (int d = 0; d < depth; ++d) c.u16(3).u8(1).u24(6);
        // The limits are fixed-point numbers with 14 fraction bits, so 16384 stands for 1.
        c.u16(1).u16(0).i16(-16384).i16(16384);
        return c.data;
    };
    const QByteArray sixteen = variationsTable(nested(16), true);
    EXPECT_EQ(GsubTable::featureVariationSubstitutions(FontReader(sixteen), 0, none, nullptr).size(), 1);
    const QByteArray seventeen = variationsTable(nested(17), true);
    EXPECT_TRUE(GsubTable::featureVariationSubstitutions(FontReader(seventeen), 0, none, nullptr).isEmpty());
    // Version 1.0 has no feature variations.
    QByteArray old = unconditional;
    // Byte 3 is the low byte of the minor version. The rest, including the variations offset, is
    // unchanged, so the version alone makes the result empty.
    old[3] = 0;
    EXPECT_TRUE(GsubTable::featureVariationSubstitutions(FontReader(old), 0, none, nullptr).isEmpty());
}
