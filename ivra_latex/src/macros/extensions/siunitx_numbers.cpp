/*
 * Turns the text of a number into LaTeX in stages: siNormaliseNumber() unifies the spelling,
 * siParseNumber() splits it into digit strings, siProcess() applies exponent, rounding and padding
 * settings, and siFormatNumber() prints the result. numToTex() runs these stages and falls back to
 * the input or to the unprocessed number when one of them gives up. Arithmetic is done on decimal
 * strings, so no precision is lost; doubles appear only where complex numbers are converted or
 * inspected. An uncertainty is held as a digit string counted in units of the last printed decimal
 * place, so code that changes the number of places has to adjust it too.
 */
#include "ivra_latex/src/macros/extensions/siunitx_numbers.h"

#include "ivra_latex/src/macros/extensions/extensions.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>

namespace ivra::latex::extensions {

namespace {

// Processing that would pass the digit bound.
struct TooLong {};


// Guards steps that would add zeros or shift digits by an amount taken from the input or an
// option. The exception is caught in siProcess(), so helpers that throw it must run inside its try
// block.
void requireSize(qint64 n)
{
    if (n < -kSiMaxDigits || n > kSiMaxDigits) throw TooLong{};
}

// A zero or negative count gives an empty string, so callers can pass a plain difference of
// lengths.
QString zeros(qsizetype n)
{
    return n > 0 ? QString(n, u'0') : QString();
}

// At least one digit always remains: "007" becomes "7", "000" becomes "0", and an empty string
// becomes "0" as well.
QString stripZeros(const QString &digits)
{
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits.at(i) == u'0') ++i;
    return digits.isEmpty() ? QStringLiteral("0") : digits.mid(i);
}

qsizetype firstNonZero(const QString &digits)
{
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (digits.at(i) >= u'1' && digits.at(i) <= u'9') return i;
    }
    return -1;
}

// A missing exponent counts as 0. Fifteen digits fit a qint64 with room to spare, so the
// conversion and the sums made from it cannot overflow.
qint64 exponentOf(const SiNumber &n)
{
    if (!n.exponent) return 0;
    // Exponents of more digits than this are left alone by the caller.
    if (n.exponent->size() > 15) throw TooLong{};
    const qint64 v = n.exponent->toLongLong();
    return n.exponentSign == QStringLiteral("-") ? -v : v;
}

void setExponent(SiNumber &n, qint64 t)
{
    n.exponentSign = t < 0 ? QStringLiteral("-") : QString();
    n.exponent = QString::number(t < 0 ? -t : t);
}

// Moves the decimal marker `k` places to the right, or to the left when `k` is negative. For 12.5,
// -1 gives 1.25 and 3 gives 12500. The exponent is not touched, so the caller has to compensate.
void shift(SiNumber &n, qint64 k)
{
    requireSize(k);
    QString i = n.integer.value_or(QStringLiteral("1"));
    QString d = n.decimal.value_or(QString());
    if (k > 0) {
        if (d.size() < k) {
            // Zeros added to the decimals make the last place smaller, so the uncertainty needs
            // the same zeros: 12.5(3) moved by 3 becomes 12500(300).
            if (!n.uncertainty.isEmpty()) n.uncertainty += zeros(k - d.size());
            d += zeros(k - d.size());
        }
        i += d.left(k);
        d = d.mid(k);
    } else if (k < 0) {
        // Pads so that one integer digit is left after the move: 0.5 moved by -2 goes through
        // "000" and ends as 0.005.
        if (i.size() < 1 - k) i = zeros(1 - k - i.size()) + i;
        d = i.right(-k) + d;
        i.chop(-k);
    }
    n.integer = stripZeros(i);
    n.decimal = d.isEmpty() ? std::nullopt : std::optional<QString>(d);
}

// C++ division rounds towards zero, but the engineering exponent has to round down: -4 by 3 gives
// -2 here, not -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

void applyExponentMode(SiNumber &n, const SiOptions &s)
{
    const QString mode = s[QStringLiteral("exponent-mode")];
    if (mode == QStringLiteral("input") || !n.integer || n.isZero()) return;
    const qint64 e0 = exponentOf(n);
    const QString all = *n.integer + n.decimal.value_or(QString());
    const qint64 f = firstNonZero(all);
    // The exponent the number would have with one non-zero digit before the marker. For 0.0123 the
    // digits are "00123" and `f` is 2, so it is 0 + 1 - 2 - 1 = -2. `f` cannot be -1, as zero has
    // returned above.
    const qint64 sci = e0 + n.integer->size() - f - 1;
    qint64 t = 0;
    if (mode == QStringLiteral("fixed")) {
        t = s.integer(QStringLiteral("fixed-exponent"), 0);
        if (t > 10'000'000'000'000'000 || t < -10'000'000'000'000'000) throw TooLong{};
    } else if (mode == QStringLiteral("scientific")) {
        t = sci;
    } else if (mode == QStringLiteral("engineering")) {
        // For 12345 the scientific exponent is 4, so this gives 3 and the mantissa becomes 12.345.
        t = 3 * floorDiv(sci, 3);
    } else if (mode == QStringLiteral("threshold")) {
        const QStringList pieces = s[QStringLiteral("exponent-thresholds")].split(u':');
        const qint64 low = siReadInteger(pieces.first(), -3);
        const qint64 high = siReadInteger(pieces.last(), 3);
        // Both limits are exclusive. With "-3:3", 123 (exponent 2) is printed without an exponent,
        // while 1234 (exponent 3) becomes 1.234 with exponent 3.
        t = (low < sci && sci < high) ? 0 : sci;
    } else {
        return;
    }
    // Moving the marker by the difference of the exponents keeps the value: going from exponent 0
    // to 3 moves it three places left.
    shift(n, e0 - t);
    setExponent(n, t);
    // Inside the thresholds the old exponent has been worked into the mantissa, so it is removed
    // rather than kept as an explicit 0.
    if (mode == QStringLiteral("threshold") && t == 0) {
        n.exponent.reset();
        n.exponentSign.clear();
    }
}

