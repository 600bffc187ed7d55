#pragma once

// The item variation store through which varied font values go.  Fonts are
// read at their default position here, where every delta is 0; the store is
// still needed to know how many regions a blend in CFF2 data carries.

#include "ivra_latex/src/font/reader.h"

#include <QHash>

#include <optional>
#include <unordered_map>
#include <vector>

namespace ivra::latex {

class ItemVariationStore {
public:
    // A store at an absolute offset, evaluated at normalised coordinates (one
    // per axis, each in [-1, 1]).  Reads nothing yet.
    ItemVariationStore(FontReader reader, std::int64_t offset, std::vector<double> coordinates = {});

    const std::vector<double> &coordinates() const { return coordinates_; }

    // The summed delta of a combined index (outer << 16 | inner);
    // 0xFFFFFFFF, empty coordinates or an index out of range give 0.
    double delta(std::uint32_t index) const;
    // Region index count of one item variation data, 0 when out of range.
    int regionCount(int dataIndex) const;
    // The scalar of each region of that data, in its region index order.
    const std::vector<double> &regionScalars(int dataIndex) const;

private:
    std::int64_t regions() const;
    int dataCount() const;
    double regionScalar(int region) const;

    FontReader reader_;
    std::int64_t offset_;
    std::vector<double> coordinates_;
    mutable std::optional<std::int64_t> regions_;
    mutable std::optional<int> dataCount_;
    mutable QHash<int, double> scalars_;
    mutable std::unordered_map<int, std::vector<double>> scalarLists_;
};

} // namespace ivra::latex
