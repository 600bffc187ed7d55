#include "ivra_latex/src/source/offset_map.h"

#include <algorithm>

namespace ivra::latex {

qsizetype mapOffset(const OffsetMap &map, qsizetype position)
{
    // The last pair whose output position is not greater than the position.
    auto it = std::upper_bound(map.begin(), map.end(), position,
                               [](qsizetype p, const OffsetPair &pair) { return p < pair.output; });
    if (it == map.begin())
        return position;
    --it;
    return position + (it->input - it->output);
}

} // namespace ivra::latex
