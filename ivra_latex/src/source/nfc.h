#pragma once

// Unicode Normalization Form C with an offset map back to the input.
//
// The normaliser is self-contained: its tables are the canonical
// normalisation data of Unicode 16.0.0, built on first use.

#include "ivra_latex/src/source/offset_map.h"

#include <QString>

#include <vector>

namespace ivra::latex {

struct NfcResult {
    QString text;
    OffsetMap map;  // output position -> input position
};

// The NFC form of the text and the map from its positions to the input's.
// Text without a code unit above U+02FF is returned unchanged with an empty
// map after one scan.
NfcResult toNfc(const QString &text);

// The full canonical decomposition of a code point (recursive, Hangul by
// arithmetic), in decomposition order, without reordering.  A code point
// without one gives a list of itself.
std::vector<char32_t> canonicalDecomposition(char32_t codePoint);

// The canonical combining class (0 for starters and unknown code points).
int canonicalCombiningClass(char32_t codePoint);

namespace detail {
// toNfc with the working chunk size given (the result never depends on it).
NfcResult toNfcInChunks(const QString &text, qsizetype chunk);
} // namespace detail

// Sizes of the three normalisation tables.
struct NfcTableSizes {
    int combiningClasses = 0;
    int decompositions = 0;
    int singletons = 0;
    int compositions = 0;
};
NfcTableSizes nfcTableSizes();

} // namespace ivra::latex
