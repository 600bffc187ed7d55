#pragma once

#include <QByteArray>

namespace ivra::latex {

// The embedded Latin Modern Math 1.959 file (733,736 bytes), the main math
// font.  The bytes live in the program's constant data; the array is made
// once and never copies them.
const QByteArray &latinModernMathBytes();

} // namespace ivra::latex
