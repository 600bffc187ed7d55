#pragma once

// Regular expressions of the ECMAScript dialect, matched on QString's UTF-16
// text without copying it.
//
// A pattern is written exactly as for JavaScript's `new RegExp(pattern, flags)`
// and behaves as it does there: `\d`, `\w` and `\b` are ASCII, `\s` is the
// ECMAScript white-space set (including U+FEFF and the line terminators), `.`,
// `^` and `$` know the four line terminators (LF, CR, U+2028, U+2029),
// back-references to groups that did not take part match the empty text,
// named groups are `(?<name>...)` and `\k<name>`, and the legacy forms
// (`\x` without hex digits stands for "x", a lone `{` or `]` is a literal, ...)
// are accepted outside unicode mode.
//
// Flags: "g" global, "i" case-insensitive, "m" multi-line, "s" dot-all,
// "u" unicode (code points instead of code units, `\u{...}`, `\p{...}`),
// "y" sticky, "d" indices (accepted; match positions are always reported).
//
// All positions and lengths are UTF-16 code units.  A pattern is compiled once
// per (pattern, flags) and thread, and shared by every EcmaRegex made from the
// same text on that thread; an EcmaRegex is used on the thread that made it.
//
// Every single match runs under a step limit and every search under a time
// limit: an expression that backtracks catastrophically on some text reports
// "no match" instead of blocking the caller; `exec` can tell the caller that
// this happened.
//
// A look-behind whose body has no fixed length (such as `(?<=<script\b[^>]*>)`)
// is matched by running its body backwards over the reversed text, as
// ECMAScript does; its groups are reported too.  Groups inside repetitions
// forget their values at each repetition and empty repetitions are rejected,
// as in ECMAScript.
//
// Rejected with RegexError when the pattern is compiled: a back-reference
// inside a look-behind of variable length or to a group inside one, a
// look-ahead of variable length inside such a look-behind, a repetition count
// above 65535, the "v" flag, and what ECMAScript itself rejects.
//
// Known differences from ECMAScript, all outside what the system's
// expressions use: in unicode mode a lone surrogate in the text never matches
// (not even `.`), and a position inside a surrogate pair finds nothing there;
// with the case flag `\p{Lu}`, `\p{Ll}` and `\p{Lt}` stand for every cased
// letter (ECMAScript leaves out the few without a case partner); outside
// unicode mode a case-insensitive back-reference compares by Unicode case
// folding; a repetition with a minimum of 1 or more whose body holds
// capturing groups and can match the empty text stops after an empty first
// repetition (ECMAScript goes on trying non-empty ones); inside a look-behind
// of variable length, groups in repetitions keep the value of an empty or
// earlier repetition; a bound above 65535 reads as no bound; a compiled
// pattern is limited to 64K code units (PCRE2 built with 2-byte links).

#include "support/error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvane {

// Raised for a pattern or flag string that is not a valid expression, or one
// this engine cannot match.  The message names the pattern and the reason.
class RegexError : public Error {
public:
    using Error::Error;
};

namespace regex_detail {
struct Compiled;
}

// One successful match: the whole match is group 0, then the capturing groups
// in the order of their opening parentheses.  A group that did not take part
// has start -1 and a null captured() text.  Holds a (shared, not copied)
// reference to the subject text.
class RegexMatch {
public:
    RegexMatch() = default;

    qsizetype start() const { return capturedStart(0); }
    qsizetype end() const { return capturedEnd(0); }
    qsizetype length() const { return capturedLength(0); }
    QString text() const { return captured(0); }

    // Number of capturing groups of the expression (group 0 not counted).
    int groupCount() const { return int(m_spans.size()) - 1; }

    bool hasCaptured(int group) const;
    qsizetype capturedStart(int group) const;   // -1 when the group did not take part
    qsizetype capturedLength(int group) const;  // 0 when the group did not take part
    qsizetype capturedEnd(int group) const;     // -1 when the group did not take part
    QString captured(int group) const;          // null QString when the group did not take part
    QStringView capturedView(int group) const;

    // Named groups; an unknown name reads as a group that did not take part.
    int groupIndex(QStringView name) const;
    bool hasCaptured(QStringView name) const { return hasCaptured(groupIndex(name)); }
    qsizetype capturedStart(QStringView name) const { return capturedStart(groupIndex(name)); }
    qsizetype capturedLength(QStringView name) const { return capturedLength(groupIndex(name)); }
    QString captured(QStringView name) const { return captured(groupIndex(name)); }
    // (name, group index) in the order the groups appear in the pattern.
    QList<std::pair<QString, int>> namedGroups() const;

