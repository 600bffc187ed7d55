/*
 * Evaluates variation data at a position in a font's design space. FontVariationAxes reads axes,
 * instances and segment maps once in its constructor; normalize() then takes user values through
 * defaultNormalized, avar and, where there is an avar store, an ItemVariationStore delta per axis.
 * The store reads its tables when asked: delta() splits an index into a block and a row, and
 * weights the row's numbers by regionScalar. Scalars can be cached because the coordinates are
 * fixed at construction.
 */
#include "ivra_latex/src/font/variations.h"

#include "ivra_latex/src/font/path.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ivra::latex {

ItemVariationStore::ItemVariationStore(FontReader reader, std::int64_t offset, std::vector<double> coordinates)
    : reader_(reader), offset_(offset), coordinates_(std::move(coordinates))
{
}

std::int64_t ItemVariationStore::regions() const
{
    if (!regions_) {
        regions_ = offset_ + reader_.u32(offset_ + 2);
    }
    return *regions_;
}

int ItemVariationStore::dataCount() const
{
    if (!dataCount_) {
        dataCount_ = int(reader_.u16(offset_ + 6));
    }
    return *dataCount_;
}

int ItemVariationStore::regionCount(int dataIndex) const
{
    if (dataIndex < 0 || dataIndex >= dataCount()) {
        return 0;
    }
    const std::int64_t data = offset_ + reader_.u32(offset_ + 8 + 4 * std::int64_t(dataIndex));
    return int(reader_.u16(data + 4));
}

// The returned reference stays good when later blocks are added, because std::unordered_map does
// not move its elements on insertion. At empty coordinates the list still has one entry per
// region, each 0.
const std::vector<double> &ItemVariationStore::regionScalars(int dataIndex) const
{
    auto found = scalarLists_.find(dataIndex);
    if (found != scalarLists_.end()) {
        return found->second;
    }
    const int count = regionCount(dataIndex);
    std::vector<double> scalars(std::size_t(count), 0.0);
    if (!coordinates_.empty()) {
        const std::int64_t data = offset_ + reader_.u32(offset_ + 8 + 4 * std::int64_t(dataIndex));
        for (int j = 0; j < count; ++j) {
            scalars[std::size_t(j)] = regionScalar(int(reader_.u16(data + 6 + 2 * j)));
        }
    }
    return scalarLists_.emplace(dataIndex, std::move(scalars)).first->second;
}

// Multiplies one factor per axis into the region's weight. A region number past the list weighs 0,
// and an axis beyond the given coordinates counts as being at 0, its default.
double ItemVariationStore::regionScalar(int region) const
{
    auto found = scalars_.find(region);
    if (found != scalars_.end()) {
        return *found;
    }
    const std::int64_t list = regions();
    const int axisCount = int(reader_.u16(list));
    const int regionCount = int(reader_.u16(list + 2));
    double scalar = 0;
    if (region < regionCount) {
        scalar = 1;
        for (int i = 0; i < axisCount; ++i) {
            const double c = std::size_t(i) < coordinates_.size() ? coordinates_[std::size_t(i)] : 0.0;
            const std::int64_t at = list + 4 + 6 * (std::int64_t(region) * axisCount + i);
            const double start = reader_.i16(at) / 16384.0;
            const double peak = reader_.i16(at + 2) / 16384.0;
            const double end = reader_.i16(at + 4) / 16384.0;
            double factor;
            // The order of these tests matters: an axis with peak 0 has no say, and a coordinate
            // of 0 gives 0 before malformed or zero-crossing ranges are let through with 1.
            if (peak == 0 || c == peak) {
                factor = 1;
            } else if (c == 0) {
                factor = 0;
            } else if (start > peak || peak > end || (start < 0 && 0 < end)) {
                factor = 1;
            } else if (start < c && c < end) {
                // Rises from start to peak and falls to end: for 0, 0.5, 1 both c = 0.25 and c =
                // 0.75 give 0.5. With c strictly between start and end and not at the peak, the
                // divisor used is never 0.
                factor = c >= peak ? (end - c) / (end - peak) : (c - start) / (peak - start);
            } else {
                factor = 0;
            }
            scalar *= factor;
            if (scalar == 0) {
                break;
            }
        }
    }
    scalars_.insert(region, scalar);
    return scalar;
}

