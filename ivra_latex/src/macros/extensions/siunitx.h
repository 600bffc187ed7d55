#pragma once

// The siunitx commands: converters that read their arguments as text and
// print numbers under the settings in force (with an optional options
// argument for one command), and the declarations that change the settings
// until the end of the current group (\sisetup, \DeclareSIUnit, ...).

#include "ivra_latex/src/macros/extensions/physics.h"
#include "ivra_latex/src/macros/extensions/siunitx_options.h"

#include <functional>

namespace ivra::latex::extensions {

// Notes a converter leaves for its command.
struct SiNotes {
    bool unprocessed = false;  // a number too long to process was printed as parsed
};

// (settings, argument texts, pre-unit text or none, notes) -> LaTeX text.
using SiConverter =
    std::function<QString(const SiOptions &, const QStringList &, const std::optional<QString> &, SiNotes &)>;
// (settings in force, argument texts, optional argument text or none) -> new settings.
using SiDeclaration = std::function<SiOptions(const SiOptions &, const QStringList &, const std::optional<QString> &)>;

// A converter command: [options] and `count` arguments (a pre-unit in
// brackets before the second with `preUnit`); the result in a group.
MacroPtr siCommand(int count, SiConverter convert, bool preUnit = false);
// A declaration command: [option] when `option`, then `count` arguments.
MacroPtr siDeclare(int count, SiDeclaration declare, bool option = false);

// The siunitx command table, built once and registered as fixed.
const PackageTable &siunitx();

} // namespace ivra::latex::extensions