// Rounds to `p` digits after the marker; a negative `p` rounds within the integer part, so 1250
// with -2 becomes 1300 when halves go up. Needs an integer part, which round() has checked.
void roundToPlaces(SiNumber &n, qint64 p, const SiOptions &s)
{
    requireSize(p);
    const QString i = *n.integer;
    const QString d = n.decimal.value_or(QString());
    const qint64 dl = d.size();
    if (p >= dl) {
        if (s.flag(QStringLiteral("round-pad")) && dl < p) {
            n.decimal = d + zeros(p - dl);
            if (!n.uncertainty.isEmpty()) n.uncertainty += zeros(p - dl);
        }
        return;
    }
    // Integer and decimals are rounded as one digit string so that a carry can cross the marker.
    const QString r = siRoundDigits(i + d, p + i.size(), s);
    if (p < 0) {
        n.integer = stripZeros((r.isEmpty() ? QStringLiteral("0") : r) + zeros(-p));
        n.decimal.reset();
    } else {
        // The result is split from the right because a carry can make it longer: 9.99 to one place
        // gives "100", which is 10.0.
        n.integer = stripZeros(r.left(r.size() - p));
        n.decimal = p > 0 ? std::optional<QString>(r.right(p)) : std::nullopt;
    }
    if (!n.uncertainty.isEmpty()) {
        const qint64 l = n.uncertainty.size();
        // `x` decimals have been dropped, so as many digits leave the end of the uncertainty:
        // 1.2346(67) to three places becomes 1.235(7). If fewer than `x` digits are there, it
        // becomes 0.
        const qint64 x = dl - p;
        QString u;
        if (l > x) u = siRoundDigits(n.uncertainty, l - x, s);
        else if (l == x) u = siRoundDigits(n.uncertainty, 0, s);
        else u = QStringLiteral("0");
        // When integer digits were rounded away, the uncertainty counts units again and needs the
        // zeros the integer part received.
        if (p < 0) u += zeros(-p);
        n.uncertainty = stripZeros(u);
    }
}

// Translates the three rounding modes into a number of places for roundToPlaces(), then handles
// results that have become zero. A number without an integer part, which is a bare exponent, is
// not rounded.
void round(SiNumber &n, const SiOptions &s)
{
    const QString mode = s[QStringLiteral("round-mode")];
    if (mode == QStringLiteral("none") || !n.integer) return;
    const qint64 p = s.integer(QStringLiteral("round-precision"), 2);
    requireSize(p);
    const SiNumber before = n;
    if (mode == QStringLiteral("places")) {
        roundToPlaces(n, p, s);
    } else if (mode == QStringLiteral("figures")) {
        if (n.isZero()) {
            // Zero has no significant digit to count from, so the single integer digit counts as
            // the first figure: three figures give 0.00.
            roundToPlaces(n, p - 1, s);
        } else {
            const qint64 f = firstNonZero(*n.integer + n.decimal.value_or(QString()));
            // Converts figures to places. For 0.01234 and two figures this is 2 + 2 - 1 = 3,
            // giving 0.012; for 1234 it is 0 + 2 - 4 = -2, giving 1200.
            const qint64 q = f + p - n.integer->size();
            roundToPlaces(n, q, s);
            const QString all = *n.integer + n.decimal.value_or(QString());
            const qint64 first = firstNonZero(all);
            const qint64 significant = first < 0 ? 0 : all.size() - first;
            // A carry can add a figure: 9.96 to two figures is first rounded to 10.0, which has
            // three. Dropping the last decimal leaves 10.
            if (significant > std::max<qint64>(p, 1) && n.decimal && !n.decimal->isEmpty() && q > 0) {
                n.decimal->chop(1);
                if (n.decimal->isEmpty()) n.decimal.reset();
            }
        }
    } else if (mode == QStringLiteral("uncertainty")) {
        // Without a non-zero digit in the uncertainty there is nothing to measure the precision
        // by, and the number stays as it is.
        const qint64 f = firstNonZero(n.uncertainty);
        if (f < 0) return;
        // Keeps `p` figures of the uncertainty. For 1.2346(67) and one figure this is 4 + 0 + 1 -
        // 2 = 3 places, so the result is 1.235(7).
        roundToPlaces(n, n.decimal.value_or(QString()).size() + f + p - n.uncertainty.size(), s);
    } else {
        return;
    }
    // A non-zero value that vanished in rounding can be shown as a bound: with a minimum of 0.01,
    // 0.001 to two places prints as < 0.01. The sign is kept, so a negative value turns the
    // comparison round and gives > -0.01. The minimum is parsed under the default settings,
    // whatever is in force.
    if (n.isZero() && !before.isZero()) {
        const std::optional<SiNumber> minimum =
            siParseNumber(s[QStringLiteral("round-minimum")], SiOptions::defaults());
        if (minimum && minimum->integer && !minimum->isZero()) {
            n.comparator = before.sign == QStringLiteral("-") ? QStringLiteral(">") : QStringLiteral("<");
            n.integer = minimum->integer;
            n.decimal = minimum->decimal;
            n.uncertainty.clear();
            return;
        }
    }
    if (n.isZero() && n.sign == QStringLiteral("-") && s.flag(QStringLiteral("round-zero-positive"))) n.sign.clear();
}

