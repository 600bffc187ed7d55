#pragma once

// The math alphabets: which code point a letter, digit or Greek letter takes
// under \mathbf, \mathcal, \mathbb and their kin, and which alphabet a
// character takes when no math font command is in force.  Pure functions.

#include "ivra_latex/src/ast/nodes.h"

#include <QString>

namespace ivra::latex {

// The character in that alphabet, or the character itself when the alphabet
// has no form for it.
char32_t styledCodePoint(char32_t codePoint, MathVariant variant);
// Italic Latin and lower-case Greek, upright everything else.
MathVariant defaultVariant(char32_t codePoint);
// The alphabet a math font command (without backslash) gives a character.
MathVariant variantFor(const QString &command, char32_t codePoint);

} // namespace ivra::latex
