#pragma once

// The process-wide map of built-in macro definitions given to every parse.

#include "ivra_latex/src/macros/macro.h"

namespace ivra::latex {

// Built once, never changed.
const MacroMapPtr &builtinMacros();

} // namespace ivra::latex
