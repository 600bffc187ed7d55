#include "ivra_latex/src/font/variations.h"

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
            if (peak == 0 || c == peak) {
                factor = 1;
            } else if (c == 0) {
                factor = 0;
            } else if (start > peak || peak > end || (start < 0 && 0 < end)) {
                factor = 1;
            } else if (start < c && c < end) {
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

} // namespace ivra::latex
