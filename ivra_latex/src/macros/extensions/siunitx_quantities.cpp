#include "ivra_latex/src/macros/extensions/siunitx_quantities.h"

#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"
#include "ivra_latex/src/macros/extensions/siunitx_units.h"

#include <functional>

namespace ivra::latex::extensions {

namespace {

using Join = std::function<QString(const QStringList &)>;

QStringList pieces(const QString &text, QChar at)
{
    QStringList out;
    for (const QString &p : text.split(at)) {
        if (!p.trimmed().isEmpty()) out << p.trimmed();
    }
    return out;
}

QString withUnits(const QStringList &numbers, const std::optional<QString> &unit, const SiOptions &settings,
                  const QString &mode, const Join &join, const QString &close, const QString &open)
{
    QStringList formatted;
    if (!unit || unit->trimmed().isEmpty()) {
        for (const QString &x : numbers) formatted << numToTex(x, settings);
        return join(formatted);
    }
    const SiOptions s = settings.forUnit(*unit);
    const QString u = siUnitToTex(*unit, s, 1);
    const QString m = settings[mode];
    if (m == QStringLiteral("brackets") || m == QStringLiteral("single")) {
        for (const QString &x : numbers) formatted << numToTex(x, settings);
        const QString joined = join(formatted);
        return siQuantityParts(m == QStringLiteral("brackets") ? settings[open] + joined + settings[close] : joined,
                               *unit, u, s);
    }
    for (const QString &x : numbers) formatted << quantityToTex(x, *unit, settings);
    return join(formatted);
}

} // namespace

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

QString siQuantityParts(const QString &number, const QString &unitInput, const QString &unit, const SiOptions &s)
{
    if (unit.isEmpty()) return number;
    if (number.isEmpty()) return unit;
    const std::optional<QString> builtIn = siBuiltInUnit(unitInput.trimmed());
    if (builtIn && (*builtIn == QStringLiteral("\u00b0") || *builtIn == QStringLiteral("\u2032") ||
                    *builtIn == QStringLiteral("\u2033")) &&
        !s.values()->map.contains(QStringLiteral("quantity-product"))) {
        return siCat(number, unit);
    }
    return siCat(siCat(number, s[QStringLiteral("quantity-product")]), unit);
}

QString quantityToTex(const QString &number, const QString &unitText, const SiOptions &settings, bool *unprocessed)
{
    const SiOptions s = settings.forUnit(unitText);
    const QString u = siUnitToTex(unitText, s, 1);
    if (number.trimmed().isEmpty()) return u;
    const std::optional<SiNumber> parsed = s[QStringLiteral("parse-numbers")] == QStringLiteral("false")
                                               ? std::nullopt
                                               : siParseNumber(number, s);
    if (!parsed) return siQuantityParts(number, unitText, u, s);
    std::optional<SiNumber> processed;
    if (parsed->digitCount() <= kSiMaxDigits) processed = siProcess(*parsed, s);
    if (!processed && unprocessed) *unprocessed = true;
    const SiNumber n = processed.value_or(*parsed);
    if (!n.uncertainty.isEmpty() && s[QStringLiteral("uncertainty-mode")] == QStringLiteral("separate")) {
        const QString mode = s[QStringLiteral("separate-uncertainty-units")];
        if (mode == QStringLiteral("repeat")) {
            SiNumber value = n;
            value.uncertainty.clear();
            const auto [nt, e] = siFormatParts(value, s, true);
            const QString uncertainty = siAugment(n.uncertainty, n.decimal.value_or(QString()).size(), s);
            return siQuantityParts(siCat(nt, e), unitText, u, s) + QStringLiteral("\\pm ") +
                   siQuantityParts(siCat(uncertainty, e), unitText, u, s);
        }
        if (mode == QStringLiteral("single")) return siQuantityParts(siFormatNumber(n, s, true), unitText, u, s);
        const auto [nt, e] = siFormatParts(n, s, true);
        return siQuantityParts(siCat(u'(' + nt + u')', e), unitText, u, s);
    }
    return siQuantityParts(siFormatNumber(n, s, true), unitText, u, s);
}

QString listToTex(const QString &text, const SiOptions &settings, const std::optional<QString> &unit)
{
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
    const QString separator = settings[QStringLiteral("product-mode")] == QStringLiteral("phrase")
                                  ? siTextSetting(settings, QStringLiteral("product-phrase"))
                                  : settings[QStringLiteral("product-symbol")];
    const Join join = [&](const QStringList &t) { return t.join(separator); };
    const QString mode = settings[QStringLiteral("product-units")];
    if (unit && !unit->trimmed().isEmpty() &&
        (mode == QStringLiteral("power") || mode == QStringLiteral("brackets-power") ||
         mode == QStringLiteral("bracket-power"))) {
        const SiOptions s = settings.forUnit(*unit);
        const QString u = siUnitToTex(*unit, s, double(factors.size()));
        QStringList formatted;
        for (const QString &x : factors) formatted << numToTex(x, settings);
        QString p = join(formatted);
        if (mode != QStringLiteral("power")) {
            p = settings[QStringLiteral("product-open-bracket")] + p + settings[QStringLiteral("product-close-bracket")];
        }
        return siQuantityParts(p, *unit, u, s);
    }
    return withUnits(factors, unit, settings, QStringLiteral("product-units"), join,
                     QStringLiteral("product-close-bracket"), QStringLiteral("product-open-bracket"));
}

} // namespace ivra::latex::extensions
