/*
 * Turns unit text such as "\kilo\metre\per\second" into TeX. siUnitToTex leads the way:
 * siExpandUnitMacros cuts the text into tokens and replaces abbreviations and declared units,
 * siParseUnits folds the tokens into SiUnit records with signed powers, and siFormatUnits lays
 * these out by the per mode. Text that cannot be expanded goes to siLiteralUnit, which works
 * character by character and sends macros it can expand back through the same steps. The built-in
 * tables are constant, while declared names come from the settings, which must already hold the
 * unit's own options when siUnitToTex is called.
 */
#include "ivra_latex/src/macros/extensions/siunitx_units.h"

#include "ivra_latex/src/macros/extensions/extensions.h"
#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"

#include <QHash>
#include <QRegularExpression>

#include <charconv>
#include <cmath>

namespace ivra::latex::extensions {

namespace {

// Keys carry the backslash because whole tokens are looked up. A value that itself starts with a
// backslash is treated as TeX and stays outside the unit font. siQuantityParts compares against
// the symbols of \degree, \arcminute and \arcsecond, so changing one of those here would end its
// special spacing.
const std::pair<const char16_t *, const char16_t *> kUnitTable[] = {
    {u"\\metre", u"m"},
    {u"\\second", u"s"},
    {u"\\gram", u"g"},
    {u"\\ampere", u"A"},
    {u"\\kelvin", u"K"},
    {u"\\mole", u"mol"},
    {u"\\candela", u"cd"},
    {u"\\becquerel", u"Bq"},
    {u"\\degreeCelsius", u"°C"},
    {u"\\coulomb", u"C"},
    {u"\\farad", u"F"},
    {u"\\gray", u"Gy"},
    {u"\\hertz", u"Hz"},
    {u"\\henry", u"H"},
    {u"\\joule", u"J"},
    {u"\\katal", u"kat"},
    {u"\\lumen", u"lm"},
    {u"\\lux", u"lx"},
    {u"\\newton", u"N"},
    {u"\\ohm", u"Ω"},
    {u"\\pascal", u"Pa"},
    {u"\\radian", u"rad"},
    {u"\\siemens", u"S"},
    {u"\\sievert", u"Sv"},
    {u"\\steradian", u"sr"},
    {u"\\tesla", u"T"},
    {u"\\volt", u"V"},
    {u"\\watt", u"W"},
    {u"\\weber", u"Wb"},
    {u"\\astronomicalunit", u"au"},
    {u"\\bel", u"B"},
    {u"\\dalton", u"Da"},
    {u"\\day", u"d"},
    {u"\\electronvolt", u"eV"},
    {u"\\hectare", u"ha"},
    {u"\\hour", u"h"},
    {u"\\litre", u"L"},
    {u"\\minute", u"min"},
    {u"\\neper", u"Np"},
    {u"\\tonne", u"t"},
    {u"\\arcminute", u"′"},
    {u"\\arcsecond", u"″"},
    {u"\\degree", u"°"},
    {u"\\percent", u"\\%"},
    {u"\\bit", u"bit"},
    {u"\\byte", u"B"},
    {u"\\atomicmassunit", u"u"},
    {u"\\bar", u"bar"},
    {u"\\barn", u"b"},
    {u"\\bohr", u"\\text{$a$}_{0}"},
    {u"\\clight", u"\\text{$c$}_{0}"},
    {u"\\electronmass", u"\\text{$m$}_{\\mathrm{e}}"},
    {u"\\elementarycharge", u"\\text{$e$}"},
    {u"\\hartree", u"\\text{$E$}_{\\mathrm{h}}"},
    {u"\\knot", u"kn"},
    {u"\\mmHg", u"mmHg"},
    {u"\\nauticalmile", u"M"},
    {u"\\planckbar", u"\\text{$\\hbar$}"},
    {u"\\angstrom", u"Å"},
    {u"\\molar", u"M"},
    {u"\\calorie", u"cal"},
    {u"\\atm", u"atm"},
};
// A prefix is text put before the symbol; no scale factor is attached, so nothing here converts
// values.
const std::pair<const char16_t *, const char16_t *> kPrefixTable[] = {
    {u"\\quecto", u"q"},
    {u"\\ronto", u"r"},
    {u"\\yocto", u"y"},
    {u"\\zepto", u"z"},
    {u"\\atto", u"a"},
    {u"\\femto", u"f"},
    {u"\\pico", u"p"},
    {u"\\nano", u"n"},
    {u"\\micro", u"µ"},
    {u"\\milli", u"m"},
    {u"\\centi", u"c"},
    {u"\\deci", u"d"},
    {u"\\deca", u"da"},
    {u"\\deka", u"da"},
    {u"\\hecto", u"h"},
    {u"\\kilo", u"k"},
    {u"\\mega", u"M"},
    {u"\\giga", u"G"},
    {u"\\tera", u"T"},
    {u"\\peta", u"P"},
    {u"\\exa", u"E"},
    {u"\\zetta", u"Z"},
    {u"\\yotta", u"Y"},
    {u"\\ronna", u"R"},
    {u"\\quetta", u"Q"},
    {u"\\kibi", u"Ki"},
    {u"\\mebi", u"Mi"},
    {u"\\gibi", u"Gi"},
    {u"\\tebi", u"Ti"},
    {u"\\pebi", u"Pi"},
    {u"\\exbi", u"Ei"},
    {u"\\zebi", u"Zi"},
    {u"\\yobi", u"Yi"},
};
// A value may name another abbreviation: "\mL" becomes "\milli\liter" and then "\milli\litre".
// Such chains must end, because expandInto has no depth limit for this table and a cycle would
// recurse without end. Inside units "\pm" is a picometre, not the plus-minus sign.
const std::pair<const char16_t *, const char16_t *> kAbbreviations[] = {
    {u"\\kilogram", u"\\kilo\\gram"},
    {u"\\kg", u"\\kilo\\gram"},
    {u"\\fg", u"\\femto\\gram"},
    {u"\\pg", u"\\pico\\gram"},
    {u"\\ng", u"\\nano\\gram"},
    {u"\\ug", u"\\micro\\gram"},
    {u"\\mg", u"\\milli\\gram"},
    {u"\\g", u"\\gram"},
    {u"\\meter", u"\\metre"},
    {u"\\m", u"\\metre"},
    {u"\\pm", u"\\pico\\metre"},
    {u"\\nm", u"\\nano\\metre"},
    {u"\\um", u"\\micro\\metre"},
    {u"\\mm", u"\\milli\\metre"},
    {u"\\cm", u"\\centi\\metre"},
    {u"\\dm", u"\\deci\\metre"},
    {u"\\km", u"\\kilo\\metre"},
    {u"\\liter", u"\\litre"},
    {u"\\l", u"\\litre"},
    {u"\\hl", u"\\hecto\\litre"},
    {u"\\ml", u"\\milli\\litre"},
    {u"\\ul", u"\\micro\\litre"},
    {u"\\L", u"\\liter"},
    {u"\\hL", u"\\hecto\\liter"},
    {u"\\mL", u"\\milli\\liter"},
    {u"\\uL", u"\\micro\\liter"},
    {u"\\decibel", u"\\deci\\bel"},
    {u"\\dB", u"\\deci\\bel"},
    {u"\\celsius", u"\\degreeCelsius"},
    {u"\\A", u"\\ampere"},
    {u"\\pA", u"\\pico\\ampere"},
    {u"\\nA", u"\\nano\\ampere"},
    {u"\\uA", u"\\micro\\ampere"},
    {u"\\mA", u"\\milli\\ampere"},
    {u"\\kA", u"\\kilo\\ampere"},
    {u"\\Hz", u"\\hertz"},
    {u"\\mHz", u"\\milli\\hertz"},
    {u"\\kHz", u"\\kilo\\hertz"},
    {u"\\MHz", u"\\mega\\hertz"},
    {u"\\GHz", u"\\giga\\hertz"},
    {u"\\THz", u"\\tera\\hertz"},
    {u"\\mol", u"\\mole"},
    {u"\\fmol", u"\\femto\\mole"},
    {u"\\pmol", u"\\pico\\mole"},
    {u"\\nmol", u"\\nano\\mole"},
    {u"\\umol", u"\\micro\\mole"},
    {u"\\mmol", u"\\milli\\mole"},
    {u"\\kmol", u"\\kilo\\mole"},
    {u"\\V", u"\\volt"},
    {u"\\pV", u"\\pico\\volt"},
    {u"\\nV", u"\\nano\\volt"},
    {u"\\uV", u"\\micro\\volt"},
    {u"\\mV", u"\\milli\\volt"},
    {u"\\kV", u"\\kilo\\volt"},
    {u"\\W", u"\\watt"},
    {u"\\nW", u"\\nano\\watt"},
    {u"\\uW", u"\\micro\\watt"},
    {u"\\mW", u"\\milli\\watt"},
    {u"\\kW", u"\\kilo\\watt"},
    {u"\\MW", u"\\mega\\watt"},
    {u"\\GW", u"\\giga\\watt"},
    {u"\\J", u"\\joule"},
    {u"\\uJ", u"\\micro\\joule"},
    {u"\\mJ", u"\\milli\\joule"},
    {u"\\kJ", u"\\kilo\\joule"},
    {u"\\eV", u"\\electronvolt"},
    {u"\\meV", u"\\milli\\electronvolt"},
    {u"\\keV", u"\\kilo\\electronvolt"},
    {u"\\MeV", u"\\mega\\electronvolt"},
    {u"\\GeV", u"\\giga\\electronvolt"},
    {u"\\TeV", u"\\tera\\electronvolt"},
    {u"\\kWh", u"\\kilo\\watt\\hour"},
    {u"\\K", u"\\kelvin"},
    {u"\\F", u"\\farad"},
    {u"\\fF", u"\\femto\\farad"},
    {u"\\pF", u"\\pico\\farad"},
    {u"\\nF", u"\\nano\\farad"},
    {u"\\uF", u"\\micro\\farad"},
    {u"\\mF", u"\\milli\\farad"},
    {u"\\H", u"\\henry"},
    {u"\\fH", u"\\femto\\henry"},
    {u"\\pH", u"\\pico\\henry"},
    {u"\\nH", u"\\nano\\henry"},
    {u"\\uH", u"\\micro\\henry"},
    {u"\\mH", u"\\milli\\henry"},
    {u"\\C", u"\\coulomb"},
    {u"\\nC", u"\\nano\\coulomb"},
    {u"\\uC", u"\\micro\\coulomb"},
    {u"\\mC", u"\\milli\\coulomb"},
    {u"\\T", u"\\tesla"},
    {u"\\uT", u"\\micro\\tesla"},
    {u"\\mT", u"\\milli\\tesla"},
    {u"\\N", u"\\newton"},
    {u"\\mN", u"\\milli\\newton"},
    {u"\\kN", u"\\kilo\\newton"},
    {u"\\MN", u"\\mega\\newton"},
    {u"\\Pa", u"\\pascal"},
    {u"\\kPa", u"\\kilo\\pascal"},
    {u"\\MPa", u"\\mega\\pascal"},
    {u"\\GPa", u"\\giga\\pascal"},
    {u"\\mohm", u"\\milli\\ohm"},
    {u"\\kohm", u"\\kilo\\ohm"},
    {u"\\Mohm", u"\\mega\\ohm"},
    {u"\\s", u"\\second"},
    {u"\\as", u"\\atto\\second"},
    {u"\\fs", u"\\femto\\second"},
    {u"\\ps", u"\\pico\\second"},
    {u"\\ns", u"\\nano\\second"},
    {u"\\us", u"\\micro\\second"},
    {u"\\ms", u"\\milli\\second"},
};

// The array length is deduced, so a table can grow without a count to update. If a key occurs
// twice, the later entry wins.
template <std::size_t N>
QHash<QString, QString> tableOf(const std::pair<const char16_t *, const char16_t *> (&entries)[N])
{
    QHash<QString, QString> map;
    for (const auto &[key, value] : entries) map.insert(QString::fromUtf16(key), QString::fromUtf16(value));
    return map;
}

// The map is built on the first call and lives until the program ends, so references and iterators
// into it stay valid.
const QHash<QString, QString> &units()
{
    static const QHash<QString, QString> map = tableOf(kUnitTable);
    return map;
}

const QHash<QString, QString> &prefixes()
{
    static const QHash<QString, QString> map = tableOf(kPrefixTable);
    return map;
}

const QHash<QString, QString> &abbreviations()
{
    static const QHash<QString, QString> map = tableOf(kAbbreviations);
    return map;
}

bool is(const QString &token, const char *name)
{
    return token == QLatin1String(name);
}

// Too many tokens from one unit argument.
struct TooMany {};

// Appends to out and returns false at a token it does not know; out may then hold part of the
// result, and the caller must discard it. Declared units are tried first, so a declaration
// overrides an abbreviation or a built-in unit of the same name.
bool expandInto(const QString &text, const SiOptions &s, int depth, QStringList &out)
{
    const QStringList tokens = siUnitTokens(text);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &t = tokens[i];
        // One token without a backslash refuses the whole text, which is how "m/s" comes to be set
        // literally.
        if (!t.startsWith(u'\\')) return false;
        if (auto declared = s.units()->map.constFind(t); declared != s.units()->map.constEnd()) {
            // Stops a declared unit whose symbol leads back to itself: at depth 8 the name is kept
            // as a token.
            if (depth >= 8) {
                out << t;
            } else {
                // A separate list keeps a failed attempt out of the result. A unit declared with
                // the symbol "xy" cannot be expanded, so its name is kept and siParseUnits looks
                // the symbol up later.
                QStringList inner;
                if (expandInto(*declared, s, depth + 1, inner)) out += inner;
                else out << t;
            }
        } else if (auto abbreviation = abbreviations().constFind(t); abbreviation != abbreviations().constEnd()) {
            // Unlike a declared unit, an abbreviation that fails to expand fails the whole text.
            if (!expandInto(*abbreviation, s, depth + 1, out)) return false;
        } else if (units().contains(t) || prefixes().contains(t) || s.prefixes()->map.contains(t) ||
                   s.qualifiers()->map.contains(t) || s.powers()->map.contains(t) || is(t, "\\per") ||
                   is(t, "\\square") || is(t, "\\cubic") || is(t, "\\squared") || is(t, "\\cubed") ||
                   is(t, "\\cancel")) {
            out << t;
        } else if (is(t, "\\tothe") || is(t, "\\raiseto") || is(t, "\\of") || is(t, "\\highlight")) {
            // These macros need an argument. It is copied along unexamined and skipped, so "{3}"
            // after "\tothe" is not refused as an unknown token.
            if (i + 1 >= tokens.size()) return false;
            out << t << tokens[i + 1];
            ++i;
        } else {
            return false;
        }
        // The exception leaves all nested levels at once. Returning false would not do: the level
        // above would take it for an unexpandable declared unit, keep the name and go on.
        if (out.size() > kSiMaxUnitTokens) throw TooMany{};
    }
    return true;
}

QString argOf(const QString &text)
{
    QString t = text;
    if (t.size() > 1 && t.startsWith(u'{') && t.endsWith(u'}')) t = t.mid(1, t.size() - 2);
    return t.trimmed();
}

// Tries an integer first, then a decimal such as "0.5". Blank, unreadable or non-finite text gives
// none, so that each caller can choose its own fallback.
std::optional<double> readPower(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    const qint64 i = t.toLongLong(&ok);
    if (ok) return double(i);
    const double d = t.toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
    return std::nullopt;
}

QString joinUnits(const QStringList &texts, const SiOptions &s)
{
    const QString product = s[QStringLiteral("inter-unit-product")];
    QString out;
    for (const QString &t : texts) {
        if (!out.isEmpty()) out += product;
        out += t;
    }
    // With an empty product, neighbouring font groups are merged: if the font is \mathrm,
    // "\mathrm{N}\mathrm{m}" becomes "\mathrm{Nm}".
    if (product.isEmpty()) out.remove(u'}' + s[QStringLiteral("unit-font-command")] + u'{');
    return out;
}

// With positive set, the sign of the power is dropped, because a slash or fraction already
// expresses it. The layers are built from the inside out: qualifier, power, cancel stroke, colour.
QString oneUnit(const SiUnit &u, const SiOptions &s, bool positive = false)
{
    const QString font = s[QStringLiteral("unit-font-command")];
    const double p = positive ? std::abs(u.power) : u.power;
    QString t = u.latex;
    bool bracket = false;
    if (u.qualifier) {
        const QString mode = s[QStringLiteral("qualifier-mode")];
        const QString q = font + u'{' + *u.qualifier + u'}';
        if (mode == QStringLiteral("bracket")) {
            t += u'(' + q + u')';
        } else if (mode == QStringLiteral("combine")) {
            t += q;
        } else if (mode == QStringLiteral("phrase")) {
            t += s[QStringLiteral("qualifier-phrase")] + q;
            // The phrase stands between the unit and its power, so the whole needs parentheses for
            // the power to cover both.
            bracket = p != 1;
        } else {
            t += QStringLiteral("_{") + q + u'}';
        }
    }
    if (p != 1) {
        // Under the option, 0.5 gives "\sqrt{...}" and -0.5 gives "\sqrt{...}^{-1}"; other powers
        // are written as exponents.
        if (std::abs(p) == 0.5 && s.flag(QStringLiteral("power-half-as-sqrt"))) {
            t = QStringLiteral("\\sqrt{") + t + (p > 0 ? QStringLiteral("}") : QStringLiteral("}^{-1}"));
        } else if (bracket) {
            t = u'(' + t + QStringLiteral(")^{") + siPower(p) + u'}';
        } else {
            t += QStringLiteral("^{") + siPower(p) + u'}';
        }
    }
    if (u.cancelled) t = QStringLiteral("\\cancel{") + t + u'}';
    if (u.highlight) t = QStringLiteral("\\textcolor{") + *u.highlight + QStringLiteral("}{") + t + u'}';
    return t;
}

} // namespace