double ItemVariationStore::delta(std::uint32_t index) const
{
    if (index == 0xFFFFFFFFu || coordinates_.empty()) {
        return 0;
    }
    // 0x00020005 means row 5 of block 2.
    const int outer = int(index >> 16);
    const int inner = int(index & 0xFFFF);
    if (outer >= dataCount()) {
        return 0;
    }
    const std::int64_t d = offset_ + reader_.u32(offset_ + 8 + 4 * std::int64_t(outer));
    if (inner >= int(reader_.u16(d))) {
        return 0;
    }
    const std::uint32_t w = reader_.u16(d + 2);
    const bool longWords = (w & 0x8000) != 0;
    const int words = int(w & 0x7FFF);
    const int r = int(reader_.u16(d + 4));
    // A row holds its wide columns first, then the r - words narrow ones: 4 and 2 bytes with the
    // long flag, else 2 and 1. For r = 3 and words = 1 without the flag a row takes 4 bytes, so
    // row 2 begins at d + 6 + 6 + 8 = d + 20.
    const std::int64_t rowSize = longWords ? std::int64_t(words) * 4 + std::int64_t(r - words) * 2
                                           : std::int64_t(words) * 2 + std::int64_t(r - words);
    std::int64_t at = d + 6 + 2 * std::int64_t(r) + rowSize * inner;
    double sum = 0;
    for (int j = 0; j < r; ++j) {
        double value;
        if (j < words) {
            value = longWords ? reader_.i32(at) : reader_.i16(at);
            at += longWords ? 4 : 2;
        } else {
            value = longWords ? reader_.i16(at) : std::int8_t(std::uint8_t(reader_.u8(at)));
            at += longWords ? 2 : 1;
        }
        if (value != 0) {
            const double s = regionScalar(int(reader_.u16(d + 6 + 2 * j)));
            if (s != 0) {
                sum += s * value;
            }
        }
    }
    return sum;
}

std::uint32_t deltaSetIndex(const FontReader &reader, std::int64_t map, std::uint32_t item)
{
    const std::uint32_t format = reader.u8(map);
    const std::uint32_t entryFormat = reader.u8(map + 1);
    std::uint32_t count;
    std::int64_t entries;
    if (format == 0) {
        count = reader.u16(map + 2);
        entries = map + 4;
    } else {
        count = reader.u32(map + 2);
        entries = map + 6;
    }
    // Must come before count - 1, which would wrap round at 0; delta() answers this index with 0.
    if (count == 0) {
        return 0xFFFFFFFFu;
    }
    // An entry format of 0x13 means 2-byte entries with 4 inner bits, so the entry 0x25 becomes
    // outer 2 and inner 5, or 0x00020005.
    const int size = int((entryFormat >> 4) & 3) + 1;
    const int innerBits = int(entryFormat & 0x0F) + 1;
    const std::uint32_t entry = reader.uN(entries + std::int64_t(std::min(item, count - 1)) * size, size);
    return ((entry >> innerBits) << 16) + (entry & ((1u << innerBits) - 1));
}

QString FontAxis::toString() const
{
    return QStringLiteral("FontAxis(%1, %2\u2026%3\u2026%4)")
        .arg(tag, formatPathNumber(minValue), formatPathNumber(defaultValue), formatPathNumber(maxValue));
}

QString NamedInstance::toString() const
{
    QStringList parts;
    // QMap iterates by key, so the text lists coordinates by tag, not in axis order.
    for (auto it = coordinates.constBegin(); it != coordinates.constEnd(); ++it) {
        parts << it.key() + QStringLiteral(": ") + formatPathNumber(it.value());
    }
    return QStringLiteral("NamedInstance(%1, {%2})")
        .arg(name.value_or(QStringLiteral("null")), parts.join(QStringLiteral(", ")));
}

FontVariationAxes::FontVariationAxes(FontReader reader, std::int64_t fvarOffset,
                                     std::optional<std::int64_t> avarOffset, const NameOf &nameOf)
    : reader_(reader)
{
    const std::int64_t f = fvarOffset;
    const std::int64_t axesAt = f + reader.u16(f + 4);
    const int axisCount = int(reader.u16(f + 8));
    const std::int64_t axisSize = reader.u16(f + 10);
    const int instanceCount = int(reader.u16(f + 12));
    const std::int64_t instanceSize = reader.u16(f + 14);
    // Each axis needs its bytes: a damaged count fails at the file's end.
    reader.check(axesAt, axisSize * axisCount);
    axes.reserve(std::size_t(axisCount));
    for (int k = 0; k < axisCount; ++k) {
        // Records are stepped by the size the table states, so records longer than the fields read
        // here still line up.
        const std::int64_t a = axesAt + k * axisSize;
        axes.push_back({reader.tag(a), reader.fixed(a + 4), reader.fixed(a + 8), reader.fixed(a + 12)});
    }
    const std::int64_t instancesAt = axesAt + axisCount * axisSize;
    reader.check(instancesAt, instanceSize * instanceCount);
    for (int j = 0; j < instanceCount; ++j) {
        const std::int64_t at = instancesAt + j * instanceSize;
        NamedInstance instance;
        instance.name = nameOf ? nameOf(int(reader.u16(at))) : std::nullopt;
        for (int i = 0; i < axisCount; ++i) {
            instance.coordinates.insert(axes[std::size_t(i)].tag, reader.fixed(at + 4 + 4 * i));
        }
        instances.push_back(std::move(instance));
    }
    if (!avarOffset) {
        return;
    }
    const std::int64_t v = *avarOffset;
    // Leaving here keeps segmentMaps_ empty and avarStore_ unset, so avar() returns its input and
    // normalize() adds no variation step.
    if (int(reader.u16(v + 6)) != axisCount) {
        return;
    }
    std::int64_t at = v + 8;
    std::vector<std::vector<std::pair<int, int>>> maps;
    for (int i = 0; i < axisCount; ++i) {
        const std::int64_t pairs = reader.u16(at);
        reader.check(at + 2, 4 * pairs);
        std::vector<std::pair<int, int>> map;
        map.reserve(std::size_t(pairs));
        for (std::int64_t p = 0; p < pairs; ++p) {
            map.emplace_back(reader.i16(at + 2 + 4 * p), reader.i16(at + 4 + 4 * p));
        }
        maps.push_back(std::move(map));
        at += 2 + 4 * pairs;
    }
    // The two version 2 offsets follow the last segment map, a place known only after the maps
    // have been walked; an offset of 0 means absent.
    if (reader.u16(v) == 2) {
        const std::uint32_t indexMap = reader.u32(at);
        const std::uint32_t store = reader.u32(at + 4);
        if (indexMap != 0) axisIndexMap_ = v + indexMap;
        if (store != 0) avarStore_ = v + store;
    }
    segmentMaps_ = std::move(maps);
}

