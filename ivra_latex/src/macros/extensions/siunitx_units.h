#pragma once

// Units of the siunitx emulation.  The macro form (\kilo\metre\per\second,
// with prefixes, powers, qualifiers, highlights and cancels, declared units
// expanded up to 8 levels) is parsed into units with powers and printed by
// the per-mode; any other text is the literal form (km/s, m.s^-1), whose
// letters become upright symbols and whose separators become the
// inter-unit product.

#include "ivra_latex/src/macros/extensions/siunitx_options.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ivra::latex::extensions {

// At most this many tokens come out of expanding one unit argument; a
// larger expansion is printed in the literal form.
inline constexpr qsizetype kSiMaxUnitTokens = 4096;

struct SiUnit {
    QString latex;                    // with its prefix: \mathrm{km}
    double power = 1;                 // negative after \per
    std::optional<QString> qualifier;
    std::optional<QString> highlight;
    bool cancelled = false;
};

// The public entry: the unit's own settings applied, powers as written.
QString unitToTex(const QString &unit, const SiOptions &settings);
// The converter under settings already made for the unit; every power is
// multiplied by `multiplier`.
QString siUnitToTex(const QString &unit, const SiOptions &settings, double multiplier);

QStringList siUnitTokens(const QString &text);
// The flat token list of the macro form, or none when the text is not
// entirely in it.
std::optional<QStringList> siExpandUnitMacros(const QString &text, const SiOptions &settings);
std::vector<SiUnit> siParseUnits(const QStringList &tokens, const SiOptions &settings, double multiplier);
QString siFormatUnits(const std::vector<SiUnit> &units, const SiOptions &settings);
QString siLiteralUnit(const QString &text, const SiOptions &settings);
// A power as text: whole numbers as integers, others the shortest text
// that reads back ("0.5", "1e-7").
QString siPower(double power);

// The symbol of a built-in unit macro, or none.
std::optional<QString> siBuiltInUnit(const QString &name);

} // namespace ivra::latex::extensions