// Finds exact built-in names with their backslash: "\degree" gives its symbol, while "degree",
// abbreviations and declared units give none.
std::optional<QString> siBuiltInUnit(const QString &name)
{
    if (auto found = units().constFind(name); found != units().constEnd()) return *found;
    return std::nullopt;
}

// The entry for a unit without a number: it merges the unit's own options, which siUnitToTex does
// not do itself.
QString unitToTex(const QString &unit, const SiOptions &settings)
{
    return siUnitToTex(unit, settings.forUnit(unit), 1);
}

QString siUnitToTex(const QString &unit, const SiOptions &s, double multiplier)
{
    QString t = unit.trimmed();
    if (t.isEmpty()) return {};
    // Just the exact value "false" turns parsing off; the trimmed text is then kept as typed but
    // still receives the colour.
    if (s[QStringLiteral("parse-units")] != QStringLiteral("false")) {
        if (const std::optional<QStringList> tokens = siExpandUnitMacros(t, s)) {
            t = siFormatUnits(siParseUnits(*tokens, s, multiplier), s);
        } else {
            t = siLiteralUnit(t, s);
        }
    }
    // "unit-color" wins over the general "color"; if both are empty, no colour command is written.
    const QString unitColour = s[QStringLiteral("unit-color")];
    const QString colour = unitColour.isEmpty() ? s[QStringLiteral("color")] : unitColour;
    return colour.isEmpty() ? t : QStringLiteral("\\textcolor{") + colour + QStringLiteral("}{") + t + u'}';
}

