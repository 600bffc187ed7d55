#pragma once

namespace ivra::latex {

// The TeX atom classes, in the order of a math code's class number.
enum class AtomType { ord, op, bin, rel, open, close, punct, inner };

} // namespace ivra::latex
