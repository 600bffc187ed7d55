#pragma once

// Offset maps from a transformed text back to its input.
//
// The pairs are ordered by output position.  A pair (o, i) says that from
// output position o onwards, input position = output position + (i - o),
// until the next pair; positions before the first pair map to themselves and
// an empty map is the identity.

#include <QtGlobal>

#include <vector>

namespace ivra::latex {

struct OffsetPair {
    qsizetype output = 0;
    qsizetype input = 0;

    bool operator==(const OffsetPair &) const = default;
};

using OffsetMap = std::vector<OffsetPair>;

// Maps one output position through the map.  A pair whose output position
// equals the position already applies to it.
qsizetype mapOffset(const OffsetMap &map, qsizetype position);

} // namespace ivra::latex