// A token is a macro, a brace group or a single character, and spaces between them are dropped:
// "\metre ^{2}" gives "\metre", "^" and "{2}".
QStringList siUnitTokens(const QString &text)
{
    QStringList tokens;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'\\') {
            qsizetype j = i + 1;
            while (j < text.size() && isAsciiLetter(text.at(j))) ++j;
            // A backslash before a non-letter takes that one character, so "\%" is a single token;
            // a backslash at the very end is a token alone.
            if (j == i + 1 && j < text.size()) ++j;
            tokens << text.mid(i, j - i);
            i = j;
        } else if (c == u'{') {
            int depth = 0;
            qsizetype j = i;
            for (; j < text.size(); ++j) {
                if (text.at(j) == u'{') ++depth;
                else if (text.at(j) == u'}' && --depth == 0) break;
            }
            // An unclosed group runs to the end of the text; the minimum keeps the index from
            // passing it.
            j = std::min(j + 1, text.size());
            tokens << text.mid(i, j - i);
            i = j;
        } else {
            if (!c.isSpace()) tokens << QString(c);
            ++i;
        }
    }
    return tokens;
}

// An unknown token and too many tokens both give none, so callers have one failure to handle.
// Blank text succeeds with an empty list.
std::optional<QStringList> siExpandUnitMacros(const QString &text, const SiOptions &s)
{
    QStringList out;
    try {
        if (!expandInto(text, s, 0, out)) return std::nullopt;
    } catch (const TooMany &) {
        return std::nullopt;
    }
    return out;
}

