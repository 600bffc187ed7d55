#pragma once

// The diffcoeff package: derivative fractions of the families "f" (\diff,
// \diffr), "fp" (\diffp), "s" (\difs), "sp" (\difsp), "c" (\difc), "cp"
// (\difcp), the differential list \dl (\difl), the Jacobian \jacob (\difj)
// and \difdef for new variants.  Each use assembles a flat map of text keys
// from defaults, the family's overrides, the user's family defaults and a
// variant named as in \diff.n.{f}{x}.

#include "ivra_latex/src/macros/extensions/extensions.h"

#include <QHash>

namespace ivra::latex::extensions {

using DiffKeys = QHash<QString, QString>;

MacroPtr diffcoeff(const QString &family);
MacroPtr differentialList();
MacroPtr jacobian();
MacroPtr difdef();

// The key map of a family and variant as the expander's table defines them.
DiffKeys difKeys(MacroExpander &expander, const std::optional<QString> &variant, const QString &family);
// How many key maps of built-in variants are kept (unknown variants are
// never kept).
int difKeysCacheSize();
// key=value pieces (braces around a value removed); pieces without "=" ignored.
DiffKeys difParseKeys(const QString &text);
// Glue in math units as output: "2 mu plus 1 mu minus 1 mu" -> "\mskip2mu";
// "0 mu" -> nothing; TeX code passes through.
QString difSkip(const std::optional<QString> &glue);
// How many glue texts the conversion cache holds.
int difSkipCacheSize();
// One control word, control symbol or plain character, or one group.
bool difSingle(const QString &text);

} // namespace ivra::latex::extensions
