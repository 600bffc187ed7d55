#pragma once

// The Line_Break class table of Unicode 13.0 (generated into
// linebreak_data.cpp by tools/linebreak_gen).  kRanges holds kRangeCount
// pairs of (first code point of a range, class index), sorted by code point;
// the first range starts at U+0000 and each runs up to the next one's start.

#include <cstdint>

namespace ivra::latex::linebreakdata {

extern const int32_t kRanges[];
extern const int kRangeCount;

} // namespace ivra::latex::linebreakdata