// What comes before a unit (prefix, power, \per, highlight, cancel) is gathered and used up by the
// next unit; what comes after changes the last unit in the list. For
// "\kilo\metre\per\second\squared" the prefix joins the metre with power 1, \per gives the second
// -1, and \squared makes that -2.
std::vector<SiUnit> siParseUnits(const QStringList &tokens, const SiOptions &s, double multiplier)
{
    std::vector<SiUnit> list;
    const QString font = s[QStringLiteral("unit-font-command")];
    QString prefix;
    std::optional<double> pending;
    bool per = false;
    bool stickyPer = false;
    std::optional<QString> highlight;
    bool cancel = false;
    // A plain symbol shares one font group with its prefix, as in "\mathrm{km}" when the font is
    // \mathrm. A TeX symbol stays outside, so just the prefix is wrapped.
    auto symbol = [&](const QString &text) {
        if (!text.startsWith(u'\\')) return font + u'{' + prefix + text + u'}';
        return prefix.isEmpty() ? text : font + u'{' + prefix + u'}' + text;
    };
    auto addUnit = [&](const QString &text) {
        SiUnit u;
        u.latex = symbol(text);
        u.power = pending.value_or(1);
        if (per || stickyPer) u.power = -u.power;
        u.highlight = highlight;
        u.cancelled = cancel;
        list.push_back(std::move(u));
        prefix.clear();
        pending.reset();
        // Clearing per limits \per to one unit. stickyPer is left alone, so with the "sticky-per"
        // option it lasts to the end of the list.
        per = false;
        highlight.reset();
        cancel = false;
    };
    // Moves the loop's own index, so the argument is not read again as a token. At the end of the
    // list it gives empty text, and readPower then leads to the caller's fallback.
    auto next = [&](qsizetype &i) { return i + 1 < tokens.size() ? argOf(tokens[++i]) : QString(); };
    auto lastWithPower = [&](double p) {
        // Replaces the size of the power but keeps the sign that \per gave, so -1 with 3 becomes
        // -3. Without a unit before it, nothing happens.
        if (!list.empty()) list.back().power = list.back().power < 0 ? -p : p;
    };
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &t = tokens[i];
        // Declared prefixes are tried before built-in ones, so a document can redefine "\kilo";
        // units follow the same order.
        if (auto p = s.prefixes()->map.constFind(t); p != s.prefixes()->map.constEnd()) {
            prefix += *p;
        } else if (auto q = prefixes().constFind(t); q != prefixes().constEnd()) {
            prefix += *q;
        } else if (auto d = s.units()->map.constFind(t); d != s.units()->map.constEnd()) {
            addUnit(*d);
        } else if (auto b = units().constFind(t); b != units().constEnd()) {
            addUnit(*b);
        } else if (auto ql = s.qualifiers()->map.constFind(t); ql != s.qualifiers()->map.constEnd()) {
            if (!list.empty()) list.back().qualifier = *ql;
        } else if (auto pw = s.powers()->map.constFind(t); pw != s.powers()->map.constEnd()) {
            // A stored power is a kind and a number split by a colon, so "pre:4" yields 4; an
            // unreadable number counts as 1. The "pre:" kind waits for the next unit, any other
            // kind changes the last one.
            const double p = readPower(pw->section(u':', 1)).value_or(1);
            if (pw->startsWith(QStringLiteral("pre:"))) {
                pending = p;
            } else if (!list.empty()) {
                const double old = list.back().power;
                list.back().power = (old > 0 ? 1 : old < 0 ? -1 : 0) * p;
            }
        } else if (is(t, "\\per")) {
            if (s[QStringLiteral("sticky-per")] == QStringLiteral("true")) stickyPer = true;
            else per = true;
        } else if (is(t, "\\square")) {
            pending = 2;
        } else if (is(t, "\\cubic")) {
            pending = 3;
        } else if (is(t, "\\raiseto")) {
            // A missing or unreadable exponent counts as 2, here and for \tothe.
            pending = readPower(next(i)).value_or(2);
        } else if (is(t, "\\squared")) {
            lastWithPower(2);
        } else if (is(t, "\\cubed")) {
            lastWithPower(3);
        } else if (is(t, "\\tothe")) {
            lastWithPower(readPower(next(i)).value_or(2));
        } else if (is(t, "\\of")) {
            const QString q = next(i);
            if (!list.empty()) list.back().qualifier = q;
        } else if (is(t, "\\highlight")) {
            highlight = next(i);
        } else if (is(t, "\\cancel")) {
            cancel = true;
        }
    }
    // A prefix with no unit after it is kept as an entry of its own, so "\kilo" alone still prints
    // its letter.
    if (!prefix.isEmpty()) {
        SiUnit u;
        u.latex = font + u'{' + prefix + u'}';
        list.push_back(std::move(u));
    }
    if (multiplier != 1) {
        // A multiplier of 3 turns the powers 1 and -1 into 3 and -3, as a product of three lengths
        // needs.
        for (SiUnit &u : list) u.power *= multiplier;
    }
    return list;
}