// A control word has to end where the candidate ends, so "\ge" does not match the start of "\geq".
bool startsWithAt(const QString &t, qsizetype pos, const QString &candidate)
{
    if (QStringView(t).mid(pos).startsWith(candidate) == false) return false;
    if (candidate.startsWith(u'\\')) {
        const qsizetype after = pos + candidate.size();
        if (after < t.size() && isAsciiLetter(t.at(after))) return false;
    }
    return true;
}

// TeX sets a bare comma in math as punctuation with space after it. As an ordinary symbol it can
// stand inside a number.
QString ordComma(const QString &text)
{
    return text == QStringLiteral(",") ? QStringLiteral("\\mathord{,}") : text;
}

QString ord(const QString &text, bool tight)
{
    return tight ? QStringLiteral("\\mathord{") + text + u'}' : text;
}

QString colored(const QString &colour, const QString &text)
{
    return colour.isEmpty() ? text : QStringLiteral("\\textcolor{") + colour + QStringLiteral("}{") + text + u'}';
}

// Cuts groups from the right end, the first with its own size: "1234567" with sizes 3 and 2 gives
// 12, 34 and 567. Both sizes must be at least 1, or the loop would not advance.
QString groupFromRight(const QString &digits, qint64 first, qint64 other, const QString &separator)
{
    QStringList groups;
    qsizetype end = digits.size();
    qint64 size = first;
    while (end > 0) {
        const qsizetype start = std::max<qsizetype>(0, end - qsizetype(std::min<qint64>(size, end)));
        groups.prepend(digits.mid(start, end - start));
        end = start;
        size = other;
    }
    return groups.join(separator);
}

} // namespace

// A bare exponent has no integer part and stands for a mantissa of one, so it is not zero.
bool SiNumber::isZero() const
{
    if (!integer) return false;
    for (QChar c : *integer + decimal.value_or(QString())) {
        if (c != u'0') return false;
    }
    return true;
}

qsizetype SiNumber::digitCount() const
{
    return integer.value_or(QString()).size() + decimal.value_or(QString()).size() + uncertainty.size() +
           exponent.value_or(QString()).size();
}

// The order of the replacements matters. Spacing goes first, so that "+ -" is seen as "+-", and
// the Unicode minus becomes a hyphen before the two-character signs are looked for. For example,
// "1 234 +- 5" becomes "1234\pm5".
QString siNormaliseNumber(const QString &text)
{
    static const QRegularExpression spacing(QStringLiteral("\\\\[,;:! ]|~|\\s"));
    QString t = text;
    t.remove(spacing);
    t.replace(QChar(0x2212), u'-');
    t.replace(QStringLiteral("+-"), QStringLiteral("\\pm"));
    t.replace(QChar(0x00B1), QStringLiteral("\\pm"));
    t.replace(QStringLiteral("-+"), QStringLiteral("\\mp"));
    t.replace(QChar(0x2213), QStringLiteral("\\mp"));
    t.replace(QStringLiteral("<="), QStringLiteral("\\leq"));
    t.replace(QChar(0x2264), QStringLiteral("\\leq"));
    t.replace(QStringLiteral(">="), QStringLiteral("\\geq"));
    t.replace(QChar(0x2265), QStringLiteral("\\geq"));
    t.replace(QStringLiteral("<<"), QStringLiteral("\\ll"));
    t.replace(QStringLiteral(">>"), QStringLiteral("\\gg"));
    t.replace(QChar(0x2248), QStringLiteral("\\approx"));
    return t;
}

