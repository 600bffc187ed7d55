/*
 * Turns length units, colours and doubles into text. Unit names and sizes are forwarded to the
 * dimension code, while the dump form of a unit takes its word from a local table of enumerator
 * names. Doubles get their digits from std::to_chars and are then laid out by hand, so the result
 * does not depend on a locale.
 */
#include "ivra_latex/src/ast/values.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ivra::latex {

namespace {

// Indexed by the enumerator's value, so the order must match LengthUnit. It holds "inch" where
// unitName gives "in".
const char *const kUnitValueNames[] = {"pt", "mm", "cm", "inch", "bp", "pc", "dd", "cc",
                                       "nd", "nc", "sp", "px", "em", "ex", "mu"};

} // namespace

QString lengthUnitName(LengthUnit unit)
{
    return unitName(unit);
}

double lengthUnitPoints(LengthUnit unit)
{
    return unitPoints(unit);
}

QString toString(LengthUnit unit)
{
    return QStringLiteral("LengthUnit.") + QLatin1String(kUnitValueNames[int(unit)]);
}

QString colorText(LatexColor color)
{
    const uint32_t rgb = color.argb & 0xFFFFFF;
    // Padding keeps the leading zeros: 0xFF00000A gives "#00000a".
    QString out = QStringLiteral("#") + QString::number(rgb, 16).rightJustified(6, u'0');
    if (color.alpha() != 0xFF)
        out += QString::number(color.alpha(), 16).rightJustified(2, u'0');
    return out;
}

namespace number {

QString shortest(double value, bool keepPointZero)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    if (value == 0)
        return keepPointZero ? QStringLiteral("0.0") : QStringLiteral("0");

    // The shortest round-trip digits and their exponent.
    char buffer[64];
    // With no precision given, to_chars writes the fewest digits that read back exactly: 1234.5
    // gives "1.2345e+03", hence digits "12345" and exponent 3.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const int exponent = std::stoi(text.substr(e + 1));
    const bool negative = mantissa.front() == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    const int k = int(digits.size());
    const int n = exponent + 1;  // position of the decimal point

    std::string out;
    if (k <= n && n <= 21) {
        // For 1500 the digits are "15" and n is 4, so two zeros are appended.
        out = digits + std::string(size_t(n - k), '0');
        if (keepPointZero)
            out += ".0";
    } else if (0 < n && n <= 21) {
        out = digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        // For 0.00015 n is -3, so three zeros go between the point and "15".
        out = "0." + std::string(size_t(-n), '0') + digits;
    } else {
        out = digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += 'e';
        out += (n - 1) >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

} // namespace number

} // namespace ivra::latex
