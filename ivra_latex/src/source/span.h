#pragma once

// A half-open range of UTF-16 code-unit positions in the normalised formula
// source.

#include <QHashFunctions>
#include <QString>

#include <algorithm>

namespace ivra::latex {

struct SourceSpan {
    qsizetype start = 0;
    qsizetype end = 0;

    constexpr SourceSpan() = default;
    // No check that start <= end is made.
    constexpr SourceSpan(qsizetype s, qsizetype e) : start(s), end(e) {}

    // The span from the smaller to the larger of two positions.
    static constexpr SourceSpan between(qsizetype a, qsizetype b)
    {
        return a <= b ? SourceSpan(a, b) : SourceSpan(b, a);
    }

    // The smallest span containing this span and the other.
    constexpr SourceSpan cover(const SourceSpan &other) const
    {
        return SourceSpan(std::min(start, other.start), std::max(end, other.end));
    }

    constexpr bool isEmpty() const { return start == end; }
    constexpr qsizetype length() const { return end - start; }

    constexpr bool operator==(const SourceSpan &) const = default;

    // "[3, 7)"
    QString toString() const;
};

inline size_t qHash(const SourceSpan &s, size_t seed = 0) noexcept
{
    return qHashMulti(seed, s.start, s.end);
}

} // namespace ivra::latex
