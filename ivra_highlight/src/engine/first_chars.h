#pragma once

// What an expression can start with: a conservative reading of a pattern
// that gives the code units a match may begin with, whether it may match at
// the very end of the text and whether it can only match at a line start.
// Patterns the analysis cannot read count as able to start anywhere.  The
// analysis reads the expression's syntax tree, the one the general engine
// translates.

#include <QStringView>

#include <array>
#include <cstdint>

namespace orvane::ecma {
struct Syntax;
}

namespace ivra::highlight {

struct FirstChars {
    std::array<std::uint32_t, 4> bits{};
    bool nonAscii = false;
    bool atEnd = false;
    bool lineStartOnly = false;

    static FirstChars none() { return {}; }
    static FirstChars any();

    bool has(int c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
    // Whether a match may begin with code unit u.
    bool allows(char16_t u) const { return u > 127 ? nonAscii : has(u); }
    bool isEmpty() const { return bits == std::array<std::uint32_t, 4>{} && !nonAscii && !atEnd; }
    int bitCount() const;

    void add(char16_t c);
    void addRange(char16_t low, char16_t high);
    void addAll(const FirstChars &other);
    FirstChars intersect(const FirstChars &other) const;
    FirstChars complementAscii() const;
    FirstChars copy() const;
};

FirstChars firstCharsOf(QStringView pattern, bool ignoreCase);
// The same for an expression already read (with the flags "m" and, for
// `ignoreCase`, "i").
FirstChars firstCharsOf(const orvane::ecma::Syntax &syntax, bool ignoreCase);

} // namespace ivra::highlight
