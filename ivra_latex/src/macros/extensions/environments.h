#pragma once

// Commands and environments a formula defines while it is parsed: new
// extensible arrows ("\newextarrow"), "\newcases" (a cases-like
// environment from two column templates) and "\newgathered" (a gathered-like
// one with text around every line).  A replacement \begin knows the
// environments of the current TeX group, collects a body up to its matching
// \end, splits it into rows and lets the environment's handler turn them into
// an array or gathered environment that the parser reads.

#include "ivra_latex/src/macros/extensions/extensions.h"

namespace ivra::latex::extensions {

// Turns the rows of a body (at least one) and the separators between them
// into output pieces.
using EnvironmentHandler =
    std::function<OutItems(MacroExpander &, const Token &, const std::vector<TokenList> &, const std::vector<TokenList> &)>;

MacroPtr defineCases();
// "\newextarrow" (unicode false: the arrow named by the body's commands) and
// "\Newextarrow" (the arrow given as a code point).
MacroPtr newExtArrow(bool unicode);
MacroPtr defineGathered();

// Installs a user environment for the rest of the current group.
void defineEnvironment(MacroExpander &expander, const QString &name, EnvironmentHandler handler);

// The tokens without the spaces at both ends.
TokenList trimmedTokens(const TokenList &tokens);
// Every token a space (also for none).
bool blank(const TokenList &tokens);

} // namespace ivra::latex::extensions
