#pragma once

// Translation of an ECMAScript regular expression into the PCRE2 dialect
// (internal to EcmaRegex).
//
// The ECMAScript pattern's syntax tree (ecma_syntax.h) is written out as a
// PCRE2 pattern in which every construct whose meaning differs between the
// two dialects is spelled out explicitly: character classes become explicit
// code-point ranges, `.`, `^` and `$` become assertions over the four
// ECMAScript line terminators, named groups become numbered groups, and so on.
//
// A look-behind whose body has no fixed length (which PCRE2 cannot match) is
// matched by a callout: its body is written out reversed, and the callout
// matches that reversed body, anchored, on the reversed subject.

#include "support/regex/ecma_syntax.h"

#include <QList>
#include <QString>

#include <utility>

namespace orvane::regex_detail {

using orvane::EcmaFlags;

struct EmulatedLookbehind {
    QString reversedPattern;  // PCRE2 pattern, to be compiled anchored
    bool negative = false;
    // Groups inside a positive one: group i + 1 of the reversed pattern is
    // ECMAScript group groups[i]; the empty PCRE2 group positionGroup right
    // after the callout records where the look-behind held on the match's path,
    // and the groups are read by matching the body there again afterwards.
    QList<int> groups;
    int positionGroup = 0;
};

// A quantified group with capturing groups inside.  ECMAScript forgets the
// groups' values at the start of every repetition and rejects a repetition
// beyond the minimum that matches the empty text; PCRE2 keeps the values of
// earlier repetitions and accepts an empty one.  Each repetition therefore
// starts with an empty PCRE2 group, whose position (the start of the current
// or last repetition) tells which values are stale; for a minimum of 0 or 1 a
// string callout "r<marker index>" after the repetition rejects an empty one
// beyond the minimum.  A back-reference to a group inside is written as
// (?:(?C"s<group>")|(?C"n<group>")\g{N}): the first callout passes when the
// group's value is stale (the reference then matches the empty text), the
// second when it is not.
struct RepeatMarker {
    int group = 0;              // PCRE2 number of the empty group starting each repetition
    int loopStart = 0;          // minimum 1: PCRE2 number of an empty group before the loop
    bool checkEmpty = false;    // the callout follows each repetition
    bool split = false;         // written as X{min} followed by a marked (?:X){0,max-min}
    QList<int> inner;           // group numbers (ECMAScript) inside
    // Per inner group: text must be consumed in a repetition before the
    // group can start, so an empty value at the repetition's start is stale.
    QList<bool> notAtStart;
};

struct Translation {
    QString pattern;              // PCRE2 pattern
    int captureCount = 0;         // capturing groups, group 0 not counted
    int pcreGroupCount = 0;       // groups of the PCRE2 pattern (markers included)
    QList<int> groupMap;          // ECMAScript group number -> PCRE2 group number, -1 inside an emulated look-behind
    QList<int> lookbehindOf;      // ECMAScript group number -> index in lookbehinds, or -1
    QList<RepeatMarker> markers;
    QList<std::pair<QString, int>> names;
    QList<EmulatedLookbehind> lookbehinds;  // callout n is lookbehinds[n - 1]
    bool ucp = false;             // compile with PCRE2_UCP
};

// Parses a flag string ("gimsuy" and "d"); throws RegexError.
EcmaFlags parseEcmaFlags(const QString &pattern, QStringView flags);

// Throws RegexError (naming the pattern) for a syntax error or an unsupported
// construct.
Translation translateEcma(const QString &pattern, const EcmaFlags &flags);

} // namespace orvane::regex_detail
