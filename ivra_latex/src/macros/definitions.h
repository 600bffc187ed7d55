#pragma once

// The commands with which a formula defines its own macros: \def and its
// kin, \let, \futurelet, \global, \newcommand and its kin,
// \DeclareMathOperator, the paired-delimiter generators and
// \newcolumntype.  A definition lives in the parse's MacroTable and shadows
// every built-in of the same name for the rest of its group.

#include "ivra_latex/src/macros/expander.h"

namespace ivra::latex {

// True while \edef or \xdef expands its body (\unexpanded reads it).
bool expandingDefinition();

// Gives the name the meaning of the token s, as \let does.
void letTo(MacroExpander &expander, const QString &name, const Token &s, bool global);

// The column type stored by \newcolumntype under "coltype:" + name.
using ColumnType = std::shared_ptr<const TokenMacro>;

void addDefinitionMacros(MacroMap &map);

} // namespace ivra::latex