QString siFormatUnits(const std::vector<SiUnit> &list, const SiOptions &s)
{
    const QString mode = s.perMode();
    // The pointers refer into list, which must stay unchanged while they are in use.
    std::vector<const SiUnit *> positives, negatives;
    for (const SiUnit &u : list) {
        if (u.power > 0) positives.push_back(&u);
        else if (u.power < 0) negatives.push_back(&u);
    }
    auto texts = [&](const std::vector<const SiUnit *> &units, bool positive) {
        QStringList t;
        for (const SiUnit *u : units) t << oneUnit(*u, s, positive);
        return t;
    };
    const bool fraction = mode == QStringLiteral("fraction");
    const bool symbol = mode == QStringLiteral("symbol") || mode == QStringLiteral("symbol-or-fraction");
    const bool repeated = mode == QStringLiteral("repeated-symbol");
    const bool positiveFirst = mode == QStringLiteral("power-positive-first");
    // Without a negative power there is nothing to divide by, so the per mode has no effect. This
    // branch also serves the plain power mode and unknown modes: source order is kept and
    // exponents carry their signs.
    if (negatives.empty() || !(fraction || symbol || repeated || positiveFirst)) {
        QStringList all;
        for (const SiUnit &u : list) all << oneUnit(u, s);
        return joinUnits(all, s);
    }
    // Order inside each group is unchanged; negative powers just move behind the positive ones.
    if (positiveFirst) return joinUnits(texts(positives, false) + texts(negatives, false), s);
    // With nothing above the line, as in "\per\second", a 1 stands in the numerator.
    const QString n = positives.empty() ? QStringLiteral("1") : joinUnits(texts(positives, false), s);
    if (repeated) {
        QString out = n;
        // Each divisor gets its own symbol, in the style of J/mol/K, so no brackets are needed.
        for (const QString &d : texts(negatives, true)) out += s[QStringLiteral("per-symbol")] + d;
        return out;
    }
    QString d = joinUnits(texts(negatives, true), s);
    if (fraction) return s[QStringLiteral("fraction-command")] + u'{' + n + QStringLiteral("}{") + d + u'}';
    // Brackets show that the symbol divides by more than one unit, as in J/(mol K). A fraction has
    // returned before this, since its bar already groups the denominator.
    if (negatives.size() >= 2 && s.flag(QStringLiteral("bracket-unit-denominator"))) d = u'(' + d + u')';
    return n + s[QStringLiteral("per-symbol")] + d;
}

