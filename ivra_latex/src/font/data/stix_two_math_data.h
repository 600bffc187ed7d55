#pragma once

#include <QByteArray>

namespace ivra::latex {

// The embedded STIX Two Math 2.12 file (838,508 bytes), the fallback math
// font.  The bytes live in the program's constant data; the array is made
// once and never copies them.
const QByteArray &stixTwoMathBytes();

} // namespace ivra::latex
