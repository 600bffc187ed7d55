// Axes of variable fonts: 'fvar' axes and named instances, normalisation
// through the 'avar' segment maps and its variation step, delta-set index
// maps.

#include "ivra_latex/src/font/variations.h"

#include "font_test_util.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Bytes;

namespace {

Bytes &fixed(Bytes &b, double value)
{
    return b.u32(std::uint32_t(std::int32_t(value * 65536)));
}

// An 'fvar' with a weight axis (100, 400, 900) and a width axis (50, 100,
// 100), and two named instances (name ids 300 and 301).
QByteArray fvarTable()
{
    Bytes b;
    b.u16(1).u16(0).u16(16).u16(2).u16(2).u16(20).u16(2).u16(12);
    b.tag("wght");
    fixed(fixed(fixed(b, 100), 400), 900).u16(0).u16(256);
    b.tag("wdth");
    fixed(fixed(fixed(b, 50), 100), 100).u16(0).u16(257);
    fixed(fixed(b.u16(300).u16(0), 700), 100);
    fixed(fixed(b.u16(301).u16(0), 400), 75);
    return b.data;
}

// A store of one axis: region 0 (start 0, peak 1, end 1), one data of one
// row with the byte delta `delta`.
QByteArray oneRegionStore(int delta)
{
    Bytes b;
    b.u16(1).u32(12).u16(1).u32(22);
    b.u16(1).u16(1).i16(0).i16(16384).i16(16384); // region list at 12
    b.u16(1).u16(0).u16(1).u16(0).u8(std::uint32_t(delta)); // data at 22
    return b.data;
}

std::optional<QString> names(int id)
{
    if (id == 300) return QStringLiteral("Bold");
    return std::nullopt;
}

} // namespace

TEST(FontVariationAxes, ReadsAxesAndInstances)
{
    const QByteArray file = fvarTable();
    const FontVariationAxes axes(FontReader(file), 0, std::nullopt, names);
    ASSERT_EQ(axes.axes.size(), 2u);
    EXPECT_EQ(axes.axes[0].toString(), QStringLiteral("FontAxis(wght, 100.0\u2026400.0\u2026900.0)"));
    EXPECT_EQ(axes.axes[1].tag, "wdth");
    ASSERT_EQ(axes.instances.size(), 2u);
    EXPECT_EQ(axes.instances[0].toString(), "NamedInstance(Bold, {wdth: 100.0, wght: 700.0})");
    EXPECT_EQ(axes.instances[1].name, std::nullopt);
    EXPECT_EQ(axes.instances[1].coordinates.value("wdth"), 75);
}

