#pragma once

// Built-in routines too irregular for a fixed body: TeX's \show, \message,
// \errmessage, \expandafter, \noexpand and \char, the kernel's \@ifstar,
// \@ifnextchar and \TextOrMath, \dots, the set brackets, \xspace, the font
// commands, the boxes, \openup and \providecolor.

#include "ivra_latex/src/macros/macro.h"

namespace ivra::latex {

void addRoutineMacros(MacroMap &map);

} // namespace ivra::latex
