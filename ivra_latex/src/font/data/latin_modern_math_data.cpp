/*
 * Presents a constant block of font data and its separate length as one shared QByteArray.
 */
#include "ivra_latex/src/font/data/latin_modern_math_data.h"

#include <cstddef>

namespace ivra::latex {

namespace embedded {
extern const std::size_t latinModernMathSize;
extern const char latinModernMathData[];
} // namespace embedded

const QByteArray &latinModernMathBytes()
{
    // fromRawData keeps just the pointer, so the block must outlive the array.
    static const QByteArray bytes =
        QByteArray::fromRawData(embedded::latinModernMathData, qsizetype(embedded::latinModernMathSize));
    return bytes;
}

} // namespace ivra::latex
