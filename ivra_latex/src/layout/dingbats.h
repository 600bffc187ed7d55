#pragma once

// Drawn dingbats: check marks, crosses, a heavy exclamation mark and most
// of the arrows of the Miscellaneous Symbols and Arrows block, which the
// math fonts lack, as filled outlines (painted with the non-zero rule, holes
// running the other way).  Independent of the engine: a code point in, a
// symbol in em at size 1 out, x from the left edge, y down from the
// baseline.  Each symbol is drawn once and kept for the process.

#include "ivra_latex/src/font/path.h"

#include <memory>
#include <vector>

namespace ivra::latex {

struct DrawnSymbol {
    double width = 0;
    double height = 0;
    double depth = 0;
    // Closed outlines of MoveTo, LineTo and ClosePath.
    std::vector<PathCommand> commands;
};

bool isDrawnSymbol(char32_t codePoint);
// The symbol of a code point of the drawn set; null for any other.
std::shared_ptr<const DrawnSymbol> drawnSymbol(char32_t codePoint);

} // namespace ivra::latex
