#pragma once

// Numbers of the siunitx emulation: the input text parsed into digit
// strings (`SiNumber`), processed under the settings (exponent mode,
// rounding, drops, minimum digits) with decimal string arithmetic only, and
// printed as LaTeX math (grouping, markers, uncertainty, sign, exponent,
// colour).  A number of more than `kSiMaxDigits` digits, or one whose
// processing would grow a digit string by more than that, is printed as it
// was parsed, without processing.

#include "ivra_latex/src/macros/extensions/siunitx_options.h"

#include <QString>

#include <optional>
#include <utility>

namespace ivra::latex::extensions {

inline constexpr qsizetype kSiMaxDigits = 1000;

struct SiNumber {
    QString comparator;                  // "\approx", "<", ... or empty
    QString sign;                        // "", "+", "-", "\pm", "\mp"
    std::optional<QString> integer;      // none without a mantissa ("e5")
    std::optional<QString> decimal;      // none without a decimal marker
    QString uncertainty;                 // in units of the last decimal place
    QString exponentSign;                // "", "+", "-"
    std::optional<QString> exponent;     // none without an exponent

    bool isZero() const;
    // All digits of mantissa, uncertainty and exponent.
    qsizetype digitCount() const;
    bool operator==(const SiNumber &) const = default;
};

// Spacing commands, ties and white space removed; sign and relation forms
// written as their commands.
QString siNormaliseNumber(const QString &text);
// None when the text is not a number.
std::optional<SiNumber> siParseNumber(const QString &text, const SiOptions &settings);
// The processed number; none when processing would pass the digit bound.
std::optional<SiNumber> siProcess(const SiNumber &number, const SiOptions &settings);
// The first n digits rounded by the settings' direction and tie-break.
QString siRoundDigits(const QString &digits, qsizetype n, const SiOptions &settings);

// The LaTeX text of a number input under the settings; text that is not a
// number comes back as written.  `unprocessed` is set when the number was
// too long to process.
QString numToTex(const QString &text, const SiOptions &settings, bool *unprocessed = nullptr);
// The LaTeX text of a processed number, coloured.
QString siFormatNumber(const SiNumber &number, const SiOptions &settings, bool quantity = false);
// (comparator, sign, mantissa and uncertainty; exponent part).
std::pair<QString, QString> siFormatParts(const SiNumber &number, const SiOptions &settings, bool quantity);

QString siGroupInteger(const QString &digits, const SiOptions &settings);
QString siGroupDecimal(const QString &digits, const SiOptions &settings);
QString siDecimalPart(const QString &digits, const SiOptions &settings);
// Uncertainty digits that count in the n-th decimal place, written as a
// number with n decimal places.
QString siAugment(const QString &digits, qsizetype places, const SiOptions &settings);
// left + right, with a space between a trailing control word and a letter
// or digit.
QString siCat(const QString &left, const QString &right);

// A complex number as read: the real part (none when absent) and the
// imaginary coefficient with its sign, or, in polar form, magnitude and angle.
struct SiComplex {
    std::optional<QString> realPart;
    QString imaginaryPart;
    bool polar = false;
};

// A floating-point value with 12 significant digits (ECMAScript
// toPrecision; trailing zeros of a plain decimal form removed).
QString siDouble(double value);
// (text, compound): compound when two parts are joined by a sign or an
// angle symbol.
std::pair<QString, bool> siFormatComplex(const SiComplex &complex, const SiOptions &settings);

} // namespace ivra::latex::extensions