// Maps minimum, default and maximum to -16384, 0 and 16384, each side on its own scale. With 100,
// 400, 900 the value 650 gives 250 / 500 = 0.5, or 8192, and 250 gives -8192. Values outside the
// range are clamped first. The axis index is not checked, so it must be below axes.size().
int FontVariationAxes::defaultNormalized(int axis, std::optional<double> value) const
{
    if (!value) {
        return 0;
    }
    const FontAxis &a = axes[std::size_t(axis)];
    const double u = std::clamp(*value, std::min(a.minValue, a.maxValue), std::max(a.minValue, a.maxValue));
    double x = 0;
    if (u < a.defaultValue) {
        x = a.defaultValue == a.minValue ? 0 : (u - a.defaultValue) / (a.defaultValue - a.minValue);
    } else if (u > a.defaultValue) {
        x = a.maxValue == a.defaultValue ? 0 : (u - a.defaultValue) / (a.maxValue - a.defaultValue);
    }
    return roundedUnits(x * 16384);
}

// Interpolates linearly between the axis's pairs; beyond them the shift of the nearest end pair
// applies. With (0, 0), (8192, 4096), (16384, 16384) the input 4096 gives 2048, and 12288 gives
// 4096 + 4096 * 12288 / 8192 = 10240. An axis without pairs keeps its value.
int FontVariationAxes::avar(int axis, int n) const
{
    if (std::size_t(axis) >= segmentMaps_.size() || segmentMaps_[std::size_t(axis)].empty()) {
        return n;
    }
    const std::vector<std::pair<int, int>> &m = segmentMaps_[std::size_t(axis)];
    if (m.size() == 1 || n <= m[0].first) {
        return n - m[0].first + m[0].second;
    }
    // k becomes the upper pair of the segment holding n, with the last pair as the fallback.
    std::size_t k = m.size() - 1;
    for (std::size_t i = 1; i + 1 < m.size(); ++i) {
        if (n <= m[i].first) {
            k = i;
            break;
        }
    }
    if (n >= m[k].first) {
        return n - m[k].first + m[k].second;
    }
    if (m[k - 1].first == m[k].first) {
        return m[k - 1].second;
    }
    return roundedUnits((m[k - 1].second + double(n - m[k - 1].first) * (m[k].second - m[k - 1].second) /
                                                    (m[k].first - m[k - 1].first)));
}

std::vector<double> FontVariationAxes::normalize(const QMap<QString, double> &variations) const
{
    std::vector<int> units;
    units.reserve(axes.size());
    for (std::size_t i = 0; i < axes.size(); ++i) {
        auto found = variations.constFind(axes[i].tag);
        const std::optional<double> value =
            found == variations.constEnd() ? std::nullopt : std::optional<double>(*found);
        units.push_back(std::clamp(avar(int(i), defaultNormalized(int(i), value)), -16384, 16384));
    }
    std::vector<double> coordinates;
    coordinates.reserve(units.size());
    for (int n : units) coordinates.push_back(n / 16384.0);
    if (!avarStore_) {
        return coordinates;
    }
    // The store is evaluated at the mapped coordinates of all axes, before any variation step, so
    // one axis's delta does not affect another's.
    const ItemVariationStore store(reader_, *avarStore_, coordinates);
    std::vector<double> varied;
    varied.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Without a map the axis number itself is the combined index: block 0, row i.
        const std::uint32_t index =
            axisIndexMap_ ? deltaSetIndex(reader_, *axisIndexMap_, std::uint32_t(i)) : std::uint32_t(i);
        // Deltas count in units of 1/16384: 8192 with a delta of 1638.4 becomes 9830. flooredUnits
        // keeps the sum from overflowing, and the clamp below brings it back into [-1, 1].
        const int n = units[i] + flooredUnits(store.delta(index));
        varied.push_back(std::clamp(n, -16384, 16384) / 16384.0);
    }
    return varied;
}

} // namespace ivra::latex
