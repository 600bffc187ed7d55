/*
 * Turns numbers, lists, ranges, products, complex values, angles and durations into TeX text, with
 * or without a unit. The entry points split their input, have the numbers and the unit formatted
 * separately, and let siQuantityParts decide what stands between the two. Lists, ranges and most
 * products go through withUnits, which takes the joining rule as a callback. Nothing is remembered
 * between calls: the settings passed in decide the result, and a unit's own options are merged in
 * with forUnit before that unit is rendered. Text that does not parse as a number or a complex
 * value falls back to a plainer form and raises no error.
 */
#include "ivra_latex/src/macros/extensions/siunitx_quantities.h"

#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"
#include "ivra_latex/src/macros/extensions/siunitx_units.h"

#include <cmath>
#include <functional>

namespace ivra::latex::extensions {

namespace {

using Join = std::function<QString(const QStringList &)>;

// Blank pieces vanish, so "1;;2; " gives "1" and "2", and blank text gives an empty list.
QStringList pieces(const QString &text, QChar at)
{
    QStringList out;
    for (const QString &p : text.split(at)) {
        if (!p.trimmed().isEmpty()) out << p.trimmed();
    }
    return out;
}

// The mode, the brackets and the numbers under a shared unit are read from the caller's settings;
// the unit and its joint use the unit's own settings. Mind the parameter order: the closing
// bracket's key comes before the opening one's, and swapping two strings would still compile.
QString withUnits(const QStringList &numbers, const std::optional<QString> &unit, const SiOptions &settings,
                  const QString &mode, const Join &join, const QString &close, const QString &open)
{
    QStringList formatted;
    // A blank unit counts as no unit, so the mode option is not consulted here.
    if (!unit || unit->trimmed().isEmpty()) {
        for (const QString &x : numbers) formatted << numToTex(x, settings);
        return join(formatted);
    }
    const SiOptions s = settings.forUnit(*unit);
    const QString u = siUnitToTex(*unit, s, 1);
    const QString m = settings[mode];
    // The unit is printed once, after the joined numbers; "brackets" differs from "single" just by
    // the bracket pair around them.
    if (m == QStringLiteral("brackets") || m == QStringLiteral("single")) {
        for (const QString &x : numbers) formatted << numToTex(x, settings);
        const QString joined = join(formatted);
        return siQuantityParts(m == QStringLiteral("brackets") ? settings[open] + joined + settings[close] : joined,
                               *unit, u, s);
    }
    // Any other mode repeats the unit after each number. The unmerged settings are passed because
    // quantityToTex calls forUnit itself.
    for (const QString &x : numbers) formatted << quantityToTex(x, *unit, settings);
    return join(formatted);
}

} // namespace

// Looks straight into the explicit values because a key set to empty text must differ from a key
// never set: the first gives nothing, the second its default. A "list-separator" set to "; " gives
// "\text{; }".
QString siTextSetting(const SiOptions &settings, const QString &key)
{
    static const QHash<QString, QString> defaults{
        {QStringLiteral("list-separator"), QStringLiteral("\\text{, }")},
        {QStringLiteral("list-final-separator"), QStringLiteral("\\text{ and }")},
        {QStringLiteral("list-pair-separator"), QStringLiteral("\\text{ and }")},
        {QStringLiteral("range-phrase"), QStringLiteral("\\text{ to }")},
        {QStringLiteral("product-phrase"), QStringLiteral("\\text{ by }")},
        {QStringLiteral("duration-separator"), QStringLiteral("\\ ")},
    };
    if (auto found = settings.values()->map.constFind(key); found != settings.values()->map.constEnd()) {
        return found->isEmpty() ? QString() : QStringLiteral("\\text{") + *found + u'}';
    }
    return defaults.value(key);
}

// Takes the unit twice: unitInput is the source text, needed to recognise the angle units, and
// unit is the finished TeX. If number or unit is empty, the other is returned alone, without a
// product.
QString siQuantityParts(const QString &number, const QString &unitInput, const QString &unit, const SiOptions &s)
{
    if (unit.isEmpty()) return number;
    if (number.isEmpty()) return unit;
    const std::optional<QString> builtIn = siBuiltInUnit(unitInput.trimmed());
    // The lookup takes the whole source text, so "\degree" matches but "\degree\per\second" does
    // not and gets the product. An entry for "quantity-product" in s, even an empty one, switches
    // this exception off.
    if (builtIn && (*builtIn == QStringLiteral("\u00b0") || *builtIn == QStringLiteral("\u2032") ||
                    *builtIn == QStringLiteral("\u2033")) &&
        !s.values()->map.contains(QStringLiteral("quantity-product"))) {
        return siCat(number, unit);
    }
    return siCat(siCat(number, s[QStringLiteral("quantity-product")]), unit);
}

// The flag behind unprocessed is set to true but never reset to false, so the caller has to
// initialise it.
QString quantityToTex(const QString &number, const QString &unitText, const SiOptions &settings, bool *unprocessed)
{
    const SiOptions s = settings.forUnit(unitText);
    const QString u = siUnitToTex(unitText, s, 1);
    if (number.trimmed().isEmpty()) return u;
    // With "parse-numbers" set to "false", or when the parser rejects the text, the number is
    // printed as typed.
    const std::optional<SiNumber> parsed = s[QStringLiteral("parse-numbers")] == QStringLiteral("false")
                                               ? std::nullopt
                                               : siParseNumber(number, s);
    if (!parsed) return siQuantityParts(number, unitText, u, s);
    std::optional<SiNumber> processed;
    // A number with more than kSiMaxDigits digits skips processing. It then takes the same way as
    // one that siProcess refuses: it is formatted as parsed and reported through unprocessed.
    if (parsed->digitCount() <= kSiMaxDigits) processed = siProcess(*parsed, s);
    if (!processed && unprocessed) *unprocessed = true;
    const SiNumber n = processed.value_or(*parsed);
    if (!n.uncertainty.isEmpty() && s[QStringLiteral("uncertainty-mode")] == QStringLiteral("separate")) {
        const QString mode = s[QStringLiteral("separate-uncertainty-units")];
        if (mode == QStringLiteral("repeat")) {
            // The uncertainty is cleared on a copy, so the value is formatted without it and it
            // can be printed as a second quantity. Both halves get the same e and the same unit,
            // so each can be read alone.
            SiNumber value = n;
            value.uncertainty.clear();
            const auto [nt, e] = siFormatParts(value, s, true);
            const QString uncertainty = siAugment(n.uncertainty, n.decimal.value_or(QString()).size(), s);
            return siQuantityParts(siCat(nt, e), unitText, u, s) + QStringLiteral("\\pm ") +
                   siQuantityParts(siCat(uncertainty, e), unitText, u, s);
        }
        if (mode == QStringLiteral("single")) return siQuantityParts(siFormatNumber(n, s, true), unitText, u, s);
        // Any remaining mode puts value and uncertainty in parentheses, with e and the unit
        // outside, so that they apply to both.
        const auto [nt, e] = siFormatParts(n, s, true);
        return siQuantityParts(siCat(u'(' + nt + u')', e), unitText, u, s);
    }
    return siQuantityParts(siFormatNumber(n, s, true), unitText, u, s);
}

QString listToTex(const QString &text, const SiOptions &settings, const std::optional<QString> &unit)
{
    // The separator depends on the count: "1;2" uses the pair separator, while "1;2;3" uses the
    // list separator after 1 and the final separator before 3.
    const Join join = [&](const QStringList &t) -> QString {
        if (t.isEmpty()) return {};
        if (t.size() == 1) return t.first();
        if (t.size() == 2) return t[0] + siTextSetting(settings, QStringLiteral("list-pair-separator")) + t[1];
        return t.mid(0, t.size() - 1).join(siTextSetting(settings, QStringLiteral("list-separator"))) +
               siTextSetting(settings, QStringLiteral("list-final-separator")) + t.last();
    };
    return withUnits(pieces(text, u';'), unit, settings, QStringLiteral("list-units"), join,
                     QStringLiteral("list-close-bracket"), QStringLiteral("list-open-bracket"));
}

// The ends do not pass through pieces, so there are two entries and one phrase between them even
// when an end is blank.
QString rangeToTex(const QString &first, const QString &last, const SiOptions &settings,
                   const std::optional<QString> &unit)
{
    const Join join = [&](const QStringList &t) {
        return t.join(siTextSetting(settings, QStringLiteral("range-phrase")));
    };
    return withUnits({first, last}, unit, settings, QStringLiteral("range-units"), join,
                     QStringLiteral("range-close-bracket"), QStringLiteral("range-open-bracket"));
}

QString productToTex(const QString &text, const SiOptions &settings, const std::optional<QString> &unit)
{
    const QStringList factors = pieces(text, u'x');
    // The phrase is a text setting and comes wrapped in \text; the symbol is inserted as stored.
    const QString separator = settings[QStringLiteral("product-mode")] == QStringLiteral("phrase")
                                  ? siTextSetting(settings, QStringLiteral("product-phrase"))
                                  : settings[QStringLiteral("product-symbol")];
    const Join join = [&](const QStringList &t) { return t.join(separator); };
    const QString mode = settings[QStringLiteral("product-units")];
    // The unit is printed once, with its powers multiplied by the number of factors: "2x3x4" in
    // \metre gives a multiplier of 3 and so a cubed metre.
    if (unit && !unit->trimmed().isEmpty() &&
        (mode == QStringLiteral("power") || mode == QStringLiteral("brackets-power") ||
         mode == QStringLiteral("bracket-power"))) {
        const SiOptions s = settings.forUnit(*unit);
        const QString u = siUnitToTex(*unit, s, double(factors.size()));
        QStringList formatted;
        for (const QString &x : factors) formatted << numToTex(x, settings);
        QString p = join(formatted);
        // Both bracket spellings arrive here, so anything but plain "power" gets the brackets.
        if (mode != QStringLiteral("power")) {
            p = settings[QStringLiteral("product-open-bracket")] + p + settings[QStringLiteral("product-close-bracket")];
        }
        return siQuantityParts(p, *unit, u, s);
    }
    return withUnits(factors, unit, settings, QStringLiteral("product-units"), join,
                     QStringLiteral("product-close-bracket"), QStringLiteral("product-open-bracket"));
}

// Returns none for a text without an imaginary part, so the callers treat a plain "3" as an
// ordinary number.
std::optional<SiComplex> siParseComplex(const QString &input, const SiOptions &settings)
{
    const QString t = siNormaliseNumber(input);
    if (t.isEmpty()) return std::nullopt;
    // A colon is looked for before signs are split, so "1:-30" keeps its sign and becomes the
    // polar pair "1" and "-30".
    if (const qsizetype colon = t.indexOf(u':'); colon >= 0) return SiComplex{t.left(colon), t.mid(colon + 1), true};
    QStringList terms;
    qsizetype start = 0;
    // Starting at 1 leaves a leading sign with the first term. A sign right after d or e belongs
    // to an exponent, so "1e-3+4i" splits into "1e-3" and "+4i".
    for (qsizetype i = 1; i < t.size(); ++i) {
        if ((t.at(i) == u'+' || t.at(i) == u'-') && !QStringLiteral("dDeE").contains(t.at(i - 1))) {
            terms << t.mid(start, i - start);
            start = i;
        }
    }
    terms << t.mid(start);
    const QString roots = settings[QStringLiteral("input-complex-root")];
    std::optional<QString> real, imaginary;
    for (const QString &term : terms) {
        qsizetype root = -1;
        // The root may stand anywhere in its term: with "i" as a root, "4i" and "i4" both leave
        // "4".
        for (qsizetype i = 0; i < term.size() && root < 0; ++i) {
            if (roots.contains(term.at(i))) root = i;
        }
        if (root >= 0) {
            // A second imaginary term rejects the input, as a second real one does below.
            if (imaginary) return std::nullopt;
            QString coefficient = term;
            coefficient.remove(root, 1);
            // A bare root means one: "i" becomes "1" and "-i" becomes "-1".
            if (coefficient.isEmpty()) coefficient = QStringLiteral("1");
            else if (coefficient == QStringLiteral("+") || coefficient == QStringLiteral("-")) coefficient += u'1';
            imaginary = coefficient;
        } else {
            if (real) return std::nullopt;
            real = term;
        }
    }
    if (!imaginary) return std::nullopt;
    return SiComplex{real, *imaginary, false};
}

QString complexToTex(const QString &text, const SiOptions &settings)
{
    const std::optional<SiComplex> c = siParseComplex(text, settings);
    return c ? siFormatComplex(*c, settings).first : numToTex(text, settings);
}

QString complexQuantityToTex(const QString &number, const QString &unit, const SiOptions &settings)
{
    const SiOptions s = settings.forUnit(unit);
    const QString u = siUnitToTex(unit, s, 1);
    const std::optional<SiComplex> c = siParseComplex(number, s);
    // Falls back with the unmerged settings, since quantityToTex merges the unit's options itself.
    if (!c) return quantityToTex(number, unit, settings);
    auto [t, compound] = siFormatComplex(*c, s);
    // The parentheses make the unit apply to the whole compound value, not just to its last term.
    if (compound) t = u'(' + t + u')';
    return siQuantityParts(t, unit, u, s);
}

namespace {

// An angle symbol option may hold a unit macro or TeX of its own: "\degree" becomes "\text{°}",
// and other text is returned unchanged.
QString symbolFor(const QString &text)
{
    if (const std::optional<QString> symbol = siBuiltInUnit(text.trimmed())) {
        return QStringLiteral("\\text{") + *symbol + u'}';
    }
    return text;
}

// Sets the marker in a zero-width box so that the symbol prints over it: a formatted "12.5" with
// symbol S becomes "12\mathrlap{.}S5". Without a marker in the number, the symbol follows it.
QString withSymbolOverDecimal(const QString &number, const QString &symbol, const SiOptions &s)
{
    const QString n = numToTex(number, s);
    if (s.flag(QStringLiteral("angle-symbol-over-decimal"))) {
        const QString marker = s[QStringLiteral("output-decimal-marker")] == QStringLiteral(",")
                                   ? QStringLiteral("\\mathord{,}")
                                   : s[QStringLiteral("output-decimal-marker")];
        // An empty marker would match at position 0 and put the symbol before the number.
        const qsizetype at = marker.isEmpty() ? -1 : n.indexOf(marker);
        if (at >= 0) {
            return n.left(at) + QStringLiteral("\\mathrlap{") + marker + u'}' + symbol + n.mid(at + marker.size());
        }
    }
    return n + symbol;
}

double readOrZero(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

} // namespace

QString angleToTex(const QString &text, const SiOptions &s)
{
    QStringList parts;
    for (const QString &p : text.split(u';')) parts << p.trimmed();
    // Dropping extra parts keeps the index within the three-entry key arrays below.
    if (parts.size() > 3) parts = parts.mid(0, 3);
    const QString mode = s[QStringLiteral("angle-mode")];
    bool negative = false;
    if (mode == QStringLiteral("decimal") && parts.size() >= 2) {
        const double d = readOrZero(parts[0].isEmpty() ? QStringLiteral("0") : parts[0]);
        const double m = readOrZero(parts[1]);
        const double sec = parts.size() == 3 ? readOrZero(parts[2]) : 0;
        // The sign is read from the text because -0 does not compare below zero: "-0;30" gives 0 -
        // 0.5 = -0.5, and "-1;30" gives -1.5.
        const double sign = parts[0].startsWith(u'-') ? -1 : 1;
        parts = QStringList{siDouble(d + sign * (m / 60 + sec / 3600))};
    } else if (mode == QStringLiteral("arc") && parts.size() == 1 && !parts[0].isEmpty()) {
        bool ok = false;
        const double v = QString(parts[0]).replace(u',', u'.').toDouble(&ok);
        // Degrees beyond 2^53 have no fractional part to convert.
        if (ok && std::isfinite(v) && std::abs(v) < 9e15) {
            // Splitting the magnitude makes floor round towards zero: 12.51 gives 12 degrees, 30
            // minutes and 36 seconds.
            const double b = std::abs(v);
            double d = std::floor(b);
            double m = std::floor((b - d) * 60);
            // Rounding to six decimals hides binary noise but can reach 60, as 59.9999999 does, so
            // the seconds carry into the minutes and these into the degrees.
            double sec = QString::number((b - d - m / 60) * 3600, 'f', 6).toDouble();
            if (sec >= 60) {
                sec -= 60;
                m += 1;
            }
            if (m >= 60) {
                m -= 60;
                d += 1;
            }
            // The sign goes before the degrees, written apart: a number
            // would read "-0" as 0 (-0.5 is -0°30′).
            negative = v < 0;
            // Minutes of 0 stay when seconds follow, otherwise zero parts become empty and are
            // left to the fill options. The degrees are kept even at 0, which gives the minus sign
            // a place.
            parts = QStringList{QString::number(qint64(d)),
                                (m != 0 || sec != 0) ? QString::number(qint64(m)) : QString(),
                                sec != 0 ? siDouble(sec) : QString()};
        }
    }
    static const char *const symbolKeys[] = {"angle-symbol-degree", "angle-symbol-minute", "angle-symbol-second"};
    static const char *const fillKeys[] = {"fill-angle-degrees", "fill-angle-minutes", "fill-angle-seconds"};
    qsizetype last = -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!parts[i].isEmpty()) last = i;
    }
    QStringList out;
    bool earlier = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString symbol = symbolFor(s[QLatin1String(symbolKeys[i])]);
        if (!parts[i].isEmpty()) {
            out << withSymbolOverDecimal(parts[i], symbol, s);
            // A blank part is filled with 0 just when another part is given: ";30" can fill the
            // degrees because i < last, and "1" can fill the minutes because of earlier. Wholly
            // blank input prints nothing.
            earlier = true;
        } else if (s.flag(QLatin1String(fillKeys[i])) && (i < last || earlier)) {
            out << withSymbolOverDecimal(QStringLiteral("0"), symbol, s);
        }
    }
    if (negative && !out.isEmpty())
        out[0].prepend(u'-');
    return out.join(s[QStringLiteral("angle-separator")]);
}

// The position picks the unit, so ";30" is 30 of the minute unit. Blank parts add no separator,
// and parts after the third are ignored.
QString durationToTex(const QString &text, const SiOptions &s)
{
    static const char *const unitKeys[] = {"duration-unit-hour", "duration-unit-minute", "duration-unit-second"};
    const QStringList parts = text.split(u';');
    QStringList out;
    for (qsizetype i = 0; i < parts.size() && i < 3; ++i) {
        const QString part = parts[i].trimmed();
        if (!part.isEmpty()) out << quantityToTex(part, s[QLatin1String(unitKeys[i])], s);
    }
    return out.join(siTextSetting(s, QStringLiteral("duration-separator")));
}

} // namespace ivra::latex::extensions
