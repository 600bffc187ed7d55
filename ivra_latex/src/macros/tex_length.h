#pragma once

// TeX lengths and glue as the macro engine computes with them.  A length
// keeps font-independent points apart from em, ex and mu (the font size is
// not known while macros expand) and is reduced to one number only for
// comparisons, overflow tests and printing.

#include "ivra_latex/src/dimension.h"
#include "ivra_latex/src/lexer/token.h"

#include <QString>

#include <optional>
#include <variant>

namespace ivra::latex {

struct TexLength {
    double pt = 0;
    double em = 0;
    double ex = 0;
    double mu = 0;
    // Multiples of the height, depth and width of the box the length
    // belongs to (only where box dimensions are allowed).
    double boxHeight = 0;
    double boxDepth = 0;
    double boxWidth = 0;
    // What the length was made from, so that it converts back unrounded.
    std::optional<Dimension> dimension;

    static TexLength of(LengthUnit unit, double value);
    static TexLength fromDimension(const Dimension &d) { return of(d.unit, d.value); }
    static TexLength points(double pt);

    // pt + 10 em + 4.30554 ex + 10 mu / 18 (1 em = 10 pt).
    double pointValue() const;
    bool isZero() const;
    TexLength operator+(const TexLength &o) const;
    TexLength scale(double factor) const;
    Dimension toDimension() const;
    // "3.0pt"
    QString toTex() const;
    QString toString() const { return toTex(); }

    // The seven numeric parts (not the kept dimension).
    bool operator==(const TexLength &o) const;
};

struct TexGlue {
    TexLength natural;
    double stretch = 0;
    int stretchOrder = 0;   // 0 finite, 1 fil, 2 fill, 3 filll
    double shrink = 0;
    int shrinkOrder = 0;

    TexGlue() = default;
    TexGlue(TexLength n, double st = 0, int sto = 0, double sh = 0, int sho = 0)
        : natural(std::move(n)), stretch(st), stretchOrder(sto), shrink(sh), shrinkOrder(sho)
    {
    }

    TexGlue operator+(const TexGlue &o) const;
    TexGlue scale(double factor) const;
    // "3.0pt plus 1.0fil minus 2.0pt"; with mu the natural size is its mu
    // part and finite amounts are in mu.
    QString toTex(bool mu = false) const;
    QString toString() const { return toTex(); }

    bool operator==(const TexGlue &o) const = default;
};

// A register value or an expression result: an integer, a length, a glue
// or a token list.
using TexValue = std::variant<qint64, TexLength, TexGlue, TokenList>;

qint64 asInt(const TexValue &value);
TexLength asLength(const TexValue &value);
TexGlue asGlue(const TexValue &value);

// The decimal text of a number as \the prints it: five decimals at most,
// trailing zeros stripped, at least one ("12.0", "0.33333").
QString texNumber(double x);

// Rounds to the nearest integer, halves away from zero, saturating at the
// ends of the 64-bit range; NaN gives 0.  Every double-to-integer
// conversion of the engine goes through it.
qint64 roundToInt64(double x);
// Sum and product saturating at the ends of the 64-bit range.
qint64 saturatingAdd(qint64 a, qint64 b);
qint64 saturatingMul(qint64 a, qint64 b);

} // namespace ivra::latex
