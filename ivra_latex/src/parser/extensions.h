#pragma once

// Where the emulations of LaTeX packages plug into the parser: the merged
// macro map of the enabled extensions, the fallback map consulted last, and
// the names of every extension command for suggestions.  The package
// library hands them over as one `PackageEmulations` object that a parse's
// options carry (`ParseOptions::packages`); without one every map is empty.
// The tables the parser derives from the emulations are kept with them.

#include "ivra_latex/src/macros/macro.h"
#include "ivra_latex/src/options.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace ivra::latex {

struct PackageEmulations {
    // The macro map of the enabled extensions (LatexExtension bits).
    std::function<MacroMapPtr(int extensions, const PhysicsOptions &physics)> extensionMacros;
    // Package-emulation macros serving as fallbacks, built once.
    std::function<MacroMapPtr()> fallbackMacros;
    // Every mhchem, siunitx and physics command, enabled or not.
    std::function<QStringList()> allExtensionCommands;
    // The names of the fallback macros in the order they are defined (the
    // map above keeps no order).
    std::function<QStringList()> fallbackNames;

    // Built on first use by the functions below and commands.cpp.
    struct Derived {
        QHash<QString, MacroMapPtr> extensionMaps;
        std::optional<MacroMapPtr> parserFallbacks;
        std::optional<QStringList> commandNames;
        std::optional<QSet<QString>> commandNameSet;
    };
    mutable Derived derived;
};

// The emulations of these options, or an empty set of them.
const PackageEmulations &packagesOf(const ParseOptions &options);

// Cached by the enabled names and the physics flags; registered as fixed.
MacroMapPtr extensionMacros(const PackageEmulations &packages, int extensions, const PhysicsOptions &physics);
MacroMapPtr fallbackMacros(const PackageEmulations &packages);
QStringList allExtensionCommands(const PackageEmulations &packages);
QStringList fallbackNames(const PackageEmulations &packages);

} // namespace ivra::latex
