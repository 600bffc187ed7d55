#pragma once

// What the classic Computer Modern math fonts hold at each position
// (generated into mathchar_data.cpp by tools/symbol_gen).

namespace ivra::latex::mathchardata {

struct PositionRow {
    int position;
    const char16_t *glyph;
};

// Families 0, 1 and 2: 128 positions each, null where there is no glyph.
extern const char16_t *const kCmr[128];
extern const char16_t *const kCmmi[128];
extern const char16_t *const kCmsy[128];
// Family 3: only the listed positions.
extern const PositionRow kCmex[];
extern const int kCmexCount;
// Key family * 256 + position -> accent command.
extern const PositionRow kMathAccents[];
extern const int kMathAccentsCount;

} // namespace ivra::latex::mathchardata
