/*
 * Wraps the rule classes in small factories that return shared pointers to const rules, so that a
 * grammar can be written as one nested braced list. keywords() also takes token rules made by
 * fallback(), typeFallback() or callFallback(), for names that are in none of its word lists. The
 * string constants are pattern pieces, to be used whole or appended to a name pattern.
 */
#pragma once

// Short forms for writing the built-in grammars as constant data.

#include "ivra_highlight/src/grammar/grammar.h"

#include <QStringList>

namespace ivra::highlight::dsl {

// `captures` gives scopes to single groups by number, so one match can colour several parts; with
// no scope and no captures the text is matched but stays plain.
inline RulePtr tok(const QString &pattern, const QString &scope = {}, CaptureMap captures = {})
{
    return std::make_shared<const TokenRule>(pattern, scope, std::move(captures));
}

// Builds the same rule as tok() but keeps the concrete pointer type, which the fallback list of
// keywords() requires.
inline TokenRulePtr fallback(const QString &pattern, const QString &scope = {}, CaptureMap captures = {})
{
    return std::make_shared<const TokenRule>(pattern, scope, std::move(captures));
}

inline RulePtr region(RegionSpec spec)
{
    return std::make_shared<const RegionRule>(std::move(spec));
}

// Refers to its target by name, not by pointer, so a grammar can include itself as `$self` while
// its list is still being built.
inline RulePtr include(const QString &name)
{
    return std::make_shared<const IncludeRule>(name);
}

inline RulePtr keywords(KeywordRule::Words words, const QString &pattern, std::vector<TokenRulePtr> fallbackRules = {})
{
    return std::make_shared<const KeywordRule>(std::move(words), pattern, std::move(fallbackRules));
}

inline RulePtr lineComment(const QString &prefix, const QString &scope = QStringLiteral("comment"), bool spaceBefore = false)
{
    return std::make_shared<const LineComment>(prefix, scope, spaceBefore);
}

// Set `nested` where comments may contain comments, so that the first `-}` in `{- a {- b -} c -}`
// does not end the outer one.
inline RulePtr blockComment(const QString &open, const QString &close, const QString &scope = QStringLiteral("comment"),
                            bool nested = false, RuleList extra = {})
{
    return std::make_shared<const BlockComment>(open, close, scope, nested, std::move(extra));
}

inline RulePtr quoted(QuotedStringSpec spec)
{
    return std::make_shared<const QuotedString>(std::move(spec));
}

inline RulePtr interpolation(const QString &open, const QString &close, RuleList content,
                             const QString &scope = QStringLiteral("interpolation"))
{
    return std::make_shared<const Interpolation>(open, close, std::move(content), scope);
}

inline RulePtr numbers(NumbersSpec spec)
{
    return std::make_shared<const Numbers>(std::move(spec));
}

inline RulePtr operators(const QString &chars, const QString &scope = QStringLiteral("operator"))
{
    return std::make_shared<const Operators>(chars, scope);
}

inline RulePtr annotation(const QString &prefix, const QString &scope = QStringLiteral("meta"))
{
    return std::make_shared<const Annotation>(prefix, scope);
}

inline RulePtr preprocessor(const QString &prefix, const QString &scope = QStringLiteral("meta"))
{
    return std::make_shared<const Preprocessor>(prefix, scope);
}

// Words separated by white space.
inline QStringList words(const char *list)
{
    // Splits at the blank only, and runs of blanks leave no empty words. A list spread over
    // several literals needs a blank at each seam: "new " "operator" gives two words, "new"
    // "operator" gives one.
    return QString::fromUtf8(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// An identifier of the curly-brace languages, not preceded by a word unit.
inline const QString kIdentifier = QStringLiteral("(?<![\\w$])[A-Za-z_$][\\w$]*");
// Unlike kIdentifier it allows no `$` in the name, yet still refuses one in front, so nothing in
// `$foo` matches.
inline const QString kWord = QStringLiteral("(?<![\\w$])[A-Za-z_][\\w]*");
// The lookahead of a call: optional type arguments, then "(".
inline const QString kCallAhead = QStringLiteral("(?=[ \\t]*(?:<[^<>()\\n]*>)?[ \\t]*(?:\\r?\\n[ \\t]*)?\\()");
// Allows only blanks before the bracket: `f (x)` passes, while `f<int>(x)` or a bracket on the
// next line needs kCallAhead.
inline const QString kPlainCallAhead = QStringLiteral("(?=[ \\t]*\\()");

// Keyword fallbacks: a capitalised name is a type, a name before "(" a function.
inline TokenRulePtr typeFallback(const QString &pattern = QStringLiteral("_*[A-Z][\\w$]*"))
{
    // The default pattern takes `Foo` and `_Foo`, but not `_foo`.
    return fallback(pattern, QStringLiteral("type"));
}

// The lookahead is appended to `name` as it stands, so a name with alternatives needs a group: in
// `a|b` it would bind to `b` alone.
inline TokenRulePtr callFallback(const QString &name = QStringLiteral("[A-Za-z_$][\\w$]*"), const QString &ahead = kCallAhead)
{
    return fallback(name + ahead, QStringLiteral("function"));
}

// A method name after a dot, as a function before "(" and plain otherwise.
inline RuleList memberAccess(const QString &ahead = kCallAhead)
{
    // Put these before the keyword rule: the second takes any name after a dot without a scope, so
    // `x.match` stays plain even where `match` is a keyword.
    return {tok(QStringLiteral("(?<=\\.)[A-Za-z_$][\\w$]*") + ahead, QStringLiteral("function")),
            tok(QStringLiteral("(?<=\\.)[A-Za-z_$][\\w$]*"))};
}

// Concatenates in the given order and copies only the pointers, so the rules themselves are shared
// between the lists.
inline RuleList join(std::initializer_list<RuleList> lists)
{
    RuleList out;
    for (const RuleList &l : lists)
        out.insert(out.end(), l.begin(), l.end());
    return out;
}

} // namespace ivra::highlight::dsl
