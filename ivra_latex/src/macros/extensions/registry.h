#pragma once

// The entrance to the package emulations: the macro map of the optional
// packages a parse enables, the fallback map of package commands that are
// always available when nothing else defines them, and the names of every
// optional package command (for suggestions).  Every map is built once per
// process and registered with the macro engine as never changing.  A parse
// uses them when its options carry `packageEmulations()`.

#include "ivra_latex/src/macros/extensions/physics.h"
#include "ivra_latex/src/options.h"

namespace ivra::latex::extensions {

// The merged map of the enabled extensions (LatexExtension bits); the same
// object for the same extensions and physics flags.
MacroMapPtr extensionMacros(int extensions, const PhysicsOptions &physics);
// The physics map for these flags (the flags only tell cache entries apart).
MacroMapPtr physicsFor(const PhysicsOptions &options);
// Every command name of the optional packages, enabled or not, in table
// order (physics included, so a mistyped physics command gets a suggestion).
QStringList allExtensionCommands();
// The fallback map: the package commands, physics without the names the
// core or the parser keeps ("\div", "\Re", "\Im", "\qty", "\bra", "\ket",
// "\braket"), the commath-or-physics commands, operator names and the
// further commands of many small packages.
MacroMapPtr fallbackMacros();
// Its names in insertion order.
const QStringList &fallbackNames();
// The three for the parser, one object per process: what
// `ParseOptions::packages` takes.
std::shared_ptr<const PackageEmulations> packageEmulations();
// `options` with the package emulations, as the application parses.
ParseOptions withPackageEmulations(ParseOptions options);

} // namespace ivra::latex::extensions