// Reads from left to right: comparator, sign, mantissa, uncertainty, exponent, each optional.
// `pos` is shared by the lambdas, which advance it past what they accept. Text that does not fit
// to its very end gives nullopt. The flags at the end decide which redundant parts are kept.
std::optional<SiNumber> siParseNumber(const QString &input, const SiOptions &s)
{
    QString t = siNormaliseNumber(input);
    if (t.isEmpty()) return std::nullopt;
    SiNumber n;
    static const QStringList comparators{
        QStringLiteral("\\approx"), QStringLiteral("\\geq"), QStringLiteral("\\ge"), QStringLiteral("\\gg"),
        QStringLiteral("\\leq"),    QStringLiteral("\\le"),  QStringLiteral("\\ll"), QStringLiteral("\\sim"),
        QStringLiteral("<"),        QStringLiteral("="),     QStringLiteral(">")};
    for (const QString &c : comparators) {
        if (startsWithAt(t, 0, c)) {
            n.comparator = c;
            t.remove(0, c.size());
            break;
        }
    }
    qsizetype pos = 0;
    const QString markers = s[QStringLiteral("input-decimal-markers")];
    auto signAt = [&]() -> QString {
        static const QStringList signs{QStringLiteral("\\pm"), QStringLiteral("\\mp"), QStringLiteral("+"),
                                       QStringLiteral("-")};
        for (const QString &c : signs) {
            if (startsWithAt(t, pos, c)) {
                pos += c.size();
                return c;
            }
        }
        return {};
    };
    auto digits = [&]() {
        const qsizetype start = pos;
        while (pos < t.size() && isAsciiDigit(t.at(pos))) ++pos;
        return t.mid(start, pos - start);
    };
    struct Mantissa {
        QString integer;
        std::optional<QString> decimal;
    };
    // Accepts ".5" as 0.5, and "5." with a decimal part that is present but empty. With no digit
    // at all the position is restored, which lets "e5" be read as a bare exponent.
    auto real = [&]() -> std::optional<Mantissa> {
        const qsizetype begin = pos;
        const QString i = digits();
        std::optional<QString> d;
        if (pos < t.size() && t.at(pos) != u' ' && markers.contains(t.at(pos))) {
            ++pos;
            d = digits();
        }
        if (i.isEmpty() && (!d || d->isEmpty())) {
            pos = begin;
            return std::nullopt;
        }
        return Mantissa{i.isEmpty() ? QStringLiteral("0") : i, d};
    };
    n.sign = signAt();
    if (const std::optional<Mantissa> m = real()) {
        n.integer = m->integer;
        n.decimal = m->decimal;
        std::optional<Mantissa> u;
        if (pos < t.size() && t.at(pos) == u'(') {
            ++pos;
            u = real();
            if (!u || pos >= t.size() || t.at(pos) != u')') return std::nullopt;
            ++pos;
            // A bracketed uncertainty without a marker counts units of the last place: 1.234(12)
            // means 0.012 and 1.2(34) means 3.4. One with its own marker, like one after "\pm", is
            // taken as an absolute value.
            if (!u->decimal) {
                const qsizetype places = n.decimal.value_or(QString()).size();
                const QString digitsOfU = u->integer;
                if (places < digitsOfU.size()) {
                    u->integer = digitsOfU.left(digitsOfU.size() - places);
                    u->decimal = places > 0 ? std::optional<QString>(digitsOfU.right(places)) : std::nullopt;
                } else {
                    u->integer = QStringLiteral("0");
                    u->decimal = zeros(places - digitsOfU.size()) + digitsOfU;
                }
            }
        } else if (startsWithAt(t, pos, QStringLiteral("\\pm"))) {
            pos += 3;
            u = real();
            if (!u) return std::nullopt;
        }
        // Brings number and uncertainty to the same number of places, then stores the uncertainty
        // as bare digits. 1.5 \pm 0.25 becomes 1.50 with "25", and 1.234 \pm 0.1 gets "100".
        if (u) {
            const qsizetype places = n.decimal.value_or(QString()).size();
            const qsizetype m2 = u->decimal.value_or(QString()).size();
            QString all = u->integer + u->decimal.value_or(QString());
            if (places < m2) {
                const QString d = n.decimal.value_or(QString());
                n.decimal = d + zeros(m2 - d.size());
            } else if (m2 < places) {
                all += zeros(places - m2);
            }
            qsizetype k = 0;
            while (k < all.size() && all.at(k) == u'0') ++k;
            all = all.mid(k);
            n.uncertainty = all.isEmpty() ? QStringLiteral("0") : all;
        }
    }
    if (pos < t.size() && QStringLiteral("dDeE").contains(t.at(pos))) {
        ++pos;
        const QString sign = signAt();
        // signAt() also accepts "\pm" and "\mp", which are allowed before the mantissa but not in
        // an exponent.
        if (!sign.isEmpty() && sign != QStringLiteral("+") && sign != QStringLiteral("-")) return std::nullopt;
        n.exponentSign = sign;
        const QString e = digits();
        if (e.isEmpty()) return std::nullopt;
        n.exponent = e;
    }
    // Leftover text rejects the whole input, as does a comparator or sign with no number after it.
    if (pos != t.size() || (!n.integer && !n.exponent)) return std::nullopt;
    if (!s.flag(QStringLiteral("retain-explicit-plus"))) {
        if (n.sign == QStringLiteral("+")) n.sign.clear();
        if (n.exponentSign == QStringLiteral("+")) n.exponentSign.clear();
    }
    if (n.integer) n.integer = stripZeros(*n.integer);
    if (n.exponent) n.exponent = stripZeros(*n.exponent);
    if (n.uncertainty == QStringLiteral("0") && !s.flag(QStringLiteral("retain-zero-uncertainty"))) {
        n.uncertainty.clear();
    }
    if (n.decimal && n.decimal->isEmpty() && !s.flag(QStringLiteral("retain-explicit-decimal-marker"))) {
        n.decimal.reset();
    }
    if (n.sign == QStringLiteral("-") && n.isZero() && !s.flag(QStringLiteral("retain-negative-zero"))) n.sign.clear();
    return n;
}

