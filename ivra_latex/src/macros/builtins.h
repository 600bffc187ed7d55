#pragma once

// The process-wide map of built-in macro definitions given to every parse:
// the TeX primitives, the xparse commands, the math-code commands, the
// definition commands, the routines and the LaTeX, amsmath and plain-TeX
// conveniences (spacing, dots, logos, bra-ket notation, named colours).

#include "ivra_latex/src/macros/macro.h"

#include <QStringList>

namespace ivra::latex {

// Built once, never changed.
const MacroMapPtr &builtinMacros();
// Its 312 names in insertion order.
const QStringList &builtinMacroNames();

} // namespace ivra::latex
