#pragma once

// The commands of many smaller LaTeX packages (amsmath and mathtools extras,
// superscript accents, colon relations, accents and bold, medium-size math,
// commath, tensor and nuclide notation, theorem symbols, symbols assembled
// from pieces, empheq delimiters, general commands), and the computed ones
// among them whose output depends on their arguments.

#include "ivra_latex/src/macros/extensions/physics.h"

namespace ivra::latex::extensions {

// The package macro table, built once and registered as fixed.
const PackageTable &packageMacros();

// The computed commands, one builder each.
MacroPtr bigStrut();
MacroPtr arrowBetweenLines();
MacroPtr aboxed();
MacroPtr xmathStrut();
MacroPtr moveEqLeft();
MacroPtr mathMakeBox();
MacroPtr indices();
MacroPtr tensor();
MacroPtr nuclide();
MacroPtr sVert();
MacroPtr unitFraction();
MacroPtr columnColor();
MacroPtr difsFraction();
MacroPtr unicodeCharacter();
MacroPtr toggle();

// Every index on an empty base of its own: "^a_b" becomes "{}^{a}{}_{b}".
TokenList staggered(const TokenList &tokens);

} // namespace ivra::latex::extensions