// Keeps the first `n` digits and rounds by the rest. The result can be one digit longer through a
// carry ("996" to two digits gives "100"). With `n` equal to 0 it is "0" or "1", with a negative
// `n` empty. The sign is unknown here, so "up" and "down" refer to the magnitude.
QString siRoundDigits(const QString &digits, qsizetype n, const SiOptions &s)
{
    if (n >= digits.size()) return digits;
    if (n < 0) return {};
    QString head = digits.left(n);
    const QString tail = digits.mid(n);
    const QString direction = s[QStringLiteral("round-direction")];
    bool up = false;
    if (direction == QStringLiteral("down")) {
        up = false;
    } else if (direction == QStringLiteral("up")) {
        up = firstNonZero(tail) >= 0;
    } else {
        const QChar first = tail.at(0);
        if (first < u'5') up = false;
        else if (first > u'5') up = true;
        else if (firstNonZero(tail.mid(1)) >= 0) up = true;
        else if (s[QStringLiteral("round-half")] == QStringLiteral("even")) {
            // An exact half goes to the even neighbour: "25" to one digit gives "2" and "35" gives
            // "4". An empty head counts as an even zero and is not raised.
            up = !head.isEmpty() && (head.back().unicode() - u'0') % 2 == 1;
        } else {
            up = true;
        }
    }
    if (!up) return head.isEmpty() ? QStringLiteral("0") : head;
    if (head.isEmpty()) return QStringLiteral("1");
    qsizetype i = head.size() - 1;
    // Passes the carry over trailing nines. If it runs off the front, a new leading 1 is added.
    while (i >= 0 && head.at(i) == u'9') {
        head[i] = u'0';
        --i;
    }
    if (i < 0) head.prepend(u'1');
    else head[i] = QChar(head.at(i).unicode() + 1);
    return head;
}

// Works on a copy, so the caller can still print the parsed number when this returns nullopt
// because the result would get too long.
std::optional<SiNumber> siProcess(const SiNumber &number, const SiOptions &s)
{
    SiNumber n = number;
    try {
        if (s.flag(QStringLiteral("drop-uncertainty"))) n.uncertainty.clear();
        // The exponent is settled before rounding so that the precision applies to the printed
        // mantissa: 1234.5 in scientific form to two places gives 1.23 with exponent 3.
        if (!n.isZero()) applyExponentMode(n, s);
        round(n, s);
        // Removes the exponent without moving the marker, so 1.5e3 is left as 1.5. Doing this
        // after the exponent mode lets a fixed exponent be applied and then hidden.
        if (s.flag(QStringLiteral("drop-exponent"))) {
            n.exponent.reset();
            n.exponentSign.clear();
        }
        // Decimals that are all zero stay when there is an uncertainty, because its digits are
        // counted from the last decimal place.
        if (s.flag(QStringLiteral("drop-zero-decimal")) && n.decimal && n.uncertainty.isEmpty() &&
            firstNonZero(*n.decimal) < 0) {
            n.decimal.reset();
        }
        if (!n.integer) return n;
        const qint64 minInteger = s.integer(QStringLiteral("minimum-integer-digits"), 0);
        requireSize(minInteger);
        if (n.integer->size() < minInteger) n.integer = zeros(minInteger - n.integer->size()) + *n.integer;
        const qint64 minDecimal = s.integer(QStringLiteral("minimum-decimal-digits"), 0);
        requireSize(minDecimal);
        const qsizetype dl = n.decimal.value_or(QString()).size();
        // Runs after rounding, so the minimum holds for the final digits. The uncertainty grows
        // along with the places: 1.5(2) with a minimum of three becomes 1.500(200).
        if (dl < minDecimal) {
            n.decimal = n.decimal.value_or(QString()) + zeros(minDecimal - dl);
            if (!n.uncertainty.isEmpty()) n.uncertainty += zeros(minDecimal - dl);
        }
    } catch (const TooLong &) {
        return std::nullopt;
    }
    return n;
}

// Text that is not a number, and any text while parsing is switched off, comes back unchanged.
// `unprocessed` may be null and is only ever set to true, so the caller has to initialise it.
QString numToTex(const QString &text, const SiOptions &s, bool *unprocessed)
{
    if (text.trimmed().isEmpty()) return {};
    if (s[QStringLiteral("parse-numbers")] == QStringLiteral("false")) return text;
    const std::optional<SiNumber> parsed = siParseNumber(text, s);
    if (!parsed) return text;
    // The digit count is checked before any processing. A number over the bound, or one that
    // siProcess() gives up on, is formatted as it was parsed.
    if (parsed->digitCount() <= kSiMaxDigits) {
        if (const std::optional<SiNumber> processed = siProcess(*parsed, s)) return siFormatNumber(*processed, s);
    }
    if (unprocessed) *unprocessed = true;
    return siFormatNumber(*parsed, s);
}

