/*
 * Turns colour text into 32-bit ARGB values and answers none for text it can't read. parseColor
 * sends text with a "!" or a leading "-" to colorExpression, which resolves each operand through
 * plainColor; other text goes straight to plainColor. parseModelColor converts the numeric models
 * itself and hands "named" back to parseColor. The two name tables are built on first use and only
 * read afterwards, so no call depends on an earlier one.
 */
#include "ivra_latex/src/symbols/colors.h"

#include "ivra_latex/src/symbols/accent_data.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace ivra::latex {

namespace {

// Names keep the case of the table, and a repeated name takes its last row because QHash::insert
// replaces the value.
const QHash<QString, uint32_t> &dvipsColors()
{
    static const QHash<QString, uint32_t> t = [] {
        QHash<QString, uint32_t> m;
        for (int i = 0; i < accentdata::kDvipsColorsCount; ++i)
            m.insert(QString::fromUtf16(accentdata::kDvipsColors[i].name), accentdata::kDvipsColors[i].rgb);
        return m;
    }();
    return t;
}

// Keys have to be lower case for plainColor to find them, since it lowercases the name before
// looking here.
const QHash<QString, uint32_t> &cssColors()
{
    static const QHash<QString, uint32_t> t = [] {
        QHash<QString, uint32_t> m;
        for (int i = 0; i < accentdata::kCssColorsCount; ++i)
            m.insert(QString::fromUtf16(accentdata::kCssColors[i].name), accentdata::kCssColors[i].rgb);
        return m;
    }();
    return t;
}

bool isHexDigits(const QString &s)
{
    for (QChar c : s) {
        // ASCII only: QChar::isDigit() would also take the digits of other scripts.
        if (!(c >= u'0' && c <= u'9') && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F'))
            return false;
    }
    // The loop finds nothing wrong with an empty string, so emptiness is refused separately.
    return !s.isEmpty();
}

// A plain decimal number ("30", "0.5", ".5"); none for anything else.
std::optional<double> number(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!re.match(s).hasMatch())
        return std::nullopt;
    // A long enough run of digits matches the pattern yet overflows a double, so the conversion is
    // checked as well.
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Both bounds are accepted: with 0 and 100, "100" passes and "100.5" gives none.
std::optional<double> inRange(const QString &s, double lo, double hi)
{
    const std::optional<double> v = number(s);
    if (!v || *v < lo || *v > hi)
        return std::nullopt;
    return v;
}

int channel(double x)
{
    // Half away from zero; callers keep x within 0..255.
    return int(std::round(x));
}

// Each component has to lie within 0..255, as a larger one would spill into the bits of its
// neighbour.
LatexColor opaque(int r, int g, int b)
{
    return {0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b)};
}

// The order decides clashes: document colours come first, then dvips names in their exact case,
// then CSS names in any case, and hexadecimal digits last. A defined colour called "abc" therefore
// hides the hexadecimal reading of "abc".
std::optional<LatexColor> plainColor(const QString &name, const DefinedColors &defined)
{
    if (defined) {
        if (std::optional<LatexColor> c = defined(name))
            return c;
    }
    if (auto it = dvipsColors().constFind(name); it != dvipsColors().constEnd())
        return LatexColor{0xFF000000u | *it};
    if (auto it = cssColors().constFind(name.toLower()); it != cssColors().constEnd())
        return LatexColor{0xFF000000u | *it};
    QString hex = name.startsWith(u'#') ? name.mid(1) : name;
    if (!isHexDigits(hex))
        return std::nullopt;
    // Each digit is doubled, so "f80" is read as "ff8800".
    if (hex.size() == 3) {
        QString doubled;
        for (QChar c : hex)
            doubled += QString(2, c);
        return LatexColor{0xFF000000u | doubled.toUInt(nullptr, 16)};
    }
    if (hex.size() == 6)
        return LatexColor{0xFF000000u | hex.toUInt(nullptr, 16)};
    // Eight digits carry alpha last, while argb wants it first, so the value is rotated by one
    // byte: "11223344" becomes 0x44112233.
    if (hex.size() == 8) {
        const uint32_t rgba = hex.toUInt(nullptr, 16);
        return LatexColor{(rgba >> 8) | (rgba << 24)};
    }
    return std::nullopt;
}

// Mixes from left to right, each result being the first operand of the next step.
// "#ff0000!40!#0000ff" gives red 255 * 0.4 = 102 and blue 255 * 0.6 = 153, which is 0xFF660099.
std::optional<LatexColor> colorExpression(QString text, const DefinedColors &defined)
{
    bool complement = false;
    // Each leading minus toggles the flag, so two of them cancel out.
    while (text.startsWith(u'-')) {
        complement = !complement;
        text = text.mid(1).trimmed();
    }
    QStringList parts = text.split(u'!');
    for (QString &p : parts)
        p = p.trimmed();
    std::optional<LatexColor> c = plainColor(parts.value(0), defined);
    if (!c)
        return std::nullopt;
    // Odd parts are percentages and even ones colours, hence the step of two. An empty percentage,
    // as in "red!", fails the whole expression.
    for (qsizetype i = 1; i < parts.size(); i += 2) {
        const std::optional<double> p = inRange(parts[i], 0, 100);
        if (!p)
            return std::nullopt;
        // A percentage with no colour after it mixes with white: "#000000!20" gives 204 in each
        // colour channel.
        LatexColor next{0xFFFFFFFF};
        if (i + 1 < parts.size()) {
            const std::optional<LatexColor> n = plainColor(parts[i + 1], defined);
            if (!n)
                return std::nullopt;
            next = *n;
        }
        // c * p / 100 + next * (1 - p / 100), in that order: scaling by p / 100
        // first rounds some exact halves (240.5) down.
        auto mix = [&](int shift) {
            const double a = (c->argb >> shift) & 0xFF;
            const double b = (next.argb >> shift) & 0xFF;
            return uint32_t(channel(a * *p / 100 + b * (1 - *p / 100))) << shift;
        };
        c = LatexColor{mix(24) | mix(16) | mix(8) | mix(0)};
    }
    // The complement applies to the finished mix, not to its first operand, and leaves alpha as it
    // is.
    if (complement)
        c = LatexColor{(c->argb & 0xFF000000u) | (~c->argb & 0x00FFFFFFu)};
    return c;
}

} // namespace

