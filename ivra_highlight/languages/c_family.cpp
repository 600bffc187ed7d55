/*
 * Turns a CFamily description into an ordered rule list for curly-brace languages. cFamilyRules()
 * goes through comments, strings, numbers, member access, keywords, operators and punctuation,
 * with the description's own rules placed at the start, before the keywords and at the end. The
 * small helpers build single rules that language builders can also use directly.
 */
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

RulePtr cString(const QString &prefix, RuleList extra)
{
    return quoted({.quote = QStringLiteral("\""), .prefix = prefix, .escape = QLatin1Char('\\'), .extra = std::move(extra)});
}

RulePtr cChar(const QString &prefix)
{
    // The numeric escapes come before the catch-all `.`, and the closing quote is required, so
    // `'\x41'` and `'\n'` match but `'ab'` does not.
    return tok(prefix + QStringLiteral("'(?:[^'\\\\\\n]|\\\\(?:x[0-9A-Fa-f]+|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{1,3}|.))'"),
               QStringLiteral("string"));
}

RulePtr punctuation(const QString &chars)
{
    // Escaping is needed because the default set contains `]`, which would otherwise close the
    // character class early.
    return tok(QLatin1Char('[') + escapeClass(chars) + QLatin1Char(']'), QStringLiteral("punctuation"));
}

RuleList cFamilyRules(const CFamily &c)
{
    RuleList r = c.first;
    if (c.preprocessor)
        r.push_back(preprocessor(QStringLiteral("#")));
    if (c.slashComments) {
        if (c.docComments) {
            r.push_back(blockComment(QStringLiteral("/**"), QStringLiteral("*/"), QStringLiteral("comment.doc"), c.nestedComments));
        }
        r.push_back(blockComment(QStringLiteral("/*"), QStringLiteral("*/"), QStringLiteral("comment"), c.nestedComments));
        if (c.docComments)
            r.push_back(lineComment(QStringLiteral("///"), QStringLiteral("comment.doc")));
        r.push_back(lineComment(QStringLiteral("//")));
    }
    if (c.hashComments)
        r.push_back(lineComment(QStringLiteral("#")));
    r.insert(r.end(), c.strings.begin(), c.strings.end());
    if (c.annotations)
        r.push_back(annotation(QStringLiteral("@")));
    r.push_back(numbers(c.numbers));
    const RuleList members = memberAccess();
    r.insert(r.end(), members.begin(), members.end());
    r.insert(r.end(), c.beforeKeywords.begin(), c.beforeKeywords.end());
    // This local hides the words() helper for the rest of the function. Empty lists are skipped,
    // so no scope is added without words.
    KeywordRule::Words words;
    if (!c.keywords.isEmpty())
        words.emplace_back(QStringLiteral("keyword"), c.keywords);
    if (!c.literals.isEmpty())
        words.emplace_back(QStringLiteral("literal"), c.literals);
    if (!c.variables.isEmpty())
        words.emplace_back(QStringLiteral("variable.language"), c.variables);
    if (!c.types.isEmpty())
        words.emplace_back(QStringLiteral("type.builtin"), c.types);
    // Reads scope and word in pairs, stepping by two: four strings give passes at i = 0 and 2. The
    // bound i + 1 leaves out a last element without a partner and handles an empty list.
    for (qsizetype i = 0; i + 1 < c.extraKeywordScopes.size(); i += 2)
        words.emplace_back(c.extraKeywordScopes[i], QStringList{c.extraKeywordScopes[i + 1]});
    // The type fallback, when enabled, is placed before the call fallback.
    std::vector<TokenRulePtr> fallbacks;
    if (c.capitalTypes)
        fallbacks.push_back(typeFallback());
    fallbacks.push_back(callFallback());
    r.push_back(keywords(std::move(words), c.identifier, std::move(fallbacks)));
    r.push_back(operators(c.operators));
    r.push_back(punctuation());
    r.insert(r.end(), c.last.begin(), c.last.end());
    return r;
}

} // namespace ivra::highlight::languages