QString siFormatNumber(const SiNumber &number, const SiOptions &s, bool quantity)
{
    const auto [n, e] = siFormatParts(number, s, quantity);
    const QString text = n.isEmpty() ? e : siCat(n, e);
    const QString negative = s[QStringLiteral("negative-color")];
    // One colour is applied at most: the one for negative numbers first, then the one for numbers,
    // then the general one.
    if (number.sign == QStringLiteral("-") && !negative.isEmpty()) return colored(negative, text);
    const QString numberColour = s[QStringLiteral("number-color")];
    if (!numberColour.isEmpty()) return colored(numberColour, text);
    return colored(s[QStringLiteral("color")], text);
}

// Gives the mantissa and the exponent text separately so that a caller can put them together
// itself; siFormatNumber() simply joins them. Either text may be empty, and with bracketed
// negative numbers the brackets are complete only when both are used in this order.
std::pair<QString, QString> siFormatParts(const SiNumber &number, const SiOptions &s, bool quantity)
{
    const bool tight = s.flag(QStringLiteral("tight-spacing"));
    const QString prefix =
        number.comparator.isEmpty() ? QString() : QStringLiteral("\\mathord{") + number.comparator + u'}';
    QString sign = number.sign;
    if (sign.isEmpty() &&
        (s.flag(QStringLiteral("print-implicit-plus")) || s.flag(QStringLiteral("print-mantissa-implicit-plus")))) {
        sign = QStringLiteral("+");
    }
    const bool negativeBrackets = sign == QStringLiteral("-") && s.flag(QStringLiteral("bracket-negative-numbers"));
    const bool showExponent =
        number.exponent && (*number.exponent != QStringLiteral("0") || s.flag(QStringLiteral("print-zero-exponent")));
    bool showMantissa = number.integer.has_value();
    // A mantissa of exactly 1 is redundant before a power, so 1e5 prints as the power alone unless
    // the option asks for the 1.
    if (showExponent && number.integer == QStringLiteral("1") && !number.decimal && number.uncertainty.isEmpty()) {
        showMantissa = s.flag(QStringLiteral("print-unity-mantissa"));
    }
    const QString mode = s[QStringLiteral("uncertainty-mode")];
    QString m;
    if (showMantissa) {
        if (!(*number.integer == QStringLiteral("0") && number.decimal &&
              !s.flag(QStringLiteral("print-zero-integer")))) {
            m += siGroupInteger(*number.integer, s);
        }
        if (number.decimal) m += siDecimalPart(*number.decimal, s);
        if (!number.uncertainty.isEmpty()) {
            const qsizetype places = number.decimal.value_or(QString()).size();
            if (mode == QStringLiteral("separate")) {
                m += (tight ? QStringLiteral("\\mathord{\\pm}") : QStringLiteral("\\pm")) + u' ' +
                     siAugment(number.uncertainty, places, s);
            } else {
                // The bracket holds either the bare digits, as in 1.234(12), or the value with its
                // marker, as in 1.234(0.012). "compact-marker" writes the marker only when the
                // uncertainty reaches across it: 12.3(45) shows 4.5.
                const bool augmented =
                    mode == QStringLiteral("full") ||
                    (mode == QStringLiteral("compact-marker") && places > 0 && places < number.uncertainty.size());
                m += s[QStringLiteral("uncertainty-separator")] + s[QStringLiteral("output-open-uncertainty")] +
                     (augmented ? siAugment(number.uncertainty, places, s) : number.uncertainty) +
                     s[QStringLiteral("output-close-uncertainty")];
            }
        }
    }
    // After a comparator the sign would stand between two ordinary symbols and TeX would space it
    // as a binary operator. Wrapping it in "\mathord" prevents that.
    if (!negativeBrackets && !sign.isEmpty() && showMantissa) {
        m = siCat(number.comparator.isEmpty() ? sign : QStringLiteral("\\mathord{") + sign + u'}', m);
    }
    // Without brackets the power would seem to belong to the separate uncertainty alone. With
    // `quantity` set they are not added here.
    if (!quantity && showExponent && !number.uncertainty.isEmpty() && mode == QStringLiteral("separate") &&
        s.flag(QStringLiteral("bracket-ambiguous-numbers"))) {
        m = u'(' + m + u')';
    }
    QString e;
    if (showExponent) {
        QString exponentSign = number.exponentSign;
        if (exponentSign.isEmpty() && s.flag(QStringLiteral("print-exponent-implicit-plus"))) {
            exponentSign = QStringLiteral("+");
        }
        const QString digits = siGroupInteger(*number.exponent, s);
        const QString marker = s[QStringLiteral("output-exponent-marker")];
        if (!marker.isEmpty()) {
            e = marker + (exponentSign.isEmpty() ? QString() : QStringLiteral("\\mathord{") + exponentSign + u'}') +
                digits;
        } else {
            // The product sign is printed only if a mantissa precedes it.
            const QString product = showMantissa ? ord(s[QStringLiteral("exponent-product")], tight) : QString();
            e = siCat(product, s[QStringLiteral("exponent-base")] + QStringLiteral("^{") + exponentSign + digits + u'}');
        }
    } else if (!number.integer) {
        // Neither a mantissa nor a power is left, as for "e0" with zero exponents hidden. The
        // value is 1, so that is printed.
        e = QStringLiteral("1");
    }
    // The bracket opens in the first text and closes in the second, so it encloses the power too.
    // It replaces the minus sign, which was skipped above.
    if (negativeBrackets) return {prefix + u'(' + m, e + u')'};
    QString n = prefix + m;
    // With the mantissa hidden the sign has not been printed yet; it goes directly before the
    // power, so -1e5 keeps its minus.
    if (!showMantissa) n += sign;
    qsizetype k = 0;
    while (k < e.size() && e.at(k).isSpace()) ++k;
    return {n, e.mid(k)};
}