// Letters collect in run so that "km" forms one font group. flush has to come before anything else
// is appended, or the letters would land behind it. With \mathrm as the font, "m/s^2" becomes
// "\mathrm{m}/\mathrm{s}^{2}".
QString siLiteralUnit(const QString &text, const SiOptions &s)
{
    // \G ties the match to the given offset, so a power further on is not picked up by mistake.
    // Group 1 is a braced exponent, group 2 bare digits with an optional sign, including the
    // Unicode minus.
    static const QRegularExpression power(QStringLiteral("\\G\\^\\s*(?:(\\{[^}]*\\})|([-+\\x{2212}]?[0-9]+))"));
    const QString font = s[QStringLiteral("unit-font-command")];
    const QString product = s[QStringLiteral("inter-unit-product")];
    QString run, out;
    auto flush = [&] {
        if (!run.isEmpty()) out += font + u'{' + run + u'}';
        run.clear();
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // Micro sign, capital omega, A with ring and degree sign count as letters, so "µm" stays
        // in one group.
        if (isAsciiLetter(c) || c == QChar(0x00B5) || c == QChar(0x03A9) || c == QChar(0x00C5) ||
            c == QChar(0x00B0)) {
            run += c;
            ++i;
        } else if (c == u'^') {
            flush();
            const QRegularExpressionMatch m = power.match(text, i);
            if (m.hasMatch()) {
                out += m.capturedLength(1) > 0 ? u'^' + m.captured(1) : QStringLiteral("^{") + m.captured(2) + u'}';
                i = m.capturedEnd(0);
            } else {
                // A caret without a readable exponent is dropped and scanning goes on behind it.
                ++i;
            }
        } else if (c == u'.' || c == u'~' || c == u' ') {
            flush();
            // Several separators in a row give one product, and leading ones give none: "N . m" is
            // joined once.
            if (!out.isEmpty() && !out.endsWith(product)) out += product;
            ++i;
        } else if (c == u'\\') {
            flush();
            qsizetype j = i + 1;
            while (j < text.size() && isAsciiLetter(text.at(j))) ++j;
            if (j == i + 1) {
                if (j >= text.size()) break;
                ++j;
            }
            const QString macro = text.mid(i, j - i);
            i = j;
            // Each macro is expanded alone. A lone "\per" would expand to a token that yields no
            // unit and so disappear, which is why it is excluded and copied as text.
            const std::optional<QStringList> tokens =
                macro == QStringLiteral("\\per") ? std::nullopt : siExpandUnitMacros(macro, s);
            if (tokens && !tokens->isEmpty()) {
                out += siFormatUnits(siParseUnits(*tokens, s, 1), s);
                continue;
            }
            out += macro;
            // A macro that is not a unit keeps its bracketed arguments exactly as typed, so the
            // letters in "\frac{m}{s}" are not wrapped in the font. Nesting is counted for the
            // bracket kind that opened the argument.
            while (i < text.size() && (text.at(i) == u'{' || text.at(i) == u'[')) {
                const QChar open = text.at(i);
                const QChar close = open == u'{' ? u'}' : u']';
                int depth = 0;
                qsizetype k = i;
                for (; k < text.size(); ++k) {
                    if (text.at(k) == open) ++depth;
                    else if (text.at(k) == close && --depth == 0) break;
                }
                k = std::min(k + 1, text.size());
                out += text.mid(i, k - i);
                i = k;
            }
        } else {
            flush();
            out += c;
            ++i;
        }
    }
    // Letters at the end of the text have no later character to trigger their output.
    flush();
    return out;
}