TEST(FontVariationAxes, Normalizes)
{
    const QByteArray file = fvarTable();
    const FontVariationAxes axes(FontReader(file), 0, std::nullopt, names);
    struct Case {
        const char *name;
        QMap<QString, double> variations;
        std::vector<double> coordinates;
    };
    for (const Case &c : std::vector<Case>{
             {"default", {}, {0, 0}},
             {"halfway up", {{"wght", 650}}, {0.5, 0}},
             {"clamped above", {{"wght", 1000}}, {1, 0}},
             {"minimum", {{"wght", 100}}, {-1, 0}},
             {"below the default", {{"wght", 250}, {"wdth", 75}}, {-0.5, -0.5}},
             {"above a maximum at the default", {{"wdth", 150}}, {0, 0}},
             {"unknown axis", {{"opsz", 12}}, {0, 0}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(axes.normalize(c.variations), c.coordinates);
    }
    EXPECT_EQ(axes.defaultNormalized(0, 650), 8192);
}

TEST(FontVariationAxes, SegmentMaps)
{
    // Axis 0: (-1 -> -1, 0 -> 0, 0.5 -> 0.8, 1 -> 1); axis 1: no pairs.
    Bytes avar;
    avar.u16(1).u16(0).u16(0).u16(2);
    avar.u16(4).i16(-16384).i16(-16384).i16(0).i16(0).i16(8192).i16(13107).i16(16384).i16(16384);
    avar.u16(0);
    QByteArray file = fvarTable();
    const std::int64_t avarAt = file.size();
    file += avar.data;
    const FontVariationAxes axes(FontReader(file), 0, avarAt, names);
    EXPECT_EQ(axes.avar(0, 4096), 6554);
    EXPECT_EQ(axes.avar(0, 8192), 13107);
    EXPECT_EQ(axes.avar(0, -8192), -8192);
    EXPECT_EQ(axes.avar(1, 4096), 4096);
    EXPECT_EQ(axes.normalize({{"wght", 525}}), (std::vector<double>{6554 / 16384.0, 0}));

    // An 'avar' for a different number of axes is ignored.
    Bytes other;
    other.u16(1).u16(0).u16(0).u16(1).u16(1).i16(0).i16(100);
    QByteArray mismatched = fvarTable();
    mismatched += other.data;
    const FontVariationAxes ignored(FontReader(mismatched), 0, avarAt, names);
    EXPECT_EQ(ignored.avar(0, 4096), 4096);
}

TEST(FontVariationAxes, VersionTwoStepVariesTheCoordinates)
{
    // One axis (0, 0, 1000); 'avar' version 2 with an empty segment map, no
    // axis index map and a store moving the axis by 100 units at its peak.
    Bytes fvar;
    fvar.u16(1).u16(0).u16(16).u16(2).u16(1).u16(20).u16(0).u16(8);
    fvar.tag("wght");
    fixed(fixed(fixed(fvar, 0), 0), 1000).u16(0).u16(256);
    Bytes avar;
    avar.u16(2).u16(0).u16(0).u16(1).u16(0).u32(0).u32(18).raw(oneRegionStore(100));
    QByteArray file = fvar.data;
    const std::int64_t avarAt = file.size();
    file += avar.data;
    const FontVariationAxes axes(FontReader(file), 0, avarAt, names);
    EXPECT_EQ(axes.normalize({{"wght", 500}}), (std::vector<double>{(8192 + 50) / 16384.0}));
    EXPECT_EQ(axes.normalize({}), (std::vector<double>{0}));
    EXPECT_EQ(axes.normalize({{"wght", 1000}}), (std::vector<double>{1}));
}

TEST(ItemVariationStore, RegionScalarsAndDeltas)
{
    const QByteArray file = oneRegionStore(100);
    for (auto [coordinate, scalar] : std::vector<std::pair<double, double>>{{0.5, 0.5}, {-0.5, 0}, {1, 1}}) {
        SCOPED_TRACE(coordinate);
        const ItemVariationStore store(FontReader(file), 0, {coordinate});
        EXPECT_EQ(store.regionScalars(0), std::vector<double>{scalar});
        EXPECT_EQ(store.delta(0), 100 * scalar);
        EXPECT_EQ(store.delta(0xFFFFFFFFu), 0);
        EXPECT_EQ(store.delta(1), 0);
        EXPECT_EQ(store.delta(1u << 16), 0);
    }
    EXPECT_EQ(ItemVariationStore(FontReader(file), 0, {}).delta(0), 0);
}

TEST(DeltaSetIndexMaps, Entries)
{
    Bytes map;
    map.u8(0).u8(0x11).u16(2).u16(0x0005).u16(0x000D);
    EXPECT_EQ(deltaSetIndex(FontReader(map.data), 0, 1), (3u << 16) | 1u);
    EXPECT_EQ(deltaSetIndex(FontReader(map.data), 0, 0), (1u << 16) | 1u);
    // Items past the end use the last entry.
    EXPECT_EQ(deltaSetIndex(FontReader(map.data), 0, 9), (3u << 16) | 1u);
    Bytes wide;
    wide.u8(1).u8(0x00).u32(1).u8(0x07);
    EXPECT_EQ(deltaSetIndex(FontReader(wide.data), 0, 0), (3u << 16) | 1u);
    Bytes empty;
    empty.u8(0).u8(0x11).u16(0);
    EXPECT_EQ(deltaSetIndex(FontReader(empty.data), 0, 0), 0xFFFFFFFFu);
}