// Numbers shorter than the minimum stay whole: with a minimum of 5, 1234 is untouched and 12345 is
// split into 12 and 345. The sizes are raised to at least 1, which groupFromRight() relies on.
QString siGroupInteger(const QString &digits, const SiOptions &s)
{
    const QString which = s[QStringLiteral("group-digits")];
    if ((which != QStringLiteral("all") && which != QStringLiteral("integer")) ||
        digits.size() < s.integer(QStringLiteral("group-minimum-digits"), 5)) {
        return digits;
    }
    const qint64 size = std::max<qint64>(1, s.integer(QStringLiteral("digit-group-size"), 3));
    const qint64 first = std::max<qint64>(1, s.integer(QStringLiteral("digit-group-first-size"), size));
    const qint64 other = std::max<qint64>(1, s.integer(QStringLiteral("digit-group-other-size"), size));
    return groupFromRight(digits, first, other, ordComma(s[QStringLiteral("group-separator")]));
}

// Groups are counted from the marker, that is from the left, so "12345" becomes 123 and 45. The
// step is limited to the length of the digits, which keeps a huge group size from overflowing the
// index.
QString siGroupDecimal(const QString &digits, const SiOptions &s)
{
    const QString which = s[QStringLiteral("group-digits")];
    if ((which != QStringLiteral("all") && which != QStringLiteral("decimal")) ||
        digits.size() < s.integer(QStringLiteral("group-minimum-digits"), 5)) {
        return digits;
    }
    const qint64 size = std::max<qint64>(1, s.integer(QStringLiteral("digit-group-size"), 3));
    QStringList groups;
    for (qsizetype i = 0; i < digits.size(); i += qsizetype(std::min<qint64>(size, digits.size()))) {
        groups << digits.mid(i, qsizetype(std::min<qint64>(size, digits.size())));
    }
    return groups.join(ordComma(s[QStringLiteral("group-separator")]));
}

// Decimals that are all zero can be replaced by one symbol. An empty string, left from a retained
// marker as in "5.", prints just the marker.
QString siDecimalPart(const QString &digits, const SiOptions &s)
{
    const QString marker = ordComma(s[QStringLiteral("output-decimal-marker")]);
    if (s.flag(QStringLiteral("zero-decimal-as-symbol")) && !digits.isEmpty() && firstNonZero(digits) < 0) {
        return marker + s[QStringLiteral("zero-symbol")];
    }
    return marker + siGroupDecimal(digits, s);
}

// Writes stored uncertainty digits as a value with `places` decimals: "12" with 3 gives 0.012, and
// "345" with 1 gives 34.5.
QString siAugment(const QString &digits, qsizetype places, const SiOptions &s)
{
    if (places == 0) return siGroupInteger(digits, s);
    if (places >= digits.size()) return QStringLiteral("0") + siDecimalPart(zeros(places - digits.size()) + digits, s);
    return siGroupInteger(digits.left(digits.size() - places), s) + siDecimalPart(digits.right(places), s);
}

// Inserts a space only if the left text ends in a control word and the right one starts with an
// ASCII letter or digit. Otherwise "\pi" and "x" would run together as "\pix".
QString siCat(const QString &left, const QString &right)
{
    if (!left.isEmpty() && !right.isEmpty() && right.at(0).unicode() < 128 &&
        (isAsciiLetter(right.at(0)) || isAsciiDigit(right.at(0)))) {
        qsizetype k = left.size();
        while (k > 0 && isAsciiLetter(left.at(k - 1))) --k;
        if (k < left.size() && k > 0 && left.at(k - 1) == u'\\') return left + u' ' + right;
    }
    return left + right;
}

// Prints twelve significant digits, which hides binary noise: 0.1 + 0.2 gives 0.3. NaN and
// infinities become words that siParseNumber() rejects, so numToTex() passes them through as text.
QString siDouble(double value)
{
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.11e", value);
    const QString sci = QString::fromLatin1(buffer);
    const qsizetype e = sci.indexOf(u'e');
    // The exponent is read from the rounded text, not computed from the value, so a value that
    // rounds up to the next power of ten is classed by what is printed.
    const int exponent = value == 0 ? 0 : sci.mid(e + 1).toInt();
    QString out;
    if (exponent < -6 || exponent >= 12) {
        out = sci.left(e) + u'e' + (exponent < 0 ? u'-' : u'+') + QString::number(std::abs(exponent));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", 11 - exponent, value);
        out = QString::fromLatin1(buffer);
    }
    if (out.contains(u'.') && !out.contains(u'e')) {
        while (out.endsWith(u'0')) out.chop(1);
        if (out.endsWith(u'.')) out.chop(1);
    }
    if (out == QStringLiteral("-0")) out = QStringLiteral("0");
    return out;
}

