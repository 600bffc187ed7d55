/*
 * Holds the font error types, the reads that FontReader keeps out of line, and the rounding of
 * computed values to whole font units. A failed range check ends in FontReader::outside, which
 * always throws, so code after a check may index the bytes directly.
 */
#include "ivra_latex/src/font/reader.h"

#include <algorithm>
#include <cmath>

#include <cmath>

namespace ivra::latex {

FontFormatException::FontFormatException(const QString &message) : orvane::Error(message) {}

QString FontFormatException::toString() const
{
    return QStringLiteral("FontFormatException: ") + message();
}

// The three-argument arg() fills its places in one pass, so a percent sign inside a name or value
// is not expanded again.
InvalidArgument::InvalidArgument(const QString &name_, const QString &value_, const QString &message)
    : orvane::Error(QStringLiteral("Invalid argument (%1): %2: \"%3\"").arg(name_, message, value_)),
      name(name_), value(value_)
{
}

void FontReader::outside(std::int64_t offset, std::int64_t width) const
{
    throw FontFormatException(QStringLiteral("Read of %1 bytes at %2 is outside the font (%3 bytes)")
                                  .arg(width)
                                  .arg(offset)
                                  .arg(length_));
}

std::uint32_t FontReader::uN(std::int64_t offset, int size) const
{
    switch (size) {
    case 1: return u8(offset);
    case 2: return u16(offset);
    case 3: return u24(offset);
    case 4: return u32(offset);
    default: throw FontFormatException(QStringLiteral("Invalid offset size %1").arg(size));
    }
}

QString FontReader::tag(std::int64_t offset) const
{
    check(offset, 4);
    QString text(4, QChar());
    for (int i = 0; i < 4; ++i) {
        text[i] = QChar(char16_t(data_[offset + i]));
    }
    return text;
}

namespace {

int heldUnits(double value)
{
    // 2^30 plus a 16-bit value stays well below 2^31. NaN must leave first, because clamp would
    // pass it on to an undefined int conversion.
    constexpr double limit = 1 << 30;
    if (!(value == value)) return 0;
    return int(std::clamp(value, -limit, limit));
}

} // namespace

int roundedUnits(double value)
{
    return heldUnits(roundHalfAway(value));
}

// Halves go up, not away from zero: -2.5 becomes -2 here and -3 in roundedUnits.
int flooredUnits(double value)
{
    return heldUnits(std::floor(value + 0.5));
}

double roundHalfAway(double value)
{
    return std::round(value);
}

} // namespace ivra::latex
