#pragma once

// The canonical normalisation data of Unicode 16.0.0 (generated into
// nfc_data.cpp by tools/unicode_gen).

#include <cstdint>

namespace ivra::latex::nfcdata {

struct CccEntry {
    uint32_t codePoint;
    uint32_t combiningClass;
};

// second == 0 marks a singleton decomposition.
struct DecompositionEntry {
    uint32_t codePoint;
    uint32_t first;
    uint32_t second;
};

struct CompositionEntry {
    uint32_t first;
    uint32_t second;
    uint32_t composite;
};

extern const CccEntry kCombiningClasses[];
extern const int kCombiningClassesCount;
extern const DecompositionEntry kDecompositions[];
extern const int kDecompositionsCount;
extern const CompositionEntry kCompositions[];
extern const int kCompositionsCount;

} // namespace ivra::latex::nfcdata
