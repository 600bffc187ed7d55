#pragma once

// Package commands that keep state in the macro table of the running parse,
// so a setting holds to the end of the TeX group it was made in: intervals
// with configurable fences, colour definitions, and mleftright's wrapped
// \left ... \right pairs.

#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/macro_table.h"
#include "ivra_latex/src/symbols/colors.h"

namespace ivra::latex::extensions {

// The colour a formula defined under a name ("\color@" + name), or none.
std::optional<LatexColor> definedColor(const MacroTable &table, const QString &name);

// "\interval" and its presets ("", "open,", "open left,", "open right,").
MacroPtr interval(const QString &preset);
MacroPtr intervalConfig();
// "\definecolor" (let false) and "\colorlet" (let true).
MacroPtr defineColor(bool let);
MacroPtr mleft();
MacroPtr mleftright();
MacroPtr mleftrightRestore();

} // namespace ivra::latex::extensions
