#pragma once

// The commath package as macros: delimiters with an optional size, the
// evaluation bar, derivatives, mixed partial derivatives and cramped laps.
// "\abs", "\norm" and "\eval" serve both commath's form (a size in square
// brackets) and physics' through `commathOrPhysics`.

#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/extensions/physics.h"

namespace ivra::latex::extensions {

// The size keyword of an optional size argument (-1 auto, 0 none, 1..4
// \big..\Bigg): none for size 0, "" for auto, else the keyword.
std::optional<QString> commathSize(const std::optional<MacroArgument> &argument, int fallback);

MacroPtr commathSized(const QString &open, const QString &close, bool bang = false);
MacroPtr commathEval();
MacroPtr commathDerivative(const QString &d, const QString &style = QString());
MacroPtr commathMixed(const QString &frac, bool inner = false);
MacroPtr cramped(const QString &lap);

// Runs `commathMacro` when a closed "[" follows, else the physics command
// of that name.
MacroPtr commathOrPhysics(const QString &name, MacroPtr commathMacro);
// Looks ahead in raw tokens (and puts them all back): true when the "["
// ahead is closed by a "]" at brace depth 0 before any "|".
bool bracketCloses(MacroExpander &expander);

// The commath commands as the package macro table enters them.
PackageTable commathCommands();
// "\abs", "\norm" and "\eval" choosing between commath and physics.
PackageTable overPhysicsFallbacks();

} // namespace ivra::latex::extensions
