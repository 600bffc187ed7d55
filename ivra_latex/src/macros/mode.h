#pragma once

namespace ivra::latex {

// The parser's mode.
enum class Mode { math, text };

} // namespace ivra::latex
