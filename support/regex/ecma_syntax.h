#pragma once

// The syntax tree of an ECMAScript regular expression, and its parser.
//
// One reading of the pattern serves every consumer: the translation into
// PCRE2, the highlighter's small backtracking matcher and its analysis of the
// characters a match may start with.  The parser follows ECMAScript's rules
// (Annex B outside unicode mode) and refuses what an ECMAScript engine
// refuses; each consumer then decides which constructs it reads.  Where a
// consumer needs to know how a character was written, not only which it is,
// the node carries a `Spelling` mark.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orvane {

struct EcmaFlags {
    bool hasIndices = false;
    bool global = false;
    bool ignoreCase = false;
    bool multiline = false;
    bool dotAll = false;
    bool unicode = false;
    bool sticky = false;
};

namespace ecma {

using Range = std::pair<char32_t, char32_t>;

constexpr char32_t kMaxUnit = 0xFFFF;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// A set of code points (code units outside unicode mode).
struct CharSet {
    std::vector<Range> ranges;  // normalised: sorted, disjoint, not adjacent
    QStringList raw;            // PCRE2 class items such as \p{L}

    void add(char32_t a, char32_t b) { ranges.emplace_back(a, b); }
    void add(const std::vector<Range> &other) { ranges.insert(ranges.end(), other.begin(), other.end()); }
    void normalise();
};

std::vector<Range> complement(std::vector<Range> ranges, char32_t max);
const std::vector<Range> &digitRanges();
const std::vector<Range> &wordRanges();
// WhiteSpace and LineTerminator of ECMAScript.
const std::vector<Range> &spaceRanges();

// How a character or class item was written, where that is more than its
// value tells (bits of `Node::spelling`).
enum Spelling : std::uint8_t {
    // \1 … \9 that is no back-reference, or \0 followed by a digit: a legacy
    // octal escape or the digit itself.
    kDigitEscape = 1,
    // \k without named groups, \p or \P outside unicode mode: the letter
    // itself.
    kLetterEscape = 2,
    // \c not followed by a letter: the backslash itself (outside a class) or,
    // inside a class, \c with a digit or "_".
    kControlOther = 4,
    // "u" of \u followed by "{" outside unicode mode.
    kBracedU = 8,
    // \k inside a class.
    kClassK = 16,
    // A class with a character or range above U+007F written out (not from
    // \d \s \w or their capitals).
    kClassHigh = 32,
    // A set written as a class in brackets (not \d \s \w or their capitals).
    kClass = 64,
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
    enum Kind { Empty, Char, Set, Dot, LineStart, LineEnd, WordBoundary, NotWordBoundary, BackRef, Group, Look, Repeat, Seq, Alt };
    explicit Node(Kind k) : kind(k) {}
    Kind kind;
    char32_t cp = 0;          // Char
    CharSet set;              // Set
    bool negated = false;     // Set
    int index = 0;            // Group: capture number (0: non-capturing); BackRef: group number
    bool behind = false;      // Look
    bool negative = false;    // Look
    int min = 0, max = -1;    // Repeat (max -1: unbounded)
    bool greedy = true;       // Repeat
    std::uint8_t spelling = 0;  // Char, Set: Spelling bits
    std::vector<NodePtr> kids;  // Group, Look, Repeat: one; Seq, Alt: any
};

struct Syntax {
    NodePtr root;
    int captureCount = 0;  // capturing groups, group 0 not counted
    QList<std::pair<QString, int>> names;
};

// Throws RegexError (naming the pattern) for a syntax error.
Syntax parse(const QString &pattern, const EcmaFlags &flags);

} // namespace ecma

} // namespace orvane
