#pragma once

// Math characters named by number: \mathchar, \delimiter, \mathaccent and
// \radical with numeric codes, turned into ordinary tokens after the
// classic Computer Modern fonts.

#include "ivra_latex/src/macros/macro.h"

#include <optional>

namespace ivra::latex {

// "\mathchar", "\delimiter", "\mathaccent", "\radical"; built once.
const MacroMap &mathCharMacros();

// The tokens for a math code (class << 12 | family << 8 | position); empty
// when the code has no glyph.  Every token carries `span`.
TokenList mathCharTokens(qint64 code, SourceSpan span);

// The glyph text at a font position, or none.
std::optional<QString> mathGlyph(int family, int position);

} // namespace ivra::latex