std::optional<LatexColor> parseColor(const QString &text, const DefinedColors &defined)
{
    // Trimming comes first so that leading spaces can't hide a minus from the test below.
    const QString t = text.trimmed();
    if (t.contains(u'!') || t.startsWith(u'-'))
        return colorExpression(t, defined);
    return plainColor(t, defined);
}

std::optional<LatexColor> parseModelColor(const QString &modelIn, const QString &specIn, const DefinedColors &defined)
{
    QString model = modelIn;
    QString spec = specIn;
    // With several models the first one is used together with the first spec: "rgb/cmyk" and
    // "1,0,0/0,1,1,0" are read as "rgb" and "1,0,0". A slash in the spec alone is left there.
    if (model.contains(u'/')) {
        model = model.section(u'/', 0, 0).trimmed();
        if (spec.contains(u'/'))
            spec = spec.section(u'/', 0, 0);
    }
    // Handled before the split at commas, so the spec reaches parseColor whole and may be a mixing
    // expression.
    if (model == QStringLiteral("named"))
        return parseColor(spec, defined);
    QStringList parts = spec.split(u',');
    for (QString &p : parts)
        p = p.trimmed();
    if (model == QStringLiteral("rgb")) {
        if (parts.size() != 3)
            return std::nullopt;
        int ch[3];
        for (int i = 0; i < 3; ++i) {
            const std::optional<double> v = inRange(parts[i], 0, 1);
            if (!v)
                return std::nullopt;
            // Halves round up here: 0.5 * 255 = 127.5 becomes 128.
            ch[i] = channel(*v * 255);
        }
        return opaque(ch[0], ch[1], ch[2]);
    }
    if (model == QStringLiteral("RGB")) {
        if (parts.size() != 3)
            return std::nullopt;
        // inRange alone would let "12.5" through; this model takes whole numbers only, so the cast
        // below loses nothing.
        static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
        int ch[3];
        for (int i = 0; i < 3; ++i) {
            if (!integer.match(parts[i]).hasMatch())
                return std::nullopt;
            const std::optional<double> v = inRange(parts[i], 0, 255);
            if (!v)
                return std::nullopt;
            ch[i] = int(*v);
        }
        return opaque(ch[0], ch[1], ch[2]);
    }
    if (model == QStringLiteral("HTML")) {
        // Exactly six digits are needed; a leading "#" or the three-digit form is refused, unlike
        // in plainColor.
        const QString hex = spec.trimmed();
        if (hex.size() != 6 || !isHexDigits(hex))
            return std::nullopt;
        return LatexColor{0xFF000000u | hex.toUInt(nullptr, 16)};
    }
    if (model == QStringLiteral("gray")) {
        if (parts.size() != 1)
            return std::nullopt;
        const std::optional<double> g = inRange(parts[0], 0, 1);
        if (!g)
            return std::nullopt;
        const int v = channel(*g * 255);
        return opaque(v, v, v);
    }
    if (model == QStringLiteral("cmyk")) {
        if (parts.size() != 4)
            return std::nullopt;
        double v[4];
        for (int i = 0; i < 4; ++i) {
            const std::optional<double> x = inRange(parts[i], 0, 1);
            if (!x)
                return std::nullopt;
            v[i] = *x;
        }
        // v[3] is added to each of the other components. The sum is capped at 1 so that a channel
        // can't go negative: 0.5 with 0.25 gives 0.25 * 255 = 63.75, rounded to 64, while 0.8 with
        // 0.5 gives 0.
        auto ch = [&](double x) { return channel((1 - std::min(1.0, x + v[3])) * 255); };
        return opaque(ch(v[0]), ch(v[1]), ch(v[2]));
    }
    return std::nullopt;
}

// Matches the name exactly, without the lowercasing, trimming or hexadecimal fallback that
// parseColor offers.
std::optional<LatexColor> cssColorNamed(const QString &name)
{
    if (auto it = cssColors().constFind(name); it != cssColors().constEnd())
        return LatexColor{0xFF000000u | *it};
    return std::nullopt;
}

} // namespace ivra::latex
