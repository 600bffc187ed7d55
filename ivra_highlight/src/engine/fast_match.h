#pragma once

// A small backtracking matcher for the part of the expression dialect the
// grammars mostly use: literals, classes and the \d \s \w sets, the dot, ^ $
// \b \B in multi-line mode, greedy and lazy repetition of single sets,
// repetition of deterministic groups, optional groups, alternation, look-ahead,
// bounded look-behind and capturing groups.  It only matches anchored at a
// position, and within its subset gives the same match end and group spans as
// an ECMAScript engine in multi-line mode would.  Patterns outside the subset
// get no matcher; the caller then uses the general engine.  The matcher is
// built from the expression's syntax tree, the one the general engine
// translates.
//
// Every run has a step budget: a run that exceeds it reports no match and
// `exhausted()` is set, so hostile text cannot make one match run away.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::ecma {
struct Syntax;
}

namespace ivra::highlight {

namespace fast_detail {
struct Node;
struct Run;
} // namespace fast_detail

class FastPattern {
public:
    ~FastPattern();
    FastPattern(const FastPattern &) = delete;
    FastPattern &operator=(const FastPattern &) = delete;

    // The match anchored at `position`: its end, or -1.  The group spans of
    // the last successful run stay readable until the next run.  Not
    // reentrant.
    qsizetype matchAt(const QString &text, qsizetype position) const;
    qsizetype matchAt(const char16_t *text, qsizetype length, qsizetype position) const;

    // Capturing groups (0 when captures were not requested).
    int groupCount() const;
    // Start and end of group 1..groupCount of the last run, -1 when unset.
    qsizetype groupStart(int group) const;
    qsizetype groupEnd(int group) const;

    // Whether the last run stopped because it used up its step budget.
    bool exhausted() const;

    // Steps one run may take (node visits and scanned code units); the
    // default is 2,000,000.  Process-wide.
    static void setStepBudget(std::int64_t steps);
    static std::int64_t stepBudget();

private:
    friend std::unique_ptr<FastPattern> compileFastPattern(const orvane::ecma::Syntax &, bool, bool);
    FastPattern();

    std::vector<std::unique_ptr<fast_detail::Node>> m_nodes;
    fast_detail::Node *m_start = nullptr;
    std::unique_ptr<fast_detail::Run> m_run;
};

// The matcher of `pattern`, or null when the pattern leaves the subset (or
// is not a valid expression).
std::unique_ptr<FastPattern> compileFastPattern(QStringView pattern, bool ignoreCase, bool needCaptures);
// The same for an expression already read (with the flags "m" and, for
// `ignoreCase`, "i").
std::unique_ptr<FastPattern> compileFastPattern(const orvane::ecma::Syntax &syntax, bool ignoreCase, bool needCaptures);

} // namespace ivra::highlight
