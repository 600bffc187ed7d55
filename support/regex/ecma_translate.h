#pragma once

// Translation of an ECMAScript regular expression into the PCRE2 dialect
// (internal to EcmaRegex).
//
// The ECMAScript pattern is parsed into a small tree and written out again as
// a PCRE2 pattern in which every construct whose meaning differs between the
// two dialects is spelled out explicitly: character classes become explicit
// code-point ranges, `.`, `^` and `$` become assertions over the four
// ECMAScript line terminators, named groups become numbered groups, and so on.
//
// A look-behind whose body has no fixed length (which PCRE2 cannot match) is
// matched by a callout: its body is written out reversed, and the callout
// matches that reversed body, anchored, on the reversed subject.

#include <QList>
#include <QString>

#include <utility>

namespace orvane::regex_detail {

struct EcmaFlags {
    bool hasIndices = false;
    bool global = false;
    bool ignoreCase = false;
    bool multiline = false;
    bool dotAll = false;
    bool unicode = false;
    bool sticky = false;
};

struct EmulatedLookbehind {
    QString reversedPattern;  // PCRE2 pattern, to be compiled anchored
    bool negative = false;
};

struct Translation {
    QString pattern;              // PCRE2 pattern
    int captureCount = 0;         // capturing groups, group 0 not counted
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
