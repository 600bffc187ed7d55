// The two math fonts carried inside the program, built on first use.

#include "ivra_latex/src/font/data/latin_modern_math_data.h"
#include "ivra_latex/src/font/data/stix_two_math_data.h"
#include "ivra_latex/src/font/math_font.h"

namespace ivra::latex {

namespace {

MathFont &embedded(std::unique_ptr<MathFont> &slot, const QByteArray &(*bytes)())
{
    if (!slot) {
        // A failure leaves the slot empty, so the next use tries again.
        slot = MathFont::fromBytes(bytes());
    }
    return *slot;
}

} // namespace

MathFont &MathFont::latinModern()
{
    static std::unique_ptr<MathFont> font;
    return embedded(font, &latinModernMathBytes);
}

MathFont &MathFont::stixTwo()
{
    static std::unique_ptr<MathFont> font;
    return embedded(font, &stixTwoMathBytes);
}

} // namespace ivra::latex
