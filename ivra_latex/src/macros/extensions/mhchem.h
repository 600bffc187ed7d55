#pragma once

// The mhchem package: chemical formulas and equations in its compact
// notation ("2H2O", "SO4^2-", "A + B ->[heat] C") and physical quantities
// ("1.2e3 kJ//mol") rewritten, as text, into ordinary LaTeX math that the
// parser then reads.  The converters are pure functions of their text.
//
// `ceToTex` cuts its text into chunks (characters, blanks, $math$, brace
// groups and commands with their brace groups), the chunks into words at
// blanks outside square brackets, and runs each word through a small state
// machine.  Brace contents, parenthesised groups, arrow labels and \frac
// parts are converted again on their own; below `kMaxChemNesting` levels of
// such nesting the rest is written as it stands (and the commands report a
// warning), so hostile nesting neither overflows the stack nor takes long.

#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/extensions/physics.h"

#include <QString>

namespace ivra::latex::extensions {

inline constexpr int kMaxChemNesting = 128;

// One formula text in mhchem notation as LaTeX math text.
QString ceToTex(const QString &text);
// A physical quantity (number and unit) as LaTeX math text.
QString puToTex(const QString &text);
// The argument of \ce: split at alignment marks ("&", "\\" with an optional
// "[...]") outside braces and math, each piece converted in a brace group.
QString ceAligned(const QString &text);
// \cesplit: `pairs` is a sequence of brace groups taken two by two
// (pattern, replacement); `text` is converted piecewise with the
// replacement written where its pattern occurs.  At most
// `kMaxCesplitPairs` pairs are used.
inline constexpr int kMaxCesplitPairs = 256;
QString ceSplit(const QString &pairs, const QString &text);
// The LaTeX text of a bond key ("-", "=", "#", "~", ...); the single bond
// for an unknown key.
QString bondText(const QString &key);

// The 13 mhchem commands, built once and registered as fixed.
const PackageTable &mhchem();

} // namespace ivra::latex::extensions