    const QString &subject() const { return m_subject; }

private:
    friend class EcmaRegex;
    QString m_subject;
    QList<std::pair<qsizetype, qsizetype>> m_spans;  // (start, length) per group
    std::shared_ptr<const regex_detail::Compiled> m_regex;
};

class EcmaRegex {
public:
    // The empty expression "(?:)" without flags: matches the empty text.
    EcmaRegex();
    // Throws RegexError for an invalid pattern, an unknown or repeated flag,
    // or something the engine cannot do.
    explicit EcmaRegex(const QString &pattern, QStringView flags = {});

    const QString &source() const;
    // The flags in canonical order ("dgimsuy" subset).
    QString flags() const;
    bool global() const;
    bool ignoreCase() const;
    bool multiline() const;
    bool dotAll() const;
    bool unicode() const;
    bool sticky() const;

    int captureCount() const;
    // (name, group index) in the order the groups appear in the pattern.
    QList<std::pair<QString, int>> namedGroups() const;

    // As RegExp.prototype.exec with lastIndex = from: the first match starting
    // at or after `from`, or (sticky flag) only a match starting exactly at
    // `from`.  `from` beyond the text gives no match.  `limitHit`, when given,
    // is set to whether the step limit stopped the search.
    std::optional<RegexMatch> exec(const QString &subject, qsizetype from = 0, bool *limitHit = nullptr) const;
    // A match that starts exactly at `pos`, whatever the flags (the text
    // before `pos` is still seen by look-behind and `^`).
    std::optional<RegexMatch> matchAt(const QString &subject, qsizetype pos, bool *limitHit = nullptr) const;
    // The first match at or after `from`, whatever the sticky flag.
    std::optional<RegexMatch> search(const QString &subject, qsizetype from = 0, bool *limitHit = nullptr) const;

    bool test(const QString &subject, qsizetype from = 0) const { return exec(subject, from).has_value(); }

    // Every match left to right, as String.prototype.matchAll: after an empty
    // match the search goes on one code unit further (one code point in
    // unicode mode).  With the sticky flag the matches must follow each other
    // without gaps.  The global flag is not needed.
    QList<RegexMatch> matchAll(const QString &subject) const;

    // As String.prototype.replace: every match with the global flag, the first
    // one otherwise.  The replacement text understands "$$", "$&", "$`", "$'",
    // "$1".."$99" and "$<name>" exactly as ECMAScript does.
    QString replace(const QString &subject, const QString &replacement) const;
    QString replace(const QString &subject, const std::function<QString(const RegexMatch &)> &replacer) const;

    // As String.prototype.split with this expression as separator: captured
    // groups are inserted between the pieces (a null QString for a group that
    // did not take part); `limit` < 0 means no limit.
    QStringList split(const QString &subject, qsizetype limit = -1) const;

    // `text` with every expression metacharacter ( ) [ ] { } * + ? . ^ $ | \ /
    // preceded by a backslash, so the result matches the text literally (valid
    // with and without the unicode flag).
    static QString escape(QStringView text);

    // The step limit of one match attempt (PCRE2's match limit); the default
    // is 2,000,000.  Applies to every expression of the process.  A match that
    // reaches it is reported as no match (and `limitHit` is set).
    static void setMatchLimit(std::uint32_t steps);
    static std::uint32_t matchLimit();

    // The step limit counts each start position of a search on its own; a
    // call that is slow at every position of a long text (or that runs many
    // look-behinds) stops once this time has passed, reported the same way.
    // The clock is read at every start position and before every look-behind
    // of variable length, so a call outlasts the limit by at most one start
    // position's steps.  The default is 200 ms.
    static void setSearchTimeLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds searchTimeLimit();

    // The pattern as handed to PCRE2 (for diagnostics and tests).
    QString translatedPattern() const;

    // Same source and same flags.
    friend bool operator==(const EcmaRegex &a, const EcmaRegex &b) { return a.source() == b.source() && a.flags() == b.flags(); }

private:
    std::optional<RegexMatch> run(const QString &subject, qsizetype from, bool anchored, bool *limitHit) const;
    std::shared_ptr<const regex_detail::Compiled> m_compiled;
};

} // namespace orvane
