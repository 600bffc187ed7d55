#pragma once

// Bounds-checked big-endian reads over the bytes of a font file, and the one
// error of the font reader.

#include "support/error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace ivra::latex {

// A font file that cannot be read: a read past its end, a structure that is
// not what the format allows, or a table the font lacks.
class FontFormatException : public orvane::Error {
public:
    explicit FontFormatException(const QString &message);
    // "FontFormatException: " followed by the message.
    QString toString() const;
};

// A caller asked for something that does not exist (for example a MATH
// constant under an unknown name).
class InvalidArgument : public orvane::Error {
public:
    InvalidArgument(const QString &name, const QString &value, const QString &message);
    QString name;
    QString value;
};

// A read-only view over a whole font file.  Every offset is absolute (counted
// from the start of the file); every read checks its range first and fails
// with FontFormatException outside the file.
class FontReader {
public:
    FontReader() = default;
    FontReader(const char *data, std::int64_t length) : data_(reinterpret_cast<const std::uint8_t *>(data)), length_(length) {}
    explicit FontReader(const QByteArray &bytes) : FontReader(bytes.constData(), bytes.size()) {}

    std::int64_t length() const { return length_; }
    const std::uint8_t *data() const { return data_; }

    // Fails unless `width` bytes from `offset` lie inside the file.
    void check(std::int64_t offset, std::int64_t width) const
    {
        if (offset < 0 || width < 0 || offset > length_ - width) {
            outside(offset, width);
        }
    }

    std::uint32_t u8(std::int64_t offset) const
    {
        check(offset, 1);
        return data_[offset];
    }
    std::uint32_t u16(std::int64_t offset) const
    {
        check(offset, 2);
        return (std::uint32_t(data_[offset]) << 8) | data_[offset + 1];
    }
    std::int32_t i16(std::int64_t offset) const { return std::int16_t(std::uint16_t(u16(offset))); }
    std::uint32_t u24(std::int64_t offset) const { return (u8(offset) << 16) | u16(offset + 1); }
    std::uint32_t u32(std::int64_t offset) const
    {
        check(offset, 4);
        const std::uint8_t *p = data_ + offset;
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }
    std::int32_t i32(std::int64_t offset) const { return std::int32_t(u32(offset)); }
    // An unsigned read of 1 to 4 bytes.
    std::uint32_t uN(std::int64_t offset, int size) const;
    // 16.16 fixed point.
    double fixed(std::int64_t offset) const { return i32(offset) / 65536.0; }
    // Four characters, one per byte.
    QString tag(std::int64_t offset) const;

private:
    [[noreturn]] void outside(std::int64_t offset, std::int64_t width) const;

    const std::uint8_t *data_ = nullptr;
    std::int64_t length_ = 0;
};

// Rounds half away from zero.
double roundHalfAway(double value);

// A varied or measured value as whole font units: rounded half away from
// zero and held within ±2^30 (NaN gives 0), so that hostile deltas neither
// overflow the conversion nor a sum with a stored 16-bit value.
int roundedUnits(double value);
// The same after floor(value + 0.5) rounding.
int flooredUnits(double value);

} // namespace ivra::latex