// Converts between the cartesian and polar forms if the mode asks for it, then prints. The flag is
// false when a lone imaginary part is returned and true for polar or two-part results. Input
// already in the wanted form keeps its own digits; only a change of form goes through doubles and
// siDouble(). A part that cannot be read counts as 0 in that conversion.
std::pair<QString, bool> siFormatComplex(const SiComplex &c, const SiOptions &s)
{
    auto number = [](const QString &t, bool *ok) {
        const double v = t.toDouble(ok);
        return *ok ? v : 0.0;
    };
    const bool degrees = s[QStringLiteral("complex-angle-unit")] != QStringLiteral("radians");
    QString mode = s[QStringLiteral("complex-mode")];
    if (mode == QStringLiteral("input")) mode = c.polar ? QStringLiteral("polar") : QStringLiteral("cartesian");
    if (mode == QStringLiteral("polar")) {
        QString magnitude, angle;
        if (c.polar) {
            magnitude = c.realPart.value_or(QString());
            angle = c.imaginaryPart;
        } else {
            bool ok = false;
            const double re = number(c.realPart.value_or(QStringLiteral("0")), &ok);
            const double im = number(c.imaginaryPart, &ok);
            // For example, 3+4i becomes magnitude 5 and angle 53.1301023542 in degrees.
            magnitude = siDouble(std::sqrt(re * re + im * im));
            double a = std::atan2(im, re);
            if (degrees) a *= 180 / M_PI;
            angle = siDouble(a);
        }
        QString text = numToTex(magnitude, s) + s[QStringLiteral("complex-symbol-angle")] + numToTex(angle, s);
        if (degrees) text += QStringLiteral("\\text{\u00b0}");
        return {text, true};
    }
    std::optional<QString> re = c.realPart;
    QString im = c.imaginaryPart;
    if (c.polar) {
        bool ok = false;
        const double r = number(c.realPart.value_or(QString()), &ok);
        const double theta = number(c.imaginaryPart, &ok);
        double cosine = 0;
        double sine = 0;
        // Whole quarter turns in degrees are exact: 2:90 is 2i, not
        // 1.2e-16+2i.
        if (degrees && std::isfinite(theta) && std::fmod(theta, 90) == 0) {
            static const double cosines[] = {1, 0, -1, 0};
            // Brings the angle into the range from 0 up to 360 first, so -90 becomes 270 and
            // quarter 3. The sine is the cosine one quarter earlier, hence the index + 3: for 90
            // degrees it is cosines[0], which is 1.
            const int quarter = int(std::fmod(std::fmod(theta, 360) + 360, 360) / 90);
            cosine = cosines[quarter];
            sine = cosines[(quarter + 3) % 4];
        } else {
            const double radians = degrees ? theta * M_PI / 180 : theta;
            cosine = std::cos(radians);
            sine = std::sin(radians);
        }
        re = siDouble(cosine * r);
        im = siDouble(r * sine);
    }
    // Takes the sign off before formatting, so that it stays at the front even if the root
    // precedes the number and the caller can use it to join the parts. A coefficient of 1 is left
    // out unless the option keeps it, so "-1" gives a minus and the root alone.
    auto imag = [&](const QString &text) {
        QString sign;
        QString rest = text;
        if (rest.startsWith(u'-') || rest.startsWith(u'+')) {
            sign = rest.left(1);
            rest.remove(0, 1);
        }
        bool ok = false;
        const double v = number(rest, &ok);
        const QString coefficient =
            (v == 1 && !s.flag(QStringLiteral("print-complex-unity"))) ? QString() : numToTex(rest, s);
        const QString root = s[QStringLiteral("output-complex-root")];
        return sign + (s[QStringLiteral("complex-root-position")] == QStringLiteral("before-number")
                           ? siCat(root, coefficient)
                           : siCat(coefficient, root));
    };
    if (re && !re->isEmpty()) {
        bool ok = false;
        const double v = re->toDouble(&ok);
        // A real part that reads as zero is not printed, so 0+2i shows only the imaginary part.
        // Text that is not a number is kept.
        if (!ok || v != 0) {
            QString t = imag(im);
            QString joining = QStringLiteral("+");
            // The sign of the imaginary part becomes the joining sign, which avoids output such as
            // "3+-4i".
            if (t.startsWith(u'-')) {
                joining = QStringLiteral("-");
                t.remove(0, 1);
            } else if (t.startsWith(u'+')) {
                t.remove(0, 1);
            }
            return {numToTex(*re, s) + joining + t, true};
        }
    }
    // Without a printed real part an explicit "+" has nothing to join.
    QString alone = imag(im);
    if (alone.startsWith(u'+')) alone.remove(0, 1);
    return {alone, false};
}

} // namespace ivra::latex::extensions