// Whole powers print without a decimal point, so 2.0 gives "2"; the rest of the function lays out
// fractions and very large values.
QString siPower(double p)
{
    if (!std::isfinite(p)) return std::isnan(p) ? QStringLiteral("NaN") : p > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (p == std::round(p) && std::abs(p) < 1e21) return QString::number(qint64(p));
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.1 does not grow a tail of digits.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, p, std::chars_format::scientific);
    const QString sci = QString::fromLatin1(buffer, result.ptr - buffer);
    // d.ddde±XX into digits and the decimal exponent n (value = 0.digits × 10^n).
    const qsizetype e = sci.indexOf(u'e');
    QString mantissa = sci.left(e);
    const bool negative = mantissa.startsWith(u'-');
    if (negative) mantissa.remove(0, 1);
    const QString digits = mantissa.remove(u'.');
    // The written exponent counts from the first digit, hence the added 1: "2.5e+00" gives the
    // digits "25" with n = 1.
    const int n = sci.mid(e + 1).toInt() + 1;
    const int k = int(digits.size());
    QString out;
    // n places the point: 2.5 has n = 1 and prints "2.5", while 0.05 has n = -1 and gets one zero
    // after the point. At n = -6 the exponent form takes over, so 0.0000001 prints "1e-7".
    if (k <= n && n <= 21) out = digits + QString(n - k, u'0');
    else if (0 < n && n <= 21) out = digits.left(n) + u'.' + digits.mid(n);
    else if (-6 < n && n <= 0) out = QStringLiteral("0.") + QString(-n, u'0') + digits;
    else {
        out = digits.left(1) + (k > 1 ? u'.' + digits.mid(1) : QString()) + u'e' + (n - 1 < 0 ? u'-' : u'+') +
              QString::number(std::abs(n - 1));
    }
    // The sign was taken off before the digits were counted, so it is put back here.
    return negative ? u'-' + out : out;
}

} // namespace ivra::latex::extensions
