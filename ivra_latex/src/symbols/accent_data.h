#pragma once

// The accent and named-colour tables (generated into accent_data.cpp by
// tools/symbol_gen).

#include <cstdint>

namespace ivra::latex::accentdata {

struct AccentRow {
    const char16_t *name;
    const char16_t *accent;
    bool stretchy;
    bool under;
    bool text;
    bool math;
};

struct ColorRow {
    const char16_t *name;
    uint32_t rgb;
};

extern const AccentRow kAccents[];
extern const int kAccentsCount;
extern const ColorRow kDvipsColors[];
extern const int kDvipsColorsCount;
extern const ColorRow kCssColors[];
extern const int kCssColorsCount;

} // namespace ivra::latex::accentdata
