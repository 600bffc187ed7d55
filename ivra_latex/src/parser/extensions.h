#pragma once

// Where the emulations of LaTeX packages plug into the parser: the merged
// macro map of the enabled extensions, the fallback map consulted last, and
// the names of every extension command for suggestions.  The package
// library installs its services once, before the first parse; until then
// every map is empty.

#include "ivra_latex/src/macros/macro.h"
#include "ivra_latex/src/options.h"

#include <QStringList>

#include <functional>

namespace ivra::latex {

struct ExtensionServices {
    // The macro map of the enabled extensions (LatexExtension bits).
    std::function<MacroMapPtr(int extensions, const PhysicsOptions &physics)> extensionMacros;
    // Package-emulation macros serving as fallbacks, built once.
    std::function<MacroMapPtr()> fallbackMacros;
    // Every mhchem, siunitx and physics command, enabled or not.
    std::function<QStringList()> allExtensionCommands;
};

// Installs the services; the parser's tables built from them follow an
// installation made after earlier parses too.
void installExtensionServices(ExtensionServices services);
// Counts installations, so tables built from the services know when to
// build again.
int extensionServicesGeneration();

// Cached by the enabled names and the physics flags; registered as fixed.
MacroMapPtr extensionMacros(int extensions, const PhysicsOptions &physics);
MacroMapPtr fallbackMacros();
QStringList allExtensionCommands();

} // namespace ivra::latex
