#pragma once

// Font variations: the item variation store through which every varied value
// goes ('HVAR' advances, 'MVAR' metrics, MATH values through the 'GDEF'
// store, feature-variation conditions, CFF2 blends), delta-set index maps, and
// the axes of 'fvar' with the mappings of 'avar' that turn user-space axis
// values into normalised coordinates.  A store at empty coordinates (a font
// at its default position) gives 0 for every delta.

#include "ivra_latex/src/font/reader.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <functional>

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

// A delta-set index map at an absolute offset: the combined index (outer <<
// 16 | inner) of an item; the last entry serves items past the end, and an
// empty map gives 0xFFFFFFFF.
std::uint32_t deltaSetIndex(const FontReader &reader, std::int64_t map, std::uint32_t item);

// One design axis of a variable font, in user space.
struct FontAxis {
    QString tag;
    double minValue = 0;
    double defaultValue = 0;
    double maxValue = 0;
    // "FontAxis(wght, 100.0…400.0…900.0)".
    QString toString() const;
};

struct NamedInstance {
    std::optional<QString> name;
    QMap<QString, double> coordinates;
    // "NamedInstance(Bold, {wght: 700.0})".
    QString toString() const;
};

// The axes and named instances of 'fvar' with the axis mappings of 'avar'
// (version 2's variation step included): turns user-space axis values into
// normalised coordinates.
class FontVariationAxes {
public:
    using NameOf = std::function<std::optional<QString>(int)>;
    // 'avar' is read only when `avarOffset` is given; an 'avar' whose axis
    // count differs from that of 'fvar' is ignored.
    FontVariationAxes(FontReader reader, std::int64_t fvarOffset, std::optional<std::int64_t> avarOffset,
                      const NameOf &nameOf);

    std::vector<FontAxis> axes;
    std::vector<NamedInstance> instances;

    // One coordinate per axis in [-1, 1], for values by axis tag (an axis
    // left out stays at its default).
    std::vector<double> normalize(const QMap<QString, double> &variations) const;
    // F2Dot14 units before and after the segment map.
    int defaultNormalized(int axis, std::optional<double> value) const;
    int avar(int axis, int value) const;

private:
    FontReader reader_;
    std::vector<std::vector<std::pair<int, int>>> segmentMaps_;
    std::optional<std::int64_t> axisIndexMap_;
    std::optional<std::int64_t> avarStore_;
};

} // namespace ivra::latex
