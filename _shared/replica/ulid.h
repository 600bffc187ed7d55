#pragma once

// ULIDs: 26 characters of Crockford's base 32 (upper case), 10 for the
// creation milliseconds and 16 for 80 bits of entropy.  Within one
// millisecond the entropy grows by one, so identifiers made in order sort in
// order.  Entropy comes from the system's cryptographically secure source.

#include "_shared/replica/hlc.h"

#include <QString>

#include <array>
#include <cstdint>

namespace orvane {

inline constexpr char kUlidAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

class UlidFactory {
public:
    explicit UlidFactory(TimeSource now = systemTimeSource());

    QString next();

    // The process-wide factory, made at first use.
    static UlidFactory &instance();

    // Encodes the lowest 5·n bits of a number in n characters, most
    // significant first.
    static QString encodeInt(quint64 value, int n);
    static QString encodeEntropy(const std::array<std::uint8_t, 10> &entropy);

    // For tests: the entropy the next same-millisecond ULID grows from.
    void setEntropy(const std::array<std::uint8_t, 10> &entropy) { m_entropy = entropy; }
    const std::array<std::uint8_t, 10> &entropy() const { return m_entropy; }

private:
    void seedEntropy();
    // Adds one to the 80-bit entropy; false when it overflowed.
    bool bumpEntropy();

    TimeSource m_now;
    qint64 m_last = -1;
    std::array<std::uint8_t, 10> m_entropy{};
};

// The next ULID of the process-wide factory.
QString newUlid();

} // namespace orvane
