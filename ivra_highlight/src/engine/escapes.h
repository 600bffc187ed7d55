#pragma once

// Character escapes shared by the two readers of expressions (the fast
// matcher's parser and the first-character analysis).

#include <QStringView>

namespace ivra::highlight {

inline bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

inline int hexDigitValue(char16_t c)
{
    return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
}

// The code of \f \n \r \t \v, \x with two hex digits and \u with four
// (without them "x" and "u" stand for themselves), for the escape letter at
// pattern[pos - 1]; pos moves past the digits read.  -1 for any other letter.
inline int simpleEscapeCode(char16_t letter, QStringView pattern, qsizetype &pos)
{
    auto at = [&](qsizetype i) -> char16_t { return pos + i < pattern.size() ? pattern[pos + i].unicode() : 0; };
    auto hex = [&](int digits) {
        int v = 0;
        for (int i = 0; i < digits; ++i)
            v = v * 16 + hexDigitValue(at(i));
        pos += digits;
        return v;
    };
    switch (letter) {
    case u'f': return 12;
    case u'n': return 10;
    case u'r': return 13;
    case u't': return 9;
    case u'v': return 11;
    case u'x':
        return (isHexDigit(at(0)) && isHexDigit(at(1))) ? hex(2) : u'x';
    case u'u':
        return (isHexDigit(at(0)) && isHexDigit(at(1)) && isHexDigit(at(2)) && isHexDigit(at(3))) ? hex(4) : u'u';
    default:
        return -1;
    }
}

} // namespace ivra::highlight
