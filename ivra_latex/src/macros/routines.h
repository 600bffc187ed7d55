#pragma once

// Built-in routines too irregular for a fixed body: \show, \message,
// \errmessage, \expandafter, \noexpand.

#include "ivra_latex/src/macros/macro.h"

namespace ivra::latex {

void addRoutineMacros(MacroMap &map);

} // namespace ivra::latex
