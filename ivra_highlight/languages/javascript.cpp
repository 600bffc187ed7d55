/*
 * Builds the JavaScript, JSX, TypeScript and TSX grammars from one function, scriptRules, steered
 * by two independent flags. It fills a CFamily value with the script word lists, adds the
 * TypeScript words or the JSX element rules when asked, and returns the rules made by
 * cFamilyRules. The build functions store that result in g.rules; the JavaScript and TypeScript
 * ones also set content patterns.
 */
#include "ivra_highlight/languages/builders.h"
#include "ivra_highlight/languages/c_family.h"

namespace ivra::highlight::languages {

using namespace dsl;

namespace {

// From the ECMAScript language specification: reserved words, literals,
// string, template and regular-expression literals, numeric literals.
const char *kJsKeywords =
    "await break case catch class const continue debugger default delete do else export extends finally for function "
    "if import in instanceof let new return static super switch throw try typeof var void while with yield async of get "
    "set from as";

const char *kTsKeywords =
    "abstract as asserts declare enum implements interface keyof namespace private protected public readonly satisfies "
    "type unique infer is module override accessor out global";

RuleList jsStrings()
{
    const QChar bs = QLatin1Char('\\');
    return {
        quoted({.quote = QStringLiteral("`"), .escape = bs, .multiline = true,
                .extra = {interpolation(QStringLiteral("${"), QStringLiteral("}"), {include(QStringLiteral("$self"))})}}),
        quoted({.quote = QStringLiteral("\""), .escape = bs}),
        quoted({.quote = QStringLiteral("'"), .escape = bs}),
        // A regular expression where an operand may stand.
        tok(QStringLiteral("(?<=[=(,:\\[!&|?{};]|[=(,:\\[!&|?{};][ \\t]|^|\\breturn[ \\t]|\\btypeof[ \\t])/(?![/*])(?:[^/\\\\\\[\\n]|\\\\.|\\[(?:[^\\]\\\\\\n]|\\\\.)*\\])+/[dgimsuyv]*"),
            QStringLiteral("regexp")),
    };
}

// JSX elements: a tag with its attributes; braces inside hold script.
RuleList jsxRules()
{
    // The lookbehind rejects "<" straight after a word character, "$", "]", ")" or ".", so
    // "Array<string>" opens no tag while "return <div>" does. The last rule takes the nameless
    // fragments "<>" and "</>".
    const QChar bs = QLatin1Char('\\');
    const RulePtr braces = region({.begin = QStringLiteral("\\{"), .end = QStringLiteral("\\}"), .beginScope = QStringLiteral("punctuation"),
                                   .endScope = QStringLiteral("punctuation"), .content = {include(QStringLiteral("$self"))}});
    return {region({.begin = QStringLiteral("(?<![\\w$\\]).])(</?)([A-Za-z][\\w.:-]*)(?=[\\s/>])"),
                    .end = QStringLiteral("/?>"),
                    .endScope = QStringLiteral("punctuation"),
                    .beginCaptures = {{1, QStringLiteral("punctuation")}, {2, QStringLiteral("tag")}},
                    .content = {tok(QStringLiteral("[A-Za-z_:][\\w:.-]*"), QStringLiteral("attribute")),
                                quoted({.quote = QStringLiteral("\""), .escape = bs}),
                                quoted({.quote = QStringLiteral("'"), .escape = bs}), tok(QStringLiteral("="), QStringLiteral("operator")),
                                braces}}),
            tok(QStringLiteral("(?<![\\w$\\]).])(</?)(>)"), {}, {{1, QStringLiteral("punctuation")}, {2, QStringLiteral("punctuation")}})};
}

// Words for TypeScript are added to the JavaScript ones, never put in their place.
RuleList scriptRules(bool typescript, bool jsx)
{
    CFamily c;
    c.keywords = words(kJsKeywords);
    if (typescript)
        c.keywords += words(kTsKeywords);
    c.literals = words("true false null undefined NaN Infinity");
    c.variables = words("this arguments");
    if (typescript)
        c.types = words("any boolean number string symbol bigint never object unknown void");
    c.first = {tok(QStringLiteral("^#!.*$"), QStringLiteral("meta"))};
    // The shebang rule stays in front of the element rules.
    if (jsx)
        c.first = join({c.first, jsxRules()});
    c.strings = jsStrings();
    c.annotations = typescript;
    // Assigns the suffix alone, for BigInt literals such as 10n; the other number settings keep
    // their CFamily defaults.
    c.numbers.suffix = QStringLiteral("n?");
    c.beforeKeywords = {tok(QStringLiteral("=>"), QStringLiteral("operator"))};
    return cFamilyRules(c);
}

} // namespace

void buildJavascript(GrammarSpec &g)
{
    g.rules = scriptRules(false, false);
    g.contentPatterns = {QStringLiteral("^#!.*\\b(?:node|deno|bun)"), QStringLiteral("\\b(?:const|let)\\s+\\w+\\s*=\\s*require\\(")};
}

void buildJsx(GrammarSpec &g)
{
    g.rules = scriptRules(false, true);
}

void buildTypescript(GrammarSpec &g)
{
    g.rules = scriptRules(true, false);
    g.contentPatterns = {QStringLiteral("^\\s*(?:export\\s+)?(?:interface|type)\\s+\\w+")};
}

void buildTsx(GrammarSpec &g)
{
    g.rules = scriptRules(true, true);
}

} // namespace ivra::highlight::languages
