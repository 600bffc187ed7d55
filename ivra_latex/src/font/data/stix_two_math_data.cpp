/*
 * Makes a constant block of font data, with its length, available as one shared QByteArray.
 */
#include "ivra_latex/src/font/data/stix_two_math_data.h"

#include <cstddef>

namespace ivra::latex {

namespace embedded {
extern const std::size_t stixTwoMathSize;
extern const char stixTwoMathData[];
} // namespace embedded

const QByteArray &stixTwoMathBytes()
{
    // The array borrows the block, which therefore has to outlive it.
    static const QByteArray bytes =
        QByteArray::fromRawData(embedded::stixTwoMathData, qsizetype(embedded::stixTwoMathSize));
    return bytes;
}

} // namespace ivra::latex
