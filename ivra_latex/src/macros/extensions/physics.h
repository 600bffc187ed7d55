#pragma once

// The physics package as macros: automatically sized brackets and
// quantities, Dirac notation, derivatives, matrices and their generators,
// operators with bracketed arguments, vectors, the evaluation bar and the
// spaced text words.

#include "ivra_latex/src/macros/extensions/extensions.h"

#include <QStringList>

namespace ivra::latex::extensions {

// A package's macros with their names in insertion order.
struct PackageTable {
    QStringList names;
    MacroMapPtr map;
};

// The sizing command of the flags of "t\big t\Big t\bigg t\Bigg" at
// positions first .. first + 3 (the first true one), or none.
std::optional<QString> bigSize(const Args &args, std::size_t first);

// Bracket builders shared with other packages.
OutItems braces(bool star, const std::optional<QString> &size, const QString &open, const QString &close,
                const OutItems &body);
OutItems fbraces(bool smash, const std::optional<QString> &size, const QString &open, const QString &close,
                 const QString &op, const OutItems &body);
OutItems argParens(const OutItems &items);
MacroPtr bracesCommand(const QString &open, const QString &close);
MacroPtr pairCommand(const QString &open, const QString &close);
MacroPtr quantity();

// A delimited group of parts separated by middle delimiters.
OutItems bk(bool smash, const QString &open, const std::vector<OutItems> &parts, const QStringList &middles,
            const QString &close);

// Matrix sizes read from an argument: an integer (decimal or 0x hex, with
// an optional sign), 1 when it does not read; `dim` holds it to 1..256.
qint64 countOf(const MacroArgument &argument);
int dimOf(const MacroArgument &argument);

// A new physics table (202 commands).
PackageTable physicsCommands();
// The physics table built once for the process and registered as fixed.
const PackageTable &physics();

} // namespace ivra::latex::extensions
