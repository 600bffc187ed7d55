#pragma once

// Quantities of the siunitx emulation: numbers joined to units, with the
// separate-uncertainty forms, and the lists, ranges and products of
// numbers and quantities.

#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"
#include "ivra_latex/src/macros/extensions/siunitx_options.h"

#include <optional>

namespace ivra::latex::extensions {

QString quantityToTex(const QString &number, const QString &unit, const SiOptions &settings,
                      bool *unprocessed = nullptr);
QString listToTex(const QString &text, const SiOptions &settings, const std::optional<QString> &unit = std::nullopt);
QString rangeToTex(const QString &first, const QString &last, const SiOptions &settings,
                   const std::optional<QString> &unit = std::nullopt);
QString productToTex(const QString &text, const SiOptions &settings,
                     const std::optional<QString> &unit = std::nullopt);
// A number and a unit joined by the quantity product (nothing before the
// degree, arc-minute and arc-second units).
QString siQuantityParts(const QString &number, const QString &unitInput, const QString &unit,
                        const SiOptions &settings);
// One of the six text settings: an explicit value V as "\text{V}", else
// its default.
QString siTextSetting(const SiOptions &settings, const QString &key);

// A complex number ("3+4i", "-i", "1:30" in polar form), or none.
std::optional<SiComplex> siParseComplex(const QString &text, const SiOptions &settings);
QString complexToTex(const QString &text, const SiOptions &settings);
QString complexQuantityToTex(const QString &number, const QString &unit, const SiOptions &settings);

// Angles: one decimal value or degrees;minutes;seconds, converted by the
// angle mode, each part with its symbol.
QString angleToTex(const QString &text, const SiOptions &settings);
// Durations: hours;minutes;seconds as a row of quantities.
QString durationToTex(const QString &text, const SiOptions &settings);

} // namespace ivra::latex::extensions
